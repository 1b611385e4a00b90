#include "noctavel_core/durable.hpp"

#include <vector>

#include "noctavel_core/io.hpp"
#include "platform/platform.hpp"

namespace noctavel_core::durable {

namespace fs = std::filesystem;

fs::path trimmed(const fs::path& path) {
    fs::path out;
    for (const fs::path& part : path) {
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;
}

fs::path parent_dir(const fs::path& path) {
    fs::path parent = trimmed(path).parent_path();
    if (parent.empty()) return ".";
    return parent;
}

TempPath& TempPath::operator=(TempPath&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) (void)platform::remove_file(path_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempPath::~TempPath() {
    if (!path_.empty()) (void)platform::remove_file(path_);
}

fs::path TempPath::keep() && noexcept {
    fs::path p = std::move(path_);
    path_.clear();
    return p;
}

TempDir::~TempDir() {
    if (!path_.empty()) (void)platform::remove_all(path_);
}

std::expected<void, IoError> TempDir::remove() && {
    const fs::path path = std::move(path_);
    path_.clear();
    if (path.empty()) return {};
    return platform::remove_all(path);
}

std::expected<TempPath, IoError> create_tmp_path(const fs::path& final_path) {
    auto path = platform::create_temp_file(parent_dir(final_path), kTmpFilePrefix);
    if (!path) return std::unexpected(path.error());
    return TempPath(std::move(*path));
}

std::expected<TempDir, IoError> create_tmp_dir(const fs::path& dir) {
    auto path = platform::create_temp_dir(dir, kTmpDirPrefix);
    if (!path) return std::unexpected(path.error());
    return TempDir(std::move(*path));
}

std::expected<void, IoError> persist(TempPath temporary, const fs::path& destination) {
    // Every early return releases `temporary`, which deletes the file.
    {
        auto file = File::open(temporary.path(), OpenMode::WriteExisting);
        if (!file) return std::unexpected(file.error());
        if (auto synced = file->sync(); !synced) return synced;
        if (auto closed = file->close(); !closed) return closed;
    }
    if (auto renamed = platform::rename_replace(temporary.path(), destination); !renamed) return renamed;
    (void)std::move(temporary).keep();
    // The output is replaced: whatever happens now, the operation has succeeded.
    (void)platform::sync_dir(parent_dir(destination));
    return {};
}

std::expected<void, IoError> sync_tree(const fs::path& root) {
    // Where the system can flush a whole file system in one call, every file of the tree is
    // flushed by that one call at the end (one device flush, however many files): the walk
    // then only lists the folders, so an unreadable one still fails it. Otherwise each file
    // is opened through its folder, by name alone, and flushed on its own.
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        auto folder = platform::Dir::open(dir);
        if (!folder) return std::unexpected(folder.error());
        auto entries = folder->list();
        if (!entries) return std::unexpected(entries.error());
        // Subfolders are visited after the folder's other entries, the last one pushed first.
        for (const auto& entry : *entries) {
            auto kind = folder->entry_kind(entry);
            if (!kind) return std::unexpected(kind.error());
            switch (*kind) {
                case platform::FileKind::Symlink:
                case platform::FileKind::Other:
                case platform::FileKind::Unknown: break;
                case platform::FileKind::Directory: stack.push_back(dir / entry.name); break;
                case platform::FileKind::File: {
                    if constexpr (!platform::kHasFilesystemSync) {
                        auto file = File::open_at(folder->fd(), entry.name, OpenMode::WriteExisting);
                        if (!file) return std::unexpected(file.error());
                        if (auto synced = file->sync(); !synced) return synced;
                    }
                    break;
                }
            }
        }
    }
    if constexpr (platform::kHasFilesystemSync) return platform::sync_filesystem(root);
    return {};
}

}  // namespace noctavel_core::durable
