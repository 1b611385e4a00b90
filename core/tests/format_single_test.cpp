// Container operations over one file or one buffer.
#include <gtest/gtest.h>

#include "allocation_probe.hpp"
#include "format/container.hpp"
#include "noctavel_core/format.hpp"
#include "test_support.hpp"

namespace {

using namespace noctavel_core;
using namespace noctavel_core::format;
using noctavel_test::has_entry_with_prefix;
using noctavel_test::kCheapest;
using noctavel_test::kMiB;
using noctavel_test::kPassword;
using noctavel_test::list_names;
using noctavel_test::pseudo_random_bytes;
using noctavel_test::read_file;
using noctavel_test::ScratchDir;
using noctavel_test::write_file;
namespace fs = std::filesystem;

// Exercises the encrypted container through its buffer, file and stream entry points and checks
// that they agree on one format. The tests build containers with the cheapest key derivation
// settings, then damage, forge, cancel or change something midway, and look at both the error kind
// and what is left behind. For files that means an existing output survives a failed restore and
// no temporary file stays in the directory. SecureBytes results pass through this helper so that
// they compare with ordinary Bytes.
Bytes to_bytes(const SecureBytes& s) { return Bytes(s.begin(), s.end()); }

TEST(BytesContainer, SizesAndRoundTrip) {
    // An empty plaintext still takes 94 bytes, and a full MiB adds just its own length: 1,048,576
    // + 94 = 1,048,670. One byte more opens a second chunk and costs 17 bytes, the byte itself and
    // 16 of overhead for the chunk.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 94}, {kMiB, 1'048'670}, {kMiB + 1, 1'048'687}};
    for (auto [plain_len, container_len] : cases) {
        const Bytes plain = pseudo_random_bytes(plain_len, plain_len);
        auto c = encrypt_bytes(plain, kPassword, kCheapest);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->size(), container_len);
        // Equal capacity shows that the output was sized exactly up front instead of growing by
        // reallocation.
        EXPECT_EQ(c->capacity(), container_len);
        auto back = decrypt_bytes(*c, kPassword);
        ASSERT_TRUE(back);
        EXPECT_EQ(to_bytes(*back), plain);
    }
}

TEST(BytesContainer, OneFormatForFilesStreamsAndBuffers) {
    ScratchDir dir;
    // 77 bytes beyond a MiB make two chunks, so each route crosses a chunk boundary and ends on a
    // partial chunk.
    const Bytes plain = pseudo_random_bytes(kMiB + 77, 21);

    // Buffer to file and stream.
    write_file(dir / "from_bytes.enc", encrypt_bytes(plain, kPassword, kCheapest).value());
    ASSERT_TRUE(decrypt_file(dir / "from_bytes.enc", dir / "out1", kPassword));
    EXPECT_EQ(read_file(dir / "out1"), plain);
    Bytes streamed;
    VectorWriter<Bytes> sink(streamed);
    // Returning true from the progress callback lets the work go on; false cancels it.
    ASSERT_TRUE(decrypt_stream(dir / "from_bytes.enc", kPassword, sink, [](const ProgressUpdate&) { return true; }));
    EXPECT_EQ(streamed, plain);

    // File to buffer.
    write_file(dir / "plain", plain);
    ASSERT_TRUE(encrypt_file(dir / "plain", dir / "from_file.enc", kPassword, kCheapest));
    auto back = decrypt_bytes(read_file(dir / "from_file.enc"), kPassword);
    ASSERT_TRUE(back);
    EXPECT_EQ(to_bytes(*back), plain);
    EXPECT_FALSE(has_entry_with_prefix(dir.path(), ".noctavel-tmp-"));
}

