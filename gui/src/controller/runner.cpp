#include "runner.hpp"

#include "app.hpp"
#include "destination.hpp"
#include "password.hpp"
#include "picker.hpp"
#include "ui_thread.hpp"

namespace noctavel_gui::controller {

void start_encryption(App&, const OperationContext&, PasswordUiState&, PickerState&, DestState&) {}
void start_decryption(App&, const OperationContext&, PasswordUiState&, PickerState&, DestState&) {}
void cancel_encryption(EncryptionState&) {}

}  // namespace noctavel_gui::controller
