// The password, progress and result screens as the user meets them: real clicks and keys on
// the window, texts read back through accessibility, with the App's properties written the way
// the controller writes them.
#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "app.hpp"
#include "palette.hpp"
#include "support.hpp"

// Checks that the screens turn published App properties into texts, colours and geometry, and turn
// user input into callbacks and screen changes. A test builds its own window, writes properties
// through the App or its state object, switches screens, lets the window settle, then finds items
// by object name. Helpers at the top reduce a screen to its list of accessible nodes, so order and
// absence are checked along with wording. Callbacks record into local lists or counters, which
// stand in for the controller's reaction. Item pointers hold only while their screen stays loaded,
// so they are looked up again after leaving and coming back.
Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;
using noctavel_gui::test::accessible_nodes;
using Node = noctavel_gui::test::AccessibleNode;
using noctavel_gui::test::ShownApp;

namespace {

// Expected colours are literals instead of values read from the palette, so a changed palette
// entry makes the comparisons fail.
const QColor light_danger(0xdc2626), light_success(0x16a34a), dark_danger(0xf87171), dark_success(0x34d399);

// These builders make expected nodes of a role and an accessible name. The names are decoded as
// UTF-8, which the accents and marks in the literals need.
Node text(const char* name) { return {QAccessible::StaticText, QString::fromUtf8(name)}; }
Node button(const char* name) { return {QAccessible::Button, QString::fromUtf8(name)}; }
// An edit field is expected to carry an empty accessible name, so its placeholder and its role in
// the form have to be checked by other means.
Node field() { return {QAccessible::EditableText, QString()}; }

// The elements met below the top bar (whose logo, name and "i" come first).
QList<Node> screen_nodes(ShownApp& shown) {
    // The top bar contributes the first three nodes and they are cut off here. Adding or removing
    // an accessible element in that bar shifts what the comparisons see, so the 3 must follow.
    QList<Node> nodes = accessible_nodes(shown.window());
    return nodes.mid(3);
}

// Reading through the property system lets one helper serve labels, buttons and text fields alike.
// An item without a "text" property yields an empty string, not an error.
QString text_of(const QQuickItem* item) { return item->property("text").toString(); }
QColor colour_of(const QQuickItem* item) { return item->property("color").value<QColor>(); }
// Mapping the item's origin into the frame takes in the offsets of the wrappers between them,
// which the item's own x would miss.
qreal x_in(const QQuickItem* item, const QQuickItem* frame) { return item->mapToItem(frame, QPointF()).x(); }

// Shows a screen, leaving show_picker as it is.
void show_screen(ShownApp& shown, int screen) {
    // Only the number is written; settling then gives the window time to load the new screen
    // before items are looked up in it.
    shown.app().set_current_screen(screen);
    shown.settle();
}

// Enters the password screen the way the mode cards do.
void enter_password_screen(ShownApp& shown, bool encrypt) {
    // The mode is set before the switch, so the screen is built in that mode from the start. The
    // property is addressed by name: a misspelt one would compile, and setProperty would merely
    // create a dynamic property that no binding reads.
    shown.state().setProperty("is_encrypt_mode", encrypt);
    show_screen(shown, 1);
}

// What the controller publishes after an edit.
struct Published {
    // The defaults describe an untouched form. Cases fill the fields by position and may stop
    // early: {3, "fort", false, true} means score 3, length not met, strength met, and the rest
    // default. Swapping two neighbouring bools would still compile and silently change the meaning
    // of those rows.
    int score = 0;
    const char* label = "";
    bool length = false;
    bool strength = false;
    const char* warning = "";
    bool confirmed = false;
    bool match = false;
    bool acceptable = false;
};

// Writes the whole set, including the fields a case left out. Publishing a case without a warning
// after one with a warning therefore clears it, and nothing leaks from one case to the next.
void publish(App& app, const Published& p) {
    app.set_password_score(p.score);
    app.set_password_score_label(QString::fromUtf8(p.label));
    app.set_password_meets_length(p.length);
    app.set_password_meets_score(p.strength);
    app.set_password_warning(QString::fromUtf8(p.warning));
    app.set_password_confirm_has_content(p.confirmed);
    app.set_password_match_ok(p.match);
    app.set_password_acceptable(p.acceptable);
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot named with the suffix "_data" fills the
// table for the slot of the same name without it. Renaming one of a pair without the other breaks
// the link.
class OperationScreensTest : public QObject {
    Q_OBJECT

private slots:
    void the_password_screen_follows_the_mode_data();
    void the_password_screen_follows_the_mode();
    void every_edit_is_raised_whole_and_enter_does_nothing();
    void continue_is_enabled_by_the_published_value_and_leads_to_the_destination();
    void back_leads_to_the_start();
    void the_strength_bar_fills_from_its_middle_data();
    void the_strength_bar_fills_from_its_middle();
    void the_criteria_and_the_score_line_follow_the_published_values();
    void the_mismatch_line_shows_while_the_entries_differ();
    void a_long_warning_wraps_and_pushes_the_rest_down();
    void the_reveal_button_unmasks_both_fields_until_the_screen_goes();
    void the_fields_are_emptied_as_the_screen_goes_without_an_edit();
    void the_progress_bar_fills_from_its_middle_data();
    void the_progress_bar_fills_from_its_middle();
    void the_progress_screen_names_the_operation_and_cancels();
    void the_result_is_marked_and_coloured_data();
    void the_result_is_marked_and_coloured();
    void the_result_card_keeps_its_place_and_scrolls_a_long_detail();
    void a_new_operation_leads_to_the_start_keeping_the_result();
};

// ---------------------------------------------------------------------------- password screen

void OperationScreensTest::the_password_screen_follows_the_mode_data() {
    // Column names and types must match the QFETCH calls in the test body, which look the values
    // up by name at run time.
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QList<Node>>("expected");
    // The lone space is the score line, which holds one blank while no label is published. The two
    // criteria form a single node, since they are one text with a line break in it.
    QTest::newRow("encrypting")
        << true
        << QList<Node>{text("Choisissez un mot de passe"),
                       text("Mot de passe"),
                       field(),
                       button("Afficher"),
                       text(" "),
                       text("✗ Longueur minimale (12 caractères)\n✗ Score de robustesse suffisant"),
                       text("Confirmation"),
                       field(),
                       button("Retour"),
                       button("Continuer")};
    // Restoring leaves out the score line, the criteria and the confirmation pair, so the reveal
    // button is followed directly by the navigation buttons.
    QTest::newRow("restoring") << false
                               << QList<Node>{text("Saisissez le mot de passe"),
                                              text("Mot de passe"),
                                              field(),
                                              button("Afficher"),
                                              button("Retour"),
                                              button("Continuer")};
}

void OperationScreensTest::the_password_screen_follows_the_mode() {
    QFETCH(bool, encrypt);
    QFETCH(QList<Node>, expected);

    // Nothing published yet, as when the demonstration variable opens this screen first.
    ShownApp shown;
    enter_password_screen(shown, encrypt);
    // The whole list is compared, so an extra, missing or reordered element fails as surely as a
    // wrong text.
    QCOMPARE(screen_nodes(shown), expected);

    // The placeholder is absent from the accessible name, so it is read from the item itself. It
    // is also the text that tells the two modes' password fields apart.
    QQuickItem* field = shown.item(QStringLiteral("password_field"));
    QCOMPARE(
        field->property("placeholderText").toString(),
        encrypt ? QStringLiteral("Au moins 12 caractères") : QStringLiteral("Mot de passe de l'archive"));
    // With nothing published, the acceptable flag is still false, which keeps the button disabled
    // in both modes.
    QVERIFY(!shown.item(QStringLiteral("continue_button"))->isEnabled());
    // The lookups use find, which gives null for an item that is not there. These lines are
    // expected to be absent altogether while they have nothing to say, not merely blank.
    QVERIFY(!shown.find(QStringLiteral("warning_line")));
    QVERIFY(!shown.find(QStringLiteral("mismatch_line")));
    QVERIFY(!shown.find(QStringLiteral("validation_error_line")));
    QCOMPARE(shown.find(QStringLiteral("strength_bar")) != nullptr, encrypt);
    QCOMPARE(shown.find(QStringLiteral("confirm_field")) != nullptr, encrypt);
    // No element takes the keyboard focus by itself.
    QVERIFY(!field->hasActiveFocus());

    // Geometry: the title and the card between the page's margins, the card's children
    // between its own.
    QQuickItem* screen = shown.slot_content(QStringLiteral("password_slot"));
    QQuickItem* card = shown.item(QStringLiteral("password_card"));
    QCOMPARE(screen->mapToScene(QPointF()), QPointF(0, 56));
    QCOMPARE(shown.item(QStringLiteral("password_title"))->mapToItem(screen, QPointF()), QPointF(32, 32));
    QCOMPARE(card->mapToItem(screen, QPointF()).x(), 32.0);
    // The page margin is 32 on both sides and the card's padding 20. On a screen 1040 wide the
    // card is 976 wide, and the reveal button starts at 976 - 20 - 90 = 866 inside it.
    QCOMPARE(card->width(), screen->width() - 64);
    QCOMPARE(x_in(field, card), 20.0);
    QQuickItem* reveal = shown.item(QStringLiteral("reveal_button"));
    QCOMPARE(reveal->width(), 90.0);
    QCOMPARE(x_in(reveal, card) + 90, card->width() - 20);
    QCOMPARE(field->height(), reveal->height());
    QQuickItem* next = shown.item(QStringLiteral("continue_button"));
    QCOMPARE(x_in(next, screen) + next->width(), screen->width() - 32);
    QQuickItem* back = shown.item(QStringLiteral("back_button"));
    // The two buttons are anchored to the right margin with a gap of 12 between them, so the left
    // one's position depends on the width of the right one.
    QCOMPARE(x_in(back, screen) + back->width() + 12, x_in(next, screen));

    // The validation line shows whatever non-empty text it is given, in either mode.
    shown.app().set_password_validation_error(QStringLiteral("refusé"));
    // The line was absent a moment ago and comes into being with the text, so the window must
    // settle before it can be looked up.
    shown.settle();
    QCOMPARE(text_of(shown.item(QStringLiteral("validation_error_line"))), QStringLiteral("refusé"));
}

void OperationScreensTest::every_edit_is_raised_whole_and_enter_does_nothing() {
    ShownApp shown;
    // The callbacks receive the complete text after an edit, not the character added or removed,
    // so the lists show the field's successive contents.
    QStringList passwords, confirmations;
    shown.app().on_password_edited([&](const QString& t) { passwords << t; });
    shown.app().on_confirm_edited([&](const QString& t) { confirmations << t; });
    enter_password_screen(shown, true);

    shown.click(shown.item(QStringLiteral("password_field")));
    shown.type(QStringLiteral("aé🔑"));
    QTest::keyClick(&shown.window(), Qt::Key_Backspace);
    QTest::keyClick(&shown.window(), Qt::Key_Backspace);
    QTest::keyClick(&shown.window(), Qt::Key_Backspace);
    // The key emoji takes two UTF-16 units, yet it arrives in one edit and goes with one
    // Backspace. Three characters in and three out give six entries, with no half of a surrogate
    // pair in between and a final empty text.
    QCOMPARE(passwords, (QStringList{"a", "aé", "aé🔑", "aé", "a", ""}));

    // Return and the keypad's Enter are different key codes in Qt, so both are pressed. Neither
    // may raise another edit or leave the screen.
    QTest::keyClick(&shown.window(), Qt::Key_Return);
    QTest::keyClick(&shown.window(), Qt::Key_Enter);
    shown.settle();
    QCOMPARE(passwords.size(), 6);
    QCOMPARE(shown.state().current_screen(), 1);

    // Typing the confirmation reaches its own callback only; the count of password edits stays at
    // six.
    shown.click(shown.item(QStringLiteral("confirm_field")));
    shown.type(QStringLiteral("xy"));
    QCOMPARE(confirmations, (QStringList{"x", "xy"}));
    QCOMPARE(passwords.size(), 6);
}

void OperationScreensTest::continue_is_enabled_by_the_published_value_and_leads_to_the_destination() {
    ShownApp shown;
    // The controller's part, restoring: any non-empty password is acceptable.
    shown.app().on_password_edited(
        [&](const QString& t) { shown.app().set_password_acceptable(!t.isEmpty()); });
    // The screen change and the dest_open callback are written to one list, which makes their
    // relative order comparable.
    QStringList steps;
    QObject::connect(&shown.state(), &AppState::current_screenChanged, &shown.state(), [&] {
        steps << QStringLiteral("current_screen=%1").arg(shown.state().current_screen());
    });
    shown.app().on_dest_open([&] {
        steps << QStringLiteral("dest_open (password screen %1)")
                     .arg(shown.slot_content(QStringLiteral("password_slot")) ? "still there" : "gone");
    });
    enter_password_screen(shown, false);
    // Entering the password screen has itself changed current_screen, so that entry is dropped
    // before the part under test.
    steps.clear();
    QQuickItem* next = shown.item(QStringLiteral("continue_button"));
    QAccessible::setActive(true);
    QAccessibleInterface* next_a11y = QAccessible::queryAccessibleInterface(next);

    // Disabled: neither a click nor the accessibility action does anything. (Qt 6.4 does not
    // expose the enabled state through accessibility: its states have no "disabled" for Qt
    // Quick items.)
    QVERIFY(!next->isEnabled());
    // The click and the accessibility action take different paths to the button, so the disabled
    // state has to stop both.
    shown.click(next);
    next_a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(steps.isEmpty());

    // The callback above answers an edit at once by writing the acceptable flag, so the button's
    // state is read right after the key with no settling. "x" enables it, Backspace empties the
    // field and disables it, and "y" enables it again for the click below.
    shown.click(shown.item(QStringLiteral("password_field")));
    shown.type(QStringLiteral("x"));
    QVERIFY(next->isEnabled());
    QTest::keyClick(&shown.window(), Qt::Key_Backspace);
    QVERIFY(!next->isEnabled());
    shown.type(QStringLiteral("y"));

    shown.click(next);
    // The number becomes 4 first, and dest_open is raised while the password screen's content
    // still exists. A dest_open handler thus sees the new screen number before the old screen has
    // been released.
    QCOMPARE(steps, (QStringList{"current_screen=4", "dest_open (password screen still there)"}));
    shown.settle();
    QVERIFY(!shown.slot_active(QStringLiteral("password_slot")));
    QVERIFY(shown.slot_active(QStringLiteral("destination_slot")));
}

void OperationScreensTest::back_leads_to_the_start() {
    // Screen 0 has two forms: show_picker decides whether the picker slot or the main slot becomes
    // active, and going back must respect it.
    for (const bool picker : {false, true}) {
        ShownApp shown;
        shown.app().set_show_picker(picker);
        enter_password_screen(shown, true);
        bool raised = false;
        // Registered after the screen was entered, so only what the back button does can set the
        // flag. Going back must not count as a change of mode.
        shown.app().on_mode_changed([&] { raised = true; });
        shown.click(shown.item(QStringLiteral("back_button")));
        shown.settle();
        QCOMPARE(shown.state().current_screen(), 0);
        QVERIFY(shown.slot_active(picker ? QStringLiteral("picker_slot") : QStringLiteral("main_slot")));
        QVERIFY(!raised);
    }
}

void OperationScreensTest::the_strength_bar_fills_from_its_middle_data() {
    QTest::addColumn<int>("score");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    QTest::addColumn<QColor>("colour");
    // The colour turns from danger to success between scores 2 and 3, in both themes. Score 0
    // keeps the danger colour although its fill has no width.
    for (const bool dark : {false, true}) {
        const char* theme = dark ? "dark" : "light";
        const QColor danger = dark ? dark_danger : light_danger;
        const QColor success = dark ? dark_success : light_success;
        QTest::addRow("0, %s", theme) << 0 << dark << 1040 << danger;
        QTest::addRow("1, %s", theme) << 1 << dark << 1040 << danger;
        QTest::addRow("2, %s", theme) << 2 << dark << 1040 << danger;
        QTest::addRow("3, %s", theme) << 3 << dark << 1040 << success;
        QTest::addRow("4, %s", theme) << 4 << dark << 1040 << success;
    }
    QTest::addRow("2, narrow") << 2 << false << 600 << light_danger;
    QTest::addRow("3, wide") << 3 << false << 1500 << light_success;
}

void OperationScreensTest::the_strength_bar_fills_from_its_middle() {
    QFETCH(int, score);
    QFETCH(bool, dark);
    QFETCH(int, width);
    QFETCH(QColor, colour);

    ShownApp shown;
    shown.resize(width, 720);
    shown.app().palette().set_dark(dark);
    // The strength flag is given the same threshold as the expected colour, so the published
    // values agree with one another, as in {3, "", false, true}.
    publish(shown.app(), {score, "", false, score >= 3});
    enter_password_screen(shown, true);

    // 104 is two page margins of 32 plus two card paddings of 20. At 1040 the track is 936 wide;
    // score 2 fills 468 starting at 234, and score 3 fills 702 starting at 117, leaving equal gaps
    // on both sides.
    const qreal w = width - 104;
    QQuickItem* track = shown.item(QStringLiteral("strength_bar"));
    QQuickItem* fill = shown.item(QStringLiteral("strength_fill"));
    QCOMPARE(x_in(track, shown.item(QStringLiteral("password_card"))), 20.0);
    QCOMPARE(track->width(), w);
    QCOMPARE(track->height(), 6.0);
    QCOMPARE(colour_of(track), dark ? QColor(0x33353b) : QColor(0xd1d5db));
    QCOMPARE(fill->width(), w * score / 4);
    QCOMPARE(fill->x(), (w - w * score / 4) / 2);
    QCOMPARE(fill->y(), 0.0);
    QCOMPARE(fill->height(), 6.0);
    QCOMPARE(colour_of(fill), colour);
    // The bar is no element of its own for assistive technology.
    for (const Node& node : screen_nodes(shown)) QVERIFY(node.role != QAccessible::ProgressBar);
}

void OperationScreensTest::the_criteria_and_the_score_line_follow_the_published_values() {
    ShownApp shown;
    enter_password_screen(shown, true);
    QCOMPARE(text_of(shown.item(QStringLiteral("score_line"))), QStringLiteral(" "));

    // The cases cover the four combinations of the two flags. The marks must come from the flags
    // and not from the score or label: score 3 with the length flag false still shows a cross on
    // the first criterion.
    const struct {
        Published published;
        const char* score_line;
        const char* criteria;
    } cases[] = {
        {{0, "très faible"},
         "Robustesse : très faible",
         "✗ Longueur minimale (12 caractères)\n✗ Score de robustesse suffisant"},
        {{1, "faible", true},
         "Robustesse : faible",
         "✓ Longueur minimale (12 caractères)\n✗ Score de robustesse suffisant"},
        {{3, "fort", false, true},
         "Robustesse : fort",
         "✗ Longueur minimale (12 caractères)\n✓ Score de robustesse suffisant"},
        {{4, "très fort", true, true},
         "Robustesse : très fort",
         "✓ Longueur minimale (12 caractères)\n✓ Score de robustesse suffisant"},
    };
    // One window serves the whole loop, so this also checks that a screen already on display
    // follows new values without being entered again.
    for (const auto& c : cases) {
        publish(shown.app(), c.published);
        shown.settle();
        QCOMPARE(text_of(shown.item(QStringLiteral("score_line"))), QString::fromUtf8(c.score_line));
        QCOMPARE(text_of(shown.item(QStringLiteral("criteria_text"))), QString::fromUtf8(c.criteria));
    }
    const QQuickItem* score_line = shown.item(QStringLiteral("score_line"));
    QCOMPARE(colour_of(score_line), QColor(0x6b7280));
    QCOMPARE(score_line->property("font").value<QFont>().pixelSize(), 12);

    // The estimator's warning, in its own words, after the mark.
    publish(shown.app(), {0, "très faible", false, false, "This is one of the ten most used passwords"});
    // The warning line exists only while there is a warning, so the lookup has to wait until the
    // new text has settled.
    shown.settle();
    QQuickItem* warning = shown.item(QStringLiteral("warning_line"));
    QCOMPARE(text_of(warning), QStringLiteral("⚠ This is one of the ten most used passwords"));
    QCOMPARE(colour_of(warning), light_danger);
    // The mark belongs to the text itself, so assistive technology reads it together with the
    // warning.
    QVERIFY(screen_nodes(shown).contains(text("⚠ This is one of the ten most used passwords")));
}

void OperationScreensTest::the_mismatch_line_shows_while_the_entries_differ() {
    // The line needs three things at once: encrypting, some content in the confirmation, and no
    // match. An untouched confirmation also has match false, but it is not reported as a mismatch.
    // Restoring has no confirmation to compare, so the published flags are ignored there.
    const struct {
        bool encrypt;
        bool confirmed;
        bool match;
        bool shown;
    } cases[] = {
        {true, false, false, false}, {true, true, false, true},    {true, true, true, false},
        {false, true, false, false}, {false, false, false, false},
    };
    for (const auto& c : cases) {
        ShownApp shown;
        publish(shown.app(), {4, "très fort", true, true, "", c.confirmed, c.match});
        enter_password_screen(shown, c.encrypt);
        // Absence is a valid outcome here, so find is used and the checks on text and place run
        // only when the line exists.
        QQuickItem* line = shown.find(QStringLiteral("mismatch_line"));
        QCOMPARE(line != nullptr, c.shown);
        if (line) {
            QCOMPARE(text_of(line), QStringLiteral("✗ Les deux saisies ne correspondent pas"));
            QCOMPARE(colour_of(line), light_danger);
            // The last child of the card in view: right below the confirmation field.
            QQuickItem* confirm = shown.item(QStringLiteral("confirm_field"));
            // The line and the field sit in wrappers of their own, so it is the wrappers'
            // positions that are compared. 14 is the spacing between the card's children.
            QCOMPARE(line->parentItem()->y(), confirm->parentItem()->y() + confirm->height() + 14);
        }
    }
}

void OperationScreensTest::a_long_warning_wraps_and_pushes_the_rest_down() {
    ShownApp shown;
    shown.resize(520, 720);
    enter_password_screen(shown, true);
    QQuickItem* criteria = shown.item(QStringLiteral("criteria_text"));
    // Taken before the warning appears, as the reference for how far the criteria move.
    const qreal criteria_y = criteria->parentItem()->y();

    publish(shown.app(),
            {0, "très faible", true, false,
             "A repeated group such as \"abcabcabc\" is hardly harder to guess than \"abc\", and "
             "this sentence goes on long enough to need a few lines in a narrow window"});
    shown.settle();
    QQuickItem* warning = shown.item(QStringLiteral("warning_line"));
    // The score line stands for the height of one line of text; a warning at least twice as high
    // must have wrapped.
    const qreal line_height = shown.item(QStringLiteral("score_line"))->height();
    QVERIFY(warning->height() >= 2 * line_height);
    QCOMPARE(warning->width(), 520.0 - 104);
    // The criteria move by the warning's height plus one spacing of 14 and by nothing else. This
    // holds although the score line goes from blank to a label, because its single space already
    // takes up a full line.
    QCOMPARE(criteria->parentItem()->y(), criteria_y + warning->height() + 14);
    // No other line wraps.
    QCOMPARE(criteria->height(), criteria->property("implicitHeight").toReal());
}

void OperationScreensTest::the_reveal_button_unmasks_both_fields_until_the_screen_goes() {
    ShownApp shown;
    enter_password_screen(shown, true);
    QQuickItem* reveal = shown.item(QStringLiteral("reveal_button"));
    const auto echo = [&](const char* name) {
        return shown.item(QString::fromLatin1(name))->property("echoMode").toInt();
    };
    // These are the numbers of TextInput.Normal and TextInput.Password in Qt Quick, which
    // property() returns as plain integers.
    constexpr int normal = 0, password = 2;

    QCOMPARE(echo("password_field"), password);
    QCOMPARE(echo("confirm_field"), password);
    shown.click(reveal);
    QCOMPARE(text_of(reveal), QStringLiteral("Masquer"));
    QCOMPARE(echo("password_field"), normal);
    QCOMPARE(echo("confirm_field"), normal);
    // The accessibility press must toggle just as the click did, taking the fields from revealed
    // back to masked.
    QAccessible::queryAccessibleInterface(reveal)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    QCOMPARE(text_of(reveal), QStringLiteral("Afficher"));
    QCOMPARE(echo("confirm_field"), password);

    // Reveals the entries once more, so the screen is left while they are readable. The new
    // instance must start masked, and the button is looked up again because the old pointer
    // belongs to the released screen.
    shown.click(reveal);
    shown.navigate(4, false);
    shown.navigate(1, false);
    QCOMPARE(text_of(shown.item(QStringLiteral("reveal_button"))), QStringLiteral("Afficher"));
    QCOMPARE(echo("password_field"), password);
    QCOMPARE(echo("confirm_field"), password);
}

void OperationScreensTest::the_fields_are_emptied_as_the_screen_goes_without_an_edit() {
    ShownApp shown;
    QStringList passwords, confirmations;
    shown.app().on_password_edited([&](const QString& t) { passwords << t; });
    shown.app().on_confirm_edited([&](const QString& t) { confirmations << t; });
    enter_password_screen(shown, true);
    // QPointer turns null when its object is destroyed, which lets the test observe the release
    // itself; a raw pointer would be left dangling.
    QPointer<QQuickItem> field = shown.item(QStringLiteral("password_field"));
    QPointer<QQuickItem> confirm = shown.item(QStringLiteral("confirm_field"));
    shown.click(field);
    shown.type(QStringLiteral("abc"));
    shown.click(confirm);
    shown.type(QStringLiteral("abd"));

    // Once the switch has run, both fields are empty while they wait to be released; the
    // emptying is no edit, so the stored texts stay as typed.
    shown.app().set_current_screen(4);
    // Events are run by hand instead of settling, because the checks concern the moment between
    // the slot becoming inactive and its items being deleted.
    QCoreApplication::processEvents();
    QVERIFY(!shown.slot_active(QStringLiteral("password_slot")));
    QVERIFY(field && confirm);
    QCOMPARE(text_of(field), QString());
    QCOMPARE(text_of(confirm), QString());
    // Neither list ends with an empty string. If clearing the fields raised an edit, the listener
    // would be told that the password had become empty just as the destination screen opens.
    QCOMPARE(passwords, (QStringList{"a", "ab", "abc"}));
    QCOMPARE(confirmations, (QStringList{"a", "ab", "abd"}));
    // processEvents leaves these deletions pending, so they are delivered explicitly. Afterwards
    // the guarded pointers must be null, which shows that the fields are really destroyed and not
    // just hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!field);
    QVERIFY(!confirm);

    // Back on the screen, the fields start empty.
    shown.navigate(1, false);
    QCOMPARE(text_of(shown.item(QStringLiteral("password_field"))), QString());
    QCOMPARE(text_of(shown.item(QStringLiteral("confirm_field"))), QString());
}

// ---------------------------------------------------------------------------- progress screen

void OperationScreensTest::the_progress_bar_fills_from_its_middle_data() {
    // The track is the width less two margins of 32, so 976 at 1040 and 636 at 700. One percent of
    // 976 is 9.76, and centring it puts x at (976 - 9.76) / 2 = 483.12. At 0 the fill has no width
    // and sits at the middle, 488.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("percent");
    QTest::addColumn<qreal>("fill_width");
    QTest::addColumn<qreal>("fill_x");
    QTest::newRow("nothing yet") << 1040 << 0 << 0.0 << 488.0;
    QTest::newRow("1 %") << 1040 << 1 << 9.76 << 483.12;
    QTest::newRow("half") << 1040 << 50 << 488.0 << 244.0;
    QTest::newRow("all") << 1040 << 100 << 976.0 << 0.0;
    QTest::newRow("half of a narrower window") << 700 << 50 << 318.0 << 159.0;
}

void OperationScreensTest::the_progress_bar_fills_from_its_middle() {
    QFETCH(int, width);
    QFETCH(int, percent);
    QFETCH(qreal, fill_width);
    QFETCH(qreal, fill_x);

    ShownApp shown;
    shown.resize(width, 720);
    shown.app().set_progress_percent(percent);
    shown.navigate(2, false);

    QQuickItem* screen = shown.slot_content(QStringLiteral("progress_slot"));
    QQuickItem* track = shown.item(QStringLiteral("progress_track"));
    QQuickItem* fill = shown.item(QStringLiteral("progress_fill"));
    QCOMPARE(x_in(track, screen), 32.0);
    QCOMPARE(track->width(), width - 64.0);
    QCOMPARE(track->height(), 12.0);
    // An absolute tolerance is used because some rows expect exactly 0, where a relative
    // comparison is of little help, and values such as 9.76 have no exact binary form.
    QVERIFY(std::abs(fill->width() - fill_width) < 1e-9);
    QVERIFY(std::abs(fill->x() - fill_x) < 1e-9);
    QCOMPARE(fill->y(), 0.0);
    QCOMPARE(fill->height(), 12.0);
    QCOMPARE(colour_of(fill), QColor(0x2563eb));
    // QString::arg replaces only a percent sign followed by a number, so the last one stays as it
    // is: 50 gives "50 %".
    QCOMPARE(text_of(shown.item(QStringLiteral("percent_text"))), QStringLiteral("%1 %").arg(percent));
}

void OperationScreensTest::the_progress_screen_names_the_operation_and_cancels() {
    for (const bool encrypt : {true, false}) {
        ShownApp shown;
        int cancels = 0;
        shown.app().on_cancel_encryption([&] { ++cancels; });
        shown.state().setProperty("is_encrypt_mode", encrypt);
        shown.navigate(2, false);
        const char* title = encrypt ? "Chiffrement en cours…" : "Déchiffrement en cours…";
        // Before a chunk label is published its text element is still there with an empty name,
        // unlike the password screen's optional lines, which are absent.
        QCOMPARE(screen_nodes(shown), (QList<Node>{text(title), text("0 %"), text(""), button("Annuler")}));

        // The four blocks centred together in the screen; the figures at both ends.
        QQuickItem* screen = shown.slot_content(QStringLiteral("progress_slot"));
        QQuickItem* heading = shown.item(QStringLiteral("progress_title"));
        QQuickItem* cancel = shown.item(QStringLiteral("cancel_button"));
        const qreal top = heading->mapToItem(screen, QPointF()).y();
        const qreal bottom = cancel->mapToItem(screen, QPointF(0, cancel->height())).y();
        // The space above the title must equal the space below the button; one pixel of difference
        // is allowed for rounding.
        QVERIFY(std::abs(top - (screen->height() - bottom)) <= 1);
        QCOMPARE(x_in(cancel, screen), (screen->width() - cancel->width()) / 2);
        // The percentage and the chunk label are separate properties shown as given; the screen
        // does not derive one from the other.
        shown.app().set_progress_percent(47);
        shown.app().set_progress_chunk_label(QStringLiteral("Chunk 15 / 32"));
        shown.settle();
        QQuickItem* chunk = shown.item(QStringLiteral("chunk_text"));
        QCOMPARE(x_in(chunk, screen) + chunk->width(), screen->width() - 32);
        QCOMPARE(x_in(shown.item(QStringLiteral("percent_text")), screen), 32.0);
        QCOMPARE(screen_nodes(shown),
                 (QList<Node>{text(title), text("47 %"), text("Chunk 15 / 32"), button("Annuler")}));

        // Cancel raises the callback and changes nothing on the screen; so does a second press.
        shown.click(cancel);
        QAccessible::queryAccessibleInterface(cancel)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        shown.settle();
        // One click and one accessibility press make two calls. The button stays enabled and the
        // screen stays at 2, so a listener must cope with repeated requests and has to change the
        // screen itself.
        QCOMPARE(cancels, 2);
        QCOMPARE(shown.state().current_screen(), 2);
        QVERIFY(cancel->isEnabled());
        QCOMPARE(screen_nodes(shown),
                 (QList<Node>{text(title), text("47 %"), text("Chunk 15 / 32"), button("Annuler")}));
    }
}

// ---------------------------------------------------------------------------- result screen

void OperationScreensTest::the_result_is_marked_and_coloured_data() {
    // The rows give the title as displayed, with its mark and two spaces; the test takes the bare
    // title back out of it.
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("shown_title");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("success") << true << false << QStringLiteral("Fichier créé : /home/ana/a.enc")
                             << QStringLiteral("✅  Chiffrement réussi") << light_success;
    QTest::newRow("failure") << false << false << QStringLiteral("Saisissez le mot de passe de l'archive.")
                             << QStringLiteral("❌  Mot de passe requis") << light_danger;
    QTest::newRow("success, dark") << true << true << QStringLiteral("Fichier créé : /home/ana/a.enc")
                                   << QStringLiteral("✅  Chiffrement réussi") << dark_success;
    QTest::newRow("failure, dark") << false << true << QStringLiteral("Aucun fichier n'a été créé.")
                                   << QStringLiteral("❌  Chiffrement annulé") << dark_danger;
    // An empty title still leaves the mark and its two spaces, and an empty detail leaves no
    // element at all.
    QTest::newRow("nothing written yet")
        << true << false << QString() << QStringLiteral("✅  ") << light_success;
    // Only a truly empty detail hides the line; the text is not trimmed, so three spaces still
    // make an element.
    QTest::newRow("spaces are a detail")
        << false << false << QStringLiteral("   ") << QStringLiteral("❌  Erreur") << light_danger;
}

void OperationScreensTest::the_result_is_marked_and_coloured() {
    QFETCH(bool, success);
    QFETCH(bool, dark);
    QFETCH(QString, detail);
    QFETCH(QString, shown_title);
    QFETCH(QColor, colour);

    ShownApp shown;
    shown.app().palette().set_dark(dark);
    shown.app().set_result_success(success);
    // Both marks are a single UTF-16 unit, so with the two spaces the prefix is 3 units long. A
    // mark outside the basic plane would take two units and need a different offset.
    const QString title = shown_title.mid(3);
    shown.app().set_result_title(title);
    shown.app().set_result_detail(detail);
    shown.navigate(3, false);

    QList<Node> expected{{QAccessible::StaticText, shown_title}};
    if (!detail.isEmpty()) expected.append({QAccessible::StaticText, detail});
    expected.append(button("Nouvelle opération"));
    QCOMPARE(screen_nodes(shown), expected);
    QQuickItem* title_line = shown.item(QStringLiteral("result_title"));
    QCOMPARE(colour_of(title_line), colour);
    QCOMPARE(title_line->property("font").value<QFont>().pixelSize(), 16);
    QCOMPARE(title_line->property("font").value<QFont>().weight(), int(QFont::Normal));

    QQuickItem* screen = shown.slot_content(QStringLiteral("result_slot"));
    QQuickItem* card = shown.item(QStringLiteral("result_card"));
    QQuickItem* next = shown.item(QStringLiteral("new_operation_button"));
    const qreal w = screen->width();
    QCOMPARE(x_in(card, screen), 32.0);
    QCOMPARE(card->width(), w - 64);
    QCOMPARE(card->height(), 180.0);
    QCOMPARE(colour_of(card), dark ? QColor(0x1f2126) : QColor(0xffffff));
    QCOMPARE(x_in(title_line, card), 24.0);
    // 112 is the page margins, 2 × 32, plus the card's padding, 2 × 24. The title takes the full
    // inner width whatever its length.
    QCOMPARE(title_line->width(), w - 112);
    QCOMPARE(x_in(next, screen), 32.0);
    QCOMPARE(next->width(), w - 64);
    const qreal card_y = card->mapToItem(screen, QPointF()).y();
    QCOMPARE(next->mapToItem(screen, QPointF()).y(), card_y + 180 + 20);
    // The card, a gap of 20 and the button are centred as one group between the 32 margins. With a
    // screen 664 high and a button 40 high, the group takes 240 of the 600 available and the card
    // starts at 32 + 180 = 212.
    QCOMPARE(card_y, 32 + (screen->height() - 64 - (200 + next->height())) / 2);

    // The title and the detail are centred together in the card.
    QQuickItem* detail_line = shown.find(QStringLiteral("result_detail"));
    QCOMPARE(detail_line != nullptr, !detail.isEmpty());
    // 132 is the card's height of 180 less its padding, and 10 the gap between the two texts. A
    // title of 20 and a detail of 16 make a block of 46, so the title starts at 24 + 43 = 67;
    // without a detail the gap goes too.
    const qreal block = title_line->height() + (detail_line ? 10 + detail_line->height() : 0);
    QCOMPARE(title_line->mapToItem(card, QPointF()).y(), 24 + (132 - block) / 2);
    if (detail_line) {
        QCOMPARE(colour_of(detail_line), dark ? QColor(0x9ca3af) : QColor(0x6b7280));
        QCOMPARE(detail_line->mapToItem(card, QPointF()).y(),
                 title_line->mapToItem(card, QPointF()).y() + title_line->height() + 10);
    }

    // A theme switched while shown recolours the screen in place.
    shown.app().palette().set_dark(!dark);
    // The theme has just been flipped, so a row that began dark now expects the light colour and
    // the other way round.
    QCOMPARE(colour_of(title_line),
             success ? (dark ? light_success : dark_success) : (dark ? light_danger : dark_danger));
    // The same content item must still be there: a theme change goes through bindings and does not
    // rebuild the screen.
    QCOMPARE(shown.slot_content(QStringLiteral("result_slot")), screen);
}

void OperationScreensTest::the_result_card_keeps_its_place_and_scrolls_a_long_detail() {
    ShownApp shown;
    shown.app().set_result_success(true);
    shown.app().set_result_title(QStringLiteral("Déchiffrement réussi"));
    shown.app().set_result_detail(QStringLiteral("Fichiers restitués dans : /home/ana/coffre"));
    shown.navigate(3, false);
    QQuickItem* card = shown.item(QStringLiteral("result_card"));
    QQuickItem* next = shown.item(QStringLiteral("new_operation_button"));
    QQuickItem* scroller = shown.item(QStringLiteral("result_scroller"));
    // Scene coordinates of the button while the detail is short, compared again after the long
    // detail and after scrolling.
    const QPointF button_at = next->mapToScene(QPointF());
    QVERIFY(!shown.item(QStringLiteral("result_scroll_bar"))->isVisible());
    // Not shown, the scroll bar is not offered to assistive technology either.
    QCOMPARE(noctavel_gui::test::hidden_accessible_elements(shown.window()), QStringList{});

    // Forty warnings, one per line, and a path with no space wider than the card.
    QString detail = QStringLiteral(
        "Fichiers restitués dans : /home/ana/coffre (40 avertissement(s), voir détails "
        "ci-dessous)\n");
    // The forty lines overflow the visible height by far, and the final run of 400 letters offers
    // no space to break at, which tests the width.
    for (int i = 0; i < 40; ++i) detail += QStringLiteral("\nphotos/%1.jpg : renommé").arg(i);
    detail += QStringLiteral("\n") + QString(400, QLatin1Char('n'));
    shown.app().set_result_detail(detail);
    shown.settle();

    QQuickItem* detail_line = shown.item(QStringLiteral("result_detail"));
    QCOMPARE(card->height(), 180.0);
    QCOMPARE(next->mapToScene(QPointF()), button_at);
    QVERIFY(shown.item(QStringLiteral("result_scroll_bar"))->isVisible());
    QVERIFY(scroller->property("clip").toBool());
    // The text stays within the card's padding, however long; it begins at the top.
    QCOMPARE(scroller->mapToItem(card, QPointF()), QPointF(24, 24));
    QCOMPARE(scroller->height(), 132.0);
    QVERIFY(detail_line->width() <= card->width() - 48);
    QVERIFY(detail_line->property("implicitWidth").toReal() > 0);
    // Centring must give way once the text is higher than the 132 available; applied blindly it
    // would give a negative offset and push the title out above the top. The position is taken
    // within the scrolled content, so it does not depend on the scroll offset.
    QCOMPARE(shown.item(QStringLiteral("result_title"))
                 ->mapToItem(scroller->property("contentItem").value<QQuickItem*>(), QPointF())
                 .y(),
             0.0);

    // The wheel scrolls the text inside the card.
    const QPoint at = ShownApp::centre(card);
    // An angle delta of -240 is two ordinary wheel notches towards the user, which scrolls down.
    // The pixel delta is left empty, as with a plain mouse wheel.
    QWheelEvent wheel(at, shown.window().mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&shown.window(), &wheel);
    // Polled instead of read once, since the content may still be moving when the event returns.
    QTRY_VERIFY(scroller->property("contentY").toReal() > 0);
    QCOMPARE(next->mapToScene(QPointF()), button_at);
}

void OperationScreensTest::a_new_operation_leads_to_the_start_keeping_the_result() {
    for (const bool picker : {false, true}) {
        ShownApp shown;
        // The test keeps its own share of the model, so it can count the items after the window
        // has gone back to the start.
        auto selection = std::make_shared<SelectedItemModel>();
        selection->append({QStringLiteral("/a.txt"), QStringLiteral("a.txt"), QStringLiteral("1 o"), false});
        shown.app().set_selected_items(selection);
        shown.app().set_show_picker(picker);
        shown.state().setProperty("is_encrypt_mode", false);
        shown.app().set_result_success(false);
        shown.app().set_result_title(QStringLiteral("Mot de passe incorrect"));
        shown.app().set_result_detail(QStringLiteral("mot de passe incorrect"));
        show_screen(shown, 3);
        // Created after the result screen is shown, so it counts only what the button causes.
        QSignalSpy any_callback(&shown.state(), &AppState::mode_changed);

        // The two rounds differ in the trigger as well as in the start screen: the picker round
        // presses through accessibility, the other clicks.
        if (picker)
            QAccessible::queryAccessibleInterface(shown.item(QStringLiteral("new_operation_button")))
                ->actionInterface()
                ->doAction(QAccessibleActionInterface::pressAction());
        else
            shown.click(shown.item(QStringLiteral("new_operation_button")));
        shown.settle();
        QCOMPARE(shown.state().current_screen(), 0);
        QVERIFY(shown.slot_active(picker ? QStringLiteral("picker_slot") : QStringLiteral("main_slot")));
        QCOMPARE(any_callback.count(), 0);
        // The old result, the mode and the selection must survive the return to the start, so a
        // listener cannot rely on this button to reset them.
        QCOMPARE(shown.state().result_title(), QStringLiteral("Mot de passe incorrect"));
        QCOMPARE(shown.state().result_success(), false);
        QCOMPARE(shown.state().is_encrypt_mode(), false);
        QCOMPARE(selection->count(), 1);
    }
}

// The test class is declared in a source file and not a header, so the moc output has to be
// included after it for its meta-object to be compiled in.
QTEST_MAIN(OperationScreensTest)
#include "operation_screens_test.moc"
