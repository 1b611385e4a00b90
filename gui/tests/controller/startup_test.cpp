// Start-up: the demonstration variables, the starting folder, the static information, the
// models shared between the App and the controller's state, the handlers and the drop hook.
#include "startup.hpp"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QMetaMethod>
#include <QMimeData>
#include <QQuickWindow>
#include <QUrl>
#include <limits>

#include "app.hpp"
#include "demo.hpp"
#include "destination.hpp"
#include "drop_hook.hpp"
#include "environment_table.hpp"
#include "palette.hpp"
#include "password.hpp"
#include "picker.hpp"
#include "runner.hpp"
#include "support.hpp"
#include "ui_thread.hpp"

using namespace noctavel_gui;
using namespace noctavel_gui::controller;
using noctavel_gui::test::Environment;
using noctavel_gui::test::ShownApp;

namespace {

// A text for the screen variable and the number it must give; no value means that the text is
// refused as a whole.
struct ScreenCase {
    const char* description;
    std::string text;
    std::optional<std::int32_t> value;
};

// One optional sign, then ASCII digits only, with nothing before or after. 2147483647 is accepted
// and 2147483648 is not, so an overflow gives no value instead of wrapping round or stopping at
// the limit. "9" is accepted because only the form and the 32-bit range are checked, not whether
// such a screen exists.
const ScreenCase screen_cases[] = {
    {"zero", "0", 0},
    {"the result screen", "3", 3},
    {"a plus sign", "+2", 2},
    {"a minus sign", "-2", -2},
    {"minus zero", "-0", 0},
    {"leading zeros", "007", 7},
    {"a screen that does not exist", "9", 9},
    {"the largest", "2147483647", 2147483647},
    {"the smallest", "-2147483648", std::numeric_limits<std::int32_t>::min()},
    {"one past the largest", "2147483648", std::nullopt},
    {"one past the smallest", "-2147483649", std::nullopt},
    {"empty", "", std::nullopt},
    {"a plus sign alone", "+", std::nullopt},
    {"a minus sign alone", "-", std::nullopt},
    {"two signs", "+-1", std::nullopt},
    {"two plus signs", "++1", std::nullopt},
    {"a leading space", " 2", std::nullopt},
    {"a trailing space", "2 ", std::nullopt},
    {"a trailing line break", "2\n", std::nullopt},
    {"a decimal point", "2.0", std::nullopt},
    {"hexadecimal", "0x1", std::nullopt},
    {"a non-ASCII digit", "\xd9\xa1", std::nullopt},
    {"a word", "deux", std::nullopt},
};

// A picker state with the models start-up gives it.
PickerState fresh_picker() {
    // Opening the picker works on these models through shared pointers, which are null in a state
    // made by default.
    PickerState picker;
    picker.entries = std::make_shared<FileEntryModel>();
    picker.selected_items = std::make_shared<SelectedItemModel>();
    return picker;
}

// Only the variables in the map exist for the reader; one left out counts as absent, which is not
// the same as present and empty.
DemoSettings read(std::map<std::string, std::string> values) {
    return read_demo_settings(Environment{std::move(values)});
}

}  // namespace

TEST(DemoVariables, TheScreenIsASigned32BitDecimal) {
    for (const ScreenCase& c : screen_cases) {
        SCOPED_TRACE(c.description);
        // The parser is checked directly, then through the settings, so that a text it refuses is
        // also seen to leave the setting without a value.
        EXPECT_EQ(parse_demo_screen(c.text), c.value);
        EXPECT_EQ(read({{"NOCTAVEL_GUI_DEMO_SCREEN", c.text}}).screen, c.value);
    }
}

TEST(DemoVariables, AreReadAsUnicode) {
    const DemoSettings none = read({});
    // All three are optionals, so this asks whether a value is present. For the theme, a present
    // false would count as set.
    EXPECT_FALSE(none.screen || none.dark || none.picker_path);

    // The theme: dark exactly for "1", light for any other text, the empty one included.
    EXPECT_EQ(read({{"NOCTAVEL_GUI_DEMO_DARK", "1"}}).dark, std::optional<bool>(true));
    // No trimming and no other spelling of yes: "1 " and "01" both mean light. The expected value
    // is a present false, not an absent one.
    for (const char* other : {"0", "", "true", "1 ", " 1", "01", "yes"})
        EXPECT_EQ(read({{"NOCTAVEL_GUI_DEMO_DARK", other}}).dark, std::optional<bool>(false)) << other;

    // The picker's folder is taken as it stands.
    EXPECT_EQ(read({{"NOCTAVEL_GUI_DEMO_PICKER_PATH", " /srv/données/ "}}).picker_path,
              std::optional<QString>(QStringLiteral(" /srv/données/ ")));
    // Empty but present: the request to open the picker stands, with an empty folder.
    EXPECT_EQ(read({{"NOCTAVEL_GUI_DEMO_PICKER_PATH", ""}}).picker_path, std::optional<QString>(QString()));

    // A value that is not valid UTF-8 counts as absent.
    const DemoSettings invalid = read({{"NOCTAVEL_GUI_DEMO_SCREEN",
                                        "\xff"
                                        "1"},
                                       {"NOCTAVEL_GUI_DEMO_DARK", "\xc3"},
                                       {"NOCTAVEL_GUI_DEMO_PICKER_PATH", "/tmp/\xed\xa0\x80"}});
    // The three values fail in different ways: a byte that UTF-8 does not use, a lead byte without
    // its continuation, and an encoded surrogate. The first also contains a "1", which would count
    // as a screen if the bad byte were merely dropped.
    EXPECT_FALSE(invalid.screen || invalid.dark || invalid.picker_path);
}

