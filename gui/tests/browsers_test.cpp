// The source picker and the destination browser as the user meets them, without a controller:
// what they show and expose to assistive technology, their layout, the rows and crumbs under
// the pointer, the steps each button takes in the window, the name field, the theme, and data
// texts that stay at the left whatever their script.
#include <QtQml/qqmlextensionplugin.h>

#include <QAccessible>
#include <QPointer>
#include <QQmlContext>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <functional>
#include <tuple>

#include "app.hpp"
#include "palette.hpp"
#include "support.hpp"

// Pulls the statically linked QML plugin into this executable, so that its types are registered
// before a window loads them. The macro declares symbols that must match the plugin's own at
// global scope, so it has to stay outside the namespaces below.
Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;
using noctavel_gui::test::find_below;
using noctavel_gui::test::hidden_accessible_elements;
using noctavel_gui::test::ShownApp;

namespace {

// The values go in by position: path, type label, name, size text, folder flag, ticked flag. The
// type label comes before the name, so swapping the two still compiles and shows up as exchanged
// cells. folder_entry("photos") gives the path "/data/photos", an em dash for the size and no
// tick.
FileEntry folder_entry(const QString& name) {
    return {
        QStringLiteral("/data/") + name, QStringLiteral("Dossier"), name, QStringLiteral("—"), true, false};
}

// Name, type label and size text are free strings that need not agree with each other. The name
// goes unchanged into the path as well, line breaks and control characters included, which the
// one-line drawing test makes use of.
FileEntry file_entry(const QString& name, const QString& kind = QStringLiteral("Fichier TXT"),
                     const QString& size = QStringLiteral("12 o")) {
    return {QStringLiteral("/data/") + name, kind, name, size, false, false};
}

// The rows are moved into a shared model. A test that keeps its own pointer can go on changing
// rows after handing the model to the App, as the theme test does with set_row().
std::shared_ptr<FileEntryModel> listing(std::vector<FileEntry> rows) {
    return std::make_shared<FileEntryModel>(std::move(rows));
}

// Tests address these rows by number: 0 is the folder, 1 is notes.txt and 2 is rapport.pdf.
// Reordering them would break the expected journal entries and the checks that tell a folder row
// from a file row.
std::shared_ptr<FileEntryModel> sample_listing() {
    return listing(
        {folder_entry(QStringLiteral("photos")), file_entry(QStringLiteral("notes.txt")),
         file_entry(QStringLiteral("rapport.pdf"), QStringLiteral("Fichier PDF"), QStringLiteral("1.5 Ko"))});
}

// Crumbs for the labels given, the first one being the computer root's.
std::shared_ptr<BreadcrumbModel> crumbs(const QStringList& labels) {
    std::vector<BreadcrumbSegment> rows;
    QString path;
    // The path grows with each label. For "Poste de travail", "/", "data", "x" the paths are "",
    // "/", "/data" and "/data/x". The computer root keeps an empty path, and the endsWith test
    // stops the third crumb from becoming "//data".
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (i == 1)
            path = QStringLiteral("/");
        else if (i > 1)
            path += (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + labels[i];
        rows.push_back({path, labels[i]});
    }
    return std::make_shared<BreadcrumbModel>(std::move(rows));
}

// The order in which the window raises the browsers' callbacks and writes the navigation
// properties. Each picker_validate entry also tells whether the picker was still shown.
class Journal {
public:
    // Create the Journal once the scene is set, or the navigation that shows the screen appears in
    // the first take(). The connections and callbacks keep the address of this object, so it must
    // stay where it is, neither copied nor moved, while events can still arrive.
    explicit Journal(ShownApp& shown) {
        App& app = shown.app();
        AppState& state = shown.state();
        // The new value is read from the state when the signal arrives, so an entry such as
        // "current_screen=2" stands in the list exactly where the write happened among the
        // callbacks. Tests compare whole lists, which makes the order part of what they check.
        QObject::connect(&state, &AppState::current_screenChanged, &state, [this, &state] {
            add(QStringLiteral("current_screen=%1").arg(state.current_screen()));
        });
        // arg() writes a bool as 1 or 0, hence "show_picker=1" when the picker opens and
        // "show_picker=0" when it closes.
        QObject::connect(&state, &AppState::show_pickerChanged, &state,
                         [this, &state] { add(QStringLiteral("show_picker=%1").arg(state.show_picker())); });
        app.on_picker_navigate([this](const QString& path) { add("picker_navigate " + path); });
        app.on_picker_go_up([this] { add(QStringLiteral("picker_go_up")); });
        app.on_picker_path_submitted(
            [this](const QString& text) { add("picker_path_submitted [" + text + "]"); });
        // The three numbers are the row, Ctrl and Shift. "picker_row_pointer 1 1 0" is row 1 with
        // Ctrl held and Shift not held.
        app.on_picker_row_pointer([this](int row, bool ctrl, bool shift) {
            add(QStringLiteral("picker_row_pointer %1 %2 %3").arg(row).arg(ctrl).arg(shift));
        });
        app.on_picker_row_double_clicked(
            [this](int row) { add(QStringLiteral("picker_row_double_clicked %1").arg(row)); });
        app.on_picker_cancel([this] { add(QStringLiteral("picker_cancel")); });
        // The state is read while the callback runs. "(picker 1)" therefore proves that the window
        // validates before it closes the picker; were the steps swapped, the entry would read
        // "(picker 0)".
        app.on_picker_validate(
            [this, &state] { add(QStringLiteral("picker_validate (picker %1)").arg(state.show_picker())); });
        app.on_dest_navigate([this](const QString& path) { add("dest_navigate " + path); });
        app.on_dest_go_up([this] { add(QStringLiteral("dest_go_up")); });
        app.on_dest_path_submitted(
            [this](const QString& text) { add("dest_path_submitted [" + text + "]"); });
        app.on_dest_row_clicked([this](int row) { add(QStringLiteral("dest_row_clicked %1").arg(row)); });
        app.on_dest_row_double_clicked(
            [this](int row) { add(QStringLiteral("dest_row_double_clicked %1").arg(row)); });
        app.on_dest_filename_edited(
            [this](const QString& text) { add("dest_filename_edited [" + text + "]"); });
        app.on_dest_confirm([this] { add(QStringLiteral("dest_confirm")); });
        app.on_start_encryption([this] { add(QStringLiteral("start_encryption")); });
        app.on_start_decryption([this] { add(QStringLiteral("start_decryption")); });
    }

