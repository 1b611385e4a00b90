// Development tool, not a test: saves a picture of each state of the password, progress and
// result screens, in both themes, with the real controller behind the window (run it under
// xvfb-run, or with QT_QPA_PLATFORM=offscreen for the software renderer).
//
//   gui_operation_screenshots <output folder> [name…]
//
// Without names every state is saved, as <folder>/<name>_light.png and <name>_dark.png.
#include <QtQml/qqmlextensionplugin.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <cstdio>
#include <functional>
#include <map>

#include "app.hpp"
#include "destination.hpp"
#include "messages.hpp"
#include "palette.hpp"
#include "password.hpp"
#include "picker.hpp"
#include "runner.hpp"
#include "startup.hpp"
#include "support.hpp"
#include "ui_thread.hpp"

// Walks a table of named states and, for each theme, starts a new window and controller, lets the
// state's function bring the window to the wanted screen, then grabs it as a picture. The
// functions get there by different routes: clicking and typing in the fields, setting progress
// values, handing finished text or an error to the result screen, or running the controller's own
// start functions with an engine stub that answers at once. The controller must be running before
// a state is prepared and is shut down before its window goes away. The import macro links the
// statically built QML plugin into the program.
Q_IMPORT_QML_PLUGIN(NoctavelPlugin)

using namespace noctavel_gui;
using namespace noctavel_gui::controller;
using noctavel_core::IoError;
using noctavel_core::IoKind;
using noctavel_core::archive::ArchiveError;
using noctavel_core::format::FormatError;
using noctavel_gui::test::ShownApp;

