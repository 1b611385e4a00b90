/*
 * Checks the crypto layer in two ways: against known answers (a vector file, fixed digests and
 * direct calls to the Argon2 library) and against its own rules for cost bounds, nonce counting,
 * failed authentication and wiping of keys. Vector values arrive as hex text and pass through the
 * small helpers at the top into the fixed-size types the engine takes. The tests share no state
 * and can run in any order. Wherever a result is read through * or ->, or its error is read, an
 * ASSERT on it comes first, because reading the absent side of a std::expected is undefined
 * behaviour.
 */
#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "noctavel_core/crypto.hpp"
#include "test_support.hpp"

namespace {

using namespace noctavel_core;
using namespace noctavel_core::crypto;
using noctavel_test::kCheapest;

Bytes from_hex(const std::string& hex) {
    Bytes out;
    // The vector file separates its fields by whitespace, so an empty field needs a visible mark:
    // "-" gives zero bytes.
    if (hex == "-") return out;
    // Two digits make one byte: "0aff" gives 10, then 255. The bound i + 1 drops a last digit
    // without a partner, and std::stoi throws on a pair that does not start as a hex number, which
    // fails the test.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> to_array(const Bytes& b) {
    std::array<std::uint8_t, N> a{};
    // This check reports a wrong length but does not stop the function, so the copy below takes
    // the smaller of the two sizes and the array starts zeroed: 10 bytes into a 12-byte array
    // leave two zeros at the end and read nothing past the input.
    EXPECT_EQ(b.size(), N);
    std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
    return a;
}

// The span points into a temporary array, which lives until the end of the full return expression
// and so outlasts the call to from_bytes.
DerivedKey key_of(const Bytes& bytes) { return DerivedKey::from_bytes(std::span<const std::uint8_t, 32>(to_array<32>(bytes))); }

// ------------------------------------------------------------- published vectors

TEST(AesGcmVectors, WycheproofGroupKey256Iv96Tag128) {
    std::ifstream in(std::string(NOCTAVEL_TEST_DATA) + "/wycheproof_aes_gcm_256.txt");
    ASSERT_TRUE(in);
    int valid = 0, invalid = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string id, key, iv, aad, msg, ct, tag, result;
        // Eight fields in the file's column order; reading them in another order would still
        // parse, but with values swapped.
        fields >> id >> key >> iv >> aad >> msg >> ct >> tag >> result;
        SCOPED_TRACE("tcId " + id);
        const DerivedKey k = key_of(from_hex(key));
        const Nonce nonce = to_array<12>(from_hex(iv));
        const Bytes a = from_hex(aad), m = from_hex(msg);
        Bytes sealed = from_hex(ct);
        const Bytes t = from_hex(tag);
        // The engine's sealed form is the ciphertext followed directly by the tag, while the file
        // keeps the two apart.
        sealed.insert(sealed.end(), t.begin(), t.end());

        // Opening runs before the branch because both outcomes need it. A valid vector must also
        // seal to the very same bytes; a vector with any other result word must be refused, and is
        // not sealed at all.
        auto opened = decrypt_buffer(k, nonce, sealed, a);
        if (result == "valid") {
            ++valid;
            auto enc = encrypt_buffer(k, nonce, m, a);
            ASSERT_TRUE(enc);
            EXPECT_EQ(*enc, sealed);
            ASSERT_TRUE(opened);
            EXPECT_EQ(Bytes(opened->begin(), opened->end()), m);
        } else {
            ++invalid;
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), CryptoError::Kind::AuthenticationFailed);
        }
    }
    // Guards against an unreadable or truncated vector file, not a count of tests.
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