TEST(DemoVariables, AreAppliedInOrder) {
    ShownApp shown(true, false);
    PickerState picker = fresh_picker();
    QStringList writes;
    // The change signals are the record of the order. Every setting used below differs from the
    // starting state, so each of the four has a change to announce.
    QObject::connect(&shown.state(), &AppState::current_screenChanged, [&] { writes << "current_screen"; });
    QObject::connect(&shown.state(), &AppState::show_splashChanged, [&] { writes << "show_splash"; });
    QObject::connect(&shown.app().palette(), &Palette::darkChanged, [&] { writes << "dark"; });
    QObject::connect(&shown.state(), &AppState::show_pickerChanged, [&] { writes << "show_picker"; });

    apply_demo_settings(shown.app(), picker, DemoSettings{3, true, QStringLiteral("/tmp")});
    // Three settings give four writes, because naming a screen also takes the splash away. The
    // picker comes last, once the screen and the theme are in place.
    EXPECT_EQ(writes, (QStringList{"current_screen", "show_splash", "dark", "show_picker"}));
    EXPECT_EQ(shown.state().current_screen(), 3);
    EXPECT_FALSE(shown.state().show_splash());
    EXPECT_TRUE(shown.app().palette().dark());
    EXPECT_TRUE(shown.state().show_picker());
}

TEST(DemoVariables, ThePickerAloneLeavesTheScreenAndTheSplash) {
    ShownApp shown(true, false);
    PickerState picker = fresh_picker();
    apply_demo_settings(shown.app(), picker, DemoSettings{std::nullopt, false, QStringLiteral("/tmp")});
    // Without a screen number neither the screen nor the splash is touched, so the picker opens
    // while the splash is still up.
    EXPECT_EQ(shown.state().current_screen(), 0);
    EXPECT_TRUE(shown.state().show_splash());
    EXPECT_TRUE(shown.state().show_picker());

    // A screen number outside the screens is written unchanged.
    apply_demo_settings(shown.app(), picker, DemoSettings{-40, std::nullopt, std::nullopt});
    EXPECT_EQ(shown.state().current_screen(), -40);
    // It is the presence of a number that ends the splash, even when no such screen exists.
    EXPECT_FALSE(shown.state().show_splash());
}

