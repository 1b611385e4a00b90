// Building blocks shared by the version-1 container operations (streams, files, buffers).
#pragma once

#include <functional>
#include <memory>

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

// Sees each chunk record as stored (ciphertext, then tag), in order: while writing after it
// is sealed, while reading before it is opened.
using RecordObserver = std::function<void(ByteSpan record)>;

// The fields of a header that place the chunks; every container version has them.
struct ChunkLayout {
    crypto::Nonce base_nonce;
    std::uint32_t chunk_size;
    std::uint64_t chunk_count;
    std::uint64_t plaintext_len;
};

// The header tag: the GCM tag of an empty plaintext under the header-tag nonce, with the
// raw header as associated data. Opening it checks the key and every header byte at once;
// a mismatch gives `WrongPassword`.
std::expected<crypto::Tag, FormatError> seal_header_tag(const crypto::DerivedKey& key, const crypto::Nonce& base_nonce,
                                                        ByteSpan raw_header);
std::expected<void, FormatError> open_header_tag(const crypto::DerivedKey& key, const crypto::Nonce& base_nonce,
                                                 ByteSpan raw_header, const crypto::Tag& tag);
// H = SHA-256(raw header || header tag), bound into every chunk's associated data.
HeaderHash header_hash(ByteSpan raw_header, const crypto::Tag& tag);

// Seals the chunks of `layout` read from `source` and writes their records to `out`.
// A source that ends early gives an UnexpectedEof io error with `short_source`.
std::expected<void, FormatError> seal_chunks(ByteReader& source, const ChunkLayout& layout, const HeaderHash& h,
                                             const crypto::DerivedKey& key, ByteWriter& out,
                                             const ProgressCallback* progress, const RecordObserver* observer,
                                             std::string_view short_source);
// Reads and opens the chunk records of `layout`, handing each plaintext to `sink` and
// wiping it afterwards. A short record gives `Truncated`, one that does not open `Corrupted`.
std::expected<void, FormatError> open_chunks(ByteReader& in, const ChunkLayout& layout, const HeaderHash& h,
                                             const crypto::DerivedKey& key, const ChunkSink* sink,
                                             const ProgressCallback* progress, const RecordObserver* observer);

// A progress callback that always answers true, for the operations that report no progress.
const ProgressCallback& always_go_on();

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

// A file to be sealed, opened for reading, with the size its metadata gave just before.
struct FileSource {
    std::unique_ptr<ByteReader> reader;
    std::uint64_t size;
};
std::expected<FileSource, FormatError> open_file_source(const std::filesystem::path& input);

// Writes a container's output: creates the temporary sibling of `output`, writes it through a
// buffered writer with `body` and closes it. On any failure the handle, released, deletes the
// file; on success it goes to `persist_output` once the caller is done with it.
using OutputBody = std::function<std::expected<void, FormatError>(ByteWriter& out)>;
std::expected<durable::TempPath, FormatError> write_temporary(const std::filesystem::path& output,
                                                              const OutputBody& body);
// `durable::persist`, its failure as a FormatError.
std::expected<void, FormatError> persist_output(durable::TempPath temporary, const std::filesystem::path& output);

}  // namespace noctavel_core::format::detail
