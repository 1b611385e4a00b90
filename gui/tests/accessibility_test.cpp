// What assistive technology is told beyond Qt Quick's own: disabled controls are reported
// disabled and their changes announced, password fields carry their name and show their text
// masked, nowhere in clear. On the real window, and on a fixture that the App's engine builds
// into it. The events are read as they leave for the platform's accessibility bridge.
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <memory>
#include <utility>
#include <vector>

#include "app.hpp"
#include "support.hpp"

Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;
using noctavel_gui::test::ShownApp;

namespace {

// One event as it left the process: for a state change, the states it names; for a text
// change, the text removed and the text inserted.
struct SentEvent {
    QAccessible::Event type;
    QObject* object;
    QAccessible::State changed;
    QString removed;
    QString inserted;
};

std::vector<SentEvent> g_sent;

void record(QAccessibleEvent* event) {
    SentEvent sent{event->type(), event->object(), {}, {}, {}};
    switch (event->type()) {
        case QAccessible::StateChanged:
            sent.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
            break;
        case QAccessible::TextInserted:
            sent.inserted = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
            break;
        case QAccessible::TextRemoved:
            sent.removed = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
            break;
        case QAccessible::TextUpdated:
            sent.removed = static_cast<QAccessibleTextUpdateEvent*>(event)->textRemoved();
            sent.inserted = static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted();
            break;
        default:
            break;
    }
    g_sent.push_back(sent);
}

// The announcements that `object` became enabled or disabled.
qsizetype enabled_changes(const QObject* object) {
    qsizetype count = 0;
    for (const SentEvent& sent : g_sent)
        if (sent.object == object && sent.type == QAccessible::StateChanged && sent.changed.disabled) ++count;
    return count;
}

QAccessibleInterface* interface_of(QObject* object) {
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(object);
    if (!found) qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return found;
}

// Every text that assistive technology can read from `at` and the objects under it.
void collect_texts(QAccessibleInterface* at, QStringList& into) {
    if (!at) return;
    for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                   QAccessible::Help, QAccessible::Accelerator})
        into << at->text(kind);
    if (QAccessibleTextInterface* text = at->textInterface()) {
        into << text->text(0, text->characterCount());
        for (int offset = 0; offset < text->characterCount(); ++offset)
            for (QAccessible::TextBoundaryType boundary :
                 {QAccessible::WordBoundary, QAccessible::LineBoundary}) {
                int start = 0;
                int end = 0;
                into << text->textAtOffset(offset, boundary, &start, &end);
            }
    }
    for (int i = 0; i < at->childCount(); ++i) collect_texts(at->child(i), into);
}

// Types `text` into the window's focused item, key by key, as a keyboard does.
void type(QQuickWindow& window, const QString& text) {
    for (QChar character : text) {
        const QChar upper = character.toUpper();
        const auto key =
            upper.unicode() < 0x80 && upper.isLetterOrNumber() ? Qt::Key(upper.unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, &window, key, QString(character), Qt::NoModifier);
    }
}

// An App's window with the fixture built into it by the App's own engine, above the screens.
struct FixtureApp {
    ShownApp shown;
    QQuickItem* root = nullptr;

    FixtureApp() {
        QQmlComponent component(qmlEngine(&shown.window()),
                                QUrl(QStringLiteral("qrc:/accessibility/accessibility_fixture.qml")));
        root = qobject_cast<QQuickItem*>(component.create());
        if (!root) qFatal("the fixture: %s", qPrintable(component.errorString()));
        root->setParent(shown.window().contentItem());
        root->setParentItem(shown.window().contentItem());
        root->setZ(10);
        shown.settle();
        // What the building sent (the inner button disabled as it joined its group) is left behind.
        g_sent.clear();
    }

    QQuickItem* item(const char* name) const {
        auto* found = root->findChild<QQuickItem*>(QString::fromLatin1(name));
        if (!found) qFatal("no fixture item %s", name);
        return found;
    }
    QAccessibleInterface* at(const char* name) const { return interface_of(item(name)); }
};

