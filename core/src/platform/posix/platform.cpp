// POSIX (Linux) side of the platform layer.
#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace noctavel_core::platform {

namespace fs = std::filesystem;

std::string os_error_message(int code) {
    char buf[256];
    // The GNU strerror_r returns the message, which may or may not live in `buf`.
    const char* msg = strerror_r(code, buf, sizeof buf);
    return msg;
}

void random_bytes(std::span<std::uint8_t> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            std::fprintf(stderr, "source d'entropie du système indisponible : %s (os error %d)\n",
                         os_error_message(err).c_str(), err);
            std::fflush(stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

namespace {

FileKind kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return FileKind::Symlink;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISREG(mode)) return FileKind::File;
    return FileKind::Other;
}

FileKind kind_of_dtype(unsigned char t) {
    switch (t) {
        case DT_LNK: return FileKind::Symlink;
        case DT_DIR: return FileKind::Directory;
        case DT_REG: return FileKind::File;
        default: return FileKind::Other;
    }
}

std::expected<Metadata, IoError> stat_with(const fs::path& path, bool follow) {
    struct stat st {};
    int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::unexpected(IoError::from_os(errno));
    return Metadata{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::atomic<const testing::FaultInjection*> g_faults{nullptr};

// The error code a test makes `op` on the item whose path `path_of()` gives fail with, or 0.
// The path is only built when a test asks.
template <class PathOf>
int injected_at(testing::Op op, const PathOf& path_of) {
    const testing::FaultInjection* faults = g_faults.load(std::memory_order_acquire);
    if (faults == nullptr || !faults->fail) return 0;
    return faults->fail(op, path_of());
}

int injected(testing::Op op, const fs::path& path) {
    return injected_at(op, [&]() -> const fs::path& { return path; });
}

bool entry_kinds_hidden() {
    const testing::FaultInjection* faults = g_faults.load(std::memory_order_acquire);
    return faults != nullptr && faults->hide_entry_kinds;
}

// Every entry of the folder open for reading as `fd`, from its first on, read straight from
// the system in large batches.
std::expected<std::vector<DirEntry>, IoError> read_entries(int fd) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(IoError::from_os(errno));
    const bool hide_kinds = entry_kinds_hidden();
    std::vector<DirEntry> entries;
    alignas(dirent64) char batch[16384];
    for (;;) {
        const ssize_t n = ::getdents64(fd, batch, sizeof batch);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_os(errno));
        }
        if (n == 0) return entries;
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            const auto* ent = reinterpret_cast<const dirent64*>(batch + at);
            at += ent->d_reclen;
            const std::string_view name = ent->d_name;
            if (name == "." || name == "..") continue;
            const FileKind kind =
                hide_kinds || ent->d_type == DT_UNKNOWN ? FileKind::Unknown : kind_of_dtype(ent->d_type);
            entries.push_back(DirEntry{std::string(name), kind});
        }
    }
}

// `read_entries` of the folder `name` in the folder open as `at`.
std::expected<std::vector<DirEntry>, IoError> read_entries_of(int at, const char* name) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_os(errno));
    auto entries = read_entries(fd);
    ::close(fd);
    return entries;
}

// Name generator for temporary files: the names only have to be unique, so a fast
// non-cryptographic generator (splitmix64) seeded per thread is enough.
std::uint64_t next_name_random() {
    thread_local std::uint64_t state = [] {
        auto t = static_cast<std::uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        auto tid = std::hash<std::thread::id>{}(std::this_thread::get_id());
        int local = 0;
        return t ^ (static_cast<std::uint64_t>(tid) << 1) ^
               reinterpret_cast<std::uintptr_t>(&local) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    }();
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::string random_name(std::string_view prefix) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(prefix);
    for (int i = 0; i < 16; ++i) name += kAlphabet[next_name_random() % 62];
    return name;
}

