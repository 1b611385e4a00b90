// The capped inflater: `decompress_bytes_capped` with a small cap. It must accept exactly what
// one call of zlib's own inflate accepts over the whole input into a buffer of the cap's size
// (a single stream, complete, nothing after it, no more output than the cap), its output must
// be what libdeflate's decoder makes of the same input, and the cap must hold to the byte.
//
// libdeflate is not the judge of validity: it accepts some streams that zlib refuses (a
// code-length repeat running past the last code length, for one), and the engine's decoder is
// zlib.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "fuzz_support.hpp"
#include "noctavel_core/compress.hpp"

using namespace noctavel_fuzz;
namespace cz = noctavel_core::compress;

namespace {

constexpr std::uint64_t kCap = 256 * 1024;

// One call of zlib's inflate over all of `input`: accepted when the stream ends there and
// its output fits in `out`.
bool zlib_accepts(ByteSpan input, Bytes& out) {
    z_stream z{};
    FUZZ_CHECK(inflateInit2(&z, -15) == Z_OK);
    z.next_in = const_cast<std::uint8_t*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return r == Z_STREAM_END && z.avail_in == 0;
}

struct Decompressor {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

void check_over_cap(const std::expected<nc::SecureBytes, nc::IoError>& r) {
    FUZZ_CHECK(!r && r.error().kind() == nc::IoKind::OutOfMemory && r.error().text() == cz::kCapExceededText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);
    static const std::unique_ptr<libdeflate_decompressor, Decompressor> reference(libdeflate_alloc_decompressor());
    static Bytes expected(kCap);

    const auto out = cz::decompress_bytes_capped(input, kCap);

    FUZZ_CHECK(out.has_value() == zlib_accepts(input, expected));

    if (!out) {
        const nc::IoKind kind = out.error().kind();
        FUZZ_CHECK(kind == nc::IoKind::InvalidInput || kind == nc::IoKind::OutOfMemory);
        if (kind == nc::IoKind::OutOfMemory) check_over_cap(out);
        return 0;
    }
    std::size_t in_used = 0;
    std::size_t out_len = 0;
    const libdeflate_result ref = libdeflate_deflate_decompress_ex(reference.get(), data, size, expected.data(),
                                                                   expected.size(), &in_used, &out_len);
    FUZZ_CHECK(ref == LIBDEFLATE_SUCCESS && in_used == size);
    FUZZ_CHECK(out->size() == out_len && std::equal(out->begin(), out->end(), expected.begin()));

    // The cap holds to the byte: the exact size passes, one byte less does not.
    const auto exact = cz::decompress_bytes_capped(input, out->size());
    FUZZ_CHECK(exact && *exact == *out);
    if (!out->empty()) check_over_cap(cz::decompress_bytes_capped(input, out->size() - 1));
    return 0;
}