QString bullets(qsizetype count) { return QString(count, QChar(u'●')); }

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { g_sent.clear(); }

    void the_browse_button_is_disabled_with_the_drop_zone_and_says_so();
    void controls_report_whether_they_are_enabled_data();
    void controls_report_whether_they_are_enabled();
    void a_change_of_enabled_is_announced_once_per_control();
    void a_disabled_button_runs_no_press_action();
    void a_secret_field_has_its_name_and_role_and_shows_its_text_masked_data();
    void a_secret_field_has_its_name_and_role_and_shows_its_text_masked();
    void the_typed_password_is_nowhere_in_the_tree_nor_in_the_events();
    void a_revealed_password_is_read_as_shown();
    void a_field_gives_its_words_and_sentences_up_to_its_end_data();
    void a_field_gives_its_words_and_sentences_up_to_its_end();
    void a_page_keeps_the_interface_of_the_controls();
};

void AccessibilityTest::initTestCase() {
    // The recorder stands where the platform's bridge would receive the events: the App's
    // event filter, installed after it, passes them on to it. Offscreen, the platform's
    // accessibility is off unless it is turned on.
    QAccessible::installUpdateHandler(&record);
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    QVERIFY(QAccessible::isActive());
}

void AccessibilityTest::the_browse_button_is_disabled_with_the_drop_zone_and_says_so() {
    ShownApp shown;
    QQuickItem* browse = shown.item(QStringLiteral("browse_button"));
    QAccessibleInterface* button = interface_of(browse);
    QCOMPARE(button->state().disabled, false);
    QCOMPARE(button->state().focusable, true);
    QVERIFY(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // The zone that holds it is disabled, as a screen's binding would do it.
    bool opened = false;
    shown.app().on_picker_open([&] { opened = true; });
    shown.item(QStringLiteral("drop_zone"))->setEnabled(false);
    QCOMPARE(button->state().disabled, true);
    QCOMPARE(button->state().focusable, false);
    QCOMPARE(button->actionInterface()->actionNames(), QStringList());
    QCOMPARE(enabled_changes(browse), 1);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(!opened);
    QVERIFY(!shown.state().show_picker());

    shown.item(QStringLiteral("drop_zone"))->setEnabled(true);
    QCOMPARE(button->state().disabled, false);
    QCOMPARE(enabled_changes(browse), 2);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(opened);
}

void AccessibilityTest::controls_report_whether_they_are_enabled_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("a disabled button") << QStringLiteral("disabled_button") << false;
    QTest::newRow("an enabled button") << QStringLiteral("enabled_button") << true;
    QTest::newRow("a button inside a disabled item") << QStringLiteral("inner_button") << false;
    QTest::newRow("an enabled field") << QStringLiteral("password_field") << true;
}

void AccessibilityTest::controls_report_whether_they_are_enabled() {
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    FixtureApp fixture;
    QAccessibleInterface* control = fixture.at(qPrintable(name));
    const QAccessible::State state = control->state();
    QCOMPARE(state.disabled, !enabled);
    // A disabled control takes no focus and offers nothing to do.
    QCOMPARE(state.focusable, enabled);
    QCOMPARE(control->actionInterface()->actionNames().isEmpty(), !enabled);
}

void AccessibilityTest::a_change_of_enabled_is_announced_once_per_control() {
    FixtureApp fixture;
    QQuickItem* inner = fixture.item("inner_button");
    QQuickItem* group = fixture.item("disabled_group");
    QAccessibleInterface* inner_at = interface_of(inner);
    QVERIFY(inner_at->state().disabled);

    // The group's change reaches the button inside it; the group itself is no accessible object.
    group->setEnabled(true);
    QCOMPARE(inner_at->state().disabled, false);
    QCOMPARE(enabled_changes(inner), 1);
    QCOMPARE(enabled_changes(group), 0);

    // A disabled button inside a group disabled again: it changes, and says so, only once.
    inner->setEnabled(false);
    QCOMPARE(enabled_changes(inner), 2);
    group->setEnabled(false);
    inner->setEnabled(true);
    QCOMPARE(inner_at->state().disabled, true);
    QCOMPARE(enabled_changes(inner), 2);
    group->setEnabled(true);
    QCOMPARE(inner_at->state().disabled, false);
    QCOMPARE(enabled_changes(inner), 3);

    // Writing the value held changes nothing.
    group->setEnabled(true);
    QCOMPARE(enabled_changes(inner), 3);

    // A disabled group taken down frees its button, which becomes enabled out of the window:
    // nothing is announced for it.
    group->setEnabled(false);
    g_sent.clear();
    delete group;
    QCOMPARE(enabled_changes(inner), 0);
}

