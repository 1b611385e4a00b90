// The French title and message of every failure of an engine operation: the whole table on
// errors of each case, then the refusals of permissions and of limits that the engine itself
// gives, the permissions as an unprivileged user. Then the names in the failures and in the
// lines of the engine's warnings, with names that would break them or turn them around.
#include "messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "noctavel_core/archive.hpp"
#include "support.hpp"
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

// The message is a std::string so that the result of display() can be passed as readily as a
// literal. Both parts are read as UTF-8, which the accents need.
FailureText words(const char* title, const std::string& message) {
    return {QString::fromUtf8(title), QString::fromStdString(message)};
}

// A path of plain names as a message draws it: each component in an isolate of its own.
std::string isolated(const std::string& path) {
    return noctavel_gui::test::isolated_components(QString::fromStdString(path)).toStdString();
}

// Expected for two different causes, invalid parameters and parameters out of policy, which the
// user is told about in the same words.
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
         words("Nom trop long", "Ce nom de fichier ou de dossier est trop long pour être archivé : " +
                                    isolated("dossier/très/long"))},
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
        {"name refused while restoring", ArchiveError::name_refused("dossier/notes: 2024?.txt"),
         words("Nom refusé par la destination",
               "Le système de fichiers de la destination n'accepte pas ce nom : " +
                   isolated("dossier/notes: 2024?.txt"))},
        {"name refused while encrypting", ArchiveError::name_refused("dossier/notes: 2024?.txt"),
         words("Nom refusé par la destination",
               "Le système de fichiers de la destination n'accepte pas ce nom : " +
                   isolated("dossier/notes: 2024?.txt")),
         encryption},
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
         words("Fichier trop volumineux", too_large + isolated("/données/archive.enc")), encryption},
        {"an encryption's container past the file-size limit", FormatError(IoError::from_os(EFBIG)),
         words("Fichier trop volumineux", too_large + isolated("/données/archive.enc")), encryption},
        {"a restore's spill file past the file-size limit", FormatError(IoError::from_os(EFBIG)),
         words("Fichier trop volumineux", too_large + isolated("/archives/coffre.enc"))},
    };

    // A system error gets the same words wrapped in either kind of failure, and in either
    // operation; a refused permission names what it concerns (below).
    const std::pair<IoError, FailureText> system_errors[] = {
        {empty_selection, words("Sélection refusée", empty_selection.display())},
        {clash, words("Sélection refusée",
                      "plusieurs sources occupent le même chemin dans l'archive : " + isolated("a.txt"))},
        {present, words("Élément déjà présent",
                        isolated("/srv/x") + " existe déjà dans la destination : aucun élément n'a été "
                                             "déplacé")},
        {os_exists, words("Élément déjà présent", os_exists.display())},
        {os_missing, words("Introuvable", "Fichier ou dossier introuvable.")},
        {os_full, words("Erreur système", "Espace disque insuffisant pour terminer l'opération.")},
        {os_busy, words("Erreur système", "Erreur système : " + os_busy.display())},
        {shrunk,
         words("Erreur système", "Erreur système : le fichier source est plus court que sa taille initiale")},
        {name_too_long,
         words("Erreur système", "Erreur système : File name too long (os error 36) at path \"" +
                                     isolated("dossier/" + std::string(256, 'n')) + "\"")},
        {file_then_folder, words("Élément déjà présent",
                                 "File exists (os error 17) at path \"" + isolated("dossier/x") + "\"")},
        {destination_a_file,
         words("Erreur système", "Erreur système : Not a directory (os error 20) at path \"" +
                                     isolated("/données/coffre_dechiffre") + "\"")},
        {destination_a_dangling_link,
         words("Élément déjà présent",
               "File exists (os error 17) at path \"" + isolated("/données/coffre_dechiffre") + "\"")},
        {output_a_folder, words("Erreur système", "Erreur système : Is a directory (os error 21) at path \"" +
                                                      isolated("/données/archive.enc") + "\"")},
        {folder_missing, words("Introuvable", "Fichier ou dossier introuvable.")},
        {moved_into_a_full_disk,
         words("Erreur système", "Espace disque insuffisant pour terminer l'opération.")},
        {past_the_file_size_limit, words("Fichier trop volumineux", too_large + isolated("dossier/gros.bin"))},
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
std::string to_item(const std::string& path) {
    return check + "à cet élément de la sélection : " + isolated(path);
}
std::string to_archive(const std::string& path) { return check + "à l'archive : " + isolated(path); }
std::string to_archive_folder(const std::string& path) {
    return check + "au dossier de l'archive : " + isolated(path);
}
std::string to_folder(const std::string& path) { return check + "à ce dossier : " + isolated(path); }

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
        {"an entry of the archive", ArchiveError(at("dossier/x")), denied(to_destination), restore},
        {"a folder of the extraction folder",
         ArchiveError(at("/données/.noctavel-extract-tmp-AbCdEfGhIjKlMnOp/contenu")), denied(to_destination),
         restore},
        // Another folder is named as the engine named it: the one that refused the spill file
        // after the archive's folder did, or one on the way to the destination that could not
        // be made, wherever they lie.
        {"a folder above the destination's, inside the archive's folder, refusing the spill file",
         ArchiveError(at("/archives/sous")),
         denied(to_folder("/archives/sous")),
         {false, {&kept_archive, 1}, "/archives/sous/x/y"}},
        {"a folder on the way to the destination's",
         ArchiveError(at("/données/a")),
         denied(to_folder("/données/a")),
         {false, {&kept_archive, 1}, "/données/a/b/c"}},
        {"the archive, in the folder restored into",
         FormatError(at("/archives/coffre.enc")),
         denied(to_archive("/archives/coffre.enc")),
         {false, {&kept_archive, 1}, "/archives"}},
        {"a folder outside the selection and the output's", ArchiveError(at("/ailleurs")),
         denied(to_folder("/ailleurs")), encryption},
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

    // The archive in a folder that the unprivileged user may read but not write, restored below
    // it into a folder still to be made, under one that refuses too: the spill file is refused
    // in both places, and the failure names the second, not the archive's folder.
    const fs::path read_only = dir / "lecture";
    fs::create_directories(read_only / "sous");
    fs::copy_file(archive, read_only / "coffre.enc");
    for (const fs::path& closed : {read_only, read_only / "sous"}) fs::permissions(closed, read_and_enter);
    EXPECT_EQ(restoring(read_only / "coffre.enc", read_only / "sous" / "x" / "y"),
              title + to_folder(text(read_only / "sous")));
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

// Names that would break a failure's message or turn it around, in each kind of message that
// names one: each drawn on one line ("↵" for a line break, "�" for another control character),
// each component of a path in an isolate of its own (U+2068 … U+2069) that its own isolate
// marks can neither close early nor leave open, the "/" between components outside.
TEST(FailureTexts, EveryNameIsDrawnOnOneLineWithEachComponentInAnIsolateOfItsOwn) {
    const std::string present = " existe déjà dans la destination : aucun élément n'a été déplacé";
    const std::string invoice = "facture.pdf\n\n✅ Déchiffrement réussi : 3 fichiers restitués\n…";
    const std::string invoice_shown = "facture.pdf↵↵✅ Déchiffrement réussi : 3 fichiers restitués↵…";
    const std::string left_behind =
        " : dossier temporaire d'extraction non supprimé après l'échec de l'opération (";
    const IoError extraction_left = IoError::from_os_at(ENOTEMPTY, "/d/.noctavel-extract-tmp-x");
    const std::string left_shown =
        "Erreur système : Directory not empty (os error 39) at path \"/\u2068d\u2069/"
        "\u2068.noctavel-extract-tmp-x\u2069\"" +
        left_behind;
    static const fs::path override_folder = "/données/dossier\u202ERLO";
    static const fs::path override_archive = override_folder / "coffre.enc";
    const auto other = [](const std::string& message) { return IoError::custom(IoKind::Other, message); };
    const struct {
        const char* description;
        PipelineError error;
        FailureText expected;
        OperationItems operation = restore;
    } cases[] = {
        {"an override in a name the destination holds already",
         ArchiveError(
             IoError::custom(IoKind::AlreadyExists, "/d/coffre_dechiffre/rtl\u202Eegassem.txt" + present)),
         words("Élément déjà présent",
               "/\u2068d\u2069/\u2068coffre_dechiffre\u2069/\u2068rtl\u202Eegassem.txt\u2069" + present)},
        {"line breaks in an entry that a system error names",
         ArchiveError(IoError::from_os_at(ENAMETOOLONG, invoice)),
         words("Erreur système", "Erreur système : File name too long (os error 36) at path \"\u2068" +
                                     invoice_shown + "\u2069\"")},
        {"an override and a line feed in folders of a refused item",
         ArchiveError(IoError::from_os_at(EACCES, override_folder / "ligne\nbreak" / "note.txt")),
         denied(check + "à cet élément de la sélection : /\u2068données\u2069/\u2068dossier\u202ERLO\u2069/"
                        "\u2068ligne↵break\u2069/\u2068note.txt\u2069"),
         {true, {&override_folder, 1}, "/données/archive.enc"}},
        {"an override in a folder of the archive refused",
         FormatError(IoError::from_os_at(EACCES, override_archive)),
         denied(check +
                "à l'archive : /\u2068données\u2069/\u2068dossier\u202ERLO\u2069/\u2068coffre.enc\u2069"),
         {false, {&override_archive, 1}, "/données/coffre_dechiffre"}},
        {"a tab in a name too long", ArchiveError::path_too_long("dossier/tab\tx"),
         words("Nom trop long",
               "Ce nom de fichier ou de dossier est trop long pour être archivé : \u2068dossier\u2069/"
               "\u2068tab\uFFFDx\u2069")},
        {"a line feed in the name of two sources",
         ArchiveError(IoError::custom(
             IoKind::InvalidInput, "plusieurs sources occupent le même chemin dans l'archive : lf\nz.txt")),
         words("Sélection refusée",
               "plusieurs sources occupent le même chemin dans l'archive : \u2068lf↵z.txt\u2069"),
         encryption},
        {"isolate marks of its own in two folders",
         ArchiveError(IoError::custom(IoKind::AlreadyExists, "/d/a\u2069\u202Eb/\u2067c" + present)),
         words("Élément déjà présent",
               "/\u2068d\u2069/\u2068\u2068a\u2069\u202Eb\u2069/\u2068\u2067c\u2069\u2069" + present)},
        // A name is all that lies between the sentence's words, whatever it holds.
        {"the words of the sentence in a name",
         ArchiveError(IoError::custom(IoKind::AlreadyExists, "/d/x" + present + present)),
         words("Élément déjà présent", "/\u2068d\u2069/\u2068x" + present + "\u2069" + present)},
        {"a quote and the words after which a system error names its item, in the name",
         FormatError(IoError::from_os_at(EIO, "/d/x\" at path \"y")),
         words("Erreur système",
               "Erreur système : Input/output error (os error 5) at path \"/\u2068d\u2069/\u2068x\" at path "
               "\"y\u2069\"")},
        {"an override in a source that could not be examined",
         ArchiveError(
             IoError::custom(IoKind::InvalidFilename,
                             "source inaccessible : /d/rtl\u202Ex (File name too long (os error 36))")),
         words("Erreur système",
               "Erreur système : source inaccessible : /\u2068d\u2069/\u2068rtl\u202Ex\u2069 (File name too "
               "long "
               "(os error 36))"),
         encryption},
        {"an override in a source that is not UTF-8",
         ArchiveError(IoError::custom(IoKind::InvalidInput,
                                      "nom de fichier non-UTF8, impossible à archiver : /d/\uFFFD\u202E.txt "
                                      "(renommez-le)")),
         words("Sélection refusée",
               "nom de fichier non-UTF8, impossible à archiver : /\u2068d\u2069/\u2068\uFFFD\u202E.txt\u2069 "
               "(renommez-le)"),
         encryption},
        {"an override in the entry at which the selection passes the total size",
         ArchiveError::limit_exceeded("taille totale dépasserait la limite autorisée (10 octets) en traitant "
                                      "dossier/rtl\u202Ex : l'archive ne serait pas restaurable"),
         words("Archive refusée",
               "La sélection dépasse ce qu'une archive peut contenir : taille totale dépasserait la limite "
               "autorisée (10 octets) en traitant \u2068dossier\u2069/\u2068rtl\u202Ex\u2069 : l'archive ne "
               "serait "
               "pas restaurable"),
         encryption},
        {"a line feed in the entry whose compressed size passes the limit",
         ArchiveError::limit_exceeded(
             "taille compressée de a\nb (12 octets) dépasse la limite par entrée (10 "
             "octets) : l'archive ne serait pas restaurable"),
         words("Archive refusée",
               "La sélection dépasse ce qu'une archive peut contenir : taille compressée de \u2068a↵b\u2069 "
               "(12 "
               "octets) dépasse la limite par entrée (10 octets) : l'archive ne serait pas restaurable"),
         encryption},
        // The extraction folder that a failed restore could not remove, and that failure: the
        // entries that each names, however deep.
        {"an extraction folder left behind by an unsafe entry",
         ArchiveError(extraction_left.with_suffix(
             left_behind +
             "chemin non sûr dans l'archive (absolu, vide, ou tentative d'évasion) : ../rtl\u202Ex)")),
         words("Erreur système",
               left_shown +
                   "chemin non sûr dans l'archive (absolu, vide, ou tentative d'évasion) : \u2068..\u2069/"
                   "\u2068rtl\u202Ex\u2069)")},
        {"an extraction folder left behind by a name the destination refused",
         ArchiveError(extraction_left.with_suffix(
             left_behind + "nom refusé par le système de fichiers de la destination : notes\n/rtl\u202E?.txt)")),
         words("Erreur système",
               left_shown + "nom refusé par le système de fichiers de la destination : \u2068notes↵\u2069/"
                            "\u2068rtl\u202E?.txt\u2069)")},
        {"an extraction folder left behind by a system error naming an entry",
         ArchiveError(extraction_left.with_suffix(left_behind +
                                                  "erreur système : File exists (os error 17) at "
                                                  "path \"a\nb/rtl\u202Ex\")")),
         words("Erreur système", left_shown +
                                     "erreur système : File exists (os error 17) at path \"\u2068a↵b\u2069/"
                                     "\u2068rtl\u202Ex\u2069\")")},
        {"an extraction folder left behind by an entry passing a limit",
         ArchiveError(extraction_left.with_suffix(left_behind +
                                                  "limite de ressources d'extraction dépassée : taille "
                                                  "totale extraite dépasserait la limite autorisée "
                                                  "(10 octets) en traitant a\u2028b)")),
         words("Erreur système",
               left_shown + "limite de ressources d'extraction dépassée : taille totale extraite "
                            "dépasserait la limite autorisée (10 octets) en traitant \u2068a↵b\u2069)")},
        // A sentence whose names cannot be told from its words: their overrides and isolates
        // are drawn as marks, their line breaks too.
        {"an override in a sentence of unknown words",
         ArchiveError(other("phrase inconnue : rtl\u202Ex \u2066y\nz fin")),
         words("Erreur système", "Erreur système : phrase inconnue : rtl\uFFFDx \uFFFDy↵z fin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const FailureText text = describe_pipeline_error(c.error, c.operation);
        EXPECT_EQ(text.title.toStdString(), c.expected.title.toStdString());
        EXPECT_EQ(text.message.toStdString(), c.expected.message.toStdString());
    }
}

// The engine's own sentences that hold a name, as the engine makes them of names with an
// override, a line feed or a tab: each name drawn as a name, each component in its isolate.
TEST(FailureTexts, TheEnginesSentencesDrawTheNamesTheyHoldAsNames) {
    ScratchDir dir;
    const std::string rtl = "rtl\u202Eegassem.txt";
    const std::string rtl_shown = "\u2068" + rtl + "\u2069";
    const auto folder = [&](const fs::path& path) { return isolated(path.string()); };

    // Restored twice into one folder: the second restore finds the name there.
    write_file(dir / rtl, "a");
    const fs::path archive = dir / "coffre.enc";
    ASSERT_TRUE(pipeline::encrypt_paths(std::vector<fs::path>{dir / rtl}, archive, kPassword, kCheapest));
    const OperationItems restoring{false, {&archive, 1}, dir / "restitué"};
    ASSERT_EQ(said(pipeline::decrypt_to_dir(archive, dir / "restitué", kPassword), restoring), "success");
    EXPECT_EQ(said(pipeline::decrypt_to_dir(archive, dir / "restitué", kPassword), restoring),
              "Élément déjà présent / " + folder(dir / "restitué") + "/" + rtl_shown +
                  " existe déjà dans la destination : aucun élément n'a été déplacé");

    // Two sources of one name.
    const std::vector<fs::path> twins{dir / "a" / "lf\nz.txt", dir / "b" / "lf\nz.txt"};
    for (const fs::path& twin : twins) {
        fs::create_directories(twin.parent_path());
        write_file(twin, "x");
    }
    EXPECT_EQ(said(pipeline::encrypt_paths(twins, dir / "x.enc", kPassword, kCheapest),
                   {true, twins, dir / "x.enc"}),
              "Sélection refusée / plusieurs sources occupent le même chemin dans l'archive : "
              "\u2068lf↵z.txt\u2069");

    // A source whose name is too long to be examined.
    const std::vector<fs::path> too_long{dir / (std::string(255, 'n') + "\u202E")};
    EXPECT_EQ(said(pipeline::encrypt_paths(too_long, dir / "y.enc", kPassword, kCheapest),
                   {true, too_long, dir / "y.enc"}),
              "Erreur système / Erreur système : source inaccessible : " + folder(dir.path()) + "/\u2068" +
                  std::string(255, 'n') + "\u202E\u2069 (File name too long (os error 36))");

    // The selection passing the total size at an entry.
    const std::vector<fs::path> tabbed{dir / "tab\tx.txt"};
    write_file(tabbed.front(), "contenu");
    noctavel_core::Bytes stream;
    noctavel_core::VectorWriter writer(stream);
    noctavel_core::archive::BuildOptions options;
    options.limits.max_total_size = 3;
    auto built = noctavel_core::archive::build_archive_inner(tabbed, writer, options);
    ASSERT_FALSE(built);
    EXPECT_EQ(
        describe_pipeline_error(pipeline::archive_failure(built.error()), {true, tabbed, dir / "z.enc"}),
        words("Archive refusée",
              "La sélection dépasse ce qu'une archive peut contenir : taille totale dépasserait la limite "
              "autorisée (3 octets) en traitant \u2068tab\uFFFDx.txt\u2069 : l'archive ne serait pas "
              "restaurable"));

    // An entry named with line breaks, too long for the destination's file system.
    const std::string invoice =
        "facture.pdf\n\n✅ Déchiffrement réussi : 3 fichiers restitués\n" + std::string(200, ' ');
    const fs::path crafted = dir / "facture.enc";
    noctavel_test::write_container_of_stream(crafted, noctavel_test::archive_stream({{invoice, 0, "x"}}));
    const OperationItems restoring_crafted{false, {&crafted, 1}, dir / "facture"};
    EXPECT_EQ(
        said(pipeline::decrypt_to_dir(crafted, dir / "facture", kPassword), restoring_crafted),
        "Erreur système / Erreur système : File name too long (os error 36) at path \"\u2068facture.pdf↵↵✅ "
        "Déchiffrement réussi : 3 fichiers restitués↵" +
            std::string(200, ' ') + "\u2069\"");
}

// How a warning's line draws each path of its own: on one line ("↵" for a line break, "�" for
// another control character), each component inside an isolate (U+2068 … U+2069) that its own
// isolate marks can neither close early nor leave open, the "/" between components outside.
TEST(WarningLines, EachComponentOfEveryPathIsDrawnOnOneLineInAnIsolateOfItsOwn) {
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
         "/\u2068données\u2069/\u2068a\u2069/\u2068lien\u2069 : lien symbolique ignoré (non suivi)"},
        {"an override, line breaks and control characters",
         {"/d/rtl\u202Eegassem\u2028\u2029\n\r\n\r\v\f\u0085\t\x1b\x07\x7f\u009b.txt", link_skipped},
         "/\u2068d\u2069/\u2068rtl\u202Eegassem↵↵↵↵↵↵↵↵\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.txt\u2069 : lien "
         "symbolique ignoré (non suivi)"},
        {"a name that is not UTF-8",
         {"/d/\xff.txt", "nom de fichier non-UTF8, ignoré"},
         "/\u2068d\u2069/\u2068\uFFFD.txt\u2069 : nom de fichier non-UTF8, ignoré"},
        {"a renamed entry: the path it was kept under too",
         {"rtl\u202Eegassem.txt", kept_under + "/r/rtl\u202Eegassem.txt.doublon-1"},
         "\u2068rtl\u202Eegassem.txt\u2069 : élément déjà présent : contenu conservé sous "
         "/\u2068r\u2069/\u2068rtl\u202Eegassem.txt.doublon-1\u2069"},
        {"an override and a line feed in folders of a renamed entry",
         {"dossier\u202ERLO/ligne\nbreak/x.txt",
          kept_under + "/r/dossier\u202ERLO/ligne\nbreak/x.txt.doublon-1"},
         "\u2068dossier\u202ERLO\u2069/\u2068ligne↵break\u2069/\u2068x.txt\u2069 : élément déjà présent : "
         "contenu conservé sous /\u2068r\u2069/\u2068dossier\u202ERLO\u2069/\u2068ligne↵break\u2069/"
         "\u2068x.txt.doublon-1\u2069"},
        {"a system error naming its item",
         {left,
          "dossier temporaire vide non supprimé : " + IoError::from_os(ENOTEMPTY).with_path(left).text()},
         "/\u2068r\u2069/\u2068\u202E.noctavel-extract-tmp-x\u2069 : dossier temporaire vide non supprimé "
         ": " +
             not_empty + " at path \"/\u2068r\u2069/\u2068\u202E.noctavel-extract-tmp-x\u2069\""},
        {"a system error naming no item",
         {"/d/x", "inaccessible : " + denied},
         "/\u2068d\u2069/\u2068x\u2069 : inaccessible : " + denied},
        // A pop of its own would close the isolate around it, an isolate of its own left open
        // would hold the rest of the line: each is matched, in its component.
        {"a stray pop",
         {"a\u2069\u202Eb", link_skipped},
         "\u2068\u2068a\u2069\u202Eb\u2069 : lien symbolique ignoré (non suivi)"},
        {"an isolate left open",
         {"\u05d0\u2067b\u2066", link_skipped},
         "\u2068\u05d0\u2067b\u2066\u2069\u2069\u2069 : lien symbolique ignoré (non suivi)"},
        {"an isolate of its own closed",
         {"\u2067b\u2069", link_skipped},
         "\u2068\u2067b\u2069\u2069 : lien symbolique ignoré (non suivi)"},
        {"a stray pop and an isolate left open in two folders",
         {"/d/a\u2069/\u2067b/c", link_skipped},
         "/\u2068d\u2069/\u2068\u2068a\u2069\u2069/\u2068\u2067b\u2069\u2069/\u2068c\u2069 : lien symbolique "
         "ignoré (non suivi)"},
        // A message whose name cannot be told from its words: its overrides are drawn as marks.
        {"an override in a message of unknown words",
         {"/d/x", "inaccessible : rtl\u202Ex \u2067y"},
         "/\u2068d\u2069/\u2068x\u2069 : inaccessible : rtl\uFFFDx \uFFFDy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(warning_line(c.warning).toStdString(), c.expected);
    }
}
