/*
 * Derives keys from passwords with Argon2id and seals or opens byte buffers with AES-256-GCM,
 * along with the nonces, random values and hash that this needs. A password and a salt go through
 * derive_key to a DerivedKey, which seal_into and open_into take together with a nonce;
 * encrypt_buffer and decrypt_buffer size an output and call those two. The key types wipe their
 * bytes when they are moved from or destroyed. One key must not seal twice under the same nonce,
 * so NonceSequence counts up from a base and stops before its counter can wrap.
 */
#include "noctavel_core/crypto.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "platform/platform.hpp"

namespace noctavel_core::crypto {

namespace {

// Sealing and opening report each of their failures with this one value, so a short buffer and a
// wrong tag look the same to the caller.
constexpr CryptoError kAuthFailed = CryptoError::Kind::AuthenticationFailed;

// The cipher's algorithm object is looked up once; every call still keys a fresh context.
const EVP_CIPHER* aes_256_gcm() {
    // The static is initialised once, even with several threads. A failed fetch leaves it null for
    // the rest of the process, so seal_into and open_into test for null.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// The EVP interface counts in int; longer runs go through in pieces.
constexpr std::size_t kMaxPiece = INT_MAX / 2;

// A null output pointer tells EVP that the bytes are additional data: authenticated, not
// encrypted. This must run after the key and nonce are set and before transform.
bool feed_aad(EVP_CIPHER_CTX* ctx, ByteSpan aad, bool encrypt) {
    while (!aad.empty()) {
        std::size_t n = std::min(aad.size(), kMaxPiece);
        int outl = 0;
        int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &outl, aad.data(), static_cast<int>(n))
                         : EVP_DecryptUpdate(ctx, nullptr, &outl, aad.data(), static_cast<int>(n));
        if (ok != 1) return false;
        aad = aad.subspan(n);
    }
    return true;
}

// GCM works as a stream cipher, so each piece yields as many bytes as it takes and any other count
// is a failure. `out` may be the start of `in` itself, which lets callers work in place.
bool transform(EVP_CIPHER_CTX* ctx, ByteSpan in, std::uint8_t* out, bool encrypt) {
    while (!in.empty()) {
        std::size_t n = std::min(in.size(), kMaxPiece);
        int outl = 0;
        int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &outl, in.data(), static_cast<int>(n))
                         : EVP_DecryptUpdate(ctx, out, &outl, in.data(), static_cast<int>(n));
        if (ok != 1 || static_cast<std::size_t>(outl) != n) return false;
        in = in.subspan(n);
        out += n;
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------------ Argon2Params

std::expected<void, CryptoError> Argon2Params::validate() const {
    // The bounds themselves are accepted. derive_key calls this first, so parameters read from a
    // file cannot ask for more memory or time than the policy allows.
    if (memory_kib < kMinMemoryKib || memory_kib > kMaxMemoryKib || time_cost < kMinTimeCost ||
        time_cost > kMaxTimeCost || lanes < kMinLanes || lanes > kMaxLanes)
        return std::unexpected(CryptoError::Kind::Argon2ParamsOutOfPolicy);
    return {};
}

// ------------------------------------------------------------------------ keys

DerivedKey DerivedKey::from_bytes(std::span<const std::uint8_t, kKeyLen> bytes) noexcept {
    DerivedKey key;
    std::memcpy(key.bytes_.data(), bytes.data(), kKeyLen);
    return key;
}

// The source is wiped after the copy, so a move leaves one live copy of the key.
DerivedKey::DerivedKey(DerivedKey&& other) noexcept : bytes_(other.bytes_) {
    purge(other.bytes_);
}

DerivedKey& DerivedKey::operator=(DerivedKey&& other) noexcept {
    // Without this test a self-assignment would wipe the key it is meant to keep.
    if (this != &other) {
        bytes_ = other.bytes_;
        purge(other.bytes_);
    }
    return *this;
}

DerivedKey::~DerivedKey() { purge(bytes_); }

RawKey RawKey::generate_random() noexcept {
    RawKey key;
    platform::random_bytes(key.bytes_);
    return key;
}

RawKey::RawKey(RawKey&& other) noexcept : bytes_(other.bytes_) { purge(other.bytes_); }

RawKey::~RawKey() { purge(bytes_); }

// Callable on an rvalue only, since the raw key holds no usable bytes afterwards.
DerivedKey RawKey::into_derived_key() && noexcept {
    DerivedKey key = DerivedKey::from_bytes(bytes_);
    purge(bytes_);
    return key;
}

// ---------------------------------------------------------------- NonceSequence

NonceSequence NonceSequence::starting_at(const Nonce& base, std::uint64_t counter) noexcept {
    // Resumes a sequence: the first next() returns the nonce for `counter` itself, not the one
    // after it.
    NonceSequence seq(base);
    seq.counter_ = counter;
    return seq;
}

// The counter is XORed big-endian into bytes 4 to 11 and the first four bytes stay as in the base.
// Counter 0x0102 changes byte 10 by 0x01 and byte 11 by 0x02. Different counters therefore give
// different nonces for one base.
Nonce NonceSequence::nonce_at(const Nonce& base, std::uint64_t counter) noexcept {
    Nonce nonce = base;
    for (int i = 0; i < 8; ++i)
        nonce[static_cast<std::size_t>(4 + i)] ^= static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return nonce;
}

std::expected<Nonce, CryptoError> NonceSequence::next() noexcept {
    // Tested before the increment: once the limit is reached every further call fails, so the
    // counter never wraps round to nonces already given out.
    if (counter_ == kExhausted) return std::unexpected(CryptoError::Kind::NonceSequenceExhausted);
    Nonce nonce = nonce_at(base_, counter_);
    ++counter_;
    return nonce;
}

// --------------------------------------------------------------- key derivation

namespace {

// The derivation's memory comes from a work area of the platform (large pages where there
// are some). The library wipes the memory before it gives it back.
int allocate_derivation_memory(std::uint8_t** memory, std::size_t size) {
    // A null area becomes the library's own error code, which makes argon2_ctx fail and derive_key
    // return KeyDerivationFailed.
    void* area = platform::map_work_area(size);
    if (area == nullptr) return ARGON2_MEMORY_ALLOCATION_ERROR;
    *memory = static_cast<std::uint8_t*>(area);
    return ARGON2_OK;
}

void free_derivation_memory(std::uint8_t* memory, std::size_t size) { platform::unmap_work_area(memory, size); }

}  // namespace

// The same password, salt and parameters give the same key, which is how a file is opened again
// later. Changing the variant, the version or the output length here would change the key for
// existing files.
std::expected<DerivedKey, CryptoError> derive_key(std::string_view password, const Salt& salt,
                                                  const Argon2Params& params) {
    if (auto ok = params.validate(); !ok) return std::unexpected(ok.error());

    std::array<std::uint8_t, kKeyLen> out{};
    // The context takes a non-const salt pointer, so it gets a copy rather than the caller's salt.
    Salt salt_copy = salt;
    // Zeroing the context leaves the optional secret and associated data empty; both would
    // otherwise enter the result.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    // The library only reads the password (no clearing flag is set).
    ctx.pwd = password.empty() ? nullptr
                               : reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = salt_copy.data();
    ctx.saltlen = static_cast<std::uint32_t>(salt_copy.size());
    ctx.t_cost = params.time_cost;
    ctx.m_cost = params.memory_kib;
    // Lanes are part of the result, threads are not: one thread computes all lanes in turn and
    // gets the same key.
    ctx.lanes = params.lanes;
    ctx.threads = 1;  // the engine starts no thread of its own
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    ctx.allocate_cbk = allocate_derivation_memory;
    ctx.free_cbk = free_derivation_memory;

    // The cast to 32 bits above would cut a longer password short, so such a length is refused
    // without running the library.
    bool too_long = password.size() > UINT32_MAX;
    int rc = too_long ? ARGON2_PWD_TOO_LONG : argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) {
        purge(out);
        return std::unexpected(CryptoError::Kind::KeyDerivationFailed);
    }
    DerivedKey key = DerivedKey::from_bytes(out);
    purge(out);
    return key;
}

// ---------------------------------------------------------------------- AES-GCM

std::expected<void, CryptoError> seal_into(const DerivedKey& key, const Nonce& nonce, ByteSpan plaintext,
                                           ByteSpan aad, MutableByteSpan out) {
    // `out` receives the ciphertext followed by the tag, so it needs kTagLen bytes more than the
    // plaintext.
    if (out.size() < plaintext.size() + kTagLen) return std::unexpected(kAuthFailed);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || aes_256_gcm() == nullptr) return std::unexpected(kAuthFailed);
    // No nonce length is set, so GCM's default of 12 bytes applies.
    if (EVP_EncryptInit_ex2(ctx.get(), aes_256_gcm(), key.bytes().data(), nonce.data(), nullptr) != 1)
        return std::unexpected(kAuthFailed);
    if (!feed_aad(ctx.get(), aad, true)) return std::unexpected(kAuthFailed);
    std::size_t n = plaintext.size();
    if (!transform(ctx.get(), plaintext, out.data(), true)) return std::unexpected(kAuthFailed);
    int outl = 0;
    // GCM holds no bytes back, so the final step writes nothing and only completes the tag, which
    // can be read after it and not before.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &outl) != 1 || outl != 0)
        return std::unexpected(kAuthFailed);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), out.data() + n) != 1)
        return std::unexpected(kAuthFailed);
    return {};
}