namespace {

// The way the main screen's mode cards enter the password screen.
void choose_mode(ShownApp& shown, bool encrypt) {
    // The mode is written first and the signal sent by hand after it, so whatever listens to
    // mode_changed already reads the new value. The screen changes last, with the mode in place.
    shown.state().setProperty("is_encrypt_mode", encrypt);
    emit shown.state().mode_changed();
    shown.app().set_current_screen(1);
    shown.settle();
}

// Finds the item by name and clicks it before typing, so that the keys go to that field. Calls can
// follow one another, as with the password and then its confirmation.
void type_into(ShownApp& shown, const char* field, const QString& text) {
    shown.click(shown.item(QString::fromLatin1(field)));
    shown.type(text);
    shown.settle();
}

// Takes text that is already worded, so the picture shows the layout of exactly these strings.
// Failures that should be worded by the message code go through failure() instead.
void result(ShownApp& shown, bool success, const QString& title, const QString& detail) {
    show_result(shown.app(), success, title, detail);
    shown.settle();
}

// The operation that `start` begins with `context`, from the progress screen to its result on
// screen.
void run_to_its_result(ShownApp& shown, const OperationContext& context, const std::function<void()>& start) {
    // The progress screen is set before the start, so that a result arriving quickly replaces it
    // and is not hidden behind it.
    shown.app().set_current_screen(2);
    start();
    // qWaitFor keeps processing events while it waits, so work queued for this thread can run.
    // After 60000 ms without an end, a line goes to stderr and the picture is still taken of
    // whatever is on screen.
    if (!QTest::qWaitFor([&] { return !context.operation->running; }, 60000))
        std::fprintf(stderr, "the operation's result did not come\n");
    // The operation is stopped before the poster is closed, on the timeout path too. The callers'
    // context, stub and form values are locals, so this must happen before they go out of scope.
    stop_operations(*context.operation);
    context.poster->close();
    shown.settle();
}

// The result of a restore whose engine gave these warnings, as the runner words it.
void restored_with(ShownApp& shown, const noctavel_core::pipeline::Warnings& warnings) {
    OperationContext context{std::make_shared<EncryptionState>(), UiPoster::create()};
    // The stub ignores its arguments and returns the given warnings, so no archive is read and the
    // password is never tested. It captures the warnings by reference: the caller must keep them
    // alive until run_to_its_result returns.
    context.engine.decrypt = [&](const std::filesystem::path&, const std::filesystem::path&, std::string_view,
                                 const Engine::Progress&,
                                 const std::atomic<bool>&) { return Engine::Result(warnings); };
    PasswordUiState password;
    password.password = SecretText("secret");
    PickerState picker;
    picker.selected_items = std::make_shared<SelectedItemModel>();
    // The model row and selected_paths below describe the same single archive; keep the two in
    // step when changing one.
    picker.selected_items->append({QStringLiteral("/home/ana/coffre.enc"), QStringLiteral("coffre.enc"),
                                   QStringLiteral("2.1 Mo"), false});
    picker.selected_paths.push_back("/home/ana/coffre.enc");
    DestState dest;
    dest.output = std::filesystem::path("/home/ana/coffre_dechiffre");
    run_to_its_result(shown, context,
                      [&] { start_decryption(shown.app(), context, password, picker, dest); });
}

// The result of an encryption of /home/ana/notes.txt into `output`, as the runner words it.
void encrypted_into(ShownApp& shown, const std::filesystem::path& output) {
    OperationContext context{std::make_shared<EncryptionState>(), UiPoster::create()};
    // The stub captures nothing and returns a default result without warnings, so the text on
    // screen depends on the output path and not on what the engine reports.
    context.engine.encrypt = [](std::span<const std::filesystem::path>, const std::filesystem::path&,
                                std::string_view, const noctavel_core::crypto::Argon2Params&,
                                const Engine::Progress&,
                                const std::atomic<bool>&) { return Engine::Result(); };
    PasswordUiState password;
    // Password and confirmation are the same text, as an encryption asks for both; the restore
    // above fills in only the password.
    password.password = SecretText("tulipe-orage-velours-1987");
    password.confirmation = SecretText("tulipe-orage-velours-1987");
    PickerState picker;
    picker.selected_paths.push_back("/home/ana/notes.txt");
    DestState dest;
    dest.output = output;
    run_to_its_result(shown, context,
                      [&] { start_encryption(shown.app(), context, password, picker, dest); });
}

// The result of a restore whose engine renamed `count` items.
void restored_with_warnings(ShownApp& shown, int count) {
    // Counting starts at 1, so item 7 is photos/IMG_7.jpg, kept as IMG_7.jpg.doublon-1. The suffix
    // stays 1 because no two items share a name. A count of 0 gives an empty list.
    noctavel_core::pipeline::Warnings warnings;
    for (int i = 1; i <= count; ++i)
        warnings.push_back(
            {"photos/IMG_" + std::to_string(i) + ".jpg",
             "élément déjà présent : contenu conservé sous /home/ana/coffre_dechiffre/photos/IMG_" +
                 std::to_string(i) + ".jpg.doublon-1"});
    restored_with(shown, warnings);
}

// The result of a restore that renamed items with names that would break its lines or turn
// them around: an override, a line separator, a line feed, a carriage return, a tab.
void restored_awkward_names(ShownApp& shown) {
    noctavel_core::pipeline::Warnings warnings;
    // Raised before each use, so the five names end in .doublon-1 to .doublon-5. The line feed
    // name, third in the list, becomes "lf\nz.txt.doublon-3", which puts the awkward character in
    // the warning twice: in its name and in its text.
    int renamed = 0;
    for (const char* name :
         {"rtl\u202Eegassem.txt", "ligne\u2028deux.txt", "lf\nz.txt", "cr\rret.txt", "tab\tx.txt"})
        warnings.push_back({name, "élément déjà présent : contenu conservé sous /home/ana/coffre_dechiffre/" +
                                      std::string(name) + ".doublon-" + std::to_string(++renamed)});
    restored_with(shown, warnings);
}

// The items of the failed operation: a restore of /home/ana/coffre.enc unless told otherwise.
const std::filesystem::path shown_archive = "/home/ana/coffre.enc";
// Built from the address of shown_archive and a count of one, so that path must be defined above
// this line and stay in place. The leading false means a restore; the encryption states pass true.
const OperationItems shown_restore{false, {&shown_archive, 1}, "/home/ana/coffre_dechiffre"};

// The title and message come from describe_pipeline_error, so these pictures follow any change of
// its wording. The operation is passed along because the description may depend on the direction
// and the items involved.
void failure(ShownApp& shown, const noctavel_core::pipeline::PipelineError& error,
             const OperationItems& operation = shown_restore) {
    const FailureText text = describe_pipeline_error(error, operation);
    result(shown, false, text.title, text.message);
}

const std::vector<std::pair<const char*, std::function<void(ShownApp&)>>>& states() {
    // Built once, on the first call, and then shared by reference. Each name serves both as the
    // command line argument and as the start of the file name, so it must be unique: a second
    // entry with the same name would overwrite the first one's pictures.
    static const std::vector<std::pair<const char*, std::function<void(ShownApp&)>>> list{
        {"password_empty", [](ShownApp& s) { choose_mode(s, true); }},
        {"password_weak",
         [](ShownApp& s) {
             choose_mode(s, true);
             type_into(s, "password_field", QStringLiteral("motdepasse12"));
         }},
        {"password_strong",
         [](ShownApp& s) {
             choose_mode(s, true);
             type_into(s, "password_field", QStringLiteral("tulipe-orage-velours-1987"));
             type_into(s, "confirm_field", QStringLiteral("tulipe-orage-velours-1987"));
         }},
        {"password_score3_revealed",
         [](ShownApp& s) {
             choose_mode(s, true);
             type_into(s, "password_field", QStringLiteral("ab12cd34ef56"));
             // The click comes after the typing, since clicking the button first would show the
             // field revealed but still empty.
             s.click(s.item(QStringLiteral("reveal_button")));
             s.settle();
         }},
        {"password_mismatch",
         [](ShownApp& s) {
             choose_mode(s, true);
             type_into(s, "password_field", QStringLiteral("tulipe-orage-velours-1987"));
             // The confirmation is the beginning of the password, the case of someone who has not
             // finished typing it.
             type_into(s, "confirm_field", QStringLiteral("tulipe-orage"));
         }},
        {"password_long_warning",
         [](ShownApp& s) {
             // Resized before anything is typed, so the warning is laid out in the narrow width
             // from the start.
             s.resize(560, 720);
             choose_mode(s, true);
             type_into(s, "password_field", QStringLiteral("passwordpassword"));
         }},
        {"restore_mode",
         [](ShownApp& s) {
             choose_mode(s, false);
             type_into(s, "password_field", QStringLiteral("secret"));
         }},
        {"progress_start",
         [](ShownApp& s) {
             // No operation is started here: the screen shows the progress values a new app begins
             // with.
             s.app().set_current_screen(2);
             s.settle();
         }},
        {"progress_mid",
         [](ShownApp& s) {
             // The two values are set separately and have to agree: 15 of 32 chunks is 46.9
             // percent, shown as 47.
             s.app().set_progress_percent(47);
             s.app().set_progress_chunk_label(QStringLiteral("Chunk 15 / 32"));
             s.app().set_current_screen(2);
             s.settle();
         }},
        {"progress_restore_full",
         [](ShownApp& s) {
             s.state().setProperty("is_encrypt_mode", false);
             s.app().set_progress_percent(100);
             s.app().set_progress_chunk_label(QStringLiteral("Chunk 32 / 32"));
             s.app().set_current_screen(2);
             s.settle();
         }},
        {"result_success",
         [](ShownApp& s) {
             result(s, true, QStringLiteral("Chiffrement réussi"),
                    QStringLiteral("Fichier créé : /home/ana/Documents/Rapport annuel 2024.pdf.enc"));
         }},
        {"result_success_warnings",
         [](ShownApp& s) {
             // The count in the first line is plain text and must match the three lines after the
             // blank one. The U+FFFD characters stand where bytes of a name could not be decoded.
             result(s, true, QStringLiteral("Chiffrement réussi"),
                    QStringLiteral(
                        "Fichier créé : /home/ana/Documents.enc (3 élément(s) ignoré(s), voir détails "
                        "ci-dessous)\n\n/home/ana/Documents/raccourci : lien symbolique ignoré (non "
                        "suivi)\n/home/ana/Documents/projets/ancien : lien symbolique ignoré (non "
                        "suivi)\n/home/ana/Documents/\uFFFD\uFFFDt\uFFFD.txt : nom de fichier non-UTF8, "
                        "ignoré"));
         }},
        {"result_success_many_warnings",
         [](ShownApp& s) {
             QString detail = QStringLiteral(
                 "Fichiers restitués dans : /home/ana/coffre_dechiffre (12 avertissement(s), voir détails "
                 "ci-dessous)\n");
             // The heading ends with a line feed and each entry begins with one, which leaves a
             // blank line between them. The number is padded to four digits, so 7 gives
             // IMG_0007.jpg, and arg() fills in both places marked %1.
             for (int i = 1; i <= 12; ++i)
                 detail += QStringLiteral(
                               "\nphotos/IMG_%1.jpg : élément déjà présent : contenu conservé sous "
                               "/home/ana/coffre_dechiffre/photos/IMG_%1.jpg.doublon-1")
                               .arg(i, 4, 10, QLatin1Char('0'));
             result(s, true, QStringLiteral("Déchiffrement réussi"), detail);
         }},
        {"result_success_100000_warnings", [](ShownApp& s) { restored_with_warnings(s, 100000); }},
        {"result_success_awkward_names", restored_awkward_names},
        {"result_success_override_in_a_folder",
         [](ShownApp& s) {
             // The override and the line feed are in folder names here, not in the file name, so
             // they reach the text through the middle of the output path.
             encrypted_into(s, "/home/ana/dossier\u202ERLO/ligne\nbreak/Documents/archive.enc");
         }},
        {"result_success_100000_warnings_end",
         [](ShownApp& s) {
             restored_with_warnings(s, 100000);
             QQuickItem* scroller = s.item(QStringLiteral("result_scroller"));
             // The largest scroll offset is the content height less the visible height: 5000 of
             // content in a view of 400 would end at 4600. It is read after the result has
             // settled, once the content has its height.
             scroller->setProperty("contentY",
                                   scroller->property("contentHeight").toReal() - scroller->height());
             s.settle();
         }},
        {"result_no_detail", [](ShownApp& s) { result(s, true, QString(), QString()); }},
        {"failure_wrong_password", [](ShownApp& s) { failure(s, FormatError::wrong_password()); }},
        {"failure_cancelled",
         [](ShownApp& s) {
             result(s, false, QStringLiteral("Chiffrement annulé"),
                    QStringLiteral("Aucun fichier n'a été créé."));
         }},
        {"failure_refused_password",
         [](ShownApp& s) {
             result(s, false, QStringLiteral("Mot de passe refusé"),
                    QStringLiteral(
                        "mot de passe trop faible (score 1/4, minimum requis 3/4) — This is close to a "
                        "widely used password"));
         }},
        {"failure_no_selection",
         [](ShownApp& s) {
             result(s, false, QStringLiteral("Aucun fichier sélectionné"),
                    QStringLiteral("Choisissez au moins un fichier ou un dossier avant de continuer."));
         }},
        {"failure_already_present",
         [](ShownApp& s) {
             failure(s, ArchiveError(IoError::custom(
                            IoKind::AlreadyExists,
                            "/home/ana/restitution/un/chemin/assez/profond/pour/passer/à/la/ligne/Documents "
                            "existe déjà dans la destination : aucun élément n'a été déplacé")));
         }},
        {"failure_already_present_override",
         [](ShownApp& s) {
             failure(s, ArchiveError(
                            IoError::custom(IoKind::AlreadyExists,
                                            "/home/ana/coffre_dechiffre/rtl\u202Eegassem.txt existe "
                                            "déjà dans la destination : aucun élément n'a été déplacé")));
         }},
        {"failure_line_breaks",
         [](ShownApp& s) {
             // The path carries line feeds, a line worded like a success and 200 trailing spaces,
             // so the picture shows how the failure text treats them.
             failure(s, ArchiveError(IoError::from_os_at(
                            ENAMETOOLONG, "facture.pdf\n\n✅ Déchiffrement réussi : 3 fichiers restitués\n" +
                                              std::string(200, ' '))));
         }},
        {"failure_not_found", [](ShownApp& s) { failure(s, FormatError(IoError::from_os(ENOENT))); }},
        {"failure_system", [](ShownApp& s) { failure(s, FormatError(IoError::from_os(EIO))); }},
        {"failure_disk_full", [](ShownApp& s) { failure(s, ArchiveError(IoError::from_os(ENOSPC))); }},
        {"failure_file_too_large",
         [](ShownApp& s) {
             failure(s, ArchiveError(IoError::from_os_at(EFBIG, "Vidéos/vacances-été-2024.mkv")));
         }},
        {"failure_unsafe", [](ShownApp& s) { failure(s, ArchiveError::unsafe_path("../../etc")); }},
        {"failure_corrupt", [](ShownApp& s) { failure(s, FormatError::corrupted()); }},
        {"failure_permission_item",
         [](ShownApp& s) {
             // The failing file lies under the first source and not under the second, so the
             // description has a selection of two items to relate it to.
             static const std::vector<std::filesystem::path> sources{"/home/ana/Documents/Comptes",
                                                                     "/home/ana/notes.txt"};
             failure(s,
                     ArchiveError(IoError::from_os_at(EACCES,
                                                      "/home/ana/Documents/Comptes/2024/relevés/"
                                                      "décembre-banque-populaire.pdf")),
                     {true, sources, "/home/ana/archive.enc"});
         }},
        {"failure_limit_encryption",
         [](ShownApp& s) {
             static const std::vector<std::filesystem::path> sources{"/dev/zero"};
             // The message is fixed text and /dev/zero is not read. The limit it quotes,
             // 107374182400 bytes, is 100 × 1024³.
             failure(s,
                     ArchiveError::limit_exceeded("taille totale dépasserait la limite autorisée "
                                                  "(107374182400 octets) en traitant zero : l'archive ne "
                                                  "serait pas restaurable"),
                     {true, sources, "/home/ana/zero.enc"});
         }},
        {"failure_path_too_long",
         [](ShownApp& s) {
             // The last component is 304 characters long, beyond the 255 bytes that common Linux
             // file systems allow for one name.
             failure(s, ArchiveError::path_too_long("dossier/" + std::string(300, 'n') + ".txt"));
         }},
        {"failure_name_refused",
         [](ShownApp& s) { failure(s, ArchiveError::name_refused("Comptes 2024/notes: 2024?.txt")); }},
    };
    return list;
}

}  // namespace

