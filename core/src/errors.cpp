/*
 * Turns failure codes into error values and error values into text. An OS code goes through
 * `from_os`, which joins the platform's message with the number and lets `io_kind_from_os` pick
 * the kind; failures found by the program itself enter through `custom`. Context is then added by
 * `with_suffix` and `with_path`, which return extended copies. Crypto and format errors have a
 * French message for display and a fixed identifier, and a format error builds part of its message
 * from the io or crypto error it carries.
 */
#include "noctavel_core/errors.hpp"

#include <cerrno>

#include "platform/platform.hpp"

namespace noctavel_core {

std::string_view io_kind_name(IoKind kind) noexcept {
    switch (kind) {
        case IoKind::NotFound: return "NotFound";
        case IoKind::PermissionDenied: return "PermissionDenied";
        case IoKind::AlreadyExists: return "AlreadyExists";
        case IoKind::InvalidInput: return "InvalidInput";
        case IoKind::InvalidData: return "InvalidData";
        case IoKind::UnexpectedEof: return "UnexpectedEof";
        case IoKind::WriteZero: return "WriteZero";
        case IoKind::Interrupted: return "Interrupted";
        case IoKind::OutOfMemory: return "OutOfMemory";
        case IoKind::StorageFull: return "StorageFull";
        case IoKind::NotADirectory: return "NotADirectory";
        case IoKind::IsADirectory: return "IsADirectory";
        case IoKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
        case IoKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
        case IoKind::CrossesDevices: return "CrossesDevices";
        case IoKind::FileTooLarge: return "FileTooLarge";
        case IoKind::InvalidFilename: return "InvalidFilename";
        case IoKind::FilesystemLoop: return "FilesystemLoop";
        case IoKind::ResourceBusy: return "ResourceBusy";
        case IoKind::WouldBlock: return "WouldBlock";
        case IoKind::Unsupported: return "Unsupported";
        case IoKind::Other: return "Other";
    }
    // Reached when `kind` holds a value outside the listed enumerators; the switch has no default
    // label, so compilers that check enum switches can report a missing case.
    return "Other";
}

// Several codes can share a kind (EPERM and EACCES, ENOSPC and EDQUOT), so the kind does not lead
// back to the code; `from_os` stores both. UnexpectedEof, WriteZero and InvalidData have no code
// here and come from callers of `custom`.
IoKind io_kind_from_os(int code) noexcept {
    switch (code) {
        case ENOENT: return IoKind::NotFound;
        case EPERM:
        case EACCES: return IoKind::PermissionDenied;
        case EEXIST: return IoKind::AlreadyExists;
        case EINVAL: return IoKind::InvalidInput;
        case EINTR: return IoKind::Interrupted;
        case ENOMEM: return IoKind::OutOfMemory;
        case ENOSPC:
        case EDQUOT: return IoKind::StorageFull;
        case ENOTDIR: return IoKind::NotADirectory;
        case EISDIR: return IoKind::IsADirectory;
        case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
        case EROFS: return IoKind::ReadOnlyFilesystem;
        case EXDEV: return IoKind::CrossesDevices;
        case EFBIG: return IoKind::FileTooLarge;
        case ENAMETOOLONG: return IoKind::InvalidFilename;
        case ELOOP: return IoKind::FilesystemLoop;
        case EBUSY: return IoKind::ResourceBusy;
        // On Linux EWOULDBLOCK has the same value as EAGAIN, and ENOTSUP the same as EOPNOTSUPP,
        // so adding either as a label would not compile.
        case EAGAIN: return IoKind::WouldBlock;
        case ENOSYS:
        case EOPNOTSUPP: return IoKind::Unsupported;
        default: return IoKind::Other;
    }
}

// Takes the code as an argument, so errno must be read before another call can change it. On
// Linux, code 2 (ENOENT) gives the platform's message, then " (os error 2)", with kind NotFound.
IoError IoError::from_os(int code) {
    std::string text = platform::os_error_message(code);
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return IoError(io_kind_from_os(code), code, std::move(text));
}

IoError IoError::from_os_at(int code, const std::filesystem::path& path) {
    return from_os(code).with_path(path);
}

// Carries no OS code, and `message` is used as it stands, without a number appended.
IoError IoError::custom(IoKind kind, std::string message) {
    return IoError(kind, std::nullopt, std::move(message));
}

// Has the same kind as EINTR, so the kind alone does not tell the two apart; this one has no OS
// code.
IoError IoError::cancelled() { return custom(IoKind::Interrupted, "opération annulée"); }

IoError IoError::with_suffix(std::string_view suffix) const {
    IoError e = *this;
    e.text_ += suffix;
    return e;
}

// Adds the path to the text for readers and stores it in `path_` for code that needs it. On a
// second call the text gains another path, while `path_` keeps just the latest.
IoError IoError::with_path(const std::filesystem::path& path) const {
    IoError e = *this;
    e.text_ += kAtPath;
    e.text_ += path.string();
    e.text_ += '"';
    e.path_ = path;
    return e;
}

namespace crypto {

// The views point at string literals, so they stay valid after the error object is gone.
std::string_view CryptoError::display() const noexcept {
    switch (kind_) {
        case Kind::InvalidParams: return "paramètres Argon2id invalides";
        case Kind::Argon2ParamsOutOfPolicy:
            return "paramètres Argon2id hors politique de sécurité (min/max)";
        case Kind::KeyDerivationFailed: return "échec de la dérivation de clé";
        case Kind::AuthenticationFailed:
            return "échec d'authentification (mot de passe incorrect ou donnée altérée)";
        case Kind::NonceSequenceExhausted:
            return "séquence de nonces épuisée (compteur 64 bits atteint)";
    }
    return "";
}

std::string_view CryptoError::debug_name() const noexcept {
    switch (kind_) {
        case Kind::InvalidParams: return "InvalidParams";
        case Kind::Argon2ParamsOutOfPolicy: return "Argon2ParamsOutOfPolicy";
        case Kind::KeyDerivationFailed: return "KeyDerivationFailed";
        case Kind::AuthenticationFailed: return "AuthenticationFailed";
        case Kind::NonceSequenceExhausted: return "NonceSequenceExhausted";
    }
    return "";
}

}  // namespace crypto

namespace format {

// Returns an owned string because the Io and Crypto cases append the inner error's text. Those two
// cases rely on the matching inner error being present: a Crypto error holding KeyDerivationFailed
// reads "erreur cryptographique interne : échec de la dérivation de clé".
std::string FormatError::display() const {
    switch (kind_) {
        case Kind::WrongPassword: return "mot de passe incorrect";
        case Kind::Corrupted: return "fichier corrompu ou altéré";
        case Kind::Truncated: return "fichier tronqué (données manquantes)";
        case Kind::InvalidHeader: return "en-tête invalide (magic ou version incompatible)";
        case Kind::Io: return "erreur système : " + io()->text();
        case Kind::Crypto:
            return "erreur cryptographique interne : " + std::string(crypto()->display());
        case Kind::Cancelled: return "opération annulée";
    }
    return "";
}

// Names the outer kind alone, without the detail that `display` adds for Io and Crypto. A new kind
// needs a case in both functions, or it yields an empty string.
std::string_view FormatError::debug_name() const noexcept {
    switch (kind_) {
        case Kind::WrongPassword: return "WrongPassword";
        case Kind::Corrupted: return "Corrupted";
        case Kind::Truncated: return "Truncated";
        case Kind::InvalidHeader: return "InvalidHeader";
        case Kind::Io: return "Io";
        case Kind::Crypto: return "Crypto";
        case Kind::Cancelled: return "Cancelled";
    }
    return "";
}

}  // namespace format

}  // namespace noctavel_core
