#include "app_state.hpp"

namespace noctavel_gui {

namespace {

// Owns a share of a model until the event loop deletes it, or its parent goes first.
class RetiredModel final : public QObject {
public:
    RetiredModel(std::shared_ptr<ListModelBase> model, QObject* parent)
        : QObject(parent), m_model(std::move(model)) {}

private:
    std::shared_ptr<ListModelBase> m_model;
};

}  // namespace

AppState::AppState(QObject* parent) : QObject(parent) {}

AppState::~AppState() = default;

void AppState::retire(std::shared_ptr<ListModelBase> model) {
    (new RetiredModel(std::move(model), this))->deleteLater();
}

}  // namespace noctavel_gui
