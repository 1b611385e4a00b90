#include "noctavel_core/compress.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace noctavel_core::compress {

namespace detail {

struct ZState {
    z_stream stream{};
    bool inflating = false;
    bool initialised = false;
};

void ZStateDeleter::operator()(ZState* state) const noexcept {
    if (state->initialised) {
        if (state->inflating)
            inflateEnd(&state->stream);
        else
            deflateEnd(&state->stream);
    }
    delete state;
}

}  // namespace detail

namespace {

using detail::ZState;
using detail::ZStream;

constexpr std::size_t kDeflateOutputStep = 65536;
// zlib counts in unsigned int; longer inputs go through in pieces.
constexpr std::size_t kMaxZlibPiece = std::size_t{1} << 30;

// zlib's windows and tables hold plaintext: its memory is wiped before it is given back.
// Each block carries its length in a header of the platform's largest alignment.
constexpr std::size_t kAllocHeader = alignof(std::max_align_t);

voidpf wiping_alloc(voidpf, uInt items, uInt size) {
    const std::size_t n = static_cast<std::size_t>(items) * size;
    auto* block = static_cast<unsigned char*>(std::malloc(n + kAllocHeader));
    if (block == nullptr) return Z_NULL;
    std::memcpy(block, &n, sizeof n);
    return block + kAllocHeader;
}

void wiping_free(voidpf, voidpf address) {
    if (address == Z_NULL) return;
    unsigned char* block = static_cast<unsigned char*>(address) - kAllocHeader;
    std::size_t n = 0;
    std::memcpy(&n, block, sizeof n);
    secure_wipe(address, n);
    std::free(block);
}

ZStream new_zstate(bool inflating) {
    ZStream state(new (std::nothrow) ZState{});
    if (state) {
        state->inflating = inflating;
        state->stream.zalloc = wiping_alloc;
        state->stream.zfree = wiping_free;
        state->stream.opaque = Z_NULL;
    }
    return state;
}

IoError out_of_memory(std::string_view what) {
    return IoError::custom(IoKind::OutOfMemory, "mémoire insuffisante pour " + std::string(what));
}

InflateFailure invalid_data(std::string_view detail) {
    return {InflateFailure::Kind::InvalidData,
            IoError::custom(IoKind::InvalidInput, "données DEFLATE invalides : " + std::string(detail))};
}

}  // namespace

// --------------------------------------------------------------- BufferDeflater

std::expected<BufferDeflater, IoError> BufferDeflater::create() {
    libdeflate_compressor* c = libdeflate_alloc_compressor(kLevel);
    if (c == nullptr) return std::unexpected(out_of_memory("le compresseur DEFLATE"));
    return BufferDeflater(c);
}

BufferDeflater::~BufferDeflater() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

std::size_t BufferDeflater::bound(std::size_t n) const noexcept {
    return libdeflate_deflate_compress_bound(compressor_, n);
}

std::expected<std::size_t, IoError> BufferDeflater::compress(ByteSpan data, MutableByteSpan out) {
    const std::size_t n =
        libdeflate_deflate_compress(compressor_, data.data(), data.size(), out.data(), out.size());
    // With room for the bound, a zero result would be a fault of the library.
    if (n == 0) return std::unexpected(IoError::custom(IoKind::Other, "échec de la compression DEFLATE"));
    return n;
}

// --------------------------------------------------------------- StreamDeflater

std::expected<StreamDeflater, IoError> StreamDeflater::create() {
    ZStream state = new_zstate(false);
    if (!state) return std::unexpected(out_of_memory("le compresseur DEFLATE"));
    const int rc = deflateInit2(&state->stream, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return std::unexpected(out_of_memory("le compresseur DEFLATE"));
    state->initialised = true;
    return StreamDeflater(std::move(state), SecureBytes(kDeflateOutputStep));
}

std::expected<void, IoError> StreamDeflater::run(ByteSpan data, bool finish, ByteWriter& sink) {
    z_stream& s = stream_->stream;
    for (;;) {
        const std::size_t piece = std::min(data.size(), kMaxZlibPiece);
        const int flush = finish && piece == data.size() ? Z_FINISH : Z_NO_FLUSH;
        s.next_in = const_cast<Bytef*>(data.data());
        s.avail_in = static_cast<uInt>(piece);
        int rc;
        do {
            s.next_out = out_.data();
            s.avail_out = static_cast<uInt>(out_.size());
            rc = deflate(&s, flush);
            if (rc == Z_STREAM_ERROR)
                return std::unexpected(IoError::custom(IoKind::Other, "échec de la compression DEFLATE"));
            const std::size_t produced = out_.size() - s.avail_out;
            if (produced != 0) {
                if (auto r = sink.write_all(ByteSpan(out_).first(produced)); !r) return r;
                total_out_ += produced;
            } else if (rc == Z_BUF_ERROR && flush == Z_FINISH) {
                return std::unexpected(IoError::custom(IoKind::Other, "échec de la compression DEFLATE"));
            }
        } while (s.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        data = data.subspan(piece);
        if (data.empty()) return {};
    }
}

std::expected<void, IoError> StreamDeflater::write(ByteSpan data, ByteWriter& sink) {
    if (data.empty()) return {};
    return run(data, false, sink);
}

std::expected<void, IoError> StreamDeflater::finish(ByteWriter& sink) { return run({}, true, sink); }

// --------------------------------------------------------------- CappedInflater

std::expected<CappedInflater, InflateFailure> CappedInflater::create(std::uint64_t cap) {
    const InflateFailure no_memory{InflateFailure::Kind::OutOfMemory, out_of_memory("le décodeur DEFLATE")};
    ZStream state = new_zstate(true);
    if (!state) return std::unexpected(no_memory);
    if (inflateInit2(&state->stream, -MAX_WBITS) != Z_OK) return std::unexpected(no_memory);
    state->initialised = true;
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
