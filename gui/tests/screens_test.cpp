// The window as the user meets it: the screen switch, the top bar, the main screen with its
// cards, drop zone and selection panel, the splash overlay, the theme and accessibility.
#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QQmlContext>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "app.hpp"
#include "palette.hpp"
#include "support.hpp"

// Drives the user interface through a ShownApp: state is changed by the app's setters or by
// simulated clicks and pointer moves, and the results are read back from items looked up by object
// name. A property write shows in the state at once, while the slots pick their screen only when
// events are processed. So the tests check recorded writes right after a click, then call settle()
// before they look at slots, geometry or rebuilt rows. Item pointers taken before a screen change
// may refer to a deleted item afterwards, which is why some tests hold them in a QPointer. Each
// test builds its own ShownApp, so no state passes from one to the next.
Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;
using noctavel_gui::test::ShownApp;

namespace {

// Leaves out splash_slot, because the overlay lies over a screen instead of replacing it and is
// checked on its own. The order here is also the order of the names in the result of
// active_slots().
const QStringList screen_slots{
    QStringLiteral("main_slot"),        QStringLiteral("picker_slot"),   QStringLiteral("password_slot"),
    QStringLiteral("destination_slot"), QStringLiteral("progress_slot"), QStringLiteral("result_slot"),
    QStringLiteral("info_slot"),
};

// The slots that hold (or would hold) a screen.
QStringList active_slots(const ShownApp& shown) {
    // Comparing this list with a one-entry list proves two things at once: the expected slot is
    // active and the other six are not.
    QStringList active;
    for (const QString& slot : screen_slots)
        if (shown.slot_active(slot)) active << slot;
    return active;
}

// The order in which the user interface writes the navigation properties and raises the
// callbacks, as the controller sees it. Each callback entry also tells what the handler could
// read at that moment: the mode, show_picker, and whether the main screen still existed.
class Journal {
public:
    // Recording starts with construction, so a test writes its starting values first and builds
    // the Journal afterwards. The handlers keep the address of the Journal, which therefore has to
    // stay alive while the state can still change.
    explicit Journal(ShownApp& shown) : m_shown(shown) {
        AppState& state = shown.state();
        // These handlers run inside the write that triggers them, on the same thread, so the order
        // of the entries is the order of the writes. A write that leaves the value as it was gives
        // no entry.
        QObject::connect(&state, &AppState::is_encrypt_modeChanged, &state, [this, &state] {
            add(QStringLiteral("is_encrypt_mode=%1").arg(state.is_encrypt_mode()));
        });
        QObject::connect(&state, &AppState::current_screenChanged, &state, [this, &state] {
            add(QStringLiteral("current_screen=%1").arg(state.current_screen()));
        });
        QObject::connect(&state, &AppState::show_pickerChanged, &state,
                         [this, &state] { add(QStringLiteral("show_picker=%1").arg(state.show_picker())); });
        // context() is evaluated inside the callback, so its text shows the state at that moment
        // and not the state after the click.
        shown.app().on_mode_changed([this] { add(QStringLiteral("mode_changed") + context()); });
        shown.app().on_picker_open([this] { add(QStringLiteral("picker_open") + context()); });
    }

    QStringList entries;

private:
    void add(const QString& entry) { entries << entry; }
    QString context() const {
        // Booleans come out as 0 or 1. A click on the restore card gives "mode_changed (encrypt 0,
        // picker 0, main screen shown)", which proves that the handler runs before the screen is
        // replaced.
        return QStringLiteral(" (encrypt %1, picker %2, main screen %3)")
            .arg(m_shown.app().get_is_encrypt_mode())
            .arg(m_shown.state().show_picker())
            .arg(m_shown.slot_content(QStringLiteral("main_slot")) ? QStringLiteral("shown")
                                                                   : QStringLiteral("gone"));
    }

    ShownApp& m_shown;
};

// Builds a model with one file row per name, in the given order. The path is made from the name,
// so "a.txt" becomes "/data/a.txt" and names should differ within one call.
std::shared_ptr<SelectedItemModel> selection(const QStringList& names) {
    auto model = std::make_shared<SelectedItemModel>();
    for (const QString& name : names)
        model->append({QStringLiteral("/data/") + name, name, QStringLiteral("12 Ko"), false});
    return model;
}

// Keeps the row order, so a comparison with the result checks the order of the rows as well as
// their presence.
QStringList names_of(const SelectedItemModel& model) {
    QStringList names;
    for (const SelectedItem& item : model.rows()) names << item.name;
    return names;
}

// The remove mark of the row now showing `name`.
QQuickItem* remove_mark_of(const ShownApp& shown, const QString& name) {
    // The built rows are child items of the list view's contentItem. A row that is out of view may
    // not exist there, so callers use short lists.
    const QQuickItem* list = shown.item(QStringLiteral("selection_list"));
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems()) {
        // A child item without a `name` property gives an empty string here and is skipped, as
        // long as the wanted name is not empty.
        if (row->property("name").toString() != name) continue;
        // Searches depth first through the visual children. The lambda is held in a std::function
        // because it has to call itself by name.
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* at) -> QQuickItem* {
            if (at->objectName() == QLatin1String("row_remove")) return at;
            for (QQuickItem* child : at->childItems())
                if (QQuickItem* found = find(child)) return found;
            return nullptr;
        };
        // The first row with the wanted name ends the search, even if it holds no mark. With
        // duplicate names the later rows are not looked at.
        return find(row);
    }
    return nullptr;
}

// A property that does not exist gives an invalid colour, which equals none of the expected ones,
// so a misspelt name makes the comparison fail.
QColor colour_of(const QQuickItem* item, const char* property = "color") {
    return item->property(property).value<QColor>();
}

