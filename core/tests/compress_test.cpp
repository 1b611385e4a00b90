#include "noctavel_core/compress.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "compress/compress_internal.hpp"
#include "test_support.hpp"

namespace {

using namespace noctavel_core;
using namespace noctavel_core::compress;
using noctavel_test::pseudo_random_bytes;

const std::string kInvalidPrefix = "données DEFLATE invalides : ";
const std::string kTruncated = kInvalidPrefix + "flux tronqué avant sa fin";
const std::string kTrailing = kInvalidPrefix + "octets après la fin du flux";

// Text-like bytes: lines of a small vocabulary, compressible like source text.
Bytes text_bytes(std::size_t n) {
    static constexpr std::string_view kWords[] = {"static ", "const ", "return ", "value", "(",    ");\n",
                                                  "if ",     "else ",  "{\n",     "}\n",   "int ", "size_t "};
    Bytes out;
    std::uint64_t state = 12345;
    while (out.size() < n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::string_view w = kWords[(state >> 33) % std::size(kWords)];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
}

// A sink that counts what it receives and keeps nothing.
class CountingSink final : public ByteWriter {
public:
    std::expected<std::size_t, IoError> write(ByteSpan data) override {
        received += data.size();
        return data.size();
    }
    std::uint64_t received = 0;
};

// `data` through a `StreamDeflater` of `piece_size`, written `write_size` bytes at a time.
Bytes stream_compress(ByteSpan data, std::size_t write_size, std::size_t piece_size = kStreamPieceSize) {
    Bytes out;
    VectorWriter<Bytes> sink(out);
    auto deflater = StreamDeflater::create(piece_size).value();
    for (std::size_t i = 0; i < data.size(); i += write_size)
        EXPECT_TRUE(deflater.write(data.subspan(i, std::min(write_size, data.size() - i)), sink));
    EXPECT_TRUE(deflater.finish(sink));
    EXPECT_EQ(deflater.total_out(), out.size());
    return out;
}

Bytes to_bytes(const SecureBytes& b) { return Bytes(b.begin(), b.end()); }

// Text, incompressible and zero runs in turn, so that pieces end in blocks of every kind.
Bytes mixed_bytes(std::size_t n) {
    const Bytes text = text_bytes(5000);
    const Bytes random = pseudo_random_bytes(7000, 9);
    const Bytes zeros(3000, 0);
    Bytes out;
    while (out.size() < n)
        for (const Bytes* run : {&text, &random, &zeros}) out.insert(out.end(), run->begin(), run->end());
    out.resize(n);
    return out;
}

// The stream inflated by libdeflate, which must take every byte of it.
std::optional<Bytes> libdeflate_inflate(ByteSpan stream, std::size_t size) {
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    Bytes out(size);
    std::size_t in_used = 0;
    std::size_t out_used = 0;
    if (libdeflate_deflate_decompress_ex(d.get(), stream.data(), stream.size(), out.data(), out.size(),
                                         &in_used, &out_used) != LIBDEFLATE_SUCCESS ||
        in_used != stream.size() || out_used != size)
        return std::nullopt;
    return out;
}

// The unused bits in the last byte of a complete stream, as zlib reports them at its end.
unsigned unused_end_bits(ByteSpan stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    Bytes out(1 << 16);
    unsigned unused = 8;
    for (int rc = Z_OK; rc == Z_OK;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_BLOCK);
        if ((z.data_type & (128 | 64)) == (128 | 64)) unused = static_cast<unsigned>(z.data_type & 7);
        EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END) << rc;
    }
    inflateEnd(&z);
    return unused;
}

// Both decoders give back `data` and take every byte of `stream`. A decoder stops after the
// first final block, so this also shows that the joined pieces hold one final block, at the end.
void expect_inflates_to(ByteSpan stream, const Bytes& data) {
    auto zlib = decompress_bytes(stream);
    ASSERT_TRUE(zlib) << zlib.error().text();
    EXPECT_TRUE(to_bytes(*zlib) == data);
    const std::optional<Bytes> libdeflate = libdeflate_inflate(stream, data.size());
    ASSERT_TRUE(libdeflate);
    EXPECT_TRUE(*libdeflate == data);
}

