// Building blocks shared by the version-1 container operations (streams, files, buffers).
#pragma once

#include <functional>

#include "noctavel_core/format.hpp"

namespace noctavel_core::format::detail {

// Message of a source that ends before the announced length.
inline constexpr std::string_view kSourceShorter = "le fichier source est plus court que sa taille initiale";

// A header read from a container, with its raw bytes and its tag, not yet authenticated.
struct ReadHeader {
    Header header;
    HeaderBytes bytes;
    crypto::Tag tag;
};

// Receives each authenticated chunk's plaintext, in order.
using ChunkSink = std::function<std::expected<void, IoError>(ByteSpan plaintext)>;

// A fresh header for a new container of `plaintext_len` bytes (fresh salt and base nonce).
Header new_header(std::uint64_t plaintext_len, const crypto::Argon2Params& params);

// Writes the header, its tag and every chunk of `plaintext_len` bytes read from `source`
// into `out`, calling `progress` (when given) after each chunk.
std::expected<void, FormatError> write_body(ByteReader& source, const Header& header, const crypto::DerivedKey& key,
                                            ByteWriter& out, const ProgressCallback* progress);

// Reads and checks the header (magic, version, layout) and reads the header tag.
std::expected<ReadHeader, FormatError> read_header(ByteReader& in);

// Authenticates the header tag with `key`, then every chunk, handing each plaintext to
// `sink` (when given) and calling `progress` (when given); finally makes sure nothing
// follows the last chunk.
std::expected<void, FormatError> read_chunks(ByteReader& in, const ReadHeader& head, const crypto::DerivedKey& key,
                                             const ChunkSink* sink, const ProgressCallback* progress);

// The whole reading procedure over `in`: header, key derivation from `password`, chunks.
std::expected<void, FormatError> read_container(ByteReader& in, std::string_view password, const ChunkSink* sink,
                                                const ProgressCallback* progress);

}  // namespace noctavel_core::format::detail