// Colour distance small enough to absorb anti-aliasing at a sampled point.
bool close_to(QColor actual, QColor expected) {
    // Each channel may differ by 24. That separates foreground from surface but not neighbouring
    // shades: 0x1f2126 and 0x16171b differ by only 9, 10 and 11. Comparisons between such shades
    // need exact values.
    return std::abs(actual.red() - expected.red()) <= 24 &&
           std::abs(actual.green() - expected.green()) <= 24 &&
           std::abs(actual.blue() - expected.blue()) <= 24;
}

using Node = noctavel_gui::test::AccessibleNode;
using noctavel_gui::test::accessible_nodes;

}  // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data is not a test itself: it fills the table for the slot of the same name without the suffix,
// which then runs once for each row.
class ScreensTest : public QObject {
    Q_OBJECT

private slots:
    void the_slots_follow_the_navigation_properties_data();
    void the_slots_follow_the_navigation_properties();
    void only_the_final_values_of_one_event_decide();
    void a_screen_left_and_entered_again_is_built_afresh();
    void a_mode_card_writes_the_mode_then_raises_mode_changed_then_shows_the_password_screen_data();
    void a_mode_card_writes_the_mode_then_raises_mode_changed_then_shows_the_password_screen();
    void the_browse_button_opens_the_source_picker();
    void the_information_button_works_from_every_screen_data();
    void the_information_button_works_from_every_screen();
    void a_remove_mark_removes_exactly_its_row();
    void the_selection_panel_follows_the_list();
    void a_long_name_is_elided_and_the_other_cells_keep_their_widths();
    void the_main_screen_is_laid_out_between_its_margins_data();
    void the_main_screen_is_laid_out_between_its_margins();
    void the_top_bar_places_its_groups_at_both_ends();
    void the_window_limits_follow_the_top_bar_and_the_screen();
    void a_card_lightens_only_under_the_pointer_data();
    void a_card_lightens_only_under_the_pointer();
    void the_theme_button_recolours_without_rebuilding();
    void the_half_disc_shows_the_theme();
    void the_first_frame_follows_a_theme_set_before_showing();
    void the_splash_swallows_the_first_click();
    void the_splash_ends_on_its_timer_counted_from_creation();
    void texts_and_buttons_are_exposed_with_their_roles_and_labels();
};

// The picker flag counts only on screen 0. Rows 1, 4, 5 and 7 set it too and still expect their
// own slot or none.
void ScreensTest::the_slots_follow_the_navigation_properties_data() {
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("picker");
    QTest::addColumn<QString>("expected");  // the one active slot, or empty for none

    QTest::newRow("0: main screen") << 0 << false << QStringLiteral("main_slot");
    QTest::newRow("0 with the picker") << 0 << true << QStringLiteral("picker_slot");
    QTest::newRow("1: password") << 1 << false << QStringLiteral("password_slot");
    QTest::newRow("1 ignores show_picker") << 1 << true << QStringLiteral("password_slot");
    QTest::newRow("2: progress") << 2 << false << QStringLiteral("progress_slot");
    QTest::newRow("3: result") << 3 << false << QStringLiteral("result_slot");
    QTest::newRow("4: destination") << 4 << true << QStringLiteral("destination_slot");
    QTest::newRow("5: information") << 5 << true << QStringLiteral("info_slot");
    QTest::newRow("6: none") << 6 << false << QString();
    QTest::newRow("7: none") << 7 << true << QString();
    // Numbers below and above the known range select nothing, instead of falling back to the main
    // screen.
    QTest::newRow("-1: none") << -1 << false << QString();
    QTest::newRow("largest int: none") << std::numeric_limits<int>::max() << false << QString();
}

void ScreensTest::the_slots_follow_the_navigation_properties() {
    QFETCH(int, screen);
    QFETCH(bool, picker);
    QFETCH(QString, expected);

    ShownApp shown;
    shown.navigate(screen, picker);

    // An empty name has to become an empty list, because a list that holds one empty string is not
    // equal to it.
    QCOMPARE(active_slots(shown), expected.isEmpty() ? QStringList() : QStringList{expected});
    // The top bar is outside the slots, so it stays visible even for a number that selects no
    // screen.
    QVERIFY(shown.item(QStringLiteral("top_bar"))->isVisible());
    // Every screen fills its slot while it is selected, and only then.
    for (const QString& slot : screen_slots) QCOMPARE(shown.slot_content(slot) != nullptr, slot == expected);
}

// Checks that the slots follow the values that stand when an event has ended, not the values
// written on the way.
void ScreensTest::only_the_final_values_of_one_event_decide() {
    ShownApp shown;
    QQuickItem* progress = shown.item(QStringLiteral("progress_slot"));
    // The spy catches even a short activation that would be over by the time the state is read.
    // The signal is given by its text because QQuickItem, the static type here, does not declare
    // activeChanged.
    QSignalSpy progress_built(progress, SIGNAL(activeChanged()));

    // A handler that writes several screens runs to its end inside the old one.
    bool main_screen_during_handler = false;
    // Both flags are filled inside the handler and checked after it returns, since a failed check
    // inside the lambda would only leave the lambda.
    bool main_slot_active_during_handler = false;
    shown.app().on_mode_changed([&] {
        shown.app().set_current_screen(2);
        shown.app().set_current_screen(3);
        main_screen_during_handler = shown.slot_content(QStringLiteral("main_slot")) != nullptr;
        main_slot_active_during_handler = shown.slot_active(QStringLiteral("main_slot"));
    });
    // Sender and receiver are on the same thread, so the handler has finished when invokeMethod
    // returns and the flags can be read without processing events.
    QVERIFY(QMetaObject::invokeMethod(&shown.state(), "mode_changed"));
    QVERIFY(main_screen_during_handler);
    QVERIFY(main_slot_active_during_handler);

    shown.settle();
    // Screen 3 was written last and wins. Screen 2 was selected only in between, so its slot must
    // not have been activated at all.
    QCOMPARE(active_slots(shown), QStringList{QStringLiteral("result_slot")});
    QCOMPARE(progress_built.count(), 0);

    // Leaving and coming back within one event keeps the screen that was there.
    shown.app().set_current_screen(0);
    shown.settle();
    // The QPointer turns null when the item is deleted. A plain pointer could not show that the
    // screen is still the same object.
    QPointer<QQuickItem> main = shown.slot_content(QStringLiteral("main_slot"));
    QVERIFY(main);
    shown.app().set_current_screen(1);
    shown.app().set_current_screen(0);
    shown.settle();
    // Carries out deletions that were put off with deleteLater(). Without it, a screen that was
    // dropped by mistake could still look alive in the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(main);
    QCOMPARE(shown.slot_content(QStringLiteral("main_slot")), main.data());
}

