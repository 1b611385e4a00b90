// Building blocks of the version-3 operations: HKDF, the transcript hash, and the writing
// and reading procedures every version-3 writer and reader is an instance of.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "format/container.hpp"
#include "noctavel_core/v3.hpp"

namespace noctavel_core::v3::detail {

// Message of a source that ends before the announced length.
inline constexpr std::string_view kSourceShorter = "la source est plus courte que sa taille initiale";

// HKDF-SHA-256 (RFC 5869). `extract` gives the pseudorandom key, which the caller wipes;
// `expand` fills `out`, at most 255 x 32 bytes.
std::array<std::uint8_t, 32> hkdf_extract(ByteSpan salt, ByteSpan ikm);
void hkdf_expand(ByteSpan prk, ByteSpan info, MutableByteSpan out);

// The transcript hash of a file, computed piece by piece; it starts with the signature label.
class Transcript {
public:
    Transcript();
    void update(ByteSpan data);
    Digest finish();

private:
    struct CtxDeleter {
        void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx_;
};

// Number of bytes `HeaderV3::to_bytes` gives for `header`.
std::size_t encoded_len(const HeaderV3& header);

format::detail::ChunkLayout layout_of(const HeaderV3& header);

// What a writer knows before it creates anything: the keys and the header.
struct Prepared {
    Keys keys;
    HeaderV3 header;
};

// Writing steps 1 to 3: the keys, the signer's sender id (asked once), the header.
std::expected<Prepared, FormatError> prepare(const FileKey& file_key, std::span<const Recipient> recipients,
                                             Signer& signer, std::uint64_t plaintext_len);

// Writing steps 5 to 8 into `out` (which the caller flushes): header, header tag, chunks
// read from `source`, the signer's signature (asked once) and the signature block. Gives
// the triple a reader of the file must gather.
std::expected<PendingSignature, FormatError> write_body(ByteReader& source, const Prepared& prepared, ByteWriter& out,
                                                        Signer& signer, const ProgressCallback* progress);

// The reading procedure over `in`: header, header tag, commitment, chunks (each plaintext
// handed to `sink` when given), signature block, end of input.
std::expected<PendingSignature, FormatError> read_body(ByteReader& in, const FileKey& file_key,
                                                       const format::detail::ChunkSink* sink,
                                                       const ProgressCallback* progress);

// The writers' verification pass over `in`: the whole reading procedure, plaintext thrown
// away, then the gathered triple compared with `expected` (`Corrupted` on a difference).
std::expected<void, FormatError> verify_written(ByteReader& in, const FileKey& file_key,
                                                const PendingSignature& expected);

}  // namespace noctavel_core::v3::detail
