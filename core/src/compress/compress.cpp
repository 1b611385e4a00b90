#include "noctavel_core/compress.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "compress/compress_internal.hpp"

namespace noctavel_core::compress {

namespace detail {

struct ZState {
    z_stream stream{};
    bool initialised = false;
};

void ZStateDeleter::operator()(ZState* state) const noexcept {
    if (state->initialised) inflateEnd(&state->stream);
    delete state;
}

}  // namespace detail

namespace {

using detail::ZState;
using detail::ZStream;

// zlib counts in unsigned int: the largest piece that `StreamDeflater` lets it walk.
constexpr std::size_t kMaxZlibPiece = std::size_t{1} << 30;

// The compressors' and decoders' windows and tables hold plaintext: their memory is wiped
// before it is given back. Each block carries its length in a header of the platform's
// largest alignment.
constexpr std::size_t kAllocHeader = alignof(std::max_align_t);

std::atomic<detail::ReleaseObserver> g_release_observer{nullptr};

void* wiped_malloc(std::size_t n) {
    auto* block = static_cast<unsigned char*>(std::malloc(n + kAllocHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &n, sizeof n);
    return block + kAllocHeader;
}

void wiped_free(void* address) {
    if (address == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(address) - kAllocHeader;
    std::size_t n = 0;
    std::memcpy(&n, block, sizeof n);
    secure_wipe(address, n);
    if (auto observer = g_release_observer.load(std::memory_order_acquire)) observer(address, n);
    std::free(block);
}

voidpf wiping_alloc(voidpf, uInt items, uInt size) {
    return wiped_malloc(static_cast<std::size_t>(items) * size);
}

void wiping_free(voidpf, voidpf address) { wiped_free(address); }

// libdeflate takes its allocator for the whole process, before its first compressor.
void use_wiping_allocator_for_libdeflate() {
    static std::once_flag once;
    std::call_once(once, [] { libdeflate_set_memory_allocator(wiped_malloc, wiped_free); });
}

// A raw inflater whose memory is wiped, or null when memory is short.
ZStream new_inflater() {
    ZStream state(new (std::nothrow) ZState{});
    if (!state) return state;
    state->stream.zalloc = wiping_alloc;
    state->stream.zfree = wiping_free;
    state->stream.opaque = Z_NULL;
    if (inflateInit2(&state->stream, -MAX_WBITS) != Z_OK) return nullptr;
    state->initialised = true;
    return state;
}

IoError out_of_memory(std::string_view what) {
    return IoError::custom(IoKind::OutOfMemory, "mémoire insuffisante pour " + std::string(what));
}

IoError deflate_failed() { return IoError::custom(IoKind::Other, "échec de la compression DEFLATE"); }

InflateFailure invalid_data(std::string_view detail) {
    return {InflateFailure::Kind::InvalidData,
            IoError::custom(IoKind::InvalidInput, "données DEFLATE invalides : " + std::string(detail))};
}

}  // namespace

namespace detail {

void set_release_observer(ReleaseObserver observer) noexcept {
    g_release_observer.store(observer, std::memory_order_release);
}

}  // namespace detail

// --------------------------------------------------------------- BufferDeflater

namespace {

constexpr std::size_t kSampleSpots = 8;
constexpr std::size_t kMaxSample = 32768;

}  // namespace

std::expected<BufferDeflater, IoError> BufferDeflater::create() {
    use_wiping_allocator_for_libdeflate();
    libdeflate_compressor* c = libdeflate_alloc_compressor(kLevel);
    libdeflate_compressor* storer = libdeflate_alloc_compressor(0);
    libdeflate_compressor* sampler = libdeflate_alloc_compressor(1);
    if (c == nullptr || storer == nullptr || sampler == nullptr) {
        for (libdeflate_compressor* any : {c, storer, sampler})
            if (any != nullptr) libdeflate_free_compressor(any);
        return std::unexpected(out_of_memory("le compresseur DEFLATE"));
    }
    // Room for the sample and, behind it, its compressed form.
    SecureBytes sample(kMaxSample + libdeflate_deflate_compress_bound(sampler, kMaxSample));
    return BufferDeflater(c, storer, sampler, std::move(sample));
}

BufferDeflater::~BufferDeflater() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
    if (storer_ != nullptr) libdeflate_free_compressor(storer_);
    if (sampler_ != nullptr) libdeflate_free_compressor(sampler_);
}

std::size_t BufferDeflater::bound(std::size_t n) const noexcept {
    return std::max(libdeflate_deflate_compress_bound(compressor_, n), libdeflate_deflate_compress_bound(storer_, n));
}

bool BufferDeflater::looks_incompressible(ByteSpan data) {
    return looks_incompressible(data.size(), [&](std::uint64_t offset, MutableByteSpan out) {
        std::memcpy(out.data(), data.data() + offset, out.size());
        return true;
    });
}

bool BufferDeflater::looks_incompressible(std::uint64_t length, const ReadAt& read_at) {
    if (length < kSampleMinInput) return false;
    const std::size_t sample_len = static_cast<std::size_t>(std::min<std::uint64_t>(length / 32, kMaxSample));
    const std::size_t spot = sample_len / kSampleSpots;
    const std::uint64_t stride = (length - spot) / (kSampleSpots - 1);
    for (std::size_t i = 0; i < kSampleSpots; ++i)
        if (!read_at(i * stride, MutableByteSpan(sample_).subspan(i * spot, spot))) return false;
    const std::size_t taken = spot * kSampleSpots;
    MutableByteSpan packed = MutableByteSpan(sample_).subspan(kMaxSample);
    const std::size_t n = libdeflate_deflate_compress(sampler_, sample_.data(), taken, packed.data(), packed.size());
    return n == 0 || n * 100 > taken * 98;
}

std::expected<std::size_t, IoError> BufferDeflater::compress(ByteSpan data, MutableByteSpan out) {
    libdeflate_compressor* c = looks_incompressible(data) ? storer_ : compressor_;
    const std::size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
    // With room for the bound, a zero result would be a fault of the library.
    if (n == 0) return std::unexpected(deflate_failed());
    return n;
}

// --------------------------------------------------------------- StreamDeflater

namespace {

// An empty stored block that is not final, from its first header bit: 3 header bits 0
// (not final, stored), zero bits up to the byte boundary, then LEN 0 and NLEN 0xFFFF.
constexpr std::uint8_t kEmptyStoredLengths[] = {0x00, 0x00, 0xFF, 0xFF};
// Bytes the empty stored block may add after a piece: one for its header when fewer than
// 3 bits are left in the piece's last byte, then its lengths.
constexpr std::size_t kJoinBytes = 1 + sizeof kEmptyStoredLengths;

}  // namespace

std::expected<StreamDeflater, IoError> StreamDeflater::create(std::size_t piece_size) {
    piece_size = std::clamp<std::size_t>(piece_size, 1, kMaxZlibPiece);
    auto deflater = BufferDeflater::create();
    if (!deflater) return std::unexpected(deflater.error());
    ZStream walker = new_inflater();
    if (!walker) return std::unexpected(out_of_memory("le compresseur DEFLATE"));
    const std::size_t out_size = deflater->bound(piece_size) + kJoinBytes;
    return StreamDeflater(std::move(*deflater), std::move(walker), SecureBytes(piece_size),
                          SecureBytes(out_size));
}

std::expected<void, IoError> StreamDeflater::write(ByteSpan data, ByteWriter& sink) {
    if (finished_) return std::unexpected(deflate_failed());
    while (!data.empty()) {
        // A full piece waits until more input shows that it is not the last one.
        if (filled_ == piece_.size()) {
            if (auto r = compress_piece(false, sink); !r) return r;
        }
        const std::size_t n = std::min(data.size(), piece_.size() - filled_);
        std::memcpy(piece_.data() + filled_, data.data(), n);
        filled_ += n;
        data = data.subspan(n);
    }
    return {};
}

std::expected<void, IoError> StreamDeflater::finish(ByteWriter& sink) {
    if (finished_) return std::unexpected(deflate_failed());
    finished_ = true;
    return compress_piece(true, sink);
}

std::expected<void, IoError> StreamDeflater::compress_piece(bool last, ByteWriter& sink) {
    auto n = deflater_.compress(ByteSpan(piece_).first(filled_), out_);
    if (!n) return std::unexpected(n.error());
    if (!last) {
        n = open_end(*n);
        if (!n) return std::unexpected(n.error());
    }
    if (auto r = sink.write_all(ByteSpan(out_).first(*n)); !r) return r;
    total_out_ += *n;
    filled_ = 0;
    return {};
}

// libdeflate gives no block boundaries, and a Huffman block's end is found only by decoding
// it, so zlib decodes the piece's stream (its output is dropped) and stops at every block
// boundary (Z_BLOCK). There data_type holds 128, the unused bits of the last byte taken
// (fewer than 8), and 64 once the final block is done: the last boundary before that is the
// final block's first bit, its final-block flag, and the boundary after it is the end of the
// stream, where the empty stored block starts.
std::expected<std::size_t, IoError> StreamDeflater::open_end(std::size_t compressed) {
    z_stream& s = walker_->stream;
    if (inflateReset(&s) != Z_OK) return std::unexpected(deflate_failed());
    s.next_in = out_.data();
    s.avail_in = static_cast<uInt>(compressed);
    std::size_t final_block_bit = 0;
    std::size_t end_bit = 0;
    for (;;) {
        s.next_out = scratch_.data();
        s.avail_out = static_cast<uInt>(scratch_.size());
        const int rc = inflate(&s, Z_BLOCK);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_MEM_ERROR) return std::unexpected(out_of_memory("le compresseur DEFLATE"));
        if (rc != Z_OK) return std::unexpected(deflate_failed());
        if ((s.data_type & 128) != 0) {
            const std::size_t bit = 8 * (compressed - s.avail_in) - static_cast<std::size_t>(s.data_type & 7);
            ((s.data_type & 64) != 0 ? end_bit : final_block_bit) = bit;
        }
    }
    // The whole piece, and nothing else, came out of the whole stream.
    const std::size_t unused_bits = 8 * compressed - end_bit;
    std::uint8_t& flag_byte = out_[final_block_bit / 8];
    const auto flag = static_cast<std::uint8_t>(1u << (final_block_bit % 8));
    if (s.avail_in != 0 || s.total_out != filled_ || unused_bits >= 8 || (flag_byte & flag) == 0)
        return std::unexpected(deflate_failed());