void ScreensTest::a_screen_left_and_entered_again_is_built_afresh() {
    ShownApp shown;
    QPointer<QQuickItem> first = shown.slot_content(QStringLiteral("main_slot"));
    QVERIFY(first);

    shown.app().set_current_screen(1);
    shown.settle();
    // The old screen may be waiting for its deferred deletion even after settle(), so that
    // deletion is forced before the pointer is expected to be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    QVERIFY(!shown.slot_content(QStringLiteral("main_slot")));

    shown.app().set_current_screen(0);
    shown.settle();
    // The first instance is known to be deleted by now, so any content found here must be a new
    // one.
    QVERIFY(shown.slot_content(QStringLiteral("main_slot")));
}

void ScreensTest::a_mode_card_writes_the_mode_then_raises_mode_changed_then_shows_the_password_screen_data() {
    QTest::addColumn<QString>("card");
    QTest::addColumn<bool>("mode_before");
    QTest::addColumn<QStringList>("expected");

    // The fixed part "picker 0, main screen shown" holds for all four rows: the handler runs
    // before current_screen is written. Only the mode is filled in for each row.
    const QString callback = QStringLiteral("mode_changed (encrypt %1, picker 0, main screen shown)");
    // The mode starts as protect and the restore card is clicked. The journal then holds the mode
    // write to 0, the callback that already reads 0, and last the switch to screen 1.
    QTest::newRow("restore after protect")
        << QStringLiteral("decrypt_card") << true
        << QStringList{QStringLiteral("is_encrypt_mode=0"), callback.arg(0),
                       QStringLiteral("current_screen=1")};
    QTest::newRow("protect after restore")
        << QStringLiteral("encrypt_card") << false
        << QStringList{QStringLiteral("is_encrypt_mode=1"), callback.arg(1),
                       QStringLiteral("current_screen=1")};
    // The same card chosen again raises mode_changed although the mode stays.
    QTest::newRow("protect again") << QStringLiteral("encrypt_card") << true
                                   << QStringList{callback.arg(1), QStringLiteral("current_screen=1")};
    QTest::newRow("restore again") << QStringLiteral("decrypt_card") << false
                                   << QStringList{callback.arg(0), QStringLiteral("current_screen=1")};
}

void ScreensTest::a_mode_card_writes_the_mode_then_raises_mode_changed_then_shows_the_password_screen() {
    QFETCH(QString, card);
    QFETCH(bool, mode_before);
    QFETCH(QStringList, expected);

    ShownApp shown;
    // Written before the Journal exists, so that the starting mode does not appear among the
    // recorded entries.
    shown.state().setProperty("is_encrypt_mode", mode_before);
    Journal journal(shown);

    // The selection list is empty: the cards do not look at it.
    shown.click(shown.item(card));
    // Compared before settle(): the three steps are complete when the click returns, and only the
    // change of the slots is still to come.
    QCOMPARE(journal.entries, expected);

    shown.settle();
    QCOMPARE(active_slots(shown), QStringList{QStringLiteral("password_slot")});
}

// The order differs from that of the mode cards. Here show_picker is written before the callback,
// so the handler already reads picker 1 while the main screen is still present. The "encrypt 1" in
// the expected text is the mode the application starts with.
void ScreensTest::the_browse_button_opens_the_source_picker() {
    ShownApp shown;
    Journal journal(shown);
    shown.click(shown.item(QStringLiteral("browse_button")));
    QCOMPARE(journal.entries,
             (QStringList{QStringLiteral("show_picker=1"),
                          QStringLiteral("picker_open (encrypt 1, picker 1, main screen shown)")}));
    shown.settle();
    QCOMPARE(active_slots(shown), QStringList{QStringLiteral("picker_slot")});
}

void ScreensTest::the_information_button_works_from_every_screen_data() {
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("picker");
    QTest::newRow("main screen") << 0 << false;
    QTest::newRow("source picker") << 0 << true;
    QTest::newRow("password") << 1 << false;
    QTest::newRow("progress") << 2 << false;
    QTest::newRow("result") << 3 << false;
    // Screen 9 has no slot, so this row shows that the top bar still offers a way out when nothing
    // is displayed below it.
    QTest::newRow("no screen") << 9 << false;
}

void ScreensTest::the_information_button_works_from_every_screen() {
    QFETCH(int, screen);
    QFETCH(bool, picker);

    ShownApp shown;
    shown.navigate(screen, picker);

    shown.click(shown.item(QStringLiteral("info_touch")));
    QCOMPARE(shown.state().current_screen(), 5);
    // The button writes the screen number only. Because show_picker keeps its value, returning to
    // screen 0 leads back to the picker.
    QCOMPARE(shown.state().show_picker(), picker);
    shown.settle();
    QCOMPARE(active_slots(shown), QStringList{QStringLiteral("info_slot")});

    // Again on the information screen: 5 is written again and nothing changes.
    QSignalSpy screen_changes(&shown.state(), &AppState::current_screenChanged);
    // The spy was created after the first click, so it counts only what this second click does.
    // Writing 5 over 5 must not raise the change signal.
    shown.click(shown.item(QStringLiteral("info_touch")));
    QCOMPARE(screen_changes.count(), 0);

    // Back on screen 0, the source picker comes back when it was open.
    shown.navigate(0, picker);
    QCOMPARE(active_slots(shown),
             QStringList{picker ? QStringLiteral("picker_slot") : QStringLiteral("main_slot")});
}