TEST(Argon2idVectors, Rfc9106WithSecretAndAssociatedData) {
    // RFC 9106, section 5.3: the library itself, since the vector uses a secret and
    // associated data, which the engine never passes.
    std::array<std::uint8_t, 32> password;
    password.fill(0x01);
    std::array<std::uint8_t, 16> salt;
    salt.fill(0x02);
    std::array<std::uint8_t, 8> secret;
    secret.fill(0x03);
    std::array<std::uint8_t, 12> ad;
    ad.fill(0x04);
    std::array<std::uint8_t, 32> out{};

    // Zero initialisation matters: with null allocation callbacks the library uses its own
    // allocator, and with zero flags it leaves the password and secret buffers alone.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = 32;
    ctx.pwd = password.data();
    ctx.pwdlen = 32;
    ctx.salt = salt.data();
    ctx.saltlen = 16;
    ctx.secret = secret.data();
    ctx.secretlen = 8;
    ctx.ad = ad.data();
    ctx.adlen = 12;
    ctx.t_cost = 3;
    // Argon2 needs at least 8 blocks of 1 KiB per lane, so 32 is the smallest memory for 4 lanes.
    // It is far below the 8192 KiB the engine demands, so derive_key could not run this cost.
    ctx.m_cost = 32;
    ctx.lanes = 4;
    // The lane count changes the output; the thread count only decides how the lanes are computed,
    // so one thread gives the same tag.
    ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    EXPECT_EQ(Bytes(out.begin(), out.end()),
              from_hex("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
}

TEST(Sha256Vectors, Fips180Examples) {
    const std::string million_a(1'000'000, 'a');
    // The lengths reach different padding paths. The 56-byte message, for example, needs one
    // marker byte and an 8-byte length, 65 bytes in all, and so spills into a second 64-byte
    // block.
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstn"
         "opqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [msg, digest] : cases) {
        ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size());
        auto d = sha256({bytes});
        EXPECT_EQ(Bytes(d.begin(), d.end()), from_hex(digest)) << msg.size();
        // The same message split in two parts gives the same digest.
        auto split = sha256({bytes.first(msg.size() / 3), bytes.subspan(msg.size() / 3)});
        EXPECT_EQ(split, d);
    }
}

// ------------------------------------------------------------------ cost policy

TEST(Argon2Policy, BoundsAreInclusiveAndCheckedBeforeHashing) {
    struct Case {
        Argon2Params params;
        bool accepted;
    };
    // The first two rows are the lowest and highest corners of the policy. The next six each push
    // one field a single step past its bound, so a wrong comparison points to one field; the last
    // has all fields at zero.
    const Case cases[] = {
        {{8192, 1, 1}, true},        {{1048576, 50, 16}, true},  {{8191, 1, 1}, false},
        {{1048577, 1, 1}, false},    {{8192, 0, 1}, false},      {{8192, 51, 1}, false},
        {{8192, 1, 0}, false},       {{8192, 1, 17}, false},     {{0, 0, 0}, false},
    };
    const Salt salt{};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.params.memory_kib) + "/" + std::to_string(c.params.time_cost) + "/" +
                     std::to_string(c.params.lanes));
        // Accepted corners are only validated here, never hashed.
        EXPECT_EQ(c.params.validate().has_value(), c.accepted);
        if (!c.accepted) {
            // A refused cost fails at once; the 1 GiB / 50-pass case would take minutes if hashed.
            auto key = derive_key("pw", salt, c.params);
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error(), CryptoError::Kind::Argon2ParamsOutOfPolicy);
        }
    }
    // Shows that derive_key does succeed within the policy, so the refusals above come from the
    // cost and not from a call that fails on anything.
    EXPECT_TRUE(derive_key("pw", salt, kCheapest).has_value());
}

TEST(DeriveKey, DeterministicAndSensitiveToEveryInput) {
    Salt salt{};
    salt[0] = 7;
    auto base = derive_key("correct horse", salt, kCheapest);
    auto again = derive_key("correct horse", salt, kCheapest);
    ASSERT_TRUE(base && again);
    EXPECT_TRUE(std::ranges::equal(base->bytes(), again->bytes()));

    Salt other_salt = salt;
    // One bit in the last salt byte, so a derivation that ignored the end of the salt would be
    // caught. The changed password likewise differs only in its last letter.
    other_salt[15] ^= 1;
    const std::pair<const char*, std::expected<DerivedKey, CryptoError>> variants[] = {
        {"salt", derive_key("correct horse", other_salt, kCheapest)},
        {"password", derive_key("correct horsf", salt, kCheapest)},
        {"cost", derive_key("correct horse", salt, {8192, 2, 1})},
        {"lanes", derive_key("correct horse", salt, {8192, 1, 2})},
        {"empty password", derive_key("", salt, kCheapest)},
    };
    for (const auto& [what, key] : variants) {
        ASSERT_TRUE(key) << what;
        EXPECT_FALSE(std::ranges::equal(base->bytes(), key->bytes())) << what;
    }
}