// What the release observer saw: every block given back, and whether each was wiped.
struct Released {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    std::size_t unwiped = 0;
};
Released g_released;

void observe_release(const void* block, std::size_t size) {
    ++g_released.blocks;
    g_released.bytes += size;
    const auto* p = static_cast<const std::uint8_t*>(block);
    if (std::any_of(p, p + size, [](std::uint8_t b) { return b != 0; })) ++g_released.unwiped;
}

TEST(CompressTest, CompressorAndDecoderMemoryIsWipedBeforeItIsGivenBack) {
    std::string text;
    while (text.size() < 200'000) text += "le texte en clair reste dans les tables du compresseur ";
    const ByteSpan plain(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"whole-buffer compressor", [&] { ASSERT_TRUE(compress_bytes(plain)); }},
        {"streaming compressor",
         [&] {
             Bytes out;
             VectorWriter<Bytes> sink(out);
             auto deflater = StreamDeflater::create(65536).value();
             ASSERT_TRUE(deflater.write(plain, sink));
             ASSERT_TRUE(deflater.finish(sink));
         }},
        {"decoder", [&] { ASSERT_TRUE(decompress_bytes(compress_bytes(plain).value())); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_released = {};
        detail::set_release_observer(observe_release);
        c.run();
        detail::set_release_observer(nullptr);
        // The compressors' state is hundreds of KiB; the decoder's window alone is 32 KiB.
        EXPECT_GE(g_released.bytes, std::size_t{32768});
        EXPECT_EQ(g_released.unwiped, 0u);
    }
}

TEST(CompressTest, StoredBlocksHaveTheAnnouncedLengthAndDecode) {
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                            std::size_t{3 * 65535 + 7}}) {
        SCOPED_TRACE(len);
        const Bytes input = pseudo_random_bytes(len, len);
        Bytes out;
        VectorWriter<Bytes> sink(out);
        StoredDeflater stored(len);
        // Written in pieces that do not fall on block boundaries.
        for (std::size_t at = 0; at < len; at += 40000)
            ASSERT_TRUE(stored.write(ByteSpan(input).subspan(at, std::min<std::size_t>(40000, len - at)), sink));
        ASSERT_TRUE(stored.finish(sink));
        EXPECT_EQ(out.size(), StoredDeflater::stream_length(len));
        const SecureBytes back = decompress_bytes(out).value();
        EXPECT_TRUE(std::equal(back.begin(), back.end(), input.begin(), input.end()));
    }
    Bytes out;
    VectorWriter<Bytes> sink(out);
    const Bytes three = {1, 2, 3};
    StoredDeflater too_much(2);
    auto over = too_much.write(three, sink);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), IoKind::InvalidInput);
    StoredDeflater too_little(4);
    ASSERT_TRUE(too_little.write(three, sink));
    auto short_end = too_little.finish(sink);
    ASSERT_FALSE(short_end);
    EXPECT_EQ(short_end.error().kind(), IoKind::InvalidInput);
}