// The view reports only the index and the handler changes the model, so the test covers the round
// trip from the mark to the rebuilt row positions.
void ScreensTest::a_remove_mark_removes_exactly_its_row() {
    ShownApp shown;
    auto model = selection({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
    shown.app().set_selected_items(model);
    QList<int> raised;
    // The controller's part: remove the row when the index is valid.
    shown.app().on_remove_selected_item([&](int index) {
        // The index is recorded before the removal, so the list holds the row numbers as the view
        // knew them at the time of each click.
        raised << index;
        model->remove(index);
    });
    shown.settle();

    shown.click(remove_mark_of(shown, QStringLiteral("b.txt")));
    QCOMPARE(raised, QList<int>{1});
    QCOMPARE(names_of(*model), (QStringList{QStringLiteral("a.txt"), QStringLiteral("c.txt")}));
    // The header text and the positions of the rows are read after events have been processed,
    // because the view may lay out its rows later than the model changes.
    shown.settle();
    QCOMPARE(shown.item(QStringLiteral("selection_header"))->property("text").toString(),
             QStringLiteral("Sélection actuelle (2 élément(s))"));

    // The former third row is second now, and its mark removes that entry.
    QQuickItem* moved = remove_mark_of(shown, QStringLiteral("c.txt"));
    QVERIFY(moved);
    // Two levels above the mark is the row itself. Rows are 28 high, so the row that stood at 56
    // moves to 28 once "b.txt" is gone.
    QCOMPARE(moved->parentItem()->parentItem()->y(), 28.0);
    shown.click(moved);
    // The second index is again 1 although another file was clicked: the mark reports the current
    // position of its row and not the one it was created with.
    QCOMPARE(raised, (QList<int>{1, 1}));
    QCOMPARE(names_of(*model), QStringList{QStringLiteral("a.txt")});
    shown.settle();

    // A click on the name or the size does nothing.
    shown.click(shown.item(QStringLiteral("row_name")));
    shown.click(shown.item(QStringLiteral("row_size")));
    QCOMPARE(raised, (QList<int>{1, 1}));

    // Removing the only entry takes the panel away.
    shown.click(remove_mark_of(shown, QStringLiteral("a.txt")));
    QCOMPARE(raised, (QList<int>{1, 1, 0}));
    shown.settle();
    // find() is used here because a missing item is the expected result.
    QVERIFY(!shown.find(QStringLiteral("selection_header")));
}

void ScreensTest::the_selection_panel_follows_the_list() {
    ShownApp shown;
    auto model = std::make_shared<SelectedItemModel>();
    // A model without rows is set on purpose: the panel must be absent for an empty list, and not
    // only when no list has been given.
    shown.app().set_selected_items(model);
    shown.settle();

    QQuickItem* screen = shown.slot_content(QStringLiteral("main_slot"));
    QQuickItem* cards = shown.item(QStringLiteral("cards_row"));
    QQuickItem* drop = shown.item(QStringLiteral("drop_zone"));
    QVERIFY(!shown.find(QStringLiteral("selection_header")));
    // With no panel the drop zone starts 24 below the cards and ends 32 above the lower edge of
    // the screen, so it takes up all the height in between.
    QCOMPARE(drop->y(), cards->y() + cards->height() + 24);
    QCOMPARE(drop->mapToItem(screen, QPointF(0, drop->height())).y(), screen->height() - 32);
    const qreal full_drop_height = drop->height();

    model->append({QStringLiteral("/data/one"), QStringLiteral("one"), QStringLiteral("—"), true});
    shown.settle();
    QQuickItem* header = shown.item(QStringLiteral("selection_header"));
    QCOMPARE(header->property("text").toString(), QStringLiteral("Sélection actuelle (1 élément(s))"));
    // The panel is reached from its header through two parents, so another level of nesting in the
    // interface would need a change here.
    QQuickItem* panel = header->parentItem()->parentItem();
    QCOMPARE(panel->height(), 150.0);
    QCOMPARE(panel->mapToItem(screen, QPointF()).x(), 32.0);
    QCOMPARE(panel->width(), screen->width() - 64);
    // The panel takes 150 and the extra spacing 24. The drop zone alone gives up these 174, while
    // the cards keep their height.
    QCOMPARE(drop->height(), full_drop_height - 150 - 24);
    QCOMPARE(header->mapToItem(panel, QPointF()), QPointF(12, 12));

    // The bar is looked up again on each call, so the result does not depend on an item kept from
    // before the list changed.
    const auto vertical_bar = [&] {
        return shown.item(QStringLiteral("selection_vertical_bar"))->isVisible();
    };
    const auto horizontal_bar = [&] {
        return shown.item(QStringLiteral("selection_horizontal_bar"))->isVisible();
    };
    model->append({QStringLiteral("/data/two"), QStringLiteral("two"), QStringLiteral("1 o"), false});
    model->append({QStringLiteral("/data/three"), QStringLiteral("three"), QStringLiteral("1 o"), false});
    shown.settle();
    // Three rows need 3 x 28 = 84 and fit, while four need 112 and do not. These two checks place
    // the limit between the third row and the fourth.
    QVERIFY(!vertical_bar());
    model->append({QStringLiteral("/data/four"), QStringLiteral("four"), QStringLiteral("1 o"), false});
    shown.settle();
    QVERIFY(vertical_bar());
    QVERIFY(!horizontal_bar());
    QCOMPARE(panel->height(), 150.0);
    // The fourth row makes the list scroll instead of making the panel taller, so the drop zone
    // keeps the height it had with one row.
    QCOMPARE(drop->height(), full_drop_height - 150 - 24);

    // A large count is shown in plain digits.
    std::vector<SelectedItem> many;
    for (int i = 0; i < 12345; ++i)
        many.push_back({QStringLiteral("/data/%1").arg(i), QString::number(i), QStringLiteral("1 o"), false});
    model->replace_all(std::move(many));
    shown.settle();
    QCOMPARE(header->property("text").toString(), QStringLiteral("Sélection actuelle (12345 élément(s))"));
    // Only the rows in view are built.
    QQuickItem* list = shown.item(QStringLiteral("selection_list"));
    // All the rows together would be 12345 x 28 = 345660 high. A child count below 20 shows that
    // the cost depends on the visible part and not on the length of the list.
    QVERIFY(list->property("contentItem").value<QQuickItem*>()->childItems().size() < 20);

    model->replace_all({});
    shown.settle();
    QVERIFY(!shown.find(QStringLiteral("selection_header")));
    // The drop zone must get back exactly its first height, without a spacing left over from the
    // panel.
    QCOMPARE(drop->height(), full_drop_height);

    // A panel built anew starts at the top with the new count.
    model->append({QStringLiteral("/data/again"), QStringLiteral("again"), QStringLiteral("1 o"), false});
    shown.settle();
    QCOMPARE(shown.item(QStringLiteral("selection_header"))->property("text").toString(),
             QStringLiteral("Sélection actuelle (1 élément(s))"));
    QCOMPARE(shown.item(QStringLiteral("selection_list"))->property("contentY").toReal(), 0.0);
}

void ScreensTest::a_long_name_is_elided_and_the_other_cells_keep_their_widths() {
    ShownApp shown;
    // The window is made narrow so that the name, 204 characters long, cannot fit and the row has
    // to decide which cell gives way.
    shown.resize(520, 720);
    const QString long_name =
        QString(QStringLiteral("très long nom de fichier ")).repeated(8) + QStringLiteral(".txt");
    auto model = std::make_shared<SelectedItemModel>();
    model->append({QStringLiteral("/data/x"), long_name, QStringLiteral("3,4 Mo"), false});
    shown.app().set_selected_items(model);
    shown.settle();

    QQuickItem* name = shown.item(QStringLiteral("row_name"));
    QQuickItem* icon = shown.item(QStringLiteral("row_icon"));
    QQuickItem* size = shown.item(QStringLiteral("row_size"));
    QQuickItem* mark = shown.item(QStringLiteral("row_remove"));
    QQuickItem* row = name->parentItem()->parentItem();
    QVERIFY(name->property("truncated").toBool());
    QCOMPARE(icon->width(), 18.0);
    QCOMPARE(mark->width(), 22.0);
    QCOMPARE(mark->height(), 22.0);
    QCOMPARE(mark->y(), 0.0);
    // The size cell is as wide as its text, rounded up to a whole pixel, so rounding cannot cut
    // the text.
    QCOMPARE(size->width(), std::ceil(size->implicitWidth()));
    QCOMPARE(mark->x() + mark->width(), row->width());
    // The cells are chained from the right: the mark ends at the edge of the row and the size ends
    // 8 before the mark. The name gets what is left and is the one that is shortened.
    QCOMPARE(size->x() + size->width() + 8, mark->x());
    QCOMPARE(row->height(), 28.0);
    // No path is shown.
    QVERIFY(!name->property("text").toString().contains(QLatin1Char('/')));
    QCOMPARE(shown.item(QStringLiteral("row_icon"))->property("text").toString(), QStringLiteral("📄"));
}

void ScreensTest::the_main_screen_is_laid_out_between_its_margins_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("first size") << 1040 << 720;
    QTest::newRow("narrow") << 600 << 700;
    QTest::newRow("wide") << 1600 << 900;
}

// The fixed distances are written as numbers, but the height of the title depends on the font and
// is therefore read from the item.
void ScreensTest::the_main_screen_is_laid_out_between_its_margins() {
    QFETCH(int, width);
    QFETCH(int, height);

    ShownApp shown;
    shown.resize(width, height);

    QQuickItem* screen = shown.slot_content(QStringLiteral("main_slot"));
    // The screen starts right below the top bar, which is 56 high. In a window of 720 this leaves
    // 664 for the screen.
    QCOMPARE(screen->mapToScene(QPointF()), QPointF(0, 56));
    QCOMPARE(screen->width(), qreal(width));
    QCOMPARE(screen->height(), qreal(height - 56));

    QQuickItem* title = shown.item(QStringLiteral("main_title"));
    QCOMPARE(title->mapToItem(screen, QPointF()), QPointF(32, 32));

    QQuickItem* cards = shown.item(QStringLiteral("cards_row"));
    QQuickItem* encrypt = shown.item(QStringLiteral("encrypt_card"));
    QQuickItem* decrypt = shown.item(QStringLiteral("decrypt_card"));
    QCOMPARE(cards->mapToItem(screen, QPointF()).y(), 32 + title->height() + 24);
    QCOMPARE(cards->height(), 96.0);
    QCOMPARE(encrypt->width(), decrypt->width());
    // The 80 are two margins of 32 and a gap of 16. A width of 1040 gives two cards of 480, and a
    // width of 600 gives 260 each.
    QCOMPARE(encrypt->width(), (width - 80) / 2.0);
    QCOMPARE(decrypt->x() - (encrypt->x() + encrypt->width()), 16.0);
    QCOMPARE(encrypt->height(), 96.0);

    QQuickItem* drop = shown.item(QStringLiteral("drop_zone"));
    QCOMPARE(drop->mapToItem(screen, QPointF()).x(), 32.0);
    QCOMPARE(drop->width(), width - 64.0);

    QQuickItem* browse = shown.item(QStringLiteral("browse_button"));
    QCOMPARE(browse->width(), 160.0);
    // The point 80 is the middle of the button, which is 160 wide, so this checks that it is
    // centred in the window.
    QCOMPARE(browse->mapToScene(QPointF(80, 0)).x(), width / 2.0);
}

void ScreensTest::the_top_bar_places_its_groups_at_both_ends() {
    ShownApp shown;
    QQuickItem* bar = shown.item(QStringLiteral("top_bar"));
    const qreal w = bar->width();
    QCOMPARE(bar->height(), 56.0);
    QCOMPARE(w, 1040.0);

    QQuickItem* logo = shown.item(QStringLiteral("logo"));
    QCOMPARE(logo->mapToItem(bar, QPointF()), QPointF(16, 14));
    QCOMPARE(logo->size(), QSizeF(28, 28));
    QQuickItem* name = shown.item(QStringLiteral("product_name"));
    // 54 is the left margin of 16, the logo's 28 and a gap of 10.
    QCOMPARE(name->mapToItem(bar, QPointF()), QPointF(54, 16));
    QCOMPARE(name->height(), 24.0);
    // The right-hand group is measured from the right edge. At a width of 1040 the theme button
    // starts at 952 and the information button at 992.
    QCOMPARE(shown.item(QStringLiteral("theme_button"))->mapToItem(bar, QPointF()), QPointF(w - 88, 16));
    QCOMPARE(shown.item(QStringLiteral("info_button"))->mapToItem(bar, QPointF()), QPointF(w - 48, 16));
    QCOMPARE(shown.item(QStringLiteral("bottom_line"))->mapToItem(bar, QPointF()), QPointF(0, 55));

    // At its minimum width, 12 px separate the product name from the theme button.
    const qreal name_end = 54 + name->width();
    // Layout.minimumWidth is an attached property, and its name can only be resolved with the QML
    // context of the item. Without the context the read would find nothing.
    const qreal minimum =
        QQmlProperty::read(bar, QStringLiteral("Layout.minimumWidth"), qmlContext(bar)).toReal();
    // The theme button starts 88 before the right edge: 72 for the group of buttons and 16 for the
    // margin. Adding the gap of 12 to the end of the name gives the narrowest bar in which the two
    // do not meet.
    QCOMPARE(minimum, name_end + 12 + 72 + 16);
    QVERIFY(shown.window().minimumWidth() >= minimum);
}

void ScreensTest::the_window_limits_follow_the_top_bar_and_the_screen() {
    ShownApp shown;
    const auto minimum = [](QQuickItem* item, const char* direction) {
        return QQmlProperty::read(item, QStringLiteral("Layout.minimum%1").arg(QLatin1String(direction)),
                                  qmlContext(item))
            .toReal();
    };
    QQuickItem* bar = shown.item(QStringLiteral("top_bar"));
    QQuickItem* screen = shown.slot_content(QStringLiteral("main_slot"));
    // The main screen cannot be narrower than its margins, the two cards and their gap.
    QVERIFY(minimum(screen, "Width") >= 64 + 120 + 16 + 120);
    // Makes sure that the screen, and not the bar, sets the limit in this test. Otherwise the next
    // comparison would not show which of the two was used.
    QVERIFY(minimum(screen, "Width") > minimum(bar, "Width"));
    // Window sizes are whole numbers. The limit is rounded up, since rounding down could leave the
    // content a fraction of a pixel short.
    QCOMPARE(shown.window().minimumWidth(), int(std::ceil(minimum(screen, "Width"))));
    // Heights add up because the bar stands above the screen, whereas for the width the larger of
    // the two decides.
    QCOMPARE(shown.window().minimumHeight(), int(std::ceil(56 + minimum(screen, "Height"))));
    QCOMPARE(shown.window().maximumSize(), QSize(16777215, 16777215));

    // The selection panel adds its fixed height and one spacing.
    const int without_panel = shown.window().minimumHeight();
    shown.app().set_selected_items(selection({QStringLiteral("a.txt")}));
    shown.settle();
    QCOMPARE(shown.window().minimumHeight(), without_panel + 150 + 24);

    // A screen number without a screen leaves the top bar's limits alone.
    shown.navigate(9, false);
    QCOMPARE(shown.window().minimumWidth(), int(std::ceil(minimum(bar, "Width"))));
    // With no screen below it, the bar's own height of 56 is all that is left.
    QCOMPARE(shown.window().minimumHeight(), 56);
    QCOMPARE(shown.window().maximumSize(), QSize(16777215, 16777215));
}

void ScreensTest::a_card_lightens_only_under_the_pointer_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("surface");
    QTest::addColumn<QColor>("hovered");
    // The hovered colour in both rows is the same shade as the theme's window background, so a
    // card under the pointer takes on the colour around it.
    QTest::newRow("light") << false << QColor(0xffffff) << QColor(0xf5f6f8);
    QTest::newRow("dark") << true << QColor(0x1f2126) << QColor(0x16171b);
}

