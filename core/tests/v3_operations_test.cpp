// The version-3 operations: every writer and reader, their refusals, and when each reader
// releases the plaintext relative to the verifier's judgement.
#include "allocation_probe.hpp"
#include "endian.hpp"
#include "v3_helpers.hpp"

namespace {

using namespace v3_test;
using noctavel_test::AllocationProbe;
using noctavel_test::Ed25519Verifier;
using noctavel_test::FailingWriter;

const Bytes kPrevious = bytes_of("previous");

// Shows the plaintext to the test, then judges the signature with `inner`.
class PresentedThrough final : public PresentedSenderVerifier {
public:
    explicit PresentedThrough(SignatureVerifier& inner) : inner_(inner) {}
    bool verify(ByteSpan plaintext, ByteSpan sender_id, const Digest& digest, ByteSpan signature) override {
        seen.assign(plaintext.begin(), plaintext.end());
        return inner_.verify(sender_id, digest, signature);
    }
    Bytes seen;

private:
    SignatureVerifier& inner_;
};

class Refusing final : public SignatureVerifier {
public:
    bool verify(ByteSpan, const Digest&, ByteSpan) override {
        ++calls;
        return false;
    }
    int calls = 0;
};

class V3Operations : public ::testing::Test {
protected:
    struct Written {
        std::expected<void, FormatError> status;
        std::vector<Bytes> containers;  // from the stream, file and buffer writers
    };

    // Runs the three writers over `plain`; they must agree, and on failure leave the output
    // as it was and no temporary.
    Written write_every_way(const Bytes& plain, const std::vector<Recipient>& recipients, Ed25519Signer& signer) {
        Written w;
        const fs::path input = dir_ / "plain";
        const fs::path output = dir_ / "out.v3";
        write_file(input, plain);
        write_file(output, kPrevious);
        auto stream = encrypt_reader_for_recipients(std::make_unique<MemoryReader>(plain), plain.size(), output,
                                                    file_key(key_), recipients, signer, kAlwaysOn);
        if (stream) {
            w.containers.push_back(read_file(output));
            write_file(output, kPrevious);
        }
        auto file = encrypt_file_for_recipients(input, output, file_key(key_), recipients, signer);
        if (file) w.containers.push_back(read_file(output));
        auto bytes = encrypt_bytes_for_recipients(plain, file_key(key_), recipients, signer);
        if (bytes) w.containers.push_back(*bytes);

        EXPECT_EQ(file, stream);
        EXPECT_EQ(bytes.has_value(), stream.has_value());
        if (!bytes && !stream) {
            EXPECT_EQ(bytes.error(), stream.error());
        }
        if (!stream) {
            EXPECT_EQ(read_file(output), kPrevious);
        }
        EXPECT_FALSE(has_entry_with_prefix(dir_.path(), kTmpPrefix));
        w.status = stream;
        return w;
    }

    struct Read {
        std::expected<void, FormatError> status;
        Bytes streamed;           // what the stream reader's writer received
        SecureBytes plaintext;    // what the buffer reader gave
        Bytes presented;          // what the presented-sender verifier was shown
        std::vector<ProgressUpdate> stream_calls;
    };

    // Runs the stream, file, buffer and presented-sender readers over `container`; they must
    // agree, and the file reader must leave its output as it was and no temporary unless it
    // succeeds.
    Read read_every_way(const Bytes& container, const KeyBytes& key, SignatureVerifier& verifier) {
        Read r;
        const fs::path input = dir_ / "in.v3";
        write_file(input, container);
        write_file(out_, kPrevious);

        VectorWriter<Bytes> sink(r.streamed);
        r.status = decrypt_stream_from_sender(input, file_key(key), verifier, sink, [&](const ProgressUpdate& u) {
            r.stream_calls.push_back(u);
            return true;
        });
        auto file = decrypt_file_from_sender(input, out_, file_key(key), verifier);
        auto bytes = decrypt_bytes_from_sender(container, file_key(key), verifier);
        PresentedThrough presented_verifier(verifier);
        auto presented = decrypt_bytes_from_presented_sender(container, file_key(key), presented_verifier);
        r.presented = presented_verifier.seen;

        EXPECT_EQ(file, r.status);
        for (const auto* other : {&bytes, &presented}) {
            EXPECT_EQ(other->has_value(), r.status.has_value());
            if (!other->has_value() && !r.status) {
                EXPECT_EQ(other->error(), r.status.error());
            }
        }
        if (bytes && presented) {
            EXPECT_EQ(*bytes, *presented);
            r.plaintext = std::move(*bytes);
        }
        if (file) {
            EXPECT_EQ(read_file(out_), to_bytes(r.plaintext));
        } else {
            EXPECT_EQ(read_file(out_), kPrevious);
        }
        EXPECT_FALSE(has_entry_with_prefix(dir_.path(), kTmpPrefix));
        return r;
    }