TEST(CompressTest, BothCompressorsRoundTrip) {
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"text", text_bytes(300'000)},
        {"random", pseudo_random_bytes(300'000, 1)},
        {"zeros", Bytes(5'000'000, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = compress_bytes(c.data);
        ASSERT_TRUE(whole);
        EXPECT_EQ(to_bytes(decompress_bytes(*whole).value()), c.data);
        for (std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
            const Bytes streamed = stream_compress(c.data, piece);
            EXPECT_EQ(to_bytes(decompress_bytes(streamed).value()), c.data);
        }
    }
}

TEST(CompressTest, PiecesJoinIntoOneStreamAtEveryLengthAroundTheirSize) {
    for (std::size_t piece : {std::size_t{1024}, std::size_t{65536}}) {
        const std::size_t sizes[] = {0, 1, piece - 1, piece, piece + 1, 2 * piece, 3 * piece + piece / 2};
        struct Kind {
            const char* name;
            Bytes data;
        };
        const std::size_t longest = sizes[std::size(sizes) - 1];
        const Kind kinds[] = {
            {"text", text_bytes(longest)},
            {"random", pseudo_random_bytes(longest, 4)},
            {"zeros", Bytes(longest, 0)},
            {"mixed", mixed_bytes(longest)},
        };
        for (const Kind& kind : kinds) {
            for (std::size_t size : sizes) {
                SCOPED_TRACE(std::string(kind.name) + ", piece " + std::to_string(piece) + ", size " +
                             std::to_string(size));
                const Bytes data(kind.data.begin(), kind.data.begin() + static_cast<std::ptrdiff_t>(size));
                const Bytes stream = stream_compress(data, std::max<std::size_t>(size, 1), piece);
                expect_inflates_to(stream, data);
                // Where the writes fall does not change the stream.
                EXPECT_TRUE(stream_compress(data, 777, piece) == stream);
            }
        }
    }
}

TEST(CompressTest, ManySmallPiecesJoinIntoOneStream) {
    const Bytes data = mixed_bytes(1'000'000);
    // Pieces of a few bytes, of one block each, and of many blocks (the data changes kind
    // every few KiB).
    for (const auto& [piece, size] : {std::pair<std::size_t, std::size_t>{1, 5000},
                                      {1000, 1'000'000},
                                      {4099, 1'000'000},
                                      {300'000, 1'000'000}}) {
        SCOPED_TRACE(piece);
        const Bytes head(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
        expect_inflates_to(stream_compress(head, 65536, piece), head);
    }
}

// The empty stored block after a piece starts in the padding of the piece's last byte when it
// has room for the block's 3 header bits, and in one more byte when it has not.
TEST(CompressTest, APieceJoinsWhateverPaddingEndsIt) {
    const Bytes text = text_bytes(20'000);
    const Bytes random = pseudo_random_bytes(20'000, 5);
    for (unsigned padding = 0; padding < 8; ++padding) {
        SCOPED_TRACE(padding);
        // The first piece length whose stream ends with this padding, from text or random bytes.
        std::optional<Bytes> data;
        for (std::size_t len = 1; len < 3000 && !data; ++len) {
            for (const Bytes* source : {&text, &random}) {
                const ByteSpan head = ByteSpan(*source).first(len);
                if (unused_end_bits(compress_bytes(head).value()) != padding) continue;
                data = Bytes(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(2 * len + 7));
                const Bytes stream = stream_compress(*data, data->size(), len);
                expect_inflates_to(stream, *data);
                // The piece, then the empty stored block's lengths as zlib's sync flush writes them.
                const std::size_t join = compress_bytes(head).value().size() + (padding < 3 ? 5 : 4);
                ASSERT_GE(stream.size(), join);
                EXPECT_TRUE(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(join - 4),
                                  stream.begin() + static_cast<std::ptrdiff_t>(join)) ==
                            (Bytes{0x00, 0x00, 0xFF, 0xFF}));
                break;
            }
        }
        EXPECT_TRUE(data) << "no piece ends with this padding";
    }
}

TEST(CompressTest, EachPieceLeavesAsSoonAsMoreInputFollowsIt) {
    const Bytes data = text_bytes(3 * 4096);
    auto deflater = StreamDeflater::create(4096).value();
    Bytes out;
    VectorWriter<Bytes> sink(out);
    // A full piece may still be the last one: it waits for more input or the end.
    ASSERT_TRUE(deflater.write(ByteSpan(data).first(4096), sink));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(deflater.write(ByteSpan(data).subspan(4096, 1), sink));
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(deflater.total_out(), out.size());
    ASSERT_TRUE(deflater.write(ByteSpan(data).subspan(4097), sink));
    const std::size_t before_end = out.size();
    ASSERT_TRUE(deflater.finish(sink));
    EXPECT_GT(out.size(), before_end);
    EXPECT_EQ(deflater.total_out(), out.size());
    expect_inflates_to(out, data);

    // Nothing can follow the end.
    for (auto r : {deflater.write(data, sink), deflater.finish(sink)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), IoKind::Other);
        EXPECT_EQ(r.error().text(), "échec de la compression DEFLATE");
    }
}

TEST(CompressTest, SinkErrorsStopTheDeflater) {
    const Bytes data = pseudo_random_bytes(200'000, 6);
    auto deflater = StreamDeflater::create(65536).value();
    noctavel_test::FailingWriter sink(100'000);
    std::expected<void, IoError> r;
    for (std::size_t i = 0; i < data.size() && r; i += 10'000)
        r = deflater.write(ByteSpan(data).subspan(i, 10'000), sink);
    if (r) r = deflater.finish(sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::StorageFull);
    EXPECT_EQ(r.error().text(), "injected write failure");
}

TEST(CompressTest, EmptyInputGivesAFewBytesThatInflateToNothing) {
    auto empty = compress_bytes({});
    ASSERT_TRUE(empty);
    EXPECT_GT(empty->size(), 0u);
    EXPECT_LE(empty->size(), 8u);
    EXPECT_TRUE(decompress_bytes_capped(*empty, 0).value().empty());
}

TEST(CompressTest, CompressionActuallyShrinksTextLikeData) {
    const Bytes text = text_bytes(1'000'000);
    EXPECT_LT(compress_bytes(text).value().size(), text.size() / 4);
    EXPECT_LT(stream_compress(text, 65536).size(), text.size() / 4);
}

TEST(CompressTest, IncompressibleDataIsStoredAndCompressibleDataIsNot) {
    // Stored blocks cost 5 bytes per 65,535; compressing random data gains nothing either way.
    auto stored_size = [](std::size_t n) { return n + 5 * ((n + 65534) / 65535); };
    struct Case {
        const char* what;
        Bytes data;
        bool stored;
    };
    Bytes random_then_text = pseudo_random_bytes(300'000, 4);
    const Bytes text = text_bytes(300'000);
    random_then_text.insert(random_then_text.end(), text.begin(), text.end());
    const Case cases[] = {
        {"random, 1 MiB", pseudo_random_bytes(1 << 20, 1), true},
        {"random, just sampled", pseudo_random_bytes(kSampleMinInput, 2), true},
        {"text, 1 MiB", text_bytes(1 << 20), false},
        {"text, just sampled", text_bytes(kSampleMinInput), false},
        {"mixed runs", mixed_bytes(1 << 20), false},
        {"random then text", random_then_text, false},
    };
    auto deflater = BufferDeflater::create().value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(deflater.looks_incompressible(c.data), c.stored);
        const Bytes whole = to_bytes(compress_bytes(c.data).value());
        if (c.stored) {
            EXPECT_EQ(whole.size(), stored_size(c.data.size()));
        } else {
            EXPECT_LT(whole.size(), c.data.size() * 9 / 10);
        }
        expect_inflates_to(whole, c.data);
        // The same choice is made piece by piece, and the pieces still join.
        expect_inflates_to(stream_compress(c.data, 100'000, 256 * 1024), c.data);
    }
    // Below the sampling size the input is always compressed.
    const Bytes small_random = pseudo_random_bytes(kSampleMinInput - 1, 3);
    EXPECT_FALSE(deflater.looks_incompressible(small_random));
    expect_inflates_to(to_bytes(compress_bytes(small_random).value()), small_random);
}

TEST(CompressTest, CapIsTheLargestOutputAccepted) {
    const Bytes data = text_bytes(200'000);
    const SecureBytes packed = compress_bytes(data).value();
    EXPECT_EQ(decompress_bytes_capped(packed, data.size()).value().size(), data.size());
    auto over = decompress_bytes_capped(packed, data.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), IoKind::OutOfMemory);
    EXPECT_EQ(over.error().text(), kCapExceededText);
}

TEST(CompressTest, BombStopsAtTheFirstOutputStepPastTheCap) {
    // 64 MiB of zeros shrink to about 64 KiB.
    Bytes bomb;
    {
        VectorWriter<Bytes> sink(bomb);
        auto deflater = StreamDeflater::create().value();
        const Bytes zeros(1 << 20, 0);
        for (int i = 0; i < 64; ++i) ASSERT_TRUE(deflater.write(zeros, sink));
        ASSERT_TRUE(deflater.finish(sink));
    }
    ASSERT_LT(bomb.size(), 200'000u);
    constexpr std::uint64_t kCap = 1'000'000;
    auto inflater = CappedInflater::create(kCap).value();
    CountingSink sink;
    auto r = inflater.write(bomb, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InflateFailure::Kind::CapExceeded);
    EXPECT_EQ(r.error().error.text(), kCapExceededText);
    // Nothing past the cap reached the sink, and the output stopped within one step of it.
    EXPECT_LE(sink.received, kCap);
    EXPECT_GT(sink.received, kCap - kInflateOutputStep);
    EXPECT_EQ(inflater.total_out(), sink.received);
}

TEST(CompressTest, EveryCutOfAStreamIsInvalidNeverAShorterOutput) {
    const Bytes data = text_bytes(12'000);
    const SecureBytes packed = compress_bytes(data).value();
    ASSERT_GT(packed.size(), 1000u);
    for (std::size_t len = 0; len < packed.size(); ++len) {
        auto r = decompress_bytes(ByteSpan(packed).first(len));
        ASSERT_FALSE(r) << "cut at " << len;
        EXPECT_EQ(r.error().kind(), IoKind::InvalidInput);
    }
    EXPECT_EQ(decompress_bytes(ByteSpan(packed).first(packed.size() / 2)).error().text(), kTruncated);
}

TEST(CompressTest, BytesAfterTheEndOfTheStreamAreInvalid) {
    const Bytes data = text_bytes(10'000);
    SecureBytes packed = compress_bytes(data).value();
    packed.push_back(0);
    auto r = decompress_bytes(packed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::InvalidInput);
    EXPECT_EQ(r.error().text(), kTrailing);

    // The same when the extra bytes come in a later piece.
    packed.pop_back();
    auto inflater = CappedInflater::create(UINT64_MAX).value();
    CountingSink sink;
    ASSERT_TRUE(inflater.write(packed, sink));
    EXPECT_TRUE(inflater.stream_ended());
    ASSERT_TRUE(inflater.finish());
    const Bytes extra = {1};
    auto late = inflater.write(extra, sink);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, InflateFailure::Kind::InvalidData);
    EXPECT_EQ(late.error().error.text(), kTrailing);
    EXPECT_EQ(sink.received, data.size());
}

TEST(CompressTest, OneInflaterDecodesStreamAfterStreamThroughReset) {
    const Bytes a = text_bytes(100'000);
    const Bytes b = pseudo_random_bytes(70'000, 2);
    auto inflater = CappedInflater::create(a.size()).value();
    Bytes out;
    VectorWriter<Bytes> sink(out);
    ASSERT_TRUE(inflater.write(compress_bytes(a).value(), sink));
    ASSERT_TRUE(inflater.finish());
    EXPECT_EQ(out, a);
    out.clear();
    ASSERT_TRUE(inflater.reset(b.size()));
    EXPECT_FALSE(inflater.stream_ended());
    ASSERT_TRUE(inflater.write(compress_bytes(b).value(), sink));
    ASSERT_TRUE(inflater.finish());
    EXPECT_EQ(out, b);
    EXPECT_EQ(inflater.total_out(), b.size());
}

TEST(CompressTest, SinkErrorsStopTheInflater) {
    const Bytes data = text_bytes(500'000);
    const SecureBytes packed = compress_bytes(data).value();
    auto inflater = CappedInflater::create(UINT64_MAX).value();
    noctavel_test::FailingWriter sink(100'000);
    auto r = inflater.write(packed, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InflateFailure::Kind::Sink);
    EXPECT_EQ(r.error().error.kind(), IoKind::StorageFull);
    EXPECT_EQ(r.error().error.text(), "injected write failure");
}

// zlib's inflate coverage streams. The stream bytes and the decoder's messages come from
// zlib's test/infcover.c (Copyright (C) 2011 Mark Adler), distributed under the zlib
// licence: "This software is provided 'as-is', without any express or implied warranty. [...]
// Permission is granted to anyone to use this software for any purpose, including commercial
// applications, and to alter it and redistribute it freely, subject to the following
// restrictions: 1. The origin of this software must not be misrepresented [...] 2. Altered
// source versions must be plainly marked as such [...] 3. This notice may not be removed or
// altered from any source distribution." Each is decoded as a raw stream with a 32 KiB
// window; the expected outcome is zlib's own for that window.
struct CoverStream {
    const char* name;
    const char* hex;       // bytes, as hexadecimal numbers of one or two digits
    const char* error;     // the decoder's message when the stream is rejected, else null
    bool truncated;        // the input ends before the end of the stream
    std::size_t out;       // inflated length of an accepted stream
    std::size_t trailing;  // bytes after the end of an accepted stream
};

constexpr CoverStream kCoverStreams[] = {
    {"force window allocation", "63 0", nullptr, true, 0, 0},
    {"force window replacement", "63 18 5", nullptr, true, 0, 0},
    {"force split window update", "63 18 68 30 d0 0 0", nullptr, false, 257, 0},
    {"use fixed blocks", "3 0", nullptr, false, 0, 0},
    {"invalid stored block lengths", "0 0 0 0 0", "invalid stored block lengths", false, 0, 0},
    {"invalid block type", "6", "invalid block type", false, 0, 0},
    {"stored", "1 1 0 fe ff 0", nullptr, false, 1, 0},
    {"too many length or distance symbols", "fc 0 0", "too many length or distance symbols", false, 0, 0},
    {"invalid code lengths set", "4 0 fe ff", "invalid code lengths set", false, 0, 0},
    {"invalid bit length repeat 1", "4 0 24 49 0", "invalid bit length repeat", false, 0, 0},
    {"invalid bit length repeat 2", "4 0 24 e9 ff ff", "invalid bit length repeat", false, 0, 0},
    {"missing end-of-block", "4 0 24 e9 ff 6d", "invalid code -- missing end-of-block", false, 0, 0},
    {"invalid literal/lengths set", "4 80 49 92 24 49 92 24 71 ff ff 93 11 0", "invalid literal/lengths set",
     false, 0, 0},
    {"invalid distances set", "4 80 49 92 24 49 92 24 f b4 ff ff c3 84", "invalid distances set", false, 0,
     0},
    {"invalid literal/length code", "4 c0 81 8 0 0 0 0 20 7f eb b 0 0", "invalid literal/length code", false,
     0, 0},
    {"invalid distance code", "2 7e ff ff", "invalid distance code", false, 0, 0},
    {"invalid distance too far back", "c c0 81 0 0 0 0 0 90 ff 6b 4 0", "invalid distance too far back",
     false, 0, 0},
    {"pull 17", "5 c0 21 d 0 0 0 80 b0 fe 6d 2f 91 6c", nullptr, false, 0, 0},
    {"long code", "5 e0 81 91 24 cb b2 2c 49 e2 f 2e 8b 9a 47 56 9f fb fe ec d2 ff 1f", nullptr, false, 0, 0},
    {"length extra", "ed c0 1 1 0 0 0 40 20 ff 57 1b 42 2c 4f", nullptr, false, 516, 0},
    {"long distance and extra", "ed cf c1 b1 2c 47 10 c4 30 fa 6f 35 1d 1 82 59 3d fb be 2e 2a fc f c",
     nullptr, false, 518, 0},
    {"window end",
     "ed c0 81 0 0 0 0 80 a0 fd a9 17 a9 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 6",
     nullptr, false, 33025, 0},
    {"inflate_fast TYPE return", "2 8 20 80 0 3 0", nullptr, false, 0, 0},
    {"window wrap", "63 18 5 40 c 0", nullptr, false, 262, 0},
    {"fast length extra bits",
     "e5 e0 81 ad 6d cb b2 2c c9 01 1e 59 63 ae 7d ee fb 4d fd b5 35 41 68 ff 7f 0f 0 0 0 0 0 0",
     "invalid distance too far back", false, 0, 0},
    {"fast distance extra bits",
     "25 fd 81 b5 6d 59 b6 6a 49 ea af 35 6 34 eb 8c b9 f6 b9 1e ef 67 49 50 fe ff ff 3f 0 0 0 0 0 0",
     "invalid distance too far back", false, 0, 0},
    {"fast invalid distance code", "3 7e 0 0 0 0 0", "invalid distance code", false, 0, 0},
    {"fast invalid literal/length code", "1b 7 0 0 0 0 0", "invalid literal/length code", false, 0, 0},
    {"fast 2nd level codes and too far back",
     "d c7 1 ae eb 38 c 4 41 a0 87 72 de df fb 1f b8 36 b1 38 5d ff ff 0 0 0 0",
     "invalid distance too far back", false, 0, 0},
    {"very common case", "63 18 5 8c 10 8 0 0 0 0", nullptr, false, 266, 3},
    {"contiguous and wrap around window", "63 60 60 18 c9 00 08 18 18 18 26 c0 28 00 29 00 0 0 0 0 0 0",
     nullptr, false, 270, 8},
    {"copy direct from output", "63 0 3 0 0 0 0 0", nullptr, false, 6, 4},
};

Bytes from_hex(std::string_view hex) {
    Bytes out;
    std::size_t i = 0;
    while (i < hex.size()) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t j = hex.find(' ', i);
        if (j == std::string_view::npos) j = hex.size();
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, j - i)), nullptr, 16)));
        i = j;
    }
    return out;
}

// Feeds `input` `piece` bytes at a time and ends the input.
std::expected<Bytes, InflateFailure> inflate_in_pieces(ByteSpan input, std::size_t piece) {
    auto inflater = CappedInflater::create(UINT64_MAX).value();
    Bytes out;
    VectorWriter<Bytes> sink(out);
    for (std::size_t i = 0; i < input.size(); i += piece) {
        if (auto r = inflater.write(input.subspan(i, std::min(piece, input.size() - i)), sink); !r)
            return std::unexpected(r.error());
    }
    if (auto r = inflater.finish(); !r) return std::unexpected(r.error());
    return out;
}

TEST(CompressTest, ZlibCoverageStreamsGiveZlibsOutcome) {
    for (const CoverStream& c : kCoverStreams) {
        SCOPED_TRACE(c.name);
        const Bytes input = from_hex(c.hex);
        auto whole = decompress_bytes(input);
        std::optional<Bytes> reference;
        for (std::size_t piece : {input.size() + 1, std::size_t{1}}) {
            SCOPED_TRACE(piece);
            auto r = inflate_in_pieces(input, piece);
            if (c.error != nullptr || c.truncated || c.trailing != 0) {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().kind, InflateFailure::Kind::InvalidData);
                const std::string expected = c.error != nullptr ? kInvalidPrefix + c.error
                                             : c.truncated      ? kTruncated
                                                                : kTrailing;
                EXPECT_EQ(r.error().error.text(), expected);
                EXPECT_EQ(r.error().error.kind(), IoKind::InvalidInput);
                ASSERT_FALSE(whole);
                EXPECT_EQ(whole.error().text(), expected);
            }
            if (c.error == nullptr && !c.truncated) {
                // The stream itself, without what follows it, is accepted.
                auto accepted = inflate_in_pieces(ByteSpan(input).first(input.size() - c.trailing), piece);
                ASSERT_TRUE(accepted);
                EXPECT_EQ(accepted->size(), c.out);
                if (reference) {
                    EXPECT_EQ(*accepted, *reference);
                }
                reference = *accepted;
            }
        }
    }
}

}  // namespace