void ScreensTest::a_card_lightens_only_under_the_pointer() {
    QFETCH(bool, dark);
    QFETCH(QColor, surface);
    QFETCH(QColor, hovered);

    ShownApp shown;
    shown.app().palette().set_dark(dark);
    QQuickItem* encrypt = shown.item(QStringLiteral("encrypt_card"));
    QQuickItem* decrypt = shown.item(QStringLiteral("decrypt_card"));
    QCOMPARE(colour_of(encrypt), surface);

    shown.hover(encrypt);
    // The pointer's effect is waited for, since it may need several turns of the event loop. The
    // other card is then compared directly, because it should not change at all.
    QTRY_COMPARE(colour_of(encrypt), hovered);
    QCOMPARE(colour_of(decrypt), surface);

    // The theme switched under the pointer recolours the hovered card at once.
    shown.app().palette().set_dark(!dark);
    // Compared without waiting, unlike the hover change: a new theme must not fade in. The value
    // is the hovered shade of the opposite theme, as the pointer is still on the card.
    QCOMPARE(colour_of(encrypt), QColor(dark ? 0xf5f6f8 : 0x16171b));
    shown.app().palette().set_dark(dark);

    shown.hover(shown.item(QStringLiteral("main_title")));
    QTRY_COMPARE(colour_of(encrypt), surface);
    QCOMPARE(colour_of(decrypt), surface);
}

