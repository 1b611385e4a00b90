// The French title and message of every failure of an engine operation: the whole table on
// errors of each case, then the refusals of permissions and of limits that the engine itself
// gives, the permissions as an unprivileged user. Then the lines of the engine's warnings, with
// names that would break them or turn them around.
#include "messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "noctavel_core/archive.hpp"
#include "test_support.hpp"

using namespace noctavel_gui::controller;
using noctavel_core::IoError;
using noctavel_core::IoKind;
using noctavel_core::archive::ArchiveError;
using noctavel_core::crypto::CryptoError;
using noctavel_core::format::FormatError;
using noctavel_core::pipeline::PipelineError;
using noctavel_test::kCheapest;
using noctavel_test::kPassword;
using noctavel_test::ScratchDir;
using noctavel_test::write_file;
namespace fs = std::filesystem;
namespace pipeline = noctavel_core::pipeline;

namespace {

// The operations of the tables: an encryption of a folder and a file beside it, and a restore
// of an archive kept apart from where it is restored.
const std::vector<fs::path> two_sources{"/données/dossier", "/données/note.txt"};
const OperationItems encryption{true, two_sources, "/données/archive.enc"};
const fs::path kept_archive = "/archives/coffre.enc";
const OperationItems restore{false, {&kept_archive, 1}, "/données/coffre_dechiffre"};
// A folder selected alone, and an archive in a folder of the archives' folder.
const fs::path folder_source = "/données/dossier";
const fs::path nested_archive = "/archives/anciens/coffre.enc";

FailureText words(const char* title, const std::string& message) {
    return {QString::fromUtf8(title), QString::fromStdString(message)};
}

const std::string refused_parameters =
    "Les paramètres de sécurité du fichier sont refusés : fichier altéré, ou créé par un outil non "
    "compatible.";

const std::string too_large =
    "Ce fichier dépasse la taille maximale permise par le système de fichiers ou par la limite de taille "
    "des fichiers : ";

struct Case {
    const char* description;
    PipelineError error;
    FailureText expected;
    OperationItems operation = restore;
};

std::vector<Case> cases() {
    const IoError os_denied = IoError::from_os(EACCES);
    const IoError os_missing = IoError::from_os(ENOENT);
    const IoError os_full = IoError::from_os(ENOSPC);
    const IoError os_exists = IoError::from_os(EEXIST);
    const IoError os_busy = IoError::from_os(EBUSY);
    const IoError empty_selection =
        IoError::custom(IoKind::InvalidInput, "aucun élément à archiver : l'archive serait vide");
    const IoError clash = IoError::custom(IoKind::InvalidInput,
                                          "plusieurs sources occupent le même chemin dans l'archive : a.txt");
    const IoError present = IoError::custom(
        IoKind::AlreadyExists, "/srv/x existe déjà dans la destination : aucun élément n'a été déplacé");
    const IoError shrunk =
        IoError::custom(IoKind::UnexpectedEof, "le fichier source est plus court que sa taille initiale");
    // What the engine's failures of restores and outputs name.
    const IoError name_too_long = IoError::from_os_at(ENAMETOOLONG, "dossier/" + std::string(256, 'n'));
    const IoError file_then_folder = IoError::from_os_at(EEXIST, "dossier/x");
    const IoError destination_a_file = IoError::from_os_at(ENOTDIR, "/données/coffre_dechiffre");
    const IoError destination_a_dangling_link = IoError::from_os_at(EEXIST, "/données/coffre_dechiffre");
    const IoError output_a_folder = IoError::from_os_at(EISDIR, "/données/archive.enc");
    const IoError folder_missing = IoError::from_os_at(ENOENT, "/données");
    const IoError moved_into_a_full_disk = IoError::from_os_at(ENOSPC, "dossier/gros.bin");
    const IoError past_the_file_size_limit = IoError::from_os_at(EFBIG, "dossier/gros.bin");

    std::vector<Case> list{
        {"unsafe path", ArchiveError::unsafe_path("../x"),
         words("Archive refusée",
               "L'archive contient un chemin dangereux (absolu ou sortant du dossier de destination).")},
        {"path too long", ArchiveError::path_too_long("dossier/très/long"),
         words("Nom trop long",
               "Ce nom de fichier ou de dossier est trop long pour être archivé : dossier/très/long")},
        {"limit exceeded while restoring", ArchiveError::limit_exceeded("nombre d'entrées"),
         words("Archive refusée",
               "L'archive dépasse les limites de sécurité à l'extraction (nombre de fichiers ou taille) : "
               "fichier "
               "suspect ou altéré.")},
        {"limit exceeded while encrypting", ArchiveError::limit_exceeded("nombre d'entrées"),
         words("Archive refusée", "La sélection dépasse ce qu'une archive peut contenir : nombre d'entrées"),
         encryption},
        {"corrupt archive", ArchiveError::corrupt(),
         words("Fichier corrompu", "L'archive est corrompue ou mal formée.")},
        {"wrong password", FormatError::wrong_password(),
         words("Mot de passe incorrect", "mot de passe incorrect")},
        {"corrupted container", FormatError::corrupted(),
         words("Fichier corrompu", "Les données sont corrompues ou ont été altérées.")},
        {"truncated container", FormatError::truncated(),
         words("Fichier incomplet", "Le fichier est tronqué (données manquantes).")},
        {"invalid header", FormatError::invalid_header(),
         words("Fichier invalide", "Ce fichier n'est pas une archive .enc valide.")},
        {"invalid parameters", FormatError(CryptoError::Kind::InvalidParams),
         words("Paramètres de sécurité refusés", refused_parameters)},
        {"parameters out of policy", FormatError(CryptoError::Kind::Argon2ParamsOutOfPolicy),
         words("Paramètres de sécurité refusés", refused_parameters)},
        {"key derivation failed", FormatError(CryptoError::Kind::KeyDerivationFailed),
         words("Dérivation de clé impossible",
               "Impossible de dériver la clé à partir du mot de passe (mémoire insuffisante ?). Fermez "
               "d'autres "
               "applications et réessayez.")},
        {"authentication failed", FormatError(CryptoError::Kind::AuthenticationFailed),
         words("Mot de passe incorrect", "mot de passe incorrect")},
        {"nonces exhausted", FormatError(CryptoError::Kind::NonceSequenceExhausted),
         words("Fichier trop volumineux", "Le fichier dépasse la taille maximale du format .enc.")},
        {"cancelled", FormatError::cancelled(), words("Opération annulée", "L'opération a été interrompue.")},
        // Past the file-size limit, where the engine names nothing: the spill file or the
        // container of an encryption, the spill file of a restore.
        {"an encryption's spill file past the file-size limit", ArchiveError(IoError::from_os(EFBIG)),
         words("Fichier trop volumineux", too_large + "/données/archive.enc"), encryption},
        {"an encryption's container past the file-size limit", FormatError(IoError::from_os(EFBIG)),
         words("Fichier trop volumineux", too_large + "/données/archive.enc"), encryption},
        {"a restore's spill file past the file-size limit", FormatError(IoError::from_os(EFBIG)),
         words("Fichier trop volumineux", too_large + "/archives/coffre.enc")},
    };

    // A system error gets the same words wrapped in either kind of failure, and in either
    // operation; a refused permission names what it concerns (below).
    const std::pair<IoError, FailureText> system_errors[] = {
        {empty_selection, words("Sélection refusée", empty_selection.display())},
        {clash, words("Sélection refusée", clash.display())},
        {present, words("Élément déjà présent", present.display())},
        {os_exists, words("Élément déjà présent", os_exists.display())},
        {os_missing, words("Introuvable", "Fichier ou dossier introuvable.")},
        {os_full, words("Erreur système", "Espace disque insuffisant pour terminer l'opération.")},
        {os_busy, words("Erreur système", "Erreur système : " + os_busy.display())},
        {shrunk,
         words("Erreur système", "Erreur système : le fichier source est plus court que sa taille initiale")},
        {name_too_long,
         words("Erreur système", "Erreur système : File name too long (os error 36) at path \"dossier/" +
                                     std::string(256, 'n') + "\"")},
        {file_then_folder, words("Élément déjà présent", "File exists (os error 17) at path \"dossier/x\"")},
        {destination_a_file,
         words("Erreur système", "Erreur système : Not a directory (os error 20) at path \"/données/coffre_dechiffre\"")},
        {destination_a_dangling_link,
         words("Élément déjà présent", "File exists (os error 17) at path \"/données/coffre_dechiffre\"")},
        {output_a_folder,
         words("Erreur système", "Erreur système : Is a directory (os error 21) at path \"/données/archive.enc\"")},
        {folder_missing, words("Introuvable", "Fichier ou dossier introuvable.")},
        {moved_into_a_full_disk, words("Erreur système", "Espace disque insuffisant pour terminer l'opération.")},
        {past_the_file_size_limit, words("Fichier trop volumineux", too_large + "dossier/gros.bin")},
    };
    for (const auto& [io, expected] : system_errors) {
        for (const OperationItems& operation : {encryption, restore}) {
            list.push_back({"in an archive failure", ArchiveError(io), expected, operation});
            list.push_back({"in a container failure", FormatError(io), expected, operation});
        }
    }
    return list;
}

FailureText denied(const std::string& message) { return words("Erreur système", message); }

const std::string check = "Permission refusée : vérifiez les droits d'accès ";
const std::string to_destination = check + "au dossier de destination.";
std::string to_item(const std::string& path) { return check + "à cet élément de la sélection : " + path; }
std::string to_archive(const std::string& path) { return check + "à l'archive : " + path; }
std::string to_archive_folder(const std::string& path) { return check + "au dossier de l'archive : " + path; }

// A refused permission, as the engine reports it (by the system's error, mostly naming the
// path), in each stage of each operation.
std::vector<Case> permission_cases() {
    const auto at = [](const char* path) { return IoError::from_os_at(EACCES, path); };
    const IoError unnamed = IoError::from_os(EACCES);
    const fs::path bad_name = "/données/dossier/mal\xffnommé";
    return {
        // Encrypting: packing reads the selection; the spill file and the container are
        // written beside the output.
        {"a file inside a selected folder", ArchiveError(at("/données/dossier/sous/secret.txt")),
         denied(to_item("/données/dossier/sous/secret.txt")), encryption},
        {"a selected file", ArchiveError(at("/données/note.txt")), denied(to_item("/données/note.txt")),
         encryption},
        {"an item named in the system's own bytes", ArchiveError(IoError::from_os_at(EACCES, bad_name)),
         denied(to_item("/données/dossier/mal\uFFFDnommé")), encryption},
        {"unnamed, while packing several items", ArchiveError(unnamed),
         denied(check + "aux éléments sélectionnés."), encryption},
        {"unnamed, while packing one item",
         ArchiveError(unnamed),
         denied(to_item("/données/dossier")),
         {true, {&folder_source, 1}, "/données/dossier.enc"}},
        {"the spill file beside the output", ArchiveError(at("/données/.noctavel-tmp-AbCdEfGhIjKlMnOp")),
         denied(to_destination), encryption},
        {"the spill file beside an output inside the selected folder",
         ArchiveError(at("/données/dossier/.noctavel-tmp-AbCdEfGhIjKlMnOp")),
         denied(to_destination),
         {true, {&folder_source, 1}, "/données/dossier/dossier.enc"}},
        {"the container beside the output", FormatError(at("/données/.noctavel-tmp-QrStUvWxYz012345")),
         denied(to_destination), encryption},
        {"the output replaced", FormatError(unnamed), denied(to_destination), encryption},
        // Restoring: the container stage reads the archive into a spill file beside it; the
        // extraction folder and the moves are beside and into the destination.
        {"the archive read", FormatError(unnamed), denied(to_archive("/archives/coffre.enc")), restore},
        {"the spill file beside the archive", ArchiveError(at("/archives/.noctavel-tmp-AbCdEfGhIjKlMnOp")),
         denied(to_archive_folder("/archives")), restore},
        {"the archive's folder", ArchiveError(at("/archives")), denied(to_archive_folder("/archives")),
         restore},
        {"the spill file beside an archive restored beside itself",
         ArchiveError(at("/archives/.noctavel-tmp-AbCdEfGhIjKlMnOp")),
         denied(to_destination),
         {false, {&kept_archive, 1}, "/archives/coffre_dechiffre"}},
        {"a folder inside the archive's folder holding the destination",
         ArchiveError(at("/archives/anciens/.noctavel-extract-tmp-AbCdEfGhIjKlMnOp")),
         denied(to_destination),
         {false, {&kept_archive, 1}, "/archives/anciens/coffre_dechiffre"}},
        {"the extraction folder beside the destination",
         ArchiveError(at("/données/.noctavel-extract-tmp-AbCdEfGhIjKlMnOp")), denied(to_destination),
         restore},
        // A temporary that could not be made is named by the folder that refused it.
        {"the destination's folder refusing the extraction folder", ArchiveError(at("/données")),
         denied(to_destination), restore},
        {"the destination's folder, inside the archive's folder, refusing the extraction folder",
         ArchiveError(at("/archives/anciens")),
         denied(to_destination),
         {false, {&kept_archive, 1}, "/archives/anciens/coffre_dechiffre"}},
        {"the root of another file system, inside the archive's folder, refusing the extraction folder",
         ArchiveError(at("/archives/cle")),
         denied(to_destination),
         {false, {&kept_archive, 1}, "/archives/cle"}},
        {"the output's folder refusing the spill file", ArchiveError(at("/données")), denied(to_destination),
         encryption},
        {"the moves into the destination", ArchiveError(unnamed), denied(to_destination), restore},
        {"the archive of a restore into its own folder",
         FormatError(unnamed),
         denied(to_archive("/archives/anciens/coffre.enc")),
         {false, {&nested_archive, 1}, "/archives/anciens/coffre_dechiffre"}},
    };
}

void expect_words(const std::vector<Case>& list) {
    for (const Case& c : list) {
        SCOPED_TRACE(std::string(c.description) + ": " + c.error.display());
        const FailureText text = describe_pipeline_error(c.error, c.operation);
        EXPECT_EQ(text.title.toStdString(), c.expected.title.toStdString());
        EXPECT_EQ(text.message.toStdString(), c.expected.message.toStdString());
    }
}

// Runs `body` in a child process as an unprivileged user, nobody when the tests run as root,
// and gives what it returned.
std::string as_unprivileged(const std::function<std::string()>& body) {
    noctavel_test::OtherUser user([&](const std::string&) { return body(); });
    return user.ask({});
}

std::string said(const std::expected<pipeline::Warnings, PipelineError>& result,
                 const OperationItems& operation) {
    if (result) return "success";
    const FailureText text = describe_pipeline_error(result.error(), operation);
    return text.title.toStdString() + " / " + text.message.toStdString();
}

}  // namespace

