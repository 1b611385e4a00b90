// The destination browser's handlers and the proposed names: the container and restore-folder
// proposals, opening on the first item's folder, taking a file's name, typing a name, and the
// output fixed by a confirm.
#include "destination.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "app.hpp"
#include "environment_table.hpp"
#include "picker.hpp"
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

// Decodes the native bytes as UTF-8, so the result equals a shown path only when the path is valid
// UTF-8; other bytes would turn into U+FFFD.
QString text_of(const fs::path& path) { return QString::fromStdString(path.native()); }

}  // namespace

TEST(OutputNaming, ProposesAContainerBesideTheFirstItem) {
    const struct {
        // In selection order: the first path gives the folder, and entries are counted as they
        // stand. The same file listed twice therefore counts as two items and gives "archive.enc".
        std::vector<fs::path> paths;
        fs::path proposed;
    } cases[] = {
        {{"/docs/rapport.pdf"}, "/docs/rapport.pdf.enc"},
        {{"/docs/Photos"}, "/docs/Photos.enc"},
        {{"/docs/Photos/"}, "/docs/Photos.enc"},
        {{"/docs/a.txt", "/srv/b.txt"}, "/docs/archive.enc"},
        {{"/docs/a.txt", "/docs/a.txt"}, "/docs/archive.enc"},
        // Without a name of its own the item gives "archive.enc", beside it or bare at the top.
        {{"/"}, "archive.enc"},
        {{"/docs/.."}, "/docs/archive.enc"},
        {{"relatif.txt"}, "relatif.txt.enc"},
        {{"/docs/\xff.bin"}, "/docs/\xff.bin.enc"},
    };
    // Compares the native text because fs::path equality works component by component and would
    // let "/docs//a.enc" pass for "/docs/a.enc". The failure message reads paths[0], so a case
    // needs at least one path.
    for (const auto& c : cases)
        EXPECT_EQ(default_output_path(c.paths).native(), c.proposed.native()) << c.paths[0];
}

// Only the last extension goes before "_dechiffre" is added: "sauv.tar.enc" gives
// "sauv.tar_dechiffre". A leading dot starts no extension, so ".coffre" stays whole, while the
// lone final dot of "coffre." is dropped.
TEST(OutputNaming, ProposesARestoreFolderNamedAfterTheArchive) {
    const struct {
        fs::path archive;
        fs::path proposed;
    } cases[] = {
        {"/docs/coffre.enc", "/docs/coffre_dechiffre"}, {"/sauv.tar.enc", "/sauv.tar_dechiffre"},
        {"/docs/notes", "/docs/notes_dechiffre"},       {"/docs/.coffre", "/docs/.coffre_dechiffre"},
        {"/docs/coffre.", "/docs/coffre_dechiffre"},    {"/", "archive_dechiffre"},
        {"/docs/..", "/docs/archive_dechiffre"},        {"/docs/\xff.enc", "/docs/\xff_dechiffre"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_decrypt_dir(c.archive).native(), c.proposed.native()) << c.archive;
}

namespace {

// Calls the destination handlers directly on a started controller, then reads both the
// controller's DestState and the window's AppState. Member order matters: the folder's path is
// needed to start the controller, the window must exist before it, and the references bind to what
// these objects hold.
class DestinationTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the controller is shut down while the window and
    // the folder still exist.
    void TearDown() override { shut_down(controller); }

    // Adds to what the test has already selected: a second call lengthens the selection and leaves
    // its first item first.
    void select(std::vector<fs::path> paths) { add_paths_to_selection(picker, paths); }
    // setProperty returns false for a property the class does not declare, so the assertion
    // catches a misspelt or renamed one.
    void set_encrypt_mode(bool encrypt) { ASSERT_TRUE(state.setProperty("is_encrypt_mode", encrypt)); }
    QStringList names() const {
        QStringList result;
        for (const FileEntry& e : dest.entries->rows()) result << e.name;
        return result;
    }
    // Gives -1 when no row has that name, and the handlers ignore -1 as a click outside the rows.
    // A wrong name therefore looks like a click that does nothing.
    int row_named(const QString& name) const { return int(names().indexOf(name)); }

    BrowsingFolder folder;
    ShownApp shown{true, false};
    // HOME points at the temporary folder, which makes it the starting folder in place of the real
    // home of whoever runs the tests.
    Controller controller = start(shown.app(), Environment{{{"HOME", folder.path().native()}}});
    PickerState& picker = *controller.picker;
    DestState& dest = *controller.dest;
    AppState& state = shown.state();
};

}  // namespace

