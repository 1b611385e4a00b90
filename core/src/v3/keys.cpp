// The version-3 key schedule and transcript hash, on OpenSSL's HKDF and SHA-256.
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <cstdlib>

#include "v3/procedure.hpp"

namespace noctavel_core::v3 {

namespace detail {

namespace {

// The algorithm object is looked up once; every derivation uses a fresh context.
EVP_KDF* hkdf() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

// Runs HKDF in `mode` with `key` as its key input, `salt` and `info` (both may be empty).
// With these parameters HKDF fails only when OpenSSL cannot allocate, which leaves nothing
// sensible to do.
void run_hkdf(int mode, ByteSpan key, ByteSpan salt, ByteSpan info, MutableByteSpan out) {
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(hkdf() ? EVP_KDF_CTX_new(hkdf()) : nullptr,
                                                                  &EVP_KDF_CTX_free);
    if (!ctx) std::abort();
    char digest[] = "SHA256";
    OSSL_PARAM params[6];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    // OpenSSL reads these buffers only; its interface is not const-qualified.
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                                    key.size());
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                                        salt.size());
    if (!info.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                                        info.size());
    params[n] = OSSL_PARAM_construct_end();
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) std::abort();
}

ByteSpan label_bytes(std::string_view label) {
    return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

}  // namespace

std::array<std::uint8_t, 32> hkdf_extract(ByteSpan salt, ByteSpan ikm) {
    std::array<std::uint8_t, 32> prk{};
    run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, prk);
    return prk;
}

void hkdf_expand(ByteSpan prk, ByteSpan info, MutableByteSpan out) {
    run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, out);
}

Transcript::Transcript() : ctx_(EVP_MD_CTX_new()) {
    // A failure of the digest can only be an allocation failure inside OpenSSL.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) std::abort();
    update(label_bytes(kSignatureLabel));
}

void Transcript::update(ByteSpan data) {
    if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) std::abort();
}

Digest Transcript::finish() {
    Digest digest{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len) != 1 || len != digest.size()) std::abort();
    return digest;
}

}  // namespace detail

Keys derive_keys(const FileKey& file_key) {
    const std::array<std::uint8_t, 32> zero_salt{};
    std::array<std::uint8_t, 32> prk = detail::hkdf_extract(zero_salt, file_key.bytes());
    std::array<std::uint8_t, crypto::kKeyLen> content{};
    Commitment commitment{};
    detail::hkdf_expand(prk, detail::label_bytes(kContentKeyLabel), content);
    detail::hkdf_expand(prk, detail::label_bytes(kCommitmentLabel), commitment);
    Keys keys{crypto::DerivedKey::from_bytes(content), commitment};
    crypto::purge(content);
    crypto::purge(prk);
    return keys;
}

}  // namespace noctavel_core::v3
