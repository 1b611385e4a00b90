#include "messages.hpp"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

// A text of the engine as it is: read only to be drawn (below), never shown as it stands.
QString text_of(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Words of the engine or of the system that name nothing.
QString words(std::string_view utf8) { return plain_words(text_of(utf8)); }

// A path named among the application's words, each of its components in an isolate.
QString shown(const fs::path& path) { return isolated_path(fs_browser::display_text(path.native())); }

// The engine's sentences that hold a name (the path of an item, the name or path of an entry)
// or a text of their own (an error's, which may hold names in turn), as the engine words
// them, with slots: {path} a name, {text} a text of the engine's own that ends where the
// words after it first fit, {cause} one that ends with the sentence's last words, {system}
// the system's message of an error, {number} a number. A name is all that lies between its
// words, whatever it holds. The sentences that begin with their own words come first, so that
// a sentence held in another is read as itself.
struct Sentence {
    QRegularExpression pattern;
    std::vector<bool> names;  // for each group from the first: a name, else a text of its own
};

Sentence sentence(const QString& words) {
    static const std::pair<QStringView, QStringView> kSlots[] = {
        {u"{path}", uR"((?<path>.*))"},   {u"{text}", uR"((?<text>.*?))"},
        {u"{cause}", uR"((?<cause>.*))"}, {u"{system}", uR"((?<system>[^()]*\(os error \d+\)))"},
        {u"{number}", uR"(\d+)"},
    };
    QString pattern;
    for (qsizetype from = 0;;) {
        const qsizetype at = words.indexOf(u'{', from);
        pattern += QRegularExpression::escape(words.sliced(from, (at < 0 ? words.size() : at) - from));
        if (at < 0) break;
        const auto slot =
            std::ranges::find_if(kSlots, [&](const auto& s) { return words.sliced(at).startsWith(s.first); });
        if (slot == std::end(kSlots)) {
            pattern += QRegularExpression::escape(QStringLiteral("{"));
            from = at + 1;
            continue;
        }
        pattern += slot->second;
        from = at + slot->first.size();
    }
    Sentence made{QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                     QRegularExpression::DotMatchesEverythingOption),
                  {}};
    const QStringList groups = made.pattern.namedCaptureGroups();
    for (qsizetype i = 1; i < groups.size(); ++i) made.names.push_back(groups[i] == u"path");
    return made;
}

const std::vector<Sentence>& engine_sentences() {
    static const std::vector<Sentence> sentences = [] {
        const QString kept_under = text_of(noctavel_core::archive::kStoredUnderAnotherName);
        const QString at_path = text_of(IoError::kAtPath);
        const QString words[] = {
            // Packing: the selection, and the limits it would pass.
            u"plusieurs sources occupent le même chemin dans l'archive : {path}"_qs,
            u"source sans nom exploitable : {path} (indiquer le dossier par son nom)"_qs,
            u"nom de fichier non-UTF8, impossible à archiver : {path} (renommez-le)"_qs,
            u"source inaccessible : {path} ({system})"_qs,
            u"taille totale dépasserait la limite autorisée ({number} octets) en traitant {path} : l'archive "
            "ne serait pas restaurable"_qs,
            u"taille compressée de {path} ({number} octets) dépasse la limite par entrée ({number} octets) : "
            "l'archive ne serait pas restaurable"_qs,
            // Restoring: an item renamed, and what a failure left behind.
            kept_under + u"{path}"_qs,
            u"dossier temporaire vide non supprimé : {text}"_qs,
            // The failures of an extraction, as the cause of what it left behind.
            u"erreur système : {text}"_qs,
            u"chemin non sûr dans l'archive (absolu, vide, ou tentative d'évasion) : {path}"_qs,
            u"chemin trop long pour le format d'archive (max 65535 octets UTF-8) : {path}"_qs,
            u"nom refusé par le système de fichiers de la destination : {path}"_qs,
            u"limite de ressources d'extraction dépassée : {text}"_qs,
            u"taille compressée déclarée pour {path} ({number} octets) dépasse la limite "
            "par entrée ({number} octets)"_qs,
            u"taille totale extraite dépasserait la limite autorisée ({number} octets) en traitant {path}"_qs,
            // Those that begin with a name or a text of their own: the final moves of a restore,
            // an extraction folder left behind, and last any error that names its item.
            u"{path} existe déjà dans la destination : aucun élément n'a été déplacé"_qs,
            u"{text} : dossier temporaire d'extraction non supprimé après l'échec de l'opération ({cause})"_qs,
            u"{text}"_qs + at_path + u"{path}\""_qs,
        };
        std::vector<Sentence> list;
        for (const QString& sentence_words : words) list.push_back(sentence(sentence_words));
        return list;
    }();
    return sentences;
}

