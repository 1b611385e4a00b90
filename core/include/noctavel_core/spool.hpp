// The encrypted spill file: a byte stream held on disk between two stages of an operation
// without its plaintext ever reaching the disk. The stream is sealed with AES-256-GCM in
// 1 MiB chunks under a key drawn at random for this spill file alone, which lives only in
// memory; once the key is wiped the file can no longer be read by anybody.
//
// File format: sealed chunks back to back, nothing else. Every chunk but the last holds
// 1,048,576 plaintext bytes, the last from 1 to 1,048,576; each is stored as its ciphertext
// followed by its 16-byte tag. Chunk i's nonce is four zero bytes and i as a big-endian
// 64-bit integer; there is no associated data. An empty stream is an empty file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "noctavel_core/crypto.hpp"
#include "noctavel_core/errors.hpp"
#include "noctavel_core/io.hpp"

namespace noctavel_core::spool {

// Plaintext bytes per sealed chunk.
inline constexpr std::size_t kChunkSize = 1048576;

class SpoolReader;
struct SpoolTestAccess;

// What a finished writer leaves: the spill file's key and the stream's plaintext length.
// It owns only the key (wiped when released), not the file.
class Spool {
public:
    Spool(Spool&&) noexcept = default;
    Spool& operator=(Spool&&) noexcept = default;

    std::uint64_t total() const noexcept { return total_; }

    // Opens the spill file at `path` for reading and hands the key to the reader. The spool is
    // consumed: when the open fails, the key is wiped and the open error returned.
    std::expected<SpoolReader, IoError> open(const std::filesystem::path& path) &&;

private:
    friend class SpoolWriter;
    friend struct SpoolTestAccess;
    Spool(crypto::DerivedKey key, std::uint64_t total) noexcept : key_(std::move(key)), total_(total) {}

    crypto::DerivedKey key_;
    std::uint64_t total_;
};

// Encrypting byte writer over an open, empty spill file. Full chunks are sealed as they
// fill; `finish` seals the last partial chunk. A writer whose write failed is abandoned.
class SpoolWriter final : public ByteWriter {
public:
    // Takes ownership of `file` (open for writing, empty) and draws a fresh random key.
    explicit SpoolWriter(File file);

    SpoolWriter(SpoolWriter&&) noexcept = default;
    SpoolWriter& operator=(SpoolWriter&&) = delete;

    // Accepts min(room left in the current chunk, data.size()) bytes; a chunk that becomes
    // full is sealed, and a sealing error is returned instead of the count.
    std::expected<std::size_t, IoError> write(ByteSpan data) override;
    // Writes the sealed bytes held in the file buffer to the file. A partial chunk is not
    // sealed, so chunk boundaries stay multiples of 1 MiB however the writes are split.
    std::expected<void, IoError> flush() override;

    // Seals the partial chunk, writes out the file buffer and closes the file; gives the
    // spool. The writer is consumed: on an error its key and buffers are wiped.
    std::expected<Spool, IoError> finish() &&;

private:
    friend struct SpoolTestAccess;
    SpoolWriter(File file, crypto::DerivedKey key, crypto::NonceSequence nonces);

    std::expected<void, IoError> seal_chunk();

    BufferedFileWriter file_;
    crypto::DerivedKey key_;
    crypto::NonceSequence nonces_;
    SecureBytes buffer_;  // one chunk, allocated once; its first `buffered_` bytes wait to be sealed
    std::size_t buffered_ = 0;
    Bytes sealed_;  // one sealed chunk on its way to the file
    std::uint64_t total_ = 0;
};

// Decrypting byte reader over a spill file; it stops after `total()` bytes, so anything
// after the last chunk is never read.
class SpoolReader final : public ByteReader {
public:
    SpoolReader(SpoolReader&&) noexcept = default;
    SpoolReader& operator=(SpoolReader&&) = delete;

    // Copies decrypted bytes into `out`, opening the next chunk when the current one is used
    // up; 0 means the end of the stream. A chunk that fails authentication gives an
    // InvalidData error, a file cut short UnexpectedEof "failed to fill whole buffer".
    std::expected<std::size_t, IoError> read(MutableByteSpan out) override;

    // The stream's plaintext length.
    std::uint64_t total() const noexcept { return total_; }

private:
    friend class Spool;
    friend struct SpoolTestAccess;
    SpoolReader(BufferedFileReader file, crypto::DerivedKey key, crypto::NonceSequence nonces,
                std::uint64_t total);

    BufferedFileReader file_;
    crypto::DerivedKey key_;
    crypto::NonceSequence nonces_;
    SecureBytes chunk_;  // one sealed chunk, opened in place: its first plain_len_ bytes are plaintext
    std::size_t plain_len_ = 0;
    std::size_t position_ = 0;
    std::uint64_t remaining_;
    std::uint64_t total_;
};

}  // namespace noctavel_core::spool