TEST(BytesContainer, DamagedBuffers) {
    const Bytes plain = pseudo_random_bytes(3000, 2);
    const Bytes good = encrypt_bytes(plain, kPassword, kCheapest).value();
    // Too few bytes must read as Truncated, while surplus or altered bytes read as Corrupted, so
    // callers can tell an incomplete copy from a damaged one.
    struct Case {
        const char* what;
        Bytes input;
        std::string_view password;
        FormatError::Kind kind;
    };
    Bytes longer = good;
    longer.push_back(0);
    Bytes flipped = good;
    // Byte 100 lies in the encrypted chunk, past the header and its tag, so the password is still
    // accepted and the chunk's own authentication has to catch the change.
    flipped[100] ^= 1;
    const Case cases[] = {
        {"first 61 bytes", Bytes(good.begin(), good.begin() + 61), kPassword, FormatError::Kind::Truncated},
        {"empty", Bytes{}, kPassword, FormatError::Kind::Truncated},
        {"cut in the chunk", Bytes(good.begin(), good.end() - 1), kPassword, FormatError::Kind::Truncated},
        {"one byte appended", longer, kPassword, FormatError::Kind::Corrupted},
        {"changed chunk byte", flipped, kPassword, FormatError::Kind::Corrupted},
        {"wrong password", good, "autre", FormatError::Kind::WrongPassword},
    };
    for (const auto& c : cases) {
        auto r = decrypt_bytes(c.input, c.password);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().debug_name();
    }
}

// A 100-byte input whose header claims 2^40 plaintext bytes with a consistent chunk count.
Bytes forged_header(bool authentic_tag) {
    // 2^40 bytes in chunks of 2^20 make 2^20 chunks, a claim that no 100-byte input can meet.
    Header h = detail::new_header(std::uint64_t{1} << 40, kCheapest);
    const HeaderBytes bytes = h.to_bytes();
    Bytes out(bytes.begin(), bytes.end());
    crypto::Tag tag{};
    // The key comes from the header's own salt and parameters, so this tag verifies under
    // kPassword and decryption gets past the header. Otherwise the tag stays all zero.
    if (authentic_tag) {
        auto key = crypto::derive_key(kPassword, h.salt, h.params).value();
        EXPECT_TRUE(crypto::seal_into(key, crypto::NonceSequence::header_tag_nonce(h.base_nonce), {}, bytes, tag));
    }
    out.insert(out.end(), tag.begin(), tag.end());
    // Filler after the header and tag brings the input to the 100 bytes that the allocation limits
    // below are stated in.
    out.resize(100, 0x42);
    return out;
}

TEST(BytesContainer, ForgedLengthNeverReservesMoreThanTheInput) {
    struct Case {
        // A tag that does not verify is reported as a wrong password, because a wrong key and a
        // forged header look the same at that point. With a valid tag the claimed length is
        // believed, and the missing data shows up as truncation.
        bool authentic_tag;
        FormatError::Kind kind;
        std::size_t largest_allowed;
    };
    // With a forged tag nothing beyond the 100-byte reservation is allocated; with an
    // authentic one the chunk buffer (sized by the now authenticated header) comes too.
    const Case cases[] = {
        {false, FormatError::Kind::WrongPassword, 100},
        {true, FormatError::Kind::Truncated, kMiB + 16},
    };
    for (const auto& c : cases) {
        const Bytes input = forged_header(c.authentic_tag);
        // Created after the input is built, so the allocations of forged_header are not measured.
        noctavel_test::AllocationProbe probe;
        auto r = decrypt_bytes(input, kPassword);
        // Read before the assertions, whose own allocations could otherwise count.
        const std::size_t largest = probe.largest();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        // The lower bound proves that the probe saw the reservation; a probe that recorded nothing
        // would pass the upper bound alone.
        EXPECT_GE(largest, 100u);
        EXPECT_LE(largest, c.largest_allowed);
    }
}

TEST(FileContainer, MissingInputLeavesTheOutputAlone) {
    ScratchDir dir;
    write_file(dir / "out", "previous");
    auto r = decrypt_file(dir / "missing.enc", dir / "out", kPassword);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), FormatError::Kind::Io);
    EXPECT_EQ(r.error().io()->kind(), IoKind::NotFound);
    // An exact listing, not just a check of the output, also rules out a leftover temporary file
    // under any name.
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(read_file(dir / "out"), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));

    auto e = encrypt_file(dir / "missing", dir / "out.enc", kPassword, kCheapest);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().io()->kind(), IoKind::NotFound);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"out"});
}

