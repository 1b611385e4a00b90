// The ".enc" container, version 3: a file encrypted under a 32-byte file key chosen by the
// caller, naming its recipients, committing to the key and signed by its sender.
//
// Every integer is unsigned big-endian. The file is, in this order:
//
//   header (the raw header: 73 + sender id length + sum of (4 + id + wrapped key) bytes)
//     4      magic "ENC1"
//     1      version (3)
//     32     key commitment
//     2      recipient count n (1 to 64)
//     n x    recipient: u16 id length (1 to 256), id, u16 wrapped-key length (1 to 1,024),
//            wrapped key; ids and wrapped keys are opaque to the engine
//     2      sender id length (1 to 256)
//     ...    sender id
//     12     base nonce
//     4      chunk size (the writer puts 1 MiB; readers accept 1 KiB to 64 MiB)
//     8      chunk count
//     8      plaintext length
//   16       header tag: GCM tag of an empty plaintext under the content key, nonce = base
//            nonce with bytes 4..11 inverted, associated data = the raw header
//   ...      chunk records, exactly as in version 1 (format.hpp): ciphertext then 16-byte tag,
//            chunk i sealed under the nonce of counter i with the associated data
//            H || i || final flag, H = SHA-256(raw header || header tag)
//   2        signature length (1 to 1,024)
//   ...      signature over the transcript digest T; nothing follows it
//
// Keys: PRK = HKDF-SHA-256-Extract(salt = 32 zero bytes, file key); the content key is
// HKDF-Expand(PRK, kContentKeyLabel, 32) and the commitment HKDF-Expand(PRK, kCommitmentLabel,
// 32). A reader compares the commitment (in constant time) before it opens the header tag,
// so a file opens under exactly one file key.
//
// Transcript: T = SHA-256(kSignatureLabel || raw header || header tag || every chunk record
// as stored). The signature block is not covered. The signature scheme is the caller's: the
// engine hands T to a `Signer` when writing and the gathered `PendingSignature` to a
// verifier when reading.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "noctavel_core/crypto.hpp"
#include "noctavel_core/errors.hpp"
#include "noctavel_core/format.hpp"
#include "noctavel_core/io.hpp"

namespace noctavel_core::v3 {

using format::FormatError;
using format::ProgressCallback;
using format::ProgressUpdate;

inline constexpr std::uint8_t kVersion = 3;
// Magic, version, commitment and recipient count: what a reader takes in one read first.
inline constexpr std::size_t kFixedHeaderLen = 39;
inline constexpr std::size_t kMaxRecipients = 64;
inline constexpr std::size_t kMaxIdLen = 256;
inline constexpr std::size_t kMaxWrappedKeyLen = 1024;
inline constexpr std::size_t kMaxSignatureLen = 1024;

// HKDF info of the content key (31 bytes, no terminator).
inline constexpr std::string_view kContentKeyLabel = "noctavel container3 content key";
// HKDF info of the key commitment (30 bytes, no terminator).
inline constexpr std::string_view kCommitmentLabel = "noctavel container3 commitment";
// First input of the transcript hash: 29 characters and one zero byte (30 bytes).
inline constexpr std::string_view kSignatureLabel{"noctavel container3 signature\0", 30};

namespace detail {
constexpr bool printable_ascii(std::string_view s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}
}  // namespace detail

static_assert(kContentKeyLabel.size() == 31 && detail::printable_ascii(kContentKeyLabel));
static_assert(kCommitmentLabel.size() == 30 && detail::printable_ascii(kCommitmentLabel));
static_assert(kSignatureLabel.size() == 30 && kSignatureLabel.back() == '\0' &&
              detail::printable_ascii(kSignatureLabel.substr(0, 29)));

using Commitment = std::array<std::uint8_t, 32>;
using Digest = std::array<std::uint8_t, 32>;

// The caller's 32-byte secret file key, in a key holder that wipes itself. Operations that
// take it by value take it over and wipe it when they end; the others borrow it.
using FileKey = crypto::DerivedKey;

// The keys of one file: the AES-256-GCM key of its header tag and chunks, and the
// commitment stored in its header.
struct Keys {
    crypto::DerivedKey content_key;
    Commitment commitment;
};

// One entry of the recipient list.
struct Recipient {
    Bytes id;           // 1 to 256 bytes
    Bytes wrapped_key;  // 1 to 1,024 bytes: the file key as the caller wrapped it for `id`

