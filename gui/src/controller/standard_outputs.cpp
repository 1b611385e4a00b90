#include "standard_outputs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <tuple>

namespace noctavel_gui::controller {

namespace {

// How long the end of the relay waits for an output that takes nothing before it drops what
// waits for it.
constexpr int kStalledOutputMilliseconds = 50;

}  // namespace

struct OutputRelay::Pipe {
    int read_end = -1;
    int write_end = -1;  // kept open, so that the read end never ends
    int output = -1;     // the relay's own descriptor of the output
    bool socket = false;
    std::atomic<bool> held{false};
    std::atomic<bool> waiting_on_output{false};
    // Read from the entry, not yet written out (the thread's own).
    std::array<char, 4096> data;
    std::size_t from = 0;
    std::size_t to = 0;
};

namespace {

// The relay's own descriptor of `given`, and whether it is a socket. A pipe, a terminal or
// another device is opened again, as a description of its own that never blocks (a pipe with
// no reader left cannot be: its writes fail at once anyway); a socket cannot be opened again,
// and is written to with MSG_DONTWAIT; a file is written to through the same description, which
// shares its offset with the other processes that hold it.
std::pair<int, bool> own_output(int given) {
    struct stat status {};
    const int flags = ::fcntl(given, F_GETFL);
    if (::fstat(given, &status) == 0 && flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
        if (S_ISSOCK(status.st_mode)) return {::fcntl(given, F_DUPFD_CLOEXEC, 0), true};
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
            char link[32];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", given);
            const int own = ::open(link, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (own >= 0) return {own, false};
        }
    }
    return {::fcntl(given, F_DUPFD_CLOEXEC, 0), false};
}

ssize_t write_out(int output, bool socket, const char* data, std::size_t size) {
    if (socket) return ::send(output, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return ::write(output, data, size);
}

void close_open(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

}  // namespace

OutputRelay::OutputRelay(std::size_t streams) : pipes_(streams) {}

std::unique_ptr<OutputRelay> OutputRelay::start(std::span<const Stream> streams) {
    std::unique_ptr<OutputRelay> relay(new OutputRelay(streams.size()));
    int control[2];
    if (::pipe2(control, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
    relay->control_read_ = control[0];
    relay->control_write_ = control[1];
    for (std::size_t i = 0; i < streams.size(); ++i) {
        Pipe& pipe = relay->pipes_[i];
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
        pipe.read_end = ends[0];
        pipe.write_end = ends[1];
        std::tie(pipe.output, pipe.socket) = own_output(streams[i].output);
        if (pipe.output < 0) return nullptr;
        pipe.held = streams[i].held;
    }
    // The thread blocks every signal: none interrupts its writes, and none is handled on it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        relay->thread_ = std::thread(&OutputRelay::run, relay.get());
    } catch (const std::system_error&) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!relay->thread_.joinable()) return nullptr;
    return relay;
}

OutputRelay::~OutputRelay() {
    if (thread_.joinable()) {
        finish(std::chrono::seconds(10));
        thread_.join();
    }
    for (Pipe& pipe : pipes_) {
        close_open(pipe.read_end);
        close_open(pipe.write_end);
        close_open(pipe.output);
    }
    close_open(control_read_);
    close_open(control_write_);
}

int OutputRelay::entry(std::size_t stream) const noexcept { return pipes_[stream].write_end; }

std::string OutputRelay::take_held(std::size_t stream) {
    // The thread does not read a held entry.
    std::string taken;
    char bytes[4096];
    ssize_t got;
    while ((got = ::read(pipes_[stream].read_end, bytes, sizeof bytes)) > 0)
        taken.append(bytes, static_cast<std::size_t>(got));
    return taken;
}

void OutputRelay::release(std::size_t stream) noexcept {
    pipes_[stream].held = false;
    wake();
}

bool OutputRelay::finish(std::chrono::milliseconds limit) {
    finishing_ = true;
    wake();
    std::unique_lock lock(done_mutex_);
    return done_changed_.wait_for(lock, limit, [this] { return done_; });
}

void OutputRelay::settle(std::chrono::milliseconds limit) noexcept {
    for (Pipe& pipe : pipes_) pipe.held = false;
    wake();
    const timespec pause{0, 1'000'000};
    for (auto waited = std::chrono::milliseconds(0); waited < limit && !settled(); ++waited)
        ::nanosleep(&pause, nullptr);
}

bool OutputRelay::settled() const noexcept {
    if (ended_) return true;
    if (working_) return false;
    for (const Pipe& pipe : pipes_) {
        int unread = 0;
        if (!pipe.waiting_on_output && ::ioctl(pipe.read_end, FIONREAD, &unread) == 0 && unread > 0)
            return false;
    }
    return true;
}

void OutputRelay::wake() noexcept {
    const char byte = 1;
    // A full control pipe already holds a wake-up.
    if (::write(control_write_, &byte, 1) < 0) {
    }
}

// Moves what it can from the pipe's entry to its output without waiting; gives false when the
// output takes nothing more for now (the bytes read last wait for it), true when the entry is
// empty.
bool OutputRelay::carry(Pipe& pipe) {
    for (;;) {
        if (pipe.from == pipe.to) {
            const ssize_t got = ::read(pipe.read_end, pipe.data.data(), pipe.data.size());
            if (got <= 0) return true;
            pipe.from = 0;
            pipe.to = static_cast<std::size_t>(got);
        }
        const ssize_t put =
            write_out(pipe.output, pipe.socket, pipe.data.data() + pipe.from, pipe.to - pipe.from);
        if (put > 0) {
            pipe.from += static_cast<std::size_t>(put);
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        } else if (put == 0 || errno != EINTR) {
            pipe.from = pipe.to;  // refused: dropped
        }
    }
}

void OutputRelay::run() {
    // The control pipe, then each pipe's entry, or its output while bytes wait for it.
    std::vector<pollfd> polled(pipes_.size() + 1);
    while (!finishing_) {
        polled[0] = {control_read_, POLLIN, 0};
        for (std::size_t i = 0; i < pipes_.size(); ++i) {
            Pipe& pipe = pipes_[i];
            const bool waiting = pipe.from < pipe.to;
            pipe.waiting_on_output = waiting;
            if (pipe.held)
                polled[i + 1] = {-1, 0, 0};
            else
                polled[i + 1] = waiting ? pollfd{pipe.output, POLLOUT, 0} : pollfd{pipe.read_end, POLLIN, 0};
        }
        working_ = false;
        const int ready = ::poll(polled.data(), polled.size(), -1);
        working_ = true;
        if (ready <= 0) continue;
        if (polled[0].revents != 0) {
            char bytes[64];
            while (::read(control_read_, bytes, sizeof bytes) > 0) {
            }
        }
        for (std::size_t i = 0; i < pipes_.size(); ++i)
            if (polled[i + 1].revents != 0 && !pipes_[i].held) carry(pipes_[i]);
    }
    // What the outputs take goes out; what waits for an output that takes nothing for a while
    // is dropped.
    for (Pipe& pipe : pipes_) {
        pipe.held = false;
        pollfd output{pipe.output, POLLOUT, 0};
        while (!carry(pipe) && ::poll(&output, 1, kStalledOutputMilliseconds) == 1) {
        }
        pipe.from = pipe.to;
        pipe.waiting_on_output = false;
    }
    {
        std::scoped_lock lock(done_mutex_);
        done_ = true;
    }
    done_changed_.notify_all();
    ended_ = true;
}

namespace {

constexpr int kStandardOutputs[] = {STDOUT_FILENO, STDERR_FILENO};
constexpr std::size_t kStandardError = 1;  // its stream in the relay
// How long the end of the process waits for the relay, and an abort() for what it was told.
constexpr std::chrono::milliseconds kFinalWriteLimit{1000};
constexpr std::chrono::milliseconds kAbortWriteLimit{200};

// The program's relay: made once, never released (the process ends without destroying it).
std::atomic<OutputRelay*> process_relay{nullptr};
std::atomic<bool> holding_standard_error{false};
// What the program was given as its standard output and error, and how the relay's entries are
// told from them in a child.
int given_outputs[2] = {-1, -1};
struct stat entries[2];
// SIGPIPE's and SIGXFSZ's dispositions when the program started.
struct sigaction given_sigpipe;
struct sigaction given_sigxfsz;
bool dispositions_saved = false;

void open_closed_standard_descriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest descriptor free, which is this one.
        (void)::open("/dev/null", O_RDWR);
    }
}

void ignore(int signal, struct sigaction* given) {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    ::sigaction(signal, &ignored, given);
}

extern "C" void on_abort(int) {
    if (OutputRelay* relay = process_relay.load()) relay->settle(kAbortWriteLimit);
}

}  // namespace

void keep_writes_from_holding_or_ending_the_process() {
    open_closed_standard_descriptors();
    ignore(SIGPIPE, &given_sigpipe);
    ignore(SIGXFSZ, &given_sigxfsz);
    dispositions_saved = true;

    const OutputRelay::Stream streams[] = {{STDOUT_FILENO, false}, {STDERR_FILENO, true}};
    std::unique_ptr<OutputRelay> relay = OutputRelay::start(streams);
    if (!relay) return;
    for (std::size_t i = 0; i < std::size(kStandardOutputs); ++i) {
        given_outputs[i] = ::fcntl(kStandardOutputs[i], F_DUPFD_CLOEXEC, 0);
        ::fstat(relay->entry(i), &entries[i]);
        ::dup2(relay->entry(i), kStandardOutputs[i]);
    }
    holding_standard_error = true;
    process_relay = relay.release();

    // abort() returns from its handler, then ends the process.
    struct sigaction on_abort_action {};
    on_abort_action.sa_handler = on_abort;
    sigemptyset(&on_abort_action.sa_mask);
    ::sigaction(SIGABRT, &on_abort_action, nullptr);
}

std::string take_start_up_errors() {
    OutputRelay* relay = process_relay.load();
    if (!relay || !holding_standard_error.exchange(false)) return {};
    std::string taken = relay->take_held(kStandardError);
    relay->release(kStandardError);
    return taken;
}

void let_standard_error_through() {
    OutputRelay* relay = process_relay.load();
    if (relay && holding_standard_error.exchange(false)) relay->release(kStandardError);
}

void flush_standard_outputs() {
    std::fflush(nullptr);
    if (OutputRelay* relay = process_relay.load()) relay->finish(kFinalWriteLimit);
}

void give_child_the_given_outputs() noexcept {
    for (std::size_t i = 0; i < std::size(kStandardOutputs); ++i) {
        struct stat now {};
        if (given_outputs[i] < 0 || ::fstat(kStandardOutputs[i], &now) != 0) continue;
        if (now.st_dev == entries[i].st_dev && now.st_ino == entries[i].st_ino)
            ::dup2(given_outputs[i], kStandardOutputs[i]);
    }
    if (dispositions_saved) {
        ::sigaction(SIGPIPE, &given_sigpipe, nullptr);
        ::sigaction(SIGXFSZ, &given_sigxfsz, nullptr);
    }
}

}  // namespace noctavel_gui::controller
