#include "ending.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "runner.hpp"
#include "standard_outputs.hpp"

namespace noctavel_gui::controller {

namespace {

constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe from the signal handler to the event loop; -1 until made. Atomic, as the handler
// may read it on any thread (a lock-free atomic is safe to read in a handler).
std::atomic<int> signal_read_end{-1};
std::atomic<int> signal_write_end{-1};

extern "C" void on_ending_signal(int) {
    const int saved = errno;
    const char caught = 1;
    // A full pipe already holds a signal for the event loop to see.
    if (::write(signal_write_end.load(), &caught, 1) < 0) {
    }
    errno = saved;
}

std::mutex exit_mutex;
std::shared_ptr<EncryptionState> exit_operation;  // guarded by exit_mutex
std::atomic_flag exit_begun;

}  // namespace

void catch_ending_signals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep ending the process
    signal_read_end = ends[0];
    signal_write_end = ends[1];

    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESTART;  // the calls it interrupts go on
    sigemptyset(&action.sa_mask);
    for (const int ending : ending_signals) {
        struct sigaction current {};
        if (::sigaction(ending, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(ending, &action, nullptr);
    }
}

void end_event_loop_on_ending_signals() {
    const int read_end = signal_read_end.load();
    if (read_end < 0) return;
    auto* notifier = new QSocketNotifier(read_end, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [read_end] {
        char caught[64];
        while (::read(read_end, caught, sizeof caught) > 0) {
        }
        // Every window closes, then the event loop returns, as after a close of the window.
        QCoreApplication::quit();
    });
}

void stop_at_exit(std::shared_ptr<EncryptionState> operation) {
    std::scoped_lock lock(exit_mutex);
    exit_operation = std::move(operation);
}

void exit_called(int status) {
    if (exit_begun.test_and_set()) {
        for (;;) ::pause();  // the first call ends the process
    }
    std::shared_ptr<EncryptionState> operation;
    {
        std::scoped_lock lock(exit_mutex);
        operation = exit_operation;
    }
    if (operation) stop_operations(*operation);
    end_now(status);
}

void end_now(int status) {
    flush_standard_outputs();
    std::_Exit(status);
}

}  // namespace noctavel_gui::controller