    friend bool operator==(const Recipient&, const Recipient&) = default;
};

struct ReadHeaderV3;

// A version-3 header, prepared for writing or parsed from a file.
struct HeaderV3 {
    std::vector<Recipient> recipients;
    Bytes sender_id;
    Commitment commitment{};
    crypto::Nonce base_nonce{};
    std::uint32_t chunk_size = format::kChunkSize;
    std::uint64_t chunk_count = 0;
    std::uint64_t plaintext_len = 0;

    // The raw header: the fields in file order. Judges nothing.
    Bytes to_bytes() const;
    // Reads exactly one header from `in` and judges it (bounds, magic, version, layout).
    static std::expected<ReadHeaderV3, FormatError> from_reader(ByteReader& in);

    friend bool operator==(const HeaderV3&, const HeaderV3&) = default;
};

// A header as read, with the raw bytes it was read from.
struct ReadHeaderV3 {
    Bytes raw;
    HeaderV3 header;
};

// What a reader has gathered once the whole file is read; nothing of it is secret.
struct PendingSignature {
    Bytes sender_id;
    Digest transcript_digest{};
    Bytes signature;

    friend bool operator==(const PendingSignature&, const PendingSignature&) = default;
};

// The recipients and sender named by a header.
struct HeaderRecipients {
    std::vector<Recipient> recipients;
    Bytes sender_id;
};

// The sender's side of the signature, supplied by the caller.
class Signer {
public:
    virtual ~Signer() = default;
    // The sender identity written into the header; asked once per file, before anything
    // is created.
    virtual Bytes sender_id() = 0;
    // The signature over the transcript digest; asked once per file, after the last chunk.
    virtual Bytes sign(const Digest& transcript_digest) = 0;
};

// Judges a file's signature once the whole file has been read and authenticated.
class SignatureVerifier {
public:
    virtual ~SignatureVerifier() = default;
    virtual bool verify(ByteSpan sender_id, const Digest& transcript_digest, ByteSpan signature) = 0;
};

// The same, shown the decrypted plaintext as well, so it may judge it by its content.
class PresentedSenderVerifier {
public:
    virtual ~PresentedSenderVerifier() = default;
    virtual bool verify(ByteSpan plaintext, ByteSpan sender_id, const Digest& transcript_digest,
                        ByteSpan signature) = 0;
};

// ------------------------------------------------------------- format pieces

// The key schedule above. Cannot fail.
Keys derive_keys(const FileKey& file_key);

// A header for a new file of `plaintext_len` bytes: checks the recipient count, each id and
// wrapped key in list order, then the sender id (`InvalidHeader` on the first out of
// bounds), copies the recipients, draws a fresh base nonce and takes the commitment of `keys`.
std::expected<HeaderV3, FormatError> new_header(const Keys& keys, std::span<const Recipient> recipients,
                                                Bytes sender_id, std::uint64_t plaintext_len);

// Reads one u16-prefixed byte string of 1 to `max_len` bytes, appending the prefix and the
// string to `raw`. Short input gives `Truncated`, a length out of bounds `InvalidHeader`.
std::expected<Bytes, FormatError> read_len_prefixed(ByteReader& in, Bytes& raw, std::size_t max_len);

// Read only the header of a file or of a buffer; nothing after it is read or judged.
std::expected<HeaderRecipients, FormatError> inspect_recipients(const std::filesystem::path& path);
std::expected<HeaderRecipients, FormatError> inspect_recipients_bytes(ByteSpan container);

// ------------------------------------------------------------- procedures

// Writes a file holding exactly `plaintext_len` bytes of `source` for `recipients`, signed by
// `signer`, to a temporary sibling of `output`, decrypts it again and compares the gathered
// signature with the one written, and only then renames it over `output`. On failure
// `output` is untouched and no temporary remains. `source` is released when the call ends.
std::expected<void, FormatError> encrypt_reader_for_recipients(std::unique_ptr<ByteReader> source,
                                                               std::uint64_t plaintext_len,
                                                               const std::filesystem::path& output,
                                                               const FileKey& file_key,
                                                               std::span<const Recipient> recipients, Signer& signer,
                                                               const ProgressCallback& progress);

// Reads a whole file from `in` into `sink` and requires its sender id, transcript digest
// and signature to equal `expected` (else `Corrupted`): the writers' verification pass.
std::expected<void, FormatError> decrypt_reader(ByteReader& in, ByteWriter& sink, const FileKey& file_key,
                                                const PendingSignature& expected, const ProgressCallback& progress);

// ------------------------------------------------------------- operations

// Encrypts the file at `input` (its length taken from its metadata first) for `recipients`.
// A file that shrinks meanwhile fails; one that grows is taken up to its first length.
std::expected<void, FormatError> encrypt_file_for_recipients_with_progress(const std::filesystem::path& input,
                                                                           const std::filesystem::path& output,
                                                                           FileKey file_key,
                                                                           std::span<const Recipient> recipients,
                                                                           Signer& signer,
                                                                           const ProgressCallback& progress);
std::expected<void, FormatError> encrypt_file_for_recipients(const std::filesystem::path& input,
                                                             const std::filesystem::path& output, FileKey file_key,
                                                             std::span<const Recipient> recipients, Signer& signer);

// A whole file in memory, verified in memory before it is given.
std::expected<Bytes, FormatError> encrypt_bytes_for_recipients(ByteSpan plaintext, FileKey file_key,
                                                               std::span<const Recipient> recipients, Signer& signer);

// Decrypts the file at `input` into `sink` chunk by chunk, then asks `verifier`; a refusal
// gives `Corrupted` after the whole plaintext has reached the sink, so the caller may use
// what it received only on success.
std::expected<void, FormatError> decrypt_stream_from_sender(const std::filesystem::path& input,
                                                            const FileKey& file_key, SignatureVerifier& verifier,
                                                            ByteWriter& sink, const ProgressCallback& progress);

// Decrypts the file at `input` into a temporary sibling of `output`, which is renamed over
// `output` only once `verifier` has accepted. On failure `output` is untouched and no
// temporary remains.
std::expected<void, FormatError> decrypt_file_from_sender_with_progress(const std::filesystem::path& input,
                                                                        const std::filesystem::path& output,
                                                                        FileKey file_key,
                                                                        SignatureVerifier& verifier,
                                                                        const ProgressCallback& progress);
std::expected<void, FormatError> decrypt_file_from_sender(const std::filesystem::path& input,
                                                          const std::filesystem::path& output, FileKey file_key,
                                                          SignatureVerifier& verifier);

// Decrypts a file held in memory, appending its plaintext to `plaintext`, and gives the
// signature to judge. Nothing is judged here: the caller decides what to do with the bytes.
std::expected<PendingSignature, FormatError> decrypt_until_signature(ByteSpan container, const FileKey& file_key,
                                                                     SecureBytes& plaintext,
                                                                     const ProgressCallback& progress);

// The plaintext of a file held in memory, given only once the verifier has accepted. The
// first reservation never exceeds the input's own size, whatever the header claims.
std::expected<SecureBytes, FormatError> decrypt_bytes_from_sender(ByteSpan container, FileKey file_key,
                                                                  SignatureVerifier& verifier);
std::expected<SecureBytes, FormatError> decrypt_bytes_from_presented_sender(ByteSpan container, FileKey file_key,
                                                                            PresentedSenderVerifier& verifier);

}  // namespace noctavel_core::v3
