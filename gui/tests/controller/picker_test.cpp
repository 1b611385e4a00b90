// The source picker's handlers and the selection list: listing, going up, typed paths, ticking
// with click, Ctrl and Shift, entering a folder, validating, the duplicate rule and removal.
#include "picker.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cerrno>

#include "app.hpp"
#include "environment_table.hpp"
#include "startup.hpp"
#include "support.hpp"
#include "temp_folder.hpp"

using namespace noctavel_gui;
using namespace noctavel_gui::controller;
using noctavel_gui::test::BrowsingFolder;
using noctavel_gui::test::Environment;
using noctavel_gui::test::ShownApp;
namespace fs = std::filesystem;

namespace {

QString os_error(int code) { return QString::fromStdString(noctavel_core::IoError::from_os(code).text()); }

QString text_of(const fs::path& path) { return QString::fromStdString(path.native()); }

class PickerTest : public ::testing::Test {
protected:
    void TearDown() override { shut_down(controller); }

    QStringList names() const {
        QStringList result;
        for (const FileEntry& e : picker.entries->rows()) result << e.name;
        return result;
    }
    QList<int> ticked() const {
        QList<int> result;
        const auto& rows = picker.entries->rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].selected) result << int(i);
        return result;
    }
    int row_named(const QString& name) const { return int(names().indexOf(name)); }
    QStringList crumbs() const {
        QStringList result;
        for (const BreadcrumbSegment& s : state.picker_breadcrumb_model()->rows())
            result << s.label + " → " + s.path;
        return result;
    }
    QStringList selection() const {
        QStringList result;
        for (const SelectedItem& item : picker.selected_items->rows())
            result << item.name + " | " + item.size + (item.is_dir ? " | dossier" : "");
        return result;
    }
    void point(int row, bool ctrl = false, bool shift = false) {
        picker_row_pointer(shown.app(), picker, row, ctrl, shift);
    }
    void open_at(const fs::path& path) {
        picker.current_dir = path;
        picker_open(shown.app(), picker);
        ASSERT_EQ(state.picker_error(), QString()) << path;
    }

    BrowsingFolder folder;
    ShownApp shown{true, false};
    Controller controller = start(shown.app(), Environment{{{"HOME", folder.path().native()}}});
    PickerState& picker = *controller.picker;
    AppState& state = shown.state();
};

}  // namespace

TEST_F(PickerTest, OpeningListsTheStartingFolderAfresh) {
    picker_open(shown.app(), picker);
    EXPECT_EQ(picker.current_dir, folder.path());
    EXPECT_EQ(names().mid(0, 4), (QStringList{"alpha", "Beta", "docs", ".cache"}));
    EXPECT_EQ(picker.entry_paths.size(), std::size_t(picker.entries->count()));
    EXPECT_EQ(picker.entry_paths[2], folder / "docs");
    EXPECT_EQ(state.picker_path_input(), text_of(folder.path()));
    EXPECT_EQ(crumbs().first(), QStringLiteral("Poste de travail → "));
    EXPECT_EQ(crumbs().last(),
              folder.path().filename().c_str() + QStringLiteral(" → ") + text_of(folder.path()));
    EXPECT_EQ(state.picker_error(), QString());
    EXPECT_EQ(state.picker_selected_count(), 0);
    EXPECT_FALSE(picker.anchor);
    for (const FileEntry& e : picker.entries->rows()) EXPECT_FALSE(e.selected);

    // Ticks of an earlier visit are gone on the next opening, and each listing gives a new
    // crumb model.
    point(1);
    const ListModelBase* first_crumbs = state.picker_breadcrumb();
    picker_open(shown.app(), picker);
    EXPECT_EQ(ticked(), QList<int>{});
    EXPECT_EQ(state.picker_selected_count(), 0);
    EXPECT_NE(state.picker_breadcrumb(), first_crumbs);
    EXPECT_EQ(state.picker_entries(), picker.entries.get());
}

