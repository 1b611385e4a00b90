// Posting work from any thread to the UI thread, and dropping it once the loop is gone.
#include "ui_thread.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <thread>
#include <vector>

using noctavel_gui::controller::UiPoster;

namespace {

// Marks when a task is destroyed, run or not.
struct Witness {
    explicit Witness(bool& destroyed) : m_destroyed(destroyed) {}
    ~Witness() { m_destroyed = true; }
    bool& m_destroyed;
};

}  // namespace

TEST(UiPoster, RunsTasksLaterOnTheUiThreadInPostingOrder) {
    const auto poster = UiPoster::create();
    const std::thread::id ui = std::this_thread::get_id();
    std::vector<int> ran;
    std::vector<std::thread::id> ran_on;

    poster->post([&] { ran.push_back(1), ran_on.push_back(std::this_thread::get_id()); });
    std::thread worker([&] {
        poster->post([&] { ran.push_back(2), ran_on.push_back(std::this_thread::get_id()); });
        poster->post([&] { ran.push_back(3), ran_on.push_back(std::this_thread::get_id()); });
    });
    worker.join();
    EXPECT_TRUE(ran.empty()) << "nothing runs before the event loop does";

    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ran_on, (std::vector<std::thread::id>{ui, ui, ui}));
    poster->close();
}

TEST(UiPoster, DropsWaitingTasksUnrunWhenClosed) {
    const auto poster = UiPoster::create();
    bool ran = false;
    bool destroyed = false;
    std::thread worker(
        [&] { poster->post([&ran, witness = std::make_shared<Witness>(destroyed)] { ran = true; }); });
    worker.join();

    poster->close();
    EXPECT_TRUE(destroyed) << "the waiting task is released when the poster closes";
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(UiPoster, DropsTasksPostedAfterClosingAtOnce) {
    const auto poster = UiPoster::create();
    poster->close();
    poster->close();  // closing again changes nothing

    bool ran = false;
    bool destroyed = false;
    std::thread worker([&] {
        poster->post([&ran, witness = std::make_shared<Witness>(destroyed)] { ran = true; });
        // Released on the posting thread, before post returns.
        EXPECT_TRUE(destroyed);
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(UiPoster, OutlivesItsUiSideForAWorkerThatStillHoldsIt) {
    // A worker that keeps posting while the UI side closes and lets go: every post either runs
    // before the close or is dropped, and none touches a released receiver.
    auto poster = UiPoster::create();
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread worker([held = poster, &stop, &posted] {
        while (!stop) {
            held->post([] {});
            ++posted;
        }
        for (int i = 0; i < 100; ++i) held->post([] {});
    });
    while (posted < 1000) QCoreApplication::processEvents();
    poster->close();
    poster.reset();
    stop = true;
    worker.join();
    QCoreApplication::processEvents();
}
