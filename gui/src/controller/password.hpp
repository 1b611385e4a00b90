// The password entry: the texts as last typed and the handlers that assess them.
#pragma once

#include <QString>

namespace noctavel_gui {
class App;
}

namespace noctavel_gui::controller {

struct DestState;

// The password and its confirmation as last typed. UI thread only.
struct PasswordUiState {};

void password_edited(App& app, PasswordUiState& password, const QString& text);
void confirm_edited(App& app, PasswordUiState& password, const QString& text);
void mode_changed(App& app, PasswordUiState& password, DestState& dest);

}  // namespace noctavel_gui::controller