void AccessibilityTest::a_disabled_button_runs_no_press_action() {
    FixtureApp fixture;
    QAccessibleActionInterface* press = fixture.at("disabled_button")->actionInterface();
    press->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(fixture.root->property("presses").toInt(), 0);

    fixture.item("disabled_button")->setEnabled(true);
    QVERIFY(press->actionNames().contains(QAccessibleActionInterface::pressAction()));
    press->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(fixture.root->property("presses").toInt(), 1);
}

void AccessibilityTest::a_secret_field_has_its_name_and_role_and_shows_its_text_masked_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("echoes");
    QTest::newRow("a password field")
        << QStringLiteral("password_field") << QStringLiteral("Mot de passe") << true;
    QTest::newRow("a field shown while edited")
        << QStringLiteral("echo_on_edit_field") << QStringLiteral("Confirmation") << true;
    QTest::newRow("a field that echoes nothing")
        << QStringLiteral("no_echo_field") << QStringLiteral("Code") << false;
    QTest::newRow("a field without a name") << QStringLiteral("unnamed_field") << QString() << true;
    QTest::newRow("a bare text input")
        << QStringLiteral("bare_input") << QStringLiteral("Phrase secrète") << true;
}

void AccessibilityTest::a_secret_field_has_its_name_and_role_and_shows_its_text_masked() {
    QFETCH(QString, field);
    QFETCH(QString, name);
    QFETCH(bool, echoes);
    FixtureApp fixture;
    QQuickItem* input = fixture.item(qPrintable(field));
    fixture.shown.click(input);
    QVERIFY(input->hasActiveFocus());
    const QString secret = QStringLiteral("s3cret Été");
    type(fixture.shown.window(), secret);
    QCOMPARE(input->property("text").toString(), secret);

    QAccessibleInterface* at = interface_of(input);
    QCOMPARE(at->role(), QAccessible::EditableText);
    QVERIFY(at->state().passwordEdit);
    QCOMPARE(at->text(QAccessible::Name), name);

    const QString shown = echoes ? bullets(secret.size()) : QString();
    QCOMPARE(at->text(QAccessible::Value), shown);
    QAccessibleTextInterface* text = at->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), shown.size());
    QCOMPARE(text->text(0, text->characterCount()), shown);
    QCOMPARE(text->text(2, 5), shown.mid(2, 3));
    QCOMPARE(text->cursorPosition(), shown.size());
    int start = -1;
    int end = -1;
    // The mask has no words: the space typed does not split it.
    QCOMPARE(text->textAtOffset(0, QAccessible::WordBoundary, &start, &end), shown);
    QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), shown);
    QCOMPARE(text->textAtOffset(1, QAccessible::CharBoundary, &start, &end), shown.mid(1, 1));
    QCOMPARE(text->textAfterOffset(1, QAccessible::CharBoundary, &start, &end), shown.mid(2, 1));
    QCOMPARE(text->textBeforeOffset(2, QAccessible::CharBoundary, &start, &end), shown.mid(1, 1));
    QCOMPARE(text->textAtOffset(static_cast<int>(shown.size()), QAccessible::WordBoundary, &start, &end),
             shown);
    QCOMPARE(text->textAfterOffset(0, QAccessible::WordBoundary, &start, &end), QString());
    QCOMPARE(std::pair(start, end), std::pair(-1, -1));
}

void AccessibilityTest::the_typed_password_is_nowhere_in_the_tree_nor_in_the_events() {
    FixtureApp fixture;
    const QString secret = QStringLiteral("s3cret");
    for (const char* field :
         {"password_field", "echo_on_edit_field", "no_echo_field", "unnamed_field", "bare_input"}) {
        fixture.shown.click(fixture.item(field));
        type(fixture.shown.window(), secret);
    }
    QStringList texts;
    collect_texts(QAccessible::queryAccessibleInterface(&fixture.shown.window()), texts);
    QVERIFY(texts.contains(QStringLiteral("Mot de passe")));
    QVERIFY(texts.contains(bullets(secret.size())));
    for (const QString& text : texts) QVERIFY2(!text.contains(QLatin1String("s3c")), qPrintable(text));

    // Writing a field's text (as clearing it does) tells what changed, masked.
    g_sent.clear();
    QQuickItem* password = fixture.item("password_field");
    password->setProperty("text", QStringLiteral("nouveau"));
    password->setProperty("text", QString());
    fixture.item("no_echo_field")->setProperty("text", QString());
    std::vector<std::pair<QString, QString>> changes;
    for (const SentEvent& sent : g_sent) {
        QVERIFY2(
            !sent.removed.contains(QLatin1String("s3c")) && !sent.inserted.contains(QLatin1String("nouv")),
            qPrintable(sent.removed + QLatin1Char('/') + sent.inserted));
        if (sent.type == QAccessible::TextUpdated) {
            QCOMPARE(sent.object, password);
            changes.emplace_back(sent.removed, sent.inserted);
        }
    }
    const std::vector<std::pair<QString, QString>> expected{{bullets(6), bullets(7)},
                                                            {bullets(7), QString()}};
    QCOMPARE(changes, expected);
}

