// How long the source picker takes to list a folder of 10,000 entries and to show it.
//
//   listing_bench [--entries N] [--runs N]
//
// Makes a private folder holding N entries (a tenth of them folders, the rest files of a few
// sizes and extensions), opens the picker in a window and then, run after run, measures:
//   list     fs_browser::list_directory alone (enumeration, metadata, labels, sorting);
//   navigate navigate_to: the listing put into the picker's model, its crumbs, path and count;
//   show     navigate_to, then a frame of the window rendered with the new rows.
// Between two runs the picker lists a small folder, so every run replaces the rows. Prints the
// minimum, median and maximum of each, in milliseconds. Run it headless with
// QT_QPA_PLATFORM=offscreen (software rendering) or under xvfb-run (OpenGL).
#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app.hpp"
#include "fs_browser.hpp"
#include "picker.hpp"
#include "startup.hpp"

Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-9s min %7.2f ms   median %7.2f ms   max %7.2f ms\n", what, times.front(),
                times[times.size() / 2], times.back());
}

fs::path make_folder(int entries) {
    std::string pattern = (fs::temp_directory_path() / "noctavel-listing-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const fs::path top(pattern);
    const fs::path big = top / "grand dossier";
    fs::create_directories(big);
    fs::create_directories(top / "petit");
    static const char* const extensions[] = {".txt", ".pdf", ".jpeg", ".tar.gz", ".docx", ""};
    for (int i = 0; i < entries; ++i) {
        char name[64];
        if (i % 10 == 0) {
            std::snprintf(name, sizeof name, "Dossier %05d", i);
            fs::create_directory(big / name);
        } else {
            std::snprintf(name, sizeof name, "%s fichier-%05d%s", i % 3 ? "Rapport" : "photo", i,
                          extensions[i % 6]);
            std::ofstream(big / name) << std::string(std::size_t(i % 7) * 100, 'x');
        }
    }
    return top;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList args = application.arguments();
    const auto number = [&](const char* name, int fallback) {
        const auto at = args.indexOf(QString::fromLatin1(name));
        return at > 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
    };
    const int entries = number("--entries", 10000);
    const int runs = number("--runs", 15);

    const fs::path top = make_folder(entries);
    const fs::path big = top / "grand dossier";
    const fs::path small = top / "petit";

    auto created = noctavel_gui::App::create();
    if (!created) return 1;
    noctavel_gui::App& app = **created;
    const std::string home = top.native();
    auto controller = noctavel_gui::controller::start(
        app, [&](const char* name) { return std::string_view(name) == "HOME" ? home.c_str() : nullptr; });
    app.set_show_splash(false);
    app.set_show_picker(true);
    QQuickWindow* window = app.window();
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return 1;
    noctavel_gui::controller::PickerState& picker = *controller.picker;
    noctavel_gui::controller::navigate_to(app, picker, small);
    QTest::qWait(100);

    std::vector<double> list;
    std::vector<double> navigate;
    std::vector<double> show;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point start = Clock::now();
        const auto listed = noctavel_gui::controller::fs_browser::list_directory(big);
        list.push_back(milliseconds_since(start));
        if (!listed || int(listed->size()) != entries) {
            std::fprintf(stderr, "listing failed\n");
            return 1;
        }

        start = Clock::now();
        noctavel_gui::controller::navigate_to(app, picker, big);
        navigate.push_back(milliseconds_since(start));
        noctavel_gui::controller::navigate_to(app, picker, small);
        window->grabWindow();

        start = Clock::now();
        noctavel_gui::controller::navigate_to(app, picker, big);
        const QImage frame = window->grabWindow();
        show.push_back(milliseconds_since(start));
        if (frame.isNull()) return 1;
        noctavel_gui::controller::navigate_to(app, picker, small);
        window->grabWindow();
    }
    std::printf("%d entries, %d runs, platform %s\n", entries, runs,
                qPrintable(QGuiApplication::platformName()));
    report("list", list);
    report("navigate", navigate);
    report("show", show);

    noctavel_gui::controller::shut_down(controller);
    std::error_code ignored;
    fs::remove_all(top, ignored);
    return 0;
}