TEST(FileContainer, FailedRestoreKeepsTheOutput) {
    ScratchDir dir;
    const Bytes plain = pseudo_random_bytes(2 * kMiB + 3, 4);
    write_file(dir / "plain", plain);
    ASSERT_TRUE(encrypt_file(dir / "plain", dir / "c.enc", kPassword, kCheapest));
    write_file(dir / "out", "previous");

    int calls = 0;
    auto cancelled = decrypt_file_with_progress(dir / "c.enc", dir / "out", kPassword, [&](const ProgressUpdate&) {
        ++calls;
        // Refusing the first update of a container of three chunks must end the work at once,
        // hence exactly one call.
        return false;
    });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), FormatError::Kind::Cancelled);
    EXPECT_EQ(calls, 1);

    auto wrong = decrypt_file(dir / "c.enc", dir / "out", "autre");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), FormatError::Kind::WrongPassword);

    // Checked after both failures, the cancelled restore and the wrong password: neither may have
    // touched the earlier content.
    EXPECT_EQ(read_file(dir / "out"), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_FALSE(has_entry_with_prefix(dir.path(), ".noctavel-tmp-"));

    // A restore that succeeds does replace the output, which also shows that the failed attempts
    // left the container usable.
    ASSERT_TRUE(decrypt_file(dir / "c.enc", dir / "out", kPassword));
    EXPECT_EQ(read_file(dir / "out"), plain);
}

TEST(FileContainer, SourceChangingWhileEncrypted) {
    ScratchDir dir;
    const Bytes plain = pseudo_random_bytes(2 * kMiB + 10, 7);
    write_file(dir / "plain", plain);

    // Shrinks after the first chunk: the rest is missing.
    auto shrunk = encrypt_file_with_progress(dir / "plain", dir / "c.enc", kPassword, kCheapest,
                                             [&](const ProgressUpdate& u) {
                                                 // Cuts the source from 2 MiB + 10 bytes to 1 MiB + 5
                                                 // once the first chunk is done, so the second chunk
                                                 // finds 5 bytes where a full MiB is due.
                                                 if (u.chunk_index == 0) fs::resize_file(dir / "plain", kMiB + 5);
                                                 return true;
                                             });
    ASSERT_FALSE(shrunk);
    EXPECT_EQ(shrunk.error().kind(), FormatError::Kind::Io);
    EXPECT_EQ(shrunk.error().io()->kind(), IoKind::UnexpectedEof);
    EXPECT_EQ(shrunk.error().display(), "erreur système : le fichier source est plus court que sa taille initiale");
    // A failed encryption must not leave a partial container under the final name.
    EXPECT_FALSE(fs::exists(dir / "c.enc"));

    // Grows after the first chunk: only the first length is taken.
    write_file(dir / "plain", plain);
    auto grown = encrypt_file_with_progress(dir / "plain", dir / "c.enc", kPassword, kCheapest,
                                            [&](const ProgressUpdate& u) {
                                                if (u.chunk_index == 0) {
                                                    // The new content starts with the same bytes as the
                                                    // old, so the result can be compared with plain
                                                    // although the file is rewritten during the run. The
                                                    // 5000 added bytes would show up in the last chunk,
                                                    // which should hold just 10.
                                                    Bytes more = plain;
                                                    more.insert(more.end(), 5000, 0xEE);
                                                    write_file(dir / "plain", more);
                                                }
                                                return true;
                                            });
    ASSERT_TRUE(grown);
    // The length taken at the start is the one that counts: the container decrypts to the original
    // bytes with none of the 0xEE tail.
    EXPECT_EQ(to_bytes(decrypt_bytes(read_file(dir / "c.enc"), kPassword).value()), plain);
    EXPECT_FALSE(has_entry_with_prefix(dir.path(), ".noctavel-tmp-"));
}

}  // namespace
