#include "messages.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "fs_browser.hpp"
#include "noctavel_core/durable.hpp"
#include "shown_text.hpp"

namespace noctavel_gui::controller {

namespace {

namespace fs = std::filesystem;
namespace durable = noctavel_core::durable;
using noctavel_core::IoError;
using noctavel_core::IoKind;
using noctavel_core::archive::ArchiveError;
using noctavel_core::crypto::CryptoError;
using noctavel_core::format::FormatError;

QString text_of(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString shown(const fs::path& path) { return fs_browser::display_text(path.native()); }

// The path an io error of the engine names; none when it names no path.
std::optional<fs::path> named_path(const IoError& error) {
    if (error.path().empty()) return std::nullopt;
    return error.path();
}

// True when `path` is `folder` or lies inside it, component by component.
bool lies_in(const fs::path& path, const fs::path& folder) {
    const fs::path inner = durable::trimmed(path);
    const fs::path outer = durable::trimmed(folder);
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// True when `path` is `folder` itself or one of its items.
bool is_or_is_in(const fs::path& path, const fs::path& folder) {
    return durable::trimmed(path) == durable::trimmed(folder) || durable::parent_dir(path) == folder;
}

// What a refused permission concerns.
enum class Refused { Destination, Selection, Item, Archive, ArchiveFolder };
struct Refusal {
    Refused what;
    fs::path path;  // the item, the archive or its folder
};

// The engine names the path of most refusals. Where it names none, the stage tells: an
// encryption's container stage writes only beside its output, and the packing names every
// temporary it creates, so an unnamed refusal of the packing is a read of the selection; a
// restore's container stage reads the archive and writes only its own spill file.
Refusal permission_refusal(const IoError& error, bool container_stage, const OperationItems& operation) {
    const std::optional<fs::path> named = named_path(error);
    if (operation.encryption) {
        if (container_stage) return {Refused::Destination, {}};
        if (!named) {
            if (operation.sources.size() == 1) return {Refused::Item, operation.sources.front()};
            return {Refused::Selection, {}};
        }
        // The spill files go beside the output, under the temporaries' prefix.
        const fs::path output_folder = durable::parent_dir(operation.target);
        const bool temporary = named->filename().native().starts_with(durable::kTmpFilePrefix);
        if (durable::trimmed(*named) == durable::trimmed(output_folder) ||
            (temporary && durable::parent_dir(*named) == output_folder))
            return {Refused::Destination, {}};
        const bool in_selection = std::ranges::any_of(
            operation.sources, [&](const fs::path& source) { return lies_in(*named, source); });
        return in_selection ? Refusal{Refused::Item, *named} : Refusal{Refused::Destination, {}};
    }
    if (operation.sources.empty()) return {Refused::Destination, {}};
    const fs::path& archive = operation.sources.front();
    if (container_stage) return {Refused::Archive, archive};
    // The spill file goes beside the archive: a refusal there concerns the archive's folder,
    // unless that is also where the restored folder goes. The extraction folder goes beside
    // the destination, or inside it when it is a file system of its own: a refusal of either
    // folder concerns the destination, wherever it lies.
    const fs::path archive_folder = durable::parent_dir(archive);
    const fs::path dest_folder = durable::parent_dir(operation.target);
    const bool destination_side = named && (durable::trimmed(*named) == durable::trimmed(dest_folder) ||
                                            durable::trimmed(*named) == durable::trimmed(operation.target));
    if (named && !destination_side && archive_folder != dest_folder && is_or_is_in(*named, archive_folder))
        return {Refused::ArchiveFolder, archive_folder};
    return {Refused::Destination, {}};
}

QString permission_message(const Refusal& refusal) {
    const QString check = QStringLiteral("Permission refusée : vérifiez les droits d'accès ");
    switch (refusal.what) {
        case Refused::Destination:
            return check + QStringLiteral("au dossier de destination.");
        case Refused::Selection:
            return check + QStringLiteral("aux éléments sélectionnés.");
        case Refused::Item:
            return check + QStringLiteral("à cet élément de la sélection : ") + shown(refusal.path);
        case Refused::Archive:
            return check + QStringLiteral("à l'archive : ") + shown(refusal.path);
        case Refused::ArchiveFolder:
            return check + QStringLiteral("au dossier de l'archive : ") + shown(refusal.path);
    }
    return {};
}

// `container_stage`: the error comes from writing or reading the container (Format Io), not
// from packing, the spill file, extraction or the final moves (Archive Io).
FailureText describe_system_error(const IoError& error, const OperationItems& operation,
                                  bool container_stage) {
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
                    permission_message(permission_refusal(error, container_stage, operation))};
        case IoKind::StorageFull:
            return {QStringLiteral("Erreur système"),
                    QStringLiteral("Espace disque insuffisant pour terminer l'opération.")};
        case IoKind::FileTooLarge: {
            // The engine names the file it wrote; where it names none, it wrote an encryption's
            // spill file or container, named by the output, or a restore's spill file, which
            // holds the archive's content.
            const fs::path written = named_path(error).value_or(
                operation.encryption || operation.sources.empty() ? operation.target
                                                                  : operation.sources.front());
            return {
                QStringLiteral("Fichier trop volumineux"),
                QStringLiteral("Ce fichier dépasse la taille maximale permise par le système de fichiers ou "
                               "par la limite de taille des fichiers : ") +
                    shown(written)};
        }
        default:
            return {QStringLiteral("Erreur système"), QStringLiteral("Erreur système : ") + own_text};
    }
}

FailureText describe_archive_error(const ArchiveError& error, const OperationItems& operation) {
    switch (error.kind()) {
        case ArchiveError::Kind::Io:
            return describe_system_error(*error.io(), operation, false);
        case ArchiveError::Kind::UnsafePath:
            return {QStringLiteral("Archive refusée"),
                    QStringLiteral("L'archive contient un chemin dangereux (absolu ou sortant du dossier de "
                                   "destination).")};
        case ArchiveError::Kind::PathTooLong:
            return {QStringLiteral("Nom trop long"),
                    QStringLiteral("Ce nom de fichier ou de dossier est trop long pour être archivé : ") +
                        text_of(error.detail())};
        case ArchiveError::Kind::LimitExceeded:
            // Packing checks the limits that extraction applies, so that every archive written
            // can be restored.
            if (operation.encryption)
                return {QStringLiteral("Archive refusée"),
                        QStringLiteral("La sélection dépasse ce qu'une archive peut contenir : ") +
                            text_of(error.detail())};
            return {QStringLiteral("Archive refusée"),
                    QStringLiteral(
                        "L'archive dépasse les limites de sécurité à l'extraction (nombre de fichiers ou "
                        "taille) : fichier suspect ou altéré.")};
        case ArchiveError::Kind::Corrupt:
            return {QStringLiteral("Fichier corrompu"),
                    QStringLiteral("L'archive est corrompue ou mal formée.")};
    }
    return {};
}

FailureText wrong_password() {
    return {QStringLiteral("Mot de passe incorrect"), text_of(FormatError::wrong_password().display())};
}

FailureText describe_crypto_error(CryptoError error) {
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
        case CryptoError::Kind::AuthenticationFailed:
            return wrong_password();
        case CryptoError::Kind::NonceSequenceExhausted:
            return {QStringLiteral("Fichier trop volumineux"),
                    QStringLiteral("Le fichier dépasse la taille maximale du format .enc.")};
    }
    return {};
}

FailureText describe_format_error(const FormatError& error, const OperationItems& operation) {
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
            return describe_system_error(*error.io(), operation, true);
        case FormatError::Kind::Crypto:
            return describe_crypto_error(*error.crypto());
        case FormatError::Kind::Cancelled:
            return {QStringLiteral("Opération annulée"), QStringLiteral("L'opération a été interrompue.")};
    }
    return {};
}

