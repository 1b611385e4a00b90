/*
 * Exercises the encrypted container end to end: encrypting readers into files, decrypting them
 * back into memory, and checking that damaged, cut, cancelled or failing runs end in one exact
 * error kind. Most tests go through encrypt_to and decrypt_file_at, which keep the file bytes, the
 * sink and the progress calls so that all can be compared. The damage tests edit raw bytes at
 * fixed offsets: 62 bytes of header, a 16-byte header tag, then records from byte 78, each one
 * chunk plus a 16-byte tag. Two promises recur: a failed read leaves only whole verified chunks in
 * the sink, and a failed write leaves the previous output file untouched with no temporary beside
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "endian.hpp"
#include "format/container.hpp"
#include "noctavel_core/format.hpp"
#include "test_support.hpp"

namespace {

using namespace noctavel_core;
using namespace noctavel_core::format;
using crypto::Argon2Params;
using crypto::CryptoError;
using noctavel_test::FileSizeLimit;
using noctavel_test::has_entry_with_prefix;
using noctavel_test::kAlwaysOn;
using noctavel_test::kCheapest;
using noctavel_test::kMiB;
using noctavel_test::kPassword;
using noctavel_test::pseudo_random_bytes;
using noctavel_test::read_file;
using noctavel_test::ScratchDir;
using noctavel_test::write_file;
namespace fs = std::filesystem;

std::unique_ptr<ByteReader> reader_over(const Bytes& data) { return std::make_unique<MemoryReader>(data); }

// Encrypts `plain` into `path` and gives the container's bytes.
Bytes encrypt_to(const fs::path& path, const Bytes& plain, const ProgressCallback& progress = kAlwaysOn) {
    // The check is an EXPECT because the fatal ASSERT macros can only be used in functions that
    // return void; after a failure the caller still gets whatever the path holds.
    auto r = encrypt_reader_with_progress(reader_over(plain), plain.size(), path, kPassword, kCheapest, progress);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return read_file(path);
}

// Keeps the outcome next to what had already reached the sink and the callback, since a failed
// decryption may have delivered some chunks first.
struct DecryptResult {
    std::expected<void, FormatError> status;
    Bytes sink;
    std::vector<ProgressUpdate> calls;
};

DecryptResult decrypt_file_at(const fs::path& path, std::string_view password = kPassword,
                              std::size_t stop_after_calls = SIZE_MAX) {
    DecryptResult out;
    VectorWriter<Bytes> sink(out.sink);
    // The update is recorded before the decision, so the refused call is counted too: with
    // stop_after_calls at 1, the first call is stored and then answers false. The default SIZE_MAX
    // lets a run go to its end.
    ProgressCallback progress = [&](const ProgressUpdate& u) {
        out.calls.push_back(u);
        return out.calls.size() < stop_after_calls;
    };
    out.status = decrypt_stream(path, password, sink, progress);
    return out;
}

DecryptResult decrypt_bytes_via_file(const ScratchDir& dir, const Bytes& container) {
    const fs::path path = dir / "input.enc";
    write_file(path, container);
    return decrypt_file_at(path);
}

void expect_error(const std::expected<void, FormatError>& r, FormatError::Kind kind) {
    // The fatal assertion leaves this helper when there is no error, which keeps the next line
    // from calling error() on a success.
    ASSERT_FALSE(r) << "expected error kind " << static_cast<int>(kind);
    EXPECT_EQ(r.error().kind(), kind) << r.error().debug_name() << ": " << r.error().display();
}

// The sizes are compared first because std::equal would otherwise read past the end of a shorter
// whole. An empty prefix matches everything, so this check alone does not show that data arrived.
bool prefix_of(const Bytes& prefix, const Bytes& whole) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// ------------------------------------------------------------------ sizes

TEST(ContainerV1, SizesAndProgressAtChunkBoundaries) {
    struct Case {
        std::size_t plain;
        std::size_t container;
        std::vector<ProgressUpdate> calls;
    };
    // A container is 78 bytes, plus the plaintext, plus 16 for each chunk. Empty input still takes
    // one chunk, giving 78 + 0 + 16 = 94; one byte more than 1 MiB opens a second chunk, giving 78
    // + 1048577 + 32 = 1048687. Each update holds the zero-based chunk index, the chunk count, the
    // plaintext bytes done so far and the total.
    const Case cases[] = {
        {0, 94, {{0, 1, 0, 0}}},
        {1, 95, {{0, 1, 1, 1}}},
        {kMiB, 1'048'670, {{0, 1, kMiB, kMiB}}},
        {kMiB + 1, 1'048'687, {{0, 2, kMiB, kMiB + 1}, {1, 2, kMiB + 1, kMiB + 1}}},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        // The length doubles as the seed, so each case gets its own repeatable content.
        const Bytes plain = pseudo_random_bytes(c.plain, c.plain);
        std::vector<ProgressUpdate> write_calls;
        const Bytes container = encrypt_to(dir / "c.enc", plain, [&](const ProgressUpdate& u) {
            write_calls.push_back(u);
            return true;
        });
        EXPECT_EQ(container.size(), c.container);
        EXPECT_EQ(write_calls, c.calls);

        const Header h = Header::parse(std::span<const std::uint8_t, kHeaderLen>(container.data(), kHeaderLen));
        EXPECT_EQ(h.magic, kMagic);
        EXPECT_EQ(h.version, 1);
        EXPECT_EQ(h.params, kCheapest);
        EXPECT_EQ(h.chunk_size, kChunkSize);
        EXPECT_EQ(h.chunk_count, c.calls.size());
        EXPECT_EQ(h.plaintext_len, c.plain);

        // Reading must give the same sequence of updates as writing did, so one expected list
        // serves both directions.
        auto back = decrypt_file_at(dir / "c.enc");
        ASSERT_TRUE(back.status) << back.status.error().display();
        EXPECT_EQ(back.sink, plain);
        EXPECT_EQ(back.calls, c.calls);
        EXPECT_TRUE(verify_encrypted(dir / "c.enc", kPassword));
    }
    EXPECT_FALSE(has_entry_with_prefix(dir.path(), ".noctavel-tmp-"));
}

TEST(ContainerV1, OnlyTheLastChunkCarriesTheFinalFlag) {
    ScratchDir dir;
    const Bytes plain = pseudo_random_bytes(kMiB + 1, 5);
    const Bytes container = encrypt_to(dir / "c.enc", plain);
    // The key depends on the random salt stored in the header, so it has to be derived again from
    // the container just written.
    const auto key = crypto::derive_key(kPassword, Header::parse(std::span<const std::uint8_t, 62>(container.data(), 62)).salt,
                                        kCheapest);
    ASSERT_TRUE(key);
    const Header h = Header::parse(std::span<const std::uint8_t, 62>(container.data(), 62));
    // The hash covers the header together with its tag, 78 bytes in all, and goes into the
    // associated data of each chunk. That ties every record to this one header.
    const HeaderHash hash = crypto::sha256({ByteSpan(container).first(78)});
    const ByteSpan first = ByteSpan(container).subspan(78, kMiB + 16);
    const ByteSpan second = ByteSpan(container).subspan(78 + kMiB + 16);
    // The second chunk holds the one byte beyond 1 MiB, plus its 16-byte tag.
    ASSERT_EQ(second.size(), 17u);
    // Opens one record by hand with a chosen final flag. The flag is not stored in the record: it
    // only enters the associated data, so a wrong value shows up as a failed authentication.
    auto open = [&](ByteSpan record, std::uint64_t i, bool final) {
        const auto aad = chunk_aad(hash, i, final);
        return crypto::decrypt_buffer(*key, crypto::NonceSequence::nonce_at(h.base_nonce, i), record, aad).has_value();
    };
    // Each record opens under exactly one value of the flag. A reader can therefore tell a real
    // last chunk from a middle one that was made to look like the end.
    EXPECT_TRUE(open(first, 0, false));
    EXPECT_FALSE(open(first, 0, true));
    EXPECT_TRUE(open(second, 1, true));
    EXPECT_FALSE(open(second, 1, false));
}

TEST(ContainerV1, EncryptingTwiceGivesDifferentReadableContainers) {
    ScratchDir dir;
    const Bytes plain = pseudo_random_bytes(1000, 9);
    const Bytes a = encrypt_to(dir / "a.enc", plain);
    const Bytes b = encrypt_to(dir / "b.enc", plain);
    EXPECT_NE(a, b);
    // Bytes 5 to 20 are the salt. Comparing them separately shows that the salt itself is fresh
    // for each container, not just some other part of the output.
    EXPECT_NE(Bytes(a.begin() + 5, a.begin() + 21), Bytes(b.begin() + 5, b.begin() + 21));
    EXPECT_EQ(decrypt_file_at(dir / "a.enc").sink, plain);
    EXPECT_EQ(decrypt_file_at(dir / "b.enc").sink, plain);
}

TEST(ContainerV1, SourceIsReadForExactlyTheAnnouncedLength) {
    ScratchDir dir;
    const Bytes plain = pseudo_random_bytes(5000, 2);
    // The reader holds 5000 bytes but 3000 are announced. The announced length wins: the remaining
    // 2000 bytes are left out and cause no error.
    ASSERT_TRUE(encrypt_reader_with_progress(reader_over(plain), 3000, dir / "c.enc", kPassword, kCheapest, kAlwaysOn));
    EXPECT_EQ(decrypt_file_at(dir / "c.enc").sink, Bytes(plain.begin(), plain.begin() + 3000));
}

// ---------------------------------------------------------- layout rule

TEST(ContainerV1, EmptyProgressCallbackMeansNone) {
    ScratchDir dir;
    // Ten bytes over 1 MiB makes two chunks, so both directions pass the point of reporting
    // progress more than once with no callback to call.
    const Bytes plain = pseudo_random_bytes(kMiB + 10, 5);
    const ProgressCallback none;
    ASSERT_TRUE(
        encrypt_reader_with_progress(reader_over(plain), plain.size(), dir / "c.enc", kPassword, kCheapest, none));
    Bytes out;
    VectorWriter<Bytes> sink(out);
    ASSERT_TRUE(decrypt_stream(dir / "c.enc", kPassword, sink, none));
    EXPECT_EQ(out, plain);
}

TEST(ChunkLayout, Rule) {
    struct Case {
        std::uint32_t chunk_size;
        std::uint64_t chunk_count;
        std::uint64_t plaintext_len;
        bool valid;
    };
    // The count must be the plaintext length divided by the chunk size, rounded up, and at least
    // 1: 2049 bytes in chunks of 1024 need 3, while 2048 need 2. The chunk size must lie between
    // 1024 and 67108864. In the last row the count is exactly the rounded-up quotient, 2^44, yet
    // the layout is refused, because length plus chunk size no longer fits in 64 bits.
    const Case cases[] = {
        {1024, 1, 0, true},
        {1024, 0, 0, false},
        {1024, 2, 0, false},
        {1024, 3, 2049, true},
        {1024, 2, 2049, false},
        {1024, 4, 2049, false},
        {1024, 2, 2048, true},
        {1023, 1, 1, false},
        {67108864, 1, 1, true},
        {67108865, 1, 1, false},
        {0, 1, 0, false},
        {1048576, 17592186044415, UINT64_MAX - 1048576, true},   // length + chunk size is 2^64 - 1
        {1048576, 17592186044416, UINT64_MAX - 1048575, false},  // length + chunk size overflows
        {1048576, 17592186044416, UINT64_MAX, false},
    };
    for (const auto& c : cases) {
        auto r = check_chunk_layout(c.chunk_size, c.chunk_count, c.plaintext_len);
        EXPECT_EQ(r.has_value(), c.valid) << c.chunk_size << " " << c.chunk_count << " " << c.plaintext_len;
        if (!r) {
            EXPECT_EQ(r.error().kind(), FormatError::Kind::InvalidHeader);
        }
    }
}

TEST(ChunkLayout, AnyAcceptedChunkSizeIsRead) {
    ScratchDir dir;
    // With 2049 bytes of plaintext, 1024 gives three chunks, the last of one byte, while 4103 and
    // 64 MiB each hold everything in a single chunk.
    for (std::uint32_t chunk_size : {1024u, 4096u + 7, 67108864u}) {
        SCOPED_TRACE(chunk_size);
        const Bytes plain = pseudo_random_bytes(2049, chunk_size);
        // The public writer takes no chunk size, so the header is built through the detail
        // functions and changed before anything is written. Size and count must change together,
        // or the reader would refuse the layout.
        Header h = detail::new_header(plain.size(), kCheapest);
        h.chunk_size = chunk_size;
        h.chunk_count = chunk_count_for(plain.size(), chunk_size);
        auto key = crypto::derive_key(kPassword, h.salt, h.params);
        ASSERT_TRUE(key);
        Bytes container;
        VectorWriter<Bytes> out(container);
        MemoryReader src(plain);
        // The header has to be final here, since it is authenticated along with the data. The
        // output of this call is then decrypted as it stands, so it includes the header and its
        // tag as well as the records.
        ASSERT_TRUE(detail::write_body(src, h, *key, out, nullptr));
        auto back = decrypt_bytes_via_file(dir, container);
        ASSERT_TRUE(back.status) << back.status.error().display();
        EXPECT_EQ(back.sink, plain);
        EXPECT_EQ(back.calls.size(), h.chunk_count);
    }
}

// ------------------------------------------------------ damaged headers

TEST(ContainerV1, HeaderRefusals) {
    ScratchDir dir;
    const Bytes plain = pseudo_random_bytes(3000, 4);
    // The plaintext of 3000 bytes fits in one chunk, and the expected kinds for the altered sizes
    // and counts below depend on that. Changing this length means working those cases out again.
    const Bytes good = encrypt_to(dir / "good.enc", plain);

    using Mutate = std::function<void(Bytes&)>;
    // Header numbers are stored big-endian, so these setters write 4 or 8 bytes in that order from
    // the given offset. The returned functions capture by value, because they run after the
    // setter's own parameters are gone.
    auto set_u32 = [](std::size_t at, std::uint32_t v) { return Mutate([=](Bytes& b) { store_be(b.data() + at, v); }); };
    auto set_u64 = [](std::size_t at, std::uint64_t v) { return Mutate([=](Bytes& b) { store_be(b.data() + at, v); }); };
    auto flip = [](std::size_t at) { return Mutate([=](Bytes& b) { b[at] ^= 0x01; }); };
    auto set_byte = [](std::size_t at, std::uint8_t v) { return Mutate([=](Bytes& b) { b[at] = v; }); };
    auto cut = [](std::size_t len) { return Mutate([=](Bytes& b) { b.resize(len); }); };

    struct Case {
        const char* what;
        Mutate mutate;
        FormatError::Kind kind;
        // Set only for the cost parameters outside the policy, where the Crypto kind alone would
        // not say which check refused them.
        std::optional<CryptoError::Kind> crypto = std::nullopt;
    };
    // Checks run in a visible order. A file under 78 bytes is Truncated even if its magic is
    // wrong; then come magic, version and layout, giving InvalidHeader. Chunk size 2048 would need
    // 2 chunks for 3000 bytes and contradicts the stored 1, but 4096 still needs 1, so only the
    // header tag notices it. A failed tag is reported as WrongPassword, since an altered header
    // and a wrong password look the same there. Cost values outside the policy get their own
    // Crypto error instead.
    const Case cases[] = {
        {"magic", set_byte(3, '3'), FormatError::Kind::InvalidHeader},
        {"version 0", set_byte(4, 0), FormatError::Kind::InvalidHeader},
        {"version 3", set_byte(4, 3), FormatError::Kind::InvalidHeader},
        {"chunk size 1023", set_u32(42, 1023), FormatError::Kind::InvalidHeader},
        {"chunk size 64 MiB + 1", set_u32(42, 67108865), FormatError::Kind::InvalidHeader},
        {"chunk size inconsistent with the count", set_u32(42, 2048), FormatError::Kind::InvalidHeader},
        {"chunk size consistent with the count", set_u32(42, 4096), FormatError::Kind::WrongPassword},
        {"chunk count 2", set_u64(46, 2), FormatError::Kind::InvalidHeader},
        {"chunk count 0", set_u64(46, 0), FormatError::Kind::InvalidHeader},
        {"plaintext length 0 with one chunk", set_u64(54, 0), FormatError::Kind::WrongPassword},
        {"plaintext length 2 MiB", set_u64(54, 2 * kMiB), FormatError::Kind::InvalidHeader},
        {"plaintext length still one chunk", set_u64(54, 2999), FormatError::Kind::WrongPassword},
        {"salt", flip(5), FormatError::Kind::WrongPassword},
        {"salt last byte", flip(20), FormatError::Kind::WrongPassword},
        {"memory cost within policy", set_u32(21, 8193), FormatError::Kind::WrongPassword},
        {"passes within policy", set_u32(25, 2), FormatError::Kind::WrongPassword},
        {"lanes within policy", set_byte(29, 2), FormatError::Kind::WrongPassword},
        {"memory cost below policy", set_u32(21, 8191), FormatError::Kind::Crypto,
         CryptoError::Kind::Argon2ParamsOutOfPolicy},
        {"memory cost above policy", set_u32(21, 1048577), FormatError::Kind::Crypto,
         CryptoError::Kind::Argon2ParamsOutOfPolicy},
        {"passes 0", set_u32(25, 0), FormatError::Kind::Crypto, CryptoError::Kind::Argon2ParamsOutOfPolicy},
        {"passes 51", set_u32(25, 51), FormatError::Kind::Crypto, CryptoError::Kind::Argon2ParamsOutOfPolicy},
        {"lanes 0", set_byte(29, 0), FormatError::Kind::Crypto, CryptoError::Kind::Argon2ParamsOutOfPolicy},
        {"lanes 17", set_byte(29, 17), FormatError::Kind::Crypto, CryptoError::Kind::Argon2ParamsOutOfPolicy},
        {"base nonce", flip(30), FormatError::Kind::WrongPassword},
        {"base nonce last byte", flip(41), FormatError::Kind::WrongPassword},
        {"header tag", flip(62), FormatError::Kind::WrongPassword},
        {"header tag last byte", flip(77), FormatError::Kind::WrongPassword},
        {"empty file", cut(0), FormatError::Kind::Truncated},
        {"61 bytes", cut(61), FormatError::Kind::Truncated},
        {"header without its tag", cut(62), FormatError::Kind::Truncated},
        {"header and part of its tag", cut(77), FormatError::Kind::Truncated},
        {"short garbage", Mutate([](Bytes& b) { b.assign(40, 'x'); }), FormatError::Kind::Truncated},
        {"header only, bad magic", Mutate([](Bytes& b) { b.resize(61); b[0] = 'X'; }), FormatError::Kind::Truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so an error can only come from that one change.
        Bytes damaged = good;
        c.mutate(damaged);
        auto r = decrypt_bytes_via_file(dir, damaged);
        expect_error(r.status, c.kind);
        if (c.crypto) {
            EXPECT_EQ(r.status.error().crypto(), *c.crypto);
        }
        // A header refusal must come before any chunk is handled: no plaintext and no progress
        // call may escape.
        EXPECT_TRUE(r.sink.empty());
        EXPECT_TRUE(r.calls.empty());
    }
}

TEST(ContainerV1, WrongPasswordReachesNeitherSinkNorCallback) {
    ScratchDir dir;
    // Three chunks are available, so an early release of data would be seen. The refusal comes
    // from the header tag, before the first record is opened.
    encrypt_to(dir / "c.enc", pseudo_random_bytes(2 * kMiB + 5, 1));
    for (std::string_view wrong : {"", "mot de passe de tesT", "mot de passe de test "}) {
        auto r = decrypt_file_at(dir / "c.enc", wrong);
        expect_error(r.status, FormatError::Kind::WrongPassword);
        EXPECT_TRUE(r.sink.empty());
        EXPECT_TRUE(r.calls.empty());
    }
}

// --------------------------------------------------------- damaged chunks

class DamagedChunks : public ::testing::Test {
protected:
    // Three chunks: 1 MiB, 1 MiB and 100 bytes.
    void SetUp() override {
        // A short last chunk lets the same tests cover full records and a partial one.
        plain_ = pseudo_random_bytes(2 * kMiB + 100, 11);
        good_ = encrypt_to(dir_ / "good.enc", plain_);
        // The offsets used by the tests rest on this size: 78 bytes, the plaintext and three tags.
        // A fatal failure here keeps the test body from running on wrong offsets.
        ASSERT_EQ(good_.size(), 78 + plain_.size() + 3 * 16);
    }
    // Every record before the last is full, so starts are evenly spaced: record 1 begins at
    // 1048670 and record 2 at 2097262.
    static std::size_t record_start(std::size_t k) { return 78 + k * (kMiB + 16); }
    // k may be at most 2, since the third chunk has only 100 bytes and a larger k would run past
    // the end of plain_.
    Bytes first_chunks(std::size_t k) const { return Bytes(plain_.begin(), plain_.begin() + static_cast<long>(k * kMiB)); }

    ScratchDir dir_;
    Bytes plain_;
    Bytes good_;
};

TEST_F(DamagedChunks, ChangedByteInChunkKStopsAfterKChunks) {
    for (std::size_t k = 0; k < 3; ++k) {
        // All three offsets must fit the last record, which has only 100 + 16 = 116 bytes. There,
        // offset 114 falls inside the tag; in the two full records it is still ciphertext.
        for (std::size_t offset : {std::size_t{0}, std::size_t{77}, std::size_t{99 + 16 - 1}}) {
            SCOPED_TRACE("chunk " + std::to_string(k) + " offset " + std::to_string(offset));
            Bytes damaged = good_;
            damaged[record_start(k) + offset] ^= 0x80;
            auto r = decrypt_bytes_via_file(dir_, damaged);
            expect_error(r.status, FormatError::Kind::Corrupted);
            // Chunks are released one at a time after their own check, so damage in chunk 2 still
            // delivers the first 2 MiB and two progress calls.
            EXPECT_EQ(r.sink, first_chunks(k));
            EXPECT_EQ(r.calls.size(), k);
        }
    }
}

TEST_F(DamagedChunks, SwappedRecordsFailAtTheFirstOfThem) {
    Bytes swapped = good_;
    // Records 0 and 1 have the same length, so swapping them keeps the layout valid. Each is
    // intact in itself but bound to its index through the nonce and the associated data, so the
    // first one read already fails.
    std::swap_ranges(swapped.begin() + static_cast<long>(record_start(0)),
                     swapped.begin() + static_cast<long>(record_start(1)),
                     swapped.begin() + static_cast<long>(record_start(1)));
    auto r = decrypt_bytes_via_file(dir_, swapped);
    expect_error(r.status, FormatError::Kind::Corrupted);
    EXPECT_TRUE(r.sink.empty());
}

TEST_F(DamagedChunks, RecordFromAnotherContainerIsRefused) {
    // The same plaintext, password, index and length are used on purpose. Only the values drawn
    // for each container differ, which shows that a record cannot be moved between containers even
    // at its own position.
    const Bytes other = encrypt_to(dir_ / "other.enc", plain_);
    Bytes mixed = good_;
    std::copy(other.begin() + static_cast<long>(record_start(1)), other.begin() + static_cast<long>(record_start(2)),
              mixed.begin() + static_cast<long>(record_start(1)));
    auto r = decrypt_bytes_via_file(dir_, mixed);
    expect_error(r.status, FormatError::Kind::Corrupted);
    EXPECT_EQ(r.sink, first_chunks(1));
}

TEST_F(DamagedChunks, CutAnywhereIsTruncated) {
    std::vector<std::size_t> cuts;
    // Covers each cut inside the header and its tag, the bare 78 bytes, and the first bytes of
    // record 0.
    for (std::size_t i = 0; i <= 100; ++i) cuts.push_back(i);
    for (std::size_t k = 1; k < 3; ++k)
        for (std::size_t d : {1, 2, 16, 17}) {
            // A distance of 16 before a boundary removes exactly the previous record's tag, and 17
            // also takes one byte of ciphertext; the same distances after it leave a record too
            // short or barely longer than a tag.
            cuts.push_back(record_start(k) - d);
            cuts.push_back(record_start(k) + d);
        }
    for (std::size_t d = 1; d <= 17; ++d) cuts.push_back(good_.size() - d);
    // This cut falls exactly between two records, so no record is left incomplete. It is noticed
    // because the header still announces three chunks and the first two are not marked final.
    cuts.push_back(record_start(2));  // last record removed
    // Twenty evenly spaced cuts through the records, from byte 78 to 1989929; they are fixed, so a
    // failure can be repeated.
    for (std::size_t i = 0; i < 20; ++i) cuts.push_back(78 + (i * 104729) % (good_.size() - 78));

    for (std::size_t len : cuts) {
        SCOPED_TRACE(len);
        auto r = decrypt_bytes_via_file(dir_, Bytes(good_.begin(), good_.begin() + static_cast<long>(len)));
        expect_error(r.status, FormatError::Kind::Truncated);
        EXPECT_TRUE(prefix_of(r.sink, plain_));
        // Only whole chunks may reach the sink. As the last chunk has 100 bytes, this also shows
        // that it was never delivered from a cut file.
        EXPECT_EQ(r.sink.size() % kMiB, 0u);
    }
}

TEST_F(DamagedChunks, AppendedByteIsCorruptedAfterTheWholePlaintext) {
    Bytes longer = good_;
    longer.push_back(0);
    auto r = decrypt_bytes_via_file(dir_, longer);
    expect_error(r.status, FormatError::Kind::Corrupted);
    // The extra byte is noticed only after the last record, when all the plaintext has been handed
    // over. A caller must therefore go by the returned status and not by how complete the sink
    // looks.
    EXPECT_EQ(r.sink, plain_);
    EXPECT_EQ(r.calls.size(), 3u);
}

// ---------------------------------------------------------- cancellation

TEST(ContainerV1, CancelledWriteLeavesTheOutputAsItWas) {
    ScratchDir dir;
    const fs::path out = dir / "out.enc";
    // An existing file makes a premature replacement visible: its old content must survive the
    // cancelled run.
    write_file(out, "previous");
    const Bytes plain = pseudo_random_bytes(3 * kMiB, 3);
    // The callback answers false on its first call, so the run stops at the first of three chunks
    // and must not call again.
    int calls = 0;
    auto r = encrypt_reader_with_progress(reader_over(plain), plain.size(), out, kPassword, kCheapest,
                                          [&](const ProgressUpdate&) { return ++calls < 1; });
    expect_error(r, FormatError::Kind::Cancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(read_file(out), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_FALSE(has_entry_with_prefix(dir.path(), ".noctavel-tmp-"));
}

TEST(ContainerV1, CancelledReadHasTheFirstChunkInTheSink) {
    ScratchDir dir;
    const Bytes plain = pseudo_random_bytes(2 * kMiB + 1, 8);
    encrypt_to(dir / "c.enc", plain);
    auto r = decrypt_file_at(dir / "c.enc", kPassword, 1);
    expect_error(r.status, FormatError::Kind::Cancelled);
    // The chunk is written before its progress call, so cancelling at the first call cannot take
    // back the first 1 MiB.
    EXPECT_EQ(r.sink, Bytes(plain.begin(), plain.begin() + kMiB));
    EXPECT_EQ(r.calls.size(), 1u);
}

// ------------------------------------------------------- io failures

TEST(ContainerV1, ShortSourceIsAnUnexpectedEnd) {
    ScratchDir dir;
    const fs::path out = dir / "out.enc";
    write_file(out, "previous");
    for (std::size_t len : {std::size_t{1}, kMiB, kMiB + 1}) {
        // The source is one byte shorter than announced. The three lengths give an empty source, a
        // first chunk that lacks one byte, and a full first chunk followed by a missing second
        // one.
        const Bytes plain = pseudo_random_bytes(len - 1, len);
        auto r = encrypt_reader_with_progress(reader_over(plain), len, out, kPassword, kCheapest, kAlwaysOn);
        expect_error(r, FormatError::Kind::Io);
        EXPECT_EQ(r.error().io()->kind(), IoKind::UnexpectedEof);
        EXPECT_EQ(r.error().display(), "erreur système : le fichier source est plus court que sa taille initiale");
        EXPECT_EQ(read_file(out), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
        EXPECT_FALSE(has_entry_with_prefix(dir.path(), ".noctavel-tmp-"));
    }
}

TEST(ContainerV1, MissingInputAndMissingOutputFolder) {
    ScratchDir dir;
    auto missing = decrypt_file_at(dir / "missing.enc");
    expect_error(missing.status, FormatError::Kind::Io);
    EXPECT_EQ(missing.status.error().io()->kind(), IoKind::NotFound);
    EXPECT_EQ(missing.status.error().display(), "erreur système : No such file or directory (os error 2)");

    const Bytes plain(10, 1);
    // The folder "no" does not exist, and the writer reports NotFound instead of creating it.
    auto r = encrypt_reader_with_progress(reader_over(plain), plain.size(), dir / "no" / "out.enc", kPassword,
                                          kCheapest, kAlwaysOn);
    expect_error(r, FormatError::Kind::Io);
    EXPECT_EQ(r.error().io()->kind(), IoKind::NotFound);
}

TEST(ContainerV1, CostOutOfPolicyIsRefusedBeforeAnyTemporary) {
    ScratchDir dir;
    const Bytes plain(10, 1);
    auto r = encrypt_reader_with_progress(reader_over(plain), plain.size(), dir / "out.enc", kPassword,
                                          {8191, 1, 1}, kAlwaysOn);
    expect_error(r, FormatError::Kind::Crypto);
    EXPECT_EQ(r.error().crypto(), CryptoError::Kind::Argon2ParamsOutOfPolicy);
    // An empty folder shows that the cost was checked before any file was created, temporary or
    // final.
    EXPECT_TRUE(noctavel_test::list_names(dir.path()).empty());
}

TEST(ContainerV1, FailingSinkGivesItsError) {
    ScratchDir dir;
    const Bytes plain = pseudo_random_bytes(2 * kMiB, 6);
    encrypt_to(dir / "c.enc", plain);
    // The limits fall before the first byte, inside the first chunk, at its end and just inside
    // the second, all short of the 2 MiB plaintext.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, kMiB, kMiB + 1}) {
        noctavel_test::FailingWriter sink(n);
        auto r = decrypt_stream(dir / "c.enc", kPassword, sink, kAlwaysOn);
        expect_error(r, FormatError::Kind::Io);
        EXPECT_EQ(r.error().display(), "erreur système : injected write failure");
        // Whatever the sink accepted before failing must still be true plaintext from the
        // beginning.
        EXPECT_TRUE(prefix_of(sink.received(), plain));
    }
}

// Offsets worth failing at, for a container over `plain_len` bytes: every byte of the
// header region, around every record boundary, and the end.
std::vector<std::size_t> failure_points(std::size_t total) {
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i <= 80; ++i) points.push_back(i);
    // Steps through the record starts and adds points on both sides of each. The subtraction is
    // clamped: from start 78 with d 4096 it gives 0, where a plain unsigned difference would wrap
    // round to a huge value.
    for (std::size_t start = 78; start < total; start += kMiB + 16)
        for (std::size_t d : {0, 1, 15, 16, 17, 4096, 8192, 8193})
            for (std::size_t p : {start + d, start - std::min(start, d)}) points.push_back(p);
    for (std::size_t d = 0; d <= 2; ++d) points.push_back(total - d);
    // std::unique only drops equal neighbours, so the points must be sorted first.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    // Points after the last boundary can pass the end and are dropped. The total itself stays in
    // the list, and callers skip it because nothing fails there.
    std::erase_if(points, [&](std::size_t p) { return p > total; });
    return points;
}

TEST(ContainerV1FaultInjection, FailingSourceLeavesTheOutputAsItWas) {
    ScratchDir dir;
    const fs::path out = dir / "out.enc";
    write_file(out, "previous");
    const Bytes plain = pseudo_random_bytes(2 * kMiB + 300, 12);
    // The points are counted in source bytes here, not container bytes, so they are built from the
    // plaintext length.
    for (std::size_t n : failure_points(plain.size())) {
        if (n >= plain.size()) continue;
        SCOPED_TRACE(n);
        auto r = encrypt_reader_with_progress(std::make_unique<noctavel_test::FailingReader>(plain, n), plain.size(),
                                              out, kPassword, kCheapest, kAlwaysOn);
        expect_error(r, FormatError::Kind::Io);
        EXPECT_EQ(r.error().display(), "erreur système : injected read failure");
        EXPECT_EQ(read_file(out), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
        EXPECT_FALSE(has_entry_with_prefix(dir.path(), ".noctavel-tmp-"));
    }
}

TEST(ContainerV1FaultInjection, FailingWritesLeaveTheOutputAsItWas) {
    ScratchDir dir;
    const fs::path out = dir / "out.enc";
    write_file(out, "previous");
    const Bytes plain = pseudo_random_bytes(2 * kMiB + 300, 13);
    // Three chunks: 78 + 2097452 + 48 = 2097578 bytes, the size of the complete file. A limit of
    // that size or more would let the write succeed.
    const std::size_t total = 78 + plain.size() + 3 * 16;
    for (std::size_t n : failure_points(total)) {
        if (n >= total) continue;
        SCOPED_TRACE(n);
        std::expected<void, FormatError> r;
        {
            // The limit lives only in this block, so it covers the encryption alone and is gone
            // before the checks; the result is declared outside to outlive it.
            FileSizeLimit limit(n);
            r = encrypt_reader_with_progress(reader_over(plain), plain.size(), out, kPassword, kCheapest, kAlwaysOn);
        }
        expect_error(r, FormatError::Kind::Io);
        // The kind shows that the refused write itself is reported, not a later consequence such
        // as a failed rename.
        EXPECT_EQ(r.error().io()->kind(), IoKind::FileTooLarge);
        EXPECT_EQ(read_file(out), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
        EXPECT_FALSE(has_entry_with_prefix(dir.path(), ".noctavel-tmp-"));
    }
    // The same write without a limit succeeds.
    EXPECT_EQ(encrypt_to(out, plain).size(), total);
}

}  // namespace
