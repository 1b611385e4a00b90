// POSIX (Linux) side of the platform layer.
#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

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

// The error code a test makes `op` on `path` fail with, or 0.
int injected(testing::Op op, const fs::path& path) {
    const testing::FaultInjection* faults = g_faults.load(std::memory_order_acquire);
    if (faults == nullptr || !faults->fail) return 0;
    return faults->fail(op, path);
}

bool entry_kinds_hidden() {
    const testing::FaultInjection* faults = g_faults.load(std::memory_order_acquire);
    return faults != nullptr && faults->hide_entry_kinds;
}

// Reads every entry of `dir` and closes it.
std::expected<std::vector<DirEntry>, IoError> read_listing(DIR* dir) {
    const bool hide_kinds = entry_kinds_hidden();
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            const int err = errno;
            ::closedir(dir);
            if (err != 0) return std::unexpected(IoError::from_os(err));
            return entries;
        }
        std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        const FileKind kind =
            hide_kinds || ent->d_type == DT_UNKNOWN ? FileKind::Unknown : kind_of_dtype(ent->d_type);
        entries.push_back(DirEntry{std::string(name), kind});
    }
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

template <class Create>
std::expected<fs::path, IoError> create_temp(const fs::path& dir, std::string_view prefix,
                                             Create create) {
    for (std::uint32_t attempt = 0; attempt < kTempAttempts; ++attempt) {
        fs::path candidate = dir / random_name(prefix);
        int err = create(candidate);
        if (err == 0) return candidate;
        if (err == EEXIST) continue;
        return std::unexpected(IoError::from_os_at(err, candidate));
    }
    return std::unexpected(IoError::custom(
        IoKind::AlreadyExists, "too many temporary files exist at path \"" + dir.string() + "\""));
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

std::expected<std::vector<DirEntry>, IoError> list_dir(const fs::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::unexpected(IoError::from_os(errno));
    return read_listing(dir);
}

// ------------------------------------------------------------------------- Dir

std::expected<Dir, IoError> Dir::open(const fs::path& path) {
    // Opened only as a place to find names in, which needs no read permission on it.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_os(errno));
    return Dir(fd);
}

std::expected<Dir, IoError> Dir::open_child(std::string_view name) const {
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
    // A description of its own, so that the listing starts at the beginning whatever was
    // read through this one before.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_os(errno));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(IoError::from_os(err));
    }
    return read_listing(dir);
}

std::expected<Metadata, IoError> Dir::symlink_metadata_of(std::string_view name) const {
    if (const int err = injected(testing::Op::Stat, name)) return std::unexpected(IoError::from_os(err));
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

std::expected<void, IoError> Dir::create_child(std::string_view name) const {
    if (::mkdirat(fd_, std::string(name).c_str(), 0777) != 0) return std::unexpected(IoError::from_os(errno));
    return {};
}

std::expected<void, IoError> Dir::remove_child(std::string_view name) const {
    if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) return std::unexpected(IoError::from_os(errno));
    return {};
}

bool is_link_refusal(const IoError& error) noexcept { return error.os_code() == ELOOP; }

std::expected<void, IoError> create_dir_all(const fs::path& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return std::unexpected(IoError::from_os(EEXIST));
    }
    if (err != ENOENT) return std::unexpected(IoError::from_os(err));
    fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) return std::unexpected(IoError::from_os(err));
    if (auto r = create_dir_all(parent); !r) return r;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    err = errno;
    if (err == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    }
    return std::unexpected(IoError::from_os(err));
}

std::expected<void, IoError> create_dir(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(IoError::from_os(errno));
    return {};
}

std::expected<void, IoError> rename_replace(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_os(errno));
    return {};
}

std::expected<void, IoError> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return std::unexpected(IoError::from_os(err));
    // A file system without the exclusive rename: test, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return std::unexpected(IoError::from_os(EEXIST));
    return rename_replace(from, to);
}

std::expected<void, IoError> sync_dir(const fs::path& path) {
    if (const int err = injected(testing::Op::SyncDir, path)) return std::unexpected(IoError::from_os(err));
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_os(errno));
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    // Some file systems cannot flush a folder by itself; they report EINVAL and keep
    // their entries durable in their own way.
    if (rc != 0 && err != EINVAL && err != ENOTSUP) return std::unexpected(IoError::from_os(err));
    return {};
}

std::expected<void, IoError> sync_filesystem(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_os(errno));
    int rc = ::syncfs(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(IoError::from_os(err));
    return {};
}

