// The operation runner: one engine operation at a time, on a worker thread of its own, with
// its progress and its outcome carried back to the UI thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace noctavel_gui {
class App;
}

namespace noctavel_gui::controller {

struct DestState;
struct PasswordUiState;
struct PickerState;
class UiPoster;

// The only controller state shared with the worker threads.
struct EncryptionState {
    std::mutex mutex;                                // guards cancel_flag
    std::shared_ptr<std::atomic<bool>> cancel_flag;  // the running operation's; null when none
    std::atomic<bool> running{false};                // accepted and its result not yet shown
};

struct OperationContext {
    std::shared_ptr<EncryptionState> operation;
    std::shared_ptr<UiPoster> poster;
};

void start_encryption(App& app, const OperationContext& context, PasswordUiState& password,
                      PickerState& picker, DestState& dest);
void start_decryption(App& app, const OperationContext& context, PasswordUiState& password,
                      PickerState& picker, DestState& dest);
void cancel_encryption(EncryptionState& operation);

}  // namespace noctavel_gui::controller