    // The entries since the last call.
    QStringList take() { return std::exchange(m_entries, {}); }

private:
    void add(const QString& entry) { m_entries << entry; }
    // Appended to in the order the events arrive and emptied by take(), so each comparison covers
    // just the steps since the one before.
    QStringList m_entries;
};

// The App with the picker's properties fed and the picker shown.
void show_picker(ShownApp& shown, std::shared_ptr<FileEntryModel> rows = sample_listing()) {
    // The default listing is built anew for each call, so two windows do not share one model
    // unless a test passes the same pointer to both.
    shown.app().set_picker_entries(std::move(rows));
    shown.app().set_picker_breadcrumb(
        crumbs({QStringLiteral("Poste de travail"), QStringLiteral("/"), QStringLiteral("data")}));
    shown.app().set_picker_path_input(QStringLiteral("/data"));
    // The arguments are the screen number and the picker flag: screen 0 with the flag set is the
    // picker, without it the main screen. The properties are fed first, so the panel finds its
    // data when it is built.
    shown.navigate(0, true);
}

// Screen 4 is the destination browser. This also writes a file name, which enables the save button
// and replaces a name the test set beforehand; a test that needs an empty name has to clear it
// again after this call.
void show_destination(ShownApp& shown, std::shared_ptr<FileEntryModel> rows = sample_listing()) {
    shown.app().set_dest_entries(std::move(rows));
    shown.app().set_dest_breadcrumb(
        crumbs({QStringLiteral("Poste de travail"), QStringLiteral("/"), QStringLiteral("data")}));
    shown.app().set_dest_path_input(QStringLiteral("/data"));
    shown.app().set_dest_filename(QStringLiteral("rapport.pdf.enc"));
    shown.navigate(4, false);
}

// Lets one test body run the same checks on both browsers, with equal rows, crumbs and path in
// each.
void show_browser(ShownApp& shown, bool destination) {
    if (destination)
        show_destination(shown);
    else
        show_picker(shown);
}

// The content of the picker's slot if it has one, otherwise that of the destination's slot. On
// other screens the result can be null, so call it with one of the two browsers shown.
QQuickItem* panel_of(const ShownApp& shown) {
    QQuickItem* picker = shown.slot_content(QStringLiteral("picker_slot"));
    return picker ? picker : shown.slot_content(QStringLiteral("destination_slot"));
}

// The row of the listing now showing entry `index`.
QQuickItem* row_at(const ShownApp& shown, int index) {
    // The view's content item may hold children other than rows, and their order need not follow
    // the listing. A valid "kind" property tells a row apart, and its "index" property tells which
    // entry it shows.
    QQuickItem* list = shown.item(QStringLiteral("listing"));
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (row->property("kind").isValid() && row->property("index").toInt() == index) return row;
    // Rows outside the view may not be built, so an index scrolled out of sight can end here as
    // well as one past the end. qFatal() aborts the whole program, which is why callers use the
    // result without a null check.
    qFatal("no row %d", index);
}

QList<QQuickItem*> crumb_items(const ShownApp& shown) {
    QList<QQuickItem*> result;
    for (QQuickItem* child : shown.item(QStringLiteral("crumb_row"))->childItems())
        if (child->objectName() == QLatin1String("crumb")) result << child;
    // Child order is not a promise about position, so the crumbs are sorted by x. After this,
    // items[0] is the computer root and the last one is the current folder.
    std::sort(result.begin(), result.end(), [](QQuickItem* a, QQuickItem* b) { return a->x() < b->x(); });
    return result;
}

// Counts the crumbs that contain a separator, not the separators themselves. A path of n crumbs is
// expected to give n - 1, since the last one has none.
qsizetype separator_count(const ShownApp& shown) {
    qsizetype count = 0;
    for (QQuickItem* crumb : crumb_items(shown))
        if (find_below(crumb, QStringLiteral("crumb_separator"))) ++count;
    return count;
}

QString text_of(QQuickItem* item) { return item->property("text").toString(); }

// Brings items with different parents into one coordinate system, that of the window's content, so
// that edges of the title, the listing and the buttons can be compared directly.
QRectF scene_rect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Reads an attached property such as Layout.minimumWidth. The item's own QML context is passed
// because the name "Layout" is resolved through the imports of that context. A name that cannot be
// resolved gives an invalid value, which toReal() turns into 0.
qreal layout_minimum(QQuickItem* item, const char* direction) {
    return QQmlProperty::read(item, QStringLiteral("Layout.minimum%1").arg(QLatin1String(direction)),
                              qmlContext(item))
        .toReal();
}

// One line per element that assistive technology meets below the top bar.
QStringList exposed_below_top_bar(ShownApp& shown) {
    QStringList lines;
    for (QAccessibleInterface* at : noctavel_gui::test::accessible_elements(shown.window())) {
        // The panels start 56 below the top, under the bar shared by the screens. An element that
        // starts exactly at 56 is kept; one that starts higher belongs to the bar and is left out.
        if (at->rect().top() < 56) continue;
        QString line;
        switch (at->role()) {
            case QAccessible::StaticText:
                line = "text " + at->text(QAccessible::Name);
                break;
            case QAccessible::List:
                line = QStringLiteral("list");
                break;
            case QAccessible::EditableText:
                // The value stands in brackets and the description in parentheses, where the path
                // field gives its placeholder. An empty description still leaves "()", as in
                // "field [rapport.pdf.enc] ()".
                line = "field [" + at->text(QAccessible::Value) + "] (" + at->text(QAccessible::Description) +
                       ")";
                break;
            // Qt 6.4 does not expose a Quick item's disabled state; the tests read it from the item.
            case QAccessible::Button:
                line = "button " + at->text(QAccessible::Name);
                break;
            default:
                // A role not foreseen above still gets a line. An extra element therefore makes
                // the list comparison fail with its role and name instead of going unnoticed.
                line = QStringLiteral("role %1 %2").arg(int(at->role())).arg(at->text(QAccessible::Name));
        }
        lines << line;
    }
    return lines;
}

// What both browsers expose between their title and their rows, for the crumbs and path of
// show_picker and show_destination.
const QStringList skeleton_texts{
    "text ↑",
    "text Poste de travail",
    "text ›",
    "text /",
    "text ›",
    "text data",
    "field [/data] (Saisir un chemin…)",
    "list",
};

// The scroll bars in the whole accessibility tree, shown or not.
int scroll_bars_exposed(QQuickWindow& window) {
    // Qt keeps accessibility off until a client asks for it. Turning it on here makes the tree
    // available with no screen reader running.
    QAccessible::setActive(true);
    // A std::function with a declared type is needed because the lambda calls itself through the
    // captured variable, which "auto" would not allow. A null interface counts as zero, so a child
    // that gives none does not stop the walk.
    const std::function<int(QAccessibleInterface*)> count = [&](QAccessibleInterface* at) {
        if (!at) return 0;
        int found = at->role() == QAccessible::ScrollBar ? 1 : 0;
        for (int i = 0; i < at->childCount(); ++i) found += count(at->child(i));
        return found;
    };
    return count(QAccessible::queryAccessibleInterface(&window));
}

// Sends one press and release per character to the window, so the text goes to the item that has
// the focus; click the field first. toLatin1() gives 0 for a character outside Latin-1, so keep to
// plain ASCII texts.
void type_text(QQuickWindow& window, const QString& text) {
    for (const QChar c : text) QTest::keyClick(&window, c.toLatin1());
}

}  // namespace

// Qt Test runs the private slots one after the other, and a slot ending in "_data" supplies the
// rows for the slot of the same name without that ending. Each test builds its own ShownApp, so
// none depends on what another left behind. A new test must be declared here to be run.
class BrowsersTest : public QObject {
    Q_OBJECT

private slots:
    void the_picker_shows_and_exposes_its_properties();
    void the_destination_shows_and_exposes_its_properties();
    void the_panels_are_laid_out_on_their_skeleton_data();
    void the_panels_are_laid_out_on_their_skeleton();
    void the_error_line_takes_its_height_from_the_listing();
    void a_picker_row_release_carries_its_modifiers_data();
    void a_picker_row_release_carries_its_modifiers();
    void a_double_click_on_a_picker_row_gives_the_double_click_then_the_release();
    void a_destination_row_reports_clicks_and_double_clicks();
    void rows_place_their_cells_and_stack_without_gaps();
    void names_and_crumbs_with_line_breaks_or_controls_are_drawn_on_one_line();
    void a_short_path_spreads_its_crumbs_over_the_bar();
    void a_long_path_keeps_its_crumbs_at_natural_width();
    void the_picker_buttons_take_their_steps_in_order();
    void the_destination_buttons_take_their_steps_in_order_data();
    void the_destination_buttons_take_their_steps_in_order();
    void the_information_screen_returns_to_the_picker_not_to_the_destination();
    void the_click_that_opens_a_screen_does_not_act_on_it();
    void the_path_field_submits_its_text_as_typed();
    void the_name_field_reports_every_change_of_its_text();
    void an_empty_name_field_leaves_nothing_to_save();
    void the_titles_follow_the_mode();
    void the_theme_recolours_the_rows_and_crumbs();
    void data_texts_stay_at_the_left_whatever_their_script();
};