std::expected<void, IoError> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::from_os(errno));
    return {};
}

namespace {

// Removes the item `name` of the folder `dir` (a folder when `folder`), whose path is `path`.
int remove_item(int dir, const std::string& name, bool folder, const fs::path& path) {
    if (const int err = injected(testing::Op::Remove, path)) return err;
    if (::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) return errno;
    return 0;
}

}  // namespace

std::expected<void, IoError> remove_all(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(IoError::from_os_at(errno, path));
    }
    if (!S_ISDIR(st.st_mode)) {
        if (const int err = remove_item(AT_FDCWD, path.native(), false, path); err != 0 && err != ENOENT)
            return std::unexpected(IoError::from_os_at(err, path));
        return {};
    }

    // The walk goes down and up the tree through one open folder at a time. Each folder on
    // the way down is remembered by its identity and by the entries still to remove, never by
    // an open descriptor; on the way up, ".." must lead back to the folder remembered, or the
    // walk stops rather than remove anything outside the tree.
    struct Level {
        std::string name;  // in the folder above
        dev_t dev;
        ino_t ino;
        std::vector<DirEntry> pending;
    };
    std::optional<IoError> first;
    const auto note = [&](int err, const fs::path& at) {
        if (!first && err != 0 && err != ENOENT) first = IoError::from_os_at(err, at);
    };
    const auto code_of = [](const IoError& e) { return e.os_code().value_or(EIO); };
    // Remembers the folder `dir`, just opened as `name`, with its listing; false when it
    // cannot be told apart from others.
    std::vector<Level> levels;
    const auto enter = [&](const Dir& dir, std::string name, const fs::path& at) {
        struct stat here {};
        if (::fstat(dir.fd(), &here) != 0) {
            note(errno, at);
            return false;
        }
        auto listing = dir.list();
        if (!listing) note(code_of(listing.error()), at);
        levels.push_back({std::move(name), here.st_dev, here.st_ino,
                          listing ? std::move(*listing) : std::vector<DirEntry>{}});
        return true;
    };

    auto root = Dir::open(path);
    if (!root) return std::unexpected(IoError::from_os_at(code_of(root.error()), path));
    Dir current = std::move(*root);
    // The folder opened must be the one looked up, not one put in its place since.
    if (!enter(current, std::string(), path) || levels.back().dev != st.st_dev || levels.back().ino != st.st_ino)
        return std::unexpected(first.value_or(IoError::from_os_at(ESTALE, path)));
    fs::path at = path;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (!level.pending.empty()) {
            const DirEntry entry = std::move(level.pending.back());
            level.pending.pop_back();
            const fs::path item = at / entry.name;
            auto kind = current.entry_kind(entry);
            if (!kind) {
                note(code_of(kind.error()), item);
                continue;
            }
            if (*kind != FileKind::Directory) {
                note(remove_item(current.fd(), entry.name, false, item), item);
                continue;
            }
            auto child = current.open_child(entry.name);
            if (!child) {
                note(code_of(child.error()), item);
                continue;
            }
            if (!enter(*child, entry.name, item)) continue;
            current = std::move(*child);
            at = item;
            continue;
        }
        const std::string name = std::move(level.name);
        levels.pop_back();
        if (levels.empty()) break;
        auto parent = current.open_child("..");
        struct stat up {};
        if (!parent || ::fstat(parent->fd(), &up) != 0 || up.st_dev != levels.back().dev ||
            up.st_ino != levels.back().ino) {
            // The tree was moved while it was being removed: stop here.
            note(ESTALE, at);
            return std::unexpected(*first);
        }
        current = std::move(*parent);
        at = at.parent_path();
        note(remove_item(current.fd(), name, true, at / name), at / name);
    }
    { const Dir closed = std::move(current); }
    note(remove_item(AT_FDCWD, path.native(), true, path), path);
    if (first) return std::unexpected(*first);
    return {};
}

std::expected<fs::path, IoError> create_temp_file(const fs::path& dir, std::string_view prefix) {
    // The temporary-file attribute of other systems (a hint to keep the data in memory)
    // has no counterpart here; the file is an ordinary file until it is renamed.
    return create_temp(dir, prefix, [](const fs::path& candidate) {
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    });
}

std::expected<fs::path, IoError> create_temp_dir(const fs::path& dir, std::string_view prefix) {
    return create_temp(dir, prefix, [](const fs::path& candidate) {
        if (::mkdir(candidate.c_str(), 0700) != 0) return errno;
        return 0;
    });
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
