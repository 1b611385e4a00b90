// The operation runner: refusals, accepted starts, progress, cancellation, results, a start
// request while an operation runs, and the stop when the window closes. A fake engine decides
// the timing where it matters; the real engine, at its cheapest cost, gives the outcomes.
#include "runner.hpp"

#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <thread>

#include "app.hpp"
#include "destination.hpp"
#include "operation_support.hpp"
#include "password.hpp"
#include "picker.hpp"
#include "support.hpp"
#include "test_support.hpp"
#include "ui_thread.hpp"

using namespace noctavel_gui;
using namespace noctavel_gui::controller;
using noctavel_core::IoError;
using noctavel_core::IoKind;
using noctavel_core::archive::ArchiveError;
using noctavel_core::archive::ArchiveWarning;
using noctavel_core::format::FormatError;
using noctavel_core::format::ProgressUpdate;
using noctavel_gui::test::FakeEngine;
using noctavel_gui::test::ShownApp;
using noctavel_gui::test::wait_until;
using noctavel_gui::test::WriteJournal;
using noctavel_test::archive_stream;
using noctavel_test::kCheapest;
using noctavel_test::list_names;
using noctavel_test::no_temporaries;
using noctavel_test::read_file;
using noctavel_test::ScratchDir;
using noctavel_test::write_container_of_stream;
using noctavel_test::write_file;
namespace fs = std::filesystem;

namespace {

// Long enough and varied enough to pass the strength check that turns down "motdepasse12". The
// mismatch case changes only its last digit.
constexpr const char* strong_password = "tulipe-orage-velours-1987";

// The three result properties read together, so that one comparison covers the flag, the title and
// the detail.
struct Shown {
    bool success;
    QString title;
    QString detail;
    friend bool operator==(const Shown&, const Shown&) = default;
    // GoogleTest finds this by argument-dependent lookup and prints a mismatch as readable text;
    // without it the failure message would be a dump of the object's bytes.
    friend void PrintTo(const Shown& s, std::ostream* out) {
        *out << (s.success ? "success" : "failure") << " / " << s.title.toStdString() << " / "
             << s.detail.toStdString();
    }
};

// The expected texts hold accents and are written as UTF-8 literals, hence the explicit fromUtf8.
Shown failure(const char* title, const char* detail) {
    return {false, QString::fromUtf8(title), QString::fromUtf8(detail)};
}

// Bytes that are not valid UTF-8 come out as U+FFFD, so this gives a text for display, not one to
// turn back into a path.
QString text(const fs::path& path) { return QString::fromUtf8(path.native()); }
// A path as the result screen shows it among other words: each component in an isolate.
QString isolated(const fs::path& path) { return noctavel_gui::test::isolated_components(text(path)); }

// An App with the runner's state around it, as start-up makes them; the engine is a fake
// unless a test puts the real one in, and the cost the cheapest.
class RunnerTest : public testing::Test {
protected:
    // The journal watches only the two progress properties here; a test that must prove more was
    // left alone adds its own watches. The picker needs its model before anything is selected,
    // since reselect empties it through this pointer.
    RunnerTest() {
        picker.selected_items = std::make_shared<SelectedItemModel>();
        context.engine = fake.engine();
        context.cost = kCheapest;
        journal.watch("progress_percent", &AppState::progress_percentChanged, &AppState::progress_percent);
        journal.watch("progress_chunk_label", &AppState::progress_chunk_labelChanged,
                      &AppState::progress_chunk_label);
    }

    ~RunnerTest() override {
        // Whatever a test left running stops here, before its objects go.
        fake.release_all();
        // The order matters: the engine is released first so that it can return, the stop then
        // waits for the worker, and the poster closes last, so that a result still queued is not
        // delivered to objects about to go.
        stop_operations(*context.operation);
        context.poster->close();
    }

    App& app() { return shown.app(); }
    AppState& state() { return shown.state(); }
    EncryptionState& operation() { return *context.operation; }

    // The confirmation is empty by default, which suits restores: they do not read it.
    void type(const char* typed_password, const char* typed_confirmation = "") {
        password.password = SecretText(typed_password);
        password.confirmation = SecretText(typed_confirmation);
    }
    void select(const std::vector<fs::path>& paths) { noctavel_gui::test::select(picker, paths); }
    // The selection made afresh.
    void reselect(const std::vector<fs::path>& paths) {
        // The selection is held in two places, the model and the path list. Both are emptied, so
        // that a case in a loop does not inherit the paths of the one before.
        picker.selected_items->replace_all({});
        picker.selected_paths.clear();
        select(paths);
    }
    // Called on the test's own thread, which plays the UI thread; only the engine's work goes to a
    // worker.
    void encrypt() { start_encryption(app(), context, password, picker, dest); }
    void restore() { start_decryption(app(), context, password, picker, dest); }

    Shown shown_result() {
        return {state().result_success(), state().result_title(), state().result_detail()};
    }
    // Waits for the result delivery.
    bool finished(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // Both conditions are needed. In a loop the screen is still 3 from the previous case, and
        // only running, set as soon as a start is accepted, holds the wait back. A refused start
        // meets both at once, so callers also compare the shown result.
        return wait_until([&] { return !operation().running && state().current_screen() == 3; }, timeout);
    }
    // Null while no operation holds a flag. The caller gets a shared pointer of its own, which
    // stays valid after the operation has dropped its flag; the mutex covers the copy.
    std::shared_ptr<std::atomic<bool>> flag() {
        std::scoped_lock lock(operation().mutex);
        return operation().cancel_flag;
    }

