/*
 * Works out from the raw input and its parsed header which answers a version-1 reader may give,
 * and aborts through fail on any other. costly_v1_header and check_v1_answer parse the same
 * fixed-length prefix, the first to pick inputs to skip, the second to judge the answer. The
 * scratch folder lives from its first use until exit, while a TrickleReader keeps its own
 * position.
 */
#include "fuzz_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace noctavel_fuzz {

namespace fs = std::filesystem;
using nc::format::Header;
using Kind = FormatError::Kind;

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "noctavel fuzz: property violated: %s (%s:%d)\n", what, file, line);
    std::abort();
}

namespace {

class Scratch {
public:
    Scratch() {
        // mkdtemp writes the name it chose over the X's, so the string must be writable and is
        // stored after the call.
        std::string tmpl = (fs::temp_directory_path() / "noctavel-fuzz-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp of the scratch folder", __FILE__, __LINE__);
        path_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

const fs::path& scratch_dir() {
    static const Scratch scratch;
    return scratch.path();
}

std::expected<std::size_t, nc::IoError> TrickleReader::read(nc::MutableByteSpan out) {
    // The step runs from 1 to 7 and starts over: 10 bytes read into an 8-byte buffer arrive as 1,
    // 2, 3 and 4 bytes, then 0 for the end.
    const std::size_t step = 1 + calls_++ % 7;
    const std::size_t n = std::min({out.size(), step, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
}

bool costly_v1_header(ByteSpan input) {
    if (input.size() < nc::format::kHeaderLen) return false;
    const Header h = Header::parse(input.first<nc::format::kHeaderLen>());
    return h.check() && h.params.validate() && h.params != kCheapest;
}

// The first test that applies decides: an input that ends inside the header tag must give
// Truncated even if its cost is out of policy.
void check_v1_answer(ByteSpan input, const std::expected<void, FormatError>& answer) {
    const auto kind = kind_of(answer);
    FUZZ_CHECK(kind != Kind::Io && kind != Kind::Cancelled);
    if (input.size() < nc::format::kHeaderLen) {
        FUZZ_CHECK(kind == Kind::Truncated);
        return;
    }
    const Header h = Header::parse(input.first<nc::format::kHeaderLen>());
    if (!h.check()) {
        FUZZ_CHECK(kind == Kind::InvalidHeader);
        return;
    }
    if (input.size() < nc::format::kHeaderLen + nc::format::kHeaderTagLen) {
        FUZZ_CHECK(kind == Kind::Truncated);
        return;
    }
    if (!h.params.validate()) {
        FUZZ_CHECK(kind == Kind::Crypto);
        FUZZ_CHECK(answer.error().crypto() == nc::crypto::CryptoError::Kind::Argon2ParamsOutOfPolicy);
        return;
    }
    // The size the header announces; an overflow means no input can be that long.
    std::uint64_t total = 0;
    // The chain stops at the first overflow, so total means something only when fits is true.
    const bool fits = !__builtin_mul_overflow(h.chunk_count, std::uint64_t{nc::crypto::kTagLen}, &total) &&
                      !__builtin_add_overflow(total, h.plaintext_len, &total) &&
                      !__builtin_add_overflow(total, std::uint64_t{nc::format::kHeaderLen + nc::format::kHeaderTagLen}, &total);
    const bool shorter = !fits || input.size() < total;
    if (!kind) {
        FUZZ_CHECK(fits && input.size() == total);
        return;
    }
    FUZZ_CHECK(kind == Kind::WrongPassword || kind == Kind::Corrupted || kind == Kind::Truncated);
    if (kind == Kind::Truncated) FUZZ_CHECK(shorter);
}

std::uint64_t chunk_prefix(std::uint64_t calls, std::uint32_t chunk_size, std::uint64_t plaintext_len) {
    std::uint64_t whole = 0;
    // Without overflow the smaller value wins: 3 calls of 1024 over 2500 bytes give 2500, 2 calls
    // give 2048.
    if (__builtin_mul_overflow(calls, std::uint64_t{chunk_size}, &whole)) return plaintext_len;
    return std::min(whole, plaintext_len);
}

}  // namespace noctavel_fuzz