    // `container` names `recipients` and the signer, and every reader gives `plain` back.
    Read expect_readable(const Bytes& container, const std::vector<Recipient>& recipients, const Bytes& plain) {
        auto named = inspect_recipients_bytes(container);
        EXPECT_TRUE(named);
        if (named) {
            EXPECT_EQ(named->recipients, recipients);
            EXPECT_EQ(named->sender_id, signer_.id);
        }
        auto verifier = signer_.verifier();
        Read read = read_every_way(container, key_, verifier);
        EXPECT_TRUE(read.status) << read.status.error().display();
        EXPECT_EQ(to_bytes(read.plaintext), plain);
        EXPECT_EQ(read.streamed, plain);
        EXPECT_EQ(read.presented, plain);
        return read;
    }

    std::size_t header_len(const std::vector<Recipient>& recipients, const Bytes& sender) const {
        std::size_t len = 73 + sender.size();
        for (const auto& r : recipients) len += 4 + r.id.size() + r.wrapped_key.size();
        return len;
    }

    ScratchDir dir_;
    fs::path out_ = dir_ / "out";
    KeyBytes key_ = key_bytes(7);
    std::vector<Recipient> recipients_ = make_recipients(3);
    Ed25519Signer signer_;
};

// ------------------------------------------------------------- round trips

TEST_F(V3Operations, EveryWriterAndEveryReaderAgree) {
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, kMiB, kMiB + 1}) {
        SCOPED_TRACE(len);
        const Bytes plain = pseudo_random_bytes(len, len);
        const std::uint64_t chunks = format::chunk_count_for(len, format::kChunkSize);
        auto written = write_every_way(plain, recipients_, signer_);
        ASSERT_TRUE(written.status) << written.status.error().display();
        ASSERT_EQ(written.containers.size(), 3u);
        EXPECT_NE(written.containers[0], written.containers[1]);
        EXPECT_NE(written.containers[1], written.containers[2]);

        std::vector<ProgressUpdate> expected_calls;
        for (std::uint64_t i = 0; i < chunks; ++i)
            expected_calls.push_back({i, chunks, std::min<std::uint64_t>(len, (i + 1) * kMiB), len});

        for (const Bytes& container : written.containers) {
            EXPECT_EQ(container.size(), header_len(recipients_, signer_.id) + 16 + len + 16 * chunks + 2 + 64);
            EXPECT_EQ(expect_readable(container, recipients_, plain).stream_calls, expected_calls);

            // The unjudged reader appends to what the buffer already holds.
            SecureBytes appended = {'a', 'b'};
            auto pending = decrypt_until_signature(container, file_key(key_), appended, kAlwaysOn);
            ASSERT_TRUE(pending);
            EXPECT_EQ(*pending, pending_of(container, signer_.id));
            EXPECT_EQ(to_bytes(appended), concat(bytes_of("ab"), plain));
        }
    }
    EXPECT_EQ(signer_.sender_id_calls, 12);
    EXPECT_EQ(signer_.sign_calls, 12);
}

TEST_F(V3Operations, SixtyFourMaximalRecipients) {
    const auto recipients = make_recipients(64, kMaxIdLen, kMaxWrappedKeyLen);
    signer_.id = Bytes(kMaxIdLen, 0x5A);
    const Bytes plain = pseudo_random_bytes(1000, 1);
    auto written = write_every_way(plain, recipients, signer_);
    ASSERT_TRUE(written.status) << written.status.error().display();
    for (const Bytes& container : written.containers) {
        EXPECT_EQ(header_len(recipients, signer_.id), 73u + 256 + 64 * (4 + 256 + 1024));
        EXPECT_EQ(container.size(), header_len(recipients, signer_.id) + 16 + 1000 + 16 + 2 + 64);
        expect_readable(container, recipients, plain);
    }

    // The longest signature is written and read back as it was given.
    signer_.alter = [](Bytes sig) {
        sig.resize(kMaxSignatureLen, 0xEE);
        return sig;
    };
    auto longest = encrypt_bytes_for_recipients(plain, file_key(key_), recipients, signer_);
    ASSERT_TRUE(longest) << longest.error().display();
    SecureBytes back;
    auto pending = decrypt_until_signature(*longest, file_key(key_), back, kAlwaysOn);
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending, pending_of(*longest, signer_.id, kMaxSignatureLen));
    EXPECT_EQ(to_bytes(back), plain);
}