    // Declaration order counts: the journal is built on the state owned by shown, so shown comes
    // first and is destroyed last. In the same way the fake engine outlives the context that holds
    // the engine made from it.
    ShownApp shown{true, false};
    // The 4 is the number of chunks a full run reports, which gives 25, 50, 75 and 100 percent in
    // the tests below.
    FakeEngine fake{4, 100};
    OperationContext context{std::make_shared<EncryptionState>(), UiPoster::create()};
    PasswordUiState password;
    PickerState picker;
    DestState dest;
    WriteJournal journal{shown.state()};
};

// ---------------------------------------------------------------------------- refusals

TEST_F(RunnerTest, RefusesARequestByItsFirstFailedCheck) {
    ScratchDir dir;
    write_file(dir / "a.enc", "a");
    write_file(dir / "b.enc", "b");
    fs::create_directory(dir / "dossier");
    // A link to a folder has to be refused as a folder: the check follows links.
    fs::create_directory_symlink(dir / "dossier", dir / "lien");
    // The rows also pin down the order of the checks. The password comes before the selection in
    // both directions, and for a restore the count comes before the kind: two folders get the text
    // about a single archive, not the one about folders.
    const struct {
        const char* description;
        bool encryption;
        const char* password;
        const char* confirmation;
        std::vector<fs::path> selection;
        Shown expected;
    } cases[] = {
        {"a password too short comes before the empty selection",
         true,
         "court",
         "court",
         {},
         failure("Mot de passe refusé", "mot de passe trop court : 5 caractère(s), minimum requis 12")},
        {"a password too weak",
         true,
         "motdepasse12",
         "motdepasse12",
         {dir / "a.enc"},
         failure("Mot de passe refusé",
                 "mot de passe trop faible (score 1/4, minimum requis 3/4) — This is close to a widely used "
                 "password")},
        {"a confirmation that differs",
         true,
         strong_password,
         "tulipe-orage-velours-1988",
         {dir / "a.enc"},
         failure("Mot de passe refusé", "les deux saisies du mot de passe ne correspondent pas")},
        {"an empty selection",
         true,
         strong_password,
         strong_password,
         {},
         failure("Aucun fichier sélectionné",
                 "Choisissez au moins un fichier ou un dossier avant de continuer.")},
        {"an empty password comes before the empty selection",
         false,
         "",
         "",
         {},
         failure("Mot de passe requis", "Saisissez le mot de passe de l'archive.")},
        {"restoring nothing",
         false,
         "x",
         "",
         {},
         failure("Aucun fichier sélectionné",
                 "Choisissez une archive .enc à déchiffrer avant de continuer.")},
        {"restoring a folder",
         false,
         "x",
         "",
         {dir / "dossier"},
         failure("Sélection invalide", "Sélectionnez un fichier .enc, pas un dossier.")},
        {"restoring a link to a folder",
         false,
         "x",
         "",
         {dir / "lien"},
         failure("Sélection invalide", "Sélectionnez un fichier .enc, pas un dossier.")},
        {"restoring two archives",
         false,
         "x",
         "",
         {dir / "a.enc", dir / "b.enc"},
         failure("Sélection invalide", "Sélectionnez une seule archive .enc à la fois.")},
        {"restoring two folders",
         false,
         "x",
         "",
         {dir / "dossier", dir / "lien"},
         failure("Sélection invalide", "Sélectionnez une seule archive .enc à la fois.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        reselect(c.selection);
        type(c.password, c.confirmation);
        // Marker values, set again for each row: a refusal must leave the progress figures exactly
        // as it found them. The screen starts at 2 so that the move to 3 can be seen.
        app().set_progress_percent(42);
        app().set_progress_chunk_label(QStringLiteral("Chunk 9 / 9"));
        app().set_current_screen(2);

        c.encryption ? encrypt() : restore();
        // Read straight after the call with no wait: a refusal is shown by the start function
        // itself, without a worker or a posted event.
        EXPECT_EQ(shown_result(), c.expected);
        EXPECT_EQ(state().current_screen(), 3);
        EXPECT_FALSE(operation().running);
        // No flag is left behind, so a later cancel has nothing to act on.
        EXPECT_FALSE(flag());
        EXPECT_EQ(state().progress_percent(), 42);
        EXPECT_EQ(state().progress_chunk_label(), QStringLiteral("Chunk 9 / 9"));
    }
    // Checked once after all the rows: not one of the refusals reached the engine.
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(RunnerTest, ARestoreOfAnArchiveThatIsNotThereIsAccepted) {
    // Only folders and counts are checked: the engine reports the missing file.
    type("x");
    select({"/nulle/part/archive.enc"});
    dest.output = "/nulle/part/sortie";
    restore();
    EXPECT_TRUE(operation().running);
    fake.release_all();
    // The calls are read only after the engine has returned; before that the worker might not have
    // made its call yet.
    ASSERT_TRUE(fake.wait_returned());
    ASSERT_EQ(fake.calls().size(), 1u);
    EXPECT_EQ(fake.calls()[0].sources, std::vector<fs::path>{"/nulle/part/archive.enc"});
}

// ---------------------------------------------------------------------------- accepted starts

TEST_F(RunnerTest, AnAcceptedEncryptionResetsTheProgressAndHandsItsCopiesToTheWorker) {
    // Replaces the fixture's cheapest cost, so that the value recorded by the engine below can
    // only have come from the context.
    context.cost = container_cost;
    type(strong_password, strong_password);
    // Neither sorted nor grouped by folder, so that any reordering on the way to the engine would
    // show.
    select({"/données/b.txt", "/données/a", "/autre/c"});
    dest.output = "/sorties/mes fichiers.enc";
    app().set_progress_percent(42);
    app().set_progress_chunk_label(QStringLiteral("Chunk 9 / 9"));
    show_result(app(), true, QStringLiteral("avant"), QStringLiteral("le résultat précédent"));
    app().set_current_screen(2);
    // Emptied after the marker values and the earlier result are in place, so that it holds only
    // what the start itself writes.
    journal.entries.clear();

    encrypt();
    EXPECT_TRUE(operation().running);
    // An ASSERT, because the next line dereferences the pointer. The flag exists as soon as the
    // start returns, so a cancel can be pressed at once.
    ASSERT_TRUE(flag());
    EXPECT_FALSE(*flag());
    // The percent goes first, then the label, and each is written once. The markers 42 and "Chunk
    // 9 / 9" differ from the reset values, so a missing reset could not pass unnoticed.
    EXPECT_EQ(journal.entries, (QStringList{"progress_percent=0", "progress_chunk_label="}));
    // The last outcome stays until the next one; the screen is the UI's.
    EXPECT_EQ(shown_result(), (Shown{true, "avant", "le résultat précédent"}));
    EXPECT_EQ(state().current_screen(), 2);

    fake.release_all();
    ASSERT_TRUE(fake.wait_returned());
    const auto calls = fake.calls();
    // Guards the indexing below: with no recorded call, calls[0] would read past the end.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].encryption);
    EXPECT_EQ(calls[0].sources, (std::vector<fs::path>{"/données/b.txt", "/données/a", "/autre/c"}));
    EXPECT_EQ(calls[0].target, fs::path("/sorties/mes fichiers.enc"));
    EXPECT_EQ(calls[0].password, strong_password);
    // The three figures of container_cost, set at the top of this test, have crossed to the engine
    // unchanged.
    EXPECT_EQ(calls[0].cost, (noctavel_core::crypto::Argon2Params{65536, 3, 4}));
    // The stored texts stay: only the copies went to the worker.
    EXPECT_EQ(password.password.view(), strong_password);
    EXPECT_EQ(password.confirmation.view(), strong_password);
}

TEST_F(RunnerTest, AnAcceptedRestoreTakesThePasswordAloneAndTheOneArchive) {
    // The two texts differ. An encryption would be refused for that, while a restore must go
    // ahead.
    type("le mot de passe", "la confirmation n'est pas lue");
    select({"/données/coffre.enc"});
    dest.output = "/données/coffre_dechiffre";
    restore();
    EXPECT_TRUE(operation().running);
    fake.release_all();
    ASSERT_TRUE(fake.wait_returned());
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].encryption);
    EXPECT_EQ(calls[0].sources, std::vector<fs::path>{"/données/coffre.enc"});
    EXPECT_EQ(calls[0].target, fs::path("/données/coffre_dechiffre"));
    EXPECT_EQ(calls[0].password, "le mot de passe");
}

// ---------------------------------------------------------------------------- progress

TEST(ProgressReport, GivesWholePercentsRoundedHalfAwayFromZeroAndTheChunkLabel) {
    // The percent is 100 times done over total, rounded: 1 of 200 is 0.5 and gives 1, 199 of 200
    // is 99.5 and gives 100, 1 of 3 gives 33 and 2 of 3 gives 67. So 100 can show slightly before
    // the end.
    const struct {
        // In order: the chunk's index counted from zero, the number of chunks, the amount done and
        // the total. The label adds one to the index, so index 1 of 3 reads "Chunk 2 / 3".
        ProgressUpdate update;
        int percent;
        const char* label;
    } cases[] = {
        {{0, 1, 1, 200}, 1, "Chunk 1 / 1"}, {{0, 2, 199, 200}, 100, "Chunk 1 / 2"},
        {{1, 3, 1, 3}, 33, "Chunk 2 / 3"},  {{1, 3, 2, 3}, 67, "Chunk 2 / 3"},
        {{2, 3, 3, 3}, 100, "Chunk 3 / 3"}, {{0, 1, 0, 0}, 100, "Chunk 1 / 1"},
        {{0, 5, 0, 5}, 0, "Chunk 1 / 5"},   {{4095, 4096, 4294967296, 4294967296}, 100, "Chunk 4096 / 4096"},
    };
    // Two rows hold the edges. A total of 0 gives 100 instead of a division by zero, and
    // 4294967296, one more than 32 bits can hold, must not wrap to 0 on the way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProgressReport report = progress_report(c.update);
        EXPECT_EQ(report.percent, c.percent);
        EXPECT_EQ(report.chunk_label, QString::fromUtf8(c.label));
    }
}

TEST_F(RunnerTest, EachChunkShowsOnceInOrderEvenWhenTheUiComesLate) {
    type(strong_password, strong_password);
    select({"/données/a"});
    dest.output = "/données/a.enc";
    encrypt();
    // Drops the two writes of the start's own reset, so that the list below holds the reports
    // alone.
    journal.entries.clear();

    // Before the first report (the packing stage) the screen shows 0 % and no label.
    EXPECT_EQ(state().progress_percent(), 0);
    EXPECT_TRUE(state().progress_chunk_label().isEmpty());

    // Four reports posted before the UI thread looks: none is merged or skipped.
    fake.release(4);
    ASSERT_TRUE(fake.wait_reported(4));
    // The reports were posted by the worker and are delivered here, on the UI side. Each writes
    // its percent and then its label, so 4 chunks leave 8 entries.
    QCoreApplication::processEvents();
    EXPECT_EQ(journal.entries, (QStringList{"progress_percent=25", "progress_chunk_label=Chunk 1 / 4",
                                            "progress_percent=50", "progress_chunk_label=Chunk 2 / 4",
                                            "progress_percent=75", "progress_chunk_label=Chunk 3 / 4",
                                            "progress_percent=100", "progress_chunk_label=Chunk 4 / 4"}));

    // After the last report the figures stay until the result replaces the screen.
    fake.release();
    ASSERT_TRUE(finished());
    EXPECT_EQ(shown_result(),
              (Shown{true, "Chiffrement réussi", "Fichier créé : /\u2068données\u2069/\u2068a.enc\u2069"}));
    EXPECT_EQ(state().progress_percent(), 100);
    EXPECT_EQ(state().progress_chunk_label(), QStringLiteral("Chunk 4 / 4"));
    // The flag goes with the operation: once the result has been delivered there is nothing left
    // to cancel.
    EXPECT_FALSE(flag());
}

// ---------------------------------------------------------------------------- cancellation

TEST_F(RunnerTest, ACancelReachesTheEngineAtOnceWhereverItStands) {
    const struct {
        const char* description;
        int reported_before_cancel;  // of the 4 chunks
        bool encryption;
        // What the runner answered to the engine's reports in this case, one value per report;
        // true means go on. A cancel that arrives between two reports adds no false, because no
        // further report is made.
        std::vector<bool> answers;
        Shown expected;
        const char* last_label;
    } cases[] = {
        {"while packing, before any report",
         0,
         true,
         {},
         failure("Chiffrement annulé", "Aucun fichier n'a été créé."),
         ""},
        {"between the second and the third chunk",
         2,
         true,
         {true, true},
         failure("Chiffrement annulé", "Aucun fichier n'a été créé."),
         "Chunk 2 / 4"},
        {"a restore before its first chunk",
         0,
         false,
         {},
         failure("Déchiffrement annulé", "Aucun fichier n'a été extrait."),
         ""},
        {"a restore between its first and its second chunk",
         1,
         false,
         {true},
         failure("Déchiffrement annulé", "Aucun fichier n'a été extrait."),
         "Chunk 1 / 4"},
    };
    // The fake engine keeps its counts and answers for the whole test, not per case, so this holds
    // where the current case begins. The rows report 0, 2, 0 and 1 chunks: it stands at 0, 0, 2
    // and 2 as they start.
    std::size_t answered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        reselect({c.encryption ? "/données/a" : "/données/a.enc"});
        dest.output = c.encryption ? "/sorties/a.enc" : "/sorties/a";
        type(strong_password, strong_password);
        c.encryption ? encrypt() : restore();
        // Taken while the operation runs, because the operation has dropped its own pointer by the
        // time the result shows.
        const auto own_flag = flag();

        fake.release(c.reported_before_cancel);
        // The fourth row starts with 2 answers on record and releases 1 report, so it waits for a
        // total of 3. In the rows that release none the total is already reached, and the cancel
        // may come before the engine has begun.
        ASSERT_TRUE(fake.wait_reported(answered + static_cast<std::size_t>(c.reported_before_cancel)));
        // Pressed several times, it acts once.
        cancel_encryption(operation());
        cancel_encryption(operation());
        EXPECT_TRUE(*own_flag);
        // The engine, waiting for its next step, is given none: the flag alone ends it.
        ASSERT_TRUE(finished(std::chrono::seconds(5)));

        EXPECT_EQ(shown_result(), c.expected);
        // Reports made before the cancel still reach the screen. The third row expects an empty
        // label although the second ended on "Chunk 2 / 4": the new start has reset it.
        EXPECT_EQ(state().progress_chunk_label(), QString::fromUtf8(c.last_label));
        const auto answers = fake.answers();
        // Only the answers added by this case: those before the offset belong to the earlier rows.
        EXPECT_EQ(std::vector<bool>(answers.begin() + static_cast<long>(answered), answers.end()), c.answers);
        answered = answers.size();
        EXPECT_FALSE(flag());
    }
}