void ScreensTest::the_theme_button_recolours_without_rebuilding() {
    ShownApp shown;
    // One selected row is enough to bring up the panel, whose colours are checked along with the
    // rest.
    shown.app().set_selected_items(selection({QStringLiteral("a.txt")}));
    shown.settle();
    QQuickItem* screen = shown.slot_content(QStringLiteral("main_slot"));
    QQuickItem* bar = shown.item(QStringLiteral("top_bar"));
    QQuickItem* drop = shown.item(QStringLiteral("drop_zone"));
    QQuickItem* title = shown.item(QStringLiteral("main_title"));
    QQuickItem* header = shown.item(QStringLiteral("selection_header"));
    QQuickItem* row_name = shown.item(QStringLiteral("row_name"));
    QQuickItem* row_size = shown.item(QStringLiteral("row_size"));
    QQuickItem* panel = header->parentItem()->parentItem();

    struct Expected {
        QColor background, surface, border, foreground, muted;
    };
    // Reads the same item pointers before and after each switch, so it works only as long as a
    // theme change keeps the items. A failed comparison marks the test as failed but leaves only
    // this lambda.
    const auto check = [&](const Expected& e) {
        QCOMPARE(shown.window().color(), e.background);
        QCOMPARE(colour_of(screen), e.background);
        QCOMPARE(colour_of(bar), e.surface);
        QCOMPARE(colour_of(shown.item(QStringLiteral("bottom_line"))), e.border);
        QCOMPARE(colour_of(drop), e.surface);
        // border is a grouped property, an object of its own, so its colour has to be read in a
        // second step.
        QCOMPARE(drop->property("border").value<QObject*>()->property("color").value<QColor>(), e.border);
        QCOMPARE(colour_of(panel), e.surface);
        QCOMPARE(colour_of(title), e.foreground);
        QCOMPARE(colour_of(header), e.muted);
        QCOMPARE(colour_of(row_name), e.foreground);
        QCOMPARE(colour_of(row_size), e.muted);
        QCOMPARE(colour_of(shown.item(QStringLiteral("product_name"))), e.foreground);
    };
    const Expected light{0xf5f6f8, 0xffffff, 0xd1d5db, 0x1a1a1f, 0x6b7280};
    const Expected dark{0x16171b, 0x1f2126, 0x33353b, 0xe8e9ed, 0x9ca3af};

    check(light);
    // The checks follow the click without settle(), so the colours must be in place as soon as the
    // click has been handled.
    shown.click(shown.item(QStringLiteral("theme_touch")));
    QVERIFY(shown.app().palette().dark());
    check(dark);
    shown.click(shown.item(QStringLiteral("theme_touch")));
    QVERIFY(!shown.app().palette().dark());
    check(light);
    // Recoloured in place: the very same screen and rows.
    QCOMPARE(shown.slot_content(QStringLiteral("main_slot")), screen);
    // A rebuilt row would show the right colours too. Only the unchanged address proves that it
    // was recoloured.
    QCOMPARE(shown.item(QStringLiteral("row_name")), row_name);
}