TEST(FailureMessages, EachFailureHasItsTitleAndMessage) { expect_words(cases()); }

TEST(FailureMessages, APermissionRefusalNamesWhatWasRefused) { expect_words(permission_cases()); }

TEST(FailureMessages, AnOperatingSystemErrorShowsTheSystemsOwnText) {
    // Its text is the system's message, then the code: "… (os error 16)".
    const FailureText busy = describe_pipeline_error(FormatError(IoError::from_os(EBUSY)), restore);
    EXPECT_TRUE(busy.message.startsWith(QStringLiteral("Erreur système : "))) << busy.message.toStdString();
    EXPECT_TRUE(busy.message.endsWith(QStringLiteral(" (os error 16)"))) << busy.message.toStdString();
}

// The refusals that the engine gives an unprivileged user, as the result screen words them.
TEST(FailureMessages, TheEnginesPermissionRefusalsNameTheirItem) {
    ScratchDir dir;
    // The unprivileged user reaches the scratch folder and writes where the outputs go.
    fs::permissions(dir.path(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    const fs::path out = dir / "sorties";
    fs::create_directory(out);
    fs::permissions(out, fs::perms::all);
    // No one writes here, not even its owner.
    const fs::path closed_out = dir / "fermé";
    fs::create_directory(closed_out);
    const auto read_and_enter = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(closed_out, read_and_enter);
    // The archives lie where the unprivileged user may write their spill files.
    const fs::path shared = dir / "partagé";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);

    const fs::path unreadable = dir / "illisible.txt";
    write_file(unreadable, "secret");
    const fs::path holds_file = dir / "dossier";
    fs::create_directories(holds_file);
    write_file(holds_file / "a.txt", "lisible");
    write_file(holds_file / "b.txt", "illisible");
    const fs::path holds_folder = dir / "classeur";
    fs::create_directories(holds_folder / "verrouillé");
    write_file(holds_folder / "verrouillé" / "c.txt", "illisible");
    const fs::path readable = dir / "lisible.txt";
    write_file(readable, "bonjour");
    fs::permissions(readable, fs::perms::all);

    // An archive anyone may read, and one that no one may (its owner included: the tests may not
    // run as root).
    const fs::path archive = shared / "coffre.enc";
    ASSERT_TRUE(pipeline::encrypt_paths(std::vector<fs::path>{readable}, archive, kPassword, kCheapest));
    fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path private_archive = shared / "privé.enc";
    fs::copy_file(archive, private_archive);
    for (const fs::path& closed :
         {unreadable, holds_file / "b.txt", holds_folder / "verrouillé", private_archive})
        fs::permissions(closed, fs::perms::none);

    const auto encrypting = [&](const std::vector<fs::path>& sources, const fs::path& output) {
        return as_unprivileged([&] {
            return said(pipeline::encrypt_paths(sources, output, kPassword, kCheapest),
                        {true, sources, output});
        });
    };
    const auto restoring = [&](const fs::path& from, const fs::path& destination) {
        return as_unprivileged([&] {
            return said(pipeline::decrypt_to_dir(from, destination, kPassword),
                        {false, {&from, 1}, destination});
        });
    };
    const auto text = [](const fs::path& path) { return path.string(); };
    const std::string title = "Erreur système / ";

    EXPECT_EQ(encrypting({unreadable}, out / "a.enc"), title + to_item(text(unreadable)));
    // Inside a selected folder, the item that was refused, not the folder.
    EXPECT_EQ(encrypting({holds_file}, out / "b.enc"), title + to_item(text(holds_file / "b.txt")));
    EXPECT_EQ(encrypting({holds_folder}, out / "c.enc"), title + to_item(text(holds_folder / "verrouillé")));
    EXPECT_EQ(encrypting({readable}, closed_out / "d.enc"), title + to_destination);

    EXPECT_EQ(restoring(private_archive, out / "privé_dechiffre"), title + to_archive(text(private_archive)));
    EXPECT_EQ(restoring(archive, closed_out / "coffre_dechiffre"), title + to_destination);
    EXPECT_EQ(restoring(archive, out / "coffre_dechiffre"), "success");
}

// A limit reached while packing is the selection's; one reached while extracting, the archive's.
TEST(FailureMessages, TheEnginesLimitsAreTheSelectionsWhenEncryptingAndTheArchivesWhenRestoring) {
    ScratchDir dir;
    const std::vector<fs::path> sources{dir / "a.txt", dir / "b.txt"};
    for (const fs::path& source : sources) write_file(source, "contenu");
    const noctavel_core::archive::ArchiveLimits one_entry{.max_entries = 1};

    noctavel_core::Bytes stream;
    noctavel_core::VectorWriter writer(stream);
    noctavel_core::archive::BuildOptions options;
    options.limits = one_entry;
    auto built = noctavel_core::archive::build_archive_inner(sources, writer, options);
    ASSERT_FALSE(built);
    const PipelineError packing = pipeline::archive_failure(built.error());
    EXPECT_EQ(describe_pipeline_error(packing, {true, sources, dir / "x.enc"}),
              words("Archive refusée",
                    "La sélection dépasse ce qu'une archive peut contenir : nombre d'entrées (2) dépasse la "
                    "limite autorisée (1) : l'archive ne serait pas restaurable"));

    const fs::path archive = dir / "x.enc";
    ASSERT_TRUE(pipeline::encrypt_paths(sources, archive, kPassword, kCheapest));
    auto restored = pipeline::decrypt_to_dir_with_limits(archive, dir / "x_dechiffre", kPassword, one_entry,
                                                         noctavel_test::kAlwaysOn,
                                                         noctavel_core::archive::NEVER_CANCELLED);
    ASSERT_FALSE(restored);
    EXPECT_EQ(
        describe_pipeline_error(restored.error(), {false, {&archive, 1}, dir / "x_dechiffre"}),
        words("Archive refusée",
              "L'archive dépasse les limites de sécurité à l'extraction (nombre de fichiers ou taille) : "
              "fichier suspect ou altéré."));
}

// How a warning's line draws each path of its own: on one line ("↵" for a line break, "�" for
// another control character), inside an isolate (U+2068 … U+2069) that its own isolate marks
// can neither close early nor leave open.
TEST(WarningLines, EveryPathIsDrawnOnOneLineInAnIsolateOfItsOwn) {
    const std::string link_skipped = "lien symbolique ignoré (non suivi)";
    const std::string kept_under = std::string(noctavel_core::archive::kStoredUnderAnotherName);
    const fs::path left = "/r/\u202E.noctavel-extract-tmp-x";
    const std::string not_empty = IoError::from_os(ENOTEMPTY).text();  // "Directory not empty (os error 39)"
    const std::string denied = IoError::from_os(EACCES).text();
    const struct {
        const char* description;
        noctavel_core::archive::ArchiveWarning warning;
        std::string expected;
    } cases[] = {
        {"a plain path",
         {"/données/a/lien", link_skipped},
         "\u2068/données/a/lien\u2069 : lien symbolique ignoré (non suivi)"},
        {"an override, line breaks and control characters",
         {"/d/rtl\u202Eegassem\u2028\u2029\n\r\n\r\v\f\u0085\t\x1b\x07\x7f\u009b.txt", link_skipped},
         "\u2068/d/rtl\u202Eegassem↵↵↵↵↵↵↵↵\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.txt\u2069 : lien symbolique ignoré "
         "(non suivi)"},
        {"a name that is not UTF-8",
         {"/d/\xff.txt", "nom de fichier non-UTF8, ignoré"},
         "\u2068/d/\uFFFD.txt\u2069 : nom de fichier non-UTF8, ignoré"},
        {"a renamed entry: the path it was kept under too",
         {"rtl\u202Eegassem.txt", kept_under + "/r/rtl\u202Eegassem.txt.doublon-1"},
         "\u2068rtl\u202Eegassem.txt\u2069 : élément déjà présent : contenu conservé sous "
         "\u2068/r/rtl\u202Eegassem.txt.doublon-1\u2069"},
        {"a system error naming its item",
         {left,
          "dossier temporaire vide non supprimé : " + IoError::from_os(ENOTEMPTY).with_path(left).text()},
         "\u2068/r/\u202E.noctavel-extract-tmp-x\u2069 : dossier temporaire vide non supprimé : " +
             not_empty + " at path \"\u2068/r/\u202E.noctavel-extract-tmp-x\u2069\""},
        {"a system error naming no item",
         {"/d/x", "inaccessible : " + denied},
         "\u2068/d/x\u2069 : inaccessible : " + denied},
        // A pop of its own would close the isolate around it, an isolate of its own left open
        // would hold the rest of the line: each is matched.
        {"a stray pop",
         {"a\u2069\u202Eb", link_skipped},
         "\u2068\u2068a\u2069\u202Eb\u2069 : lien symbolique ignoré (non suivi)"},
        {"an isolate left open",
         {"\u05d0\u2067b\u2066", link_skipped},
         "\u2068\u05d0\u2067b\u2066\u2069\u2069\u2069 : lien symbolique ignoré (non suivi)"},
        {"an isolate of its own closed",
         {"\u2067b\u2069", link_skipped},
         "\u2068\u2067b\u2069\u2069 : lien symbolique ignoré (non suivi)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(warning_line(c.warning).toStdString(), c.expected);
    }
}
