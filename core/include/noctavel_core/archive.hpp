// The folder-archive stream: one byte stream that holds a selection of files and folders
// with their relative paths and the raw-DEFLATE content of every file, built from
// file-system paths and extracted into a folder under resource limits and path checks.
//
// Stream format (integers big-endian, unsigned):
//   entry count   4 bytes
//   entries       `entry count` times:
//     path length 2 bytes      byte length n of the path
//     path        n bytes      UTF-8 relative path, components joined by "/"
//     kind        1 byte       0 = file, 1 = folder
//     mode        4 bytes      always written as 0x000001A4
//     data length 8 bytes      compressed bytes that follow; 0 for a folder
//     data        data length  raw DEFLATE of the file's whole content (absent for a folder)
// Nothing follows the last entry. A folder's entry comes before the entries of its content.
//
// Memory stays bounded whatever the sizes: a file is compressed in memory only when it is
// small enough; a larger one is compressed as a stream into an encrypted spill file of its
// own (see `BuildOptions::spill_dir`) until its compressed length is known, and extraction
// inflates each entry straight into its target file as it reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "noctavel_core/errors.hpp"
#include "noctavel_core/io.hpp"

namespace noctavel_core::archive {

// Mode written for every entry (octal 644).
inline constexpr std::uint32_t kEntryMode = 0x000001A4;
// Longest archive path, in UTF-8 bytes.
inline constexpr std::size_t kMaxPathLen = 65535;
// Files up to this size are read whole and compressed in memory; larger ones stream.
inline constexpr std::size_t kWholeBufferLimit = 64u << 20;

// Failure of building or extracting an archive.
class ArchiveError {
public:
    enum class Kind : std::uint8_t {
        Io,
        UnsafePath,
        PathTooLong,
        LimitExceeded,
        Corrupt,
        // The destination's file system refused to make an entry by that name.
        NameRefused,
    };

    ArchiveError(IoError io) : kind_(Kind::Io), payload_(std::move(io)) {}  // NOLINT: wraps
    static ArchiveError unsafe_path(std::string path) { return {Kind::UnsafePath, std::move(path)}; }
    static ArchiveError path_too_long(std::string path) { return {Kind::PathTooLong, std::move(path)}; }
    static ArchiveError limit_exceeded(std::string detail) {
        return {Kind::LimitExceeded, std::move(detail)};
    }
    static ArchiveError corrupt() { return {Kind::Corrupt, std::string()}; }
    static ArchiveError name_refused(std::string path) { return {Kind::NameRefused, std::move(path)}; }

    Kind kind() const noexcept { return kind_; }
    // The io error of an `Io` failure, else null.
    const IoError* io() const noexcept { return std::get_if<IoError>(&payload_); }
    // The path (UnsafePath, PathTooLong, NameRefused) or the detail (LimitExceeded); empty
    // otherwise.
    std::string_view detail() const noexcept {
        const auto* s = std::get_if<std::string>(&payload_);
        return s != nullptr ? std::string_view(*s) : std::string_view();
    }

    std::string display() const;
    std::string_view debug_name() const noexcept;

    friend bool operator==(const ArchiveError&, const ArchiveError&) = default;

private:
    ArchiveError(Kind kind, std::string text) : kind_(kind), payload_(std::move(text)) {}

    Kind kind_;
    std::variant<IoError, std::string> payload_;
};

// Resource limits, the same for building and extracting.
struct ArchiveLimits {
    std::uint64_t max_entry_size = 8'589'934'592;    // compressed bytes of one entry
    std::uint64_t max_total_size = 107'374'182'400;  // uncompressed bytes of all files
    std::uint32_t max_entries = 1'000'000;

    friend bool operator==(const ArchiveLimits&, const ArchiveLimits&) = default;
};

// A cancel flag that nothing ever sets.
inline const std::atomic<bool> NEVER_CANCELLED{false};

// An item skipped while building or stored under another name while extracting.
struct ArchiveWarning {
    // The item's file-system path (building) or archive path (extracting), as the system's path
    // text: a great many items deep in a tree may be skipped or renamed, and a path object
    // would store every one component by component.
    std::filesystem::path::string_type path;
    std::string message;

