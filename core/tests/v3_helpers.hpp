// Helpers shared by the tests of the version-3 container.
#pragma once

#include <gtest/gtest.h>

#include "ed25519.hpp"
#include "noctavel_core/v3.hpp"
#include "test_support.hpp"
#include "v3/procedure.hpp"

namespace v3_test {

using namespace noctavel_core;
using namespace noctavel_core::v3;
namespace fs = std::filesystem;
using noctavel_test::Ed25519Signer;
using noctavel_test::FileSizeLimit;
using noctavel_test::has_entry_with_prefix;
using noctavel_test::kAlwaysOn;
using noctavel_test::kMiB;
using noctavel_test::kTmpPrefix;
using noctavel_test::list_names;
using noctavel_test::pseudo_random_bytes;
using noctavel_test::read_file;
using noctavel_test::ScratchDir;
using noctavel_test::write_file;

using KeyBytes = std::array<std::uint8_t, 32>;

inline KeyBytes key_bytes(std::uint8_t first) {
    KeyBytes k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
    return k;
}

inline FileKey file_key(const KeyBytes& k) { return FileKey::from_bytes(k); }

// `n` recipients with ids of `id_len` bytes and wrapped keys of `wrapped_len` bytes, all
// different.
inline std::vector<Recipient> make_recipients(std::size_t n, std::size_t id_len = 12, std::size_t wrapped_len = 48) {
    std::vector<Recipient> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({pseudo_random_bytes(id_len, 1000 + i), pseudo_random_bytes(wrapped_len, 2000 + i)});
    return out;
}

inline Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes to_bytes(const SecureBytes& s) { return Bytes(s.begin(), s.end()); }
inline Bytes concat(Bytes a, ByteSpan b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The signature that closes `file` (whose signature is `sig_len` bytes long) and what a
// reader must gather: the sender id, T = SHA-256(label || everything before the signature
// block), and the signature itself.
inline PendingSignature pending_of(const Bytes& file, Bytes sender_id, std::size_t sig_len = 64) {
    const ByteSpan all(file);
    const ByteSpan label(reinterpret_cast<const std::uint8_t*>(kSignatureLabel.data()), kSignatureLabel.size());
    const ByteSpan signed_part = all.first(file.size() - 2 - sig_len);
    const ByteSpan sig = all.last(sig_len);
    return {std::move(sender_id), crypto::sha256({label, signed_part}), Bytes(sig.begin(), sig.end())};
}

template <class T>
void expect_error(const std::expected<T, FormatError>& r, FormatError::Kind kind) {
    ASSERT_FALSE(r.has_value()) << "expected error kind " << static_cast<int>(kind);
    EXPECT_EQ(r.error().kind(), kind) << r.error().debug_name() << ": " << r.error().display();
}

// A header for `plain_len` bytes under `key`, for a test to change before building a file.
inline HeaderV3 header_for(const KeyBytes& key, std::uint64_t plain_len, const std::vector<Recipient>& recipients,
                           Bytes sender_id) {
    return new_header(derive_keys(file_key(key)), recipients, std::move(sender_id), plain_len).value();
}

// A whole file for `header` (used as given, even out of bounds), its header tag and chunks
// sealed under the content key of `key`, signed by `signer`.
inline Bytes build_container(const KeyBytes& key, HeaderV3 header, const Bytes& plain,
                             noctavel_core::v3::Signer& signer) {
    const detail::Prepared prepared{derive_keys(file_key(key)), std::move(header)};
    Bytes out;
    VectorWriter<Bytes> sink(out);
    MemoryReader source(plain);
    EXPECT_TRUE(detail::write_body(source, prepared, sink, signer, nullptr));
    return out;
}

}  // namespace v3_test