void BrowsersTest::the_picker_shows_and_exposes_its_properties() {
    ShownApp shown;
    show_picker(shown);
    // The comparison fixes the reading order too: title, navigation, rows from top to bottom with
    // icon, name, type and size in turn, then the count and the buttons. A layout change that
    // keeps the look but reorders the elements fails here.
    QCOMPARE(exposed_below_top_bar(shown),
             (QStringList{"text Sélectionner des fichiers ou dossiers"} + skeleton_texts +
              QStringList{
                  "text 📁",
                  "text photos",
                  "text Dossier",
                  "text —",
                  "text 📄",
                  "text notes.txt",
                  "text Fichier TXT",
                  "text 12 o",
                  "text 📄",
                  "text rapport.pdf",
                  "text Fichier PDF",
                  "text 1.5 Ko",
                  "text 0 élément(s) sélectionné(s)",
                  "button Annuler",
                  "button Valider la sélection",
              }));
    // show_picker() does not feed the selected count, so this is the state with nothing ticked.
    // Cancelling has to remain possible in it.
    QVERIFY(!shown.item(QStringLiteral("picker_validate_button"))->isEnabled());
    QVERIFY(shown.item(QStringLiteral("picker_cancel_button"))->isEnabled());
    // The listing's scroll bars are not shown, so not offered either: an element without its
    // place on the screen would be one that assistive technology cannot locate.
    QCOMPARE(scroll_bars_exposed(shown.window()), 0);
    QCOMPARE(hidden_accessible_elements(shown.window()), QStringList{});

    // Any positive count enables the button; the count is written as it stands.
    shown.app().set_picker_selected_count(1);
    // Read without settle() in between: the text follows the property through a binding, in the
    // same call that writes the count.
    QCOMPARE(text_of(shown.item(QStringLiteral("selected_count_text"))),
             QStringLiteral("1 élément(s) sélectionné(s)"));
    QVERIFY(shown.item(QStringLiteral("picker_validate_button"))->isEnabled());
    shown.app().set_picker_selected_count(12345);
    QCOMPARE(text_of(shown.item(QStringLiteral("selected_count_text"))),
             QStringLiteral("12345 élément(s) sélectionné(s)"));

    // Rows changed in place show at once; a name that looks like markup stays as written.
    auto rows = shown.state().picker_entries_model();
    // This is a copy of the entry. Changing it has no effect on the screen until set_row() writes
    // it back, and that is the step that tells the view to redraw the row.
    FileEntry ticked = rows->at(1);
    ticked.selected = true;
    ticked.name = QStringLiteral("<b>gras</b>.html");
    rows->set_row(1, ticked);
    shown.settle();
    QCOMPARE(text_of(find_below(row_at(shown, 1), QStringLiteral("entry_name"))),
             QStringLiteral("<b>gras</b>.html"));
    QCOMPARE(row_at(shown, 1)->property("fill").value<QColor>(), QColor(0xdbe7ff));

    // An empty listing and an empty bar show nothing, no placeholder either.
    shown.app().set_picker_entries(listing({}));
    shown.app().set_picker_breadcrumb(std::make_shared<BreadcrumbModel>());
    shown.settle();
    const QStringList empty = exposed_below_top_bar(shown);
    QCOMPARE(empty.mid(0, 4), (QStringList{"text Sélectionner des fichiers ou dossiers", "text ↑",
                                           "field [/data] (Saisir un chemin…)", "list"}));
    // Seven elements are the four compared above plus the count text and the two buttons. Checking
    // the total shows that no row, crumb or placeholder remains between the list and the count.
    QCOMPARE(empty.size(), 7);
}

void BrowsersTest::the_destination_shows_and_exposes_its_properties() {
    ShownApp shown;
    show_destination(shown);
    // Compared with the picker, each row gives three texts instead of four: "—", "12 o" and "1.5
    // Ko" are missing. The name label and the name field take the place of the selection count.
    QCOMPARE(exposed_below_top_bar(shown),
             (QStringList{"text Enregistrer l'archive chiffrée"} + skeleton_texts +
              QStringList{
                  "text 📁",
                  "text photos",
                  "text Dossier",
                  "text 📄",
                  "text notes.txt",
                  "text Fichier TXT",
                  "text 📄",
                  "text rapport.pdf",
                  "text Fichier PDF",
                  "text Nom du fichier",
                  "field [rapport.pdf.enc] ()",
                  "button Annuler",
                  "button Enregistrer",
              }));
    // A destination row has no size cell, and offers none to assistive technology: an element
    // that is not shown has no place on the screen to be found at.
    QVERIFY(!find_below(row_at(shown, 2), QStringLiteral("entry_size"))->isVisible());
    QCOMPARE(hidden_accessible_elements(shown.window()), QStringList{});
}

// Each browser is measured at 1040 by 720 and at one other size: a smaller one for the picker, a
// larger one for the destination. This separates distances that must stay fixed from lengths that
// must follow the window.
void BrowsersTest::the_panels_are_laid_out_on_their_skeleton_data() {
    QTest::addColumn<bool>("destination");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("picker, first size") << false << 1040 << 720;
    QTest::newRow("picker, small") << false << 640 << 480;
    QTest::newRow("destination, first size") << true << 1040 << 720;
    QTest::newRow("destination, wide") << true << 1500 << 900;
}

void BrowsersTest::the_panels_are_laid_out_on_their_skeleton() {
    QFETCH(bool, destination);
    QFETCH(int, width);
    QFETCH(int, height);

    ShownApp shown;
    show_browser(shown, destination);
    shown.resize(width, height);
    QQuickItem* panel = panel_of(shown);
    // At 1040 by 720 the panel is 1040 wide and 664 high, all that the top bar leaves. The
    // distances below are counted from this rectangle.
    QCOMPARE(scene_rect(panel), QRectF(0, 56, width, height - 56));

    const QRectF title = scene_rect(shown.item(QStringLiteral("browser_title")));
    const QRectF header = scene_rect(shown.item(QStringLiteral("header_row")));
    const QRectF up = scene_rect(shown.item(QStringLiteral("up_button")));
    const QRectF bar = scene_rect(shown.item(QStringLiteral("breadcrumb_bar")));
    const QRectF field = scene_rect(shown.item(QStringLiteral("path_field")));
    const QRectF frame = scene_rect(shown.item(QStringLiteral("list_frame")));
    const QRectF list = scene_rect(shown.item(QStringLiteral("listing")));
    // The panel keeps a margin of 32 on its sides and 12 between one line and the next. The title
    // therefore starts at y = 88, which is the bar's 56 plus the margin.
    QCOMPARE(title.topLeft(), QPointF(32, 56 + 32));
    QCOMPARE(header, QRectF(32, title.bottom() + 12, width - 64, 28));
    QCOMPARE(up, QRectF(32, header.top(), 32, 28));
    // The up button ends at 64 and a gap of 8 puts the crumbs at 72. For a window 1040 wide the
    // bar is 936 wide and ends at 1008, the same right margin of 32 as the lines around it.
    QCOMPARE(bar, QRectF(72, header.top(), width - 104, 28));
    QCOMPARE(field.top(), header.bottom() + 12);
    QCOMPARE(field.height(), 32.0);
    QCOMPARE(field.left(), 32.0);
    QCOMPARE(field.width(), width - 64.0);
    QCOMPARE(frame.top(), field.bottom() + 12);
    QCOMPARE(frame.left(), 32.0);
    QCOMPARE(frame.width(), width - 64.0);
    // The listing fills its frame.
    QCOMPARE(list, frame);

    const char* cancel_name = destination ? "destination_cancel_button" : "picker_cancel_button";
    const char* action_name = destination ? "save_button" : "picker_validate_button";
    const QRectF cancel = scene_rect(shown.item(QString::fromLatin1(cancel_name)));
    const QRectF action = scene_rect(shown.item(QString::fromLatin1(action_name)));
    // The action button is tied to the right margin and the cancel button stands 12 to its left.
    // At a width of 1040 the action ends at 1008, whatever width its text gives it.
    QCOMPARE(action.right(), width - 32.0);
    QCOMPARE(cancel.right() + 12, action.left());
    QCOMPARE(action.bottom(), height - 32.0);
    QCOMPARE(cancel.height(), 32.0);
    if (destination) {
        // The name label and the row of the name field and the buttons stay at the bottom.
        const QRectF label = scene_rect(shown.item(QStringLiteral("name_label")));
        const QRectF name = scene_rect(shown.item(QStringLiteral("name_field")));
        QCOMPARE(label.top(), frame.bottom() + 12);
        QCOMPARE(label.left(), 32.0);
        QCOMPARE(name.top(), label.bottom() + 12);
        QCOMPARE(name.left(), 32.0);
        // The name field takes the width left over by the two buttons and stops 12 before the
        // cancel button, so a longer button text shortens the field and does not push the buttons
        // out.
        QCOMPARE(name.right() + 12, cancel.left());
        QCOMPARE(name.height(), 32.0);
    } else {
        const QRectF count = scene_rect(shown.item(QStringLiteral("selected_count_text")));
        QCOMPARE(count.left(), 32.0);
        QCOMPARE(frame.bottom() + 12, cancel.top());
        QCOMPARE(count.center().y(), cancel.center().y());
    }
    // The window cannot be made smaller than the panel's cells.
    QVERIFY(shown.window().minimumWidth() >= int(std::ceil(layout_minimum(panel, "Width"))));
    // Gives the check above its meaning. A layout minimum that could not be read would come back
    // as 0, and any window width would then be large enough.
    QVERIFY(layout_minimum(panel, "Width") >= 64 + 160);
}

