/*
 * Moves bytes between callers, buffers and file descriptors, reporting failures as IoError values.
 * `read_exact` and `write_all` loop over partial transfers, while `File` owns one descriptor and
 * makes the system calls. The buffered classes take over a `File` and gather small requests into
 * larger ones. Written data passes from buffer to kernel on `flush` and to the disk on
 * `File::sync`, so a durable write needs them in that order.
 */
#include "noctavel_core/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>

namespace noctavel_core {

// OPENSSL_cleanse is not optimised away, as a plain memset on memory about to be freed may be. The
// length test lets an empty span with a null pointer through.
void secure_wipe(void* data, std::size_t len) noexcept {
    if (len != 0) OPENSSL_cleanse(data, len);
}

// Repeats `read` on the unfilled tail: for 10 bytes, a read of 4 leaves a span of 6. On failure
// the front of `out` may already be overwritten, and those bytes are consumed from the source.
std::expected<void, IoError> ByteReader::read_exact(MutableByteSpan out) {
    while (!out.empty()) {
        auto n = read(out);
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0)
            return std::unexpected(IoError::custom(IoKind::UnexpectedEof, "failed to fill whole buffer"));
        out = out.subspan(*n);
    }
    return {};
}

std::expected<void, IoError> ByteWriter::write_all(ByteSpan data) {
    while (!data.empty()) {
        auto n = write(data);
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        // A writer that accepts nothing would otherwise keep this loop running for ever.
        if (*n == 0)
            return std::unexpected(IoError::custom(IoKind::WriteZero, "failed to write whole buffer"));
        data = data.subspan(*n);
    }
    return {};
}

// ---------------------------------------------------------------------------- File

std::expected<File, IoError> File::open(const std::filesystem::path& path, OpenMode mode) {
    // AT_FDCWD makes a relative path start from the current directory.
    return open_at(AT_FDCWD, path.native(), mode);
}

std::expected<File, IoError> File::open_at(int dir_fd, const std::string& name, OpenMode mode) {
    // Keeps the descriptor from being inherited by programs the process executes.
    int flags = O_CLOEXEC;
    switch (mode) {
        // Opened without blocking, so that a pipe without a writer cannot hang the open (a
        // read then sees the end at once); for `Read` the flag is cleared again below.
        case OpenMode::Read: flags |= O_RDONLY | O_NONBLOCK; break;
        case OpenMode::ReadSource:
            // O_NOFOLLOW refuses a symbolic link as the last path component (ELOOP, hence
            // FilesystemLoop); links in earlier components are still followed.
            flags |= O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
            break;
        case OpenMode::WriteExisting: flags |= O_WRONLY; break;
        case OpenMode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        // O_EXCL makes an existing name fail with AlreadyExists instead of opening it; O_RDWR lets
        // the new file be read back through the same descriptor.
        case OpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    int fd;
    do {
        // The mode matters just for the creating flags and is reduced by the umask: 0666 under 022
        // gives 0644.
        fd = ::openat(dir_fd, name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::from_os(errno));
    // From here `file` owns the descriptor, so the error return below closes it.
    File file(fd);
    // Blocking or not makes no difference to a regular file.
    if ((flags & O_NONBLOCK) != 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            file.size_at_open_ = static_cast<std::uint64_t>(st.st_size);
        } else if (mode == OpenMode::ReadSource) {
            // A pipe whose writer never writes would hold the read for ever.
            file.ends_when_empty_ = true;
        } else {
            // Reads the current flags first, so that clearing O_NONBLOCK leaves the other ones
            // set.
            int fl = ::fcntl(fd, F_GETFL);
            if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0)
                return std::unexpected(IoError::from_os(errno));
        }
    }
    return file;
}

File& File::operator=(File&& other) noexcept {
    // Without this test a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        writeback_every_ = other.writeback_every_;
        written_ = other.written_;
        writeback_from_ = other.writeback_from_;
        size_at_open_ = other.size_at_open_;
        ends_when_empty_ = other.ends_when_empty_;
        // Leaves `other` without a descriptor, so its destructor cannot close the one taken over.
        other.fd_ = -1;
    }
    return *this;
}

// An error from this close is lost; call `close()` first to learn of it.
File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, IoError> File::read(MutableByteSpan out) {
    for (;;) {
        ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // With O_NONBLOCK still set, a pipe that is open but empty gives EAGAIN, reported here as
        // the end of the data.
        if (errno == EAGAIN && ends_when_empty_) return 0;
        if (errno != EINTR) return std::unexpected(IoError::from_os(errno));
    }
}

// pread leaves the file position alone, so this can be mixed with `read`. Wanting 16 bytes at 100
// and getting 10, it asks next for 6 at 110.
std::expected<void, IoError> File::read_exact_at(MutableByteSpan out, std::uint64_t offset) {
    while (!out.empty()) {
        const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_os(errno));
        }
        if (n == 0) return std::unexpected(IoError::custom(IoKind::UnexpectedEof, "failed to fill whole buffer"));
        out = out.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::expected<std::size_t, IoError> File::write(ByteSpan data) {
    for (;;) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(IoError::from_os(errno));
    }
}