TEST_F(RunnerTest, ACancelAfterTheLastChunkOfAnEncryptionLetsItEnd) {
    type(strong_password, strong_password);
    select({"/données/a"});
    dest.output = "/sorties/a.enc";
    encrypt();
    fake.release(4);
    ASSERT_TRUE(fake.wait_reported(4));
    // Its verification and its move into place go on: the cancel comes too late.
    cancel_encryption(operation());
    // One step beyond the four chunks, which lets the engine return. The flag is set by now, but
    // the fake has no chunk left to be stopped at.
    fake.release(1);
    ASSERT_TRUE(finished());
    EXPECT_EQ(shown_result(),
              (Shown{true, "Chiffrement réussi", "Fichier créé : /\u2068sorties\u2069/\u2068a.enc\u2069"}));
    // All four reports were answered before the cancel was pressed, so each one was told to go on.
    EXPECT_EQ(fake.answers(), (std::vector<bool>{true, true, true, true}));
}

TEST_F(RunnerTest, ACancelWithNothingRunningChangesNothing) {
    // No operation has begun, so there is no flag to set: the call must accept a null pointer and
    // must not create a flag that the next start would find already set.
    cancel_encryption(operation());
    EXPECT_FALSE(flag());
    EXPECT_FALSE(operation().running);

    // A later operation starts with a fresh flag, not set.
    type(strong_password, strong_password);
    select({"/données/a"});
    dest.output = "/données/a.enc";
    // This operation is still running when the test ends; the fixture's destructor releases the
    // engine and stops the worker.
    encrypt();
    ASSERT_TRUE(flag());
    EXPECT_FALSE(*flag());
}

