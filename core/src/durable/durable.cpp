#include "noctavel_core/durable.hpp"

#include <optional>

#include "durable/durable_internal.hpp"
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

TempDir::TempDir(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}

TempDir::TempDir(TempDir&& other) noexcept = default;

TempDir::~TempDir() {
    if (held_) (void)std::move(*this).remove();
}

const fs::path& TempDir::path() const noexcept {
    static const fs::path none;
    return held_ ? held_->path : none;
}

std::expected<void, IoError> TempDir::remove() && {
    const std::unique_ptr<Held> held = std::move(held_);
    if (!held) return {};
    auto emptied = platform::remove_contents(held->folder, held->path);
    auto removed = held->parent.remove_child_folder(held->name, held->folder);
    if (!emptied) return emptied;
    if (!removed) return std::unexpected(removed.error().with_path(held->path));
    return {};
}

std::expected<TempPath, IoError> create_tmp_file_in(const fs::path& dir) {
    auto path = platform::create_temp_file(dir, kTmpFilePrefix);
    if (!path) return std::unexpected(path.error());
    return TempPath(std::move(*path));
}

std::expected<TempPath, IoError> create_tmp_path(const fs::path& final_path) {
    return create_tmp_file_in(parent_dir(final_path));
}

std::expected<TempDir, IoError> create_tmp_dir(const fs::path& dir) {
    auto parent = platform::Dir::open(dir);
    if (!parent) return std::unexpected(parent.error().with_path(dir));
    return detail::create_tmp_dir_in(*parent, dir);
}

namespace detail {

std::expected<TempDir, IoError> create_tmp_dir_in(const platform::Dir& parent, const fs::path& shown) {
    auto made = platform::create_temp_dir(parent, shown, kTmpDirPrefix);
    if (!made) return std::unexpected(made.error());
    auto held_parent = parent.duplicate();
    if (!held_parent) {
        // Not held, it goes by its name at once.
        (void)parent.remove_child_folder(made->name, made->folder);
        return std::unexpected(held_parent.error().with_path(shown));
    }
    fs::path path = shown / made->name;
    return TempDir(std::make_unique<TempDir::Held>(TempDir::Held{
        std::move(*held_parent), std::move(made->folder), std::move(made->name), std::move(path)}));
}

}  // namespace detail

std::expected<void, IoError> persist(TempPath temporary, const fs::path& destination) {
    // Every early return releases `temporary`, which deletes the file.
    {
        auto file = File::open(temporary.path(), OpenMode::WriteExisting);
        if (!file) return std::unexpected(file.error());
        if (auto synced = file->sync(); !synced) return synced;
        if (auto closed = file->close(); !closed) return closed;
    }
    if (auto renamed = platform::rename_replace(temporary.path(), destination); !renamed)
        return std::unexpected(renamed.error().with_path(destination));
    (void)std::move(temporary).keep();
    // The output is replaced: whatever happens now, the operation has succeeded.
    (void)platform::sync_dir(parent_dir(destination));
    return {};
}

namespace {

const std::atomic<bool> kNeverCancelled{false};

// Flushes the regular files it is shown and keeps the first failure, which ends the walk.
class Flush final : public platform::TreeWalk::Visitor {
public:
    explicit Flush(const std::atomic<bool>& cancel) : cancel_(cancel) {}

    bool entering(const platform::TreeWalk&) override {
        if (!cancel_.load()) return true;
        error = IoError::cancelled();
        return false;
    }
    bool item(const platform::TreeWalk& walk, const platform::DirEntry& entry,
              platform::FileKind kind) override {
        // Where the whole file system is flushed at the end, files need no opening here.
        if (platform::kHasFilesystemSync || kind != platform::FileKind::File) return true;
        auto file = File::open_at(walk.folder().fd(), entry.name, OpenMode::WriteExisting);
        auto synced = file ? file->sync() : std::unexpected(file.error());
        if (synced) return true;
        error = synced.error().with_path(walk.path_of(entry.name));
        return false;
    }
    bool left(const platform::TreeWalk&, const std::string&) override { return true; }
    bool failed(const platform::TreeWalk& walk, std::string_view name, const IoError& e) override {
        error = e.with_path(walk.path_of(name));
        return false;
    }

    std::optional<IoError> error;

private:
    const std::atomic<bool>& cancel_;
};

}  // namespace

std::expected<void, IoError> detail::sync_tree(const platform::Dir& root, const fs::path& shown,
                                               const std::atomic<bool>& cancel) {
    // Where the system can flush a whole file system in one call, every file of the tree is
    // flushed by that one call at the end (one device flush, however many files): the walk
    // then only lists the folders, so an unreadable one still fails it. Otherwise each file
    // is opened through its folder, by name alone, and flushed on its own. Links and special
    // files are left alone.
    auto walked = root.duplicate();
    if (!walked) return std::unexpected(walked.error().with_path(shown));
    Flush flush(cancel);
    platform::TreeWalk::run(std::move(*walked), shown, flush);
    if (flush.error) return std::unexpected(*flush.error);
    if constexpr (platform::kHasFilesystemSync) {
        if (auto synced = platform::sync_filesystem(root); !synced)
            return std::unexpected(synced.error().with_path(shown));
    }
    return {};
}

std::expected<void, IoError> sync_tree(const fs::path& root) {
    auto folder = platform::Dir::open(root);
    if (!folder) return std::unexpected(folder.error().with_path(root));
    return detail::sync_tree(*folder, root, kNeverCancelled);
}

}  // namespace noctavel_core::durable
