// Byte sources and sinks of the engine, the files behind them, and byte buffers that
// wipe themselves when released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "noctavel_core/errors.hpp"

namespace noctavel_core {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

// Overwrites `len` bytes at `data` with zeros; the compiler may not remove the writes.
void secure_wipe(void* data, std::size_t len) noexcept;

// Allocator whose storage is wiped before it is given back, so a vector using it leaves
// no copy of its content behind, neither when it grows nor when it is released.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: rebinding

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
        return true;
    }
};

// A byte buffer for secrets and plaintext: wiped when it grows and when released.
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A source of bytes.
class ByteReader {
public:
    virtual ~ByteReader() = default;

    // Reads up to `out.size()` bytes into `out`; 0 means the end of the input.
    virtual std::expected<std::size_t, IoError> read(MutableByteSpan out) = 0;

    // Fills `out` completely. Input that ends first gives UnexpectedEof "failed to fill
    // whole buffer"; Interrupted reads are repeated; any other error is returned.
    std::expected<void, IoError> read_exact(MutableByteSpan out);
};

// A sink of bytes.
class ByteWriter {
public:
    virtual ~ByteWriter() = default;

    // Accepts some of `data` and gives how many bytes were accepted.
    virtual std::expected<std::size_t, IoError> write(ByteSpan data) = 0;

    // Writes all of `data`. A write that accepts nothing gives WriteZero "failed to write
    // whole buffer"; Interrupted writes are repeated; any other error is returned.
    virtual std::expected<void, IoError> write_all(ByteSpan data);

    // Hands buffered bytes on to the layer below.
    virtual std::expected<void, IoError> flush() { return {}; }
};

// How `File::open` opens a path.
enum class OpenMode : std::uint8_t {
    Read,  // existing file, reading
    // An item to archive: the same, refusing a symbolic link at the path, and never waiting: a
    // pipe or a device reads as what it holds at that moment, then its end.
    ReadSource,
    WriteExisting,   // existing file, writing, not created, not truncated
    CreateTruncate,  // writing; created when missing, truncated to 0 otherwise
    CreateNew,       // reading and writing; created exclusively (fails if the name exists)
};

// Bytes of a large output written between two requests to start writing them to the disk
// (see `File::start_writeback_every`).
inline constexpr std::uint64_t kWritebackStep = std::uint64_t{16} << 20;

// An open file of the operating system, closed when released.
class File {
public:
    static std::expected<File, IoError> open(const std::filesystem::path& path, OpenMode mode);
    // The same for the item `name` of the open folder `dir_fd`, found by its name alone.
    static std::expected<File, IoError> open_at(int dir_fd, const std::string& name, OpenMode mode);

    File(File&& other) noexcept
        : fd_(other.fd_),
          writeback_every_(other.writeback_every_),
          written_(other.written_),
          writeback_from_(other.writeback_from_),
          size_at_open_(other.size_at_open_),
          ends_when_empty_(other.ends_when_empty_) {
        other.fd_ = -1;
    }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    std::expected<std::size_t, IoError> read(MutableByteSpan out);
    // Fills `out` with the bytes from `offset` on, without moving the file's position; the
    // file's end before `out` is full is UnexpectedEof.
    std::expected<void, IoError> read_exact_at(MutableByteSpan out, std::uint64_t offset);
    std::expected<std::size_t, IoError> write(ByteSpan data);
    // Writes all of `data`; a write that accepts nothing gives WriteZero.
    std::expected<void, IoError> write_all(ByteSpan data);
    // From now on, each time `every` more bytes have gone through `write_all`, asks the system
    // to start writing them to the disk, without waiting: a later flush of a large file then
    // finds most of it written. It flushes nothing itself and cannot fail. 0 stops it.
    void start_writeback_every(std::uint64_t every) noexcept { writeback_every_ = every; }
    // Asks the same at once for what has been written through `write_all` and not asked for yet.
    void start_writeback() noexcept;
    // Flushes the file's data and metadata to stable storage.
    std::expected<void, IoError> sync();
    // Closes the file, reporting the system's error on failure.
    std::expected<void, IoError> close();
    // For a file opened for reading that was a regular file then: its size at the opening,
    // which looks at the file anyway. None for any other file.
    std::optional<std::uint64_t> size_at_open() const noexcept { return size_at_open_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    int native_handle() const noexcept { return fd_; }

private:
    explicit File(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
    std::uint64_t writeback_every_ = 0;
    std::uint64_t written_ = 0;         // through write_all
    std::uint64_t writeback_from_ = 0;  // first byte whose writing has not been asked for
    std::optional<std::uint64_t> size_at_open_;
    bool ends_when_empty_ = false;  // a read that would wait is the end
};

// Reader over a file through a buffer (8,192 bytes unless told otherwise).
class BufferedFileReader final : public ByteReader {
public:
    static constexpr std::size_t kDefaultCapacity = 8192;

    explicit BufferedFileReader(File file, std::size_t capacity = kDefaultCapacity);
    static std::expected<BufferedFileReader, IoError> open(const std::filesystem::path& path,
                                                           std::size_t capacity = kDefaultCapacity);

    std::expected<std::size_t, IoError> read(MutableByteSpan out) override;

private:
    File file_;
    SecureBytes buffer_;
    std::size_t pos_ = 0;
    std::size_t filled_ = 0;
};

// Writer into a file through a buffer (8,192 bytes unless told otherwise). Releasing it
// closes the file without writing out what is still buffered: call `flush` or `finish`.
class BufferedFileWriter final : public ByteWriter {
public:
    static constexpr std::size_t kDefaultCapacity = 8192;

    explicit BufferedFileWriter(File file, std::size_t capacity = kDefaultCapacity);
    // Opens `path` for writing, creating it when missing and truncating it.
    static std::expected<BufferedFileWriter, IoError> create(const std::filesystem::path& path,
                                                             std::size_t capacity = kDefaultCapacity);

    std::expected<std::size_t, IoError> write(ByteSpan data) override;
    std::expected<void, IoError> write_all(ByteSpan data) override;
    std::expected<void, IoError> flush() override;
    // Writes out the buffer and closes the file.
    std::expected<void, IoError> finish();
    // See File::start_writeback_every.
    void start_writeback_every(std::uint64_t every) noexcept { file_.start_writeback_every(every); }

private:
    File file_;
    SecureBytes buffer_;
    std::size_t filled_ = 0;
};

// Reader over bytes in memory.
class MemoryReader final : public ByteReader {
public:
    explicit MemoryReader(ByteSpan data) noexcept : data_(data) {}
    std::expected<std::size_t, IoError> read(MutableByteSpan out) override;
    // The bytes not read yet.
    ByteSpan remaining() const noexcept { return data_.subspan(pos_); }

private:
    ByteSpan data_;
    std::size_t pos_ = 0;
};

// Writer that appends to a byte vector it borrows.
template <class Vec>
class VectorWriter final : public ByteWriter {
public:
    explicit VectorWriter(Vec& out) noexcept : out_(out) {}
    std::expected<std::size_t, IoError> write(ByteSpan data) override {
        out_.insert(out_.end(), data.begin(), data.end());
        return data.size();
    }
    std::expected<void, IoError> write_all(ByteSpan data) override {
        out_.insert(out_.end(), data.begin(), data.end());
        return {};
    }

private:
    Vec& out_;
};

}  // namespace noctavel_core
