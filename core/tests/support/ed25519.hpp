// A real signature scheme for the tests of the version-3 container: Ed25519 from OpenSSL.
// The engine itself knows no scheme; it only calls a Signer and a verifier.
#pragma once

#include <functional>
#include <memory>

#include "noctavel_core/v3.hpp"

namespace noctavel_test {

using noctavel_core::Bytes;
using noctavel_core::ByteSpan;

// A fresh Ed25519 key pair.
class Ed25519Key {
public:
    Ed25519Key();
    // The 32-byte public key.
    Bytes public_key() const;
    // The 64-byte signature of `message`.
    Bytes sign(ByteSpan message) const;

private:
    std::shared_ptr<void> pkey_;
};

// True when `signature` is a valid Ed25519 signature of `message` under `public_key`.
bool ed25519_verify(ByteSpan public_key, ByteSpan message, ByteSpan signature);

class Ed25519Verifier;

// A sender that signs the transcript digest with its own key. Its sender id is its public
// key unless a test sets another; the hooks let a test replace the signature or look at the
// world at the moment the engine asks.
class Ed25519Signer final : public noctavel_core::v3::Signer {
public:
    Ed25519Signer();

    Bytes sender_id() override;
    Bytes sign(const noctavel_core::v3::Digest& transcript_digest) override;

    // A verifier that accepts exactly this sender's signatures.
    Ed25519Verifier verifier() const;

    Ed25519Key key;
    Bytes id;
    std::function<Bytes(Bytes)> alter;  // given the real signature, gives the one handed out
    std::function<void()> on_sender_id;
    std::function<void()> on_sign;
    int sender_id_calls = 0;
    int sign_calls = 0;
};

// Accepts a signature when the sender id is the expected one and the signature of the
// transcript digest is valid under the expected public key.
class Ed25519Verifier final : public noctavel_core::v3::SignatureVerifier {
public:
    Ed25519Verifier(Bytes public_key, Bytes sender_id)
        : public_key_(std::move(public_key)), sender_id_(std::move(sender_id)) {}

    bool verify(ByteSpan sender_id, const noctavel_core::v3::Digest& transcript_digest, ByteSpan signature) override;

    std::function<void()> on_verify;
    int calls = 0;

private:
    Bytes public_key_;
    Bytes sender_id_;
};

}  // namespace noctavel_test
