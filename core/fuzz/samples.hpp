// Small valid containers and archive streams, made deterministically: the starting points of
// the fuzz targets' seed corpora and of the damaged-input sweeps among the engine tests.
//
// Containers here use chunk sizes the writers never choose (down to the 1,024 bytes a reader
// accepts), so that a few KiB hold several chunks, and the policy's cheapest Argon2id cost,
// so that opening one costs as little as possible.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "noctavel_core/archive.hpp"
#include "noctavel_core/crypto.hpp"
#include "noctavel_core/format.hpp"
#include "noctavel_core/v3.hpp"

namespace noctavel_fuzz {

namespace nc = noctavel_core;
using nc::Bytes;
using nc::ByteSpan;

// The password of every version-1 sample, and the one the fuzz targets open with.
inline constexpr std::string_view kPassword = "noctavel fuzz";
// The policy's cheapest cost.
inline constexpr nc::crypto::Argon2Params kCheapest{8192, 1, 1};

// `n` deterministic pseudo-random bytes for `seed`.
Bytes pseudo_random(std::size_t n, std::uint64_t seed);
Bytes bytes_of(std::string_view text);

// ---------------------------------------------------------------- version 1

// A header for `plaintext_len` bytes in chunks of `chunk_size` bytes at `kCheapest`, its salt
// and base nonce drawn from `seed`.
nc::format::Header v1_header(std::uint64_t plaintext_len, std::uint32_t chunk_size, std::uint64_t seed);
// The container of `plaintext` under `header`, taken as it stands, sealed with `key`.
Bytes seal_v1(ByteSpan plaintext, const nc::format::Header& header, const nc::crypto::DerivedKey& key);
// A version-1 container of `plaintext` in chunks of `chunk_size` bytes under `kPassword`, with
// the header `v1_header` gives.
Bytes make_v1(ByteSpan plaintext, std::uint32_t chunk_size, std::uint64_t seed);

// ---------------------------------------------------------------- version 3

// The file key of every version-3 sample, and the one the fuzz targets open with.
nc::v3::FileKey v3_file_key();

// The signature scheme of the samples: SHA-256 of the sender id followed by the transcript
// digest. It proves nothing, but a changed transcript or signature is refused, which is all
// a reader's caller needs to be seen doing.
Bytes digest_signature(ByteSpan sender_id, const nc::v3::Digest& digest);

class DigestSigner final : public nc::v3::Signer {
public:
    explicit DigestSigner(Bytes sender_id) : sender_id_(std::move(sender_id)) {}
    Bytes sender_id() override { return sender_id_; }
    Bytes sign(const nc::v3::Digest& digest) override { return digest_signature(sender_id_, digest); }

private:
    Bytes sender_id_;
};

// Accepts exactly the signatures of `DigestSigner`, and counts how often it was asked.
class DigestVerifier final : public nc::v3::SignatureVerifier {
public:
    bool verify(ByteSpan sender_id, const nc::v3::Digest& digest, ByteSpan signature) override;
    int calls = 0;
};

// `n` recipients with distinct ids of `id_len` bytes and wrapped keys of `wrapped_len` bytes.
std::vector<nc::v3::Recipient> make_recipients(std::size_t n, std::size_t id_len, std::size_t wrapped_len);

// A header for `plaintext_len` bytes in chunks of `chunk_size` bytes, committing to
// `v3_file_key()`, its base nonce drawn from `seed`. The recipients and the sender id are taken
// as they are, even out of bounds.
nc::v3::HeaderV3 v3_header(std::uint64_t plaintext_len, std::vector<nc::v3::Recipient> recipients, Bytes sender_id,
                           std::uint32_t chunk_size, std::uint64_t seed);
// The container of `plaintext` under `header`, taken as it stands, sealed under `v3_file_key()`
// and signed by `signer`; nothing when the signature is empty or longer than 1,024 bytes.
std::optional<Bytes> seal_v3(ByteSpan plaintext, nc::v3::HeaderV3 header, nc::v3::Signer& signer);
// A version-3 container of `plaintext` for `recipients`, signed by a `DigestSigner` of
// `sender_id`, in chunks of `chunk_size` bytes, with the header `v3_header` gives.
Bytes make_v3(ByteSpan plaintext, const std::vector<nc::v3::Recipient>& recipients, const Bytes& sender_id,
              std::uint32_t chunk_size, std::uint64_t seed);

// ---------------------------------------------------------------- archive stream

struct ArchiveItem {
    std::string path;
    nc::archive::EntryKind kind;
    Bytes content;  // a file's content, stored compressed; empty for a folder
};

// Where the fields of one entry lie in a stream.
struct EntryLayout {
    std::size_t begin;     // the path length
    std::size_t path;      // the path bytes
    std::size_t kind;
    std::size_t mode;
    std::size_t data_len;
    std::size_t data;      // the compressed data (a folder has none)
    std::size_t end;       // one past the entry's last byte
};

struct ArchiveSample {
    Bytes stream;
    std::vector<EntryLayout> entries;
};

// The stream of `items`, in this order, each file's content compressed as the builder does.
ArchiveSample make_archive(std::span<const ArchiveItem> items);

}  // namespace noctavel_fuzz
