// The information screen as the user meets it: its header, engine line, product row and
// badge, the two tabs and the three views they lead to, in both themes, driven by clicks on the
// window and read back through the accessibility interfaces.
#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app.hpp"
#include "licence_counts.hpp"
#include "licences.hpp"
#include "palette.hpp"
#include "support.hpp"

// Builds a fresh window on the information screen for each test through InfoApp, changes its
// models, palette or version, then compares what the window shows with what is expected. Input
// goes through the window itself, as clicks, hovering and wheel events, or through accessibility
// actions. Results come back from the accessibility tree, from item properties found by object
// name and from the application state. Since layout and view changes may take effect later than
// their cause, most steps let the window settle before they read it. The import below links the
// statically built QML plugin, without which its types would be unknown at run time.
Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;
using noctavel_gui::test::hidden_accessible_elements;
using noctavel_gui::test::ShownApp;

namespace {

// Stands for the system's browser: records the addresses it is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // In order of arrival with repeats kept, so that its size counts the openings.
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by its name, given as a string, so it must stay a slot named
    // `open` that takes one QUrl.
    void open(const QUrl& url) { opened << url; }
};

using Node = noctavel_gui::test::AccessibleNode;

// What assistive technology meets in the window from the first node `from` on (the top bar
// comes before the screen).
QList<Node> accessible_nodes(QQuickWindow& window, const Node& from) {
    const QList<Node> nodes = noctavel_gui::test::accessible_nodes(window);
    // If `from` is absent, indexOf gives -1 and mid(-1) returns the whole list. The comparison in
    // the caller then fails and nothing is hidden by an empty result.
    return nodes.mid(nodes.indexOf(from));
}

Node text(const QString& name) { return {QAccessible::StaticText, name}; }

// Reads through the meta-object, so any QML item will do. A property that does not exist gives an
// invalid colour, which equals no valid one, and the comparison fails. `item` must not be null.
QColor colour_of(const QQuickItem* item, const char* property = "color") {
    return item->property(property).value<QColor>();
}

// `count` component rows; the row at `wide` (if any) has a licence expression wider than any
// window.
std::shared_ptr<LibraryLicenseModel> component_rows(int count, int wide = -1) {
    std::vector<LibraryLicense> rows;
    for (int i = 0; i < count; ++i) {
        QString licence = QStringLiteral("MIT");
        // The default of -1 matches no index, so every row then keeps the plain "MIT".
        if (i == wide)
            for (int term = 0; term < 60; ++term)
                licence += QStringLiteral(" AND LicenseRef-term-%1").arg(term);
        // The one arg(i) replaces both %1: row 39 is named "libcomponent39 1.39", which lets a
        // test tell rows apart by name. The fields are the licence, the name, then an empty note.
        rows.push_back({licence, QStringLiteral("libcomponent%1 1.%1").arg(i), QString()});
    }
    return std::make_shared<LibraryLicenseModel>(std::move(rows));
}

// The rows a list view shows, top to bottom: its cards or paragraphs (not those it keeps,
// hidden, to reuse, nor those of a model it no longer shows).
QList<QQuickItem*> shown_rows(const QQuickItem* list) {
    QList<QQuickItem*> rows;
    // The content item's children are not only rows, hence the filter on the object name as well
    // as on visibility.
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (row->isVisible() &&
            (row->objectName() == u"license_card"_qs || row->objectName() == u"paragraph_row"_qs))
            rows << row;
    // Children come in the order they were attached, which reuse and scrolling separate from their
    // place on screen; sorting by y makes front() the topmost row and back() the lowest.
    std::sort(rows.begin(), rows.end(),
              [](const QQuickItem* a, const QQuickItem* b) { return a->y() < b->y(); });
    return rows;
}

