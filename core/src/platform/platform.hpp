// The engine's view of the operating system. Everything the modules need from the
// platform goes through here, so that another system only needs another file set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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

// `Unknown`: the listing did not say (some file systems give no entry kinds); look it up.
enum class FileKind : std::uint8_t { File, Directory, Symlink, Other, Unknown };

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
    FileKind kind;     // taken without following links; Unknown when the listing does not say
};

// An open folder: the items inside it are reached by name alone, without walking a whole path
// again, and whatever is renamed above it meanwhile, they stay inside this folder.
class Dir {
public:
    // Who may use a folder that is made: everyone the process's file-creation mask allows, or
    // its owner alone.
    enum class Access : std::uint8_t { Shared, Private };

    // Opens the folder at `path` (links in the path followed, as any open does); as for any
    // path, only the folders on the way need to be searchable.
    static std::expected<Dir, IoError> open(const std::filesystem::path& path);
    // Opens the folder `name` inside this one, refusing a link at `name` (see `is_link_refusal`).
    std::expected<Dir, IoError> open_child(std::string_view name) const;
    // Makes the folder `name` inside this one, exclusively (an existing entry of that name gives
    // AlreadyExists), and opens it. What is opened must be the folder just made: a folder, with
    // the same device and inode as the entry seen at the name once it was made, and owned by
    // this process's user. Where the file system gives the items it holds an owner of its own
    // (a FAT, exFAT or NTFS stick mounted with `uid=`, an sshfs or NFS mount that maps users),
    // a folder of that owner is taken instead, provided that a file this process makes beside it
    // gets the same owner and group, and that the folder gives nobody a right that such a file
    // does not give them (why that lets no swap through is told where it is decided). Another
    // user who may write in this folder and puts a link or a folder of their own in its place
    // makes it fail, before anything is written in it, with an error of kind Other that says so.
    // After any failure past the making, the empty folder found at the name is removed (a link
    // or a folder that holds something stays).
    std::expected<Dir, IoError> make_child(std::string_view name, Access access) const;
    // Creates the file `name` inside this one, exclusively (an existing entry of that name, a
    // link included, gives AlreadyExists), opened for reading and writing.
    std::expected<File, IoError> create_file(std::string_view name) const;
    // Another handle on the same folder.
    std::expected<Dir, IoError> duplicate() const;

