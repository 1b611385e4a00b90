// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper) at compression level 6, and a streaming
// inflater with a cap on its output.
//
// Compression goes through libdeflate, which is about twice as fast as zlib at the same level
// and ratio but only compresses whole buffers: inputs too large to hold in memory are cut into
// pieces, each compressed whole, that join into one stream (see `StreamDeflater`). Inflation
// always streams through zlib, in input pieces of at most 32,768 bytes and output steps of at
// most 65,536 bytes, and tests the cap before each step's output is handed on, so a small
// input that inflates enormously stops as soon as its output passes the cap.
//
// A stream is accepted only when it is complete and nothing follows its end: input that
// stops before the final block's end, and bytes after it, are both invalid input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

#include "noctavel_core/errors.hpp"
#include "noctavel_core/io.hpp"

struct libdeflate_compressor;

namespace noctavel_core::compress {

inline constexpr int kLevel = 6;
inline constexpr std::size_t kInflateInputStep = 32768;
inline constexpr std::size_t kInflateOutputStep = 65536;
// Input bytes that `StreamDeflater` compresses at a time.
inline constexpr std::size_t kStreamPieceSize = std::size_t{4} << 20;

// Text of the io error (kind OutOfMemory) given when the output would pass the cap.
inline constexpr std::string_view kCapExceededText =
    "sortie décompressée dépasse la limite autorisée (décompression bombe suspectée)";

// Smallest input that is first sampled for compressibility.
inline constexpr std::size_t kSampleMinInput = 16384;

// Whole-buffer compressor, reusable from one buffer to the next.
//
// Data that does not compress (media, archives, encrypted data) costs level 6 as much time
// as text does while gaining nothing, so an input of `kSampleMinInput` bytes or more is
// first sampled: a thirty-second of it (32 KiB at most), taken from eight places spread
// over it, is compressed at the fastest level, and when that sample does not shrink by at
// least 2 % the input is written as stored blocks instead, which is what level 6 ends up
// writing for such data.
class BufferDeflater {
public:
    static std::expected<BufferDeflater, IoError> create();

    BufferDeflater(BufferDeflater&& other) noexcept
        : compressor_(other.compressor_),
          storer_(other.storer_),
          sampler_(other.sampler_),
          sample_(std::move(other.sample_)) {
        other.compressor_ = nullptr;
        other.storer_ = nullptr;
        other.sampler_ = nullptr;
    }
    BufferDeflater& operator=(BufferDeflater&&) = delete;
    ~BufferDeflater();

    // The largest raw DEFLATE of `n` input bytes.
    std::size_t bound(std::size_t n) const noexcept;
    // Writes the raw DEFLATE of `data` into `out`, which holds at least `bound(data.size())`
    // bytes; gives its length.
    std::expected<std::size_t, IoError> compress(ByteSpan data, MutableByteSpan out);
    // True when the sample of `data` says it does not compress (see above).
    bool looks_incompressible(ByteSpan data);
    // The same for an input of `length` bytes that is not in memory: `read_at(offset, out)`
    // fills `out` with the input's bytes from `offset` on, or answers false when it cannot.
    using ReadAt = std::function<bool(std::uint64_t offset, MutableByteSpan out)>;
    bool looks_incompressible(std::uint64_t length, const ReadAt& read_at);

private:
    BufferDeflater(libdeflate_compressor* c, libdeflate_compressor* storer, libdeflate_compressor* sampler,
                   SecureBytes sample) noexcept
        : compressor_(c), storer_(storer), sampler_(sampler), sample_(std::move(sample)) {}
    libdeflate_compressor* compressor_;  // level 6
    libdeflate_compressor* storer_;      // level 0: stored blocks
    libdeflate_compressor* sampler_;     // level 1: enough to tell whether data compresses at all
    SecureBytes sample_;                 // the sample, then its compressed form
};

namespace detail {
// A zlib inflater and its end call.
struct ZState;
struct ZStateDeleter {
    void operator()(ZState* state) const noexcept;
};
using ZStream = std::unique_ptr<ZState, ZStateDeleter>;
}  // namespace detail

// Streaming compressor: the input arrives in any sizes and the compressed bytes go to a sink
// as they are produced, so memory stays bounded whatever the input's length.
//
// The input is cut into pieces of `piece_size` bytes, each compressed whole by libdeflate into
// a complete stream. Every piece but the last is then opened at its end: the final-block flag
// of its last block is cleared, and an empty stored block (as zlib's Z_SYNC_FLUSH writes one)
// takes it to a byte boundary, where the next piece's first block starts. The pieces thus make
// one stream with one final block. Matches do not reach back across a piece boundary, which
// costs little for pieces of a few MiB.
class StreamDeflater {
public:
    // `piece_size` is taken between 1 byte and 1 GiB.
    static std::expected<StreamDeflater, IoError> create(std::size_t piece_size = kStreamPieceSize);