// Turns the mouse wheel over `list` until it reaches the end of its content; false if it never
// does.
bool scroll_to_the_end(const ShownApp& shown, QQuickItem* list) {
    const QPointF at = ShownApp::centre(list);
    // Each turn later than the one before, as a wheel's are: the list reads its speed from them.
    static quint64 time = 0;
    // The limit of 200 turns ends the loop if the list stops short of its end, and the final check
    // then returns false.
    for (int turn = 0; turn < 200 && !list->property("atYEnd").toBool(); ++turn) {
        // The angle is -480, four notches of 120 towards the end of the list, and the pixel delta
        // is left null as for an ordinary wheel. The event goes to the window, which finds the
        // item under the point itself.
        QWheelEvent wheel(at, shown.window().mapToGlobal(at), QPoint(), QPoint(0, -480), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // The clock is static, so a second call goes on from the last timestamp and does not step
        // back. Each turn counts as 1000 ms after the previous one.
        wheel.setTimestamp(time += 1000);
        QCoreApplication::sendEvent(&shown.window(), &wheel);
        // Waits for the movement to stop before the next turn, so that atYEnd is read at rest. A
        // list still moving after 5 s counts as a failure.
        if (!QTest::qWaitFor([&] { return !list->property("moving").toBool(); }, 5000)) return false;
    }
    // Settling may lay rows out again and move the end, so the position is read once more for the
    // result.
    shown.settle();
    return list->property("atYEnd").toBool();
}

// An App on the information screen, with two components, four paragraphs and a licence.
struct InfoApp {
    // The contents are set before the navigation, so the screen is built with them in place. Every
    // test therefore starts on screen 5 with its data shown.
    InfoApp() {
        shown.app().set_core_version(QStringLiteral("3.1.0"));
        shown.app().set_app_license(QStringLiteral("MIT License\n\nCopyright (c) 2026 Brinmor"));
        // The model is shared with the app and kept in a member, so a test can change its rows in
        // place while they are shown. Once a test gives the app another model, this one no longer
        // drives the screen.
        licenses = std::make_shared<LibraryLicenseModel>(std::vector<LibraryLicense>{
            {QStringLiteral("MIT"), QStringLiteral("noctavel_core 3.1.0"), QString()},
            {QStringLiteral("Zlib"), QStringLiteral("zlib1g 1:1.2.13"), QString()},
        });
        shown.app().set_licenses(licenses);
        // The second paragraph has leading spaces and a line break, to show that both reach the
        // reader unchanged.
        shown.app().set_license_texts(std::make_shared<StringListModel>(std::vector<QString>{
            QStringLiteral("Licences"), QStringLiteral("  indenté\nsur deux lignes"), QStringLiteral("b"),
            QStringLiteral("c")}));
        // 5 is the information screen and 0 the main one; the second argument tells whether the
        // source picker is open.
        shown.navigate(5, false);
    }

    // Null once the screen has been left, which is how a test sees that it is gone.
    QQuickItem* screen() const { return shown.slot_content(QStringLiteral("info_slot")); }
    QQuickItem* item(const char* name) const { return shown.item(QString::fromLatin1(name)); }
    // Asks with find(), whose null result means absent; use this where an item may rightly be
    // missing, and item() where it must be there.
    bool exists(const char* name) const { return shown.find(QString::fromLatin1(name)) != nullptr; }
    // Which of the three views is there.
    QStringList views() const {
        // Names every view present, so a comparison with a list of one name checks both that this
        // view is there and that the other two are not.
        QStringList present;
        for (const char* view : {"license_list_view", "full_texts_view", "app_license_view"})
            if (exists(view)) present << QString::fromLatin1(view);
        return present;
    }
    void click(const char* name) {
        shown.click(item(name));
        shown.settle();
    }

    ShownApp shown;
    std::shared_ptr<LibraryLicenseModel> licenses;
};

}  // namespace

// Qt Test runs each private slot as a test, in the order declared. A slot whose name ends in _data
// is not a test itself: it supplies the rows for the slot of the same name without that ending,
// which runs once for each row.
class InfoScreenTest : public QObject {
    Q_OBJECT

private slots:
    void the_screen_shows_its_elements_to_assistive_technology();
    void an_empty_engine_version_hides_its_line();
    void the_tabs_and_the_buttons_switch_the_views();
    void every_entry_starts_on_the_component_list();
    void the_back_arrow_returns_to_where_the_screen_was_opened_from_data();
    void the_back_arrow_returns_to_where_the_screen_was_opened_from();
    void the_tabs_share_the_bar_data();
    void the_tabs_share_the_bar();
    void the_count_follows_the_component_rows();
    void both_themes_colour_the_screen_data();
    void both_themes_colour_the_screen();
    void the_badge_opens_the_toolkit_site();
    void data_texts_are_plain_and_start_at_the_left();
    void the_full_texts_build_only_the_rows_in_view();
    void the_rows_span_the_list_under_its_vertical_bar();
    void the_horizontal_bar_leaves_the_last_card_in_view();
};

