/*
 * Stands in for the real engine with one whose every step waits for the test's permission, and
 * supplies the event-loop wait and the ready-made selection that go with it. The two functions
 * handed out by `engine()` both lead to `Shared::run`, which records the call, then alternates
 * between waiting in `step` and calling the progress callback. The test thread steers that run
 * through counters guarded by one mutex, and learns of its advance through the same condition
 * variable. Steps may be released before a call starts, since the counters span all calls.
 */
#include "operation_support.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <limits>

#include "picker.hpp"

namespace noctavel_gui::test {

namespace fs = std::filesystem;
using noctavel_core::format::FormatError;
using noctavel_core::format::ProgressUpdate;

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout, and events handled in the last pass still count.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Row i and path i must stay in step, so both lists grow together. Nothing filters duplicates
// here, and each row carries the same fixed size text.
void select(controller::PickerState& picker, const std::vector<fs::path>& paths) {
    if (!picker.selected_items) picker.selected_items = std::make_shared<SelectedItemModel>();
    for (const fs::path& path : paths) {
        const QString text = QString::fromUtf8(path.native());
        picker.selected_items->append({text, QString::fromUtf8(path.filename().native()),
                                       QStringLiteral("1 o"), fs::is_directory(path)});
        picker.selected_paths.push_back(path);
    }
}

struct FakeEngine::Shared {
    std::uint64_t chunks;
    std::uint64_t chunk_bytes;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stop_heard = true;
    int released = 0;  // steps allowed, over all calls
    int taken = 0;     // steps taken, over all calls
    std::size_t reported = 0;
    std::size_t returned = 0;
    std::vector<Call> calls;
    std::vector<bool> answers;
    controller::Engine::Result result = controller::Engine::Result{};

    // Takes the next step once allowed; false when the stop flag came first. The step that ends
    // the call, after the last chunk, stands for the verification and the move into place,
    // which no flag stops.
    bool step(const std::atomic<bool>& stop, bool stoppable = true) {
        std::unique_lock lock(mutex);
        // After release(2) from the start, taken goes 0, 1, 2 and the third step waits. A step
        // already released skips this loop, so it goes ahead even with the stop flag set.
        while (released <= taken) {
            if (stoppable && stop && stop_heard) return false;
            // Setting the stop flag does not notify `changed`, so the wait is cut to 1 ms to look
            // at the flag again.
            changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        ++taken;
        return true;
    }

    controller::Engine::Result run(Call call, const controller::Engine::Progress& progress,
                                   const std::atomic<bool>& stop) {
        {
            std::scoped_lock lock(mutex);
            calls.push_back(std::move(call));
        }
        // `returned` rises just before the function really returns, so a waiter may wake while the
        // caller has yet to receive the result.
        const auto finish = [&](controller::Engine::Result r) {
            std::scoped_lock lock(mutex);
            ++returned;
            changed.notify_all();
            return r;
        };
        const auto cancelled = [&] { return finish(std::unexpected(FormatError::cancelled())); };
        for (std::uint64_t i = 0; i < chunks; ++i) {
            if (!step(stop)) return cancelled();
            // The callback runs without the mutex held. With 3 chunks of 100 bytes the updates are
            // {0, 3, 100, 300}, {1, 3, 200, 300} and {2, 3, 300, 300}.
            const bool go_on =
                progress(ProgressUpdate{i, chunks, (i + 1) * chunk_bytes, chunks * chunk_bytes});
            {
                // Counted once the callback has answered, a false answer included, so `answers`
                // has an entry for each reported chunk.
                std::scoped_lock lock(mutex);
                ++reported;
                answers.push_back(go_on);
                changed.notify_all();
            }
            if (!go_on) return cancelled();
        }
        // Three chunks therefore need four released steps, and zero chunks need one.
        step(stop, false);
        // The copy is taken in its own scope because `finish` locks the same non-recursive mutex.
        // Reading it after the last step lets the test set the result while the call is still
        // waiting.
        controller::Engine::Result outcome = [&] {
            std::scoped_lock lock(mutex);
            return result;
        }();
        return finish(std::move(outcome));
    }
};

FakeEngine::FakeEngine(std::uint64_t chunks, std::uint64_t chunk_bytes)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->chunks = chunks;
    m_shared->chunk_bytes = chunk_bytes;
}

// Each function holds its own reference to the shared state, which thus outlives the FakeEngine if
// the engine is kept longer.
controller::Engine FakeEngine::engine() const {
    return controller::Engine{
        [shared = m_shared](std::span<const fs::path> paths, const fs::path& output,
                            std::string_view password, const noctavel_core::crypto::Argon2Params& cost,
                            const controller::Engine::Progress& progress, const std::atomic<bool>& stop) {
            return shared->run(Call{true, {paths.begin(), paths.end()}, output, std::string(password), cost},
                               progress, stop);
        },
        [shared = m_shared](const fs::path& archive, const fs::path& destination, std::string_view password,
                            const controller::Engine::Progress& progress, const std::atomic<bool>& stop) {
            return shared->run(Call{false, {archive}, destination, std::string(password), {}}, progress,
                               stop);
        },
    };
}

void FakeEngine::set_result(controller::Engine::Result result) {
    std::scoped_lock lock(m_shared->mutex);
    m_shared->result = std::move(result);
}

void FakeEngine::release(int steps) {
    std::scoped_lock lock(m_shared->mutex);
    m_shared->released += steps;
    m_shared->changed.notify_all();
}

// Half the maximum leaves room to add to steps released earlier without overflowing the int.
void FakeEngine::release_all() { release(std::numeric_limits<int>::max() / 2); }

void FakeEngine::ignore_stop() {
    std::scoped_lock lock(m_shared->mutex);
    m_shared->stop_heard = false;
}

bool FakeEngine::wait_reported(std::size_t count) {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return m_shared->reported >= count; });
}

// Cancelled calls count too, and the total is never reset: waiting for a second call takes 2.
bool FakeEngine::wait_returned(std::size_t calls) {
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return m_shared->returned >= calls; });
}

std::vector<FakeEngine::Call> FakeEngine::calls() const {
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->calls;
}

std::vector<bool> FakeEngine::answers() const {
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->answers;
}

}  // namespace noctavel_gui::test
