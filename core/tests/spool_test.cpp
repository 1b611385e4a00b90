/*
 * These tests drive an encrypted spill file through its whole life: a SpoolWriter seals the stream
 * in chunks, finish() turns it into a Spool, and open() turns that into a SpoolReader. Both steps
 * are called on an rvalue, so each writer and each Spool serves once. Some tests measure or
 * decrypt the file on disk themselves; others change the file between finish() and open() and
 * check where reading stops. The Spool carries the stream's total length, which tells a shortened
 * file from a complete one.
 */
#include "noctavel_core/spool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <limits>

#include "noctavel_core/crypto.hpp"
#include "test_support.hpp"

namespace noctavel_core::spool {

// Builds writers and readers around a key and a nonce counter chosen by the test.
struct SpoolTestAccess {
    // The counter is the one used for the first chunk, so the default of 0 gives chunk i the
    // counter i.
    static SpoolWriter writer(File file, crypto::DerivedKey key, std::uint64_t counter = 0) {
        return SpoolWriter(std::move(file), std::move(key), crypto::NonceSequence::starting_at({}, counter));
    }
    // No Spool is involved here, so the caller must supply the total that a Spool would otherwise
    // carry.
    static SpoolReader reader(const std::filesystem::path& path, crypto::DerivedKey key, std::uint64_t total,
                              std::uint64_t counter) {
        return SpoolReader(BufferedFileReader::open(path).value(), std::move(key),
                           crypto::NonceSequence::starting_at({}, counter), total);
    }
};

}  // namespace noctavel_core::spool

