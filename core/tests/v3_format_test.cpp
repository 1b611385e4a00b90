// The version-3 format: key schedule, header, on-disk layout, and the streaming writer and
// verifying reader.
#include <cstring>

#include "endian.hpp"
#include "v3_helpers.hpp"

namespace {

using namespace v3_test;
using noctavel_test::FailingReader;

// Copies the viewed bytes so that keys and hashes can be compared with the Bytes that from_hex
// gives.
Bytes span_bytes(ByteSpan s) { return Bytes(s.begin(), s.end()); }

// The upper bound is excluded, and the int counter lets it be 0x100: range(0xb0, 0x100) gives 80
// bytes ending in 0xff.
Bytes range(int from, int to) {
    Bytes b;
    for (int i = from; i < to; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

// ------------------------------------------------------------------ keys

TEST(Hkdf, Rfc5869Sha256Vectors) {
    struct Case {
        const char* name;
        Bytes ikm, salt, info;
        const char* prk;
        const char* okm;
    };
    // The output lengths of 42, 82 and 42 bytes all need more than one 32-byte SHA-256 block and
    // end inside one, so both the chaining of blocks and the final cut are exercised.
    const Case cases[] = {
        {"test case 1", Bytes(22, 0x0b), range(0x00, 0x0d), range(0xf0, 0xfa),
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"test case 2", range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100),
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c"
         "2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"test case 3 (no salt, no info)", Bytes(22, 0x0b), {}, {},
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prk = detail::hkdf_extract(c.salt, c.ikm);
        EXPECT_EQ(span_bytes(prk), from_hex(c.prk));
        const Bytes expected = from_hex(c.okm);
        // hkdf_expand fills the span it is given, so the buffer's size sets how much key material
        // is asked for. It works from the extracted key just computed, so a wrong extract shows in
        // both checks.
        Bytes okm(expected.size());
        detail::hkdf_expand(prk, c.info, okm);
        EXPECT_EQ(okm, expected);
    }
}

// The labels are part of the format: these values were computed once, independently of the
// engine, from the file key 00 01 .. 1f.
TEST(KeySchedule, KnownAnswer) {
    const Keys keys = derive_keys(file_key(key_bytes(0)));
    EXPECT_EQ(span_bytes(keys.content_key.bytes()),
              from_hex("c5ab09caad082f3179bc1c2c792ac2f9ce819d0893321eff7f727df01bf6e710"));
    EXPECT_EQ(span_bytes(keys.commitment), from_hex("e3c218306dfb84c671530663d756868555253b8581f3ccc64f3b2295a1ebe548"));

    // One changed bit in the last byte must change the commitment, which shows that the key counts
    // up to its end.
    KeyBytes other = key_bytes(0);
    other[31] ^= 1;
    EXPECT_NE(derive_keys(file_key(other)).commitment, keys.commitment);
}

// ---------------------------------------------------------------- header

TEST(HeaderV3Layout, ExactBytes) {
    HeaderV3 h;
    // The strings differ in length, so a swapped or miscounted field shifts all that follows it.
    h.recipients = {{bytes_of("alice"), bytes_of("K1")}, {bytes_of("b"), Bytes(3, 0xAA)}};
    h.sender_id = bytes_of("carol");
    // The commitment runs from 0x10 to 0x2F and the nonce from 0xC0 to 0xCB, so a byte out of
    // place can be recognised by its value.
    for (std::size_t i = 0; i < 32; ++i) h.commitment[i] = static_cast<std::uint8_t>(0x10 + i);
    for (std::size_t i = 0; i < 12; ++i) h.base_nonce[i] = static_cast<std::uint8_t>(0xC0 + i);
    h.chunk_size = 1048576;
    h.chunk_count = 2;
    // One byte more than a chunk, which agrees with the count of 2.
    h.plaintext_len = 1048577;

    Bytes expected = bytes_of("ENC1");
    expected.push_back(3);
    expected = concat(expected, h.commitment);
    // The number of recipients takes two bytes, big-endian. Each recipient is then a two-byte
    // length with its id and a two-byte length with its second string. The sender id follows the
    // last one in the same form.
    expected = concat(expected, Bytes{0, 2, 0, 5, 'a', 'l', 'i', 'c', 'e', 0, 2, 'K', '1'});
    expected = concat(expected, Bytes{0, 1, 'b', 0, 3, 0xAA, 0xAA, 0xAA, 0, 5, 'c', 'a', 'r', 'o', 'l'});
    expected = concat(expected, h.base_nonce);
    // Four bytes of chunk size (0x00100000), eight of chunk count (2) and eight of plaintext
    // length (0x100001).
    expected = concat(expected, Bytes{0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0x10, 0, 1});
    EXPECT_EQ(h.to_bytes(), expected);
    // The 73 fixed bytes are 4 + 1 for the magic and version, 32 of commitment, 2 for the
    // recipient count, 2 for the sender id's length, 12 of nonce and 20 for the three numbers.
    // Each recipient adds 4 bytes of lengths to its strings, so this header has 73 + 5 + 11 + 8 =
    // 97 bytes.
    EXPECT_EQ(expected.size(), 73u + 5 + (4 + 5 + 2) + (4 + 1 + 3));

    // The last 32 bytes are the fields of a version-1 header at offsets 30 to 61.
    format::Header v1;
    v1.base_nonce = h.base_nonce;
    v1.chunk_size = h.chunk_size;
    v1.chunk_count = h.chunk_count;
    v1.plaintext_len = h.plaintext_len;
    const format::HeaderBytes v1_bytes = v1.to_bytes();
    EXPECT_TRUE(std::equal(expected.end() - 32, expected.end(), v1_bytes.begin() + 30));

    // Reading takes exactly one header and nothing after it.
    const Bytes followed = concat(expected, bytes_of("tail"));
    MemoryReader in(followed);
    auto read = HeaderV3::from_reader(in);
    ASSERT_TRUE(read) << read.error().display();
    // The raw bytes are kept beside the parsed fields because the header tag is checked over them,
    // as the test of a written file does below.
    EXPECT_EQ(read->raw, expected);
    EXPECT_EQ(read->header, h);
    EXPECT_EQ(in.remaining().size(), 4u);
}

TEST(HeaderV3Layout, MaximalHeaderRoundTrips) {
    const HeaderV3 h = header_for(key_bytes(1), 5, make_recipients(64, 256, 1024), Bytes(256, 's'));
    const Bytes raw = h.to_bytes();
    // This comes to 73 + 256 + 64 * 1284 = 82,505 bytes, more than a 16-bit total could hold.
    EXPECT_EQ(raw.size(), 73u + 256 + 64 * (4 + 256 + 1024));
    // The computed length has to follow to_bytes whenever a field is added or resized.
    EXPECT_EQ(detail::encoded_len(h), raw.size());
    MemoryReader in(raw);
    auto read = HeaderV3::from_reader(in);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->header, h);
    EXPECT_EQ(read->raw, raw);
}

TEST(NewHeader, FieldsOfANewFile) {
    const Keys keys = derive_keys(file_key(key_bytes(1)));
    const auto recipients = make_recipients(2);
    // The count is the length divided by 1 MiB, rounded up, but at least 1: an empty file still
    // has one chunk, and exactly 1 MiB does not open a second. The last case needs more than 32
    // bits for the length, and no data, as only a header is made.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 1}, {1, 1}, {kMiB, 1}, {kMiB + 1, 2}, {5 * kMiB - 1, 5}, {std::uint64_t{1} << 40, std::uint64_t{1} << 20}};
    for (auto [len, count] : cases) {
        SCOPED_TRACE(len);
        auto h = new_header(keys, recipients, bytes_of("me"), len);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->recipients, recipients);
        EXPECT_EQ(h->sender_id, bytes_of("me"));
        EXPECT_EQ(h->commitment, keys.commitment);
        EXPECT_EQ(h->chunk_size, format::kChunkSize);
        EXPECT_EQ(h->chunk_count, count);
        EXPECT_EQ(h->plaintext_len, len);
    }
    // The same inputs twice must give two base nonces. Chunk nonces are derived from the base
    // nonce, so a repeated one under the same key would repeat them all.
    EXPECT_NE(new_header(keys, recipients, bytes_of("me"), 1)->base_nonce,
              new_header(keys, recipients, bytes_of("me"), 1)->base_nonce);
}

TEST(ReadLenPrefixed, ReadsOneBoundedString) {
    struct Case {
        const char* what;
        Bytes input;
        std::optional<FormatError::Kind> error;
    };
    // All four bytes of the string of 4 are present, so that refusal comes from the bound and not
    // from missing input. In {1, 3, ...} the length is 259; a reader that looked only at the low
    // byte would see 3 and accept it.
    const Case cases[] = {
        {"3 of at most 3", {0, 3, 'a', 'b', 'c', 'x'}, std::nullopt},
        {"1 byte", {0, 1, 'a'}, std::nullopt},
        {"length 0", {0, 0, 'a'}, FormatError::Kind::InvalidHeader},
        {"4 of at most 3", {0, 4, 'a', 'b', 'c', 'd'}, FormatError::Kind::InvalidHeader},
        {"length 256 + 3 (high byte)", {1, 3, 'a', 'b', 'c'}, FormatError::Kind::InvalidHeader},
        {"no input", {}, FormatError::Kind::Truncated},
        {"half a length", {0}, FormatError::Kind::Truncated},
        {"string cut", {0, 3, 'a', 'b'}, FormatError::Kind::Truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryReader in(c.input);
        // The byte already in `raw` must survive, which shows that the function appends what it
        // reads rather than replacing it. A header is gathered field by field this way.
        Bytes raw = {9};
        auto s = read_len_prefixed(in, raw, 3);
        if (c.error) {
            expect_error(s, *c.error);
            continue;
        }
        ASSERT_TRUE(s);
        // The low byte is the whole length here, since the cases that succeed have a high byte of
        // 0.
        const std::size_t len = c.input[1];
        EXPECT_EQ(*s, Bytes(c.input.begin() + 2, c.input.begin() + 2 + static_cast<long>(len)));
        EXPECT_EQ(raw, concat(Bytes{9}, ByteSpan(c.input).first(2 + len)));
        // With 6 bytes of input and a string of 3, 6 - 2 - 3 = 1 byte is left: reading stops right
        // after the string.
        EXPECT_EQ(in.remaining().size(), c.input.size() - 2 - len);
    }

    // The two length bytes arrive and the string's read then fails. That must come out as an Io
    // error carrying the reader's own message, not as Truncated, which stands for input that
    // merely ended.
    FailingReader failing({0, 3, 'a', 'b', 'c'}, 2);
    Bytes raw;
    auto s = read_len_prefixed(failing, raw, 3);
    expect_error(s, FormatError::Kind::Io);
    EXPECT_EQ(s.error().display(), "erreur système : injected read failure");
}

TEST(Inspect, ReadsOnlyTheHeader) {
    ScratchDir dir;
    const auto recipients = make_recipients(3);
    const Bytes raw = header_for(key_bytes(2), 10, recipients, bytes_of("sender")).to_bytes();
    // The filler stands where the header tag and the chunks would be. Inspection accepts it
    // because it stops at the header's end and takes no key, so what it returns has not been
    // authenticated.
    const Bytes with_garbage = concat(raw, Bytes(100, 'z'));
    write_file(dir / "c.v3", with_garbage);

    for (auto got : {inspect_recipients_bytes(with_garbage), inspect_recipients(dir / "c.v3")}) {
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(got->recipients, recipients);
        EXPECT_EQ(got->sender_id, bytes_of("sender"));
    }
    // One missing byte is enough to fail: a cut header gives an error, never a partial list of
    // recipients.
    expect_error(inspect_recipients_bytes(ByteSpan(raw).first(raw.size() - 1)), FormatError::Kind::Truncated);
    auto missing = inspect_recipients(dir / "missing");
    expect_error(missing, FormatError::Kind::Io);
    // The system's reason is kept inside the format error, so a caller can tell a missing file
    // from another failure.
    EXPECT_EQ(missing.error().io()->kind(), IoKind::NotFound);
}

// -------------------------------------------------------- file on disk

class WrittenFile : public ::testing::Test {
protected:
    // Writes `plain` with the streaming writer into dir_/"c.v3" and gives the file.
    Bytes write(const Bytes& plain, const ProgressCallback& progress = kAlwaysOn) {
        auto r = encrypt_reader_for_recipients(std::make_unique<MemoryReader>(plain), plain.size(), dir_ / "c.v3",
                                               file_key(key_), recipients_, signer_, progress);
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // only recorded here and the method goes on to read the file.
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        return read_file(dir_ / "c.v3");
    }

    // Each of the three recipients takes 4 bytes of lengths, 12 of id and 48 of second string, 192
    // in all. This must change together with recipients_ below.
    std::size_t header_len() const { return 73 + signer_.id.size() + 3 * (4 + 12 + 48); }

    ScratchDir dir_;
    KeyBytes key_ = key_bytes(3);
    std::vector<Recipient> recipients_ = make_recipients(3);
    Ed25519Signer signer_;
};

TEST_F(WrittenFile, EveryPartFollowsTheFormat) {
    // One full chunk and one of 300 bytes, so that a chunk in the middle and a short last one are
    // both covered.
    const Bytes plain = pseudo_random_bytes(kMiB + 300, 1);
    const Bytes file = write(plain);
    const std::size_t hl = header_len();
    // After the header come its 16-byte tag, the plaintext with one 16-byte tag per chunk, and the
    // signature block of 2 + 64 bytes. The check is fatal because the offsets below would
    // otherwise reach outside the file.
    ASSERT_EQ(file.size(), hl + 16 + plain.size() + 2 * 16 + 2 + 64);

    MemoryReader in(file);
    auto head = HeaderV3::from_reader(in);
    ASSERT_TRUE(head);
    const HeaderV3& h = head->header;
    EXPECT_EQ(head->raw.size(), hl);
    EXPECT_EQ(h.recipients, recipients_);
    EXPECT_EQ(h.sender_id, signer_.id);
    EXPECT_EQ(h.chunk_size, format::kChunkSize);
    EXPECT_EQ(h.chunk_count, 2u);
    EXPECT_EQ(h.plaintext_len, plain.size());

    const Keys keys = derive_keys(file_key(key_));
    EXPECT_EQ(h.commitment, keys.commitment);
    const ByteSpan all(file);
    const ByteSpan tag = all.subspan(hl, 16);
    // The header tag is an encryption of nothing with the header's raw bytes as associated data,
    // so opening it gives no plaintext and succeeds only if those bytes are unchanged.
    EXPECT_TRUE(crypto::decrypt_buffer(keys.content_key, crypto::NonceSequence::header_tag_nonce(h.base_nonce), tag,
                                       head->raw));

    // The chunks follow the version-1 rules under the content key.
    const format::HeaderHash hash = crypto::sha256({all.first(hl + 16)});
    const ByteSpan records[] = {all.subspan(hl + 16, kMiB + 16), all.subspan(hl + 16 + kMiB + 16, 300 + 16)};
    for (std::uint64_t i = 0; i < 2; ++i) {
        // The associated data also holds the index and whether the chunk is the last, so a chunk
        // that is moved, or a file cut at a chunk's end, does not open.
        const auto aad = format::chunk_aad(hash, i, i == 1);
        auto opened = crypto::decrypt_buffer(keys.content_key, crypto::NonceSequence::nonce_at(h.base_nonce, i),
                                             records[i], aad);
        ASSERT_TRUE(opened) << i;
        // The end is capped for the short chunk: the second runs from 1,048,576 to 1,048,876, not
        // to 2,097,152.
        EXPECT_EQ(to_bytes(*opened), Bytes(plain.begin() + static_cast<long>(i * kMiB),
                                           plain.begin() + static_cast<long>(std::min(plain.size(), (i + 1) * kMiB))));
    }

    // The signature block: the signer's Ed25519 signature of the transcript digest.
    EXPECT_EQ(load_be<std::uint16_t>(file.data() + file.size() - 66), 64u);
    const PendingSignature pending = pending_of(file, signer_.id);
    EXPECT_TRUE(noctavel_test::ed25519_verify(signer_.key.public_key(), pending.transcript_digest, pending.signature));
}

TEST_F(WrittenFile, EmptyPlaintextHasOneEmptyChunk) {
    std::vector<ProgressUpdate> written_calls;
    const Bytes file = write({}, [&](const ProgressUpdate& u) {
        written_calls.push_back(u);
        return true;
    });
    // The empty chunk still costs its 16-byte tag, beside the 16 of the header tag.
    EXPECT_EQ(file.size(), header_len() + 16 + 16 + 2 + 64);
    // A progress update holds the chunk's index, the number of chunks, the bytes done and the
    // bytes in total. The callback runs once even with nothing to write, and the reader must
    // report the same.
    EXPECT_EQ(written_calls, std::vector<ProgressUpdate>({{0, 1, 0, 0}}));

    MemoryReader in(file);
    Bytes sink;
    VectorWriter<Bytes> writer(sink);
    std::vector<ProgressUpdate> read_calls;
    ASSERT_TRUE(decrypt_reader(in, writer, file_key(key_), pending_of(file, signer_.id), [&](const ProgressUpdate& u) {
        read_calls.push_back(u);
        return true;
    }));
    EXPECT_TRUE(sink.empty());
    EXPECT_EQ(read_calls, std::vector<ProgressUpdate>({{0, 1, 0, 0}}));
}

TEST_F(WrittenFile, SignerIsAskedOnceBeforeAnythingExistsAndSignsAfterTheLastChunk) {
    std::vector<ProgressUpdate> calls;
    std::vector<std::string> names_at_sender_id, names_at_sign;
    std::size_t calls_at_sign = 0;
    // The hooks list the folder at the very moment the signer is called, which shows what was on
    // disk then.
    signer_.on_sender_id = [&] { names_at_sender_id = list_names(dir_.path()); };
    signer_.on_sign = [&] {
        names_at_sign = list_names(dir_.path());
        calls_at_sign = calls.size();
    };
    write(pseudo_random_bytes(kMiB + 1, 2), [&](const ProgressUpdate& u) {
        calls.push_back(u);
        return true;
    });
    EXPECT_EQ(signer_.sender_id_calls, 1);
    EXPECT_EQ(signer_.sign_calls, 1);
    // The list would also be empty if the signer had never been asked; the count of 1 above rules
    // that out.
    EXPECT_TRUE(names_at_sender_id.empty());
    ASSERT_EQ(names_at_sign.size(), 1u);
    // While the signature is made, the data exists only under the temporary name and the output's
    // own name is not there yet.
    EXPECT_TRUE(names_at_sign[0].starts_with(kTmpPrefix));
    // Both chunks had been reported by then, so the signature comes after the last progress call.
    EXPECT_EQ(calls_at_sign, 2u);
    EXPECT_EQ(calls, std::vector<ProgressUpdate>({{0, 2, kMiB, kMiB + 1}, {1, 2, kMiB + 1, kMiB + 1}}));
    EXPECT_EQ(list_names(dir_.path()), std::vector<std::string>{"c.v3"});
}

TEST_F(WrittenFile, SourceIsReadForExactlyTheAnnouncedLength) {
    // The reader fails on any read past 3,000 bytes, so success means nothing more was asked.
    const Bytes plain = pseudo_random_bytes(5000, 3);
    ASSERT_TRUE(encrypt_reader_for_recipients(std::make_unique<FailingReader>(plain, 3000), 3000, dir_ / "c.v3",
                                              file_key(key_), recipients_, signer_, kAlwaysOn));
    auto verifier = signer_.verifier();
    // Opening the result with the sender's verifier shows that the shorter announced length is
    // also the one that was signed and written.
    auto back = decrypt_bytes_from_sender(read_file(dir_ / "c.v3"), file_key(key_), verifier);
    ASSERT_TRUE(back);
    EXPECT_EQ(to_bytes(*back), Bytes(plain.begin(), plain.begin() + 3000));
}

TEST_F(WrittenFile, DecryptReaderRequiresTheExpectedTriple) {
    const Bytes plain = pseudo_random_bytes(kMiB + 10, 4);
    const Bytes file = write(plain);
    const PendingSignature good = pending_of(file, signer_.id);
    // Each case starts from the correct triple and alters one field, so a refusal can only come
    // from that field.
    auto changed = [&](auto change) {
        PendingSignature p = good;
        change(p);
        return p;
    };
    struct Case {
        const char* what;
        PendingSignature expected;
        bool ok;
    };
    const Case cases[] = {
        {"the triple written", good, true},
        {"another sender id", changed([](PendingSignature& p) { p.sender_id.push_back(0); }), false},
        {"another digest", changed([](PendingSignature& p) { p.transcript_digest[31] ^= 1; }), false},
        {"another signature", changed([](PendingSignature& p) { p.signature[0] ^= 1; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryReader in(file);
        Bytes sink;
        VectorWriter<Bytes> writer(sink);
        auto r = decrypt_reader(in, writer, file_key(key_), c.expected, kAlwaysOn);
        if (c.ok) {
            EXPECT_TRUE(r);
        } else {
            expect_error(r, FormatError::Kind::Corrupted);
        }
        // The sink holds the whole plaintext even when the triple is refused, because the
        // comparison comes after the chunks were written out. A caller must therefore not use the
        // output until decrypt_reader has succeeded.
        EXPECT_EQ(sink, plain);
    }
}

// -------------------------------------------------------- writer failures

TEST_F(WrittenFile, FailuresLeaveTheOutputAsItWas) {
    const fs::path out = dir_ / "out.v3";
    const Bytes plain = pseudo_random_bytes(2 * kMiB + 300, 5);
    struct Case {
        const char* what;
        // A function rather than a reader, since the encryption takes ownership of its source and
        // the case list is const.
        std::function<std::unique_ptr<ByteReader>()> source;
        fs::path output;
        // The number of the progress call that answers false: 1 stops after the first chunk and 3
        // after the last, while SIZE_MAX is never reached and so never cancels.
        std::size_t stop_at_call;
        FormatError::Kind kind;
        std::string text;
        int sign_calls;
    };
    // The announced length stays plain.size(), so this source ends one byte too early.
    const Bytes shorter(plain.begin(), plain.end() - 1);
    const std::string short_text = "erreur système : la source est plus courte que sa taille initiale";
    const std::string injected = "erreur système : injected read failure";
    // The plaintext makes three chunks. The failure at 2 * kMiB + 5 comes when two are already
    // encrypted, so there is a partial temporary to clean up.
    const Case cases[] = {
        {"source one byte short", [&] { return std::make_unique<MemoryReader>(shorter); }, out, SIZE_MAX,
         FormatError::Kind::Io, short_text, 0},
        {"source failing at once", [&] { return std::make_unique<FailingReader>(plain, 0); }, out, SIZE_MAX,
         FormatError::Kind::Io, injected, 0},
        {"source failing in the last chunk", [&] { return std::make_unique<FailingReader>(plain, 2 * kMiB + 5); },
         out, SIZE_MAX, FormatError::Kind::Io, injected, 0},
        {"cancelled after the first chunk", [&] { return std::make_unique<MemoryReader>(plain); }, out, 1,
         FormatError::Kind::Cancelled, "opération annulée", 0},
        {"cancelled after the last chunk", [&] { return std::make_unique<MemoryReader>(plain); }, out, 3,
         FormatError::Kind::Cancelled, "opération annulée", 0},
        {"output folder missing", [&] { return std::make_unique<MemoryReader>(plain); }, dir_ / "no" / "out.v3",
         SIZE_MAX, FormatError::Kind::Io,
         "erreur système : No such file or directory (os error 2) at path \"" + (dir_ / "no").string() + "\"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so that damage done by one case cannot hide in the next.
        write_file(out, "previous");
        Ed25519Signer signer;
        std::size_t calls = 0;
        auto r = encrypt_reader_for_recipients(c.source(), plain.size(), c.output, file_key(key_), recipients_,
                                               signer, [&](const ProgressUpdate&) { return ++calls < c.stop_at_call; });
        expect_error(r, c.kind);
        EXPECT_EQ(r.error().display(), c.text);
        // The id is asked for even when the output folder is missing, which places that question
        // before the output is opened.
        EXPECT_EQ(signer.sender_id_calls, 1);
        // No case reaches the signature, not even the one cancelled after the last chunk, where
        // all the content was already encrypted.
        EXPECT_EQ(signer.sign_calls, c.sign_calls);
        if (c.stop_at_call != SIZE_MAX) {
            // After an answer of false there is no further progress call.
            EXPECT_EQ(calls, c.stop_at_call);
        }
        EXPECT_EQ(read_file(out), bytes_of("previous"));
        // No temporary is left, and the missing folder of the last case has not been created
        // either.
        EXPECT_EQ(list_names(dir_.path()), std::vector<std::string>{"out.v3"});
    }
}

TEST_F(WrittenFile, FailingWritesLeaveTheOutputAsItWas) {
    const fs::path out = dir_ / "out.v3";
    write_file(out, "previous");
    const Bytes plain = pseudo_random_bytes(2 * kMiB + 300, 6);
    const std::size_t hl = header_len();
    // Three chunks, hence three tags: 2 MiB + 300 bytes is two full chunks and a short one.
    const std::size_t total = hl + 16 + plain.size() + 3 * 16 + 2 + 64;
    // The limits stop the write at each part in turn: before and inside the header, before and
    // after its tag, inside the first chunk, then before, inside and one byte short of the end of
    // the signature block.
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, hl - 1, hl, hl + 16, hl + 16 + 8192, total - 66,
                              total - 65, total - 1}) {
        SCOPED_TRACE(limit);
        std::expected<void, FormatError> r;
        {
            // The scope lifts the limit before the checks run, so nothing they write is bound by
            // it.
            FileSizeLimit guard(limit);
            r = encrypt_reader_for_recipients(std::make_unique<MemoryReader>(plain), plain.size(), out,
                                              file_key(key_), recipients_, signer_, kAlwaysOn);
        }
        expect_error(r, FormatError::Kind::Io);
        // The limit shows up as an ordinary error because the guard ignores the signal that would
        // otherwise kill the process.
        EXPECT_EQ(r.error().io()->kind(), IoKind::FileTooLarge);
        EXPECT_EQ(read_file(out), bytes_of("previous"));
        EXPECT_FALSE(has_entry_with_prefix(dir_.path(), kTmpPrefix));
    }
    // Without a limit the same write succeeds, at exactly that size.
    ASSERT_TRUE(encrypt_reader_for_recipients(std::make_unique<MemoryReader>(plain), plain.size(), out,
                                              file_key(key_), recipients_, signer_, kAlwaysOn));
    // This confirms the arithmetic above: total - 1 really was a single byte short.
    EXPECT_EQ(fs::file_size(out), total);
}

// -------------------------------------------------------- the two versions

TEST(ContainerVersions, EachReaderRefusesTheOtherVersion) {
    ScratchDir dir;
    const Bytes plain = pseudo_random_bytes(3000, 7);
    const Bytes v1 = format::encrypt_bytes(plain, "mot de passe", {8192, 1, 1}).value();
    MemoryReader in(v1);
    expect_error(HeaderV3::from_reader(in), FormatError::Kind::InvalidHeader);
    // Only the fixed part was consumed before the refusal, so the reader did not go on to take
    // version-1 bytes for lengths and recipients.
    EXPECT_EQ(in.remaining().size(), v1.size() - kFixedHeaderLen);

    Ed25519Signer signer;
    const Bytes v3 = encrypt_bytes_for_recipients(plain, file_key(key_bytes(4)), make_recipients(1), signer).value();
    // The refusal must name the header and not the password, both for bytes in memory and, below,
    // for a file read as a stream.
    expect_error(format::decrypt_bytes(v3, "mot de passe"), FormatError::Kind::InvalidHeader);
    write_file(dir / "c.v3", v3);
    Bytes sink;
    VectorWriter<Bytes> writer(sink);
    expect_error(format::decrypt_stream(dir / "c.v3", "mot de passe", writer, kAlwaysOn),
                 FormatError::Kind::InvalidHeader);
}

}  // namespace