void ScreensTest::the_half_disc_shows_the_theme() {
    ShownApp shown;
    // The icon's box is 20 x 20 at (w - 82, 22); its disc is centred at (10, 10) with radius 7.5.
    const int w = shown.window().width();
    // Both points are at the height of the disc's centre, 22 + 10 = 32, and lie 4 to the left and
    // right of it. With a radius of 7.5 they stay 3.5 inside the edge, away from its blended
    // pixels.
    const QPoint left(w - 82 + 6, 32);
    const QPoint right(w - 82 + 14, 32);
    const auto sample = [&](bool dark) {
        shown.app().palette().set_dark(dark);
        // Moves the pointer away from the top bar, so that a hover effect on the button cannot
        // change the sampled colours.
        QTest::mouseMove(&shown.window(), QPoint(w / 2, 300));
        shown.settle();
        const QImage image = shown.window().grabWindow();
        return std::pair{image.pixelColor(left), image.pixelColor(right)};
    };
    const auto [light_left, light_right] = sample(false);
    // In the light theme the left half has the foreground colour and the right half the surface
    // colour. In the dark theme the left half has the surface colour and the right half the
    // foreground.
    QVERIFY2(close_to(light_left, QColor(0x1a1a1f)), qPrintable(light_left.name()));
    QVERIFY2(close_to(light_right, QColor(0xffffff)), qPrintable(light_right.name()));
    const auto [dark_left, dark_right] = sample(true);
    QVERIFY2(close_to(dark_left, QColor(0x1f2126)), qPrintable(dark_left.name()));
    QVERIFY2(close_to(dark_right, QColor(0xe8e9ed)), qPrintable(dark_right.name()));
    const auto [again_left, again_right] = sample(false);
    // Going back to light must give exactly the earlier pixels, so these comparisons allow no
    // tolerance.
    QCOMPARE(again_left, light_left);
    QCOMPARE(again_right, light_right);
}

void ScreensTest::the_first_frame_follows_a_theme_set_before_showing() {
    for (const bool keep_splash : {false, true}) {
        // The second argument leaves the window hidden, so the theme can be set before anything is
        // drawn.
        ShownApp shown(keep_splash, false);
        shown.app().palette().set_dark(true);
        shown.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window()));
        const QImage image = shown.window().grabWindow();
        if (keep_splash) {
            // The overlay has colours of its own, whatever the theme.
            QCOMPARE(image.pixelColor(5, 5), QColor(0x0c1328));
            // The two points lie in the area of the top bar and in that of the screen. Finding one
            // colour at both shows that the overlay covers the bar as well.
            QCOMPARE(image.pixelColor(5, 300), QColor(0x0c1328));
        } else {
            // The point (500, 5) is in the empty middle of the bar and shows the surface colour.
            // The point (5, 300) is in the screen's left margin of 32 and shows the background.
            QCOMPARE(image.pixelColor(500, 5), QColor(0x1f2126));
            QCOMPARE(image.pixelColor(5, 300), QColor(0x16171b));
        }
    }
}