TEST_F(DestinationTest, OpeningProposesFolderAndNameFromTheSelection) {
    // Nothing selected: nothing changes, and no folder is listed.
    dest_open(shown.app(), picker, dest);
    EXPECT_EQ(state.dest_filename(), QString());
    EXPECT_EQ(dest.entries->count(), 0);
    // The starting folder is already set from HOME, although its rows have not been read yet.
    EXPECT_EQ(dest.current_dir, folder.path());

    select({folder / "docs/rapport.pdf"});
    dest_open(shown.app(), picker, dest);
    EXPECT_EQ(dest.current_dir, folder / "docs");
    EXPECT_EQ(names(), (QStringList{"photos", "notes.txt", "rapport.pdf"}));
    EXPECT_EQ(dest.filename, QStringLiteral("rapport.pdf.enc"));
    // The name is held twice: dest.filename is what a confirm uses, state.dest_filename is what
    // the window is given. Opening sets both.
    EXPECT_EQ(state.dest_filename(), QStringLiteral("rapport.pdf.enc"));
    EXPECT_EQ(state.dest_path_input(), text_of(folder / "docs"));
    EXPECT_EQ(state.dest_breadcrumb_model()->rows().back().label, QStringLiteral("docs"));
    EXPECT_EQ(state.dest_error(), QString());
    EXPECT_FALSE(dest.output);

    // Two items: archive.enc in the first one's folder.
    select({folder / "b.txt"});
    dest_open(shown.app(), picker, dest);
    EXPECT_EQ(dest.current_dir, folder / "docs");
    EXPECT_EQ(state.dest_filename(), QStringLiteral("archive.enc"));

    // Restoring proposes from the first item alone.
    set_encrypt_mode(false);
    // The selection still holds two items, yet no "archive" name appears: "rapport.pdf" loses
    // ".pdf" and gains the suffix, though it is no ".enc" file.
    dest_open(shown.app(), picker, dest);
    EXPECT_EQ(state.dest_filename(), QStringLiteral("rapport_dechiffre"));
    EXPECT_EQ(dest.current_dir, folder / "docs");
}

TEST_F(DestinationTest, ASelectedTopFolderProposesABareNameAtTheComputerRoot) {
    select({"/"});
    dest_open(shown.app(), picker, dest);
    // The proposal for "/" is a bare "archive.enc" with no folder part, and the empty path stands
    // for the computer root.
    EXPECT_EQ(dest.current_dir, fs::path());
    EXPECT_EQ(state.dest_filename(), QStringLiteral("archive.enc"));
    // Only the first row is checked, as the volumes after it depend on the machine running the
    // test.
    EXPECT_EQ(names().first(), QStringLiteral("Disque local (/)"));
    // Saving there gives the bare name.
    dest_confirm(dest);
    EXPECT_EQ(dest.output, fs::path("archive.enc"));
}

