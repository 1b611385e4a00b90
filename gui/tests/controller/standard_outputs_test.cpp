// The relay of the standard outputs: what it carries to each kind of output, in order; an output
// that takes nothing, which neither its writers nor the relay wait on, and what comes out once
// it takes again; a held stream; and the last words of an abort().
#include "standard_outputs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "test_support.hpp"

using noctavel_gui::controller::OutputRelay;
using noctavel_test::ScratchDir;

namespace {

constexpr auto kFinishLimit = std::chrono::seconds(10);

// One output, as a test holds it: the descriptor given to the relay, how to make it take again
// after it took nothing, and what was written to it (read to its end once every descriptor
// that writes to it is closed).
struct Output {
    int given = -1;
    std::function<void()> resume = [] {};
    std::function<std::string()> read_all;
    // Waits until the output has been given what ends so, where something reads it as it comes.
    std::function<void(const std::string&)> wait_for = [](const std::string&) {};
};

std::string read_to_end(int descriptor) {
    std::string read;
    char bytes[65536];
    ssize_t got;
    while ((got = ::read(descriptor, bytes, sizeof bytes)) > 0)
        read.append(bytes, static_cast<std::size_t>(got));
    return read;
}

// Everything that reaches `descriptor`, read on a thread of its own from the moment it starts.
class Reader {
public:
    explicit Reader(int descriptor)
        : thread_([this, descriptor] {
              char bytes[65536];
              ssize_t got;
              while ((got = ::read(descriptor, bytes, sizeof bytes)) > 0) {
                  std::scoped_lock lock(mutex_);
                  read_.append(bytes, static_cast<std::size_t>(got));
                  changed_.notify_all();
              }
          }) {}
    ~Reader() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits until what was read ends with `end`, 10 s at most.
    void wait_for(const std::string& end) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return read_.ends_with(end); });
    }
    // All it read, once its descriptor has ended.
    std::string take() {
        thread_.join();
        return read_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string read_;  // guarded by mutex_
    std::thread thread_;
};

void set_blocking(int descriptor, bool blocking) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    ::fcntl(descriptor, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Writes into `descriptor` until it takes no more; gives what it took.
std::string fill(int descriptor) {
    set_blocking(descriptor, false);
    std::string taken;
    const std::string block(4096, 'p');
    for (const std::size_t size : {block.size(), std::size_t{1}}) {
        ssize_t put;
        while ((put = ::write(descriptor, block.data(), size)) > 0)
            taken.append(block, 0, static_cast<std::size_t>(put));
    }
    set_blocking(descriptor, true);
    return taken;
}

struct Pty {
    int controller = -1;
    int terminal = -1;
};

// A pseudo-terminal whose output goes out raw (no line feed turned into CR LF), with flow control.
Pty raw_terminal() {
    Pty pty;
    pty.controller = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.controller < 0 || ::grantpt(pty.controller) != 0 || ::unlockpt(pty.controller) != 0) return pty;
    pty.terminal = ::open(::ptsname(pty.controller), O_RDWR | O_NOCTTY);
    termios modes{};
    ::tcgetattr(pty.terminal, &modes);
    ::cfmakeraw(&modes);
    modes.c_iflag |= IXON;
    ::tcsetattr(pty.terminal, TCSANOW, &modes);
    return pty;
}

