#include "password.hpp"

#include "app.hpp"
#include "destination.hpp"

namespace noctavel_gui::controller {

void password_edited(App&, PasswordUiState&, const QString&) {}
void confirm_edited(App&, PasswordUiState&, const QString&) {}
void mode_changed(App&, PasswordUiState&, DestState&) {}

}  // namespace noctavel_gui::controller