TEST_F(DestinationTest, AFileRowGivesItsNameAFolderRowDoesNot) {
    select({folder / "docs/rapport.pdf"});
    dest_open(shown.app(), picker, dest);
    // In the second pass the shown name is already "notes.txt", but dest.filename still holds
    // "autre.enc", so the check on dest.filename proves that the click works when restoring too.
    for (const bool encrypt : {true, false}) {
        set_encrypt_mode(encrypt);
        dest_row_clicked(shown.app(), dest, row_named("notes.txt"));
        EXPECT_EQ(state.dest_filename(), QStringLiteral("notes.txt"));
        EXPECT_EQ(dest.filename, QStringLiteral("notes.txt"));
        dest_filename_edited(dest, QStringLiteral("autre.enc"));
        dest_row_clicked(shown.app(), dest, row_named("photos"));
        EXPECT_EQ(dest.filename, QStringLiteral("autre.enc"));
        // "docs" lists three rows, 0 to 2, so 3 is the first index past the end.
        for (const int outside : {-1, 3}) dest_row_clicked(shown.app(), dest, outside);
        EXPECT_EQ(dest.filename, QStringLiteral("autre.enc"));
    }

    // A typed name is kept as typed; the name shown in the field's source stays.
    dest_filename_edited(dest, QStringLiteral(" tapé "));
    EXPECT_EQ(dest.filename, QStringLiteral(" tapé "));
    EXPECT_EQ(state.dest_filename(), QStringLiteral("notes.txt"));
    dest_confirm(dest);
    EXPECT_EQ(dest.output, folder / "docs/ tapé ");
}

TEST_F(DestinationTest, ADoubleClickEntersAFolderOnly) {
    select({folder / "b.txt"});
    dest_open(shown.app(), picker, dest);
    dest_row_double_clicked(shown.app(), dest, row_named("b.txt"));
    dest_row_double_clicked(shown.app(), dest, -1);
    // The count is one past the last row; like -1 and the row of a file, it must leave the folder
    // unchanged.
    dest_row_double_clicked(shown.app(), dest, dest.entries->count());
    EXPECT_EQ(dest.current_dir, folder.path());
    dest_row_double_clicked(shown.app(), dest, row_named("docs"));
    EXPECT_EQ(dest.current_dir, folder / "docs");
    // The name proposed stays across navigation.
    EXPECT_EQ(state.dest_filename(), QStringLiteral("b.txt.enc"));
    dest_confirm(dest);
    // The folder now shown is used, not the one the proposal came from: "b.txt" lies in the
    // starting folder, but its container goes into "docs".
    EXPECT_EQ(dest.output, folder / "docs/b.txt.enc");
}

TEST_F(DestinationTest, TheConfirmJoinsTheFolderShownWithTheName) {
    select({folder / "b.txt"});
    dest_open(shown.app(), picker, dest);
    const struct {
        QString typed;
        std::optional<fs::path> output;
    } cases[] = {
        {QStringLiteral("coffre.enc"), folder / "coffre.enc"},
        {QStringLiteral("sous/coffre.enc"), folder / "sous/coffre.enc"},
        // An absolute name replaces the folder.
        {QStringLiteral("/srv/coffre.enc"), fs::path("/srv/coffre.enc")},
        // An emptied name would make the folder itself the output: the confirm changes nothing.
        {QString(), fs::path("/srv/coffre.enc")},
    };
    // The cases share one DestState and run in order: the last expects the output left by the one
    // before it, so moving or inserting a case changes what it must expect.
    for (const auto& c : cases) {
        dest_filename_edited(dest, c.typed);
        dest_confirm(dest);
        EXPECT_EQ(dest.output, c.output) << c.typed.toStdString();
    }
    // Before any output, an empty name leaves none.
    dest.output.reset();
    // The name is still the empty one typed by the last case.
    dest_confirm(dest);
    EXPECT_FALSE(dest.output);
}