TEST(DeriveKey, GivesTheStandardArgon2idOutputWhateverTheMemory) {
    // The engine hands the library its own memory; the key must be the one the library
    // computes on memory of its own, for the cheapest cost and the application's.
    const std::string password = "Noctavel-bench-passw0rd-2024";
    Salt salt{};
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(0xA0 + i);
    // 9000 KiB over 3 lanes is 3,000 blocks a lane, or four slices of 750, sizes that are not
    // powers of two, unlike those of 65536 KiB over 4 lanes.
    for (const Argon2Params& params : {kCheapest, Argon2Params{65536, 3, 4}, Argon2Params{9000, 1, 3}}) {
        SCOPED_TRACE(std::to_string(params.memory_kib) + "/" + std::to_string(params.time_cost) + "/" +
                     std::to_string(params.lanes));
        std::array<std::uint8_t, 32> expected{};
        // The library takes passes before memory, the reverse of the order in Argon2Params;
        // swapped integers would still compile.
        ASSERT_EQ(argon2id_hash_raw(params.time_cost, params.memory_kib, params.lanes, password.data(),
                                    password.size(), salt.data(), salt.size(), expected.data(), expected.size()),
                  ARGON2_OK);
        auto key = derive_key(password, salt, params);
        ASSERT_TRUE(key);
        EXPECT_TRUE(std::ranges::equal(key->bytes(), expected));
    }
}

// --------------------------------------------------------------------- nonces

TEST(NonceSequenceTest, CountsInTheLastEightBytes) {
    // Over an all-zero base the nonce shows the counter itself, so the first three must read 0, 1
    // and 2 in the last byte.
    NonceSequence seq(Nonce{});
    Nonce expected{};
    EXPECT_EQ(seq.next().value(), expected);
    expected[11] = 1;
    EXPECT_EQ(seq.next().value(), expected);
    expected[11] = 2;
    EXPECT_EQ(seq.next().value(), expected);

    Nonce base{};
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<std::uint8_t>(0x10 + i);
    // Each counter byte has its own value, which exposes the byte order: byte 4 gets 1 and byte 11
    // gets 8. The last byte also tells XOR from addition, since 0x1B ^ 8 is 0x13 while 0x1B + 8 is
    // 0x23.
    const Nonce n = NonceSequence::nonce_at(base, 0x0102030405060708ULL);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(n[i], base[i]);
    for (std::size_t i = 4; i < 12; ++i) EXPECT_EQ(n[i], base[i] ^ (i - 3)) << i;
}

TEST(NonceSequenceTest, LastValueIsReservedForTheHeaderTag) {
    Nonce base{};
    base.fill(0x5A);
    auto seq = NonceSequence::starting_at(base, UINT64_MAX - 1);
    Nonce expected = base;
    // UINT64_MAX - 1 is seven 0xFF bytes and then 0xFE, so 0x5A becomes 0xA5 in bytes 4 to 10 and
    // 0xA4 in byte 11.
    for (std::size_t i = 4; i < 11; ++i) expected[i] ^= 0xFF;
    expected[11] ^= 0xFE;
    EXPECT_EQ(seq.next().value(), expected);
    // Asked repeatedly, because a counter that wrapped to 0 after the first refusal would hand out
    // the base nonce again, and a repeated nonce under one key breaks AES-GCM.
    for (int i = 0; i < 3; ++i) {
        auto r = seq.next();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CryptoError::Kind::NonceSequenceExhausted);
        EXPECT_EQ(seq.counter(), UINT64_MAX);
    }
    // The header tag uses the counter value UINT64_MAX, the one next() refuses, so its nonce
    // cannot match one from the sequence on the same base.
    Nonce tag_nonce = base;
    for (std::size_t i = 4; i < 12; ++i) tag_nonce[i] ^= 0xFF;
    EXPECT_EQ(NonceSequence::header_tag_nonce(base), tag_nonce);
}

// -------------------------------------------------------------------- AES-GCM

TEST(AesGcm, EmptyPlaintextIsTheTagAlone) {
    const DerivedKey key = RawKey::generate_random().into_derived_key();
    const Nonce nonce = generate_base_nonce();
    const Bytes aad = {1, 2, 3};
    auto sealed = encrypt_buffer(key, nonce, {}, aad);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 16u);
    auto opened = decrypt_buffer(key, nonce, *sealed, aad);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

