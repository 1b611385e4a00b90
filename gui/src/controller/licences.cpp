#include "licences.hpp"

#include "app.hpp"

namespace noctavel_gui::controller {

void set_static_information(App& app) { app.set_core_version(QStringLiteral("3.1.0")); }

}  // namespace noctavel_gui::controller