TEST_F(DestinationTest, NamesThatAreNotUtf8KeepTheirBytesIntoTheOutput) {
    select({folder / "bad\xff.bin"});
    dest_open(shown.app(), picker, dest);
    EXPECT_EQ(state.dest_filename(), QStringLiteral("bad\uFFFD.bin.enc"));
    // Confirming without typing must use the bytes kept in dest.filename's source, not the text
    // shown; rebuilt from that text, the name would hold the encoding of U+FFFD instead of 0xFF.
    dest_confirm(dest);
    EXPECT_EQ(dest.output->native(), (folder / "bad\xff.bin.enc").native());

    // So does the name of a file clicked in the listing.
    dest_row_clicked(shown.app(), dest, row_named(QStringLiteral("bad\uFFFD.bin")));
    dest_confirm(dest);
    EXPECT_EQ(dest.output->native(), (folder / "bad\xff.bin").native());

    set_encrypt_mode(false);
    dest_open(shown.app(), picker, dest);
    dest_confirm(dest);
    // The proposal comes from the selected item again, not from the name clicked before. In the
    // literal, the underscore ends the \xff escape; a hexadecimal digit there would be read as
    // part of it.
    EXPECT_EQ(dest.output->native(), (folder / "bad\xff_dechiffre").native());
}

TEST_F(DestinationTest, NavigatesLikeThePicker) {
    select({folder / "docs/notes.txt"});
    dest_open(shown.app(), picker, dest);
    const QStringList docs = names();

    // Typed paths: blanks trimmed, errors in the destination's own line, the listing kept.
    dest_path_submitted(shown.app(), dest, text_of(folder / "b.txt"));
    EXPECT_EQ(state.dest_error(), QStringLiteral("Ce chemin n'est pas un dossier."));
    // Trimmed to nothing, a typed path is reported as not found, whereas dest_navigate with an
    // empty path, further down, opens the computer root.
    dest_path_submitted(shown.app(), dest, QStringLiteral("  "));
    EXPECT_EQ(state.dest_error(), "Chemin introuvable : " +
                                      QString::fromStdString(noctavel_core::IoError::from_os(ENOENT).text()));
    EXPECT_EQ(names(), docs);
    // The picker has an error line of its own in the same AppState, which the destination's errors
    // must not touch.
    EXPECT_EQ(state.picker_error(), QString());
    dest_path_submitted(shown.app(), dest, "  " + text_of(folder / "docs/photos") + "\t");
    EXPECT_EQ(state.dest_error(), QString());
    // The field receives the trimmed path, without the spaces and the tab typed around it.
    EXPECT_EQ(state.dest_path_input(), text_of(folder / "docs/photos"));

    dest_go_up(shown.app(), dest);
    EXPECT_EQ(dest.current_dir, folder / "docs");
    dest_navigate(shown.app(), dest, text_of(folder.path()));
    EXPECT_EQ(dest.current_dir, folder.path());
    dest_navigate(shown.app(), dest, QString());
    EXPECT_EQ(dest.current_dir, fs::path());
    // The computer root has nothing above it, so going up stays there.
    dest_go_up(shown.app(), dest);
    EXPECT_EQ(dest.current_dir, fs::path());

    // A failed listing keeps the rows and crumbs under the error line; filename and output stay.
    dest_filename_edited(dest, QStringLiteral("x.enc"));
    dest_confirm(dest);
    // Keeps the model's address, not its rows: the later comparison requires the same object to
    // remain in place, and a new model with equal crumbs would fail it.
    const ListModelBase* crumbs = state.dest_breadcrumb();
    const QStringList root = names();
    navigate_dest_to(shown.app(), dest, folder / "absent");
    EXPECT_TRUE(state.dest_error().startsWith(QStringLiteral("Impossible d'ouvrir ce dossier : ")));
    EXPECT_EQ(names(), root);
    EXPECT_EQ(state.dest_breadcrumb(), crumbs);
    EXPECT_EQ(dest.filename, QStringLiteral("x.enc"));
    // The confirm was made at the computer root, where the empty folder joined with the name adds
    // no separator.
    EXPECT_EQ(dest.output, fs::path("x.enc"));
}
