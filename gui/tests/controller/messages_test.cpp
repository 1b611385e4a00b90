// The French title and message of every failure of an engine operation.
#include "messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace noctavel_gui::controller;
using noctavel_core::IoError;
using noctavel_core::IoKind;
using noctavel_core::archive::ArchiveError;
using noctavel_core::crypto::CryptoError;
using noctavel_core::format::FormatError;
using noctavel_core::pipeline::PipelineError;

namespace {

// The message is a std::string so that the result of display() can be passed as readily as a
// literal. Both parts are read as UTF-8, which the accents need.
FailureText words(const char* title, const std::string& message) {
    return {QString::fromUtf8(title), QString::fromStdString(message)};
}

// Expected for two different causes, invalid parameters and parameters out of policy, which the
// user is told about in the same words.
const std::string refused_parameters =
    "Les paramètres de sécurité du fichier sont refusés : fichier altéré, ou créé par un outil non "
    "compatible.";

// Holds the error as a PipelineError, the type that describe_pipeline_error receives, whether the
// row was written with an ArchiveError or a FormatError.
struct Case {
    const char* description;
    PipelineError error;
    FailureText expected;
};

// Builds 14 failures with words of their own, then adds 9 system errors wrapped in both kinds of
// failure, which makes 14 + 9 × 2 = 32 cases. The system errors are named first because most of
// them serve twice, as the error and as the source of the expected message.
std::vector<Case> cases() {
    const IoError os_denied = IoError::from_os(EACCES);
    const IoError os_missing = IoError::from_os(ENOENT);
    const IoError os_full = IoError::from_os(ENOSPC);
    const IoError os_exists = IoError::from_os(EEXIST);
    // EBUSY stands for the system errors without a sentence of their own. The system's wording may
    // vary, so its expected message is built from display() instead of being spelled out.
    const IoError os_busy = IoError::from_os(EBUSY);
    // This error and `clash` share the kind InvalidInput but carry different texts. Both expect
    // the title for a refused selection and their own text unchanged, with no prefix.
    const IoError empty_selection =
        IoError::custom(IoKind::InvalidInput, "aucun élément à archiver : l'archive serait vide");
    const IoError clash = IoError::custom(IoKind::InvalidInput,
                                          "plusieurs sources occupent le même chemin dans l'archive : a.txt");
    const IoError present = IoError::custom(
        IoKind::AlreadyExists, "/srv/x existe déjà dans la destination : aucun élément n'a été déplacé");
    // A custom error whose kind has no title of its own: its text is expected behind the general
    // "Erreur système : " prefix, just as for EBUSY.
    const IoError shrunk =
        IoError::custom(IoKind::UnexpectedEof, "le fichier source est plus court que sa taille initiale");

    // Some rows differ in cause but not in words: a failed authentication reads exactly like a
    // wrong password. The rows keep both causes so that neither drifts to another message
    // unnoticed.
    std::vector<Case> list{
        {"unsafe path", ArchiveError::unsafe_path("../x"),
         words("Archive refusée",
               "L'archive contient un chemin dangereux (absolu ou sortant du dossier de destination).")},
        {"path too long", ArchiveError::path_too_long("dossier/très/long"),
         words("Nom trop long",
               "Ce nom de fichier ou de dossier est trop long pour être archivé : dossier/très/long")},
        {"limit exceeded", ArchiveError::limit_exceeded("nombre d'entrées"),
         words("Archive refusée",
               "L'archive dépasse les limites de sécurité à l'extraction (nombre de fichiers ou taille) : "
               "fichier "
               "suspect ou altéré.")},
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
    };

    // A system error gets the same words wrapped in either kind of failure.
    const std::pair<IoError, FailureText> system_errors[] = {
        {empty_selection, words("Sélection refusée", empty_selection.display())},
        {clash, words("Sélection refusée", clash.display())},
        {present, words("Élément déjà présent", present.display())},
        {os_exists, words("Élément déjà présent", os_exists.display())},
        {os_missing, words("Introuvable", "Fichier ou dossier introuvable.")},
        {os_denied, words("Erreur système",
                          "Permission refusée : vérifiez les droits d'accès au dossier de destination.")},
        {os_full, words("Erreur système", "Espace disque insuffisant pour terminer l'opération.")},
        {os_busy, words("Erreur système", "Erreur système : " + os_busy.display())},
        {shrunk,
         words("Erreur système", "Erreur système : le fichier source est plus court que sa taille initiale")},
    };
    // Every system error goes in twice with the same expectation, so a wording handled for only
    // one of the two wrappers makes the other case fail.
    for (const auto& [io, expected] : system_errors) {
        list.push_back({"in an archive failure", ArchiveError(io), expected});
        list.push_back({"in a container failure", FormatError(io), expected});
    }
    return list;
}

}  // namespace

TEST(FailureMessages, EachFailureHasItsTitleAndMessage) {
    for (const Case& c : cases()) {
        // The nine errors of one wrapper share a description, so the error's own text is added to
        // tell them apart in a failure.
        SCOPED_TRACE(std::string(c.description) + ": " + c.error.display());
        const FailureText text = describe_pipeline_error(c.error);
        // Compared as std::string, which GoogleTest prints as readable text when title or message
        // differ.
        EXPECT_EQ(text.title.toStdString(), c.expected.title.toStdString());
        EXPECT_EQ(text.message.toStdString(), c.expected.message.toStdString());
    }
}

// The table above takes the expected EBUSY text from display() itself, so it would follow any
// change there. Here the start and the end of the message are spelled out instead.
TEST(FailureMessages, AnOperatingSystemErrorShowsTheSystemsOwnText) {
    // Its text is the system's message, then the code: "… (os error 16)".
    const FailureText busy = describe_pipeline_error(FormatError(IoError::from_os(EBUSY)));
    EXPECT_TRUE(busy.message.startsWith(QStringLiteral("Erreur système : "))) << busy.message.toStdString();
    // 16 is the value of EBUSY on Linux. The middle of the message is left open because it is the
    // system's own wording.
    EXPECT_TRUE(busy.message.endsWith(QStringLiteral(" (os error 16)"))) << busy.message.toStdString();
}
