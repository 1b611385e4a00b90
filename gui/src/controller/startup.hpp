// Start-up of the controller on a created App: the static information, the list models, the
// state objects, the drop hook, the handlers of every callback and the demonstration variables.
#pragma once

#include <memory>
#include <thread>

#include "environment.hpp"

namespace noctavel_gui {
class App;
}

namespace noctavel_gui::controller {

struct DestState;
struct EncryptionState;
struct PasswordUiState;
struct PickerState;
class UiPoster;

// What start-up made and main keeps until the window has closed; main releases the states
// itself, the operation's first, then the password, destination and picker states.
struct Controller {
    std::shared_ptr<UiPoster> poster;
    std::shared_ptr<PickerState> picker;
    std::shared_ptr<DestState> dest;
    std::shared_ptr<PasswordUiState> password;
    std::shared_ptr<EncryptionState> operation;
    std::jthread estimator_preparation;  // joined when released
};

// Everything between creating the App and running it, in this order: the static information;
// the picker and selection models, PickerState, the drop hook and the picker's handlers; the
// destination model, DestState and the destination's handlers; PasswordUiState,
// EncryptionState and the handlers of the password and of the operation; then the
// demonstration variables. Both browsers start from starting_folder, read once for each. The
// password estimator is prepared meanwhile, on a thread of its own.
Controller start(App& app, const EnvLookup& lookup);

// Once the event loop has returned: an operation still running is stopped wherever it stands
// and waited for, at most close_wait_limit, so that the engine removes its temporaries before
// the process ends; then nothing posted from a worker runs any more. False when the operation
// did not end in time: its worker still runs, and the process has to end without releasing
// what the worker may still use.
bool shut_down(Controller& controller);

}  // namespace noctavel_gui::controller
