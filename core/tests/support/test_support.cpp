/*
 * Shared helpers for the tests: scratch folders and file access, repeatable data, streams that
 * fail at a chosen byte, and temporary process limits. ScratchDir and the limit classes undo their
 * effect in the destructor, so they must live as long as the code under test runs. The limits
 * apply to the whole process, not just to one thread.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>
#include <stdexcept>

namespace noctavel_test {

using noctavel_core::IoError;
using noctavel_core::IoKind;

ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "noctavel-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl then holds the real name.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Restore permissions a test may have taken away, so everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Access is restored before the iterator moves on and enters the folder. Symlinks are left
        // out because changing permissions follows them, possibly to a target outside the scratch
        // folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, std::string_view content) {
    write_file(path, Bytes(content.begin(), content.end()));
}

std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool has_entry_with_prefix(const fs::path& dir, std::string_view prefix) {
    for (const auto& name : list_names(dir))
        if (name.starts_with(prefix)) return true;
    return false;
}

bool no_temporaries(const fs::path& dir) {
    return !has_entry_with_prefix(dir, kTmpPrefix) && !has_entry_with_prefix(dir, ".noctavel-extract-tmp-");
}

Bytes pseudo_random_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    Bytes out(n);
    // Each generated value yields eight bytes, lowest first; for n = 10 the second value supplies
    // only two. The same seed gives the same bytes.
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t v = gen();
        for (std::size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    return out;
}

std::expected<std::size_t, IoError> FailingReader::read(noctavel_core::MutableByteSpan out) {
    // With 10 bytes and fail_after_ = 4, reads deliver 4 bytes in total and then fail. Data no
    // longer than fail_after_ ends normally with 0.
    if (pos_ >= fail_after_ && pos_ < data_.size())
        return std::unexpected(IoError::custom(IoKind::Other, "injected read failure"));
    std::size_t limit = std::min(data_.size(), std::max(fail_after_, pos_));
    std::size_t n = std::min(out.size(), limit - pos_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
}

std::expected<std::size_t, IoError> FailingWriter::write(noctavel_core::ByteSpan data) {
    if (received_.size() >= fail_after_)
        return std::unexpected(IoError::custom(IoKind::StorageFull, "injected write failure"));
    // Accepts what still fits, so a write across the limit is short and the next one fails.
    std::size_t n = std::min(data.size(), fail_after_ - received_.size());
    received_.insert(received_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ kills the process; when ignored, the oversized write returns an error the
    // test can check.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lim = previous_;
    // Only the soft limit changes, so the destructor can raise it again without privileges.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
    // The limit goes back first, while the signal is still ignored.
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
}

OpenFilesLimit::OpenFilesLimit(rlim_t files) {
    getrlimit(RLIMIT_NOFILE, &previous_);
    rlimit lim = previous_;
    // Descriptors already open stay usable; the limit only stops new ones.
    lim.rlim_cur = files;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) throw std::runtime_error("setrlimit failed");
}

OpenFilesLimit::~OpenFilesLimit() { setrlimit(RLIMIT_NOFILE, &previous_); }

std::string make_deep_folders(const fs::path& root, int depth) {
    std::string relative;
    fs::create_directories(root);
    // Each level is created relative to its parent's descriptor, so the depth is not bound by the
    // longest path a system call accepts. Only the current folder stays open.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        if (::mkdirat(fd, "d", 0700) != 0) throw std::runtime_error("mkdirat failed");
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        relative += i == 0 ? "d" : "/d";
    }
    ::close(fd);
    // A depth of 3 gives "d/d/d", relative to root; a depth of 0 gives an empty string.
    return relative;
}

}  // namespace noctavel_test
