// The operation runner: one engine operation at a time, on a worker thread of its own, with
// its progress and its outcome carried back to the UI thread.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "noctavel_core/pipeline.hpp"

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

    // The workers whose engine call has not ended yet, under a lock of their own.
    std::mutex workers_mutex;
    std::condition_variable workers_changed;
    int workers = 0;
};

// The engine operations the runner calls. `stop` is the operation's cancel flag; both stop with
// the engine's cancellation once it is set, wherever they stand, or when `progress` answers
// false.
struct Engine {
    using Result = std::expected<noctavel_core::pipeline::Warnings, noctavel_core::pipeline::PipelineError>;
    using Progress = noctavel_core::format::ProgressCallback;

    std::function<Result(std::span<const std::filesystem::path> paths, const std::filesystem::path& output,
                         std::string_view password, const noctavel_core::crypto::Argon2Params& cost,
                         const Progress& progress, const std::atomic<bool>& stop)>
        encrypt;
    std::function<Result(const std::filesystem::path& archive, const std::filesystem::path& destination,
                         std::string_view password, const Progress& progress, const std::atomic<bool>& stop)>
        decrypt;
};

// encrypt_paths_with_progress and decrypt_to_dir_with_limits (with the engine's limits).
Engine real_engine();

// The key-derivation cost of every container the application writes.
inline constexpr noctavel_core::crypto::Argon2Params container_cost{65536, 3, 4};

struct OperationContext {
    std::shared_ptr<EncryptionState> operation;
    std::shared_ptr<UiPoster> poster;
    Engine engine = real_engine();
    noctavel_core::crypto::Argon2Params cost = container_cost;
};

// The start requests. A request while an operation runs changes nothing: the progress screen
// that the UI shows before it asks stays on view with the running operation's figures, until
// that operation's own result replaces it. Otherwise the request is checked (see the refusals
// in runner.cpp), and once accepted its worker starts: the copies of the secrets it took are
// wiped on every path, the password's when the worker ends.
void start_encryption(App& app, const OperationContext& context, PasswordUiState& password,
                      PickerState& picker, DestState& dest);
void start_decryption(App& app, const OperationContext& context, PasswordUiState& password,
                      PickerState& picker, DestState& dest);
// Sets the running operation's cancel flag: the engine stops wherever it stands (packing, the
// container, extraction) until its output is complete; the verification and the move into
// place that follow run to their end.
void cancel_encryption(EncryptionState& operation);

// How long the end of the process waits at most for the running operation to stop and remove
// its temporaries. The engine stops at its next step, but a few steps cannot be cut short (the
// key derivation, the verification of a written container, the flush of what it wrote), and
// a read from a source that no longer answers may never return.
inline constexpr std::chrono::seconds close_wait_limit{5};

// Once the event loop has returned, or when the process is ending otherwise: cancels the running
// operation and waits until every worker has ended, so that the engine has removed its
// temporaries, but for `limit` at most. True when every worker has ended.
bool stop_operations(EncryptionState& operation, std::chrono::milliseconds limit = close_wait_limit);

// What the progress screen shows of one report.
struct ProgressReport {
    std::uint8_t percent;  // bytes done over bytes total, in whole percents, halves up; 100 for nothing
    QString chunk_label;   // "Chunk <index + 1> / <count>"

    friend bool operator==(const ProgressReport&, const ProgressReport&) = default;
};
ProgressReport progress_report(const noctavel_core::format::ProgressUpdate& update);

// Writes result_success, result_title and result_detail, in that order, then shows the result
// screen (current_screen = 3).
void show_result(App& app, bool success, const QString& title, const QString& detail);

}  // namespace noctavel_gui::controller