// ---------------------------------------------------------------------------- results

TEST_F(RunnerTest, TheResultWordsEveryOutcome) {
    // The second name holds the byte 0xFF, which is not valid UTF-8. The result shows it as
    // U+FFFD, so an unreadable name does not cost the user the rest of the line.
    const noctavel_core::pipeline::Warnings two_links{
        {"/données/a/lien", "lien symbolique ignoré (non suivi)"},
        {"/données/a/\xff.txt", "nom de fichier non-UTF8, ignoré"}};
    const struct {
        const char* description;
        bool encryption;
        // An empty Result is a success without warnings, a list of warnings is still a success,
        // and only an unexpected value is a failure.
        Engine::Result result;
        // The characters U+2068 and U+2069 open and close a Unicode directional isolate. Each path
        // component has its own, with the slashes outside, so that a name written from right to
        // left cannot reorder the words around it.
        Shown expected;
    } cases[] = {
        {"an encryption", true, Engine::Result{},
         Shown{true, "Chiffrement réussi", "Fichier créé : /\u2068sorties\u2069/\u2068a.enc\u2069"}},
        {"an encryption with warnings", true, two_links,
         Shown{
             true, "Chiffrement réussi",
             "Fichier créé : /\u2068sorties\u2069/\u2068a.enc\u2069 (2 élément(s) ignoré(s), voir détails "
             "ci-dessous)\n\n"
             "/\u2068données\u2069/\u2068a\u2069/\u2068lien\u2069 : lien symbolique ignoré (non suivi)\n"
             "/\u2068données\u2069/\u2068a\u2069/\u2068\uFFFD.txt\u2069 : nom de fichier non-UTF8, ignoré"}},
        {"a restore", false, Engine::Result{},
         Shown{true, "Déchiffrement réussi", "Fichiers restitués dans : /\u2068sorties\u2069/\u2068a\u2069"}},
        {"a restore with a warning", false,
         noctavel_core::pipeline::Warnings{
             {"x", "élément déjà présent : contenu conservé sous /sorties/a/x.doublon-1"}},
         Shown{
             true, "Déchiffrement réussi",
             "Fichiers restitués dans : /\u2068sorties\u2069/\u2068a\u2069 (1 avertissement(s), voir détails "
             "ci-dessous)\n\n"
             "\u2068x\u2069 : élément déjà présent : contenu conservé sous "
             "/\u2068sorties\u2069/\u2068a\u2069/\u2068x.doublon-1\u2069"}},
        {"a failure", false, std::unexpected(ArchiveError::corrupt()),
         failure("Fichier corrompu", "L'archive est corrompue ou mal formée.")},
        {"a failure worded with the system's text", true,
         std::unexpected(FormatError(IoError::custom(IoKind::Other, "le disque a disparu"))),
         failure("Erreur système", "Erreur système : le disque a disparu")},
    };
    // In the restore row with a warning, a path also stands inside the warning's own message. It
    // comes out isolated too, so the wording looks for paths in the message and not just in the
    // path field.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        reselect({c.encryption ? "/données/a" : "/données/a.enc"});
        dest.output = c.encryption ? "/sorties/a.enc" : "/sorties/a";
        type(strong_password, strong_password);
        // Set before the start, so that the engine finds it whatever the timing, and set for each
        // row, so that none reuses the previous outcome.
        fake.set_result(c.result);
        c.encryption ? encrypt() : restore();
        // Five steps: one for each of the 4 chunks and one for the engine to return.
        fake.release(5);
        ASSERT_TRUE(finished());
        EXPECT_EQ(shown_result(), c.expected);
        EXPECT_FALSE(flag());
    }
}