namespace {

using namespace noctavel_core;
using noctavel_test::pseudo_random_bytes;
using noctavel_test::read_file;
using noctavel_test::ScratchDir;
using noctavel_test::write_file;
using spool::kChunkSize;
using spool::Spool;
using spool::SpoolReader;
using spool::SpoolTestAccess;
using spool::SpoolWriter;
namespace fs = std::filesystem;

// Size of a full chunk on disk: 1,048,576 bytes of ciphertext plus a 16-byte tag make 1,048,592,
// which is also the offset of the second chunk.
constexpr std::size_t kSealed = kChunkSize + crypto::kTagLen;
// Must outlive the tests, because the table of damage cases keeps pointers into it.
const std::string kAuthFailed =
    "fichier intermédiaire : échec d'authentification (mot de passe incorrect ou donnée altérée)";

constexpr std::array<std::uint8_t, 32> kTestKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                   12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                   23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Truncation lets a test reuse one path in a loop without leftovers from the previous round.
File create(const fs::path& path) { return File::open(path, OpenMode::CreateTruncate).value(); }

// Writes `data` into a new spill file at `path`, `piece` bytes per write.
Spool write_spool(const fs::path& path, const Bytes& data, std::size_t piece = 65536) {
    // No key is passed in, so only the returned Spool can open this file.
    SpoolWriter writer(create(path));
    // The last piece is cut to what is left: 150,000 bytes go out as 65,536, 65,536 and 18,928.
    // Empty data makes no write at all.
    for (std::size_t i = 0; i < data.size(); i += piece)
        EXPECT_TRUE(writer.write_all(ByteSpan(data).subspan(i, std::min(piece, data.size() - i))));
    return std::move(writer).finish().value();
}

// Reads the whole stream, `piece` bytes per read, until the end or the first error.
std::expected<Bytes, IoError> read_all(SpoolReader& reader, std::size_t piece = 65536) {
    Bytes out;
    Bytes buffer(piece);
    for (;;) {
        // A read may return fewer bytes than asked, so only the first *n bytes of the buffer are
        // kept. A count of 0 means the end, and an error drops what was gathered so far.
        auto n = reader.read(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

// Asks the file system, so bytes the writer still holds in memory are not counted.
std::uint64_t size_of(const fs::path& path) { return fs::file_size(path); }

TEST(SpoolTest, ChunkLayoutNoncesAndRoundTrip) {
    ScratchDir dir;
    // The sizes sit on both sides of a chunk boundary, where an off-by-one would add, drop or
    // misplace a chunk.
    const std::size_t sizes[] = {0, 1, kChunkSize - 1, kChunkSize, kChunkSize + 1, 3 * kChunkSize + 5};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const Bytes data = pseudo_random_bytes(size, size);
        const fs::path path = dir / ("s" + std::to_string(size));
        SpoolWriter writer = SpoolTestAccess::writer(create(path), crypto::DerivedKey::from_bytes(kTestKey));
        ASSERT_TRUE(writer.write_all(data));
        Spool spool = std::move(writer).finish().value();
        EXPECT_EQ(spool.total(), size);

        // Sealed chunks back to back: chunk i under the nonce 0000 || i (big-endian), no
        // associated data, every chunk but the last holding exactly 1 MiB.
        const std::size_t chunks = (size + kChunkSize - 1) / kChunkSize;
        const Bytes file = read_file(path);
        // The chunk count is rounded up: sizes 0, 1, 1 MiB and 1 MiB + 1 give 0, 1, 1 and 2
        // chunks. An exact multiple therefore has no empty chunk at its end.
        ASSERT_EQ(file.size(), size + 16 * chunks);
        Bytes opened;
        const auto key = crypto::DerivedKey::from_bytes(kTestKey);
        for (std::size_t i = 0, pos = 0; i < chunks; ++i) {
            // The last chunk may be shorter. For 1 MiB + 1 the file has 1,048,609 bytes: the first
            // chunk takes 1,048,592 and leaves 17, one data byte and its tag.
            const std::size_t len = std::min(kSealed, file.size() - pos);
            crypto::Nonce nonce{};
            // The last byte of the nonce is the lowest of the big-endian counter, and it is enough
            // here because i never passes 3.
            nonce[11] = static_cast<std::uint8_t>(i);
            auto plain = crypto::decrypt_buffer(key, nonce, ByteSpan(file).subspan(pos, len), {});
            ASSERT_TRUE(plain) << "chunk " << i;
            opened.insert(opened.end(), plain->begin(), plain->end());
            pos += len;
        }
        EXPECT_EQ(opened, data);

        SpoolReader reader = std::move(spool).open(path).value();
        EXPECT_EQ(reader.total(), size);
        EXPECT_EQ(read_all(reader).value(), data);
        Bytes one(1);
        EXPECT_EQ(reader.read(one).value(), 0u);  // the end stays the end
    }
}

TEST(SpoolTest, ChunkBoundariesDoNotDependOnHowWritesAndReadsAreSplit) {
    ScratchDir dir;
    // Two and a half chunks, so both full chunks and a partial last one are covered.
    const Bytes data = pseudo_random_bytes(2 * kChunkSize + kChunkSize / 2, 11);
    // 7 and 8191 do not divide the chunk size, so some writes straddle a boundary; 65536 divides
    // it exactly, and the last piece is larger than a whole chunk.
    for (std::size_t piece : {std::size_t{7}, std::size_t{8191}, std::size_t{65536}, kChunkSize + 3}) {
        SCOPED_TRACE(piece);
        const fs::path path = dir / ("p" + std::to_string(piece));
        SpoolWriter writer(create(path));
        for (std::size_t i = 0; i < data.size(); i += piece) {
            ASSERT_TRUE(writer.write_all(ByteSpan(data).subspan(i, std::min(piece, data.size() - i))));
            // A flush writes out sealed chunks only, never the partial one.
            ASSERT_TRUE(writer.flush());
            const std::uint64_t written = std::min(i + piece, data.size());
            // The division comes first and drops the partial chunk. With pieces of 1 MiB + 3, the
            // first write gives 1,048,579 / 1,048,576 = 1 sealed chunk on disk, while 3 bytes wait
            // in memory.
            EXPECT_EQ(size_of(path), written / kChunkSize * kSealed);
        }
        Spool spool = std::move(writer).finish().value();
        // The third tag belongs to the half chunk, which finish() seals.
        EXPECT_EQ(size_of(path), data.size() + 3 * crypto::kTagLen);
        SpoolReader reader = std::move(spool).open(path).value();
        EXPECT_EQ(read_all(reader, piece).value(), data);
    }
}

TEST(SpoolTest, EmptyStreamLeavesAnEmptyFile) {
    ScratchDir dir;
    SpoolWriter writer(create(dir / "s"));
    ASSERT_TRUE(writer.flush());
    Spool spool = std::move(writer).finish().value();
    EXPECT_EQ(spool.total(), 0u);
    // Without data there is no chunk and so no tag; the reader must take the total of 0 as an
    // immediate end, not as a cut file.
    EXPECT_EQ(size_of(dir / "s"), 0u);
    SpoolReader reader = std::move(spool).open(dir / "s").value();
    Bytes buffer(16);
    EXPECT_EQ(reader.read(buffer).value(), 0u);
}

TEST(SpoolTest, FullChunkIsSealedByTheWriteThatFillsIt) {
    ScratchDir dir;
    const Bytes data = pseudo_random_bytes(kChunkSize, 3);
    SpoolWriter writer(create(dir / "s"));
    ASSERT_EQ(writer.write(ByteSpan(data).first(100)).value(), 100u);
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(size_of(dir / "s"), 0u);
    // `write` accepts no more than the room left in the chunk.
    const Bytes more = pseudo_random_bytes(kChunkSize, 4);
    // A whole chunk is offered, but only 1,048,476 bytes fit beside the first 100. A caller of
    // `write` must therefore check the count and offer the rest again.
    ASSERT_EQ(writer.write(more).value(), kChunkSize - 100);
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(size_of(dir / "s"), kSealed);
    Spool spool = std::move(writer).finish().value();
    // finish() finds nothing pending and adds no empty chunk.
    EXPECT_EQ(size_of(dir / "s"), kSealed);
    EXPECT_EQ(spool.total(), kChunkSize);
}

// A spill file changed after writing: the chunks before the damage are delivered, then the
// damaged chunk fails with the error of the table.
TEST(SpoolTest, DamagedFilesFailAtTheDamagedChunk) {
    struct Case {
        const char* name;
        // Changes the file's bytes in memory; the test then writes them back over the spill file.
        void (*damage)(Bytes& file);
        IoKind kind;
        const char* text;
        bool first_chunk_intact = true;
    };
    // The reader knows from the total how long each chunk must be, so missing bytes end in
    // UnexpectedEof before any authentication. That also catches a file cut exactly between two
    // chunks. The swapped chunks are each intact, but the nonce follows the position, so the very
    // first one fails.
    const Case cases[] = {
        {"cut inside the last chunk", [](Bytes& f) { f.pop_back(); }, IoKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"last chunk removed", [](Bytes& f) { f.resize(kSealed); }, IoKind::UnexpectedEof,
         "failed to fill whole buffer"},
        {"changed ciphertext byte", [](Bytes& f) { f[kSealed + 5] ^= 0x01; }, IoKind::InvalidData,
         kAuthFailed.c_str()},
        {"changed tag byte", [](Bytes& f) { f.back() ^= 0x80; }, IoKind::InvalidData, kAuthFailed.c_str()},
        {"chunks swapped",
         [](Bytes& f) {
             // Both chunks hold 1 MiB, so the swap keeps every length.
             std::swap_ranges(f.begin(), f.begin() + kSealed, f.begin() + kSealed);
         },
         IoKind::InvalidData, kAuthFailed.c_str(), false},
    };
    ScratchDir dir;
    const Bytes data = pseudo_random_bytes(2 * kChunkSize, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "s";
        // Each case needs a new spool, since open() uses it up and the previous case left a
        // damaged file.
        Spool spool = write_spool(path, data);
        Bytes file = read_file(path);
        c.damage(file);
        write_file(path, file);
        SpoolReader reader = std::move(spool).open(path).value();
        if (c.first_chunk_intact) {
            Bytes first(kChunkSize);
            // Reading exactly one chunk must succeed although the next one is already damaged.
            ASSERT_TRUE(reader.read_exact(first));
            EXPECT_EQ(first, Bytes(data.begin(), data.begin() + kChunkSize));
        }
        Bytes buffer(10);
        // Ten bytes are asked for, yet the whole chunk must authenticate before any are delivered.
        // This is why a change in its very last byte already fails this read.
        auto r = reader.read(buffer);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().text(), c.text);
    }
}

TEST(SpoolTest, BytesAfterTheLastChunkAreIgnored) {
    ScratchDir dir;
    const Bytes data = pseudo_random_bytes(kChunkSize + 10, 6);
    Spool spool = write_spool(dir / "s", data);
    Bytes file = read_file(dir / "s");
    // The 17 extra bytes have the length of a sealed one-byte chunk. The reader must stop at the
    // total without trying to open them.
    file.insert(file.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    write_file(dir / "s", file);
    SpoolReader reader = std::move(spool).open(dir / "s").value();
    EXPECT_EQ(read_all(reader).value(), data);
}

TEST(SpoolTest, AnotherSpoolsKeyCannotReadTheFile) {
    ScratchDir dir;
    const Bytes data = pseudo_random_bytes(1000, 7);
    Spool first = write_spool(dir / "a", data);
    Spool second = write_spool(dir / "b", data);
    // Both files have the same length and total, so no read comes up short and the failure can
    // only come from authentication.
    SpoolReader reader = std::move(second).open(dir / "a").value();
    Bytes buffer(1000);
    auto r = reader.read(buffer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::InvalidData);
    EXPECT_EQ(r.error().text(), kAuthFailed);
    // The rightful spool still reads it.
    SpoolReader own = std::move(first).open(dir / "a").value();
    EXPECT_EQ(read_all(own).value(), data);
}

TEST(SpoolTest, OpeningAMissingFileGivesTheSystemsError) {
    ScratchDir dir;
    Spool spool = write_spool(dir / "s", Bytes{1, 2, 3});
    // The path comes from the caller at open(), so a good spool can be pointed at a name that does
    // not exist.
    auto reader = std::move(spool).open(dir / "missing");
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind(), IoKind::NotFound);
    EXPECT_EQ(reader.error().text(), "No such file or directory (os error 2)");
}

TEST(SpoolTest, FileSystemErrorsPassThroughUnchanged) {
    // On Linux, each write to this device fails with ENOSPC, which simulates a full disk.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const Bytes data = pseudo_random_bytes(kChunkSize, 8);
    {
        SpoolWriter writer(File::open("/dev/full", OpenMode::WriteExisting).value());
        // The data fills exactly one chunk, so write_all itself has to write and meets the error.
        auto r = writer.write_all(data);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), IoKind::StorageFull);
        EXPECT_EQ(r.error().os_code(), ENOSPC);
    }
    {
        SpoolWriter writer(File::open("/dev/full", OpenMode::WriteExisting).value());
        // Ten bytes stay in memory, so this write succeeds and the full disk shows only in
        // finish(). Its result must be checked even when all writes went well.
        ASSERT_TRUE(writer.write_all(ByteSpan(data).first(10)));
        auto spool = std::move(writer).finish();
        ASSERT_FALSE(spool);
        EXPECT_EQ(spool.error().kind(), IoKind::StorageFull);
    }
}