// Needs no Interrupted case, as `write` retries EINTR itself. `written_` grows here and not in
// `write`.
std::expected<void, IoError> File::write_all(ByteSpan data) {
    while (!data.empty()) {
        auto n = write(data);
        if (!n) return std::unexpected(n.error());
        if (*n == 0)
            return std::unexpected(IoError::custom(IoKind::WriteZero, "failed to write whole buffer"));
        data = data.subspan(*n);
        written_ += *n;
    }
    // With a step of 1000 and pieces of 600 bytes, writeback starts at 1200, then at 2400.
    if (writeback_every_ != 0 && written_ - writeback_from_ >= writeback_every_) start_writeback();
    return {};
}

void File::start_writeback() noexcept {
    // sync_file_range takes a length of 0 as "to the end of the file", so an empty range must not
    // reach it.
    if (written_ == writeback_from_) return;
    // Only a hint: the data's durability still comes from a flush.
    (void)::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(written_ - writeback_from_),
                            SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_;
}

// Covers what has reached the descriptor, not bytes still held in a BufferedFileWriter.
std::expected<void, IoError> File::sync() {
    if (::fsync(fd_) != 0) return std::unexpected(IoError::from_os(errno));
    return {};
}

std::expected<void, IoError> File::close() {
    int fd = fd_;
    // Cleared before closing, so neither a second call nor the destructor closes a number that may
    // by then belong to another file.
    fd_ = -1;
    // The descriptor is released even when close reports an error; never retry it.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_os(errno));
    return {};
}

// ------------------------------------------------------------ BufferedFileReader

BufferedFileReader::BufferedFileReader(File file, std::size_t capacity)
    : file_(std::move(file)), buffer_(capacity) {}

std::expected<BufferedFileReader, IoError> BufferedFileReader::open(const std::filesystem::path& path,
                                                                    std::size_t capacity) {
    auto file = File::open(path, OpenMode::Read);
    if (!file) return std::unexpected(file.error());
    return BufferedFileReader(std::move(*file), capacity);
}

// May return less than asked: with 8 bytes buffered and 3 taken, a request for 10 gets the
// remaining 5, and the next one goes to the file.
std::expected<std::size_t, IoError> BufferedFileReader::read(MutableByteSpan out) {
    if (out.empty()) return 0;
    if (pos_ == filled_) {
        // A request at least as large as the buffer bypasses it.
        if (out.size() >= buffer_.size()) return file_.read(out);
        auto n = file_.read(buffer_);
        if (!n) return std::unexpected(n.error());
        pos_ = 0;
        filled_ = *n;
        if (filled_ == 0) return 0;
    }
    std::size_t n = std::min(out.size(), filled_ - pos_);
    std::memcpy(out.data(), buffer_.data() + pos_, n);
    pos_ += n;
    return n;
}

// ------------------------------------------------------------ BufferedFileWriter

BufferedFileWriter::BufferedFileWriter(File file, std::size_t capacity)
    : file_(std::move(file)), buffer_(capacity) {}

std::expected<BufferedFileWriter, IoError> BufferedFileWriter::create(const std::filesystem::path& path,
                                                                      std::size_t capacity) {
    auto file = File::open(path, OpenMode::CreateTruncate);
    if (!file) return std::unexpected(file.error());
    return BufferedFileWriter(std::move(*file), capacity);
}

// Takes everything or fails, so a success never reports a partial count.
std::expected<std::size_t, IoError> BufferedFileWriter::write(ByteSpan data) {
    if (auto r = write_all(data); !r) return std::unexpected(r.error());
    return data.size();
}

std::expected<void, IoError> BufferedFileWriter::write_all(ByteSpan data) {
    if (data.empty()) return {};
    // Flushing first keeps the bytes in order, also for a piece that then bypasses the buffer.
    // With a capacity of 8 and 6 held, 5 more cause a flush of 6, and the 5 are buffered.
    if (filled_ + data.size() > buffer_.size()) {
        if (auto r = flush(); !r) return r;
    }
    // A piece that does not fit in the buffer goes to the file directly.
    if (data.size() >= buffer_.size()) return file_.write_all(data);
    std::memcpy(buffer_.data() + filled_, data.data(), data.size());
    filled_ += data.size();
    return {};
}

std::expected<void, IoError> BufferedFileWriter::flush() {
    if (filled_ == 0) return {};
    auto r = file_.write_all(ByteSpan(buffer_.data(), filled_));
    // What reached the file is gone from the buffer even on a failure; the rest is
    // dropped too, as a writer that failed is abandoned by its owner.
    filled_ = 0;
    return r;
}

// Reports late write errors that the destructor of `File` would drop. If the flush fails, the file
// is left for that destructor to close.
std::expected<void, IoError> BufferedFileWriter::finish() {
    if (auto r = flush(); !r) return r;
    return file_.close();
}

// ------------------------------------------------------------------ MemoryReader

std::expected<std::size_t, IoError> MemoryReader::read(MutableByteSpan out) {
    // `pos_` never passes the size, so the subtraction cannot wrap; once all is read, `n` is 0,
    // which callers take as the end.
    std::size_t n = std::min(out.size(), data_.size() - pos_);
    if (n != 0) std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

}  // namespace noctavel_core
