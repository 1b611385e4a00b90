/*
 * Builds the containers, headers, keys and archives that the seeds and mutators share, from fixed
 * inputs, so that a seed number stands for the same bytes on every run. pseudo_random feeds salts,
 * nonces, the file key and recipients; v1_header and v3_header put them into headers, and seal_v1
 * and seal_v3 run the library's body writers over those. make_v1 and make_v3 chain these steps,
 * while a mutator can change a header in between.
 */
#include "samples.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "format/container.hpp"
#include "noctavel_core/compress.hpp"
#include "v3/procedure.hpp"

namespace noctavel_fuzz {

namespace {

// The samples are made from fixed inputs, so any failure is a fault of this program.
template <class E>
[[noreturn]] void give_up(const char* what, const E& error) {
    const std::string text(error.display());
    std::fprintf(stderr, "sample: %s failed: %s\n", what, text.c_str());
    std::abort();
}

template <class T, class E>
T take(std::expected<T, E> r, const char* what) {
    if (!r) give_up(what, r.error());
    return std::move(*r);
}

template <class E>
void take(std::expected<void, E> r, const char* what) {
    if (!r) give_up(what, r.error());
}

template <std::size_t N>
std::array<std::uint8_t, N> array_of(std::uint64_t seed) {
    const Bytes b = pseudo_random(N, seed);
    std::array<std::uint8_t, N> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

}  // namespace

Bytes pseudo_random(std::size_t n, std::uint64_t seed) {
    // splitmix64
    Bytes out(n);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        // One state serves eight bytes, lowest byte first: 10 bytes take 8 from the first state
        // and 2 from the second. A shorter request with the same seed is therefore a prefix of a
        // longer one.
        if (i % 8 == 0) {
            state += 0x9e3779b97f4a7c15u;
        }
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
        out[i] = static_cast<std::uint8_t>(z >> (8 * (i % 8)));
    }
    return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

nc::format::Header v1_header(std::uint64_t plaintext_len, std::uint32_t chunk_size, std::uint64_t seed) {
    nc::format::Header header;
    header.salt = array_of<nc::crypto::kSaltLen>(seed);
    header.params = kCheapest;
    // The nonce takes the next seed because the same one would make salt and nonce start with the
    // same bytes.
    header.base_nonce = array_of<nc::crypto::kNonceLen>(seed + 1);
    header.chunk_size = chunk_size;
    header.chunk_count = nc::format::chunk_count_for(plaintext_len, chunk_size);
    header.plaintext_len = plaintext_len;
    return header;
}

// The caller's chunk_size, chunk_count and plaintext_len must already describe this plaintext, and
// key must come from the header's salt and cost.
Bytes seal_v1(ByteSpan plaintext, const nc::format::Header& header, const nc::crypto::DerivedKey& key) {
    Bytes out;
    nc::VectorWriter<Bytes> sink(out);
    nc::MemoryReader source(plaintext);
    take(nc::format::detail::write_body(source, header, key, sink, nullptr), "version-1 body");
    return out;
}

Bytes make_v1(ByteSpan plaintext, std::uint32_t chunk_size, std::uint64_t seed) {
    const nc::format::Header header = v1_header(plaintext.size(), chunk_size, seed);
    // The key depends on the password, salt and cost but not on the plaintext, which lets v1_key
    // keep one per salt.
    const auto key = take(nc::crypto::derive_key(kPassword, header.salt, header.params), "key derivation");
    return seal_v1(plaintext, header, key);
}

// The seed is fixed, so v3_header, seal_v3 and mutate_v3_container all work with one file key.
nc::v3::FileKey v3_file_key() {
    const auto bytes = array_of<32>(0x6b6579);
    return nc::v3::FileKey::from_bytes(bytes);
}

Bytes digest_signature(ByteSpan sender_id, const nc::v3::Digest& digest) {
    const auto sig = nc::crypto::sha256({sender_id, ByteSpan(digest)});
    return Bytes(sig.begin(), sig.end());
}

bool DigestVerifier::verify(ByteSpan sender_id, const nc::v3::Digest& digest, ByteSpan signature) {
    ++calls;
    const Bytes expected = digest_signature(sender_id, digest);
    // The four-iterator form also compares lengths, so a signature that is not 32 bytes is refused
    // without reading past its end.
    return std::equal(expected.begin(), expected.end(), signature.begin(), signature.end());
}

std::vector<nc::v3::Recipient> make_recipients(std::size_t n, std::size_t id_len, std::size_t wrapped_len) {
    std::vector<nc::v3::Recipient> out;
    // Ids and wrapped keys draw from separate seed ranges, which meet once i reaches 100.
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({pseudo_random(id_len, 100 + i), pseudo_random(wrapped_len, 200 + i)});
    return out;
}

nc::v3::HeaderV3 v3_header(std::uint64_t plaintext_len, std::vector<nc::v3::Recipient> recipients, Bytes sender_id,
                           std::uint32_t chunk_size, std::uint64_t seed) {
    nc::v3::HeaderV3 header;
    header.recipients = std::move(recipients);
    header.sender_id = std::move(sender_id);
    header.commitment = nc::v3::derive_keys(v3_file_key()).commitment;
    header.base_nonce = array_of<nc::crypto::kNonceLen>(seed);
    header.chunk_size = chunk_size;
    header.chunk_count = nc::format::chunk_count_for(plaintext_len, chunk_size);
    header.plaintext_len = plaintext_len;
    return header;
}

std::optional<Bytes> seal_v3(ByteSpan plaintext, nc::v3::HeaderV3 header, nc::v3::Signer& signer) {
    const nc::v3::detail::Prepared prepared{nc::v3::derive_keys(v3_file_key()), std::move(header)};
    Bytes out;
    nc::VectorWriter<Bytes> sink(out);
    nc::MemoryReader source(plaintext);
    if (auto body = nc::v3::detail::write_body(source, prepared, sink, signer, nullptr); !body) {
        // Only a signature out of bounds stops a write into memory.
        if (body.error().kind() != nc::format::FormatError::Kind::InvalidHeader) give_up("version-3 body", body.error());
        // mutate_v3_container answers an empty result with a byte-wise mutation of its input.
        return std::nullopt;
    }
    return out;
}

Bytes make_v3(ByteSpan plaintext, const std::vector<nc::v3::Recipient>& recipients, const Bytes& sender_id,
              std::uint32_t chunk_size, std::uint64_t seed) {
    DigestSigner signer(sender_id);
    // The dereference needs seal_v3 to succeed, so the signer must give a signature within bounds.
    return *seal_v3(plaintext, v3_header(plaintext.size(), recipients, sender_id, chunk_size, seed), signer);
}

// Writes the entry count, then for each entry its path length, path, kind, mode, data length and
// data, noting the offsets on the way. With a first path of a.txt, begin is 4, path 6, kind 11,
// mode 12, data_len 16 and data 24.
ArchiveSample make_archive(std::span<const ArchiveItem> items) {
    ArchiveSample sample;
    Bytes& s = sample.stream;
    // Big-endian, keeping the low n bytes: 400 in 2 bytes gives 0x01 0x90. A path must therefore
    // stay within 65535 bytes for its length to fit.
    const auto put_be = [&s](std::uint64_t v, std::size_t n) {
        for (std::size_t i = n; i-- > 0;) s.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put_be(items.size(), 4);
    for (const ArchiveItem& item : items) {
        EntryLayout at{};
        const bool file = item.kind == nc::archive::EntryKind::File;
        // A directory gets no data and its content is ignored, while an empty file still goes
        // through the compressor.
        const nc::SecureBytes data =
            file ? take(nc::compress::compress_bytes(item.content), "compression") : nc::SecureBytes();
        at.begin = s.size();
        put_be(item.path.size(), 2);
        at.path = s.size();
        s.insert(s.end(), item.path.begin(), item.path.end());
        at.kind = s.size();
        s.push_back(static_cast<std::uint8_t>(item.kind));
        at.mode = s.size();
        put_be(nc::archive::kEntryMode, 4);
        at.data_len = s.size();
        put_be(data.size(), 8);
        at.data = s.size();
        s.insert(s.end(), data.begin(), data.end());
        at.end = s.size();
        sample.entries.push_back(at);
    }
    return sample;
}

}  // namespace noctavel_fuzz