    Dir(Dir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir();

    int fd() const noexcept { return fd_; }
    // Every entry but "." and "..", in the order the system gives them. Nothing is looked up
    // beyond the listing itself, so an entry that vanishes meanwhile cannot fail it.
    std::expected<std::vector<DirEntry>, IoError> list() const;
    // Metadata of the item `name` itself (a link is reported as a link).
    std::expected<Metadata, IoError> symlink_metadata_of(std::string_view name) const;
    // The kind of `entry`, an entry of this folder's listing: the listing's own where it gave
    // one, else looked up as `symlink_metadata_of` does.
    std::expected<FileKind, IoError> entry_kind(const DirEntry& entry) const;
    // Removes the file (or link) `name` inside this one.
    std::expected<void, IoError> remove_child(std::string_view name) const;
    // Removes the empty folder `name` inside this one, provided that name still leads to
    // `folder` (ESTALE otherwise: it was moved away, and whatever took its name stays).
    std::expected<void, IoError> remove_child_folder(std::string_view name, const Dir& folder) const;
    // Renames the item `name` of this folder to `to_name` in the folder `to`, only if nothing
    // exists there (AlreadyExists otherwise), so that a name appearing meanwhile is never
    // replaced.
    std::expected<void, IoError> move_child(std::string_view name, const Dir& to,
                                            std::string_view to_name) const;
    // Flushes the folder's own entries (new names, removed names) to stable storage.
    std::expected<void, IoError> sync() const;

private:
    explicit Dir(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

// True when `error` is the refusal of an open that does not follow links to open a link.
bool is_link_refusal(const IoError& error) noexcept;

// True when `error`, the failure to make a file or folder by name in an open folder, is the
// file system's refusal of the name itself (a name with characters it does not store, such as
// "notes: 2024?.txt" on exFAT or FAT). `own_folder`: the folder was made by the operation at
// hand, so that no one else decided what may be made in it.
bool is_name_refusal(const IoError& error, bool own_folder) noexcept;

// Opens the folder `path`, making it and every missing parent first; an existing folder is
// opened as it is. Each folder made is opened as `Dir::make_child` opens it. A failure names
// the folder that could not be made or opened.
std::expected<Dir, IoError> create_dir_all_open(const std::filesystem::path& path);

// True when the two folders lie on one file system reached through one mount, so that an item
// can be renamed from one into the other (two mounts of one file system, such as a bind mount
// and the folder it shows, refuse the rename as one across devices); also when the system
// cannot tell.
bool same_file_system(const Dir& a, const Dir& b);

// Renames `from` to `to`, replacing `to` when it is a file.
std::expected<void, IoError> rename_replace(const std::filesystem::path& from,
                                            const std::filesystem::path& to);
// Flushes a folder's own entries (new names, removed names) to stable storage.
std::expected<void, IoError> sync_dir(const std::filesystem::path& path);
// Flushes every file of the file system that holds `folder` to stable storage. Where the
// system offers this in one call, flushing a whole tree costs one device flush instead of
// one per file.
inline constexpr bool kHasFilesystemSync = true;
std::expected<void, IoError> sync_filesystem(const Dir& folder);

// Removes a file (or a link itself); errors are reported.
std::expected<void, IoError> remove_file(const std::filesystem::path& path);

// What tells one folder from another, whatever names lead to it.
struct DirIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    friend bool operator==(const DirIdentity&, const DirIdentity&) = default;
};
std::expected<DirIdentity, IoError> identity_of(const Dir& dir);

// A folder below a root folder, reached from it by names and held open, with the way down to
// it: the name and identity of every folder on the way. However deep it lies, it holds that one
// folder open (the root is its caller's), so the way back up passes through "..", which must
// lead to the folder it came down through. Going from one folder to another costs the folders
// of their two ways that differ, never a walk of the whole way from the root.
class DirTrail {
public:
    // Starts at `root`, which must outlive it.
    explicit DirTrail(const Dir& root) noexcept : root_(&root) {}

    // The number of folders below the root it stands.
    std::size_t depth() const noexcept { return levels_.size(); }
    // The name of the folder `level` steps down its way (from 0, a folder of the root).
    std::string_view name(std::size_t level) const noexcept {
        const std::size_t start = level == 0 ? 0 : levels_[level - 1].end + 1;
        return std::string_view(way_).substr(start, levels_[level].end - start);
    }
    // The folder it stands in.
    const Dir& folder() const noexcept { return current_ ? *current_ : *root_; }

    // Steps into `child`, just opened as the folder `name` of `folder()`.
    std::expected<void, IoError> enter(std::string_view name, Dir child);
    // Steps back up into the folder it came down from, which ".." must still lead to: ESTALE
    // otherwise (the folder was moved meanwhile), and the trail stays where it was.
    std::expected<void, IoError> leave();
    // Goes back to the folder `level` steps down its way (at most `depth()`): up through ".."
    // while that passes fewer folders than coming down again from the root by the way's names,
    // and down from the root wherever the way up fails or leads elsewhere, so that it stands in
    // the folder those names now lead to. Coming down refuses a link (see `is_link_refusal`).
    std::expected<void, IoError> back_to(std::size_t level);
    // Goes to the folder `relative` below the root, its names joined by "/" (empty: the root):
    // back along the way to the last folder it shares with `relative`, then down, each folder
    // given by `step(name)`, an `std::expected<Dir, IoError>` that opens (or makes) the folder
    // `name` of `folder()`. A failure leaves it part of the way.
    template <class Step>
    std::expected<void, IoError> go_to(std::string_view relative, Step&& step);
    // How many folders `go_to(relative)` passes, `relative` holding `names` names.
    std::size_t steps_to(std::string_view relative, std::size_t names) const noexcept;

private:
    struct Level {
        DirIdentity id;
        std::size_t end;  // where its name ends in `way_`
    };
    // How many folders of the way `relative` shares.
    std::size_t shared_with(std::string_view relative) const noexcept;

    const Dir* root_;
    std::optional<Dir> current_;  // none at the root
    std::string way_;             // the names of the way, joined by "/"
    std::vector<Level> levels_;
};

template <class Step>
std::expected<void, IoError> DirTrail::go_to(std::string_view relative, Step&& step) {
    const std::size_t shared = shared_with(relative);
    if (auto back = back_to(shared); !back) return back;
    std::size_t at = relative.empty() ? 1 : shared == 0 ? 0 : levels_[shared - 1].end + 1;
    while (at <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', at), relative.size());
        const std::string_view name = relative.substr(at, end - at);
        std::expected<Dir, IoError> child = step(name);
        if (!child) return std::unexpected(child.error());
        if (auto entered = enter(name, std::move(*child)); !entered) return entered;
        at = end + 1;
    }
    return {};
}

// A walk through the tree under an open folder, depth first, that holds one open folder at a
// time however deep the tree (two while it steps up). It goes down into a subfolder by its name
// alone, never through a link, and back up through "..", which must lead to the folder it came
// down from: a tree moved while it is walked ends the walk rather than lead it outside. Each
// folder is listed once, when the walk enters it: the visitor is given its entries that are
// not folders in the listing's order, then the walk enters its subfolders, the last listed
// first, and tells the visitor once it has left each. No path is built on the way; `path_of`
// builds one for a message that needs it. Its work grows with the number of entries alone.
class TreeWalk {
public:
    class Visitor {
    public:
        // Each answers whether the walk goes on.
        // Before a folder (`walk.folder()`) is listed.
        virtual bool entering(const TreeWalk& walk) = 0;
        // An entry of `walk.folder()` that is no folder, of kind `kind` (never Unknown).
        virtual bool item(const TreeWalk& walk, const DirEntry& entry, FileKind kind) = 0;
        // The folder `name` of `walk.folder()`, once everything inside it has been seen.
        virtual bool left(const TreeWalk& walk, const std::string& name) = 0;
        // A failure of the walk's own about the entry `name` of `walk.folder()` (the folder
        // itself for an empty name): a listing, a look-up, a folder that cannot be entered.
        // Going on skips what could not be reached; a folder moved meanwhile ends the walk
        // whatever the answer.
        virtual bool failed(const TreeWalk& walk, std::string_view name, const IoError& error) = 0;

    protected:
        ~Visitor() = default;
    };

    // Walks the tree under `root`, shown in messages as `shown`.
    static void run(Dir root, const std::filesystem::path& shown, Visitor& visitor);

    // The folder the walk stands in.
    const Dir& folder() const noexcept { return trail_.folder(); }
    // The path of the entry `name` of `folder()` (of `folder()` itself for an empty name), for
    // a message.
    std::filesystem::path path_of(std::string_view name) const;

private:
    TreeWalk(Dir root, const std::filesystem::path& shown) noexcept
        : root_(std::move(root)), trail_(root_), shown_(shown) {}
    bool enter(Visitor& visitor);

    Dir root_;
    DirTrail trail_;
    const std::filesystem::path& shown_;
    // For the root and each folder of the trail, the subfolders still to enter.
    std::vector<std::vector<std::string>> subfolders_;
};

// Removes everything inside `folder` (links removed, never followed), however deep, and keeps
// the folder itself. It goes on past an item it cannot remove, so that as much as possible
// goes, and gives the first error, with the path of the item that stayed (`shown` naming
// `folder`).
std::expected<void, IoError> remove_contents(const Dir& folder, const std::filesystem::path& shown);

// A private, zero-filled working area of `size` bytes, or null when the system has no memory
// for it; given back with `unmap_work_area` and the same size. An area of 2 MiB or more is
// aligned for the system's large pages and asked to be backed by them where it offers them,
// which spares most page faults and address-translation misses of a function that reads
// and writes it all over, as the key derivation does.
void* map_work_area(std::size_t size) noexcept;
void unmap_work_area(void* area, std::size_t size) noexcept;

// Number of names tried before the temporary facility gives up.
inline constexpr std::uint32_t kTempAttempts = 65536;

// Creates a new, empty file named `prefix` and 16 random characters from A-Z, a-z, 0-9
// in `dir`, exclusively (a taken name makes it draw another, `kTempAttempts` times at
// most), and gives its path. Errors name `dir`, the folder that refused the file.
std::expected<std::filesystem::path, IoError> create_temp_file(const std::filesystem::path& dir,
                                                               std::string_view prefix);

// A folder made by `create_temp_dir`, held open, and its name.
struct TempFolder {
    Dir folder;
    std::string name;
};
// The same for a new, empty folder only its owner may use, made in the open folder `parent`
// (shown in messages as `shown`) and opened as `Dir::make_child` opens it.
std::expected<TempFolder, IoError> create_temp_dir(const Dir& parent, const std::filesystem::path& shown,
                                                   std::string_view prefix);

// Failures injected into the calls above, for the engine's tests: conditions the test
// process cannot bring about for real (a failed folder flush, a file system without entry
// kinds, an item vanishing at a given moment).
namespace testing {

enum class Op : std::uint8_t {
    Stat,        // looking up an item without following links (also inside a listing)
    SyncDir,     // flushing a folder's own entries
    Remove,      // removing one item of a tree
    Made,        // a folder just made, before it is opened (the moment another user could swap
                 // it; the error code is not used)
    Create,      // making a file or a folder by name in an open folder
    OpenFolder,  // opening a folder inside an open folder by its name (".." included)
};

struct FaultInjection {
    // The error code with which the operation `op` on `path` fails instead of running; 0 lets
    // it run.
    std::function<int(Op op, const std::filesystem::path& path)> fail;
    // Listings give every entry's kind as unknown, as some file systems do.
    bool hide_entry_kinds = false;
};

// Installs `faults` (null: none) for the calls that follow, on every thread. Tests only.
void set_fault_injection(const FaultInjection* faults) noexcept;

// Installs `faults` while it lives.
class ScopedFaults {
public:
    explicit ScopedFaults(const FaultInjection& faults) noexcept { set_fault_injection(&faults); }
    ~ScopedFaults() { set_fault_injection(nullptr); }
    ScopedFaults(const ScopedFaults&) = delete;
    ScopedFaults& operator=(const ScopedFaults&) = delete;
};

}  // namespace testing

}  // namespace noctavel_core::platform
