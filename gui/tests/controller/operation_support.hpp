// Helpers of the runner tests: an engine whose timing the test decides, a selection filled the
// way the picker fills it, and waiting on the event loop.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "runner.hpp"

namespace noctavel_gui::controller {
struct PickerState;
}

namespace noctavel_gui::test {

// The values written into properties of the App, in the order written (a write of the value
// already held changes nothing and is not seen).
class WriteJournal {
public:
    explicit WriteJournal(AppState& state) : m_state(state) {}

    template <class T>
    void watch(const char* name, void (AppState::*changed)(), T (AppState::*read)() const) {
        QObject::connect(&m_state, changed, &m_state, [this, name, read] {
            entries << QStringLiteral("%1=%2").arg(QLatin1String(name),
                                                   QVariant::fromValue((m_state.*read)()).toString());
        });
    }

    QStringList entries;

private:
    AppState& m_state;
};

// Runs the event loop until `done` holds or `timeout` has passed; gives `done` then.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// Puts `paths` into the selection as the picker does: one row each, and the path beside it.
void select(controller::PickerState& picker, const std::vector<std::filesystem::path>& paths);

// An engine that reports `chunks` chunks of `chunk_bytes` bytes each, one step at a time, each
// step when the test lets it: step k (from 1) reports chunk k - 1; the step after the last
// chunk ends the call with `result` (success without warnings unless told otherwise). A false
// answer of the progress callback ends the call with the engine's cancellation, and so does
// the runner's stop flag, at once, even while the engine waits for its next step (unless told
// to ignore it), except for that last step, which stands for what follows the last chunk of an
// encryption (its verification and its move into place), where nothing stops it.
class FakeEngine {
public:
    struct Call {
        bool encryption = true;
        std::vector<std::filesystem::path> sources;
        std::filesystem::path target;
        std::string password;
        noctavel_core::crypto::Argon2Params cost{};
    };

    explicit FakeEngine(std::uint64_t chunks = 3, std::uint64_t chunk_bytes = 100);

    controller::Engine engine() const;

    // What the next call ends with once its chunks are through.
    void set_result(controller::Engine::Result result);
    // Lets `steps` more steps go.
    void release(int steps = 1);
    // Lets every step go, this call's and the later ones'.
    void release_all();
    // From now on the runner's stop flag no longer ends a call that waits for its next step, as
    // an engine blocked in a read that never returns would not see it.
    void ignore_stop();
    // Waits until `count` chunks have been reported, over all calls.
    bool wait_reported(std::size_t count);
    // Waits until the current call has returned.
    bool wait_returned(std::size_t calls = 1);

    std::vector<Call> calls() const;
    // The progress callback's answers, in order.
    std::vector<bool> answers() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace noctavel_gui::test