// Where a warning's message names a path: after the words that introduce it, up to its end
// less a closing mark.
struct PathInMessage {
    std::string_view before;
    std::string_view after;
};
constexpr PathInMessage kPathsInMessages[] = {
    {noctavel_core::archive::kStoredUnderAnotherName, ""},
    {IoError::kAtPath, "\""},
};

QString shown_message(std::string_view message) {
    for (const PathInMessage& in : kPathsInMessages) {
        const std::size_t at = message.find(in.before);
        if (at == std::string_view::npos || !message.ends_with(in.after)) continue;
        const std::size_t from = at + in.before.size();
        const std::size_t to = message.size() - in.after.size();
        if (to < from) continue;
        return one_line(text_of(message.substr(0, from))) +
               isolated(text_of(message.substr(from, to - from))) + text_of(message.substr(to));
    }
    return one_line(text_of(message));
}

}  // namespace

QString warning_line(const noctavel_core::pipeline::ArchiveWarning& warning) {
    return isolated(fs_browser::display_text(warning.path)) + QStringLiteral(" : ") +
           shown_message(warning.message);
}

FailureText describe_pipeline_error(const noctavel_core::pipeline::PipelineError& error,
                                    const OperationItems& operation) {
    if (const FormatError* format = error.format()) return describe_format_error(*format, operation);
    return describe_archive_error(*error.archive(), operation);
}

}  // namespace noctavel_gui::controller