std::expected<void, CryptoError> open_into(const DerivedKey& key, const Nonce& nonce, ByteSpan sealed,
                                           ByteSpan aad, MutableByteSpan out) {
    // This must come before the subtraction, which would wrap for an input shorter than a tag.
    if (sealed.size() < kTagLen) return std::unexpected(kAuthFailed);
    std::size_t n = sealed.size() - kTagLen;
    if (out.size() < n) return std::unexpected(kAuthFailed);
    // EVP takes the expected tag through a non-const pointer, hence the copy.
    Tag tag;
    std::memcpy(tag.data(), sealed.data() + n, kTagLen);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || aes_256_gcm() == nullptr) return std::unexpected(kAuthFailed);
    bool ok = EVP_DecryptInit_ex2(ctx.get(), aes_256_gcm(), key.bytes().data(), nonce.data(), nullptr) == 1 &&
              feed_aad(ctx.get(), aad, false) && transform(ctx.get(), sealed.first(n), out.data(), false) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
    // The final step is where the tag is compared. By then the decrypted bytes are already in
    // `out`, so a failure at this point has to wipe them.
    int outl = 0;
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &outl) == 1 && outl == 0;
    if (!ok) {
        // Plaintext that failed authentication never leaves this function.
        purge(out.first(n));
        return std::unexpected(kAuthFailed);
    }
    return {};
}

