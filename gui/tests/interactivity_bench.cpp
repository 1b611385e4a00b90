// Benchmark, not a test: how fast the window answers while the user types a password, and
// whether it keeps drawing while an operation runs. Run it under xvfb-run for the OpenGL
// renderer, or with QT_QPA_PLATFORM=offscreen for the software one.
//
//   gui_interactivity_bench [--no-vsync] keys [rounds]        every keystroke up to 256 characters, from the
//                                                key press to the next frame on screen
//   gui_interactivity_bench operation <MiB>      frames drawn while a real encryption of a file
//                                                of that size runs at the application's cost
//   gui_interactivity_bench close <MiB> <files> <ms>
//                                                the window closed that long after the start of
//                                                an encryption (-1: at its first progress
//                                                report): time from the close to the end of main
//   gui_interactivity_bench warnings <count> [rounds]
//                                                the result of a restore with that many warnings:
//                                                from its delivery to its first frame on screen,
//                                                then each resize of that screen to its frame
//   gui_interactivity_bench drop <files> [rounds]
//                                                one drop of that many files on the main screen:
//                                                the drop handled, and its next frame on screen
#include <QtQml/qqmlextensionplugin.h>
#include <unistd.h>

#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "app.hpp"
#include "destination.hpp"
#include "password.hpp"
#include "picker.hpp"
#include "runner.hpp"
#include "startup.hpp"
#include "support.hpp"

Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;
using noctavel_gui::test::ShownApp;
namespace fs = std::filesystem;

namespace {

struct Figures {
    double median, p99, worst;
};

Figures figures(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * double(samples.size() - 1))];
    };
    return {at(0.5), at(0.99), samples.back()};
}

controller::Controller start_controller(ShownApp& shown) {
    auto controller = controller::start(shown.app(), [](const char* name) { return std::getenv(name); });
    shown.app().set_show_splash(false);
    shown.settle();
    return controller;
}

// When the next frame after a keystroke began (its scene read from the items) and when it was
// on screen (swapped), in ms from the keystroke.
struct Frame {
    double began, swapped;
};

Frame next_frame(QQuickWindow& window, const QElapsedTimer& clock) {
    Frame frame{-1, -1};
    const auto now = [&] { return double(clock.nsecsElapsed()) / 1e6; };
    const auto began = QObject::connect(
        &window, &QQuickWindow::beforeSynchronizing, &window,
        [&] {
            if (frame.began < 0) frame.began = now();
        },
        Qt::DirectConnection);
    const auto swapped = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            if (frame.began >= 0) frame.swapped = now();
        },
        Qt::DirectConnection);
    window.update();
    if (!QTest::qWaitFor([&] { return frame.swapped >= 0; }, 2000)) std::fprintf(stderr, "no frame came\n");
    QObject::disconnect(began);
    QObject::disconnect(swapped);
    return frame;
}

int keys(int rounds) {
    ShownApp shown;
    auto controller = start_controller(shown);
    shown.state().setProperty("is_encrypt_mode", true);
    emit shown.state().mode_changed();
    shown.app().set_current_screen(1);
    shown.settle();
    // The splash screen covers the window for 1.4 s at start-up; the estimator is ready by then.
    controller.estimator_preparation.join();

    // Mixed text: words, digits, signs and accented letters, as people type passwords.
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ 0123456789 -_!?@#éèàçù");
    std::mt19937 random(7);
    std::vector<double> handled, drawing, shown_after;
    std::vector<double> by_length[3];
    // Each round types a password of 256 characters, then its confirmation beside it (each
    // keystroke there assesses the whole password again), then empties both.
    for (int round = 0; round < rounds; ++round) {
        for (const char* name : {"password_field", "confirm_field"}) {
            shown.click(shown.item(QString::fromLatin1(name)));
            for (int length = 1; length <= 256; ++length) {
                const QString key(alphabet[int(random() % alphabet.size())]);
                QElapsedTimer clock;
                clock.start();
                QTest::sendKeyEvent(QTest::Click, &shown.window(), Qt::Key_unknown, key, Qt::NoModifier);
                handled.push_back(double(clock.nsecsElapsed()) / 1e6);
                const Frame frame = next_frame(shown.window(), clock);
                drawing.push_back(frame.swapped - frame.began);
                shown_after.push_back(frame.swapped);
                by_length[(length - 1) / 86].push_back(frame.swapped);
            }
        }
        for (const char* name : {"confirm_field", "password_field"}) {
            shown.click(shown.item(QString::fromLatin1(name)));
            for (int length = 256; length > 0; --length) QTest::keyClick(&shown.window(), Qt::Key_Backspace);
        }
    }
    const Figures h = figures(handled), d = figures(drawing), f = figures(shown_after);
    std::printf("first keystroke: handled in %.2f ms, on screen after %.2f ms\n", handled.front(),
                shown_after.front());
    std::printf("renderer: %s, %zu keystrokes\n", qPrintable(QGuiApplication::platformName()),
                handled.size());
    std::printf(
        "key handled (edit, assessment, published values):  median %.2f ms  p99 %.2f ms  worst %.2f ms\n",
        h.median, h.p99, h.worst);
    std::printf(
        "frame drawn and swapped:                           median %.2f ms  p99 %.2f ms  worst %.2f ms\n",
        d.median, d.p99, d.worst);
    std::printf(
        "key pressed to next frame on screen:               median %.2f ms  p99 %.2f ms  worst %.2f ms\n",
        f.median, f.p99, f.worst);
    const char* ranges[] = {"1-86", "87-172", "173-256"};
    for (int i = 0; i < 3; ++i) {
        const Figures r = figures(by_length[i]);
        std::printf("  %-7s characters: median %.2f ms  p99 %.2f ms  worst %.2f ms\n", ranges[i], r.median,
                    r.p99, r.worst);
    }
    controller::shut_down(controller);
    return 0;
}