void ScreensTest::the_splash_swallows_the_first_click() {
    ShownApp shown(true);
    // The screen below is built while the overlay is up, which is why its items can be fetched and
    // aimed at in this test.
    QVERIFY(shown.slot_content(QStringLiteral("splash_slot")));
    QQuickItem* theme = shown.item(QStringLiteral("theme_touch"));
    QQuickItem* encrypt = shown.item(QStringLiteral("encrypt_card"));

    // Under the overlay the cards see no pointer, and keys do not end it.
    shown.hover(encrypt);
    // An effect that must not happen cannot be polled for, so the test gives it a short time to
    // appear before it looks.
    QTest::qWait(20);
    QCOMPARE(colour_of(encrypt), QColor(0xffffff));
    QTest::keyClick(&shown.window(), Qt::Key_Space);
    QTest::keyClick(&shown.window(), Qt::Key_Escape);
    QVERIFY(shown.state().show_splash());

    // The click on the theme button ends the overlay and reaches nothing else.
    QSignalSpy splash_changes(&shown.state(), &AppState::show_splashChanged);
    shown.click(theme);
    QVERIFY(!shown.state().show_splash());
    // Exactly one change: the click must not end the overlay twice or bring it back.
    QCOMPARE(splash_changes.count(), 1);
    // The click was aimed at the theme button, so a theme that is still light proves that the
    // overlay kept the event for itself.
    QVERIFY(!shown.app().palette().dark());
    shown.settle();
    QVERIFY(!shown.slot_active(QStringLiteral("splash_slot")));
    QCOMPARE(active_slots(shown), QStringList{QStringLiteral("main_slot")});

    // The same click at the same place now reaches the button, which shows that the overlay was
    // the only thing in the way.
    shown.click(theme);
    QVERIFY(shown.app().palette().dark());
}

void ScreensTest::the_splash_ends_on_its_timer_counted_from_creation() {
    // The timer starts with App: ticks that fall due before the loop runs arrive when it runs.
    QElapsedTimer clock;
    clock.start();
    ShownApp shown(true, false);
    QVERIFY(shown.state().show_splash());
    // Sleeping blocks the thread without processing events, so no timer can fire. The overlay is
    // therefore still there afterwards, although its time is already up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    QVERIFY(shown.state().show_splash());
    // The limit of 1000 is shorter than the 1400 the overlay lasts at least. A timer that started
    // only with the event loop would miss it, so passing proves that the time was counted from
    // creation.
    QTRY_VERIFY_WITH_TIMEOUT(!shown.state().show_splash(), 1000);
    QVERIFY(clock.elapsed() >= 1400);
    shown.settle();
    QVERIFY(!shown.slot_active(QStringLiteral("splash_slot")));

    // Shown at once, the overlay stays until its first tick.
    clock.restart();
    ShownApp again(true);
    QTRY_VERIFY_WITH_TIMEOUT(!again.state().show_splash(), 5000);
    // Here the loop runs from the start, so the elapsed time is the real duration of the overlay.
    // The upper limit of 5000 only leaves room for slow machines.
    QVERIFY(clock.elapsed() >= 1400);
}

void ScreensTest::texts_and_buttons_are_exposed_with_their_roles_and_labels() {
    // The overlay is kept so that its texts are part of the list. They come last, after those of
    // the top bar and the main screen.
    ShownApp shown(true);
    auto model = std::make_shared<SelectedItemModel>();
    model->append({QStringLiteral("/data/photos"), QStringLiteral("photos"), QStringLiteral("—"), true});
    shown.app().set_selected_items(model);
    shown.settle();

    const QList<Node> nodes = accessible_nodes(shown.window());
    // The labels hold accents and symbols outside ASCII, so they are converted explicitly from
    // UTF-8.
    const auto text = [](const char* name) { return Node{QAccessible::StaticText, QString::fromUtf8(name)}; };
    // The order is part of the check, as it is the order in which the accessible tree is walked.
    // The list and the graphics are expected with an empty name.
    const QList<Node> expected{
        {QAccessible::Graphic, QString()},
        text("Noctavel"),
        text("i"),
        text("Que souhaitez-vous faire ?"),
        text("🔒  Chiffrer"),
        text("Protéger des fichiers ou dossiers"),
        text("🔓  Déchiffrer"),
        text("Restituer une archive .enc"),
        text("Sélection actuelle (1 élément(s))"),
        {QAccessible::List, QString()},
        text("📁"),
        text("photos"),
        text("—"),
        text("✕"),
        text("⬇"),
        text("Glissez vos fichiers ou dossiers ici"),
        text("ou"),
        {QAccessible::Button, QStringLiteral("Parcourir…")},
        {QAccessible::Graphic, QString()},
        text("Noctavel"),
        text("BY BRINMOR"),
        text("Chiffrement de fichiers"),
    };
    // The sizes are compared first. A mismatch ends the test here, so the loop below cannot read
    // past the end of nodes.
    QCOMPARE(nodes.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QVERIFY2(nodes[i] == expected[i], qPrintable(QStringLiteral("node %1: role %2 name '%3'")
                                                         .arg(i)
                                                         .arg(int(nodes[i].role))
                                                         .arg(nodes[i].name)));
    }

    // The browse button's default action clicks it.
    shown.app().set_show_splash(false);
    shown.settle();
    bool opened = false;
    shown.app().on_picker_open([&] { opened = true; });
    QAccessibleInterface* button =
        QAccessible::queryAccessibleInterface(shown.item(QStringLiteral("browse_button")));
    // Both pointers are checked before use: an item may have no accessible interface, and an
    // interface may offer no actions.
    QVERIFY(button && button->actionInterface());
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press action must have the same two effects as a mouse click on the button: the callback
    // is raised and show_picker is set.
    QVERIFY(opened);
    QVERIFY(shown.state().show_picker());
}

// Supplies main(), which creates the application object and runs the class. The moc file is
// included below because the class with Q_OBJECT is declared in this source file, and its
// generated code needs the full declaration.
QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
