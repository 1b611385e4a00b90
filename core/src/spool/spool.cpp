/*
 * Encrypts a stream of bytes into a file chunk by chunk and reads it back in the same order. The
 * writer gathers plaintext until a chunk is full, seals it and appends it to the file; finishing
 * seals the rest and yields a Spool holding the key and the plaintext length. Opening the Spool
 * hands both to a reader, which works out each sealed chunk's size from the length still to come.
 * The file carries neither sizes nor nonces, so writer and reader must step through the same nonce
 * sequence from the start.
 */
#include "noctavel_core/spool.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace noctavel_core::spool {

namespace {

// A constant base suffices because the public constructor draws a new key for each file.
// Spool::open starts from this base too, so the two must agree.
constexpr crypto::Nonce kZeroBase{};
constexpr std::size_t kSealedChunkSize = kChunkSize + crypto::kTagLen;

// The module's own failures: io errors of kind InvalidData naming the cipher's error.
IoError spill_error(crypto::CryptoError error) {
    return IoError::custom(IoKind::InvalidData, "fichier intermédiaire : " + std::string(error.display()));
}

}  // namespace

// ------------------------------------------------------------------------ Spool

std::expected<SpoolReader, IoError> Spool::open(const std::filesystem::path& path) && {
    // The key is moved out before the file is opened, so even a failed open uses up the Spool.
    crypto::DerivedKey key = std::move(key_);
    auto file = BufferedFileReader::open(path);
    if (!file) return std::unexpected(file.error());
    return SpoolReader(std::move(*file), std::move(key), crypto::NonceSequence(kZeroBase), total_);
}

// ------------------------------------------------------------------ SpoolWriter

SpoolWriter::SpoolWriter(File file)
    : SpoolWriter(std::move(file), crypto::RawKey::generate_random().into_derived_key(),
                  crypto::NonceSequence(kZeroBase)) {}

SpoolWriter::SpoolWriter(File file, crypto::DerivedKey key, crypto::NonceSequence nonces)
    : file_(std::move(file)),
      key_(std::move(key)),
      nonces_(nonces),
      buffer_(kChunkSize),
      sealed_(kSealedChunkSize) {}

std::expected<void, IoError> SpoolWriter::seal_chunk() {
    auto nonce = nonces_.next();
    if (!nonce) return std::unexpected(spill_error(nonce.error()));
    MutableByteSpan sealed = MutableByteSpan(sealed_).first(buffered_ + crypto::kTagLen);
    if (auto r = crypto::seal_into(key_, *nonce, ByteSpan(buffer_).first(buffered_), {}, sealed); !r)
        return std::unexpected(spill_error(r.error()));
    if (auto r = file_.write_all(sealed); !r) return r;
    // Counts plaintext without tags, since the reader derives the chunk sizes from it.
    total_ += buffered_;
    // The plaintext stays in the buffer's memory until the next chunk overwrites it or the
    // buffer is wiped on release.
    buffered_ = 0;
    return {};
}

// Takes only what fits and returns that count, so the caller must loop: with 10 bytes of room and
// 25 given, it takes 10, seals the chunk and returns 10.
std::expected<std::size_t, IoError> SpoolWriter::write(ByteSpan data) {
    const std::size_t n = std::min(kChunkSize - buffered_, data.size());
    if (n != 0) std::memcpy(buffer_.data() + buffered_, data.data(), n);
    buffered_ += n;
    if (buffered_ == kChunkSize) {
        if (auto r = seal_chunk(); !r) return std::unexpected(r.error());
    }
    return n;
}

// Leaves a partly filled chunk in memory. Sealing it here would put a short chunk mid-file, where
// the reader expects a full one.
std::expected<void, IoError> SpoolWriter::flush() { return file_.flush(); }

std::expected<Spool, IoError> SpoolWriter::finish() && {
    // Taking the state out makes every path, failures included, release the writer here.
    SpoolWriter self = std::move(*this);
    // An empty stream, or one ending exactly on a chunk boundary, gets no extra chunk.
    if (self.buffered_ != 0) {
        if (auto r = self.seal_chunk(); !r) return std::unexpected(r.error());
    }
    if (auto r = self.file_.finish(); !r) return std::unexpected(r.error());
    return Spool(std::move(self.key_), self.total_);
}

// ------------------------------------------------------------------ SpoolReader

SpoolReader::SpoolReader(BufferedFileReader file, crypto::DerivedKey key, crypto::NonceSequence nonces,
                         std::uint64_t total)
    : file_(std::move(file)),
      key_(std::move(key)),
      nonces_(nonces),
      chunk_(kSealedChunkSize),
      remaining_(total),
      total_(total) {}

// Serves at most the rest of one chunk per call, so a short count is not the end; 0 is, unless
// `out` is empty.
std::expected<std::size_t, IoError> SpoolReader::read(MutableByteSpan out) {
    if (position_ == plain_len_) {
        if (remaining_ == 0) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kChunkSize));
        // The previous plaintext goes before the next chunk takes its place.
        crypto::purge(MutableByteSpan(chunk_).first(plain_len_));
        plain_len_ = 0;
        position_ = 0;
        MutableByteSpan sealed = MutableByteSpan(chunk_).first(n + crypto::kTagLen);
        if (auto r = file_.read_exact(sealed); !r) return std::unexpected(r.error());
        auto nonce = nonces_.next();
        if (!nonce) return std::unexpected(spill_error(nonce.error()));
        // Decrypts in place, over the ciphertext. The lengths advance only after this succeeds, so
        // bytes that fail authentication are not handed out.
        if (auto r = crypto::open_into(key_, *nonce, sealed, {}, sealed.first(n)); !r)
            return std::unexpected(spill_error(r.error()));
        plain_len_ = n;
        remaining_ -= n;
    }
    const std::size_t n = std::min(out.size(), plain_len_ - position_);
    if (n != 0) std::memcpy(out.data(), chunk_.data() + position_, n);
    position_ += n;
    return n;
}

}  // namespace noctavel_core::spool
