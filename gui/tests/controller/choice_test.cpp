// The whole choice through the real window and the real controller, with pointer and key
// events only: browse to a folder, tick, validate, remove, choose the destination and save;
// and files dropped on the window joining the selection on every screen.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <functional>

#include "app.hpp"
#include "destination.hpp"
#include "environment_table.hpp"
#include "picker.hpp"
#include "startup.hpp"
#include "support.hpp"
#include "temp_folder.hpp"

using namespace noctavel_gui;
using namespace noctavel_gui::controller;
using noctavel_gui::test::BrowsingFolder;
using noctavel_gui::test::Environment;
using noctavel_gui::test::find_below;
using noctavel_gui::test::ShownApp;
namespace fs = std::filesystem;

namespace {

// The texts of the window as assistive technology reads them, below the top bar.
QStringList texts_below_top_bar(ShownApp& shown) {
    QStringList texts;
    for (QAccessibleInterface* at : noctavel_gui::test::accessible_elements(shown.window()))
        if (at->rect().top() >= 56 && at->role() == QAccessible::StaticText)
            texts << at->text(QAccessible::Name);
    return texts;
}

// The row of the shown listing whose name is `name`; it must be in view.
QQuickItem* listed_row(ShownApp& shown, const QString& name) {
    QQuickItem* list = shown.item(QStringLiteral("listing"));
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (row->property("kind").isValid() && row->property("name").toString() == name) return row;
    ADD_FAILURE() << "no row " << name.toStdString();
    return nullptr;
}

void click_row(ShownApp& shown, const QString& name, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(&shown.window(), Qt::LeftButton, modifiers, ShownApp::centre(listed_row(shown, name)));
    shown.settle();
}

QStringList ticked_names(const PickerState& picker) {
    QStringList names;
    for (const FileEntry& e : picker.entries->rows())
        if (e.selected) names << e.name;
    return names;
}

class ChoiceTest : public ::testing::Test {
protected:
    void TearDown() override { shut_down(controller); }

    BrowsingFolder folder;
    ShownApp shown;
    Controller controller = start(shown.app(), Environment{{{"HOME", folder.path().native()}}});
};

}  // namespace

