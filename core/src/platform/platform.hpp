// The engine's view of the operating system. Everything the modules need from the
// platform goes through here, so that another system only needs another file set.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "noctavel_core/errors.hpp"
#include "noctavel_core/io.hpp"

namespace noctavel_core::platform {

// The system's message for an error code, without the code itself.
std::string os_error_message(int code);

// Fills `out` from the operating system's cryptographic random source in one request.
// Never returns without the bytes: a failure of the source ends the process with the
// fatal message "source d'entropie du système indisponible" and the source's error.
void random_bytes(std::span<std::uint8_t> out) noexcept;

enum class FileKind : std::uint8_t { File, Directory, Symlink, Other };

struct Metadata {
    FileKind kind;
    std::uint64_t size;
};

// Metadata of `path` itself (a link is reported as a link).
std::expected<Metadata, IoError> symlink_metadata(const std::filesystem::path& path);
// Metadata of what `path` leads to (links followed).
std::expected<Metadata, IoError> metadata(const std::filesystem::path& path);
// Metadata of an open file.
std::expected<Metadata, IoError> file_metadata(const File& file);

struct DirEntry {
    std::string name;  // the name's bytes as the system stores them
    FileKind kind;     // taken without following links
};

// Every entry of a folder but "." and "..", in the order the system gives them.
std::expected<std::vector<DirEntry>, IoError> list_dir(const std::filesystem::path& path);

// Creates `path` and every missing parent; an existing folder is success.
std::expected<void, IoError> create_dir_all(const std::filesystem::path& path);
// Creates one folder, exclusively.
std::expected<void, IoError> create_dir(const std::filesystem::path& path);

// Renames `from` to `to`, replacing `to` when it is a file.
std::expected<void, IoError> rename_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to);
// Renames `from` to `to` only if nothing exists at `to` (AlreadyExists otherwise), so that a
// name appearing meanwhile is never replaced.
std::expected<void, IoError> rename_no_replace(const std::filesystem::path& from,
                                               const std::filesystem::path& to);
// Flushes a folder's own entries (new names, removed names) to stable storage.
std::expected<void, IoError> sync_dir(const std::filesystem::path& path);
// Flushes every file of the file system that holds `path` to stable storage. Where the
// system offers this in one call, flushing a whole tree costs one device flush instead of
// one per file.
inline constexpr bool kHasFilesystemSync = true;
std::expected<void, IoError> sync_filesystem(const std::filesystem::path& path);

// Removes a file (or a link itself); errors are reported.
std::expected<void, IoError> remove_file(const std::filesystem::path& path);
// Removes a folder with everything inside, links not followed; errors are reported.
std::expected<void, IoError> remove_all(const std::filesystem::path& path);

// Number of names tried before the temporary facility gives up.
inline constexpr std::uint32_t kTempAttempts = 65536;

// Creates a new, empty file named `prefix` and 16 random characters from A-Z, a-z, 0-9
// in `dir`, exclusively (a taken name makes it draw another, `kTempAttempts` times at
// most), and gives its path. Errors carry the path in their text.
std::expected<std::filesystem::path, IoError> create_temp_file(const std::filesystem::path& dir,
                                                               std::string_view prefix);
// The same for a new, empty folder.
std::expected<std::filesystem::path, IoError> create_temp_dir(const std::filesystem::path& dir,
                                                              std::string_view prefix);

}  // namespace noctavel_core::platform
