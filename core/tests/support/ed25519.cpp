/*
 * Gives the container tests a real signer and a matching verifier on top of OpenSSL's Ed25519. The
 * signer passes the digest to its key, counts the calls and runs the hooks a test has set;
 * verifier() hands out a checker for the same key and id. OpenSSL failures throw while signing,
 * but a signature that does not verify is just false.
 */
#include "ed25519.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace noctavel_test {

namespace {

EVP_PKEY* as_pkey(const std::shared_ptr<void>& p) { return static_cast<EVP_PKEY*>(p.get()); }

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

MdCtx new_md_ctx() {
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx) throw std::runtime_error("EVP_MD_CTX_new failed");
    return ctx;
}

}  // namespace

Ed25519Key::Ed25519Key() {
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (pkey == nullptr) throw std::runtime_error("Ed25519 key generation failed");
    // Copies of the key share one OpenSSL object, which is freed with the last copy.
    pkey_ = std::shared_ptr<void>(pkey, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

Bytes Ed25519Key::public_key() const {
    Bytes out(32);
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(as_pkey(pkey_), out.data(), &len) != 1 || len != 32)
        throw std::runtime_error("Ed25519 public key not available");
    return out;
}

Bytes Ed25519Key::sign(ByteSpan message) const {
    MdCtx ctx = new_md_ctx();
    Bytes sig(64);
    std::size_t len = sig.size();
    // No digest is named because Ed25519 does its own hashing and takes the message in one call.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, as_pkey(pkey_)) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != 64)
        throw std::runtime_error("Ed25519 signing failed");
    return sig;
}

bool ed25519_verify(ByteSpan public_key, ByteSpan message, ByteSpan signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), &EVP_PKEY_free);
    // A public key of the wrong length ends here and counts as a failed verification.
    if (!pkey) return false;
    MdCtx ctx = new_md_ctx();
    return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// Relies on key being declared before id, since members are initialised in that order.
Ed25519Signer::Ed25519Signer() : id(key.public_key()) {}

Bytes Ed25519Signer::sender_id() {
    ++sender_id_calls;
    if (on_sender_id) on_sender_id();
    return id;
}

Bytes Ed25519Signer::sign(const noctavel_core::v3::Digest& transcript_digest) {
    ++sign_calls;
    if (on_sign) on_sign();
    Bytes sig = key.sign(transcript_digest);
    return alter ? alter(std::move(sig)) : sig;
}

// Copies the id as it is now; a later change to it does not reach this verifier.
Ed25519Verifier Ed25519Signer::verifier() const { return Ed25519Verifier(key.public_key(), id); }

bool Ed25519Verifier::verify(ByteSpan sender_id, const noctavel_core::v3::Digest& transcript_digest,
                             ByteSpan signature) {
    ++calls;
    if (on_verify) on_verify();
    // The four-iterator form also rejects ids of different lengths, and a wrong id skips the
    // signature check.
    return std::equal(sender_id.begin(), sender_id.end(), sender_id_.begin(), sender_id_.end()) &&
           ed25519_verify(public_key_, transcript_digest, signature);
}

}  // namespace noctavel_test