// The key the user types, as the terminal's line discipline reads it; the test waits until a
// write that may not wait finds the terminal as the key leaves it.
void type_key(const Pty& pty, char key, bool stops) {
    ASSERT_EQ(::write(pty.controller, &key, 1), 1);
    const int probe = ::open(::ptsname(pty.controller), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    for (int tries = 0; tries < 5000; ++tries) {
        pollfd polled{probe, POLLOUT, 0};
        if ((::poll(&polled, 1, 0) == 1) != stops) break;
        ::usleep(1000);
    }
    ::close(probe);
}

// The outputs that take what they are given as it comes.
struct Taking {
    const char* name;
    std::function<Output(const ScratchDir&)> make;
};

// An output read as it comes from `read_end`, which `done` closes.
Output read_as_it_comes(int given, int read_end, std::function<void()> done) {
    auto reader = std::make_shared<Reader>(read_end);
    return Output{given, [] {},
                  [reader, done] {
                      std::string read = reader->take();
                      done();
                      return read;
                  },
                  [reader](const std::string& end) { reader->wait_for(end); }};
}

std::vector<Taking> taking_outputs() {
    return {
        {"a pipe read as it comes",
         [](const ScratchDir&) {
             int ends[2];
             EXPECT_EQ(::pipe(ends), 0);
             return read_as_it_comes(ends[1], ends[0], [ends] { ::close(ends[0]); });
         }},
        {"a Unix stream socket read as it comes",
         [](const ScratchDir&) {
             int ends[2];
             EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
             return read_as_it_comes(ends[1], ends[0], [ends] { ::close(ends[0]); });
         }},
        {"a terminal read as it comes",
         [](const ScratchDir&) {
             // Its reader sees its end (EIO) once the terminal is closed everywhere.
             const Pty pty = raw_terminal();
             return read_as_it_comes(pty.terminal, pty.controller, [pty] { ::close(pty.controller); });
         }},
        {"a file written before, whose description the relay shares",
         [](const ScratchDir& dir) {
             // What the relay writes follows what was written through the same description.
             static const std::string before = "écrit avant le relais\n";
             const std::string path = (dir / "journal.log").string();
             const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
             EXPECT_EQ(::write(file, before.data(), before.size()), static_cast<ssize_t>(before.size()));
             return Output{file, [] {},
                           [path] {
                               const int read = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                               std::string all = read_to_end(read);
                               ::close(read);
                               EXPECT_TRUE(all.starts_with(before));
                               return all.substr(std::min(before.size(), all.size()));
                           }};
         }},
    };
}

// Writes `text` into the entry, waiting whenever it is full, as a test may.
void write_whole(int entry, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(entry, text.data() + done, text.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        ASSERT_EQ(errno, EAGAIN);
        pollfd polled{entry, POLLOUT, 0};
        ::poll(&polled, 1, 1000);
    }
}

std::string random_text(std::size_t size) {
    std::mt19937 generator(7);
    std::string text(size, '\0');
    for (char& byte : text) byte = static_cast<char>(generator());
    return text;
}

}  // namespace

TEST(OutputRelay, CarriesEveryByteInOrderToOutputsThatTakeThem) {
    const std::string text = random_text(1 << 20);
    for (const Taking& kind : taking_outputs()) {
        SCOPED_TRACE(kind.name);
        ScratchDir dir;
        Output output = kind.make(dir);
        {
            const OutputRelay::Stream streams[] = {{output.given}};
            auto relay = OutputRelay::start(streams);
            ASSERT_TRUE(relay);
            write_whole(relay->entry(0), text);
            output.wait_for(text.substr(text.size() - 64));
            EXPECT_TRUE(relay->finish(kFinishLimit));
        }
        ::close(output.given);
        const std::string read = output.read_all();
        EXPECT_EQ(read.size(), text.size());
        EXPECT_TRUE(read == text);
    }
}

namespace {

// The outputs that take nothing until told to resume: `prefilled` is what they held already;
// once resumed, `reader` reads them.
struct Stuck {
    const char* name;
    std::function<Output(std::string& prefilled, std::unique_ptr<Reader>& reader)> make;
};

// An output that `read_end` reads from the moment it is resumed, once `also_resume` ran.
Output read_once_resumed(
    int given, int read_end, std::unique_ptr<Reader>& reader, std::function<void()> also_resume = [] {}) {
    return Output{given,
                  [&reader, read_end, also_resume] {
                      reader = std::make_unique<Reader>(read_end);
                      also_resume();
                  },
                  [&reader, read_end] {
                      std::string read = reader->take();
                      ::close(read_end);
                      return read;
                  }};
}

std::vector<Stuck> stuck_outputs() {
    return {
        {"a full Unix stream socket whose reader has stopped",
         [](std::string& prefilled, std::unique_ptr<Reader>& reader) {
             int ends[2];
             EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
             prefilled = fill(ends[1]);
             return read_once_resumed(ends[1], ends[0], reader);
         }},
        {"a terminal stopped with Ctrl-S",
         [](std::string& prefilled, std::unique_ptr<Reader>& reader) {
             const Pty pty = raw_terminal();
             type_key(pty, '\x13', true);
             prefilled.clear();
             return read_once_resumed(pty.terminal, pty.controller, reader,
                                      [pty] { type_key(pty, '\x11', false); });
         }},
        {"a full pipe whose reader has stopped",
         [](std::string& prefilled, std::unique_ptr<Reader>& reader) {
             int ends[2];
             EXPECT_EQ(::pipe(ends), 0);
             prefilled = fill(ends[1]);
             return read_once_resumed(ends[1], ends[0], reader);
         }},
    };
}

// Numbered lines written into the entry until some do not fit (or, for an output that drops
// everything, until more than the entry holds went in); gives those that did, in order.
std::string write_until_refused(int entry) {
    std::string accepted;
    int refused = 0;
    for (int line = 0; refused < 100 && accepted.size() < (4u << 20); ++line) {
        char text[64];
        const int size =
            std::snprintf(text, sizeof text, "ligne %08d ...............................\n", line);
        const ssize_t put = ::write(entry, text, static_cast<std::size_t>(size));
        if (put == size) {
            accepted.append(text, static_cast<std::size_t>(size));
        } else {
            EXPECT_EQ(put, -1);
            EXPECT_EQ(errno, EAGAIN);
            ++refused;
        }
    }
    return accepted;
}

// A relay writing to an output of `kind`: `stuck` runs with it while the output takes nothing,
// `resumed` once it takes again (with its reader, if it has one); gives what reached the output
// beyond what it held before.
std::string relayed(
    const Stuck& kind, const std::function<void(OutputRelay&)>& stuck,
    const std::function<void(OutputRelay&, Reader*)>& resumed = [](OutputRelay&, Reader*) {}) {
    std::string prefilled;
    std::unique_ptr<Reader> reader;
    Output output = kind.make(prefilled, reader);
    {
        const OutputRelay::Stream streams[] = {{output.given}};
        auto relay = OutputRelay::start(streams);
        if (!relay) {
            ADD_FAILURE() << "the relay did not start";
            return {};
        }
        stuck(*relay);
        output.resume();
        resumed(*relay, reader.get());
    }
    ::close(output.given);
    const std::string read = output.read_all();
    EXPECT_TRUE(read.starts_with(prefilled));
    return read.substr(std::min(prefilled.size(), read.size()));
}

}  // namespace