// `text`, a text of the engine, drawn among the application's words: each name it holds as a
// path (isolated_path), the rest as plain words. `named`, when not empty, is a path that the
// text names after IoError::kAtPath (its error's own), found there as it is.
QString drawn(const QString& text, const QString& named = {}) {
    if (!named.isEmpty()) {
        const QString at_path = text_of(IoError::kAtPath);
        const QString naming = at_path + named + u'"';
        if (const qsizetype at = text.indexOf(naming); at >= 0)
            return drawn(text.first(at)) + at_path + isolated_path(named) + u'"' +
                   drawn(text.sliced(at + naming.size()));
    }
    for (const Sentence& sentence : engine_sentences()) {
        const QRegularExpressionMatch match = sentence.pattern.match(text);
        if (!match.hasMatch()) continue;
        QString shown;
        qsizetype from = 0;
        for (std::size_t group = 0; group < sentence.names.size(); ++group) {
            const int index = static_cast<int>(group) + 1;
            if (match.capturedStart(index) < 0) continue;
            shown += plain_words(text.sliced(from, match.capturedStart(index) - from));
            shown +=
                sentence.names[group] ? isolated_path(match.captured(index)) : drawn(match.captured(index));
            from = match.capturedEnd(index);
        }
        return shown + plain_words(text.sliced(from));
    }
    return plain_words(text);
}

// The text of an io error of the engine, drawn.
QString drawn(const IoError& error) {
    return drawn(text_of(error.text()),
                 error.path().empty() ? QString() : fs_browser::display_text(error.path().native()));
}

// The path an io error of the engine names; none when it names no path.
std::optional<fs::path> named_path(const IoError& error) {
    if (error.path().empty()) return std::nullopt;
    return error.path();
}

