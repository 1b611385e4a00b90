// The static information of the information screen: the engine version, the application's
// licence and the components the program is built from, with their licence texts.
#pragma once

namespace noctavel_gui {
class App;
}

namespace noctavel_gui::controller {

// Sets core_version, app_license, licenses and license_texts, in that order. Called once,
// before the window is shown.
void set_static_information(App& app);

}  // namespace noctavel_gui::controller
