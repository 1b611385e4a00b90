#include "app_state.hpp"

namespace noctavel_gui {

AppState::AppState(QObject* parent) : QObject(parent) {}

AppState::~AppState() = default;

}  // namespace noctavel_gui