TEST_F(ChoiceTest, FromBrowsingToTheSavedDestination) {
    folder.file("docs/budget.ods", 2048);
    folder.file("docs/carte.png", 10);

    // "Parcourir…" opens the picker on the starting folder.
    shown.click(shown.item(QStringLiteral("browse_button")));
    shown.settle();
    ASSERT_TRUE(shown.slot_content(QStringLiteral("picker_slot")));
    EXPECT_EQ(shown.item(QStringLiteral("path_field"))->property("text").toString(),
              QString::fromStdString(folder.path().native()));

    // A double click enters "docs"; the release that ends it ticks nothing there.
    QTest::mouseDClick(&shown.window(), Qt::LeftButton, Qt::NoModifier,
                       ShownApp::centre(listed_row(shown, QStringLiteral("docs"))));
    shown.settle();
    EXPECT_EQ(controller.picker->current_dir, folder / "docs");
    EXPECT_EQ(ticked_names(*controller.picker), QStringList{});
    EXPECT_TRUE(texts_below_top_bar(shown).contains(QStringLiteral("0 élément(s) sélectionné(s)")));
    EXPECT_TRUE(texts_below_top_bar(shown).contains(QStringLiteral("docs")));  // its crumb

    // Rows: photos, budget.ods, carte.png, notes.txt, rapport.pdf. A click, a Ctrl-click, a
    // Shift-click from that anchor, and a Ctrl-click that unticks.
    click_row(shown, QStringLiteral("budget.ods"));
    click_row(shown, QStringLiteral("photos"), Qt::ControlModifier);
    click_row(shown, QStringLiteral("notes.txt"), Qt::ShiftModifier);
    EXPECT_EQ(ticked_names(*controller.picker),
              (QStringList{"photos", "budget.ods", "carte.png", "notes.txt"}));
    click_row(shown, QStringLiteral("carte.png"), Qt::ControlModifier);
    EXPECT_EQ(ticked_names(*controller.picker), (QStringList{"photos", "budget.ods", "notes.txt"}));
    EXPECT_TRUE(texts_below_top_bar(shown).contains(QStringLiteral("3 élément(s) sélectionné(s)")));

    // Validating brings the main screen back with the selection list, in row order.
    shown.click(shown.item(QStringLiteral("picker_validate_button")));
    shown.settle();
    ASSERT_TRUE(shown.slot_content(QStringLiteral("main_slot")));
    QStringList main_texts = texts_below_top_bar(shown);
    EXPECT_TRUE(main_texts.contains(QStringLiteral("Sélection actuelle (3 élément(s))")));
    const qsizetype photos = main_texts.indexOf(QStringLiteral("photos"));
    ASSERT_GE(photos, 0);
    EXPECT_EQ(main_texts.mid(photos, 9),
              (QStringList{"photos", "—", "✕", "📄", "budget.ods", "2.0 Ko", "✕", "📄", "notes.txt"}));

    // The remove mark of budget.ods takes that item away, and its path with it.
    QQuickItem* list = shown.item(QStringLiteral("selection_list"));
    QQuickItem* budget_mark = nullptr;
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (row->property("name").toString() == QLatin1String("budget.ods"))
            budget_mark = find_below(row, QStringLiteral("row_remove"));
    ASSERT_TRUE(budget_mark);
    shown.click(budget_mark);
    shown.settle();
    EXPECT_TRUE(texts_below_top_bar(shown).contains(QStringLiteral("Sélection actuelle (2 élément(s))")));
    EXPECT_EQ(controller.picker->selected_paths,
              (std::vector<fs::path>{folder / "docs/photos", folder / "docs/notes.txt"}));

    // The encrypting card, then the password screen's way on: the destination screen is shown,
    // then dest_open is raised. It opens on the first item's folder with the name for two items.
    shown.click(shown.item(QStringLiteral("encrypt_card")));
    shown.settle();
    shown.app().set_current_screen(4);
    ASSERT_TRUE(QMetaObject::invokeMethod(&shown.state(), "dest_open"));
    shown.settle();
    ASSERT_TRUE(shown.slot_content(QStringLiteral("destination_slot")));
    QQuickItem* name = shown.item(QStringLiteral("name_field"));
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("archive.enc"));
    EXPECT_TRUE(texts_below_top_bar(shown).contains(QStringLiteral("Enregistrer l'archive chiffrée")));

    // A click on a file gives its name; the user adds to it and saves.
    click_row(shown, QStringLiteral("rapport.pdf"));
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("rapport.pdf"));
    shown.click(name);
    QTest::keyClick(&shown.window(), Qt::Key_End);
    for (const char key : {'.', 'e', 'n', 'c'}) QTest::keyClick(&shown.window(), key);
    shown.click(shown.item(QStringLiteral("save_button")));
    EXPECT_EQ(controller.dest->output, folder / "docs/rapport.pdf.enc");
    EXPECT_EQ(controller.dest->filename, QStringLiteral("rapport.pdf.enc"));
}

TEST_F(ChoiceTest, DroppedFilesJoinTheSelectionOnEveryScreen) {
    const auto drop = [&](const QList<QUrl>& urls) { shown.drop(urls); };
    const auto url = [&](const fs::path& path) {
        // Percent-encoded bytes: a name that is not UTF-8 keeps them.
        return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path.native()).toPercentEncoding("/"));
    };
    const auto selection = [&] {
        QStringList names;
        for (const SelectedItem& item : controller.picker->selected_items->rows()) names << item.name;
        return names;
    };

    // Several items at once join one by one, in the order given; a duplicate and a missing path
    // are left out.
    drop({url(folder / "b.txt"), url(folder / "docs"), url(folder / "absent"), url(folder / "b.txt"),
          url(folder / "bad\xff.bin")});
    EXPECT_EQ(selection(), (QStringList{"b.txt", "docs", "bad\uFFFD.bin"}));
    EXPECT_EQ(controller.picker->selected_paths.back().native(), (folder / "bad\xff.bin").native());

    const struct {
        const char* screen;
        int number;
        bool picker;
        bool splash;
        const char* file;
    } screens[] = {
        {"source picker", 0, true, false, "A.txt"},
        {"password", 1, false, false, "a.txt"},
        {"progress", 2, false, false, "README"},
        {"result", 3, false, false, ".cache"},
        {"destination", 4, false, false, "lien"},
        {"information", 5, false, false, "zèbre.md"},
        {"under the splash", 0, false, true, "éclair.txt"},
    };
    QStringList expected = selection();
    for (const auto& s : screens) {
        SCOPED_TRACE(s.screen);
        shown.app().set_show_splash(s.splash);
        shown.navigate(s.number, s.picker);
        drop({url(folder / s.file)});
        expected << QString::fromUtf8(s.file);
        EXPECT_EQ(selection(), expected);
    }
    EXPECT_EQ(controller.picker->selected_paths.size(), std::size_t(expected.size()));
}