// Draws names `prefix` + 16 random characters until `create(name)` makes one (a name that is
// taken makes it draw another) and gives that name, or the first other failure.
template <class Create>
std::expected<std::string, IoError> create_temp(std::string_view prefix, Create create) {
    for (std::uint32_t attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = random_name(prefix);
        std::expected<void, IoError> created = create(name);
        if (created) return name;
        if (created.error().os_code() == EEXIST) continue;
        return std::unexpected(created.error());
    }
    return std::unexpected(IoError::custom(IoKind::AlreadyExists, "too many temporary files exist"));
}

// The owner, group and permission bits a file system gives an item this process makes.
struct GivenAttributes {
    uid_t owner;
    gid_t group;
    mode_t mode;
};

// What the file system gives a file this process makes now in the folder open as `at`, asking
// for `mode`: a file made there exclusively, looked at through the descriptor that made it (so
// that it is certainly the file made) and removed at once. It is named as the engine's
// temporary files are, should it ever be left behind.
std::expected<GivenAttributes, IoError> given_to_new_file(int at, mode_t mode) {
    GivenAttributes given{};
    auto made = create_temp(".noctavel-tmp-", [&](const std::string& name) -> std::expected<void, IoError> {
        const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) return std::unexpected(IoError::from_os(errno));
        struct stat st {};
        const int rc = ::fstat(fd, &st);
        const int err = errno;
        ::close(fd);
        (void)::unlinkat(at, name.c_str(), 0);
        if (rc != 0) return std::unexpected(IoError::from_os(err));
        given = {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 0777)};
        return {};
    });
    if (!made) return std::unexpected(made.error());
    return given;
}

// True when the folder `folder`, which does not belong to this process's user, may be the one
// it has just made, in the folder where a file it made asking for the same rights got
// `given`: the folder has the same owner and group as that file, and gives no one a right
// that the file does not give them (listing or entering the folder counts as reading the
// file, changing it as writing it).
//
// Why a folder that another user puts in its place cannot pass: where owners are real, the
// file made belongs to this process's user, and no other user can give a folder that owner.
// Where the file system gives its items an owner of its own (a mount option, a mapping of
// users), the folder has that owner only if the mount gives it to everyone, or if whoever
// made it is taken for that owner, and then holds the owner's rights over everything this
// process writes there anyway. Only the owner may change a folder's rights, so the rights it
// shows are all that its group and the others get: where the file system keeps the rights
// it is asked for, the file shows exactly what the folder made would have given, so this
// folder gives no one more; where the mount imposes rights, every folder there has the rights
// it imposes, whoever made it.
bool same_as_made_here(const struct stat& folder, const GivenAttributes& given) {
    const mode_t mode = folder.st_mode & 0777;
    const mode_t may_read = given.mode & 0444;
    const mode_t may_write = given.mode & 0222;
    const mode_t may_enter = may_read >> 2;
    return folder.st_uid == given.owner && folder.st_gid == given.group && (mode & 0444 & ~may_read) == 0 &&
           (mode & 0222 & ~may_write) == 0 && (mode & 0111 & ~may_enter) == 0;
}

// What `Dir::make_child` gives when what it opens is not the folder it made.
IoError swapped_folder() {
    return IoError::custom(IoKind::Other,
                           "dossier remplacé aussitôt créé (par un lien ou par le dossier d'un autre "
                           "utilisateur) : rien n'y a été écrit");
}

}  // namespace

std::expected<Metadata, IoError> symlink_metadata(const fs::path& path) {
    if (const int err = injected(testing::Op::Stat, path)) return std::unexpected(IoError::from_os(err));
    return stat_with(path, false);
}

std::expected<Metadata, IoError> metadata(const fs::path& path) { return stat_with(path, true); }

