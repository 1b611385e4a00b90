// The ".enc" container, version 1: a 62-byte header, a 16-byte header tag that proves the
// password, then the plaintext in AES-256-GCM chunk records bound to the header.
//
//   offset size field
//   0      4    magic "ENC1"
//   4      1    version (1)
//   5      16   Argon2id salt
//   21     4    Argon2id memory cost (KiB)
//   25     4    Argon2id passes
//   29     1    Argon2id lanes
//   30     12   base nonce
//   42     4    chunk size (the writer puts 1 MiB; readers accept 1 KiB to 64 MiB)
//   46     8    chunk count
//   54     8    plaintext length
//   62     16   header tag: GCM tag of an empty plaintext, nonce = base nonce with bytes
//               4..11 inverted, associated data = the 62 header bytes
//   78     ...  chunk records: ciphertext then 16-byte tag; chunk i uses the nonce of
//               counter i and the associated data H || i (8 bytes) || final flag (1 byte),
//               H = SHA-256(header || header tag)
//
// Every integer is unsigned big-endian. The file ends with the last chunk's tag.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "noctavel_core/crypto.hpp"
#include "noctavel_core/durable.hpp"
#include "noctavel_core/errors.hpp"
#include "noctavel_core/io.hpp"

namespace noctavel_core::format {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'E', 'N', 'C', '1'};
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderLen = 62;
inline constexpr std::size_t kHeaderTagLen = crypto::kTagLen;
inline constexpr std::uint32_t kChunkSize = 1048576;
inline constexpr std::uint32_t kMinChunkSize = 1024;
inline constexpr std::uint32_t kMaxChunkSize = 67108864;
inline constexpr std::size_t kChunkAadLen = 41;

using HeaderHash = std::array<std::uint8_t, 32>;
using HeaderBytes = std::array<std::uint8_t, kHeaderLen>;

// What the progress callback receives after each chunk.
struct ProgressUpdate {
    std::uint64_t chunk_index;  // chunk just processed, from 0
    std::uint64_t chunk_count;
    std::uint64_t bytes_done;   // plaintext bytes so far, this chunk included
    std::uint64_t bytes_total;  // plaintext length

    friend bool operator==(const ProgressUpdate&, const ProgressUpdate&) = default;
};

// Called on the caller's thread after each chunk; answering false stops the operation. An
// empty callback is no callback: the operation goes on.
using ProgressCallback = std::function<bool(const ProgressUpdate&)>;

// The fields of a version-1 header.
struct Header {
    std::array<std::uint8_t, 4> magic = kMagic;
    std::uint8_t version = kVersion;
    crypto::Salt salt{};
    crypto::Argon2Params params{};
    crypto::Nonce base_nonce{};
    std::uint32_t chunk_size = kChunkSize;
    std::uint64_t chunk_count = 0;
    std::uint64_t plaintext_len = 0;

    HeaderBytes to_bytes() const;
    // Reads the fields from 62 bytes; judges nothing.
    static Header parse(std::span<const std::uint8_t, kHeaderLen> bytes);
    // Magic, version and chunk layout, in that order (`InvalidHeader` on a refusal).
    std::expected<void, FormatError> check() const;
};

// Number of chunks of a plaintext of `len` bytes in chunks of `chunk_size`: the ceiling of
// the quotient, and 1 for an empty plaintext.
std::uint64_t chunk_count_for(std::uint64_t len, std::uint32_t chunk_size) noexcept;

// The layout rule: chunk size within 1 KiB to 64 MiB, chunk count consistent with the
// plaintext length, no overflowing layout. `InvalidHeader` when it does not hold.
std::expected<void, FormatError> check_chunk_layout(std::uint32_t chunk_size, std::uint64_t chunk_count,
                                                    std::uint64_t plaintext_len);

// Associated data of chunk `index`: H, the index (big-endian), the final flag.
std::array<std::uint8_t, kChunkAadLen> chunk_aad(const HeaderHash& h, std::uint64_t index, bool final);

// Reads until `out` is full or the input ends; gives the count read. An io error is
// returned at once, even after some bytes came.
std::expected<std::size_t, IoError> read_up_to(ByteReader& reader, MutableByteSpan out);
// Fills `out`; an input that ends first gives `on_eof`, an io error gives `Io`.
std::expected<void, FormatError> read_exact_or(ByteReader& reader, MutableByteSpan out, FormatError on_eof);

// Same as `durable::create_tmp_path`: the temporary sibling every container writer uses.
using durable::create_tmp_path;

// Writes a container holding exactly `plaintext_len` bytes taken from `source` to a
// temporary sibling of `output`, verifies it by decrypting it again with a fresh key
// derivation, and only then renames it over `output`. On failure `output` is untouched
// and no temporary remains. `source` is released when the call ends.
std::expected<void, FormatError> encrypt_reader_with_progress(std::unique_ptr<ByteReader> source,
                                                              std::uint64_t plaintext_len,
                                                              const std::filesystem::path& output,
                                                              std::string_view password,
                                                              const crypto::Argon2Params& params,
                                                              const ProgressCallback& progress);

// Authenticates and decrypts the container at `input` into `sink`, chunk by chunk. On
// failure the sink may hold an authenticated prefix of the plaintext.
std::expected<void, FormatError> decrypt_stream(const std::filesystem::path& input, std::string_view password,
                                                ByteWriter& sink, const ProgressCallback& progress);

// Decrypts the whole container at `path` and throws the plaintext away.
std::expected<void, FormatError> verify_encrypted(const std::filesystem::path& path, std::string_view password);

// Encrypts the file at `input` (its length taken from its metadata first) into a verified
// container at `output`. A file that shrinks meanwhile fails; one that grows is taken up to
// its first length.
std::expected<void, FormatError> encrypt_file_with_progress(const std::filesystem::path& input,
                                                            const std::filesystem::path& output,
                                                            std::string_view password,
                                                            const crypto::Argon2Params& params,
                                                            const ProgressCallback& progress);
std::expected<void, FormatError> encrypt_file(const std::filesystem::path& input, const std::filesystem::path& output,
                                              std::string_view password, const crypto::Argon2Params& params);

// Decrypts the container at `input` into a temporary sibling of `output`, then renames it
// over `output`. On failure `output` is untouched and no temporary remains.
std::expected<void, FormatError> decrypt_file_with_progress(const std::filesystem::path& input,
                                                            const std::filesystem::path& output,
                                                            std::string_view password,
                                                            const ProgressCallback& progress);
std::expected<void, FormatError> decrypt_file(const std::filesystem::path& input, const std::filesystem::path& output,
                                              std::string_view password);

// A whole container in memory, verified in memory with the same key before it is given.
std::expected<Bytes, FormatError> encrypt_bytes(ByteSpan plaintext, std::string_view password,
                                                const crypto::Argon2Params& params);
// The plaintext of a container held in memory. The first reservation never exceeds the
// input's own size, whatever an unauthenticated header claims.
std::expected<SecureBytes, FormatError> decrypt_bytes(ByteSpan container, std::string_view password);

}  // namespace noctavel_core::format