TEST_F(ChoiceTest, ADropOfManyFilesJoinsTheSelectionInOneStep) {
    // What the toolkit says meanwhile, a binding loop among it.
    static QStringList said;
    said.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { said << message; });
    const auto url = [&](const fs::path& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path.native()));
    };
    QList<QUrl> urls;
    QStringList expected;
    folder.folder("many");
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        urls << url(folder.file("many/" + name));
        expected << QString::fromStdString(name);
    }
    urls << url(folder / "many/f7.txt") << url(folder / "absent");
    shown.app().set_current_screen(0);
    shown.settle();
    QSignalSpy inserted(controller.picker->selected_items.get(), &QAbstractItemModel::rowsInserted);

    shown.drop(urls);
    qInstallMessageHandler(previous);
    QStringList names;
    for (const SelectedItem& item : controller.picker->selected_items->rows()) names << item.name;
    // The files in the order dropped, the second f7.txt and the missing path left out.
    EXPECT_EQ(names.size(), 2000);
    EXPECT_TRUE(names == expected) << "first names: " << names.mid(0, 3).join(u' ').toStdString();
    EXPECT_EQ(controller.picker->selected_paths.size(), std::size_t(2000));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(said.filter(QStringLiteral("Binding loop")), QStringList{});
    EXPECT_TRUE(texts_below_top_bar(shown).contains(QStringLiteral("Sélection actuelle (2000 élément(s))")));
}

TEST_F(ChoiceTest, EveryListingShowsItsFolderInThePathFieldOverATypedPath) {
    folder.folder("docs");
    const QString listed = QString::fromStdString((folder / "docs").native());
    const auto last_crumb = [&] {
        QQuickItem* last = nullptr;
        for (QQuickItem* crumb : shown.item(QStringLiteral("crumb_row"))->childItems())
            if (crumb->objectName() == QLatin1String("crumb")) last = crumb;
        return find_below(last, QStringLiteral("crumb_label"));
    };
    const struct {
        const char* browser;
        std::function<void()> open;
    } browsers[] = {
        {"source picker", [&] { shown.click(shown.item(QStringLiteral("browse_button"))); }},
        {"destination browser",
         [&] {
             shown.app().set_current_screen(4);
             shown.settle();
             ASSERT_TRUE(QMetaObject::invokeMethod(&shown.state(), "dest_open"));
         }},
    };
    for (const auto& b : browsers) {
        SCOPED_TRACE(b.browser);
        shown.navigate(0, false);
        b.open();
        shown.settle();
        QQuickItem* field = shown.item(QStringLiteral("path_field"));
        shown.click(field);
        QTest::keyClick(&shown.window(), Qt::Key_A, Qt::ControlModifier);
        shown.type(listed);
        QTest::keyClick(&shown.window(), Qt::Key_Return);
        shown.settle();
        ASSERT_EQ(field->property("text").toString(), listed);

        // A wrong path typed and sent: the error line, the typed text kept for mending.
        QTest::keyClick(&shown.window(), Qt::Key_A, Qt::ControlModifier);
        shown.type(QStringLiteral("/nulle/part"));
        QTest::keyClick(&shown.window(), Qt::Key_Return);
        shown.settle();
        EXPECT_TRUE(shown.find(QStringLiteral("error_line")));
        EXPECT_EQ(field->property("text").toString(), QStringLiteral("/nulle/part"));

        // The last crumb lists the same folder again: the field shows it, the error has gone.
        shown.click(last_crumb());
        shown.settle();
        EXPECT_FALSE(shown.find(QStringLiteral("error_line")));
        EXPECT_EQ(field->property("text").toString(), listed);
    }
}