    friend bool operator==(const ArchiveWarning&, const ArchiveWarning&) = default;
};

// The message of an entry stored under another name while extracting: this, then the path it
// was stored under.
inline constexpr std::string_view kStoredUnderAnotherName = "élément déjà présent : contenu conservé sous ";

struct BuildOptions {
    // An item with exactly this name inside a walked folder is skipped silently.
    std::optional<std::string> exclude_name;
    // Building stops with the cancellation error once this reads true.
    std::reference_wrapper<const std::atomic<bool>> cancel_flag = std::cref(NEVER_CANCELLED);
    ArchiveLimits limits;
    // True: a name that is not valid UTF-8 fails the build; false: it is skipped with a warning.
    bool reject_non_utf8 = false;
    // Folder in which a file larger than `kWholeBufferLimit` is staged, compressed and encrypted
    // under a key of its own, until its compressed length is known; the staging file is
    // removed at once. Empty: the system's temporary folder.
    std::filesystem::path spill_dir;
};

enum class EntryKind : std::uint8_t { File = 0, Directory = 1 };

// One entry of the list that building makes before it writes.
struct Entry {
    std::string archive_path;  // UTF-8, components joined by "/"
    // Its path in the file system, as the system's path text: a walk lists a great many
    // entries, and a path object would split and store every one component by component. A
    // selected item is opened by it; an item inside a selected folder is reached from that
    // folder's entry, the last selected folder before it, by the names of its archive path.
    std::string source;
    EntryKind kind;
};

struct BuildResult {
    std::uint32_t entry_count;
    std::vector<ArchiveWarning> warnings;
};

// Writes the archive of `paths` (in this order) to `out`. On failure `out` may hold a
// partial stream.
std::expected<BuildResult, ArchiveError> build_archive_inner(std::span<const std::filesystem::path> paths,
                                                             ByteWriter& out, const BuildOptions& options);

// Appends the content of folder `dir`, whose archive path is `archive_path`, to `entries`:
// items sorted by name (byte-wise), folders walked depth first, links, the excluded name and
// unreadable or non-UTF-8 items skipped. Folders are reached from `dir` by name, so that the
// paths inside may be longer than the system takes whole; a folder whose archive path is past
// `kMaxPathLen` is listed but not entered, as writing stops at its entry.
std::expected<void, ArchiveError> walk_dir(const std::filesystem::path& dir, const std::string& archive_path,
                                           std::vector<Entry>& entries, std::vector<ArchiveWarning>& warnings,
                                           const BuildOptions& options);

// The mode of every extracted folder, as its entry gave it, in stream order. The folders are held
// as the tree that extraction made, each folder once, by the folder it lies in and its own
// name: however deep the tree, what is held grows with the number of folders and the length of
// their own names, never with the length of their paths.
class DeferredDirModes {
public:
    // What a top-level folder lies in.
    static constexpr std::size_t kRoot = static_cast<std::size_t>(-1);

    struct Folder {
        std::size_t parent;   // the index of the folder it lies in, or kRoot
        std::uint32_t depth;  // the number of components of its archive path
        std::string name;     // its own name
    };
    // A folder entry: the folder it gave and its mode.
    struct FolderMode {
        std::size_t folder;
        std::uint32_t mode;
    };

    // Adds the folder `name` of the folder `parent` (kRoot: a top-level one) and gives its index.
    std::size_t add_folder(std::size_t parent, std::string_view name);
    // Records the mode of a folder entry that gave the folder `folder`.
    void push(std::size_t folder, std::uint32_t mode) { entries_.push_back({folder, mode}); }

    // The folder entries, in stream order.
    const std::vector<FolderMode>& entries() const noexcept { return entries_; }
    // The archive path of the folder `folder`, its components joined by "/".
    std::string path_of(std::size_t folder) const;

    // The order in which the folders' modes are set under `destination`, as indices in
    // `entries()`: deepest first (by number of path components, largest first; equal depths
    // keep their order). No permission is changed on this system, so this cannot fail.
    std::vector<std::size_t> apply(const std::filesystem::path& destination) const;

private:
    std::vector<Folder> folders_;
    std::vector<FolderMode> entries_;
};

struct ExtractResult {
    std::vector<ArchiveWarning> warnings;
    DeferredDirModes dir_modes;
};

// Recreates every entry of the stream under `root`, reading exactly the announced entries.
// A failure leaves the entries already extracted under `root`, never a partly written file.
std::expected<ExtractResult, ArchiveError> extract_entries(ByteReader& in, const std::filesystem::path& root,
                                                           const ArchiveLimits& limits,
                                                           const std::atomic<bool>& cancel_flag);

// Rules by which a path text splits into components.
enum class PathRules : std::uint8_t {
    Posix,    // "/" separates
    Windows,  // "/" and "\" separate; drive ("C:") and network ("\\server\share") prefixes
};
#ifdef _WIN32
inline constexpr PathRules kNativePathRules = PathRules::Windows;
#else
inline constexpr PathRules kNativePathRules = PathRules::Posix;
#endif

// The archive path `path` as a relative path under this platform's rules, or UnsafePath
// carrying the text: empty, rooted, with a drive or network prefix, a first component ".",
// a ".." anywhere, or a NUL byte. "." components after the first and empty components are
// dropped.
std::expected<std::filesystem::path, ArchiveError> validate_relative_path(std::string_view path);
// The same check under `rules`; gives the accepted components joined by "/".
std::expected<std::string, ArchiveError> validate_relative_path_with(std::string_view path, PathRules rules);

// Nothing when the flag is false; `Io` Interrupted "opération annulée" when it is true.
std::expected<void, ArchiveError> check_cancelled(const std::atomic<bool>& flag);
// `Io` InvalidInput with `message`.
ArchiveError invalid_selection(std::string message);
// `Io` InvalidInput "nom de fichier non-UTF8, impossible à archiver : {} (renommez-le)".
ArchiveError non_utf8_error(const std::filesystem::path& path);

}  // namespace noctavel_core::archive