void InfoScreenTest::the_screen_shows_its_elements_to_assistive_technology() {
    InfoApp info;
    const QList<Node> expected{
        text(QStringLiteral("Informations")),
        text(QStringLiteral("Moteur cryptographique (noctavel_core) v3.1.0")),
        {QAccessible::Graphic, QString()},
        text(QStringLiteral("Noctavel")),
        text(QStringLiteral("BY BRINMOR")),
        {QAccessible::Link, QStringLiteral("Made with Qt")},
        text(QStringLiteral("Licences tierces (2)")),
        text(QStringLiteral("Licence de Noctavel")),
        {QAccessible::Button, QStringLiteral("Textes complets des licences")},
        {QAccessible::List, QString()},
        text(QStringLiteral("noctavel_core 3.1.0")),
        text(QStringLiteral("MIT")),
        text(QStringLiteral("zlib1g 1:1.2.13")),
        text(QStringLiteral("Zlib")),
    };
    const QList<Node> nodes = accessible_nodes(info.shown.window(), expected.front());
    // Must come before the loop: on a mismatch QCOMPARE leaves the test, so nodes[i] below stays
    // within range.
    QCOMPARE(nodes.size(), expected.size());
    // Compared one by one so that a failure names the position, role and name of the node that
    // differs.
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(nodes[i] == expected[i], qPrintable(QStringLiteral("node %1: role %2 name '%3'")
                                                         .arg(i)
                                                         .arg(int(nodes[i].role))
                                                         .arg(nodes[i].name)));
    // The lists' scroll bars, not shown for so few rows, are not offered either.
    QCOMPARE(hidden_accessible_elements(info.shown.window()), QStringList{});

    // The full texts and the application licence, each in its turn.
    info.click("full_texts_button");
    // Starting from this button leaves out the header, badge and tabs, already checked above.
    const Node back_button{QAccessible::Button, QStringLiteral("← Liste des composants")};
    QCOMPARE(accessible_nodes(info.shown.window(), back_button),
             (QList<Node>{back_button,
                          {QAccessible::List, QString()},
                          text(QStringLiteral("Licences")),
                          text(QStringLiteral("  indenté\nsur deux lignes")),
                          text(QStringLiteral("b")),
                          text(QStringLiteral("c"))}));
    QCOMPARE(hidden_accessible_elements(info.shown.window()), QStringList{});
    info.click("app_license_tab");
    const Node preamble = text(QStringLiteral("Noctavel est distribué selon les termes de la licence MIT, "
                                              "reproduite ci-dessous. Les composants tiers et leurs licences "
                                              "sont listés dans l'onglet « Licences »."));
    QCOMPARE(accessible_nodes(info.shown.window(), preamble),
             (QList<Node>{preamble,
                          text(QStringLiteral("MIT License\n\nCopyright (c) 2026 Brinmor"))}));
}

void InfoScreenTest::an_empty_engine_version_hides_its_line() {
    InfoApp info;
    // Both helpers give scene coordinates, so items with different parents can be compared.
    const auto top = [](const QQuickItem* item) { return item->mapToScene({0, 0}).y(); };
    const auto bottom = [](const QQuickItem* item) { return item->mapToScene({0, item->height()}).y(); };
    const QQuickItem* header = info.item("info_header");
    const QQuickItem* line = info.item("engine_line");
    QCOMPARE(top(line), bottom(header) + 16);
    QCOMPARE(top(info.item("product_row")), bottom(line) + 16);

    // With the header ending at b and a line of height h, the product row stood at b + 16 + h +
    // 16. With the line gone it must move up to b + 16, so neither the line's height nor its
    // second gap may remain.
    info.shown.app().set_core_version(QString());
    info.shown.settle();
    QVERIFY(!info.exists("engine_line"));
    QCOMPARE(top(info.item("product_row")), bottom(header) + 16);
}