TEST(Startup, BothBrowsersStartFromTheHomeFolder) {
    // An absent variable gives "/", while an empty one gives an empty path, which stands for the
    // computer root. The last row holds a byte that is not UTF-8 and would be lost if the path
    // went through a QString.
    const struct {
        const char* description;
        std::optional<std::string> home;
        std::string folder;
    } cases[] = {
        {"absent", std::nullopt, "/"},
        {"empty: the computer root", "", ""},
        {"as given, not checked", "/home/nobody here/", "/home/nobody here/"},
        {"a name that is not UTF-8 keeps its bytes", "/home/\xff", "/home/\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Environment environment;
        // Left out of the map when absent, so that the absent and empty rows really differ.
        if (c.home) environment.values["HOME"] = *c.home;
        ShownApp shown(true, false);
        const Controller controller = start(shown.app(), environment);
        // Compares the native bytes, as comparing paths could treat different spellings as equal.
        EXPECT_EQ(controller.picker->current_dir.native(), c.folder);
        EXPECT_EQ(controller.dest->current_dir.native(), c.folder);
        EXPECT_FALSE(controller.picker->anchor);
        EXPECT_TRUE(controller.dest->filename.isEmpty());
        EXPECT_FALSE(controller.dest->output);
        controller.poster->close();
    }
}

TEST(Startup, GivesTheAppItsStaticInformationModelsAndHandlersBeforeItShows) {
    ShownApp shown(true, false);
    AppState& state = shown.state();
    Controller controller = start(shown.app(), Environment{});
    // Everything checked below is therefore in place before the window's first frame.
    EXPECT_FALSE(shown.window().isVisible());

    EXPECT_EQ(state.core_version(), QStringLiteral("3.1.0"));

    // The App shows the very models the controller changes.
    EXPECT_EQ(state.picker_entries(), controller.picker->entries.get());
    // Comparing addresses matters here: a copy with equal content would pass a comparison of
    // values but miss later changes.
    EXPECT_EQ(state.selected_items(), controller.picker->selected_items.get());
    EXPECT_EQ(state.dest_entries(), controller.dest->entries.get());
    EXPECT_EQ(controller.picker->entries->count(), 0);
    EXPECT_EQ(controller.picker->selected_items->count(), 0);
    EXPECT_EQ(controller.dest->entries->count(), 0);

    // Every callback has its handler (the window itself only raises them): taking the handlers
    // away finds one on each.
    const QMetaObject* meta = state.metaObject();
    int callbacks = 0;
    // Starts after the methods inherited from the base classes, so that signals such as
    // destroyed() are not counted.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // What remains are the signals that are not property notifications; the name ending in
        // "Changed" is what separates the two.
        if (method.methodType() != QMetaMethod::Signal || method.name().endsWith("Changed")) continue;
        ++callbacks;
        // With no receiver and no method given, this removes every connection of the signal and
        // returns true only if there was one. From here on the state has no handlers, so the rest
        // of the test can only read it.
        EXPECT_TRUE(QObject::disconnect(&state, method, nullptr, QMetaMethod())) << method.name().constData();
    }
    // Guards the loop itself, which would pass without checking anything if it matched no signal.
    // Adding or removing a callback means changing this number.
    EXPECT_EQ(callbacks, 23);

    // Without demonstration variables the window opens on the main screen under the splash.
    EXPECT_EQ(state.current_screen(), 0);
    EXPECT_TRUE(state.show_splash());
    EXPECT_FALSE(state.show_picker());
    EXPECT_FALSE(shown.app().palette().dark());

    EXPECT_FALSE(controller.operation->running);
    EXPECT_FALSE(controller.operation->cancel_flag);
    shut_down(controller);
}

TEST(Startup, HandlersHoldNoAppAndDoNothingOnceItIsGone) {
    // The states outlive the App: its handlers hold them, and they hold no App.
    std::weak_ptr<PickerState> picker;
    {
        ShownApp shown(true, false);
        Controller controller = start(shown.app(), Environment{});
        // A weak pointer observes the state without keeping it alive.
        picker = controller.picker;
        shut_down(controller);
        // Drops the controller's own references, so that whatever still keeps the picker state
        // alive must be the handlers.
        controller = {};
        EXPECT_FALSE(picker.expired()) << "the App's handlers hold the picker state";
    }
    // A handler that owned the App would form a cycle with it, and the state would still be alive
    // here.
    EXPECT_TRUE(picker.expired()) << "released with the App's handlers";
}

TEST(DropHook, TakesEachDroppedLocalFileWithItsOwnBytes) {
    // Percent sequences become bytes, not characters: %E9 alone stays the single byte E9 although
    // it is not valid UTF-8, so a file with an old Latin-1 name can still be opened. The host
    // "localhost" counts as this computer, while another host or another scheme gives no path.
    const struct {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///home/ana/notes.txt", "/home/ana/notes.txt"},
        {"file:///home/ana/Mes%20documents/", "/home/ana/Mes documents/"},
        {"file:///home/ana/r%C3%A9sum%C3%A9.pdf", "/home/ana/r\xc3\xa9sum\xc3\xa9.pdf"},
        {"file:///home/ana/latin1-%E9t%E9.txt", "/home/ana/latin1-\xe9t\xe9.txt"},
        {"file://localhost/srv/partage", "/srv/partage"},
        {"file://serveur/partage/a.txt", std::nullopt},
        {"https://example.org/a.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto path = dropped_path(QUrl::fromEncoded(c.url));
        // Asserted first, because the comparison below reads the expected path and needs it to be
        // there whenever a path was returned.
        ASSERT_EQ(path.has_value(), c.path.has_value());
        if (path) {
            EXPECT_EQ(path->native(), *c.path);
        }
    }
}

TEST(DropHook, TheWindowAcceptsADragOfFilesOnEveryScreen) {
    // A drop reaches the window only once its drag was accepted.
    ShownApp shown(true);
    // The events only point to this data and do not own it, so it is declared outside the loop and
    // outlives them all.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    for (const int screen : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(screen);
        shown.navigate(screen, false);
        QDragEnterEvent enter(QPoint(500, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Sent directly and handled before the call returns, so the event can be asked at once
        // whether it was accepted.
        QCoreApplication::sendEvent(&shown.window(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        // Ends the drag before the next screen, so that each round begins with a fresh entry into
        // the window.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&shown.window(), &leave);
    }
}
