/*
 * Maps an engine failure to a French title and message by walking down its nesting: the pipeline
 * error yields a format or an archive error, and these pass system and cryptographic causes on to
 * their own describers. A system error therefore reads the same whichever branch carried it. For
 * example, a format error of kind Io whose cause is StorageFull ends as "Erreur système" with the
 * message about insufficient disk space.
 */
#include "messages.hpp"

namespace noctavel_gui::controller {

namespace {

using noctavel_core::IoError;
using noctavel_core::IoKind;
using noctavel_core::archive::ArchiveError;
using noctavel_core::crypto::CryptoError;
using noctavel_core::format::FormatError;

// The length is passed explicitly because a string_view need not end in a null character.
QString text_of(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

FailureText describe_system_error(const IoError& error) {
    // Taken before the switch because three branches use it: InvalidInput and AlreadyExists show
    // it alone, and the default puts it after a prefix. The other branches replace it with a fixed
    // sentence.
    const QString own_text = text_of(error.display());
    switch (error.kind()) {
        case IoKind::InvalidInput:
            return {QStringLiteral("Sélection refusée"), own_text};
        case IoKind::AlreadyExists:
            return {QStringLiteral("Élément déjà présent"), own_text};
        case IoKind::NotFound:
            return {QStringLiteral("Introuvable"), QStringLiteral("Fichier ou dossier introuvable.")};
        case IoKind::PermissionDenied:
            return {QStringLiteral("Erreur système"),
                    QStringLiteral(
                        "Permission refusée : vérifiez les droits d'accès au dossier de destination.")};
        case IoKind::StorageFull:
            return {QStringLiteral("Erreur système"),
                    QStringLiteral("Espace disque insuffisant pour terminer l'opération.")};
        // Catches the kinds without wording of their own, so the error's own text is the only
        // detail the user gets about them.
        default:
            return {QStringLiteral("Erreur système"), QStringLiteral("Erreur système : ") + own_text};
    }
}

FailureText describe_archive_error(const ArchiveError& error) {
    switch (error.kind()) {
        case ArchiveError::Kind::Io:
            // The dereference relies on io() being non-null whenever the kind is Io; the kind must
            // be checked first.
            return describe_system_error(*error.io());
        case ArchiveError::Kind::UnsafePath:
            return {QStringLiteral("Archive refusée"),
                    QStringLiteral("L'archive contient un chemin dangereux (absolu ou sortant du dossier de "
                                   "destination).")};
        case ArchiveError::Kind::PathTooLong:
            return {QStringLiteral("Nom trop long"),
                    QStringLiteral("Ce nom de fichier ou de dossier est trop long pour être archivé : ") +
                        text_of(error.detail())};
        case ArchiveError::Kind::LimitExceeded:
            return {QStringLiteral("Archive refusée"),
                    QStringLiteral(
                        "L'archive dépasse les limites de sécurité à l'extraction (nombre de fichiers ou "
                        "taille) : fichier suspect ou altéré.")};
        case ArchiveError::Kind::Corrupt:
            return {QStringLiteral("Fichier corrompu"),
                    QStringLiteral("L'archive est corrompue ou mal formée.")};
    }
    // The switch has no default, so this is reached only by a kind that no case handles, and gives
    // an empty title and message. A new kind needs its own case above.
    return {};
}

// Shared by the format error WrongPassword and the crypto error AuthenticationFailed, so both show
// exactly the same title and sentence.
FailureText wrong_password() {
    return {QStringLiteral("Mot de passe incorrect"), text_of(FormatError::wrong_password().display())};
}

FailureText describe_crypto_error(CryptoError error) {
    // Held in variables because InvalidParams and Argon2ParamsOutOfPolicy are worded alike.
    const QString refused_title = QStringLiteral("Paramètres de sécurité refusés");
    const QString refused_message = QStringLiteral(
        "Les paramètres de sécurité du fichier sont refusés : fichier altéré, ou créé par un outil non "
        "compatible.");
    switch (error.kind()) {
        case CryptoError::Kind::InvalidParams:
            return {refused_title, refused_message};
        case CryptoError::Kind::Argon2ParamsOutOfPolicy:
            return {refused_title, refused_message};
        case CryptoError::Kind::KeyDerivationFailed:
            return {QStringLiteral("Dérivation de clé impossible"),
                    QStringLiteral(
                        "Impossible de dériver la clé à partir du mot de passe (mémoire insuffisante ?). "
                        "Fermez d'autres applications et réessayez.")};
        // A failed authentication reaching this function is reported as a wrong password, while
        // altered data that the format layer reports as Corrupted gets a different message.
        case CryptoError::Kind::AuthenticationFailed:
            return wrong_password();
        case CryptoError::Kind::NonceSequenceExhausted:
            return {QStringLiteral("Fichier trop volumineux"),
                    QStringLiteral("Le fichier dépasse la taille maximale du format .enc.")};
    }
    return {};
}

FailureText describe_format_error(const FormatError& error) {
    switch (error.kind()) {
        case FormatError::Kind::WrongPassword:
            return wrong_password();
        case FormatError::Kind::Corrupted:
            return {QStringLiteral("Fichier corrompu"),
                    QStringLiteral("Les données sont corrompues ou ont été altérées.")};
        case FormatError::Kind::Truncated:
            return {QStringLiteral("Fichier incomplet"),
                    QStringLiteral("Le fichier est tronqué (données manquantes).")};
        case FormatError::Kind::InvalidHeader:
            return {QStringLiteral("Fichier invalide"),
                    QStringLiteral("Ce fichier n'est pas une archive .enc valide.")};
        case FormatError::Kind::Io:
            // Like crypto() below, io() is dereferenced unchecked and is read only under its
            // matching kind.
            return describe_system_error(*error.io());
        case FormatError::Kind::Crypto:
            return describe_crypto_error(*error.crypto());
        case FormatError::Kind::Cancelled:
            return {QStringLiteral("Opération annulée"), QStringLiteral("L'opération a été interrompue.")};
    }
    return {};
}

}  // namespace

FailureText describe_pipeline_error(const noctavel_core::pipeline::PipelineError& error) {
    // A null format() means that the failure came from the archive side, so archive() is then
    // dereferenced without a check. The error must hold one of the two.
    if (const FormatError* format = error.format()) return describe_format_error(*format);
    return describe_archive_error(*error.archive());
}

}  // namespace noctavel_gui::controller