std::expected<Metadata, IoError> file_metadata(const File& file) {
    struct stat st {};
    if (::fstat(file.native_handle(), &st) != 0) return std::unexpected(IoError::from_os(errno));
    return Metadata{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

// ------------------------------------------------------------------------- Dir

std::expected<Dir, IoError> Dir::open(const fs::path& path) {
    // Opened only as a place to find names in, which needs no read permission on it.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_os(errno));
    return Dir(fd);
}

std::expected<Dir, IoError> Dir::open_child(std::string_view name) const {
    if (const int err = injected_at(testing::Op::OpenFolder, [&] { return fs::path(name); }))
        return std::unexpected(IoError::from_os(err));
    const std::string child(name);
    const int fd = ::openat(fd_, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return Dir(fd);
    int err = errno;
    // A link is refused either as a link or as no folder: tell which it was.
    struct stat st {};
    if (err == ENOTDIR && ::fstatat(fd_, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        err = ELOOP;
    return std::unexpected(IoError::from_os(err));
}

std::expected<Dir, IoError> Dir::make_child(std::string_view name, Access access) const {
    const std::string child(name);
    const mode_t mode = access == Access::Private ? 0700 : 0777;
    if (const int err = injected_at(testing::Op::Create, [&] { return fs::path(child); }))
        return std::unexpected(IoError::from_os(err));
    if (::mkdirat(fd_, child.c_str(), mode) != 0) return std::unexpected(IoError::from_os(errno));
    (void)injected_at(testing::Op::Made, [&] { return fs::path(child); });
    // What the name leads to now, then what opens there: a swap before the look is seen by the
    // owner, one between the look and the opening by the identity.
    auto opened = [&]() -> std::expected<Dir, IoError> {
        const auto gone = [](int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; };
        struct stat made {};
        if (::fstatat(fd_, child.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(gone(errno) ? swapped_folder() : IoError::from_os(errno));
        if (!S_ISDIR(made.st_mode)) return std::unexpected(swapped_folder());
        if (made.st_uid != ::geteuid()) {
            auto given = given_to_new_file(fd_, mode);
            if (!given) return std::unexpected(given.error());
            if (!same_as_made_here(made, *given)) return std::unexpected(swapped_folder());
        }
        const int fd = ::openat(fd_, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::unexpected(gone(errno) ? swapped_folder() : IoError::from_os(errno));
        Dir folder(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_os(errno));
        if (st.st_dev != made.st_dev || st.st_ino != made.st_ino) return std::unexpected(swapped_folder());
        return folder;
    }();
    // Only an empty folder goes, never a link: whatever someone else left there stays.
    if (!opened) (void)::unlinkat(fd_, child.c_str(), AT_REMOVEDIR);
    return opened;
}

std::expected<File, IoError> Dir::create_file(std::string_view name) const {
    const std::string child(name);
    if (const int err = injected_at(testing::Op::Create, [&] { return fs::path(child); }))
        return std::unexpected(IoError::from_os(err));
    return File::open_at(fd_, child, OpenMode::CreateNew);
}

std::expected<Dir, IoError> Dir::duplicate() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(IoError::from_os(errno));
    return Dir(fd);
}

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Dir::~Dir() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::vector<DirEntry>, IoError> Dir::list() const {
    auto entries = read_entries(fd_);
    // A folder opened only to find names in cannot be read: open it for reading.
    if (!entries && entries.error().os_code() == EBADF) return read_entries_of(fd_, ".");
    return entries;
}

std::expected<Metadata, IoError> Dir::symlink_metadata_of(std::string_view name) const {
    if (const int err = injected_at(testing::Op::Stat, [&] { return fs::path(name); }))
        return std::unexpected(IoError::from_os(err));
    struct stat st {};
    if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(IoError::from_os(errno));
    return Metadata{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::expected<FileKind, IoError> Dir::entry_kind(const DirEntry& entry) const {
    if (entry.kind != FileKind::Unknown) return entry.kind;
    auto meta = symlink_metadata_of(entry.name);
    if (!meta) return std::unexpected(meta.error());
    return meta->kind;
}

std::expected<void, IoError> Dir::remove_child(std::string_view name) const {
    if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) return std::unexpected(IoError::from_os(errno));
    return {};
}

std::expected<void, IoError> Dir::remove_child_folder(std::string_view name, const Dir& folder) const {
    const std::string child(name);
    struct stat held {};
    struct stat here {};
    if (::fstat(folder.fd_, &held) != 0 || ::fstatat(fd_, child.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(IoError::from_os(errno));
    if (here.st_dev != held.st_dev || here.st_ino != held.st_ino)
        return std::unexpected(IoError::from_os(ESTALE));
    if (const int err = injected(testing::Op::Remove, name)) return std::unexpected(IoError::from_os(err));
    if (::unlinkat(fd_, child.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(IoError::from_os(errno));
    return {};
}

std::expected<void, IoError> Dir::move_child(std::string_view name, const Dir& to,
                                             std::string_view to_name) const {
    const std::string from(name);
    const std::string target(to_name);
    if (::renameat2(fd_, from.c_str(), to.fd_, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return std::unexpected(IoError::from_os(err));
    // A file system without the exclusive rename: test, then rename.
    struct stat st {};
    if (::fstatat(to.fd_, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::unexpected(IoError::from_os(EEXIST));
    if (::renameat(fd_, from.c_str(), to.fd_, target.c_str()) != 0)
        return std::unexpected(IoError::from_os(errno));
    return {};
}

namespace {

// Flushes the folder `name` of the folder open as `at` and closes it.
std::expected<void, IoError> sync_folder(int at, const char* name) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_os(errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot flush a folder by itself; they report EINVAL and keep
    // their entries durable in their own way.
    if (rc != 0 && err != EINVAL && err != ENOTSUP) return std::unexpected(IoError::from_os(err));
    return {};
}

}  // namespace

std::expected<void, IoError> Dir::sync() const {
    if (const int err = injected(testing::Op::SyncDir, fs::path()))
        return std::unexpected(IoError::from_os(err));
    // A folder opened only to find names in cannot be flushed: open it for reading.
    return sync_folder(fd_, ".");
}

bool is_link_refusal(const IoError& error) noexcept { return error.os_code() == ELOOP; }

bool is_name_refusal(const IoError& error, bool own_folder) noexcept {
    // In a folder held open nothing on the way can be missing, and the flags are valid: what is
    // missing or invalid is the name (exFAT gives ENOENT, FAT drivers EINVAL). FAT drivers also
    // give EPERM, which elsewhere may be a folder that permits nothing to be made in it (an
    // immutable one, for instance); in a folder just made, nobody has decided that.
    const std::optional<int> code = error.os_code();
    return code == ENOENT || code == EINVAL || (own_folder && code == EPERM);
}

std::expected<Dir, IoError> create_dir_all_open(const fs::path& path) {
    if (path.empty()) return Dir::open(".");
    auto existing = Dir::open(path);
    if (existing) return existing;
    const int err = existing.error().os_code().value_or(0);
    if (err == ENOTDIR) {
        // Something other than a folder is in the way: the item itself, or one on the way.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return std::unexpected(IoError::from_os_at(EEXIST, path));
        return std::unexpected(existing.error().with_path(path));
    }
    const fs::path parent = path.parent_path();
    const fs::path name = path.filename();
    if (err != ENOENT || parent == path) return std::unexpected(existing.error().with_path(path));
    // "a/b/" names the folder "a/b".
    if (name.empty()) return create_dir_all_open(parent);
    auto base = create_dir_all_open(parent.empty() ? fs::path(".") : parent);
    if (!base) return base;
    auto made = base->make_child(name.native(), Dir::Access::Shared);
    // Made meanwhile by someone else: an existing folder is opened as it is.
    if (!made && made.error().os_code() == EEXIST) made = Dir::open(path);
    if (!made) return std::unexpected(made.error().with_path(path));
    return made;
}

namespace {

// Where an open item lies: its device and, where the system gives it, the mount it was reached
// through.
struct Placement {
    std::uint64_t device;
    std::optional<std::uint64_t> mount;
};

std::optional<Placement> placement_of(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0) {
        const std::uint64_t device = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
        if ((sx.stx_mask & STATX_MNT_ID) == 0) return Placement{device, std::nullopt};
        return Placement{device, sx.stx_mnt_id};
    }
    // A system without the extended look-up tells the device alone.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return Placement{(std::uint64_t{major(st.st_dev)} << 32) | minor(st.st_dev), std::nullopt};
}

}  // namespace

bool same_file_system(const Dir& a, const Dir& b) {
    const std::optional<Placement> pa = placement_of(a.fd());
    const std::optional<Placement> pb = placement_of(b.fd());
    if (!pa || !pb) return true;
    if (pa->device != pb->device) return false;
    return !pa->mount || !pb->mount || *pa->mount == *pb->mount;
}

std::expected<void, IoError> rename_replace(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_os(errno));
    return {};
}

std::expected<void, IoError> sync_dir(const fs::path& path) {
    if (const int err = injected(testing::Op::SyncDir, path)) return std::unexpected(IoError::from_os(err));
    return sync_folder(AT_FDCWD, path.c_str());
}

std::expected<void, IoError> sync_filesystem(const Dir& folder) {
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_os(errno));
    const int rc = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(IoError::from_os(err));
    return {};
}

std::expected<void, IoError> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::from_os(errno));
    return {};
}

// -------------------------------------------------------------------- DirTrail

std::expected<DirIdentity, IoError> identity_of(const Dir& dir) {
    struct stat st {};
    if (::fstat(dir.fd(), &st) != 0) return std::unexpected(IoError::from_os(errno));
    return DirIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<void, IoError> DirTrail::enter(std::string_view name, Dir child) {
    auto id = identity_of(child);
    if (!id) return std::unexpected(id.error());
    if (!levels_.empty()) way_ += '/';
    way_ += name;
    levels_.push_back({*id, way_.size()});
    current_ = std::move(child);
    return {};
}

std::expected<void, IoError> DirTrail::leave() {
    if (levels_.empty()) return {};
    auto parent = current_->open_child("..");
    if (!parent) return std::unexpected(parent.error());
    auto id = identity_of(*parent);
    if (!id) return std::unexpected(id.error());
    // The folder above the first one is the root itself, held already.
    const std::expected<DirIdentity, IoError> above =
        levels_.size() == 1 ? identity_of(*root_) : levels_[levels_.size() - 2].id;
    if (!above) return std::unexpected(above.error());
    if (*id != *above) return std::unexpected(IoError::from_os(ESTALE));
    levels_.pop_back();
    way_.resize(levels_.empty() ? 0 : levels_.back().end);
    if (levels_.empty())
        current_.reset();
    else
        current_ = std::move(*parent);
    return {};
}

std::expected<void, IoError> DirTrail::back_to(std::size_t level) {
    if (level >= levels_.size()) return {};
    if (level != 0 && levels_.size() - level <= level) {
        while (levels_.size() > level && leave()) {
        }
        if (levels_.size() == level) return {};
    }
    // Down again from the root, by the names of the way.
    const std::string way = way_.substr(0, level == 0 ? 0 : levels_[level - 1].end);
    levels_.clear();
    way_.clear();
    current_.reset();
    if (way.empty()) return {};
    for (std::size_t at = 0; at <= way.size();) {
        const std::size_t end = std::min(way.find('/', at), way.size());
        const std::string_view name = std::string_view(way).substr(at, end - at);
        auto child = folder().open_child(name);
        if (!child) return std::unexpected(child.error());
        if (auto entered = enter(name, std::move(*child)); !entered) return entered;
        at = end + 1;
    }
    return {};
}

namespace {

// The length of the longest common start of `a` and `b`.
std::size_t common_start(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    if (std::memcmp(a.data(), b.data(), n) == 0) return n;
    constexpr std::size_t kBlock = 64;
    std::size_t at = 0;
    while (at + kBlock <= n && std::memcmp(a.data() + at, b.data() + at, kBlock) == 0) at += kBlock;
    while (at < n && a[at] == b[at]) ++at;
    return at;
}

}  // namespace

std::size_t DirTrail::shared_with(std::string_view relative) const noexcept {
    if (relative.empty() || levels_.empty()) return 0;
    // The folders whose names end within the bytes both paths start with, the last one only
    // if `relative`'s name ends there too.
    const std::size_t agree = common_start(way_, relative);
    auto past = std::upper_bound(levels_.begin(), levels_.end(), agree,
                                 [](std::size_t at, const Level& level) { return at < level.end; });
    std::size_t shared = static_cast<std::size_t>(past - levels_.begin());
    if (shared != 0 && levels_[shared - 1].end == agree && agree < relative.size() && relative[agree] != '/')
        --shared;
    return shared;
}

std::size_t DirTrail::steps_to(std::string_view relative, std::size_t names) const noexcept {
    const std::size_t shared = shared_with(relative);
    // Back up the way, or down again from the root where that passes fewer folders, then on.
    const std::size_t up = levels_.size() - shared;
    const std::size_t back = shared == 0 ? 0 : std::min(up, shared);
    return back + names - shared;
}

// -------------------------------------------------------------------- TreeWalk

void TreeWalk::run(Dir root, const fs::path& shown, Visitor& visitor) {
    TreeWalk walk(std::move(root), shown);
    if (!walk.enter(visitor)) return;
    while (!walk.subfolders_.empty()) {
        std::vector<std::string>& pending = walk.subfolders_.back();
        if (pending.empty()) {
            walk.subfolders_.pop_back();
            if (walk.subfolders_.empty()) return;
            // Leaves the folder for the one above, which must be the one it came down from.
            const std::string name(walk.trail_.name(walk.trail_.depth() - 1));
            if (auto left = walk.trail_.leave(); !left) {
                // The tree was moved while it was walked: stop here, in the folder that was.
                (void)visitor.failed(walk, {}, left.error());
                return;
            }
            if (!visitor.left(walk, name)) return;
            continue;
        }
        std::string name = std::move(pending.back());
        pending.pop_back();
        auto child = walk.trail_.folder().open_child(name);
        if (!child) {
            if (!visitor.failed(walk, name, child.error())) return;
            continue;
        }
        if (auto entered = walk.trail_.enter(name, std::move(*child)); !entered) {
            if (!visitor.failed(walk, name, entered.error())) return;
            continue;
        }
        if (!walk.enter(visitor)) return;
    }
}

// Takes the folder just entered as the walk's new level, lists it and hands its entries out.
bool TreeWalk::enter(Visitor& visitor) {
    subfolders_.emplace_back();
    if (!visitor.entering(*this)) return false;
    const Dir& current = trail_.folder();
    auto listing = current.list();
    if (!listing) return visitor.failed(*this, {}, listing.error());
    for (DirEntry& entry : *listing) {
        auto kind = current.entry_kind(entry);
        if (!kind) {
            if (!visitor.failed(*this, entry.name, kind.error())) return false;
            continue;
        }
        if (*kind == FileKind::Directory) {
            subfolders_.back().push_back(std::move(entry.name));
        } else if (!visitor.item(*this, entry, *kind)) {
            return false;
        }
    }
    return true;
}

fs::path TreeWalk::path_of(std::string_view name) const {
    fs::path path = shown_;
    for (std::size_t i = 0; i < trail_.depth(); ++i) path /= trail_.name(i);
    if (!name.empty()) path /= name;
    return path;
}

namespace {

// Removes every item it is shown, folders once emptied, and keeps the first failure.
class Removal final : public TreeWalk::Visitor {
public:
    bool entering(const TreeWalk&) override { return true; }
    bool item(const TreeWalk& walk, const DirEntry& entry, FileKind) override {
        return remove(walk, entry.name, 0);
    }
    bool left(const TreeWalk& walk, const std::string& name) override {
        return remove(walk, name, AT_REMOVEDIR);
    }
    bool failed(const TreeWalk& walk, std::string_view name, const IoError& error) override {
        // An item that has gone meanwhile is as good as removed.
        if (!first && error.os_code() != ENOENT) first = error.with_path(walk.path_of(name));
        return true;
    }

    std::optional<IoError> first;

private:
    bool remove(const TreeWalk& walk, const std::string& name, int flags) {
        int err = injected_at(testing::Op::Remove, [&] { return walk.path_of(name); });
        if (err == 0 && ::unlinkat(walk.folder().fd(), name.c_str(), flags) != 0) err = errno;
        if (err != 0) (void)failed(walk, name, IoError::from_os(err));
        return true;
    }
};

}  // namespace

std::expected<void, IoError> remove_contents(const Dir& folder, const fs::path& shown) {
    auto walked = folder.duplicate();
    if (!walked) return std::unexpected(walked.error().with_path(shown));
    Removal removal;
    TreeWalk::run(std::move(*walked), shown, removal);
    if (removal.first) return std::unexpected(*removal.first);
    return {};
}

std::expected<fs::path, IoError> create_temp_file(const fs::path& dir, std::string_view prefix) {
    // The temporary-file attribute of other systems (a hint to keep the data in memory)
    // has no counterpart here; the file is an ordinary file until it is renamed.
    auto name = create_temp(prefix, [&](const std::string& candidate) -> std::expected<void, IoError> {
        const int fd = ::open((dir / candidate).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(IoError::from_os(errno));
        ::close(fd);
        return {};
    });
    // The temporary was not made: the folder that refused it is what failed.
    if (!name) return std::unexpected(name.error().with_path(dir));
    return dir / *name;
}

std::expected<TempFolder, IoError> create_temp_dir(const Dir& parent, const fs::path& shown,
                                                   std::string_view prefix) {
    std::optional<Dir> made;
    auto name = create_temp(prefix, [&](const std::string& candidate) -> std::expected<void, IoError> {
        auto folder = parent.make_child(candidate, Dir::Access::Private);
        if (!folder) return std::unexpected(folder.error());
        made.emplace(std::move(*folder));
        return {};
    });
    if (!name) return std::unexpected(name.error().with_path(shown));
    return TempFolder{std::move(*made), std::move(*name)};
}

// ------------------------------------------------------------------- work areas

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

// The length actually mapped for an area of `size` bytes: whole large pages from one
// large page on, whole pages below. Both calls derive it from the size alone.
std::size_t mapped_length(std::size_t size) noexcept {
    const std::size_t unit = size >= kLargePage ? kLargePage : static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + unit - 1) / unit * unit;
}

}  // namespace

void* map_work_area(std::size_t size) noexcept {
    if (size == 0 || size > SIZE_MAX / 2) return nullptr;
    const std::size_t length = mapped_length(size);
    if (length < kLargePage) {
        void* area = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return area == MAP_FAILED ? nullptr : area;
    }
    // One large page more than needed, so that an aligned start lies inside; the unused
    // ends are given back at once.
    void* raw = ::mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto raw_start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (raw_start + kLargePage - 1) & ~(std::uintptr_t{kLargePage} - 1);
    if (start != raw_start) ::munmap(raw, start - raw_start);
    const std::uintptr_t tail = raw_start + length + kLargePage - (start + length);
    if (tail != 0) ::munmap(reinterpret_cast<void*>(start + length), tail);
    // Only a hint: without large pages the area works the same.
    ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

void unmap_work_area(void* area, std::size_t size) noexcept {
    if (area != nullptr && size != 0) ::munmap(area, mapped_length(size));
}

namespace testing {

void set_fault_injection(const FaultInjection* faults) noexcept {
    g_faults.store(faults, std::memory_order_release);
}

}  // namespace testing

}  // namespace noctavel_core::platform