std::expected<Bytes, CryptoError> encrypt_buffer(const DerivedKey& key, const Nonce& nonce,
                                                 ByteSpan plaintext, ByteSpan aad) {
    Bytes out(plaintext.size() + kTagLen);
    if (auto r = seal_into(key, nonce, plaintext, aad, out); !r) return std::unexpected(r.error());
    return out;
}

std::expected<SecureBytes, CryptoError> decrypt_buffer(const DerivedKey& key, const Nonce& nonce,
                                                       ByteSpan sealed, ByteSpan aad) {
    // open_into makes the same test, but the size computed for the buffer below would wrap before
    // it is reached.
    if (sealed.size() < kTagLen) return std::unexpected(kAuthFailed);
    SecureBytes out(sealed.size() - kTagLen);
    if (auto r = open_into(key, nonce, sealed, aad, out); !r) return std::unexpected(r.error());
    return out;
}

// ------------------------------------------------------------------- randomness

Salt generate_salt() noexcept {
    Salt salt;
    platform::random_bytes(salt);
    return salt;
}

// Nonces of a sequence are derived from this base, so a container draws a new one instead of
// reusing an old one.
Nonce generate_base_nonce() noexcept {
    Nonce nonce;
    platform::random_bytes(nonce);
    return nonce;
}

// ------------------------------------------------------------------- utilities

void purge(MutableByteSpan buffer) noexcept { secure_wipe(buffer.data(), buffer.size()); }

bool constant_time_equal(ByteSpan a, ByteSpan b) noexcept {
    // Only the contents are compared in constant time; a difference in length returns at once.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Hashes the parts as one run of bytes with no separators: {"ab", "c"} and {"a", "bc"} give the
// same digest. Callers that need to tell them apart must use parts of fixed length.
std::array<std::uint8_t, 32> sha256(std::initializer_list<ByteSpan> parts) {
    std::array<std::uint8_t, 32> digest{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int len = 0;
    // A failure of the digest here can only be an allocation failure inside OpenSSL.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
    for (ByteSpan part : parts)
        if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) std::abort();
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) std::abort();
    return digest;
}

}  // namespace noctavel_core::crypto
