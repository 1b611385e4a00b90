// How the process ends other than by a close of its window: the signals with which a desktop
// session ends its programs, handed over to the event loop, which then ends as after a close;
// and an exit() called by a library (the toolkit's, when its display connection breaks), which
// first stops the running operation. Either way the engine removes its temporaries, within
// close_wait_limit.
#pragma once

#include <memory>

namespace noctavel_gui::controller {

struct EncryptionState;

// On the main thread, before any other thread exists, so that the threads started later share
// it: SIGTERM, SIGHUP and SIGINT no longer end the process at once; their handler only writes
// one byte to a pipe. A signal that the program was started with ignored stays ignored.
void catch_ending_signals();

// On the UI thread, once the application object exists: each ending signal caught ends the
// event loop as a close of the window does, and one caught before the loop runs ends it as soon
// as it runs.
void end_event_loop_on_ending_signals();

// The operation that an exit() called by a library stops and waits for.
void stop_at_exit(std::shared_ptr<EncryptionState> operation);

// exit() called by a library, from any thread: the first call stops the operation given to
// stop_at_exit and waits for it, at most close_wait_limit, then ends the process with `status`
// at once, without the exit handlers, which another thread may be running at the same moment
// (the toolkit's threads both call exit() when the display connection breaks); a later call
// waits for the first to end the process.
[[noreturn]] void exit_called(int status);

// Ends the process at once with `status`, its standard streams flushed and written out as far
// as their outputs take them at once (flush_standard_outputs): what still runs (a worker that
// did not stop in time) ends with it.
[[noreturn]] void end_now(int status);

}  // namespace noctavel_gui::controller