void AccessibilityTest::a_revealed_password_is_read_as_shown() {
    FixtureApp fixture;
    QQuickItem* field = fixture.item("password_field");
    fixture.shown.click(field);
    type(fixture.shown.window(), QStringLiteral("s3cret"));
    QAccessibleInterface* at = interface_of(field);

    // Shown in clear on the screen, as the reveal button does: read as shown, no longer a
    // password field, its name still its own.
    field->setProperty("echoMode", 0);
    QCOMPARE(at->text(QAccessible::Value), QStringLiteral("s3cret"));
    QCOMPARE(at->textInterface()->text(0, 6), QStringLiteral("s3cret"));
    QCOMPARE(at->state().passwordEdit, false);
    QCOMPARE(at->text(QAccessible::Name), QStringLiteral("Mot de passe"));

    field->setProperty("echoMode", 2);
    QCOMPARE(at->text(QAccessible::Value), bullets(6));
    QCOMPARE(at->state().passwordEdit, true);
    QCOMPARE(at->text(QAccessible::Name), QStringLiteral("Mot de passe"));
}

void AccessibilityTest::a_field_gives_its_words_and_sentences_up_to_its_end_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QAccessible::TextBoundaryType>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("piece");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    const auto word = QAccessible::WordBoundary;
    const auto sentence = QAccessible::SentenceBoundary;
    const QString two_words = QStringLiteral("ab cd");
    QTest::newRow("the first word") << two_words << word << 1 << QStringLiteral("ab") << 0 << 2;
    QTest::newRow("the space between") << two_words << word << 2 << QStringLiteral(" ") << 2 << 3;
    QTest::newRow("the last word") << two_words << word << 4 << QStringLiteral("cd") << 3 << 5;
    QTest::newRow("a word at the end") << two_words << word << 5 << QString() << 5 << 5;
    QTest::newRow("a word in spaces alone")
        << QStringLiteral("  ") << word << 0 << QStringLiteral("  ") << 0 << 2;
    const QString two_sentences = QStringLiteral("Un. Deux.");
    QTest::newRow("the first sentence") << two_sentences << sentence << 0 << QStringLiteral("Un. ") << 0 << 4;
    QTest::newRow("the last sentence") << two_sentences << sentence << 5 << QStringLiteral("Deux.") << 4 << 9;
    QTest::newRow("a sentence at the end") << two_sentences << sentence << 9 << QString() << 9 << 9;
}

void AccessibilityTest::a_field_gives_its_words_and_sentences_up_to_its_end() {
    QFETCH(QString, typed);
    QFETCH(QAccessible::TextBoundaryType, boundary);
    QFETCH(int, offset);
    QFETCH(QString, piece);
    FixtureApp fixture;
    QQuickItem* field = fixture.item("plain_field");
    fixture.shown.click(field);
    type(fixture.shown.window(), typed);
    QCOMPARE(field->property("text").toString(), typed);

    // Qt's own search never returned at the end of the text.
    int start = -1;
    int end = -1;
    QCOMPARE(interface_of(field)->textInterface()->textAtOffset(offset, boundary, &start, &end), piece);
    QTEST(start, "start");
    QTEST(end, "end");
}

void AccessibilityTest::a_page_keeps_the_interface_of_the_controls() {
    // Controls' own interface of a page reads its header first and its footer last, whatever
    // the order of its children.
    FixtureApp fixture;
    QAccessibleInterface* page = fixture.at("page");
    QStringList names;
    for (int i = 0; i < page->childCount(); ++i) names << page->child(i)->text(QAccessible::Name);
    QCOMPARE(names,
             (QStringList{QStringLiteral("En-tête"), QStringLiteral("Contenu"), QStringLiteral("Pied")}));
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
