#include "ending.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runner.hpp"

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

// `output` on a pipe, written to through a description of its own that never blocks. A pipe
// with no reader left cannot be opened so (ENXIO): its writes fail at once anyway.
void stop_waiting_on_pipe(int output) {
    struct stat status {};
    if (::fstat(output, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
    const int flags = ::fcntl(output, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || (flags & O_NONBLOCK) != 0) return;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", output);
    const int own = ::open(link, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) return;
    ::dup2(own, output);
    ::close(own);
}

}  // namespace

void keep_standard_outputs_from_holding() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    stop_waiting_on_pipe(STDOUT_FILENO);
    stop_waiting_on_pipe(STDERR_FILENO);
}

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
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace noctavel_gui::controller