// `files` files of incompressible data, `mebibytes` in all, under `folder`/data.
void write_selection(const fs::path& folder, int mebibytes, int files) {
    fs::create_directories(folder / "data");
    std::vector<char> block(1 << 20);
    std::mt19937_64 random(3);
    for (auto& byte : block) byte = static_cast<char>(random());
    for (int f = 0; f < files; ++f) {
        std::ofstream out(folder / "data" / ("f" + std::to_string(f)), std::ios::binary);
        for (int i = f; i < mebibytes; i += files) {
            block[0] = static_cast<char>(i);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
}

void select_for_encryption(controller::Controller& controller, const fs::path& source,
                           const fs::path& output) {
    controller.password->password = controller::SecretText("tulipe-orage-velours-1987");
    controller.password->confirmation = controller.password->password;
    controller.picker->selected_items->append({QString::fromStdString(source.string()),
                                               QString::fromStdString(source.filename().string()), QString(),
                                               true});
    controller.picker->selected_paths.push_back(source);
    controller.dest->output = output;
}

// The process as main runs it: the window runs until it is closed while an encryption of the
// selection runs, `after` ms after the start (or at the first progress report when `after` is
// negative); then the controller is shut down and everything released. Prints the time from
// the close to the end of main, and what is left in the folder.
int close_while_running(int mebibytes, int files, int after) {
    const fs::path folder = fs::temp_directory_path() / ("noctavel-bench-" + std::to_string(::getpid()));
    write_selection(folder, mebibytes, files);
    // The data just written is on the disk before the timing starts.
    ::sync();

    auto created = App::create();
    std::unique_ptr<App> app = std::move(*created);
    auto controller = controller::start(*app, [](const char* name) { return std::getenv(name); });
    app->set_show_splash(false);
    select_for_encryption(controller, folder / "data", folder / "data.enc");

    QElapsedTimer clock;
    double closed_at = -1;
    const auto close = [&] {
        if (closed_at >= 0) return;
        closed_at = double(clock.nsecsElapsed()) / 1e6;
        app->window()->close();
    };
    QTimer::singleShot(0, app.get(), [&] {
        app->set_current_screen(2);
        clock.start();
        emit app->window()->property("app").value<AppState*>()->start_encryption();
        if (after >= 0) QTimer::singleShot(after, app.get(), close);
    });
    if (after < 0)
        QObject::connect(app->window()->property("app").value<AppState*>(),
                         &AppState::progress_percentChanged, app.get(), close);

    const auto ran = app->run();
    const double loop_ended_at = double(clock.nsecsElapsed()) / 1e6;
    controller::shut_down(controller);
    const double stopped_at = double(clock.nsecsElapsed()) / 1e6;
    controller.operation.reset();
    controller.password.reset();
    controller.dest.reset();
    controller.picker.reset();
    app.reset();
    const double ended_at = double(clock.nsecsElapsed()) / 1e6;

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::string names;
    for (const auto& name : left) names += " " + name;
    std::printf(
        "%d MiB in %d file(s), closed %.0f ms after the start: %.0f ms from the close to the end of main "
        "(ran: %s); left in the folder:%s\n",
        mebibytes, files, closed_at, ended_at - closed_at, ran ? "ok" : "failed", names.c_str());
    std::printf(
        "  the event loop ended %.0f ms after the close, the operation had stopped %.0f ms later, the "
        "window and the states were released %.0f ms later\n",
        loop_ended_at - closed_at, stopped_at - loop_ended_at, ended_at - stopped_at);
    fs::remove_all(folder);
    return 0;
}

int operation(int mebibytes) {
    const fs::path folder = fs::temp_directory_path() / ("noctavel-bench-" + std::to_string(::getpid()));
    write_selection(folder, mebibytes, 1);

    ShownApp shown;
    auto controller = start_controller(shown);
    select_for_encryption(controller, folder / "data", folder / "data.enc");

    // A frame is asked for every 16 ms; a UI thread held by the engine would draw none.
    QTimer ticker;
    ticker.setInterval(16);
    QObject::connect(&ticker, &QTimer::timeout, &shown.window(), [&] { shown.window().update(); });
    std::vector<double> gaps;
    QElapsedTimer clock;
    double last = -1;
    QObject::connect(
        &shown.window(), &QQuickWindow::frameSwapped, &shown.window(),
        [&] {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (last >= 0) gaps.push_back(now - last);
            last = now;
        },
        Qt::DirectConnection);

    shown.app().set_current_screen(2);
    shown.settle();
    clock.start();
    ticker.start();
    emit shown.state().start_encryption();
    if (!QTest::qWaitFor([&] { return !controller.operation->running; }, 600000))
        std::fprintf(stderr, "the operation did not end\n");
    const double took = double(clock.nsecsElapsed()) / 1e9;
    ticker.stop();

    const Figures g = figures(gaps);
    std::printf(
        "renderer: %s; encryption of %d MiB at 65536 KiB / 3 passes / 4 lanes: %.2f s, result \"%s\"\n",
        qPrintable(QGuiApplication::platformName()), mebibytes, took,
        qPrintable(shown.state().result_title()));
    std::printf(
        "frames drawn meanwhile: %zu (%.1f per second); gap between frames: median %.1f ms  p99 %.1f ms  "
        "worst %.1f ms\n",
        gaps.size() + 1, double(gaps.size() + 1) / took, g.median, g.p99, g.worst);
    controller::shut_down(controller);
    fs::remove_all(folder);
    return 0;
}

// The restore's engine is a stand-in that gives `count` warnings at once, worded as the real
// one words the items it renames: what is measured starts with the result's delivery.
int warnings(int count, int rounds) {
    ShownApp shown;
    auto controller = start_controller(shown);
    noctavel_core::pipeline::Warnings given;
    for (int i = 1; i <= count; ++i)
        given.push_back({"x", "élément déjà présent : contenu conservé sous /tmp/restitué/x.doublon-" +
                                  std::to_string(i)});
    controller::OperationContext context{controller.operation, controller.poster};
    context.engine.decrypt = [&](const fs::path&, const fs::path&, std::string_view,
                                 const controller::Engine::Progress&,
                                 const std::atomic<bool>&) { return controller::Engine::Result(given); };
    controller.password->password = controller::SecretText("mot de passe");
    controller.picker->selected_items->append(
        {QStringLiteral("/tmp/archive.enc"), QStringLiteral("archive.enc"), QStringLiteral("1 o"), false});
    controller.picker->selected_paths.push_back("/tmp/archive.enc");
    controller.dest->output = fs::path("/tmp/restitué");

    std::vector<double> shown_after, resized, resized_alone;
    QElapsedTimer clock;
    for (int round = 0; round < rounds; ++round) {
        shown.navigate(2, false);
        // The delivery writes the title first: the clock starts there.
        const auto delivered = QObject::connect(&shown.state(), &AppState::result_titleChanged,
                                                &shown.window(), [&] { clock.start(); });
        shown.app().set_result_title(QString());
        controller::start_decryption(shown.app(), context, *controller.password, *controller.picker,
                                     *controller.dest);
        double swapped = -1;
        const auto frame = QObject::connect(
            &shown.window(), &QQuickWindow::frameSwapped, &shown.window(),
            [&] {
                if (swapped < 0 && shown.slot_content(QStringLiteral("result_slot")))
                    swapped = double(clock.nsecsElapsed()) / 1e6;
            },
            Qt::DirectConnection);
        if (!QTest::qWaitFor([&] { return swapped >= 0; }, 60000)) std::fprintf(stderr, "no result shown\n");
        QObject::disconnect(delivered);
        QObject::disconnect(frame);
        shown_after.push_back(swapped);

        // Wider and narrower in turn: the detail is wrapped again each time. In between, the
        // same resizes with a one-line detail, for the part that the window's own resize takes.
        const QString detail = shown.state().result_detail();
        for (int step = 0; step < 40; ++step) {
            const bool own = step % 4 < 2;
            shown.app().set_result_detail(own ? detail
                                              : QStringLiteral("Fichiers restitués dans : /tmp/restitué"));
            shown.settle();
            clock.start();
            shown.window().resize(1040 + (step % 2 ? 0 : 120), 720);
            (own ? resized : resized_alone).push_back(next_frame(shown.window(), clock).swapped);
        }
    }
    const Figures s = figures(shown_after), r = figures(resized), a = figures(resized_alone);
    std::printf("renderer: %s; a restore's result with %d warnings, %d rounds\n",
                qPrintable(QGuiApplication::platformName()), count, rounds);
    std::printf("delivered to on screen:         median %.2f ms  p99 %.2f ms  worst %.2f ms\n", s.median,
                s.p99, s.worst);
    std::printf("resize to its frame on screen:  median %.2f ms  p99 %.2f ms  worst %.2f ms\n", r.median,
                r.p99, r.worst);
    std::printf("the same, a one-line detail:    median %.2f ms  p99 %.2f ms  worst %.2f ms\n", a.median,
                a.p99, a.worst);
    controller::shut_down(controller);
    return 0;
}

int drop(int files, int rounds) {
    const fs::path folder = fs::temp_directory_path() / ("noctavel-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    QList<QUrl> urls;
    for (int i = 0; i < files; ++i) {
        const fs::path file = folder / ("photo-" + std::to_string(i) + ".jpeg");
        std::ofstream(file) << i;
        urls << QUrl::fromLocalFile(QString::fromStdString(file.native()));
    }
    ShownApp shown;
    auto controller = start_controller(shown);
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(500, 400);

    std::vector<double> handled, on_screen;
    for (int round = 0; round < rounds; ++round) {
        controller.picker->selected_items->replace_all({});
        controller.picker->selected_paths.clear();
        shown.settle();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&shown.window(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&shown.window(), &move);
        QElapsedTimer clock;
        clock.start();
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&shown.window(), &dropped);
        handled.push_back(double(clock.nsecsElapsed()) / 1e6);
        on_screen.push_back(next_frame(shown.window(), clock).swapped);
        if (controller.picker->selected_items->count() != files)
            std::fprintf(stderr, "not every file joined\n");
    }
    const Figures h = figures(handled), f = figures(on_screen);
    std::printf("renderer: %s; one drop of %d files on the main screen, %d rounds\n",
                qPrintable(QGuiApplication::platformName()), files, rounds);
    std::printf("drop handled:               median %.2f ms  p99 %.2f ms  worst %.2f ms\n", h.median, h.p99,
                h.worst);
    std::printf("drop to its frame on screen: median %.2f ms  p99 %.2f ms  worst %.2f ms\n", f.median, f.p99,
                f.worst);
    controller::shut_down(controller);
    fs::remove_all(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --no-vsync: frames are swapped as soon as drawn, so the figures are the drawing's own
    // time rather than the wait for the display's next refresh.
    if (std::find_if(argv, argv + argc, [](const char* a) { return std::string_view(a) == "--no-vsync"; }) !=
        argv + argc) {
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setSwapInterval(0);
        QSurfaceFormat::setDefaultFormat(format);
    }
    QGuiApplication application(argc, argv);
    QStringList args = application.arguments();
    args.removeAll(QStringLiteral("--no-vsync"));
    if (args.size() >= 2 && args[1] == QLatin1String("keys"))
        return keys(args.size() > 2 ? args[2].toInt() : 4);
    if (args.size() >= 3 && args[1] == QLatin1String("operation")) return operation(args[2].toInt());
    if (args.size() >= 5 && args[1] == QLatin1String("close"))
        return close_while_running(args[2].toInt(), args[3].toInt(), args[4].toInt());
    if (args.size() >= 3 && args[1] == QLatin1String("warnings"))
        return warnings(args[2].toInt(), args.size() > 3 ? args[3].toInt() : 5);
    if (args.size() >= 3 && args[1] == QLatin1String("drop"))
        return drop(args[2].toInt(), args.size() > 3 ? args[3].toInt() : 5);
    std::fprintf(stderr,
                 "usage: gui_interactivity_bench [--no-vsync] keys [rounds] | operation <MiB> | close <MiB> "
                 "<files> <ms> | warnings <count> [rounds] | drop <files> [rounds]\n");
    return 2;
}