// Once the output takes again, it gets every line that its entry took, in order, and none of
// those it refused.
TEST(OutputRelay, AnOutputThatTakesNothingMakesNoWriterWaitAndThenGetsWhatFitted) {
    for (const Stuck& kind : stuck_outputs()) {
        SCOPED_TRACE(kind.name);
        std::string accepted;
        const std::string read = relayed(
            kind,
            [&](OutputRelay& relay) {
                EXPECT_NE(::fcntl(relay.entry(0), F_GETFL) & O_NONBLOCK, 0);
                accepted = write_until_refused(relay.entry(0));
            },
            [](OutputRelay& relay, Reader* reader) {
                write_whole(relay.entry(0), "fin\n");
                reader->wait_for("fin\n");
                EXPECT_TRUE(relay.finish(kFinishLimit));
            });
        EXPECT_EQ(read.size(), accepted.size() + 4);
        EXPECT_TRUE(read == accepted + "fin\n");
    }
}

namespace {

// The outputs that take nothing, and one that never will.
std::vector<Stuck> outputs_that_never_take() {
    std::vector<Stuck> outputs = stuck_outputs();
    outputs.push_back({"a pipe whose reader has gone", [](std::string& prefilled, std::unique_ptr<Reader>&) {
                           int ends[2];
                           EXPECT_EQ(::pipe(ends), 0);
                           ::close(ends[0]);
                           prefilled.clear();
                           return Output{ends[1], [] {}, [] { return std::string(); }};
                       }});
    return outputs;
}

}  // namespace

// Its end does not wait for an output that takes nothing: what does not go out is dropped, and
// later writes into the entry are never read (they fail once it is full). Resumed, the output
// gets nothing more than it held.
TEST(OutputRelay, FinishesWithoutWaitingForAnOutputThatTakesNothing) {
    for (const Stuck& kind : outputs_that_never_take()) {
        SCOPED_TRACE(kind.name);
        const std::string read = relayed(kind, [](OutputRelay& relay) {
            write_until_refused(relay.entry(0));
            EXPECT_TRUE(relay.finish(kFinishLimit));
            write_until_refused(relay.entry(0));
        });
        EXPECT_EQ(read.size(), 0u);
    }
}

TEST(OutputRelay, AHeldStreamKeepsWhatIsWrittenUntilTakenOrLetThrough) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Reader reader(ends[0]);
    {
        const OutputRelay::Stream streams[] = {{ends[1], true}};
        auto relay = OutputRelay::start(streams);
        ASSERT_TRUE(relay);
        write_whole(relay->entry(0), "Authorization required\n\n");
        EXPECT_EQ(relay->take_held(0), "Authorization required\n\n");
        write_whole(relay->entry(0), "gardé, ");
        relay->release(0);
        write_whole(relay->entry(0), "puis passé");
        EXPECT_TRUE(relay->finish(kFinishLimit));
    }
    ::close(ends[1]);
    EXPECT_EQ(reader.take(), "gardé, puis passé");
    ::close(ends[0]);
}

// The program's own relay, in a process of its own: what it writes on standard error just
// before an abort(), still during start-up (standard error held), reaches its standard error.
TEST(StandardOutputs, WhatIsWrittenJustBeforeAnAbortGoesOut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            noctavel_gui::controller::keep_writes_from_holding_or_ending_the_process();
            std::fprintf(stderr, "source d'entropie du système indisponible\n");
            std::abort();
        },
        "source d'entropie du système indisponible");
}
