// Posting work from any thread to the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace noctavel_gui::controller {

// The door from the worker threads to the UI event loop. Made on the UI thread while the event
// loop's application object exists; shared by whoever posts. Once closed (when the event loop
// has returned), every task still waiting and every task posted later is dropped unrun, so
// nothing runs against a window or an application that is gone. It is closed on the UI thread,
// before the application object goes; the last holder may then be any thread.
class UiPoster {
public:
    static std::shared_ptr<UiPoster> create();

    ~UiPoster();
    UiPoster(const UiPoster&) = delete;
    UiPoster& operator=(const UiPoster&) = delete;

    // From any thread: `task` runs later on the UI thread, in posting order, unless the poster
    // is closed first. The task is destroyed on the UI thread, run or not; after close, one
    // posted from another thread is destroyed on that thread, at once.
    void post(std::function<void()> task);

    // On the UI thread: drops every task still waiting and refuses all later ones. Idempotent.
    void close();

private:
    UiPoster();

    std::mutex m_mutex;
    QObject* m_receiver = nullptr;  // lives on the UI thread; null once closed
};

}  // namespace noctavel_gui::controller
