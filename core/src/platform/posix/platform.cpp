// POSIX (Linux) side of the platform layer.
#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdio.h>
#include <system_error>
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

IoError from_error_code(const std::error_code& ec) { return IoError::from_os(ec.value()); }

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
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            int err = errno;
            ::closedir(dir);
            if (err != 0) return std::unexpected(IoError::from_os(err));
            return entries;
        }
        std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        FileKind kind = kind_of_dtype(ent->d_type);
        if (ent->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                int err = errno;
                ::closedir(dir);
                return std::unexpected(IoError::from_os(err));
            }
            kind = kind_of(st.st_mode);
        }
        entries.push_back(DirEntry{std::string(name), kind});
    }
}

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

std::expected<void, IoError> remove_all(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(from_error_code(ec));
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

}  // namespace noctavel_core::platform