// Returns 2 without a folder argument, 1 at the first picture that cannot be saved, and 0
// otherwise.
int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: gui_operation_screenshots <output folder> [name…]\n");
        return 2;
    }
    const QDir folder(args[1]);
    // Creates missing parent folders too and accepts a folder that already exists. If it cannot be
    // created, the first save fails and ends the run.
    QDir().mkpath(folder.path());
    const QStringList wanted = args.mid(2);

    for (const auto& [name, prepare] : states()) {
        // Pictures come in the order of the table, not of the arguments, and a name that matches
        // no state is passed over silently.
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(name))) continue;
        for (const bool dark : {false, true}) {
            // A new app for each theme keeps typed text, mode and window size from carrying over
            // into the next picture. Declared before the controller, it is also destroyed after
            // it.
            ShownApp shown;
            Controller controller =
                start(shown.app(), [](const char* variable) { return std::getenv(variable); });
            // The splash is removed and the theme applied before the state is prepared, so that
            // clicks reach the screen beneath and everything is drawn in the right colours.
            shown.app().set_show_splash(false);
            shown.app().palette().set_dark(dark);
            shown.settle();
            prepare(shown);
            // Leaves 150 ms more for changes that run on a timer, so the grab does not catch them
            // halfway.
            QTest::qWait(150);
            const QString file = folder.filePath(
                QStringLiteral("%1_%2.png").arg(QLatin1String(name), QLatin1String(dark ? "dark" : "light")));
            // A failed grab gives a null image, which save() refuses, so this one test covers both
            // steps.
            if (!shown.window().grabWindow().save(file)) return 1;
            std::printf("%s\n", qPrintable(file));
            shut_down(controller);
        }
    }
    return 0;
}