// Where `path` lies, component by component, against `folder`: none when outside it, else the
// name of its first component inside (empty when `path` is `folder` itself).
std::optional<std::string> first_name_in(const fs::path& path, const fs::path& folder) {
    const fs::path inner = durable::trimmed(path);
    const fs::path outer = durable::trimmed(folder);
    const auto [end, at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    if (end != outer.end()) return std::nullopt;
    return at == inner.end() ? std::string() : at->native();
}

// True when `path` is `folder` or lies inside it.
bool lies_in(const fs::path& path, const fs::path& folder) { return first_name_in(path, folder).has_value(); }

// True when `path` is `folder` itself, or one of the engine's temporaries in it (a spill file,
// an extraction folder) or lies inside one.
bool is_or_is_in_temporary_of(const fs::path& path, const fs::path& folder) {
    const std::optional<std::string> name = first_name_in(path, folder);
    return name && (name->empty() || name->starts_with(durable::kTmpFilePrefix) ||
                    name->starts_with(durable::kTmpDirPrefix));
}

// What a refused permission concerns.
enum class Refused { Destination, Selection, Item, Archive, ArchiveFolder, Folder };
struct Refusal {
    Refused what;
    fs::path path;  // the item, the archive, its folder or the folder named
};

// The engine names the path of most refusals, and the refusal is worded by where that lies:
// at the output or the destination (its folder, their temporaries, what is restored into it),
// in the selection, at the archive or its folder (its spill file's first place); another
// folder is named as it is (one on the way to the destination, where the spill file went when
// the archive's folder refused it). Where the engine names none, the stage tells: an
// encryption's container stage writes only beside its output, and the packing names every
// temporary it creates, so an unnamed refusal of the packing is a read of the selection; a
// restore's container stage reads the archive.
Refusal permission_refusal(const IoError& error, bool container_stage, const OperationItems& operation) {
    const std::optional<fs::path> named = named_path(error);
    if (operation.encryption) {
        if (!named) {
            if (container_stage) return {Refused::Destination, {}};
            if (operation.sources.size() == 1) return {Refused::Item, operation.sources.front()};
            return {Refused::Selection, {}};
        }
        if (durable::trimmed(*named) == durable::trimmed(operation.target) ||
            is_or_is_in_temporary_of(*named, durable::parent_dir(operation.target)))
            return {Refused::Destination, {}};
        const bool in_selection = std::ranges::any_of(
            operation.sources, [&](const fs::path& source) { return lies_in(*named, source); });
        return {in_selection ? Refused::Item : Refused::Folder, *named};
    }
    if (operation.sources.empty()) return {Refused::Destination, {}};
    const fs::path& archive = operation.sources.front();
    if (!named)
        return container_stage ? Refusal{Refused::Archive, archive} : Refusal{Refused::Destination, {}};
    if (durable::trimmed(*named) == durable::trimmed(archive)) return {Refused::Archive, archive};
    // An entry of the archive, named by its path in it, is restored into the destination.
    if (named->is_relative() || lies_in(*named, operation.target) ||
        is_or_is_in_temporary_of(*named, durable::parent_dir(operation.target)))
        return {Refused::Destination, {}};
    const fs::path archive_folder = durable::parent_dir(archive);
    if (is_or_is_in_temporary_of(*named, archive_folder)) return {Refused::ArchiveFolder, archive_folder};
    return {Refused::Folder, *named};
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
        case Refused::Folder:
            return check + QStringLiteral("à ce dossier : ") + shown(refusal.path);
    }
    return {};
}

// `container_stage`: the error comes from writing or reading the container (Format Io), not
// from packing, the spill file, extraction or the final moves (Archive Io).
FailureText describe_system_error(const IoError& error, const OperationItems& operation,
                                  bool container_stage) {
    const QString own_text = drawn(error);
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
                        isolated_path(text_of(error.detail()))};
        case ArchiveError::Kind::LimitExceeded:
            // Packing checks the limits that extraction applies, so that every archive written
            // can be restored.
            if (operation.encryption)
                return {QStringLiteral("Archive refusée"),
                        QStringLiteral("La sélection dépasse ce qu'une archive peut contenir : ") +
                            drawn(text_of(error.detail()))};
            return {QStringLiteral("Archive refusée"),
                    QStringLiteral(
                        "L'archive dépasse les limites de sécurité à l'extraction (nombre de fichiers ou "
                        "taille) : fichier suspect ou altéré.")};
        case ArchiveError::Kind::Corrupt:
            return {QStringLiteral("Fichier corrompu"),
                    QStringLiteral("L'archive est corrompue ou mal formée.")};
        case ArchiveError::Kind::NameRefused:
            return {QStringLiteral("Nom refusé par la destination"),
                    QStringLiteral("Le système de fichiers de la destination n'accepte pas ce nom : ") +
                        isolated_path(text_of(error.detail()))};
    }
    return {};
}

FailureText wrong_password() {
    return {QStringLiteral("Mot de passe incorrect"), words(FormatError::wrong_password().display())};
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

}  // namespace

QString warning_line(const noctavel_core::pipeline::ArchiveWarning& warning) {
    const QString path = fs_browser::display_text(warning.path);
    return isolated_path(path) + QStringLiteral(" : ") + drawn(text_of(warning.message), path);
}

FailureText describe_pipeline_error(const noctavel_core::pipeline::PipelineError& error,
                                    const OperationItems& operation) {
    if (const FormatError* format = error.format()) return describe_format_error(*format, operation);
    return describe_archive_error(*error.archive(), operation);
}

}  // namespace noctavel_gui::controller