    // Compresses `data`, handing finished output to `sink`.
    std::expected<void, IoError> write(ByteSpan data, ByteWriter& sink);
    // Ends the stream and hands the rest of the output to `sink`. Nothing can follow.
    std::expected<void, IoError> finish(ByteWriter& sink);
    // Compressed bytes handed to the sink so far.
    std::uint64_t total_out() const noexcept { return total_out_; }

private:
    StreamDeflater(BufferDeflater deflater, detail::ZStream walker, SecureBytes piece, SecureBytes out)
        : deflater_(std::move(deflater)),
          walker_(std::move(walker)),
          piece_(std::move(piece)),
          out_(std::move(out)),
          scratch_(kInflateOutputStep) {}
    std::expected<void, IoError> compress_piece(bool last, ByteWriter& sink);
    std::expected<std::size_t, IoError> open_end(std::size_t compressed);

    BufferDeflater deflater_;
    detail::ZStream walker_;  // inflater that finds the blocks of a compressed piece
    SecureBytes piece_;       // the current piece's input
    std::size_t filled_ = 0;
    SecureBytes out_;      // its compressed form, with room for the empty stored block
    SecureBytes scratch_;  // the walker's output, discarded
    std::uint64_t total_out_ = 0;
    bool finished_ = false;
};

// Raw DEFLATE made of stored blocks only, for an input whose length is known before it is
// read: the stream's length is then known too, before any of it is written. Each block holds
// 65,535 input bytes (the last one the rest) behind a 5-byte header.
class StoredDeflater {
public:
    static constexpr std::size_t kBlockSize = 65535;
    static constexpr std::size_t kHeaderSize = 5;

    // The stream's length for `input_len` input bytes.
    static std::uint64_t stream_length(std::uint64_t input_len) noexcept;

    explicit StoredDeflater(std::uint64_t input_len) noexcept : left_(input_len) {}
    // Hands the stored blocks of `data`, the input's next bytes, to `sink`. More input than
    // announced is an InvalidInput error.
    std::expected<void, IoError> write(ByteSpan data, ByteWriter& sink);
    // Ends the stream: with an empty input, writes its one empty block. Less input than
    // announced is an InvalidInput error.
    std::expected<void, IoError> finish(ByteWriter& sink);

private:
    std::expected<void, IoError> start_block(ByteWriter& sink);

    std::uint64_t left_;        // input bytes still to come
    std::size_t block_left_ = 0;  // input bytes still to come in the current block
    bool started_ = false;
};

// Why a capped inflation stopped, with the io error that reports it.
struct InflateFailure {
    enum class Kind : std::uint8_t {
        CapExceeded,  // OutOfMemory, `kCapExceededText`
        InvalidData,  // InvalidInput: rejected, incomplete, or followed by more bytes
        OutOfMemory,  // the decoder could not get its memory
        Sink,         // the sink's own error
    };
    Kind kind;
    IoError error;
};

// Streaming raw-DEFLATE decoder with an output cap. One inflater serves several streams
// one after the other through `reset`.
class CappedInflater {
public:
    static std::expected<CappedInflater, InflateFailure> create(std::uint64_t cap);

    // Starts a new stream with a new cap.
    std::expected<void, InflateFailure> reset(std::uint64_t cap);

    // Decodes `input` (in pieces of at most 32,768 bytes) and hands every output step of at
    // most 65,536 bytes to `sink`, once that step has passed the cap test. Input after the
    // end of the stream is invalid.
    std::expected<void, InflateFailure> write(ByteSpan input, ByteWriter& sink);
    // The input has ended: success only when the stream was complete.
    std::expected<void, InflateFailure> finish() const;

    bool stream_ended() const noexcept { return ended_; }
    // Bytes handed to the sink since the stream started.
    std::uint64_t total_out() const noexcept { return total_out_; }

private:
    CappedInflater(detail::ZStream stream, SecureBytes out, std::uint64_t cap) noexcept
        : stream_(std::move(stream)), out_(std::move(out)), cap_(cap) {}

    detail::ZStream stream_;
    SecureBytes out_;
    std::uint64_t cap_;
    std::uint64_t total_out_ = 0;
    bool ended_ = false;
};

// The raw DEFLATE of `data` at level 6, as a new buffer.
std::expected<SecureBytes, IoError> compress_bytes(ByteSpan data);

// The inflated bytes of `data`: OutOfMemory `kCapExceededText` when the output would pass
// `cap`; InvalidInput when the decoder rejects the data, when the data stops before the end
// of the stream, or when bytes follow it.
std::expected<SecureBytes, IoError> decompress_bytes_capped(ByteSpan data, std::uint64_t cap);

// `decompress_bytes_capped` with the cap 2^64 - 1.
std::expected<SecureBytes, IoError> decompress_bytes(ByteSpan data);

}  // namespace noctavel_core::compress
