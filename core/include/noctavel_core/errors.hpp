// Error values of the engine: the operating system's io errors and the errors of the
// cipher primitives and of the container format. Every error is a small value with a
// kind, the kind's payload, a French display text and a debug name (the kind's name).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace noctavel_core {

// Kinds of io errors. The operating system's error codes map onto these; the engine's
// own io errors pick one explicitly.
enum class IoKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    InvalidInput,
    InvalidData,
    UnexpectedEof,
    WriteZero,
    Interrupted,
    OutOfMemory,
    StorageFull,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    CrossesDevices,
    FileTooLarge,
    InvalidFilename,
    FilesystemLoop,
    ResourceBusy,
    WouldBlock,
    Unsupported,
    Other,
};

std::string_view io_kind_name(IoKind kind) noexcept;

// An io error: either an error of the operating system (kind derived from its code,
// text "<system message> (os error N)") or an error of the engine (kind and message
// chosen by the engine).
class IoError {
public:
    // The operating system's error `code` (an errno value on POSIX).
    static IoError from_os(int code);
    // The same, with the failing path appended: "<text> at path \"<path>\"".
    static IoError from_os_at(int code, const std::filesystem::path& path);
    // An error of the engine with its own message.
    static IoError custom(IoKind kind, std::string message);
    // The engine's cancellation: kind Interrupted, "opération annulée".
    static IoError cancelled();

    IoKind kind() const noexcept { return kind_; }
    // The operating system's code, when the error comes from it.
    std::optional<int> os_code() const noexcept { return os_code_; }
    // The error's own text (for an OS error: the system message and " (os error N)").
    const std::string& text() const noexcept { return text_; }
    // The item the error concerns, as `from_os_at` or `with_path` named it; empty when none.
    const std::filesystem::path& path() const noexcept { return path_; }
    std::string display() const { return text_; }
    std::string_view debug_name() const noexcept { return io_kind_name(kind_); }

    // The same error with `suffix` appended to its text (kind and code kept).
    IoError with_suffix(std::string_view suffix) const;
    // The same error naming the item it concerns: kAtPath, the path and a closing quote
    // appended, and `path()` set.
    IoError with_path(const std::filesystem::path& path) const;
    static constexpr std::string_view kAtPath = " at path \"";

    friend bool operator==(const IoError&, const IoError&) = default;

private:
    IoError(IoKind kind, std::optional<int> code, std::string text)
        : kind_(kind), os_code_(code), text_(std::move(text)) {}

    IoKind kind_;
    std::optional<int> os_code_;
    std::string text_;
    std::filesystem::path path_;
};

// Maps an operating-system error code onto an io kind.
IoKind io_kind_from_os(int code) noexcept;

namespace crypto {

// Failure of key derivation or of the cipher.
class CryptoError {
public:
    enum class Kind : std::uint8_t {
        InvalidParams,
        Argon2ParamsOutOfPolicy,
        KeyDerivationFailed,
        AuthenticationFailed,
        NonceSequenceExhausted,
    };

    constexpr CryptoError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit by design

    constexpr Kind kind() const noexcept { return kind_; }
    std::string_view display() const noexcept;
    std::string_view debug_name() const noexcept;

    friend constexpr bool operator==(CryptoError, CryptoError) = default;

private:
    Kind kind_;
};

}  // namespace crypto

namespace format {

// Failure of a container operation.
class FormatError {
public:
    enum class Kind : std::uint8_t {
        WrongPassword,
        Corrupted,
        Truncated,
        InvalidHeader,
        Io,
        Crypto,
        Cancelled,
    };

    static FormatError wrong_password() { return FormatError(Kind::WrongPassword); }
    static FormatError corrupted() { return FormatError(Kind::Corrupted); }
    static FormatError truncated() { return FormatError(Kind::Truncated); }
    static FormatError invalid_header() { return FormatError(Kind::InvalidHeader); }
    static FormatError cancelled() { return FormatError(Kind::Cancelled); }
    FormatError(IoError io) : kind_(Kind::Io), payload_(std::move(io)) {}  // NOLINT: wraps
    FormatError(crypto::CryptoError c) : kind_(Kind::Crypto), payload_(c) {}  // NOLINT: wraps

    Kind kind() const noexcept { return kind_; }
    // The io error of an `Io` failure, else null.
    const IoError* io() const noexcept { return std::get_if<IoError>(&payload_); }
    // The cipher error of a `Crypto` failure, else empty.
    std::optional<crypto::CryptoError> crypto() const noexcept {
        if (auto* c = std::get_if<crypto::CryptoError>(&payload_)) return *c;
        return std::nullopt;
    }

    std::string display() const;
    std::string_view debug_name() const noexcept;

    friend bool operator==(const FormatError&, const FormatError&) = default;

private:
    explicit FormatError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::variant<std::monostate, IoError, crypto::CryptoError> payload_;
};

}  // namespace format

}  // namespace noctavel_core
