// Durable outputs: temporary siblings of a final path, their replacement of the final path
// by one rename once flushed, and flushing of an extracted tree.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "noctavel_core/errors.hpp"

namespace noctavel_core::durable {

// Name prefixes of temporary siblings.
inline constexpr std::string_view kTmpFilePrefix = ".noctavel-tmp-";
inline constexpr std::string_view kTmpDirPrefix = ".noctavel-extract-tmp-";

// `path` without "." components and without a trailing separator, so that its last
// component is the item it names: "out/dest/", "out/dest/." and "out/./dest" all give
// "out/dest". Nothing else changes (".." stays, links are not looked at).
std::filesystem::path trimmed(const std::filesystem::path& path);

// The folder in which a path's temporary sibling goes: the parent of `trimmed(path)`, or "."
// when it has none.
std::filesystem::path parent_dir(const std::filesystem::path& path);

// Owns a temporary file by its path (not an open file): releasing the handle deletes the
// file, ignoring a failure to delete; `persist` gives the file its final name instead.
class TempPath {
public:
    explicit TempPath(std::filesystem::path path) noexcept : path_(std::move(path)) {}
    TempPath(TempPath&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempPath& operator=(TempPath&& other) noexcept;
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    ~TempPath();

    const std::filesystem::path& path() const noexcept { return path_; }
    // The file's name inside its folder.
    std::string file_name() const { return path_.filename().string(); }
    // Gives up the file without deleting it.
    std::filesystem::path keep() && noexcept;

private:
    std::filesystem::path path_;
};

// Owns a temporary folder, held open from the moment it was made: whatever is renamed or put
// in its place meanwhile, what goes through the handle stays inside the folder that was made.
// `remove` removes it with all its content and tells whether that worked; releasing the handle
// without it removes it too, but a failure is then lost.
class TempDir {
public:
    // What the handle holds open: the engine's own modules reach it through `held`.
    struct Held;

    explicit TempDir(std::unique_ptr<Held> held) noexcept;
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    // The path it was made at, as messages name it.
    const std::filesystem::path& path() const noexcept;
    const Held& held() const noexcept { return *held_; }
    // Removes the folder and everything in it now (links removed, never followed), however
    // deep it is, through the folder held open; the folder itself goes by its name, as long
    // as that name still leads to it. On a failure it goes on with the rest and gives the first
    // error, which names the item that stayed.
    std::expected<void, IoError> remove() &&;

private:
    std::unique_ptr<Held> held_;
};

// Creates, exclusively, a new empty file ".noctavel-tmp-" + 16 random alphanumerics in
// `parent_dir(final_path)` and gives its handle (the file itself is closed).
std::expected<TempPath, IoError> create_tmp_path(const std::filesystem::path& final_path);
// The same inside the folder `dir`.
std::expected<TempPath, IoError> create_tmp_file_in(const std::filesystem::path& dir);

// Creates, exclusively, a new empty folder ".noctavel-extract-tmp-" + 16 random
// alphanumerics inside `dir`, which only its owner may use, and gives its handle.
std::expected<TempDir, IoError> create_tmp_dir(const std::filesystem::path& dir);

// Flushes the temporary file to stable storage, then renames it over `destination`
// (replacing it), then flushes the destination's folder so the rename itself is durable.
// A failure before the rename deletes the temporary and leaves the destination as it was.
// Once the rename is done the destination holds the complete new file and the call has
// succeeded: a failure to flush the folder after it is not reported (the new name reaches
// the disk with the folder's next flush).
std::expected<void, IoError> persist(TempPath temporary, const std::filesystem::path& destination);

// Brings every regular file of the tree under `root` to stable storage. Symbolic links are
// skipped, never followed, and so are special files (a pipe opened for writing would block).
// Folders are reached one from the other by name, so no depth is too deep. Stops at the first
// error, which names the item it concerns.
std::expected<void, IoError> sync_tree(const std::filesystem::path& root);

}  // namespace noctavel_core::durable