// ------------------------------------------------------------- refusals

TEST_F(V3Operations, Refusals) {
    const Bytes plain = pseudo_random_bytes(kMiB + 300, 2);
    const Bytes small = pseudo_random_bytes(500, 3);
    const Bytes good = encrypt_bytes_for_recipients(plain, file_key(key_), recipients_, signer_).value();
    const std::size_t hl = header_len(recipients_, signer_.id);
    const std::size_t sig_at = good.size() - 64;  // the signature; its length is the 2 bytes before
    const KeyBytes other_key = key_bytes(99);
    auto verifier = signer_.verifier();
    const Bytes first_chunk(plain.begin(), plain.begin() + kMiB);
    // A file committed to another key, everything else (header tag included) under the file key.
    const Bytes recommitted = [&] {
        HeaderV3 h = header_for(key_, small.size(), recipients_, signer_.id);
        h.commitment = derive_keys(file_key(other_key)).commitment;
        return build_container(key_, h, small, signer_);
    }();

    auto read = [&](const Bytes& container, const KeyBytes& key) { return read_every_way(container, key, verifier); };
    auto damaged = [&](std::function<void(Bytes&)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    auto cut = [&](std::size_t len) { return Bytes(good.begin(), good.begin() + static_cast<long>(len)); };
    auto set_sig_len = [&](std::uint16_t len) {
        return damaged([&](Bytes& b) { store_be(b.data() + sig_at - 2, len); });
    };
    // A header changed by `change` (no bounds are checked while encoding it), then junk.
    auto raw_with = [&](std::function<void(HeaderV3&)> change) {
        HeaderV3 h = header_for(key_, plain.size(), recipients_, signer_.id);
        change(h);
        return concat(h.to_bytes(), Bytes(64, 0x33));
    };
    // A header claiming 2^40 plaintext bytes, its tag authentic or forged, then a few KB.
    auto forged_length = [&](bool authentic_tag) {
        const HeaderV3 h = header_for(key_, std::uint64_t{1} << 40, recipients_, signer_.id);
        const Bytes raw = h.to_bytes();
        crypto::Tag tag{};
        if (authentic_tag)
            tag = format::detail::seal_header_tag(derive_keys(file_key(key_)).content_key, h.base_nonce, raw).value();
        return concat(concat(raw, tag), Bytes(4000, 0x42));
    };
    // Both buffer readers on `input`: their first reservation is the input's size, and the
    // only larger allocation is the record buffer, made once the header tag has opened.
    auto check_reservation = [&](const Bytes& input) {
        for (int presented = 0; presented < 2; ++presented) {
            SCOPED_TRACE(presented ? "presented sender" : "sender");
            PresentedThrough presented_verifier(verifier);
            std::vector<std::size_t> sizes;
            {
                AllocationProbe probe;
                if (presented) {
                    (void)decrypt_bytes_from_presented_sender(input, file_key(key_), presented_verifier);
                } else {
                    (void)decrypt_bytes_from_sender(input, file_key(key_), verifier);
                }
                sizes = probe.sizes();
            }
            EXPECT_NE(std::find(sizes.begin(), sizes.end(), input.size()), sizes.end());
            for (std::size_t s : sizes) EXPECT_TRUE(s <= input.size() || s == kMiB + 16) << s;
        }
    };
    auto read_forged_length = [&](bool authentic_tag) {
        const Bytes input = forged_length(authentic_tag);
        check_reservation(input);
        return read(input, key_).status;
    };
    // The three writers over `small` for `recipients`, signed by a fresh signer that
    // `setup` may change; the signer is asked for its id once per writer, and to sign only
    // when the bounds of the header held.
    auto write = [&](std::vector<Recipient> recipients, std::function<void(Ed25519Signer&)> setup, int signs) {
        Ed25519Signer signer;
        if (setup) setup(signer);
        auto status = write_every_way(small, recipients, signer).status;
        EXPECT_EQ(signer.sender_id_calls, 3);
        EXPECT_EQ(signer.sign_calls, signs);
        return status;
    };
    auto with_recipient = [&](std::size_t at, Recipient r) {
        auto list = make_recipients(5);
        list[at] = std::move(r);
        return list;
    };
    auto sender = [](Bytes id) { return [id](Ed25519Signer& s) { s.id = id; }; };
    auto signature = [](std::size_t len) {
        return [len](Ed25519Signer& s) { s.alter = [len](Bytes) { return Bytes(len, 0x77); }; };
    };
    using K = FormatError::Kind;

    struct Case {
        const char* what;
        std::function<std::expected<void, FormatError>()> attempt;
        K kind;
    };
    const Case cases[] = {
        // Bounds when writing: nothing is created and the signer never signs.
        {"write: no recipient", [&] { return write({}, nullptr, 0); }, K::InvalidHeader},
        {"write: 65 recipients", [&] { return write(make_recipients(65), nullptr, 0); }, K::InvalidHeader},
        {"write: empty id", [&] { return write(with_recipient(3, {{}, Bytes(8, 1)}), nullptr, 0); },
         K::InvalidHeader},
        {"write: 257-byte id", [&] { return write(with_recipient(4, {Bytes(257, 1), Bytes(8, 1)}), nullptr, 0); },
         K::InvalidHeader},
        {"write: empty wrapped key", [&] { return write(with_recipient(0, {Bytes(8, 1), {}}), nullptr, 0); },
         K::InvalidHeader},
        {"write: 1,025-byte wrapped key",
         [&] { return write(with_recipient(1, {Bytes(8, 1), Bytes(1025, 1)}), nullptr, 0); }, K::InvalidHeader},
        {"write: empty sender id", [&] { return write(recipients_, sender({}), 0); }, K::InvalidHeader},
        {"write: 257-byte sender id", [&] { return write(recipients_, sender(Bytes(257, 's')), 0); },
         K::InvalidHeader},
        {"write: empty signature", [&] { return write(recipients_, signature(0), 3); }, K::InvalidHeader},
        {"write: 1,025-byte signature", [&] { return write(recipients_, signature(1025), 3); }, K::InvalidHeader},

        // Headers that are not version-3 headers, or break its bounds.
        {"read: a version-1 container",
         [&] { return read(format::encrypt_bytes(small, "mot de passe", {8192, 1, 1}).value(), key_).status; },
         K::InvalidHeader},
        {"read: 38 bytes", [&] { return read(cut(38), key_).status; }, K::Truncated},
        {"read: no recipient", [&] { return read(raw_with([](HeaderV3& h) { h.recipients.clear(); }), key_).status; },
         K::InvalidHeader},
        {"read: 65 recipients",
         [&] { return read(raw_with([](HeaderV3& h) { h.recipients = make_recipients(65); }), key_).status; },
         K::InvalidHeader},
        {"read: empty id",
         [&] { return read(raw_with([](HeaderV3& h) { h.recipients[1].id.clear(); }), key_).status; },
         K::InvalidHeader},
        {"read: 257-byte id",
         [&] { return read(raw_with([](HeaderV3& h) { h.recipients[2].id.resize(257); }), key_).status; },
         K::InvalidHeader},
        {"read: empty wrapped key",
         [&] { return read(raw_with([](HeaderV3& h) { h.recipients[0].wrapped_key.clear(); }), key_).status; },
         K::InvalidHeader},
        {"read: 1,025-byte wrapped key",
         [&] { return read(raw_with([](HeaderV3& h) { h.recipients[0].wrapped_key.resize(1025); }), key_).status; },
         K::InvalidHeader},
        {"read: empty sender id", [&] { return read(raw_with([](HeaderV3& h) { h.sender_id.clear(); }), key_).status; },
         K::InvalidHeader},
        {"read: 257-byte sender id",
         [&] { return read(raw_with([](HeaderV3& h) { h.sender_id.resize(257); }), key_).status; }, K::InvalidHeader},
        {"read: chunk size 1,023",
         [&] { return read(raw_with([](HeaderV3& h) { h.chunk_size = 1023; }), key_).status; }, K::InvalidHeader},
        {"read: chunk size 64 MiB + 1",
         [&] { return read(raw_with([](HeaderV3& h) { h.chunk_size = 67108865; }), key_).status; },
         K::InvalidHeader},
        {"read: chunk count inconsistent",
         [&] { return read(raw_with([](HeaderV3& h) { h.chunk_count += 1; }), key_).status; }, K::InvalidHeader},
        {"read: header cut", [&] { return read(cut(hl - 1), key_).status; }, K::Truncated},
        {"read: header tag cut", [&] { return read(cut(hl + 15), key_).status; }, K::Truncated},

        // Keys: the commitment is judged first, the header tag second, both as WrongPassword.
        {"read: wrong file key",
         [&] {
             auto r = read(good, other_key);
             EXPECT_TRUE(r.streamed.empty());
             EXPECT_TRUE(r.stream_calls.empty());
             return r.status;
         },
         K::WrongPassword},
        {"read: another key's commitment, header tag sealed under the file key (refused by the commitment)",
         [&] { return read(recommitted, key_).status; }, K::WrongPassword},
        {"read: the same file under that other key (refused by the header tag)",
         [&] { return read(recommitted, other_key).status; }, K::WrongPassword},

        // Chunks.
        {"read: changed byte in chunk 1",
         [&] {
             auto r = read(damaged([&](Bytes& b) { b[hl + 16 + kMiB + 16 + 7] ^= 0x80; }), key_);
             EXPECT_EQ(r.streamed, first_chunk);
             EXPECT_EQ(r.stream_calls.size(), 1u);
             return r.status;
         },
         K::Corrupted},
        {"read: changed tag of chunk 0",
         [&] {
             auto r = read(damaged([&](Bytes& b) { b[hl + 16 + kMiB + 3] ^= 1; }), key_);
             EXPECT_TRUE(r.streamed.empty());
             return r.status;
         },
         K::Corrupted},
        {"read: cut inside chunk 1", [&] { return read(cut(hl + 16 + kMiB + 16 + 100), key_).status; },
         K::Truncated},

        // The signature block.
        {"read: signature length 0", [&] { return read(set_sig_len(0), key_).status; }, K::Corrupted},
        {"read: signature length 1,025", [&] { return read(set_sig_len(1025), key_).status; }, K::Corrupted},
        {"read: signature longer than what remains", [&] { return read(set_sig_len(65), key_).status; },
         K::Truncated},
        {"read: signature length cut", [&] { return read(cut(sig_at - 1), key_).status; }, K::Truncated},
        {"read: signature block missing", [&] { return read(cut(sig_at - 2), key_).status; }, K::Truncated},
        {"read: one byte after the signature",
         [&] {
             auto r = read(concat(good, Bytes{0}), key_);
             EXPECT_EQ(r.streamed, plain);
             return r.status;
         },
         K::Corrupted},
        {"read: changed signature byte (the verifier refuses)",
         [&] {
             auto r = read(damaged([&](Bytes& b) { b[sig_at + 10] ^= 1; }), key_);
             EXPECT_EQ(r.streamed, plain);
             return r.status;
         },
         K::Corrupted},
        {"read: a refusing verifier",
         [&] {
             Refusing refusing;
             auto r = read_every_way(good, key_, refusing);
             EXPECT_EQ(refusing.calls, 4);      // once per reader
             EXPECT_EQ(r.streamed, plain);      // the stream's writer received everything
             EXPECT_EQ(r.presented, plain);
             return r.status;
         },
         K::Corrupted},

        // A forged plaintext length reserves at most the input's size.
        {"read: 2^40-byte length, authentic header", [&] { return read_forged_length(true); }, K::Truncated},
        {"read: 2^40-byte length, forged header tag", [&] { return read_forged_length(false); }, K::WrongPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_error(c.attempt(), c.kind);
    }
}

// ------------------------------------------------------ release of plaintext

TEST_F(V3Operations, VerifierIsAskedOnceAfterEverythingAndBeforeTheOutputExists) {
    const Bytes plain = pseudo_random_bytes(2 * kMiB + 9, 4);
    const Bytes container = encrypt_bytes_for_recipients(plain, file_key(key_), recipients_, signer_).value();
    write_file(dir_ / "in.v3", container);

    auto verifier = signer_.verifier();
    Bytes streamed;
    std::size_t streamed_at_verify = 0;
    verifier.on_verify = [&] { streamed_at_verify = streamed.size(); };
    VectorWriter<Bytes> sink(streamed);
    ASSERT_TRUE(decrypt_stream_from_sender(dir_ / "in.v3", file_key(key_), verifier, sink, kAlwaysOn));
    EXPECT_EQ(verifier.calls, 1);
    EXPECT_EQ(streamed_at_verify, plain.size());

    // The file reader's output gets its name only after the verifier has accepted.
    bool output_existed = true;
    bool temporary_existed = false;
    verifier.on_verify = [&] {
        output_existed = fs::exists(out_);
        temporary_existed = has_entry_with_prefix(dir_.path(), kTmpPrefix);
    };
    ASSERT_TRUE(decrypt_file_from_sender(dir_ / "in.v3", out_, file_key(key_), verifier));
    EXPECT_EQ(verifier.calls, 2);
    EXPECT_FALSE(output_existed);
    EXPECT_TRUE(temporary_existed);
    EXPECT_EQ(read_file(out_), plain);
    EXPECT_EQ(list_names(dir_.path()), std::vector<std::string>({"in.v3", "out"}));
}

TEST_F(V3Operations, PresentedVerifierJudgesThePlaintext) {
    class RefusesOnContent final : public PresentedSenderVerifier {
    public:
        explicit RefusesOnContent(SignatureVerifier& inner) : inner_(inner) {}
        bool verify(ByteSpan plaintext, ByteSpan sender_id, const Digest& digest, ByteSpan signature) override {
            const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
            return inner_.verify(sender_id, digest, signature) && !text.starts_with("REFUSE");
        }

    private:
        SignatureVerifier& inner_;
    };
    auto verifier = signer_.verifier();
    RefusesOnContent judge(verifier);
    for (std::string_view text : {"ACCEPT me", "REFUSE me"}) {
        SCOPED_TRACE(text);
        const Bytes container =
            encrypt_bytes_for_recipients(bytes_of(text), file_key(key_), recipients_, signer_).value();
        auto r = decrypt_bytes_from_presented_sender(container, file_key(key_), judge);
        if (text.starts_with("ACCEPT")) {
            ASSERT_TRUE(r);
            EXPECT_EQ(to_bytes(*r), bytes_of(text));
        } else {
            expect_error(r, FormatError::Kind::Corrupted);
        }
        EXPECT_TRUE(decrypt_bytes_from_sender(container, file_key(key_), verifier));
    }
}

// ------------------------------------------------------------ file operations

TEST_F(V3Operations, EmptyFile) {
    write_file(dir_ / "empty", Bytes{});
    ASSERT_TRUE(encrypt_file_for_recipients(dir_ / "empty", dir_ / "empty.v3", file_key(key_), recipients_, signer_));
    EXPECT_EQ(fs::file_size(dir_ / "empty.v3"), header_len(recipients_, signer_.id) + 16 + 16 + 2 + 64);
    write_file(out_, kPrevious);
    auto verifier = signer_.verifier();
    ASSERT_TRUE(decrypt_file_from_sender(dir_ / "empty.v3", out_, file_key(key_), verifier));
    EXPECT_TRUE(read_file(out_).empty());
}

TEST_F(V3Operations, MissingInputsLeaveNothingBehind) {
    auto verifier = signer_.verifier();
    auto restore = decrypt_file_from_sender(dir_ / "missing.v3", out_, file_key(key_), verifier);
    expect_error(restore, FormatError::Kind::Io);
    EXPECT_EQ(restore.error().io()->kind(), IoKind::NotFound);
    EXPECT_EQ(restore.error().display(), "erreur système : No such file or directory (os error 2)");

    auto encrypt = encrypt_file_for_recipients(dir_ / "missing", dir_ / "out.v3", file_key(key_), recipients_, signer_);
    expect_error(encrypt, FormatError::Kind::Io);
    EXPECT_EQ(encrypt.error().io()->kind(), IoKind::NotFound);
    EXPECT_EQ(signer_.sender_id_calls, 0);

    Bytes sink;
    VectorWriter<Bytes> writer(sink);
    auto stream = decrypt_stream_from_sender(dir_ / "missing.v3", file_key(key_), verifier, writer, kAlwaysOn);
    expect_error(stream, FormatError::Kind::Io);
    EXPECT_EQ(verifier.calls, 0);
    EXPECT_TRUE(list_names(dir_.path()).empty());
}

TEST_F(V3Operations, FileChangingWhileEncrypted) {
    const fs::path input = dir_ / "plain";
    const fs::path output = dir_ / "c.v3";
    const Bytes plain = pseudo_random_bytes(2 * kMiB + 10, 5);

    write_file(input, plain);
    auto shrunk = encrypt_file_for_recipients_with_progress(input, output, file_key(key_), recipients_, signer_,
                                                            [&](const ProgressUpdate& u) {
                                                                if (u.chunk_index == 0) fs::resize_file(input, kMiB + 5);
                                                                return true;
                                                            });
    expect_error(shrunk, FormatError::Kind::Io);
    EXPECT_EQ(shrunk.error().io()->kind(), IoKind::UnexpectedEof);
    EXPECT_EQ(shrunk.error().display(), "erreur système : la source est plus courte que sa taille initiale");
    EXPECT_FALSE(fs::exists(output));

    write_file(input, plain);
    auto grown = encrypt_file_for_recipients_with_progress(input, output, file_key(key_), recipients_, signer_,
                                                           [&](const ProgressUpdate& u) {
                                                               if (u.chunk_index == 0)
                                                                   write_file(input, concat(plain, Bytes(5000, 0xEE)));
                                                               return true;
                                                           });
    ASSERT_TRUE(grown) << grown.error().display();
    auto verifier = signer_.verifier();
    EXPECT_EQ(to_bytes(decrypt_bytes_from_sender(read_file(output), file_key(key_), verifier).value()), plain);
    EXPECT_FALSE(has_entry_with_prefix(dir_.path(), kTmpPrefix));
}

TEST_F(V3Operations, FailedFileRestoreKeepsTheOutput) {
    const Bytes plain = pseudo_random_bytes(2 * kMiB + 3, 6);
    write_file(dir_ / "in.v3", encrypt_bytes_for_recipients(plain, file_key(key_), recipients_, signer_).value());
    write_file(out_, kPrevious);
    auto verifier = signer_.verifier();

    int calls = 0;
    auto cancelled = decrypt_file_from_sender_with_progress(dir_ / "in.v3", out_, file_key(key_), verifier,
                                                            [&](const ProgressUpdate&) { return ++calls < 1; });
    expect_error(cancelled, FormatError::Kind::Cancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(verifier.calls, 0);

    // Writes failing at the start, inside and at the end of the plaintext; the last one only
    // when the accepted output's buffer is written out.
    for (std::size_t limit : {std::size_t{0}, kMiB, plain.size() - 1}) {
        SCOPED_TRACE(limit);
        std::expected<void, FormatError> r;
        {
            FileSizeLimit guard(limit);
            r = decrypt_file_from_sender(dir_ / "in.v3", out_, file_key(key_), verifier);
        }
        expect_error(r, FormatError::Kind::Io);
        EXPECT_EQ(r.error().io()->kind(), IoKind::FileTooLarge);
    }
    EXPECT_EQ(read_file(out_), kPrevious);
    EXPECT_FALSE(has_entry_with_prefix(dir_.path(), kTmpPrefix));
}

TEST_F(V3Operations, FailingStreamWriterStopsBeforeTheVerifier) {
    const Bytes plain = pseudo_random_bytes(2 * kMiB, 7);
    write_file(dir_ / "in.v3", encrypt_bytes_for_recipients(plain, file_key(key_), recipients_, signer_).value());
    auto verifier = signer_.verifier();
    for (std::size_t n : {std::size_t{0}, kMiB, kMiB + 1}) {
        SCOPED_TRACE(n);
        FailingWriter sink(n);
        auto r = decrypt_stream_from_sender(dir_ / "in.v3", file_key(key_), verifier, sink, kAlwaysOn);
        expect_error(r, FormatError::Kind::Io);
        EXPECT_EQ(r.error().display(), "erreur système : injected write failure");
        EXPECT_EQ(sink.received(), Bytes(plain.begin(), plain.begin() + static_cast<long>(n)));
    }
    EXPECT_EQ(verifier.calls, 0);
}

}  // namespace
