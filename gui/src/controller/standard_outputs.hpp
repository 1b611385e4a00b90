// The program's standard output and error, whatever they lead to (a pipe, a socket, a terminal,
// a file, nothing): no write to them can hold or end the program. They are the entries of an
// OutputRelay, which carries what is written into them to where they lead, on a thread of its
// own, as far as it goes without waiting; the programs the program starts get them as the
// program was given them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace noctavel_gui::controller {

// Carries what is written into each of its entries to that entry's output. An entry is the
// write end of a pipe of the relay's own, which never blocks: a write that does not fit into it
// fails (EAGAIN) and is lost. The relay writes to each output through a description of its own
// that never blocks where one can be had (a pipe or a terminal opened again, a socket written
// to with MSG_DONTWAIT), else through the descriptor given (a file): an output that takes
// nothing (a full socket, a stopped terminal, a full pipe) holds what it read last until it
// takes it, while its entry fills. What an output refuses (a reader gone, a full disk) is
// dropped. Bytes go out in the order they were written, without gaps but for what was dropped.
//
// A held stream's entry is not read: what is written into it stays there, up to the pipe's
// capacity, until taken (take_held) or let through (release).
class OutputRelay {
public:
    struct Stream {
        int output;  // the caller's; stays open while the relay runs
        bool held = false;
    };

    // A relay running on a thread of its own, which blocks every signal; none when its pipes
    // or its thread cannot be made.
    static std::unique_ptr<OutputRelay> start(std::span<const Stream> streams);
    ~OutputRelay();  // finish(), then the thread joined
    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // The write end to write into for stream `stream` (an index into the streams given).
    int entry(std::size_t stream) const noexcept;

    // What was written into held stream `stream` until now, taken out of its entry: none of it
    // reaches the output.
    std::string take_held(std::size_t stream);
    // Lets held stream `stream` through: what its entry holds goes out, then all that follows.
    void release(std::size_t stream) noexcept;

    // Writes out what every entry holds (held streams too) as far as the outputs take it,
    // drops what waits for an output that takes nothing for 50 ms, and stops; gives whether
    // that was done within `limit` (an output given as such may still block the thread: a file
    // on a storage that no longer answers). Later writes into the entries are never read.
    bool finish(std::chrono::milliseconds limit);

    // For a signal handler (async-signal-safe): lets every stream through, then waits,
    // `limit` at most, until the relay has read what the entries hold and written it out, or
    // waits on its outputs.
    void settle(std::chrono::milliseconds limit) noexcept;

private:
    struct Pipe;
    explicit OutputRelay(std::size_t streams);
    void run();
    bool carry(Pipe& pipe);
    void wake() noexcept;
    bool settled() const noexcept;

    std::vector<Pipe> pipes_;
    int control_read_ = -1;  // a byte written to it wakes the thread
    int control_write_ = -1;
    std::atomic<bool> finishing_{false};
    std::atomic<bool> working_{false};  // the thread is not waiting in poll()
    std::atomic<bool> ended_{false};
    std::mutex done_mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;  // guarded by done_mutex_
    std::thread thread_;
};

// On the main thread, first of all: before anything is opened and before any other thread
// exists. Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that nothing
// opened later (a connection to the display, a pipe) takes their place. SIGPIPE and SIGXFSZ are
// ignored: a write to a pipe or socket whose reader has gone fails (EPIPE), and so does a write
// past the file-size limit (EFBIG), of the program's own files and of the engine's. Standard
// output and error become the entries of the program's OutputRelay toward the descriptors the
// program was given; standard error is held until the window runs (take_start_up_errors,
// let_standard_error_through); an abort() first lets out what is waiting. When the relay
// cannot be made, the outputs stay as they were.
void keep_writes_from_holding_or_ending_the_process();

// During start-up: what was written straight on standard error since the program started (by
// the libraries of the windowing backend, not through the toolkit's messages), taken out; from
// now on standard error goes out. Nothing once standard error was let through.
std::string take_start_up_errors();
// The window runs: what was written on standard error meanwhile goes out, then all that follows.
void let_standard_error_through();

// Before the process ends: the standard streams flushed into the relay, and what it holds
// written out as far as the outputs take it at once.
void flush_standard_outputs();

// In a child process, between its fork and its exec (async-signal-safe): standard output and
// error that are still the relay's entries become again the descriptors the program was given,
// with their own flags, and SIGPIPE and SIGXFSZ get back the dispositions the program was
// started with, so that the program started finds what it would have found without the relay.
void give_child_the_given_outputs() noexcept;

}  // namespace noctavel_gui::controller