void InfoScreenTest::the_tabs_and_the_buttons_switch_the_views() {
    InfoApp info;
    QCOMPARE(info.views(), QStringList{"license_list_view"});

    info.click("full_texts_button");
    QCOMPARE(info.views(), QStringList{"full_texts_view"});
    // The selected tab changes nothing.
    info.click("components_tab");
    QCOMPARE(info.views(), QStringList{"full_texts_view"});

    // The second tab, then the first again: the full texts come back, as a new view at the top.
    info.click("app_license_tab");
    QCOMPARE(info.views(), QStringList{"app_license_view"});
    info.click("components_tab");
    QCOMPARE(info.views(), QStringList{"full_texts_view"});
    QCOMPARE(info.item("license_texts_list")->property("contentY").toReal(), 0.0);

    info.click("back_to_list_button");
    QCOMPARE(info.views(), QStringList{"license_list_view"});
    // The first tab brings back whichever of its two views was last shown: the full texts above,
    // the component list here.
    info.click("app_license_tab");
    info.click("components_tab");
    QCOMPARE(info.views(), QStringList{"license_list_view"});

    // The buttons' accessible press action does what a click does.
    QAccessible::setActive(true);
    QAccessible::queryAccessibleInterface(info.item("full_texts_button"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    // doAction goes round InfoApp::click, so the settling that click() does has to be asked for
    // here.
    info.shown.settle();
    QCOMPARE(info.views(), QStringList{"full_texts_view"});
    QAccessible::queryAccessibleInterface(info.item("back_to_list_button"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    info.shown.settle();
    QCOMPARE(info.views(), QStringList{"license_list_view"});
    // None of the switches above is a navigation: the application is still on the same screen.
    QCOMPARE(info.shown.state().current_screen(), 5);
}

void InfoScreenTest::every_entry_starts_on_the_component_list() {
    InfoApp info;
    // Changes both things that a new entry must reset, the view under the first tab and the
    // selected tab, before leaving.
    info.click("full_texts_button");
    info.click("app_license_tab");
    info.shown.navigate(0, false);
    info.shown.navigate(5, false);
    QCOMPARE(info.views(), QStringList{"license_list_view"});
    QCOMPARE(info.screen()->property("selected_tab").toInt(), 0);
    // The selected look, an accent background with a white label, must agree with selected_tab; an
    // unselected tab has the surface and foreground colours instead.
    QCOMPARE(colour_of(info.item("components_tab")), info.shown.app().palette().accent());
    QCOMPARE(colour_of(info.item("components_tab")->findChild<QQuickItem*>("tab_label")), QColor(Qt::white));
}

void InfoScreenTest::the_back_arrow_returns_to_where_the_screen_was_opened_from_data() {
    QTest::addColumn<bool>("picker");
    QTest::newRow("main screen") << false;
    QTest::newRow("source picker") << true;
}

void InfoScreenTest::the_back_arrow_returns_to_where_the_screen_was_opened_from() {
    QFETCH(bool, picker);
    InfoApp info;
    // InfoApp has already opened the information screen, so the test goes back to the main screen
    // first, with the picker open or not, then enters by the button that a user would press.
    info.shown.navigate(0, picker);
    info.shown.click(info.shown.item(QStringLiteral("info_touch")));
    info.shown.settle();
    QVERIFY(info.screen());

    // A surface circle under the pointer only.
    QQuickItem* back = info.item("back_button");
    QCOMPARE(colour_of(back).alpha(), 0);
    info.shown.hover(back);
    QCOMPARE(colour_of(back), info.shown.app().palette().surface());
    QCOMPARE(back->size(), QSizeF(36, 36));

    // A click at the square's corner leaves, raising nothing else.
    QSignalSpy callbacks(&info.shown.state(), &AppState::mode_changed);
    // The point (2, 2) lies about 22.6 from the centre (18, 18) of the 36 by 36 square, outside a
    // circle of radius 18, so this also checks that the corners take clicks.
    info.shown.click(back, QPointF(2, 2));
    QCOMPARE(info.shown.state().current_screen(), 0);
    QCOMPARE(info.shown.state().show_picker(), picker);
    // The state changes at once, but the screen is removed only as the window catches up. The
    // signal count is read after this too, so that a late signal would be seen.
    info.shown.settle();
    QVERIFY(!info.screen());
    QCOMPARE(callbacks.count(), 0);
}

void InfoScreenTest::the_tabs_share_the_bar_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("the usual window") << 1040;
    QTest::newRow("a wide window") << 1500;
}

void InfoScreenTest::the_tabs_share_the_bar() {
    QFETCH(int, width);
    InfoApp info;
    info.shown.resize(width, 720);
    const QQuickItem* first = info.item("components_tab");
    const QQuickItem* second = info.item("app_license_tab");
    // Equal differences mean that both tabs receive the same share of the spare width. At 1040 the
    // bar is 976 wide and the tabs share 968 after the gap of 8: labels needing 200 and 160 would
    // give tabs of 504 and 464, still 40 apart.
    const qreal label_difference = first->property("natural_width").toReal() - second->property("natural_width").toReal();
    QCOMPARE(first->width() + 8 + second->width(), qreal(width - 64));
    QCOMPARE(first->width() - second->width(), label_difference);
    QCOMPARE(first->mapToScene({0, 0}).x(), 32.0);
    QCOMPARE(second->mapToScene({0, 0}).x(), 32 + first->width() + 8);
    QCOMPARE(first->height(), 32.0);
    // Every label is centred in its tab.
    for (const QQuickItem* tab : {first, second}) {
        const QQuickItem* label = tab->findChild<QQuickItem*>("tab_label");
        // Half a pixel is allowed, since centring may round the position to a whole pixel.
        QVERIFY(std::abs(label->x() - (tab->width() - label->width()) / 2) <= 0.5);
    }
}

void InfoScreenTest::the_count_follows_the_component_rows() {
    InfoApp info;
    // Looks the label up again at each call, so no pointer is kept across a change of model.
    const auto label = [&] {
        return info.item("components_tab")->findChild<QQuickItem*>("tab_label")->property("text").toString();
    };
    QCOMPARE(label(), QStringLiteral("Licences tierces (2)"));
    // Appends to the model already shown, so the label must follow the model's own change signals;
    // the next step replaces the whole model instead, down to an empty one. Neither waits for the
    // window to settle.
    info.licenses->append({QStringLiteral("MIT"), QStringLiteral("libfoo 1"), QString()});
    QCOMPARE(label(), QStringLiteral("Licences tierces (3)"));
    info.shown.app().set_licenses(std::make_shared<LibraryLicenseModel>());
    QCOMPARE(label(), QStringLiteral("Licences tierces (0)"));

    // The count of the build: the rows the generator wrote.
    controller::set_static_information(info.shown.app());
    // Compared with the generated constant, so the test follows the component list of the build.
    QCOMPARE(label(), QStringLiteral("Licences tierces (%1)").arg(generated::component_rows));
}

void InfoScreenTest::both_themes_colour_the_screen_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void InfoScreenTest::both_themes_colour_the_screen() {
    QFETCH(bool, dark);
    InfoApp info;
    Palette& palette = info.shown.app().palette();
    palette.set_dark(dark);
    info.shown.settle();

    QCOMPARE(colour_of(info.screen()), palette.background());
    QCOMPARE(colour_of(info.item("app_license_tab")), palette.surface());
    QCOMPARE(colour_of(info.item("app_license_tab")->findChild<QQuickItem*>("tab_label")), palette.foreground());
    QCOMPARE(colour_of(info.item("engine_line")), palette.muted());
    QCOMPARE(colour_of(info.item("card_license_line")), palette.accent());
    // The badge keeps its fixed colours, on a white frame, whatever the theme.
    QCOMPARE(colour_of(info.item("badge_frame")), QColor(Qt::white));
    // Literal values, not palette ones: the same two colours must hold in both data rows.
    QCOMPARE(colour_of(info.item("toolkit_badge")), QColor(0xf3f4f6));
    QCOMPARE(colour_of(info.item("badge_toolkit")), QColor(0x1f2937));

    // A change of theme recolours the views shown at once.
    info.click("full_texts_button");
    // The theme changes while the view is already built. The palette is read again in each
    // comparison, so the expected colour is the new theme's, and an item that had copied its
    // colour at creation would fail.
    palette.set_dark(!dark);
    QCOMPARE(colour_of(info.item("paragraph_text")), palette.muted());
    info.click("app_license_tab");
    QCOMPARE(colour_of(info.item("app_license_preamble")), palette.muted());
    QCOMPARE(colour_of(info.item("app_license_text")), palette.foreground());
    QCOMPARE(colour_of(info.item("badge_frame")), QColor(Qt::white));

    // The frame and the badge keep their sizes and places.
    QCOMPARE(info.item("badge_frame")->size(), QSizeF(168, 120));
    // The margins centre the badge in its frame: (168 - 140) / 2 = 14 and (120 - 104) / 2 = 8.
    QCOMPARE(info.item("toolkit_badge")->position(), QPointF(14, 8));
    QCOMPARE(info.item("toolkit_badge")->size(), QSizeF(140, 104));
}

void InfoScreenTest::the_badge_opens_the_toolkit_site() {
    InfoApp info;
    UrlRecorder browser;
    // Takes over https addresses for the whole process, so no real browser opens during the test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");

    info.click("toolkit_badge");
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.qt.io/"))});
    // Following the link leaves the user on the same screen and view.
    QCOMPARE(info.shown.state().current_screen(), 5);
    QCOMPARE(info.views(), QStringList{"license_list_view"});

    QAccessible::setActive(true);
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(info.item("toolkit_badge"));
    QVERIFY(link && link->actionInterface());
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press action adds a second entry, so it opened the address once, as the click did.
    QCOMPARE(browser.opened.size(), 2);
    // The handler belongs to the process, not to this test, and `browser` ends with this function,
    // so it is removed here.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void InfoScreenTest::data_texts_are_plain_and_start_at_the_left() {
    InfoApp info;
    // The licence carries markup and the name begins with right-to-left letters: a text left to
    // its defaults could render the first in bold and align the second to the right.
    info.licenses->set_row(0, {QStringLiteral("<b>MIT</b>"), QStringLiteral("שלום 1.0"), QStringLiteral("note")});
    info.shown.settle();
    const QQuickItem* name = info.item("card_name_line");
    // Also shows that the line found is the one of the changed row, on which the checks below
    // rely.
    QCOMPARE(name->property("text").toString(), QStringLiteral("שלום 1.0"));
    QCOMPARE(name->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));
    QCOMPARE(name->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(info.item("card_license_line")->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(info.item("card_license_line")->property("text").toString(), QStringLiteral("<b>MIT</b>"));
    // A note shows as a third line, 2 below the licence.
    const QQuickItem* note = info.item("card_note_line");
    QCOMPARE(colour_of(note), info.shown.app().palette().muted());
    const QQuickItem* licence = info.item("card_license_line");
    QCOMPARE(note->mapToScene({0, 0}).y(), licence->mapToScene({0, licence->height()}).y() + 2);
}

void InfoScreenTest::the_full_texts_build_only_the_rows_in_view() {
    InfoApp info;
    controller::set_static_information(info.shown.app());
    info.click("full_texts_button");
    QQuickItem* list = info.item("license_texts_list");
    QCOMPARE(list->property("count").toInt(), generated::licence_paragraphs);
    // Counts every child of the content item, including rows kept aside for reuse, so rows that
    // are built but hidden count against the limit too.
    const auto built = [&] { return list->property("contentItem").value<QQuickItem*>()->childItems().size(); };
    QVERIFY2(built() < 80, qPrintable(QString::number(built())));
    // Rows follow one another with 8 px below each paragraph.
    const QQuickItem* first = list->property("contentItem").value<QQuickItem*>()->childItems().value(0);
    QVERIFY(first);
    QCOMPARE(first->height(), first->childItems().value(0)->height() + 8);
    // The paragraph stops 12 short of its row's right edge, which keeps the text clear of the
    // vertical bar drawn over the rows.
    QCOMPARE(first->childItems().value(0)->width(), first->width() - 12);

    // Scrolling by the wheel brings other rows into view without building them all.
    const QPointF at = ShownApp::centre(list);
    for (int i = 0; i < 20; ++i) {
        QWheelEvent wheel(at, info.shown.window().mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&info.shown.window(), &wheel);
    }
    // The list moves over several frames after the events, so the position is polled until it has
    // left the top.
    QTRY_VERIFY(list->property("contentY").toReal() > 0);
    QVERIFY2(built() < 80, qPrintable(QString::number(built())));
}

void InfoScreenTest::the_rows_span_the_list_under_its_vertical_bar() {
    InfoApp info;
    // Enough cards, and below enough paragraphs, to overflow the list; the check that the bar is
    // visible confirms it for both.
    info.shown.app().set_licenses(component_rows(60));
    std::vector<QString> paragraphs(300, QStringLiteral("Un paragraphe d'une licence."));
    info.shown.app().set_license_texts(std::make_shared<StringListModel>(std::move(paragraphs)));
    info.shown.settle();

    // The cards, then the paragraphs.
    for (const char* button : {"", "full_texts_button"}) {
        // The empty name stands for the cards, shown on entry, which need no click. They have to
        // come first, since the button replaces their view.
        if (*button) info.click(button);
        QQuickItem* list = info.item(*button ? "license_texts_list" : "license_list");
        const QQuickItem* bar = noctavel_gui::test::find_below(list, QStringLiteral("vertical_bar"));
        QVERIFY(bar && bar->isVisible());
        // The bar lies over the rows' right edge, which is the list's.
        QCOMPARE(bar->x() + bar->width(), list->width());
        const QList<QQuickItem*> rows = shown_rows(list);
        QVERIFY(!rows.isEmpty());
        for (const QQuickItem* row : rows) {
            QCOMPARE(row->x(), 0.0);
            QCOMPARE(row->width(), list->width());
        }
        if (*button) QCOMPARE(rows.front()->childItems().value(0)->width(), list->width() - 12);
    }
}

void InfoScreenTest::the_horizontal_bar_leaves_the_last_card_in_view() {
    InfoApp info;
    // Row 0 gets the wide licence, so the last row, number 39, is a short one that has its width
    // only because of another row.
    info.shown.app().set_licenses(component_rows(40, 0));
    info.shown.settle();
    QQuickItem* list = info.item("license_list");
    const QQuickItem* bar = noctavel_gui::test::find_below(list, QStringLiteral("horizontal_bar"));
    QVERIFY(bar && bar->isVisible());

    QVERIFY(scroll_to_the_end(info.shown, list));
    const QList<QQuickItem*> rows = shown_rows(list);
    // The name proves that scrolling reached the last row of the model and did not merely stop
    // early.
    QCOMPARE(noctavel_gui::test::find_below(rows.back(), QStringLiteral("card_name_line"))
                 ->property("text")
                 .toString(),
             QStringLiteral("libcomponent39 1.39"));
    // The whole last card, its licence line and its bottom border, lies above the bar.
    const qreal card_bottom = rows.back()->mapToItem(list, QPointF(0, rows.back()->height())).y();
    QVERIFY2(
        card_bottom <= bar->y(),
        qPrintable(
            QStringLiteral("the last card ends at %1, the bar starts at %2").arg(card_bottom).arg(bar->y())));
    // Every card is as wide as the widest one needs.
    QVERIFY(list->property("contentWidth").toReal() > list->width());
    // Holds for short rows as well, so the cards' right edges stay aligned when the list is
    // scrolled sideways.
    for (const QQuickItem* row : rows) QCOMPARE(row->width(), list->property("contentWidth").toReal());
}

// Supplies main(), which creates the application and runs the tests. The .moc file included after
// it holds the meta-object code of the two Q_OBJECT classes defined in this source, which would
// not link without it.
QTEST_MAIN(InfoScreenTest)
#include "info_screen_test.moc"