TEST(SpoolTest, ExhaustedNonceCounterFailsSealingAndOpening) {
    ScratchDir dir;
    const std::string exhausted =
        "fichier intermédiaire : séquence de nonces épuisée (compteur 64 bits atteint)";
    // Starting at the highest counter makes the first chunk fail, so this value is not used up as
    // a nonce before the error appears.
    const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    const Bytes data = pseudo_random_bytes(kChunkSize, 9);
    {
        SpoolWriter writer =
            SpoolTestAccess::writer(create(dir / "w"), crypto::DerivedKey::from_bytes(kTestKey), last);
        // A full chunk is sealed during the write, so the error comes from write_all.
        auto r = writer.write_all(data);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), IoKind::InvalidData);
        EXPECT_EQ(r.error().text(), exhausted);
    }
    {
        SpoolWriter writer =
            SpoolTestAccess::writer(create(dir / "f"), crypto::DerivedKey::from_bytes(kTestKey), last);
        // A single byte is only buffered, which moves the same error to finish().
        ASSERT_TRUE(writer.write_all(ByteSpan(data).first(1)));
        auto spool = std::move(writer).finish();
        ASSERT_FALSE(spool);
        EXPECT_EQ(spool.error().text(), exhausted);
    }
    {
        write_spool(dir / "r", data);
        // The file is sound but was sealed under another key. Getting the exhaustion text and not
        // kAuthFailed shows that the counter is checked before the chunk is authenticated.
        SpoolReader reader =
            SpoolTestAccess::reader(dir / "r", crypto::DerivedKey::from_bytes(kTestKey), data.size(), last);
        Bytes buffer(10);
        auto r = reader.read(buffer);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), IoKind::InvalidData);
        EXPECT_EQ(r.error().text(), exhausted);
    }
}

}  // namespace