TEST_F(RunnerTest, ManyWarningsAreListedUpToABoundThenCountedInOneLine) {
    // The rows surround the bound of 200. With 200 warnings all are listed and no count follows;
    // with 201 one is left over, worded in the singular; with 100000 the line counts 100000 - 200
    // = 99800, in the plural. The first line gives the full number each time.
    const struct {
        bool encryption;
        std::size_t warnings;
        const char* first_line;
        const char* last_line;  // after the 200 listed
    } cases[] = {
        {true, 200,
         "Fichier créé : /\u2068sorties\u2069/\u2068a.enc\u2069 (200 élément(s) ignoré(s), voir détails "
         "ci-dessous)",
         "/\u2068données\u2069/\u2068a\u2069/\u2068lien-199\u2069 : lien symbolique ignoré (non suivi)"},
        {true, 201,
         "Fichier créé : /\u2068sorties\u2069/\u2068a.enc\u2069 (201 élément(s) ignoré(s), voir détails "
         "ci-dessous)",
         "… et 1 autre avertissement"},
        {false, 100000,
         "Fichiers restitués dans : /\u2068sorties\u2069/\u2068a\u2069 (100000 avertissement(s), voir "
         "détails "
         "ci-dessous)",
         "… et 99800 autres avertissements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warnings);
        noctavel_core::pipeline::Warnings warnings;
        // The names are numbered from 0, so the lines checked below show that the order is kept
        // and that it is the first 200 that are listed.
        for (std::size_t i = 0; i < c.warnings; ++i)
            warnings.push_back(
                {"/données/a/lien-" + std::to_string(i), "lien symbolique ignoré (non suivi)"});
        reselect({c.encryption ? "/données/a" : "/données/a.enc"});
        dest.output = c.encryption ? "/sorties/a.enc" : "/sorties/a";
        type(strong_password, strong_password);
        fake.set_result(std::move(warnings));
        c.encryption ? encrypt() : restore();
        fake.release(5);
        ASSERT_TRUE(finished());

        const QStringList lines = state().result_detail().split(u'\n');
        // The outcome, an empty line and 200 warnings make 202 lines; beyond the bound the count
        // adds one, for 203. An ASSERT, because the fixed indexes below rely on it.
        ASSERT_EQ(lines.size(), c.warnings > 200 ? 203 : 202);
        EXPECT_EQ(lines[0], QString::fromUtf8(c.first_line));
        EXPECT_EQ(lines[1], QString());
        EXPECT_EQ(lines[2], QStringLiteral("/\u2068données\u2069/\u2068a\u2069/\u2068lien-0\u2069 : lien "
                                           "symbolique ignoré (non suivi)"));
        EXPECT_EQ(lines[201], QStringLiteral("/\u2068données\u2069/\u2068a\u2069/\u2068lien-199\u2069 : lien "
                                             "symbolique ignoré (non suivi)"));
        EXPECT_EQ(lines.back(), QString::fromUtf8(c.last_line));
    }
}

// ------------------------------------------------------------------ a start while running

TEST_F(RunnerTest, AStartWhileAnOperationRunsChangesNothingAndLeavesItsProgressOnView) {
    // Added to the two progress watches of the fixture, so that an empty journal below also covers
    // the result and the current screen.
    journal.watch("result_success", &AppState::result_successChanged, &AppState::result_success);
    journal.watch("result_title", &AppState::result_titleChanged, &AppState::result_title);
    journal.watch("result_detail", &AppState::result_detailChanged, &AppState::result_detail);
    journal.watch("current_screen", &AppState::current_screenChanged, &AppState::current_screen);
    show_result(app(), false, QStringLiteral("avant"), QStringLiteral("le résultat précédent"));
    type(strong_password, strong_password);
    select({"/données/a"});
    dest.output = "/données/a.enc";
    app().set_current_screen(2);
    encrypt();
    // Kept to be compared as a pointer: a second start that replaced the flag would leave the
    // cancel button acting on the wrong operation.
    const auto running_flag = flag();
    fake.release(1);
    ASSERT_TRUE(fake.wait_reported(1));
    QCoreApplication::processEvents();
    // Empties the journal of the start and the first chunk, once that chunk has been delivered;
    // anything recorded from here on comes from the two extra requests.
    journal.entries.clear();

    // The user left the progress screen and came back through a new save, which shows the
    // progress screen before it asks: neither request is examined, nothing is written.
    restore();
    encrypt();
    EXPECT_EQ(journal.entries, QStringList{});
    EXPECT_EQ(state().current_screen(), 2);
    EXPECT_EQ(state().progress_chunk_label(), QStringLiteral("Chunk 1 / 4"));
    // The earlier result stays as well: a start that is ignored is not reported as a refusal.
    EXPECT_EQ(shown_result(), failure("avant", "le résultat précédent"));
    EXPECT_TRUE(operation().running);
    EXPECT_EQ(flag(), running_flag);

    // The screen goes on showing the running operation's figures, and its cancel stops it.
    fake.release(1);
    // The count runs from the beginning of the test: this is the second report of the same
    // operation.
    ASSERT_TRUE(fake.wait_reported(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(journal.entries, (QStringList{"progress_percent=50", "progress_chunk_label=Chunk 2 / 4"}));
    cancel_encryption(operation());
    ASSERT_TRUE(finished(std::chrono::seconds(5)));
    EXPECT_EQ(shown_result(), failure("Chiffrement annulé", "Aucun fichier n'a été créé."));
    // One call in all: the restore and the second encryption did not reach the engine, nor were
    // they queued for later.
    EXPECT_EQ(fake.calls().size(), 1u);

    // Also once the worker has returned, as long as its result has not been shown: the result
    // that follows is the running operation's.
    app().set_current_screen(2);
    encrypt();
    fake.release_all();
    // Returns are counted over the whole test: the cancelled encryption was the first, this one is
    // the second. The engine is done, but its result has not been delivered, so the operation
    // still counts as running.
    ASSERT_TRUE(fake.wait_returned(2));
    journal.entries.clear();
    restore();
    EXPECT_EQ(journal.entries, QStringList{});
    ASSERT_TRUE(finished());
    EXPECT_EQ(shown_result(),
              (Shown{true, "Chiffrement réussi", "Fichier créé : /\u2068données\u2069/\u2068a.enc\u2069"}));
    // The second encryption makes two calls; the restore asked for in between added none.
    EXPECT_EQ(fake.calls().size(), 2u);
}

// ------------------------------------------------------------------ closing the window

TEST_F(RunnerTest, ClosingStopsTheOperationWhereverItStandsAndWaitsForTheWorker) {
    type(strong_password, strong_password);
    select({"/données/a"});
    dest.output = "/données/a.enc";
    encrypt();
    // The result delivery would move the screen to 3, so a 2 at the end proves that it was
    // dropped.
    app().set_current_screen(2);

    // The engine waits in its packing stage, where no report comes: the stop reaches it there.
    stop_operations(operation());
    EXPECT_TRUE(fake.wait_returned());
    // No answer means that no report was made: the engine was stopped by the flag and not through
    // the progress callback.
    EXPECT_TRUE(fake.answers().empty());
    // The stop has waited for the worker itself to end, not just for the engine to return.
    EXPECT_EQ(operation().workers, 0);

    // The event loop has ended: the result posted meanwhile is dropped unseen.
    context.poster->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(state().current_screen(), 2);
}

TEST_F(RunnerTest, ClosingWaitsForAnEngineThatDoesNotStopOnlyUntilItsBound) {
    // From here the engine does not react to the flag and stays where it waits until it is
    // released.
    fake.ignore_stop();
    type(strong_password, strong_password);
    select({"/données/a"});
    encrypt();

    const auto asked = std::chrono::steady_clock::now();
    // False says that the bound ran out with a worker still there. The caller gets control back,
    // but that worker may still be using whatever the engine refers to.
    EXPECT_FALSE(stop_operations(operation(), std::chrono::milliseconds(300)));
    // The wait must last the whole bound and not give up early; a steady clock keeps changes of
    // the system time out of the measure.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
    EXPECT_EQ(operation().workers, 1);

    // Once the engine comes back, the wait ends as soon as its worker does.
    fake.release_all();
    // The stop can be asked for again after a failed wait. The 20 seconds are only a ceiling: the
    // call returns once the count of workers falls to 0.
    EXPECT_TRUE(stop_operations(operation(), std::chrono::seconds(20)));
    EXPECT_EQ(operation().workers, 0);
}

// ------------------------------------------------------------------ with the real engine

TEST_F(RunnerTest, TheRealEngineOutcomesReachTheResultScreen) {
    // Only the engine is replaced: the cost stays the cheapest one from the fixture, which keeps
    // the several key derivations below quick.
    context.engine = real_engine();
    ScratchDir dir;
    fs::create_directories(dir / "src" / "dossier");
    write_file(dir / "src" / "dossier" / "note.txt", "bonjour");
    fs::create_symlink(dir / "src" / "dossier" / "note.txt", dir / "src" / "dossier" / "lien");
    type(strong_password, strong_password);

    // An encryption whose folder holds a link: success, the skipped link listed.
    select({dir / "src" / "dossier"});
    dest.output = dir / "dossier.enc";
    encrypt();
    ASSERT_TRUE(finished());
    EXPECT_EQ(shown_result(), (Shown{true, "Chiffrement réussi",
                                     "Fichier créé : " + isolated(dir / "dossier.enc") +
                                         " (1 élément(s) ignoré(s), voir détails ci-dessous)\n\n" +
                                         isolated(dir / "src" / "dossier" / "lien") +
                                         " : lien symbolique ignoré (non suivi)"}));
    EXPECT_TRUE(no_temporaries(dir.path()));

    // Uses EXPECT because the lambda returns a value: an ASSERT needs a function returning void.
    // The password is the one typed last, so a test changes it before the call.
    const auto restore_into = [&](const fs::path& archive, const fs::path& destination) {
        reselect({archive});
        dest.output = destination;
        restore();
        EXPECT_TRUE(finished());
        return shown_result();
    };

    EXPECT_EQ(
        restore_into(dir / "dossier.enc", dir / "restitué"),
        (Shown{true, "Déchiffrement réussi", "Fichiers restitués dans : " + isolated(dir / "restitué")}));
    EXPECT_EQ(read_file(dir / "restitué" / "dossier" / "note.txt"),
              read_file(dir / "src" / "dossier" / "note.txt"));

    // The same archive into the same destination: "dossier" is there from the first restore, so
    // the whole restore is refused and what is already in place is not overwritten.
    EXPECT_EQ(restore_into(dir / "dossier.enc", dir / "restitué"),
              (Shown{false, "Élément déjà présent",
                     isolated(dir / "restitué" / "dossier") +
                         " existe déjà dans la destination : aucun élément n'a été déplacé"}));

    type("pas le bon mot de passe");
    EXPECT_EQ(restore_into(dir / "dossier.enc", dir / "autre"),
              failure("Mot de passe incorrect", "mot de passe incorrect"));
    // A wrong password must be found before the destination is created, or an empty folder would
    // be left behind.
    EXPECT_FALSE(fs::exists(dir / "autre"));

    // The wrong password is still typed, yet the missing archive is what gets reported: the file
    // has to be read before a password can be tried.
    EXPECT_EQ(restore_into(dir / "absent.enc", dir / "autre"),
              failure("Introuvable", "Fichier ou dossier introuvable."));

    // A restore that renames an item: success, the renamed item listed.
    type(strong_password);
    // One folder cannot hold two files of the same name, so the archive is built from a hand-made
    // stream. The first "x" keeps its name and the second is restored as "x.doublon-1".
    write_container_of_stream(dir / "doublon.enc", archive_stream({{"x", 0, "premier"}, {"x", 0, "second"}}),
                              strong_password);
    EXPECT_EQ(
        restore_into(dir / "doublon.enc", dir / "doublons"),
        (Shown{true, "Déchiffrement réussi",
               "Fichiers restitués dans : " + isolated(dir / "doublons") +
                   " (1 avertissement(s), voir détails ci-dessous)\n\n\u2068x\u2069 : élément déjà présent : "
                   "contenu conservé sous " +
                   isolated(dir / "doublons" / "x.doublon-1")}));
    EXPECT_TRUE(no_temporaries(dir.path()));
}

TEST_F(RunnerTest, ACancelAfterTheLastChunkOfARealRestoreStopsItsExtraction) {
    ScratchDir dir;
    fs::create_directories(dir / "src");
    // Several files, so that the extraction still has work to do once the last chunk has been
    // read.
    for (int i = 0; i < 20; ++i) write_file(dir / "src" / ("f" + std::to_string(i)), "contenu");
    // Prepared by calling the pipeline directly, outside the runner, so that the restore is the
    // only operation the runner sees.
    ASSERT_TRUE(noctavel_core::pipeline::encrypt_paths(std::vector<fs::path>{dir / "src"}, dir / "src.enc",
                                                       strong_password, kCheapest));
    // The real engine, held at its last chunk until the cancel has been pressed: what follows
    // is the extraction.
    const Engine real = real_engine();
    // Replaces the restore alone and passes everything through to the real engine, except that the
    // progress callback is wrapped to hold the last chunk.
    context.engine.decrypt = [&](const fs::path& archive, const fs::path& destination,
                                 std::string_view secret, const Engine::Progress& progress,
                                 const std::atomic<bool>& stop) {
        return real.decrypt(
            archive, destination, secret,
            [&](const ProgressUpdate& update) {
                // The report goes out before the hold. The test waits for 100 % before it presses
                // cancel, so holding first would keep both sides waiting for each other until the
                // loop ran out.
                const bool go_on = progress(update);
                // The index starts at zero, so the last chunk is the one where index + 1 equals
                // the count. The loop ends when the flag is set, or after 10000 rounds of at least
                // 1 ms, so that a lost cancel fails the test instead of blocking it.
                if (update.chunk_index + 1 == update.chunk_count)
                    for (int waited = 0; !stop && waited < 10000; ++waited)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // This answer was given before the cancel, so it still says go on. What ends the
                // restore is therefore the flag, read by the engine after its last chunk.
                return go_on;
            },
            stop);
    };
    type(strong_password);
    select({dir / "src.enc"});
    dest.output = dir / "restitué";
    restore();
    // Seeing 100 % means that the last chunk has been reported, so the worker is in the hold above
    // or about to enter it.
    ASSERT_TRUE(wait_until([&] { return state().progress_percent() == 100; }));
    cancel_encryption(operation());
    ASSERT_TRUE(finished());
    EXPECT_EQ(shown_result(), failure("Déchiffrement annulé", "Aucun fichier n'a été extrait."));
    // The full listing shows that neither the destination nor a partly extracted temporary folder
    // remains beside the archive.
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"src", "src.enc"}));
}

TEST_F(RunnerTest, ClosingDuringARealEncryptionLeavesNoOutputAndNoTemporary) {
    context.engine = real_engine();
    ScratchDir dir;
    fs::create_directories(dir / "src");
    // 400 files of 256 KiB make 100 MiB, enough for the encryption to be very likely still at work
    // when the stop comes right after the start.
    const auto content = noctavel_test::pseudo_random_bytes(256 * 1024, 7);
    for (int i = 0; i < 400; ++i) write_file(dir / "src" / ("f" + std::to_string(i)), content);
    type(strong_password, strong_password);
    select({dir / "src"});
    dest.output = dir / "src.enc";
    encrypt();

    // Waits for the worker to end before the folder is inspected; otherwise the engine could still
    // be removing its temporary file while the checks run.
    stop_operations(operation());
    context.poster->close();
    EXPECT_FALSE(fs::exists(dir / "src.enc"));
    // Compares the whole listing, so a leftover under any name fails, not just the expected
    // output.
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"src"});
}

}  // namespace