TEST_F(PickerTest, ClickCtrlAndShiftTickAsTheSequenceSays) {
    open_at(folder.path());
    ASSERT_GE(picker.entries->count(), 9);

    // A plain click on row 3 while rows 1 and 5 are ticked leaves row 3 alone, rewriting only
    // the three rows whose tick changes.
    point(1, true);
    point(5, true);
    EXPECT_EQ(ticked(), (QList<int>{1, 5}));
    QSignalSpy rewritten(picker.entries.get(), &QAbstractItemModel::dataChanged);
    point(3);
    EXPECT_EQ(ticked(), QList<int>{3});
    EXPECT_EQ(rewritten.count(), 3);
    EXPECT_EQ(state.picker_selected_count(), 1);
    // A plain click on the only ticked row keeps it.
    point(3);
    EXPECT_EQ(ticked(), QList<int>{3});

    // Shift from the anchor adds a range; a second Shift from the same anchor adds the other
    // side without unticking the first.
    point(7, false, true);
    EXPECT_EQ(ticked(), (QList<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(state.picker_selected_count(), 5);
    point(1, false, true);
    EXPECT_EQ(ticked(), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(state.picker_selected_count(), 7);
    EXPECT_EQ(picker.anchor, 3);

    // Ctrl flips one row and moves the anchor there, even when it unticks.
    point(2, true);
    EXPECT_EQ(ticked(), (QList<int>{1, 3, 4, 5, 6, 7}));
    EXPECT_EQ(state.picker_selected_count(), 6);
    EXPECT_EQ(picker.anchor, 2);
    // Ctrl and Shift together are Shift.
    point(0, true, true);
    EXPECT_EQ(ticked(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(state.picker_selected_count(), 8);
    EXPECT_EQ(picker.anchor, 2);

    // Rows outside the listing change nothing.
    for (const int outside : {-1, picker.entries->count(), 1000}) point(outside);
    EXPECT_EQ(ticked(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(picker.anchor, 2);

    // After a listing the first Shift-click ticks its row alone and becomes the anchor.
    open_at(folder.path());
    point(4, false, true);
    EXPECT_EQ(ticked(), QList<int>{4});
    EXPECT_EQ(picker.anchor, 4);
    point(6, false, true);
    EXPECT_EQ(ticked(), (QList<int>{4, 5, 6}));
}

TEST_F(PickerTest, ADoubleClickEntersAFolderAndItsReleaseTicksNothingThere) {
    open_at(folder.path());
    const int docs = row_named("docs");
    // The panel's order for a double click: the first release, then on the second one the
    // double click followed by that release.
    point(docs);
    picker_row_double_clicked(shown.app(), picker, docs);
    point(docs);
    EXPECT_EQ(picker.current_dir, folder / "docs");
    EXPECT_EQ(names(), (QStringList{"photos", "notes.txt", "rapport.pdf"}));
    EXPECT_EQ(ticked(), QList<int>{});
    EXPECT_EQ(state.picker_selected_count(), 0);
    EXPECT_FALSE(picker.anchor);
    // The next click is the user's own again.
    point(1);
    EXPECT_EQ(ticked(), QList<int>{1});

    // A file row, or a row outside, is not entered; the release that follows ticks as usual.
    picker_row_double_clicked(shown.app(), picker, 2);
    point(2);
    EXPECT_EQ(picker.current_dir, folder / "docs");
    EXPECT_EQ(ticked(), QList<int>{2});
    picker_row_double_clicked(shown.app(), picker, 3);
    picker_row_double_clicked(shown.app(), picker, -1);
    EXPECT_EQ(picker.current_dir, folder / "docs");

    // A folder that can no longer be listed is not entered: the error line tells why and the
    // release ticks the row it was aimed at.
    fs::remove(folder / "docs/photos");
    picker_row_double_clicked(shown.app(), picker, 0);
    point(0);
    EXPECT_EQ(state.picker_error(), QStringLiteral("Impossible d'ouvrir ce dossier : ") + os_error(ENOENT));
    EXPECT_EQ(picker.current_dir, folder / "docs");
    EXPECT_EQ(ticked(), QList<int>{0});
}

TEST_F(PickerTest, GoingUpTakesTheParentByItsText) {
    open_at(folder / "docs/photos");
    picker_go_up(shown.app(), picker);
    EXPECT_EQ(picker.current_dir, folder / "docs");

    // A folder entered as x/.. lists x's parent but keeps its own text; going up lists x.
    open_at(folder.path().native() + "/docs/..");
    EXPECT_EQ(names().mid(0, 3), (QStringList{"alpha", "Beta", "docs"}));
    EXPECT_EQ(state.picker_path_input(), text_of(folder.path()) + "/docs/..");
    EXPECT_TRUE(crumbs().last().startsWith(QStringLiteral("docs → ")));
    picker_go_up(shown.app(), picker);
    EXPECT_EQ(picker.current_dir, folder / "docs");

    // From "/" the computer root is listed; there, going up does nothing.
    open_at("/");
    picker_go_up(shown.app(), picker);
    EXPECT_EQ(picker.current_dir, fs::path());
    EXPECT_EQ(names().first(), QStringLiteral("Disque local (/)"));
    EXPECT_EQ(picker.entries->at(0).kind, QStringLiteral("Lecteur"));
    EXPECT_EQ(crumbs(), QStringList{"Poste de travail → "});
    const QStringList root = names();
    picker_go_up(shown.app(), picker);
    EXPECT_EQ(picker.current_dir, fs::path());
    EXPECT_EQ(names(), root);
}

TEST_F(PickerTest, ATypedPathIsTrimmedThenCheckedBeforeItIsListed) {
    open_at(folder / "docs");
    const QStringList docs = names();
    point(0);
    const struct {
        QString text;
        QString error;
    } refused[] = {
        {text_of(folder / "absent"), "Chemin introuvable : " + os_error(ENOENT)},
        {QString(), "Chemin introuvable : " + os_error(ENOENT)},
        {QStringLiteral(" \t\u00a0\u2003 "), "Chemin introuvable : " + os_error(ENOENT)},
        {text_of(folder / "b.txt"), QStringLiteral("Ce chemin n'est pas un dossier.")},
        {text_of(folder / "b.txt/x"), "Chemin introuvable : " + os_error(ENOTDIR)},
    };
    for (const auto& c : refused) {
        picker_path_submitted(shown.app(), picker, c.text);
        EXPECT_EQ(state.picker_error(), c.error) << c.text.toStdString();
        // Nothing else changes.
        EXPECT_EQ(picker.current_dir, folder / "docs");
        EXPECT_EQ(names(), docs);
        EXPECT_EQ(ticked(), QList<int>{0});
        EXPECT_EQ(state.picker_selected_count(), 1);
        EXPECT_EQ(state.picker_path_input(), text_of(folder / "docs"));
    }

    // Unicode blanks around the path go; a link counts by its target.
    picker_path_submitted(shown.app(), picker,
                          QStringLiteral("\u3000 ") + text_of(folder / "lien") + "\u2028\n");
    EXPECT_EQ(state.picker_error(), QString());
    EXPECT_EQ(picker.current_dir, folder / "lien");
    EXPECT_EQ(state.picker_path_input(), text_of(folder / "lien"));
    EXPECT_EQ(names(), QStringList{});
}

TEST_F(PickerTest, AFailedListingKeepsEverythingButTheErrorLine) {
    open_at(folder / "docs");
    point(1);
    const ListModelBase* crumbs_before = state.picker_breadcrumb();
    navigate_to(shown.app(), picker, folder / "absent");
    EXPECT_EQ(state.picker_error(), QStringLiteral("Impossible d'ouvrir ce dossier : ") + os_error(ENOENT));
    EXPECT_EQ(picker.current_dir, folder / "docs");
    EXPECT_EQ(ticked(), QList<int>{1});
    EXPECT_EQ(picker.anchor, 1);
    EXPECT_EQ(state.picker_selected_count(), 1);
    EXPECT_EQ(state.picker_breadcrumb(), crumbs_before);
    EXPECT_EQ(state.picker_path_input(), text_of(folder / "docs"));

    // The next good listing clears the line.
    picker_go_up(shown.app(), picker);
    EXPECT_EQ(state.picker_error(), QString());
}

TEST_F(PickerTest, ACrumbOpensItsFolderEvenWhenItsNameIsNotUtf8) {
    const fs::path odd = folder.folder("bad\xfe dir/inner");
    open_at(odd);
    const QString odd_text = text_of(folder.path()) + QStringLiteral("/bad\uFFFD dir");
    EXPECT_EQ(crumbs().at(crumbs().size() - 2), QStringLiteral("bad\uFFFD dir → ") + odd_text);
    EXPECT_EQ(state.picker_path_input(), odd_text + "/inner");

    picker_navigate(shown.app(), picker, odd_text);
    EXPECT_EQ(state.picker_error(), QString());
    EXPECT_EQ(picker.current_dir.native(), folder.path().native() + "/bad\xfe dir");
    EXPECT_EQ(names(), QStringList{"inner"});

    // A text that no crumb shows is taken as it stands; the computer root's crumb is empty.
    picker_navigate(shown.app(), picker, text_of(folder / "docs"));
    EXPECT_EQ(picker.current_dir, folder / "docs");
    picker_navigate(shown.app(), picker, QString());
    EXPECT_EQ(picker.current_dir, fs::path());
    EXPECT_EQ(names().first(), QStringLiteral("Disque local (/)"));
}

TEST_F(PickerTest, ValidatingAddsTheTickedRowsInRowOrder) {
    open_at(folder.path());
    const int lien = row_named("lien");
    const int b = row_named("b.txt");
    const int odd = row_named(QStringLiteral("bad\uFFFD.bin"));
    const int docs = row_named("docs");
    point(lien, true);
    point(b, true);
    point(odd, true);
    point(docs, true);
    picker_validate(picker);
    // A link to a folder becomes a folder item; the name that is not UTF-8 keeps its bytes.
    EXPECT_EQ(selection(), (QStringList{"docs | — | dossier", "b.txt | 1.5 Ko", "bad\uFFFD.bin | 5 o",
                                        "lien | — | dossier"}));
    ASSERT_EQ(picker.selected_paths.size(), 4u);
    EXPECT_EQ(picker.selected_paths[2].native(), (folder / "bad\xff.bin").native());
    EXPECT_EQ(picker.selected_items->at(2).path, text_of(folder.path()) + QStringLiteral("/bad\uFFFD.bin"));
    // The ticks, the count and the anchor stay.
    EXPECT_EQ(state.picker_selected_count(), 4);
    EXPECT_EQ(picker.anchor, docs);

    // Rows already in the list add nothing; the others still go in.
    const int readme = row_named("README");
    point(readme, true);
    picker_validate(picker);
    EXPECT_EQ(selection().size(), 5);
    EXPECT_EQ(selection().last(), QStringLiteral("README | 1023 o"));

    // Reopening lists the same folder with nothing ticked.
    picker_open(shown.app(), picker);
    EXPECT_EQ(ticked(), QList<int>{});
    EXPECT_EQ(state.picker_selected_count(), 0);
    EXPECT_EQ(picker.current_dir, folder.path());
}

TEST_F(PickerTest, TheSelectionHoldsEachPathOnceAsTheSystemSpellsIt) {
    const fs::path a = folder / "A.txt";
    const std::vector<fs::path> given{
        a,
        a,                                    // the same bytes again
        folder / "absent",                    // leads nowhere
        folder / "lien",                      // a link to a folder
        folder.path().native() + "/./A.txt",  // another spelling is another item
        folder / "a.txt",                     // so is another case
        fs::path("/"),                        // a path without a name is named by itself
        fs::path(),
        folder / "bad\xff.bin",
        folder / "bad\xfe.bin",  // same text as the one above, not the same file: it does not exist
    };
    add_paths_to_selection(picker, given);
    EXPECT_EQ(selection(), (QStringList{"A.txt | 1 o", "lien | — | dossier", "A.txt | 1 o", "a.txt | 2 o",
                                        "/ | — | dossier", "bad\uFFFD.bin | 5 o"}));
    ASSERT_EQ(picker.selected_paths.size(), 6u);
    EXPECT_EQ(picker.selected_paths[2].native(), folder.path().native() + "/./A.txt");
    EXPECT_EQ(picker.selected_items->at(2).path, text_of(folder.path()) + "/./A.txt");

    // Two files whose names differ only in bytes that are not UTF-8 share their text, and are
    // still two items.
    folder.file("bad\xfe.bin", 7);
    add_paths_to_selection(picker, std::vector<fs::path>{folder / "bad\xfe.bin", folder / "bad\xff.bin"});
    EXPECT_EQ(selection().size(), 7);
    EXPECT_EQ(selection().last(), QStringLiteral("bad\uFFFD.bin | 7 o"));
    for (int i = 0; i < picker.selected_items->count(); ++i)
        EXPECT_EQ(picker.selected_items->at(i).path,
                  QString::fromUtf8(picker.selected_paths[std::size_t(i)].native()));
}

TEST_F(PickerTest, RemovingTakesOneItemAndItsPath) {
    add_paths_to_selection(picker,
                           std::vector<fs::path>{folder / "A.txt", folder / "b.txt", folder / "README"});
    for (const int outside : {-1, 3, 1000}) remove_selected_item(picker, outside);
    EXPECT_EQ(selection().size(), 3);

    remove_selected_item(picker, 1);
    EXPECT_EQ(selection(), (QStringList{"A.txt | 1 o", "README | 1023 o"}));
    EXPECT_EQ(picker.selected_paths, (std::vector<fs::path>{folder / "A.txt", folder / "README"}));
    // The path removed may come back.
    add_paths_to_selection(picker, std::vector<fs::path>{folder / "b.txt"});
    EXPECT_EQ(picker.selected_paths.back(), folder / "b.txt");
    remove_selected_item(picker, 0);
    remove_selected_item(picker, 0);
    remove_selected_item(picker, 0);
    EXPECT_EQ(selection(), QStringList{});
    EXPECT_TRUE(picker.selected_paths.empty());
}

TEST(PickerStart, AnEmptyHomeOpensOnTheComputerRoot) {
    ShownApp shown(true, false);
    Controller controller = start(shown.app(), Environment{{{"HOME", ""}}});
    picker_open(shown.app(), *controller.picker);
    EXPECT_EQ(controller.picker->entries->at(0).name, QStringLiteral("Disque local (/)"));
    EXPECT_EQ(controller.picker->entry_paths[0], "/");
    EXPECT_EQ(shown.state().picker_path_input(), QString());
    shut_down(controller);
}
