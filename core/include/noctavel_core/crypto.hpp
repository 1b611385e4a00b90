// Cipher primitives of the engine: Argon2id key derivation under a cost policy, key
// holders that wipe themselves, per-chunk nonces, and one-shot AES-256-GCM.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "noctavel_core/errors.hpp"
#include "noctavel_core/io.hpp"

namespace noctavel_core::crypto {

inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kSaltLen = 16;
inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;

using Salt = std::array<std::uint8_t, kSaltLen>;
using Nonce = std::array<std::uint8_t, kNonceLen>;
using Tag = std::array<std::uint8_t, kTagLen>;

// The cost of one Argon2id derivation.
struct Argon2Params {
    static constexpr std::uint32_t kMinMemoryKib = 8192;
    static constexpr std::uint32_t kMaxMemoryKib = 1048576;
    static constexpr std::uint32_t kMinTimeCost = 1;
    static constexpr std::uint32_t kMaxTimeCost = 50;
    static constexpr std::uint8_t kMinLanes = 1;
    static constexpr std::uint8_t kMaxLanes = 16;

    std::uint32_t memory_kib;
    std::uint32_t time_cost;
    std::uint8_t lanes;

    // Tests the cost against the policy: memory, then passes, then lanes.
    std::expected<void, CryptoError> validate() const;

    friend bool operator==(const Argon2Params&, const Argon2Params&) = default;
};

// A 32-byte AES-256 key with one owner, wiped when released. Moving it hands the
// bytes over and wipes the source.
class DerivedKey {
public:
    // Takes the bytes of a key made by a key schedule; the caller wipes its own copy.
    static DerivedKey from_bytes(std::span<const std::uint8_t, kKeyLen> bytes) noexcept;

    DerivedKey(DerivedKey&& other) noexcept;
    DerivedKey& operator=(DerivedKey&& other) noexcept;
    DerivedKey(const DerivedKey&) = delete;
    DerivedKey& operator=(const DerivedKey&) = delete;
    ~DerivedKey();

    std::span<const std::uint8_t, kKeyLen> bytes() const noexcept { return bytes_; }

private:
    DerivedKey() noexcept = default;
    std::array<std::uint8_t, kKeyLen> bytes_{};
};

// 32 random bytes that do not come from a password, wiped when released.
class RawKey {
public:
    static RawKey generate_random() noexcept;

    RawKey(RawKey&& other) noexcept;
    RawKey& operator=(RawKey&&) = delete;
    RawKey(const RawKey&) = delete;
    RawKey& operator=(const RawKey&) = delete;
    ~RawKey();

    // Copies the bytes into a new `DerivedKey`, then wipes this key.
    DerivedKey into_derived_key() && noexcept;

    std::span<const std::uint8_t, kKeyLen> bytes() const noexcept { return bytes_; }

private:
    RawKey() noexcept = default;
    std::array<std::uint8_t, kKeyLen> bytes_{};
};

// Nonces of a run of chunks sealed under one key: chunk c's nonce is the base with its
// bytes 4 to 11 XORed with c in big-endian. The last counter value, 2^64 - 1, is never
// handed out; it is the nonce of a container's header tag.
class NonceSequence {
public:
    static constexpr std::uint64_t kExhausted = UINT64_MAX;

    explicit NonceSequence(const Nonce& base) noexcept : base_(base) {}
    // A sequence resumed at `counter` (its next nonce is the one for `counter`).
    static NonceSequence starting_at(const Nonce& base, std::uint64_t counter) noexcept;

    std::expected<Nonce, CryptoError> next() noexcept;
    std::uint64_t counter() const noexcept { return counter_; }

    // The nonce for counter value `counter`.
    static Nonce nonce_at(const Nonce& base, std::uint64_t counter) noexcept;
    // The header tag's nonce: the base with bytes 4 to 11 inverted.
    static Nonce header_tag_nonce(const Nonce& base) noexcept { return nonce_at(base, kExhausted); }

private:
    Nonce base_;
    std::uint64_t counter_ = 0;
};

// Argon2id v0x13, 32-byte output, no secret, no associated data, one thread.
std::expected<DerivedKey, CryptoError> derive_key(std::string_view password, const Salt& salt,
                                                  const Argon2Params& params);

// AES-256-GCM sealing: a new buffer holding the ciphertext and then the 16-byte tag.
std::expected<Bytes, CryptoError> encrypt_buffer(const DerivedKey& key, const Nonce& nonce,
                                                 ByteSpan plaintext, ByteSpan aad);
// AES-256-GCM opening of ciphertext followed by its tag: the plaintext, in a buffer
// wiped when released. Any mismatch gives AuthenticationFailed.
std::expected<SecureBytes, CryptoError> decrypt_buffer(const DerivedKey& key, const Nonce& nonce,
                                                       ByteSpan sealed, ByteSpan aad);

// The same two operations writing into the caller's memory, for the streaming code:
// `seal_into` writes plaintext.size() + 16 bytes to `out` (which may be the plaintext's own
// memory); `open_into` writes sealed.size() - 16 bytes to `out` (which may be the sealed
// bytes' own memory).
std::expected<void, CryptoError> seal_into(const DerivedKey& key, const Nonce& nonce, ByteSpan plaintext,
                                           ByteSpan aad, MutableByteSpan out);
std::expected<void, CryptoError> open_into(const DerivedKey& key, const Nonce& nonce, ByteSpan sealed,
                                           ByteSpan aad, MutableByteSpan out);

Salt generate_salt() noexcept;
Nonce generate_base_nonce() noexcept;

// Overwrites every byte of `buffer` with zero.
void purge(MutableByteSpan buffer) noexcept;

// Constant-time equality of two byte runs of the same length (false when lengths differ).
bool constant_time_equal(ByteSpan a, ByteSpan b) noexcept;

// SHA-256 of the concatenation of `parts`.
std::array<std::uint8_t, 32> sha256(std::initializer_list<ByteSpan> parts);

}  // namespace noctavel_core::crypto