    flag_byte = static_cast<std::uint8_t>(flag_byte & ~flag);
    // The stored block's header and padding are zero bits after the end-of-block code.
    std::uint8_t& last_byte = out_[compressed - 1];
    last_byte = static_cast<std::uint8_t>(last_byte & (0xFFu >> unused_bits));
    std::size_t n = compressed;
    if (unused_bits < 3) out_[n++] = 0;
    std::memcpy(out_.data() + n, kEmptyStoredLengths, sizeof kEmptyStoredLengths);
    return n + sizeof kEmptyStoredLengths;
}

// --------------------------------------------------------------- StoredDeflater

std::uint64_t StoredDeflater::stream_length(std::uint64_t input_len) noexcept {
    const std::uint64_t blocks = input_len == 0 ? 1 : (input_len + kBlockSize - 1) / kBlockSize;
    return input_len + kHeaderSize * blocks;
}

std::expected<void, IoError> StoredDeflater::start_block(ByteWriter& sink) {
    // BFINAL on the last block, BTYPE 00 (stored), padding to the byte, then LEN and NLEN
    // (little-endian).
    const auto len = static_cast<std::uint16_t>(std::min<std::uint64_t>(left_, kBlockSize));
    const std::uint8_t header[kHeaderSize] = {
        static_cast<std::uint8_t>(len == left_ ? 1 : 0), static_cast<std::uint8_t>(len & 0xFF),
        static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(~len & 0xFF),
        static_cast<std::uint8_t>((~len >> 8) & 0xFF)};
    block_left_ = len;
    started_ = true;
    return sink.write_all(header);
}

std::expected<void, IoError> StoredDeflater::write(ByteSpan data, ByteWriter& sink) {
    if (data.size() > left_)
        return std::unexpected(IoError::custom(IoKind::InvalidInput, "entrée plus longue qu'annoncé"));
    while (!data.empty()) {
        if (block_left_ == 0) {
            if (auto r = start_block(sink); !r) return r;
        }
        const std::size_t n = std::min(block_left_, data.size());
        if (auto r = sink.write_all(data.first(n)); !r) return r;
        block_left_ -= n;
        left_ -= n;
        data = data.subspan(n);
    }
    return {};
}

std::expected<void, IoError> StoredDeflater::finish(ByteWriter& sink) {
    if (left_ != 0) return std::unexpected(IoError::custom(IoKind::InvalidInput, "entrée plus courte qu'annoncé"));
    if (!started_) return start_block(sink);
    return {};
}

// --------------------------------------------------------------- CappedInflater

std::expected<CappedInflater, InflateFailure> CappedInflater::create(std::uint64_t cap) {
    const InflateFailure no_memory{InflateFailure::Kind::OutOfMemory, out_of_memory("le décodeur DEFLATE")};
    ZStream state = new_inflater();
    if (!state) return std::unexpected(no_memory);
    return CappedInflater(std::move(state), SecureBytes(kInflateOutputStep), cap);
}

std::expected<void, InflateFailure> CappedInflater::reset(std::uint64_t cap) {
    if (inflateReset(&stream_->stream) != Z_OK) return std::unexpected(invalid_data("état du décodeur"));
    cap_ = cap;
    total_out_ = 0;
    ended_ = false;
    return {};
}

std::expected<void, InflateFailure> CappedInflater::write(ByteSpan input, ByteWriter& sink) {
    z_stream& s = stream_->stream;
    while (!input.empty()) {
        if (ended_) return std::unexpected(invalid_data("octets après la fin du flux"));
        const std::size_t piece = std::min(input.size(), kInflateInputStep);
        s.next_in = const_cast<Bytef*>(input.data());
        s.avail_in = static_cast<uInt>(piece);
        do {
            const uInt in_before = s.avail_in;
            s.next_out = out_.data();
            s.avail_out = static_cast<uInt>(kInflateOutputStep);
            const int rc = inflate(&s, Z_NO_FLUSH);
            const std::size_t produced = kInflateOutputStep - s.avail_out;
            if (produced != 0) {
                // The cap is tested before the step's output goes anywhere.
                if (produced > cap_ - total_out_)
                    return std::unexpected(
                        InflateFailure{InflateFailure::Kind::CapExceeded,
                                       IoError::custom(IoKind::OutOfMemory, std::string(kCapExceededText))});
                total_out_ += produced;
                if (auto r = sink.write_all(ByteSpan(out_).first(produced)); !r)
                    return std::unexpected(InflateFailure{InflateFailure::Kind::Sink, r.error()});
            }
            switch (rc) {
                case Z_OK:
                case Z_BUF_ERROR:
                    break;
                case Z_STREAM_END:
                    ended_ = true;
                    break;
                case Z_MEM_ERROR:
                    return std::unexpected(InflateFailure{InflateFailure::Kind::OutOfMemory,
                                                          out_of_memory("le décodeur DEFLATE")});
                default:
                    return std::unexpected(invalid_data(s.msg != nullptr ? s.msg : "flux rejeté"));
            }
            // A call that neither consumed nor produced anything needs more input.
            if (produced == 0 && s.avail_in == in_before && !ended_) {
                if (s.avail_in != 0) return std::unexpected(invalid_data("flux rejeté"));
                break;
            }
        } while (!ended_ && (s.avail_in != 0 || s.avail_out == 0));
        if (ended_ && s.avail_in != 0) return std::unexpected(invalid_data("octets après la fin du flux"));
        input = input.subspan(piece);
    }
    return {};
}

std::expected<void, InflateFailure> CappedInflater::finish() const {
    if (!ended_) return std::unexpected(invalid_data("flux tronqué avant sa fin"));
    return {};
}

// ------------------------------------------------------------ whole buffers

std::expected<SecureBytes, IoError> compress_bytes(ByteSpan data) {
    auto deflater = BufferDeflater::create();
    if (!deflater) return std::unexpected(deflater.error());
    SecureBytes out(deflater->bound(data.size()));
    auto n = deflater->compress(data, out);
    if (!n) return std::unexpected(n.error());
    out.resize(*n);
    return out;
}

std::expected<SecureBytes, IoError> decompress_bytes_capped(ByteSpan data, std::uint64_t cap) {
    auto inflater = CappedInflater::create(cap);
    if (!inflater) return std::unexpected(inflater.error().error);
    SecureBytes out;
    VectorWriter<SecureBytes> sink(out);
    if (auto r = inflater->write(data, sink); !r) return std::unexpected(r.error().error);
    if (auto r = inflater->finish(); !r) return std::unexpected(r.error().error);
    return out;
}

std::expected<SecureBytes, IoError> decompress_bytes(ByteSpan data) {
    return decompress_bytes_capped(data, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace noctavel_core::compress