void BrowsersTest::the_error_line_takes_its_height_from_the_listing() {
    // A fresh window for each browser, so the absence checked first cannot be the result of an
    // error line removed in the earlier pass.
    for (const bool destination : {false, true}) {
        ShownApp shown;
        show_browser(shown, destination);
        QQuickItem* frame = shown.item(QStringLiteral("list_frame"));
        QQuickItem* bottom = shown.item(destination ? QStringLiteral("save_button")
                                                    : QStringLiteral("picker_validate_button"));
        const QRectF before = scene_rect(frame);
        const QRectF bottom_before = scene_rect(bottom);
        // The line is expected not to exist at all, not merely to be hidden, since a hidden item
        // could still keep its spacing of 12 in the column.
        QVERIFY(!shown.find(QStringLiteral("error_line")));

        const QString message =
            QStringLiteral("Impossible d'ouvrir ce dossier : Permission denied (os error 13)");
        if (destination)
            shown.app().set_dest_error(message);
        else
            shown.app().set_picker_error(message);
        shown.settle();
        QQuickItem* line = shown.item(QStringLiteral("error_line"));
        QCOMPARE(text_of(line), message);
        QCOMPARE(line->property("color").value<QColor>(), QColor(0xdc2626));
        const QRectF at = scene_rect(line);
        const QRectF field = scene_rect(shown.item(QStringLiteral("path_field")));
        QCOMPARE(at.top(), field.bottom() + 12);
        QCOMPARE(at.left(), 32.0);
        // The height is rounded up to a whole pixel, which keeps the listing below it on whole
        // pixels as well.
        QCOMPARE(at.height(), std::ceil(line->implicitHeight()));
        QCOMPARE(scene_rect(frame).top(), at.bottom() + 12);
        QCOMPARE(scene_rect(frame).height(), before.height() - at.height() - 12);
        QCOMPARE(scene_rect(bottom), bottom_before);

        // Blanks alone still make a line; an empty text takes it away, and the listing grows back.
        if (destination)
            shown.app().set_dest_error(QStringLiteral("  "));
        else
            shown.app().set_picker_error(QStringLiteral("  "));
        shown.settle();
        QVERIFY(shown.find(QStringLiteral("error_line")));
        if (destination)
            shown.app().set_dest_error(QString());
        else
            shown.app().set_picker_error(QString());
        shown.settle();
        QVERIFY(!shown.find(QStringLiteral("error_line")));
        // The whole rectangle is compared, so both the line's height and its spacing of 12 must
        // have been given back.
        QCOMPARE(scene_rect(frame), before);
    }
}

void BrowsersTest::a_picker_row_release_carries_its_modifiers_data() {
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << Qt::KeyboardModifiers() << QStringLiteral("picker_row_pointer 1 0 0");
    // A column takes values of exactly its declared type. A single modifier is an enumerator and
    // has to be wrapped in Qt::KeyboardModifiers, whereas two joined with "|" already have that
    // type.
    QTest::newRow("Ctrl") << Qt::KeyboardModifiers(Qt::ControlModifier)
                          << QStringLiteral("picker_row_pointer 1 1 0");
    QTest::newRow("Shift") << Qt::KeyboardModifiers(Qt::ShiftModifier)
                           << QStringLiteral("picker_row_pointer 1 0 1");
    QTest::newRow("Ctrl and Shift") << (Qt::ControlModifier | Qt::ShiftModifier)
                                    << QStringLiteral("picker_row_pointer 1 1 1");
    QTest::newRow("Alt and Meta are ignored")
        << (Qt::AltModifier | Qt::MetaModifier) << QStringLiteral("picker_row_pointer 1 0 0");
}

void BrowsersTest::a_picker_row_release_carries_its_modifiers() {
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, expected);
    ShownApp shown;
    show_picker(shown);
    Journal journal(shown);
    QTest::mouseClick(&shown.window(), Qt::LeftButton, modifiers, ShownApp::centre(row_at(shown, 1)));
    // One click gives exactly one entry, so a row that reported both the press and the release
    // would fail here.
    QCOMPARE(journal.take(), QStringList{expected});
    // The right and middle buttons raise nothing.
    QTest::mouseClick(&shown.window(), Qt::RightButton, modifiers, ShownApp::centre(row_at(shown, 1)));
    QTest::mouseClick(&shown.window(), Qt::MiddleButton, modifiers, ShownApp::centre(row_at(shown, 1)));
    // The same modifiers were held for these two clicks, so Ctrl with the right button is covered
    // as well.
    QCOMPARE(journal.take(), QStringList{});
}

void BrowsersTest::a_double_click_on_a_picker_row_gives_the_double_click_then_the_release() {
    ShownApp shown;
    show_picker(shown);
    Journal journal(shown);
    QTest::mouseDClick(&shown.window(), Qt::LeftButton, Qt::ControlModifier,
                       ShownApp::centre(row_at(shown, 0)));
    // A double click is two presses and two releases. The first release gives the first entry, the
    // second press gives the double click and the second release gives the last entry, each with
    // Ctrl still reported. The controller thus sees the row's pointer event again after the double
    // click.
    QCOMPARE(journal.take(), (QStringList{"picker_row_pointer 0 1 0", "picker_row_double_clicked 0",
                                          "picker_row_pointer 0 1 0"}));

    // Entering a folder replaces every row, the one double-clicked included: the release is
    // still raised, and nothing of the row is read once it is gone.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("TypeError|undefined|null")));
    shown.app().on_picker_row_double_clicked([&](int row) {
        // Drops the entry of the first click's release, so that what remains for the comparison
        // comes from after the rows were replaced.
        journal.take();
        // Three rows become one while the double-clicked row is still handling its event, which is
        // what opening a folder does to the listing.
        shown.state().picker_entries_model()->replace_all({file_entry(QStringLiteral("dedans.txt"))});
        Q_UNUSED(row);
    });
    QTest::mouseDClick(&shown.window(), Qt::LeftButton, Qt::NoModifier, ShownApp::centre(row_at(shown, 0)));
    // The one entry left is the second release, reported for row 0 although the item that received
    // the press has been replaced.
    QCOMPARE(journal.take(), QStringList{"picker_row_pointer 0 0 0"});
    shown.settle();
    QCOMPARE(text_of(find_below(row_at(shown, 0), QStringLiteral("entry_name"))),
             QStringLiteral("dedans.txt"));
}