TEST(AesGcm, AnyChangeFailsAuthentication) {
    const DerivedKey key = RawKey::generate_random().into_derived_key();
    const DerivedKey other_key = RawKey::generate_random().into_derived_key();
    const Nonce nonce = generate_base_nonce();
    const Bytes plain = noctavel_test::pseudo_random_bytes(100, 1);
    const Bytes aad = {9, 8, 7, 6};
    const Bytes sealed = encrypt_buffer(key, nonce, plain, aad).value();

    // Takes its argument by value, so the original stays intact for the other cases, and works for
    // both Bytes and Nonce.
    auto flip = [](auto v, std::size_t i) {
        v[i] ^= 0x01;
        return v;
    };
    struct Case {
        const char* what;
        const DerivedKey* key;
        Nonce nonce;
        Bytes sealed;
        Bytes aad;
    };
    // Each row differs from the valid call in one argument only. The 15-byte input is one byte
    // short of a tag, and it and the empty input must give the same error as a forged tag.
    const Case cases[] = {
        {"ciphertext", &key, nonce, flip(sealed, 0), aad},
        {"tag", &key, nonce, flip(sealed, sealed.size() - 1), aad},
        {"nonce", &key, flip(nonce, 11), sealed, aad},
        {"aad", &key, nonce, sealed, flip(aad, 2)},
        {"key", &other_key, nonce, sealed, aad},
        {"short input", &key, nonce, Bytes(sealed.begin(), sealed.begin() + 15), aad},
        {"empty input", &key, nonce, Bytes{}, aad},
    };
    for (const auto& c : cases) {
        auto r = decrypt_buffer(*c.key, c.nonce, c.sealed, c.aad);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), CryptoError::Kind::AuthenticationFailed) << c.what;
    }
    // The unchanged input must still open; otherwise the refusals above would prove nothing.
    const SecureBytes opened = decrypt_buffer(key, nonce, sealed, aad).value();
    EXPECT_EQ(Bytes(opened.begin(), opened.end()), plain);
}

TEST(AesGcm, FailedOpeningLeavesNoPlaintextInTheOutput) {
    const DerivedKey key = RawKey::generate_random().into_derived_key();
    const Nonce nonce{};
    const Bytes plain(64, 0xAB);
    Bytes sealed = encrypt_buffer(key, nonce, plain, {}).value();
    // Only the tag is damaged, so the ciphertext would still decrypt to the real plaintext.
    sealed.back() ^= 1;
    // The fill tells three outcomes apart: 0xAB would be leaked plaintext, 0xCC an untouched
    // buffer, and 0 the wiped one that is required. Its 64 bytes are the 80 sealed bytes less the
    // 16-byte tag.
    Bytes out(64, 0xCC);
    auto r = open_into(key, nonce, sealed, {}, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(out, Bytes(64, 0));
}

// ----------------------------------------------------------------------- keys

TEST(Keys, IntoDerivedKeyMovesTheBytesAndWipesTheRawKey) {
    RawKey raw = RawKey::generate_random();
    // Copied out before the move, since the source is wiped by it and nothing would be left to
    // compare with.
    const auto before = to_array<32>(Bytes(raw.bytes().begin(), raw.bytes().end()));
    // An all-zero key would let the wiping checks below pass without any wiping.
    ASSERT_NE(before, (std::array<std::uint8_t, 32>{}));
    DerivedKey key = std::move(raw).into_derived_key();
    EXPECT_TRUE(std::ranges::equal(key.bytes(), before));
    // Reads the moved-from object on purpose: bytes() must stay readable after the move and show
    // zeros. The same holds for the DerivedKey moved below.
    EXPECT_TRUE(std::ranges::all_of(raw.bytes(), [](std::uint8_t b) { return b == 0; }));

    DerivedKey moved = std::move(key);
    EXPECT_TRUE(std::ranges::equal(moved.bytes(), before));
    EXPECT_TRUE(std::ranges::all_of(key.bytes(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Keys, PurgeZeroesEveryByte) {
    Bytes b = noctavel_test::pseudo_random_bytes(1000, 3);
    purge(b);
    EXPECT_EQ(b, Bytes(1000, 0));
    // An empty span must be accepted as well.
    purge({});
}

TEST(Keys, RandomValuesDiffer) {
    // Two equal draws would be a fault in practice: with 12 random bytes, a pair of nonces matches
    // by chance once in 2^96.
    EXPECT_NE(generate_salt(), generate_salt());
    EXPECT_NE(generate_base_nonce(), generate_base_nonce());
}

}  // namespace