void BrowsersTest::a_destination_row_reports_clicks_and_double_clicks() {
    ShownApp shown;
    show_destination(shown);
    Journal journal(shown);
    const QPoint at = ShownApp::centre(row_at(shown, 1));
    // Three separate clicks: QTest moves the event time past the double-click interval after each
    // release, so these do not join into a double click.
    QTest::mouseClick(&shown.window(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseClick(&shown.window(), Qt::LeftButton, Qt::ControlModifier, at);
    QTest::mouseClick(&shown.window(), Qt::LeftButton, Qt::ShiftModifier, at);
    // Ctrl and Shift leave no trace here, unlike in the picker: this listing reports just the row.
    QCOMPARE(journal.take(), (QStringList{"dest_row_clicked 1", "dest_row_clicked 1", "dest_row_clicked 1"}));
    QTest::mouseClick(&shown.window(), Qt::RightButton, Qt::NoModifier, at);
    QCOMPARE(journal.take(), QStringList{});
    QTest::mouseDClick(&shown.window(), Qt::LeftButton, Qt::NoModifier, at);
    // The order differs from the picker's. Both clicks are reported first and the double click
    // comes last, whereas a picker row reports the double click before the second release. A
    // controller must not assume one order for both listings.
    QCOMPARE(journal.take(),
             (QStringList{"dest_row_clicked 1", "dest_row_clicked 1", "dest_row_double_clicked 1"}));
}

void BrowsersTest::rows_place_their_cells_and_stack_without_gaps() {
    // Twelve times 25 characters and the ending make 304 characters, far more than the name cell
    // can show at this window size.
    const QString long_name = QString(QStringLiteral("nom de fichier très long ")).repeated(12) + ".txt";
    const QString long_kind = QStringLiteral("Fichier EXTENSIONVRAIMENTLONGUE");
    for (const bool destination : {false, true}) {
        ShownApp shown;
        auto rows = listing({folder_entry(QStringLiteral("photos")), file_entry(long_name, long_kind)});
        if (destination)
            show_destination(shown, rows);
        else
            show_picker(shown, rows);
        QQuickItem* list = shown.item(QStringLiteral("listing"));
        for (const int index : {0, 1}) {
            QQuickItem* row = row_at(shown, index);
            const qreal w = row->width();
            QCOMPARE(w, list->property("visible_width").toReal());
            QCOMPARE(row->height(), 32.0);
            // Row n starts at 32 times n, so with a height of 32 the rows touch and no point
            // between two of them is left without a row.
            QCOMPARE(row->y(), 32.0 * index);
            // Gives a cell's rectangle in the row's own coordinates, so the numbers below hold
            // wherever the cell sits in the row's inner structure.
            const auto cell = [&](const char* name) {
                QQuickItem* item = find_below(row, QString::fromLatin1(name));
                return item->mapRectToItem(row, QRectF(0, 0, item->width(), item->height()));
            };
            QCOMPARE(cell("entry_icon"), QRectF(10, 0, 20, 32));
            if (destination) {
                // The cells run with gaps of 8. The name starts at 38, 8 after the icon, and ends
                // at w - 118; the type starts at w - 110, is 100 wide and leaves 10 free at the
                // right edge.
                QCOMPARE(cell("entry_name"), QRectF(38, 0, w - 156, 32));
                QCOMPARE(cell("entry_kind"), QRectF(w - 110, 0, 100, 32));
            } else {
                // With the size column present, the name ends at w - 196, the type covers w - 188
                // to w - 88 and the size w - 80 to w - 10. The name is the one cell whose width
                // depends on the row's width.
                QCOMPARE(cell("entry_name"), QRectF(38, 0, w - 234, 32));
                QCOMPARE(cell("entry_kind"), QRectF(w - 188, 0, 100, 32));
                QCOMPARE(cell("entry_size"), QRectF(w - 80, 0, 70, 32));
                QCOMPARE(
                    find_below(row, QStringLiteral("entry_size"))->property("horizontalAlignment").toInt(),
                    int(Qt::AlignRight));
            }
            QCOMPARE(text_of(find_below(row, QStringLiteral("entry_icon"))),
                     index == 0 ? QStringLiteral("📁") : QStringLiteral("📄"));
        }
        // A long name is cut with an ellipsis; a long type label is not.
        QVERIFY(find_below(row_at(shown, 1), QStringLiteral("entry_name"))->property("truncated").toBool());
        QVERIFY(!find_below(row_at(shown, 1), QStringLiteral("entry_kind"))->property("truncated").toBool());
        QCOMPARE(text_of(find_below(row_at(shown, 1), QStringLiteral("entry_kind"))), long_kind);
        // A listing of many entries builds the rows in view only, and scrolls.
        std::vector<FileEntry> many;
        // The existing model is refilled instead of being exchanged for a new one, so this also
        // covers a live view that grows from 2 to 10000 rows.
        for (int i = 0; i < 10000; ++i) many.push_back(file_entry(QStringLiteral("f%1.txt").arg(i)));
        (destination ? shown.state().dest_entries_model() : shown.state().picker_entries_model())
            ->replace_all(std::move(many));
        shown.settle();
        // Fewer than 21 rows of 32 fit into the 664 below the top bar, so 40 leaves room for rows
        // built ahead and for the view's own items, while a view that built every entry would
        // exceed it by far.
        QVERIFY(list->property("contentItem").value<QQuickItem*>()->childItems().size() < 40);
        QVERIFY(shown.item(QStringLiteral("listing_vertical_bar"))->isVisible());
        QVERIFY(!shown.item(QStringLiteral("listing_horizontal_bar"))->isVisible());
        // Just the visible bar is exposed. The horizontal one exists as an item but is not
        // offered, in line with the count of 0 for a short listing.
        QCOMPARE(scroll_bars_exposed(shown.window()), 1);
    }
}

void BrowsersTest::names_and_crumbs_with_line_breaks_or_controls_are_drawn_on_one_line() {
    // Every kind of line break a name may hold, a CR LF pair among them, each drawn as one "↵";
    // the other control characters (a tab, an escape, a bell, DEL, one of C1) each as "�".
    const QString broken = QStringLiteral(
        "un\ndeux\r\ntrois\rquatre\u2028cinq\u2029six\vsept\fhuit\u0085neuf\tdix\x1b[0monze\x07" "douze\x7f"
        "treize\u009bquatorze.txt");
    const QString shown_name = QStringLiteral(
        "un↵deux↵trois↵quatre↵cinq↵six↵sept↵huit↵neuf\uFFFDdix\uFFFD[0monze\uFFFDdouze\uFFFD"
        "treize\uFFFDquatorze.txt");
    const QString long_broken = QStringLiteral("ligne\n").repeated(40) + QStringLiteral("fin.txt");
    // Joins line count, drawn text and accessible name into one value, so a single comparison
    // shows that what is drawn and what is read aloud agree.
    const auto one_line = [](QQuickItem* text) {
        QAccessible::setActive(true);
        return std::tuple{text->property("lineCount").toInt(), text_of(text),
                          QAccessible::queryAccessibleInterface(text)->text(QAccessible::Name)};
    };
    for (const bool destination : {false, true}) {
        ShownApp shown;
        auto rows = listing({file_entry(broken), file_entry(long_broken), file_entry(QStringLiteral("après.txt"))});
        if (destination)
            show_destination(shown, rows);
        else
            show_picker(shown, rows);
        QQuickItem* name = find_below(row_at(shown, 0), QStringLiteral("entry_name"));
        QCOMPARE(one_line(name), (std::tuple{1, shown_name, shown_name}));
        // Measured against an ordinary name in the same listing. Equal heights show that no second
        // line is laid out outside the visible part of the cell.
        QCOMPARE(name->property("implicitHeight").toReal(),
                 find_below(row_at(shown, 2), QStringLiteral("entry_name"))->property("implicitHeight").toReal());
        // A long one is cut at the end of its one line.
        QQuickItem* long_name = find_below(row_at(shown, 1), QStringLiteral("entry_name"));
        QCOMPARE(long_name->property("lineCount").toInt(), 1);
        QVERIFY(long_name->property("truncated").toBool());
        // The row keeps the name as it is.
        QCOMPARE(row_at(shown, 0)->property("name").toString(), broken);
    }

    // A crumb: one line, at its natural width; the bar keeps its height and every other crumb.
    ShownApp shown;
    show_picker(shown);
    shown.app().set_picker_breadcrumb(
        crumbs({QStringLiteral("Poste de travail"), QStringLiteral("/"), broken, QStringLiteral("data")}));
    shown.settle();
    const QList<QQuickItem*> items = crumb_items(shown);
    QCOMPARE(items.size(), 4);
    QQuickItem* label = find_below(items[2], QStringLiteral("crumb_label"));
    // Index 2 is the folder with the broken name, after the computer root and "/". It goes through
    // the same replacement as the rows do.
    QCOMPARE(one_line(label), (std::tuple{1, shown_name, shown_name}));
    QCOMPARE(shown.item(QStringLiteral("crumb_row"))->height(), 28.0);
    QCOMPARE(label->height(), 28.0);
    QCOMPARE(text_of(find_below(items[3], QStringLiteral("crumb_label"))), QStringLiteral("data"));

    // A name of the selection list on the main screen.
    shown.app().set_selected_items(std::make_shared<SelectedItemModel>(
        std::vector<SelectedItem>{{QStringLiteral("/data/") + broken, broken, QStringLiteral("1 o"), false}}));
    // Leaves the picker for the main screen, where the selection list is drawn by a different row
    // that has to apply the same replacement.
    shown.navigate(0, false);
    QCOMPARE(one_line(shown.item(QStringLiteral("row_name"))), (std::tuple{1, shown_name, shown_name}));
}

void BrowsersTest::a_short_path_spreads_its_crumbs_over_the_bar() {
    ShownApp shown;
    show_picker(shown);
    Journal journal(shown);
    QQuickItem* bar = shown.item(QStringLiteral("breadcrumb_bar"));
    const QList<QQuickItem*> items = crumb_items(shown);
    QCOMPARE(items.size(), 3);
    qreal natural = 0;
    for (QQuickItem* crumb : items) natural += crumb->property("natural_width").toReal();
    // Three crumbs have two gaps of 4 between them, which belong to the used width and must not be
    // shared out.
    natural += 4 * 2;
    // The width left over is divided equally among the crumbs, whatever their own lengths. With
    // 600 to spare, each of the three gains 200.
    const qreal extra = (bar->width() - natural) / 3;
    // Makes sure there is free space to speak of. Without it the widths below would pass for a
    // layout that spreads nothing, and the clicks beside the text would have no room.
    QVERIFY(extra > 20);
    qreal x = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        QQuickItem* crumb = items[i];
        QCOMPARE(crumb->x(), x);
        QCOMPARE(crumb->width(), crumb->property("natural_width").toReal() + extra);
        QCOMPARE(crumb->height(), 28.0);
        x += crumb->width() + 4;
        QQuickItem* label = find_below(crumb, QStringLiteral("crumb_label"));
        const qreal label_natural = std::ceil(label->implicitWidth());
        // A crumb with a separator gives half of its share to the label and leaves the other half
        // around the "›". The last crumb has no separator, so its label takes the whole share.
        // With a share of 60, the labels grow by 30, 30 and 60.
        QCOMPARE(label->width(), label_natural + (i < 2 ? extra / 2 : extra));
        QCOMPARE(bool(find_below(crumb, QStringLiteral("crumb_separator"))), i < 2);
    }
    // The loop adds a gap after the last crumb too, so 4 comes off again. The crumbs then fill the
    // bar to its right edge.
    QCOMPARE(x - 4, bar->width());

    // A click in the free space right of a label opens that crumb; right of a "›" nothing.
    QQuickItem* root_label = find_below(items[0], QStringLiteral("crumb_label"));
    // Two pixels inside the label's right edge lies beyond the text, in the added space, and 14 is
    // half of the bar's height of 28.
    shown.click(root_label, QPointF(root_label->width() - 2, 14));
    QQuickItem* separator = find_below(items[0], QStringLiteral("crumb_separator"));
    shown.click(separator->parentItem(), QPointF(separator->parentItem()->width() - 2, 14));
    shown.click(find_below(items[2], QStringLiteral("crumb_label")));
    // Three clicks give two entries. The first has nothing after its space because the computer
    // root's path is empty, and the click beside the "›" is missing.
    QCOMPARE(journal.take(), (QStringList{"picker_navigate ", "picker_navigate /data"}));
    // A double click raises it twice.
    QTest::mouseDClick(&shown.window(), Qt::LeftButton, Qt::NoModifier,
                       ShownApp::centre(find_below(items[1], QStringLiteral("crumb_label"))));
    // Two entries for one double click: crumbs have no double-click step of their own, so the
    // controller has to accept the same navigation twice in a row.
    QCOMPARE(journal.take(), (QStringList{"picker_navigate /", "picker_navigate /"}));

    // One crumb: no separator; none at all: an empty bar.
    shown.app().set_picker_breadcrumb(crumbs({QStringLiteral("Poste de travail")}));
    shown.settle();
    QCOMPARE(crumb_items(shown).size(), 1);
    QVERIFY(!shown.find(QStringLiteral("crumb_separator")));
    QCOMPARE(crumb_items(shown)[0]->width(), bar->width());
    shown.app().set_picker_breadcrumb(std::make_shared<BreadcrumbModel>());
    shown.settle();
    QCOMPARE(crumb_items(shown).size(), 0);
    // With no crumbs the bar still takes up its place, and a click on it must not navigate with an
    // empty path, which would mean the computer root.
    shown.click(bar);
    QCOMPARE(journal.take(), QStringList{});
}

void BrowsersTest::a_long_path_keeps_its_crumbs_at_natural_width() {
    ShownApp shown;
    // At a width of 700 the bar is 596 wide, too narrow for the 14 crumbs built below.
    shown.resize(700, 600);
    QStringList labels{QStringLiteral("Poste de travail"), QStringLiteral("/")};
    for (int i = 0; i < 12; ++i) labels << QStringLiteral("Dossier numéro %1").arg(i);
    show_picker(shown);
    shown.app().set_picker_breadcrumb(crumbs(labels));
    shown.settle();
    Journal journal(shown);

    QQuickItem* bar = shown.item(QStringLiteral("breadcrumb_bar"));
    const QList<QQuickItem*> items = crumb_items(shown);
    QCOMPARE(items.size(), labels.size());
    qreal x = 0;
    for (QQuickItem* crumb : items) {
        QCOMPARE(crumb->x(), x);
        QCOMPARE(crumb->width(), crumb->property("natural_width").toReal());
        x += crumb->width() + 4;
    }
    // Confirms that the crumbs really overflow the bar, since the rest of the test has no meaning
    // otherwise.
    QVERIFY(x - 4 > bar->width());
    QCOMPARE(bar->property("contentWidth").toReal(), x - 4);
    QCOMPARE(bar->property("contentX").toReal(), 0.0);
    // Fourteen crumbs with thirteen separators: those outside the visible part are built as well.
    QCOMPARE(separator_count(shown), labels.size() - 1);
    // The first crumb stands at the bar's left edge; the bar clips the rest.
    QCOMPARE(scene_rect(items[0]).left(), scene_rect(bar).left());
    QVERIFY(bar->clip());

    // Dragging moves the row sideways and raises nothing; a new list does not move it back.
    const QPoint start = ShownApp::centre(bar);
    QTest::mousePress(&shown.window(), Qt::LeftButton, Qt::NoModifier, start);
    // The pointer moves left in ten steps of 20, 200 in all. Small steps let the bar recognise a
    // drag; a single jump, or a press and release with no movement, would not test the same thing.
    for (int step = 1; step <= 10; ++step) QTest::mouseMove(&shown.window(), start - QPoint(step * 20, 0));
    QTest::mouseRelease(&shown.window(), Qt::LeftButton, Qt::NoModifier, start - QPoint(200, 0));
    // After the release the row may glide on. Reading its position before it rests would give a
    // value that changes by itself before the comparison at the end.
    QTRY_VERIFY(!bar->property("moving").toBool());
    const qreal moved = bar->property("contentX").toReal();
    // The row need not follow the pointer for the full 200, since part of the movement goes into
    // recognising the drag. The limit asks for a clear shift and not for an exact one.
    QVERIFY(moved > 50);
    // The press landed in the middle of the bar, where the crumbs are. A drag that starts on a
    // crumb must not open it.
    QCOMPARE(journal.take(), QStringList{});
    labels << QStringLiteral("encore un");
    shown.app().set_picker_breadcrumb(crumbs(labels));
    shown.settle();
    QCOMPARE(bar->property("contentX").toReal(), moved);
}

void BrowsersTest::the_picker_buttons_take_their_steps_in_order() {
    ShownApp shown;
    show_picker(shown);
    Journal journal(shown);

    // Nothing ticked: the validate button neither clicks nor answers assistive technology.
    shown.click(shown.item(QStringLiteral("picker_validate_button")));
    QAccessible::setActive(true);
    QAccessibleInterface* validate =
        QAccessible::queryAccessibleInterface(shown.item(QStringLiteral("picker_validate_button")));
    // Calls the action directly, past the pointer handling. An assistive client can do so on a
    // disabled button, so the button itself has to refuse.
    validate->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(journal.take(), QStringList{});

    shown.app().set_picker_selected_count(2);
    shown.settle();
    shown.click(shown.item(QStringLiteral("picker_validate_button")));
    // Validation comes first, with the picker still shown, and the picker closes afterwards. The
    // controller can therefore still read the picker's state in its callback.
    QCOMPARE(journal.take(), (QStringList{"picker_validate (picker 1)", "show_picker=0"}));
    shown.settle();
    QVERIFY(shown.slot_content(QStringLiteral("main_slot")));

    shown.navigate(0, true);
    // Discards the entries from reopening the picker, so the next comparison starts with the
    // click.
    journal.take();
    shown.click(shown.item(QStringLiteral("picker_cancel_button")));
    // The reverse of validating: the picker is closed before the callback is raised, so a
    // controller finds it already hidden when it handles the cancellation.
    QCOMPARE(journal.take(), (QStringList{"show_picker=0", "picker_cancel"}));

    // The default action of "Annuler" takes the same steps; the up button raises go_up.
    shown.navigate(0, true);
    journal.take();
    shown.click(shown.item(QStringLiteral("up_button")));
    QAccessibleInterface* cancel =
        QAccessible::queryAccessibleInterface(shown.item(QStringLiteral("picker_cancel_button")));
    cancel->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(journal.take(), (QStringList{"picker_go_up", "show_picker=0", "picker_cancel"}));
}

void BrowsersTest::the_destination_buttons_take_their_steps_in_order_data() {
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("start");
    // The column "start" names the callback expected last, so both modes share one test body and
    // differ just in that entry.
    QTest::newRow("encrypting") << true << QStringLiteral("start_encryption");
    QTest::newRow("restoring") << false << QStringLiteral("start_decryption");
}

void BrowsersTest::the_destination_buttons_take_their_steps_in_order() {
    QFETCH(bool, encrypt);
    QFETCH(QString, start);
    ShownApp shown;
    // Set before the destination is shown, so the panel is built in the mode under test.
    shown.state().setProperty("is_encrypt_mode", encrypt);
    show_destination(shown);
    Journal journal(shown);
    shown.click(shown.item(QStringLiteral("save_button")));
    // The controller confirms the destination first, then the window moves to screen 2, and the
    // work starts last. Starting any earlier would run before the destination is settled or while
    // its browser is still on screen.
    QCOMPARE(journal.take(), (QStringList{"dest_confirm", "current_screen=2", start}));

    shown.navigate(4, false);
    journal.take();
    shown.click(shown.item(QStringLiteral("up_button")));
    shown.click(shown.item(QStringLiteral("destination_cancel_button")));
    // Going up leaves the screen as it is. Cancelling goes back to screen 1 and raises none of the
    // callbacks the Journal listens to.
    QCOMPARE(journal.take(), (QStringList{"dest_go_up", "current_screen=1"}));
}

void BrowsersTest::the_information_screen_returns_to_the_picker_not_to_the_destination() {
    ShownApp shown;
    show_picker(shown);
    Journal journal(shown);
    // A QPointer turns null when its object is destroyed, so it can show that the panel went away
    // without reading a dangling pointer.
    QPointer<QQuickItem> first = panel_of(shown);
    shown.click(shown.item(QStringLiteral("info_touch")));
    shown.settle();
    // The picker flag is passed on as the information screen left it. It was not cleared on the
    // way, which is why the picker comes back and not the main screen.
    shown.navigate(0, shown.state().show_picker());
    QVERIFY(shown.slot_content(QStringLiteral("picker_slot")));
    // An object handed to deleteLater() is destroyed when its event is delivered. Delivering those
    // events here makes the check that follows independent of when the event loop would do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    // A new instance, no listing asked for.
    QCOMPARE(journal.take(), (QStringList{"current_screen=5", "current_screen=0"}));

    show_destination(shown);
    shown.click(shown.item(QStringLiteral("info_touch")));
    shown.settle();
    // The destination's screen number is not kept: from there the way back leads to screen 0, with
    // the picker flag off, and so to the main screen.
    shown.navigate(0, false);
    QVERIFY(shown.slot_content(QStringLiteral("main_slot")));
}

void BrowsersTest::the_click_that_opens_a_screen_does_not_act_on_it() {
    ShownApp shown;
    std::vector<FileEntry> rows;
    // Folders and files alternate, and thirty rows fill the listing, so a row lies under the
    // pointer wherever the browse button happens to be.
    for (int i = 0; i < 30; ++i) rows.push_back(i % 2 ? file_entry(QStringLiteral("f%1.txt").arg(i))
                                                     : folder_entry(QStringLiteral("d%1").arg(i)));
    show_picker(shown, listing(std::move(rows)));
    // The picker's listing is in place but the main screen is shown again, so one click on the
    // browse button brings up a picker that already has rows.
    shown.navigate(0, false);
    Journal journal(shown);
    const QPoint at = ShownApp::centre(shown.item(QStringLiteral("browse_button")));

    // A double click on "Parcourir…", the picker built between its two clicks: the second one
    // lands on a row of the picker, and does nothing there.
    QTest::mouseClick(&shown.window(), Qt::LeftButton, Qt::NoModifier, at);
    // QTest advances its clock after each release to keep separate clicks apart. Taking the
    // interval back makes the next press close enough in time to count as the second half of a
    // double click.
    QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;  // the next press completes it
    // Gives the window time to build the picker between the two clicks. Without it the second
    // click could still land on the main screen and prove nothing.
    shown.settle();
    QVERIFY(shown.slot_content(QStringLiteral("picker_slot")));
    QTest::mouseClick(&shown.window(), Qt::LeftButton, Qt::NoModifier, at);
    shown.settle();
    QCOMPARE(journal.take().join(u" | "), QStringLiteral("show_picker=1"));

    // The clicks that follow act on the picker as usual, a double click among them.
    QTest::mouseClick(&shown.window(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(&shown.window(), Qt::LeftButton, Qt::NoModifier, at);
    shown.settle();
    const QStringList acted = journal.take();
    // The single click gives one entry and the double click three. Entry 0 is therefore the first
    // release, 1 and 3 are the releases of the double click, and 2 is the double click itself.
    QCOMPARE(acted.size(), 4);
    QVERIFY2(acted[0].startsWith(QStringLiteral("picker_row_pointer ")), qPrintable(acted.join(u", ")));
    QVERIFY2(acted[2].startsWith(QStringLiteral("picker_row_double_clicked ")), qPrintable(acted.join(u", ")));
}

void BrowsersTest::the_path_field_submits_its_text_as_typed() {
    for (const bool destination : {false, true}) {
        ShownApp shown;
        show_browser(shown, destination);
        Journal journal(shown);
        const QString prefix = destination ? QStringLiteral("dest") : QStringLiteral("picker");
        QQuickItem* field = shown.item(QStringLiteral("path_field"));
        shown.click(field);
        // Puts the cursor behind "/data", so the typed characters are added at the end wherever
        // the click placed it.
        QTest::keyClick(&shown.window(), Qt::Key_End);
        type_text(shown.window(), QStringLiteral("/x "));
        QCOMPARE(journal.take(), QStringList{});
        QTest::keyClick(&shown.window(), Qt::Key_Return);
        // The trailing blank is kept: "/data" and "/x " give "[/data/x ]". The window passes the
        // text on unchanged, and judging the path is left to the controller.
        QCOMPARE(journal.take(), QStringList{prefix + "_path_submitted [/data/x ]"});
        QTest::keyClick(&shown.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&shown.window(), Qt::Key_Delete);
        QTest::keyClick(&shown.window(), Qt::Key_Enter);
        // An emptied field is submitted too, here with the keypad's Enter, so the controller must
        // be ready for an empty path.
        QCOMPARE(journal.take(), QStringList{prefix + "_path_submitted []"});

        // A value set by assistive technology changes the text and raises nothing.
        QAccessible::setActive(true);
        QAccessibleInterface* at = QAccessible::queryAccessibleInterface(field);
        // Unlike the name field, which reports such a change as an edit, the path field stays
        // silent until Return or Enter is pressed.
        at->setText(QAccessible::Value, QStringLiteral("/srv"));
        QCOMPARE(text_of(field), QStringLiteral("/srv"));
        QCOMPARE(journal.take(), QStringList{});

        // Typed text not sent is gone once the panel is built again.
        if (destination)
            shown.navigate(4, false), shown.navigate(1, false), shown.navigate(4, false);
        else
            shown.navigate(0, false), shown.navigate(0, true);
        // The rebuilt panel takes its text from the path property, which the typing did not
        // change. The keyboard focus is not carried over either.
        QCOMPARE(text_of(shown.item(QStringLiteral("path_field"))), QStringLiteral("/data"));
        QVERIFY(!shown.item(QStringLiteral("path_field"))->hasActiveFocus());
    }
}

void BrowsersTest::the_name_field_reports_every_change_of_its_text() {
    ShownApp shown;
    shown.app().set_dest_filename(QString());
    show_destination(shown);
    // show_destination() has just written "rapport.pdf.enc", so the name is cleared a second time
    // to start from an empty field.
    shown.app().set_dest_filename(QString());
    shown.settle();
    Journal journal(shown);
    QQuickItem* name = shown.item(QStringLiteral("name_field"));
    QQuickItem* save = shown.item(QStringLiteral("save_button"));
    QVERIFY(!save->isEnabled());
    QVERIFY(shown.item(QStringLiteral("destination_cancel_button"))->isEnabled());

    // Typing into an empty field: one report per change, with the whole text; the button follows
    // the name the controller proposes, not the text typed.
    shown.click(name);
    type_text(shown.window(), QStringLiteral("ab"));
    QTest::keyClick(&shown.window(), Qt::Key_Backspace);
    QTest::keyClick(&shown.window(), Qt::Key_Return);
    // Typing "a", then "b", then Backspace gives three reports, each with the complete text.
    // Return adds none and does not save.
    QCOMPARE(journal.take(), (QStringList{"dest_filename_edited [a]", "dest_filename_edited [ab]",
                                          "dest_filename_edited [a]"}));
    // The field holds "a", yet the name property is still empty because no callback here writes it
    // back. Saving needs both: a name held by the controller and a text in the field.
    QVERIFY(!save->isEnabled());

    // A name written by the controller is shown and reported to no one; one blank enables saving.
    shown.app().set_dest_filename(QStringLiteral(" "));
    QCOMPARE(text_of(name), QStringLiteral(" "));
    // One blank counts as a name for the button, which tests for an empty string and does not
    // trim.
    QVERIFY(save->isEnabled());
    shown.app().set_dest_filename(QStringLiteral("rapport.pdf.enc"));
    QCOMPARE(text_of(name), QStringLiteral("rapport.pdf.enc"));
    QCOMPARE(journal.take(), QStringList{});

    // A value set by assistive technology is an edit.
    QAccessible::setActive(true);
    QAccessibleInterface* at = QAccessible::queryAccessibleInterface(name);
    at->setText(QAccessible::Value, QStringLiteral("coffre.enc"));
    QCOMPARE(journal.take(), QStringList{"dest_filename_edited [coffre.enc]"});

    // After typing another name, a click on a file row shows the name the controller holds, even
    // when that name was proposed already.
    shown.app().on_dest_row_clicked([&](int row) {
        // Plays the controller's part for a click: a file's name is written to the property, a
        // folder writes nothing. It also empties the journal, which is not compared again in this
        // test.
        journal.take();
        const FileEntry& entry = shown.state().dest_entries_model()->at(row);
        if (!entry.is_dir) shown.app().set_dest_filename(entry.name);
    });
    // The property already holds "notes.txt" when the file row is clicked, so the click writes an
    // equal value. The field must still drop the typed "zz", which a field that reacts to changed
    // values alone would not do.
    shown.app().set_dest_filename(QStringLiteral("notes.txt"));
    shown.click(name);
    type_text(shown.window(), QStringLiteral("zz"));
    journal.take();
    shown.click(row_at(shown, 1));
    QCOMPARE(text_of(name), QStringLiteral("notes.txt"));
    // A folder row leaves the typed text: the controller keeps it.
    shown.click(name);
    type_text(shown.window(), QStringLiteral("y"));
    journal.take();
    shown.click(row_at(shown, 0));
    // Row 0 is the folder, for which nothing is written, so the typed "y" survives the click.
    QCOMPARE(text_of(name), QStringLiteral("notes.txty"));
}

void BrowsersTest::an_empty_name_field_leaves_nothing_to_save() {
    ShownApp shown;
    show_destination(shown);
    Journal journal(shown);
    QQuickItem* save = shown.item(QStringLiteral("save_button"));
    QVERIFY(save->isEnabled());
    shown.click(shown.item(QStringLiteral("name_field")));
    QTest::keyClick(&shown.window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&shown.window(), Qt::Key_Backspace);
    QCOMPARE(journal.take(), QStringList{"dest_filename_edited []"});
    // The name property still holds "rapport.pdf.enc", so it is the emptied field alone that
    // disables the button here.
    QVERIFY(!save->isEnabled());
    shown.click(save);
    QAccessible::setActive(true);
    QAccessibleInterface* at = QAccessible::queryAccessibleInterface(save);
    at->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Both ways are tried, the pointer and the accessible action, and neither may confirm an empty
    // name or leave the screen.
    QCOMPARE(journal.take(), QStringList{});
    QCOMPARE(shown.state().current_screen(), 4);
    type_text(shown.window(), QStringLiteral("x"));
    // The emptied field still has the focus, so the typed character goes into it, and one
    // character is enough to enable saving again.
    QVERIFY(save->isEnabled());
}

void BrowsersTest::the_titles_follow_the_mode() {
    ShownApp shown;
    show_destination(shown);
    QQuickItem* title = shown.item(QStringLiteral("browser_title"));
    QQuickItem* label = shown.item(QStringLiteral("name_label"));
    QCOMPARE(text_of(title), QStringLiteral("Enregistrer l'archive chiffrée"));
    QCOMPARE(text_of(label), QStringLiteral("Nom du fichier"));
    // The mode changes while the panel is shown, and the same two items are read again, so their
    // texts have to follow the property without the panel being rebuilt.
    shown.state().setProperty("is_encrypt_mode", false);
    QCOMPARE(text_of(title), QStringLiteral("Choisir le dossier de destination"));
    QCOMPARE(text_of(label), QStringLiteral("Nom du dossier"));
}

void BrowsersTest::the_theme_recolours_the_rows_and_crumbs() {
    ShownApp shown;
    auto rows = sample_listing();
    FileEntry ticked = rows->at(1);
    ticked.selected = true;
    // The row is ticked before the picker is shown, and the pointer to the model is kept for the
    // change at the end of the test.
    rows->set_row(1, ticked);
    show_picker(shown, rows);
    QQuickItem* panel = panel_of(shown);
    // These items are looked up once and read again after the theme has changed, which relies on
    // the panel being recoloured and not built anew.
    QQuickItem* label = find_below(crumb_items(shown)[0], QStringLiteral("crumb_label"));
    QQuickItem* separator = shown.item(QStringLiteral("crumb_separator"));
    QQuickItem* border = shown.item(QStringLiteral("frame_border"));
    const auto colour = [](QQuickItem* item, const char* name = "color") {
        return item->property(name).value<QColor>();
    };

    struct Expected {
        QColor ticked, accent, muted, surface, border, background;
    };
    // The six values go in by position: ticked row, accent, muted text, surface, border,
    // background. Row 0 is unticked and has to stay transparent in both themes, so that the
    // surface shows through.
    const auto check = [&](const Expected& e) {
        QCOMPARE(colour(row_at(shown, 1), "fill"), e.ticked);
        QCOMPARE(colour(row_at(shown, 0), "fill"), QColor(Qt::transparent));
        QCOMPARE(colour(label), e.accent);
        QCOMPARE(colour(separator), e.muted);
        QCOMPARE(colour(shown.item(QStringLiteral("list_frame"))), e.surface);
        // The border is a grouped property, an object of its own, so its colour takes two steps to
        // reach.
        QCOMPARE(border->property("border").value<QObject*>()->property("color").value<QColor>(), e.border);
        QCOMPARE(colour(panel), e.background);
        QCOMPARE(colour(shown.item(QStringLiteral("up_button"))), e.surface);
    };
    check({0xdbe7ff, 0x2563eb, 0x6b7280, 0xffffff, 0xd1d5db, 0xf5f6f8});
    shown.click(shown.item(QStringLiteral("theme_touch")));
    check({0x2a3f66, 0x588cff, 0x9ca3af, 0x1f2126, 0x33353b, 0x16171b});
    // Recoloured in place.
    QCOMPARE(panel_of(shown), panel);

    // A row that is unticked turns transparent.
    ticked.selected = false;
    // Goes through the model that was passed to show_picker(), so the visible row changes without
    // the listing being set again.
    rows->set_row(1, ticked);
    QCOMPARE(colour(row_at(shown, 1), "fill"), QColor(Qt::transparent));
}

void BrowsersTest::data_texts_stay_at_the_left_whatever_their_script() {
    const QString hebrew = QStringLiteral("שלום עולם.txt");
    const QString arabic = QStringLiteral("مرحبا بالعالم.pdf");
    ShownApp shown;
    auto selection = std::make_shared<SelectedItemModel>();
    // Appended to an existing model before the App receives it. The name is right-to-left, while
    // the path in front of it starts in Latin letters.
    selection->append({QStringLiteral("/data/") + arabic, arabic, QStringLiteral("1 o"), false});
    shown.app().set_selected_items(selection);
    shown.settle();
    QQuickItem* selected_name = shown.item(QStringLiteral("row_name"));
    // Qt Quick aligns a text by its own direction unless told otherwise, which would put this name
    // at the right. The effective alignment is the one in use after that choice, so this is the
    // value to read.
    QCOMPARE(selected_name->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));

    show_picker(shown, listing({file_entry(hebrew), file_entry(arabic)}));
    shown.app().set_picker_breadcrumb(
        crumbs({QStringLiteral("Poste de travail"), QStringLiteral("/"), QStringLiteral("מסמכים")}));
    shown.app().set_picker_path_input(QStringLiteral("/מסמכים"));
    shown.app().set_picker_error(QStringLiteral("Impossible d'ouvrir ce dossier : ") + arabic);
    shown.settle();
    for (QQuickItem* text :
         {find_below(row_at(shown, 0), QStringLiteral("entry_name")),
          find_below(row_at(shown, 1), QStringLiteral("entry_name")),
          find_below(crumb_items(shown)[2], QStringLiteral("crumb_label")),
          shown.item(QStringLiteral("error_line")), shown.item(QStringLiteral("path_field"))}) {
        // Covers both kinds of item, drawn texts and the input field, and in the error line a
        // left-to-right sentence that ends in a right-to-left name.
        QCOMPARE(text->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));
    }

    // On screen: the name's ink begins at its cell's left edge and leaves the size column free.
    const QImage image = shown.window().grabWindow();
    QQuickItem* name = find_below(row_at(shown, 0), QStringLiteral("entry_name"));
    const QRectF cell = scene_rect(name);
    const QColor surface(0xffffff);
    // Looks for a pixel that differs from the white surface, column by column. Eight pixels are
    // left out at the top and bottom of the cell to keep to the text's own height. Scene units are
    // used as pixel positions, so the grab must have one pixel per unit.
    const auto ink_in = [&](qreal from, qreal to) {
        for (int x = int(from); x < int(to); ++x)
            for (int y = int(cell.top()) + 8; y < int(cell.bottom()) - 8; ++y)
                if (image.pixelColor(x, y) != surface) return true;
        return false;
    };
    QVERIFY(ink_in(cell.left(), cell.left() + 12));
    // The name is short and the cell several hundred pixels wide, so text at the left ends well
    // before 200. Text aligned to the right would leave ink near the cell's right edge and fail
    // here.
    QVERIFY(!ink_in(cell.left() + 200, cell.right()));
}

// Provides main(), which creates the application object and runs the slots of the class. The class
// is declared in a source file and not in a header, so the moc output has to be included after it.
QTEST_MAIN(BrowsersTest)
#include "browsers_test.moc"
