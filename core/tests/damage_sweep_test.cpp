// Damaged inputs, swept exhaustively: every truncation and every single-bit flip of a small
// version-1 and a small version-3 container, and every truncation and ten changes of every byte
// of a small archive stream. Each must give the error its position calls for. A container
// reader may have handed on only whole chunks that came before the damage; an extraction may
// leave only whole entries that came before it, and never anything outside its root.
//
// The samples use 1,024-byte chunks, so that a few KiB hold three chunks, and the cheapest
// Argon2id cost.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "archive_test_support.hpp"
#include "endian.hpp"
#include "format/container.hpp"
#include "noctavel_core/archive.hpp"
#include "noctavel_core/format.hpp"
#include "noctavel_core/v3.hpp"
#include "samples.hpp"
#include "test_support.hpp"
#include "v3/procedure.hpp"

namespace {

using namespace noctavel_core;
namespace fz = noctavel_fuzz;
namespace fs = std::filesystem;
using format::FormatError;
using Kind = FormatError::Kind;
using noctavel_test::ScratchDir;

constexpr std::uint32_t kChunk = 1024;
constexpr std::size_t kRecord = kChunk + crypto::kTagLen;
constexpr std::size_t kV1Body = format::kHeaderLen + format::kHeaderTagLen;

Bytes flipped(const Bytes& b, std::size_t pos, int bit) {
    Bytes out = b;
    out[pos] = static_cast<std::uint8_t>(out[pos] ^ (1u << bit));
    return out;
}

Bytes cut(const Bytes& b, std::size_t len) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(len)); }

std::string describe(std::optional<Kind> kind) {
    static constexpr const char* kNames[] = {"WrongPassword", "Corrupted", "Truncated", "InvalidHeader",
                                             "Io",            "Crypto",    "Cancelled"};
    return kind ? kNames[static_cast<int>(*kind)] : "success";
}

// The chunk layout rule, written out again: a header with these fields is valid exactly when
// this holds (the samples' plaintexts are far from the overflow bounds).
bool layout_valid(std::uint32_t chunk_size, std::uint64_t count, std::uint64_t len) {
    if (chunk_size < 1024 || chunk_size > 67108864) return false;
    if (len == 0) return count == 1;
    return count == len / chunk_size + (len % chunk_size != 0 ? 1 : 0);
}

bool cost_in_policy(const crypto::Argon2Params& p) {
    return p.memory_kib >= 8192 && p.memory_kib <= 1048576 && p.time_cost >= 1 && p.time_cost <= 50 &&
           p.lanes >= 1 && p.lanes <= 16;
}

// What a container reader must answer for one damaged input: an error kind or success, and the
// number of plaintext bytes it handed on before it stopped. A `Crypto` error must be the
// refusal of the header's cost.
struct Expected {
    std::optional<Kind> kind;
    std::size_t prefix = 0;
    // Where a changed length field makes the header parse differently, any of these kinds.
    std::set<Kind> any_of = {};
};

// What a reader gave.
struct Answer {
    std::optional<Kind> kind;
    std::optional<crypto::CryptoError> crypto;
    Bytes sink;
    std::uint64_t calls = 0;
};

template <class T>
void record(Answer& a, const std::expected<T, FormatError>& r) {
    if (r) return;
    a.kind = r.error().kind();
    a.crypto = r.error().crypto();
}

// Compares an answer with what was expected; gives a description of the first difference.
::testing::AssertionResult matches(const Answer& got, const Expected& want, const Bytes& plain) {
    if (!want.any_of.empty()) {
        if (!got.kind || !want.any_of.contains(*got.kind))
            return ::testing::AssertionFailure() << "answer " << describe(got.kind) << " outside the allowed kinds";
    } else if (got.kind != want.kind) {
        return ::testing::AssertionFailure() << "answer " << describe(got.kind) << ", expected "
                                             << describe(want.kind);
    }
    if (got.kind == Kind::Crypto && got.crypto != crypto::CryptoError::Kind::Argon2ParamsOutOfPolicy)
        return ::testing::AssertionFailure() << "Crypto error other than the refused cost";
    if (got.sink != cut(plain, want.prefix))
        return ::testing::AssertionFailure() << "sink holds " << got.sink.size() << " bytes, expected the first "
                                             << want.prefix << " bytes of the plaintext";
    if (got.calls != (want.prefix + kChunk - 1) / kChunk)
        return ::testing::AssertionFailure() << got.calls << " progress calls for " << want.prefix << " bytes";
    return ::testing::AssertionSuccess();
}

// --------------------------------------------------------------------------- version 1

// A three-chunk container (1,024 + 1,024 + 952 bytes of plaintext, 3,126 bytes in all).
struct V1Sample {
    Bytes plain = fz::pseudo_random(3000, 77);
    Bytes container = fz::make_v1(plain, kChunk, 5);
    format::Header header = format::Header::parse(std::span<const std::uint8_t, format::kHeaderLen>(
        container.data(), format::kHeaderLen));
    crypto::DerivedKey key = crypto::derive_key(fz::kPassword, header.salt, header.params).value();
};

const V1Sample& v1_sample() {
    static const V1Sample sample;
    return sample;
}

// The reading procedure of `decrypt_bytes` and `decrypt_stream` (header, key derivation from
// the header's salt and cost, header tag, chunks, end of input) over `container`, except that
// the sample's own salt and cost reuse the key derived once. Another salt or cost derives its
// key as the reader does when that costs at most 64 MiB of Argon2id work; a dearer cost
// within the policy (a flipped high bit of the memory or passes field) is tried with the
// sample's key instead, which the header tag, bound to the changed header bytes, refuses just
// as it refuses the key of that cost.
Answer read_v1(const Bytes& container) {
    const V1Sample& s = v1_sample();
    Answer a;
    MemoryReader in(container);
    auto head = format::detail::read_header(in);
    if (!head) {
        record(a, head);
        return a;
    }
    const format::Header& h = head->header;
    std::optional<crypto::DerivedKey> own;
    const crypto::DerivedKey* key = &s.key;
    const bool affordable = std::uint64_t{h.params.memory_kib} * h.params.time_cost <= 65536;
    if ((h.salt != s.header.salt || h.params != s.header.params) && (affordable || !cost_in_policy(h.params))) {
        auto derived = crypto::derive_key(fz::kPassword, h.salt, h.params);
        if (!derived) {
            record(a, std::expected<void, FormatError>(std::unexpected(FormatError(derived.error()))));
            return a;
        }
        own.emplace(std::move(*derived));
        key = &*own;
    }
    VectorWriter<Bytes> sink(a.sink);
    const format::detail::ChunkSink to_sink = [&](ByteSpan p) { return sink.write_all(p); };
    const format::ProgressCallback progress = [&](const format::ProgressUpdate&) { return ++a.calls, true; };
    record(a, format::detail::read_chunks(in, *head, *key, &to_sink, &progress));
    return a;
}

Expected v1_truncation(std::size_t len) {
    if (len < kV1Body) return {Kind::Truncated};
    return {Kind::Truncated, (len - kV1Body) / kRecord * kChunk};
}

Expected v1_flip(const Bytes& damaged, std::size_t pos) {
    const format::Header h = format::Header::parse(std::span<const std::uint8_t, format::kHeaderLen>(
        damaged.data(), format::kHeaderLen));
    if (pos < 5) return {Kind::InvalidHeader};                          // magic, version
    if (pos < 21) return {Kind::WrongPassword};                         // salt
    if (pos < 30) return {cost_in_policy(h.params) ? Kind::WrongPassword : Kind::Crypto};
    if (pos < 42) return {Kind::WrongPassword};                         // base nonce
    if (pos < 62) return {layout_valid(h.chunk_size, h.chunk_count, h.plaintext_len) ? Kind::WrongPassword
                                                                                     : Kind::InvalidHeader};
    if (pos < kV1Body) return {Kind::WrongPassword};                    // header tag
    return {Kind::Corrupted, (pos - kV1Body) / kRecord * kChunk};       // chunk records
}

TEST(DamageSweepV1, EveryTruncationIsTruncatedAfterTheWholeChunksBeforeTheCut) {
    const V1Sample& s = v1_sample();
    ASSERT_EQ(s.container.size(), 3126u);
    for (std::size_t len = 0; len < s.container.size(); ++len)
        EXPECT_TRUE(matches(read_v1(cut(s.container, len)), v1_truncation(len), s.plain)) << "length " << len;
}

TEST(DamageSweepV1, EveryBitFlipGivesTheErrorOfItsField) {
    const V1Sample& s = v1_sample();
    for (std::size_t pos = 0; pos < s.container.size(); ++pos) {
        for (int bit = 0; bit < 8; ++bit) {
            const Bytes damaged = flipped(s.container, pos, bit);
            EXPECT_TRUE(matches(read_v1(damaged), v1_flip(damaged, pos), s.plain)) << "byte " << pos << " bit " << bit;
        }
    }
}

// The public readers give the same answers as the procedure above: for every truncation that
// ends before the key derivation, and for one truncation and one flip in each field and chunk.
TEST(DamageSweepV1, PublicReadersAgree) {
    const V1Sample& s = v1_sample();
    ScratchDir dir;
    const auto check = [&](const Bytes& damaged, const Expected& want, const std::string& what) {
        SCOPED_TRACE(what);
        Answer from_bytes;
        auto plain = format::decrypt_bytes(damaged, fz::kPassword);
        record(from_bytes, plain);
        if (plain) from_bytes.sink.assign(plain->begin(), plain->end());
        // decrypt_bytes hands nothing back on failure; its progress is its plaintext.
        from_bytes.calls = (from_bytes.sink.size() + kChunk - 1) / kChunk;
        Expected want_bytes = want;
        if (want.kind) want_bytes.prefix = 0;
        EXPECT_TRUE(matches(from_bytes, want_bytes, s.plain)) << "decrypt_bytes";

        noctavel_test::write_file(dir / "damaged.enc", damaged);
        Answer streamed;
        VectorWriter<Bytes> sink(streamed.sink);
        record(streamed, format::decrypt_stream(dir / "damaged.enc", fz::kPassword, sink,
                                                [&](const format::ProgressUpdate&) { return ++streamed.calls, true; }));
        EXPECT_TRUE(matches(streamed, want, s.plain)) << "decrypt_stream";
    };
    for (std::size_t len = 0; len < kV1Body; ++len) check(cut(s.container, len), v1_truncation(len), "cut");
    for (std::size_t len : {kV1Body + 500, kV1Body + kRecord + 1, s.container.size() - 1})
        check(cut(s.container, len), v1_truncation(len), "cut at " + std::to_string(len));
    for (std::size_t pos : {0u, 4u, 5u, 21u, 25u, 29u, 30u, 42u, 46u, 54u, 62u, 78u, 78u + 1040u, 78u + 2080u}) {
        const Bytes damaged = flipped(s.container, pos, 0);
        check(damaged, v1_flip(damaged, pos), "flip at " + std::to_string(pos));
    }
}

// --------------------------------------------------------------------------- version 3

// Fields of a version-3 header, in file order.
enum class V3Field { Magic, Version, Commitment, Count, IdLen, Id, WrappedLen, Wrapped, SenderLen, Sender, Nonce,
                     Layout, Tag, Chunk, SigLen, Sig };

struct Span {
    std::size_t begin, end;
    V3Field field;
};

// A three-chunk container (1,024 + 1,024 + 452 bytes) for two recipients.
struct V3Sample {
    Bytes plain = fz::pseudo_random(2500, 78);
    std::vector<v3::Recipient> recipients = fz::make_recipients(2, 5, 40);
    Bytes sender = fz::bytes_of("expéditeur");
    Bytes container = fz::make_v3(plain, recipients, sender, kChunk, 9);
    std::vector<Span> spans = layout();

    std::vector<Span> layout() const {
        std::vector<Span> out;
        std::size_t at = 0;
        const auto add = [&](std::size_t n, V3Field f) {
            out.push_back({at, at + n, f});
            at += n;
        };
        add(4, V3Field::Magic);
        add(1, V3Field::Version);
        add(32, V3Field::Commitment);
        add(2, V3Field::Count);
        for (const auto& r : recipients) {
            add(2, V3Field::IdLen);
            add(r.id.size(), V3Field::Id);
            add(2, V3Field::WrappedLen);
            add(r.wrapped_key.size(), V3Field::Wrapped);
        }
        add(2, V3Field::SenderLen);
        add(sender.size(), V3Field::Sender);
        add(12, V3Field::Nonce);
        add(20, V3Field::Layout);
        add(16, V3Field::Tag);
        add(plain.size() + 3 * crypto::kTagLen, V3Field::Chunk);
        add(2, V3Field::SigLen);
        add(container.size() - at, V3Field::Sig);
        return out;
    }
    std::size_t header_len() const { return find(V3Field::Tag).begin; }
    const Span& find(V3Field f) const { return *std::find_if(spans.begin(), spans.end(), [&](auto& s) { return s.field == f; }); }
    const Span& at(std::size_t pos) const {
        return *std::find_if(spans.begin(), spans.end(), [&](auto& s) { return pos < s.end; });
    }
};

const V3Sample& v3_sample() {
    static const V3Sample sample;
    return sample;
}

// The answers of the procedure with its sink (`decrypt_until_signature`) and of the reader that
// judges the signature (`decrypt_bytes_from_sender`), which must stop where the first stops.
struct V3Answers {
    Answer until;
    Answer judged;
    int verifier_calls = 0;
};

V3Answers read_v3(const Bytes& container) {
    V3Answers a;
    SecureBytes plain;
    const auto pending = v3::decrypt_until_signature(container, fz::v3_file_key(), plain,
                                                     [&](const format::ProgressUpdate&) { return ++a.until.calls, true; });
    record(a.until, pending);
    a.until.sink.assign(plain.begin(), plain.end());

    fz::DigestVerifier verifier;
    const auto judged = v3::decrypt_bytes_from_sender(container, fz::v3_file_key(), verifier);
    record(a.judged, judged);
    if (judged) a.judged.sink.assign(judged->begin(), judged->end());
    a.judged.calls = (a.judged.sink.size() + kChunk - 1) / kChunk;
    a.verifier_calls = verifier.calls;
    return a;
}

// Checks both answers against what the procedure must give; the judging reader then accepts
// (a whole, unchanged file), refuses the signature (a changed signature, after the whole
// file was read), or gives the same error, with no plaintext handed out and no verifier asked.
void expect_v3(const V3Answers& got, const Expected& want, bool signature_changed, const std::string& what) {
    const V3Sample& s = v3_sample();
    EXPECT_TRUE(matches(got.until, want, s.plain)) << what;
    if (signature_changed) {
        EXPECT_EQ(got.judged.kind, Kind::Corrupted) << what;
        EXPECT_TRUE(got.judged.sink.empty()) << what;
        EXPECT_EQ(got.verifier_calls, 1) << what;
    } else {
        EXPECT_EQ(got.judged.kind, got.until.kind) << what;
        EXPECT_TRUE(got.judged.sink.empty()) << what;
        EXPECT_EQ(got.verifier_calls, 0) << what;
    }
}

Expected v3_truncation(std::size_t len) {
    const V3Sample& s = v3_sample();
    const Span& chunks = s.find(V3Field::Chunk);
    if (len < chunks.begin) return {Kind::Truncated};
    if (len < chunks.end) return {Kind::Truncated, std::min(s.plain.size(), (len - chunks.begin) / kRecord * kChunk)};
    return {Kind::Truncated, s.plain.size()};
}

Expected v3_flip(const Bytes& damaged, std::size_t pos) {
    const V3Sample& s = v3_sample();
    const Span& span = s.at(pos);
    const std::uint64_t value = span.end - span.begin == 2 ? load_be<std::uint16_t>(damaged.data() + span.begin) : 0;
    const std::set<Kind> reparsed = {Kind::InvalidHeader, Kind::Truncated, Kind::WrongPassword};
    const auto length_prefix = [&](std::uint64_t max) {
        return value == 0 || value > max ? Expected{Kind::InvalidHeader} : Expected{std::nullopt, 0, reparsed};
    };
    switch (span.field) {
        case V3Field::Magic:
        case V3Field::Version: return {Kind::InvalidHeader};
        case V3Field::Count: return length_prefix(v3::kMaxRecipients);
        case V3Field::IdLen:
        case V3Field::SenderLen: return length_prefix(v3::kMaxIdLen);
        case V3Field::WrappedLen: return length_prefix(v3::kMaxWrappedKeyLen);
        case V3Field::Commitment:
        case V3Field::Id:
        case V3Field::Wrapped:
        case V3Field::Sender:
        case V3Field::Nonce:
        case V3Field::Tag: return {Kind::WrongPassword};
        case V3Field::Layout: {
            const std::uint8_t* f = damaged.data() + span.begin;
            return {layout_valid(load_be<std::uint32_t>(f), load_be<std::uint64_t>(f + 4), load_be<std::uint64_t>(f + 12))
                        ? Kind::WrongPassword
                        : Kind::InvalidHeader};
        }
        case V3Field::Chunk: return {Kind::Corrupted, (pos - span.begin) / kRecord * kChunk};
        case V3Field::SigLen: {
            // The stored signature is 32 bytes: a shorter length leaves bytes after it.
            const Kind k = value == 0 || value > v3::kMaxSignatureLen || value < 32 ? Kind::Corrupted : Kind::Truncated;
            return {k, s.plain.size()};
        }
        case V3Field::Sig: return {std::nullopt, s.plain.size()};
    }
    return {};
}

TEST(DamageSweepV3, EveryTruncationIsTruncatedAfterTheWholeChunksBeforeTheCut) {
    const V3Sample& s = v3_sample();
    ASSERT_EQ(s.header_len(), 73 + s.sender.size() + 2 * (4 + 5 + 40));
    for (std::size_t len = 0; len < s.container.size(); ++len) {
        const Bytes damaged = cut(s.container, len);
        expect_v3(read_v3(damaged), v3_truncation(len), false, "length " + std::to_string(len));
        // Header-only inspection needs the header and nothing after it.
        const auto inspected = v3::inspect_recipients_bytes(damaged);
        if (len < s.header_len()) {
            ASSERT_FALSE(inspected) << len;
            EXPECT_EQ(inspected.error().kind(), Kind::Truncated) << len;
        } else {
            ASSERT_TRUE(inspected) << len;
            EXPECT_EQ(inspected->recipients, s.recipients);
            EXPECT_EQ(inspected->sender_id, s.sender);
        }
    }
}

TEST(DamageSweepV3, EveryBitFlipGivesTheErrorOfItsField) {
    const V3Sample& s = v3_sample();
    for (std::size_t pos = 0; pos < s.container.size(); ++pos) {
        for (int bit = 0; bit < 8; ++bit) {
            const Bytes damaged = flipped(s.container, pos, bit);
            expect_v3(read_v3(damaged), v3_flip(damaged, pos), s.at(pos).field == V3Field::Sig,
                      "byte " + std::to_string(pos) + " bit " + std::to_string(bit));
        }
    }
}

// --------------------------------------------------------------------------- archive stream

using archive::ArchiveError;
using archive::EntryKind;
using archive_test::Tree;
using AKind = ArchiveError::Kind;

const std::string kLimitPrefix = "limite de ressources d'extraction dépassée : ";

struct ArchiveSample {
    std::vector<fz::ArchiveItem> items = {
        {"dossier", EntryKind::Directory, {}},
        {"dossier/lettre.txt", EntryKind::File, fz::bytes_of(std::string(300, 'a') + " et la suite du texte")},
        {"dossier/sous", EntryKind::Directory, {}},
        {"dossier/sous/données.bin", EntryKind::File, fz::pseudo_random(120, 79)},
        {"vide.txt", EntryKind::File, {}},
    };
    fz::ArchiveSample archive = fz::make_archive(items);

    // The tree the first `n` entries make.
    Tree tree(std::size_t n) const {
        Tree t;
        for (std::size_t i = 0; i < n; ++i)
            t[items[i].path] = items[i].kind == EntryKind::Directory
                                   ? std::nullopt
                                   : std::optional<std::string>(std::string(items[i].content.begin(), items[i].content.end()));
        return t;
    }
    // The entry that byte `pos` belongs to.
    std::size_t entry_at(std::size_t pos) const {
        std::size_t k = 0;
        while (archive.entries[k].end <= pos) ++k;
        return k;
    }
};

const ArchiveSample& archive_sample() {
    static const ArchiveSample sample;
    return sample;
}

// One extraction of a damaged stream into a fresh root in `box`: its answer, the tree it left
// (nullopt when the root was never made), after checking what must hold for any stream.
struct Extraction {
    std::expected<archive::ExtractResult, ArchiveError> result;
    std::optional<Tree> tree;
};

Extraction extract(const ScratchDir& dir, const Bytes& stream) {
    const fs::path box = dir / "box";
    const fs::path root = box / "root";
    fs::create_directories(box);
    MemoryReader in(stream);
    Extraction e{archive::extract_entries(in, root, {}, archive::NEVER_CANCELLED), std::nullopt};
    const auto beside = noctavel_test::list_names(box);
    EXPECT_TRUE(beside.empty() || beside == std::vector<std::string>{"root"}) << "written outside the root";
    if (fs::exists(root)) {
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            const fs::file_status st = item.symlink_status();
            EXPECT_TRUE(fs::is_directory(st) || fs::is_regular_file(st)) << "not a plain item: " << item.path();
        }
        e.tree = archive_test::snapshot(root);
        fs::remove_all(root);
    }
    if (!e.result) {
        EXPECT_NE(e.result.error().kind(), AKind::PathTooLong);
        if (const IoError* io = e.result.error().io()) {
            EXPECT_NE(io->kind(), IoKind::Interrupted);
        }
    }
    return e;
}

// The extraction failed with `kind` and left exactly the first `n` entries.
::testing::AssertionResult failed_after(const Extraction& e, AKind kind, std::size_t n) {
    if (e.result) return ::testing::AssertionFailure() << "extraction succeeded";
    if (e.result.error().kind() != kind)
        return ::testing::AssertionFailure() << "error " << e.result.error().display();
    if (e.tree != archive_sample().tree(n))
        return ::testing::AssertionFailure() << "the tree is not the one of the first " << n << " entries";
    return ::testing::AssertionSuccess();
}

// Whatever came of it, the first `n` entries are there as they were written.
::testing::AssertionResult kept_first(const Extraction& e, std::size_t n) {
    const Tree want = archive_sample().tree(n);
    for (const auto& [path, content] : want) {
        if (!e.tree || !e.tree->contains(path) || e.tree->at(path) != content)
            return ::testing::AssertionFailure() << "entry " << path << " lost";
    }
    return ::testing::AssertionSuccess();
}

TEST(DamageSweepArchive, EveryTruncationIsCorruptAfterTheWholeEntriesBeforeTheCut) {
    const ArchiveSample& s = archive_sample();
    ScratchDir dir;
    for (std::size_t len = 0; len < s.archive.stream.size(); ++len) {
        SCOPED_TRACE(len);
        const Extraction e = extract(dir, cut(s.archive.stream, len));
        if (len < 4) {
            // The count comes first and the root is made after it.
            ASSERT_FALSE(e.result);
            EXPECT_EQ(e.result.error().kind(), AKind::Corrupt);
            EXPECT_FALSE(e.tree);
        } else {
            EXPECT_TRUE(failed_after(e, AKind::Corrupt, s.entry_at(len)));
        }
    }
}

TEST(DamageSweepArchive, EveryChangedByteGivesTheAnswerOfItsField) {
    const ArchiveSample& s = archive_sample();
    const Bytes& stream = s.archive.stream;
    const std::size_t n = s.items.size();
    ScratchDir dir;
    for (std::size_t pos = 0; pos < stream.size(); ++pos) {
        // Each single-bit flip, and the byte set to 0x00 and to 0xFF.
        std::set<std::uint8_t> values = {0x00, 0xFF};
        for (int bit = 0; bit < 8; ++bit) values.insert(static_cast<std::uint8_t>(stream[pos] ^ (1u << bit)));
        values.erase(stream[pos]);
        for (std::uint8_t value : values) {
            SCOPED_TRACE("byte " + std::to_string(pos) + " set to " + std::to_string(value));
            Bytes damaged = stream;
            damaged[pos] = value;
            const Extraction e = extract(dir, damaged);

            if (pos < 4) {
                const std::uint32_t count = load_be<std::uint32_t>(damaged.data());
                if (count > 1'000'000) {
                    ASSERT_FALSE(e.result);
                    EXPECT_EQ(e.result.error().display(), kLimitPrefix + "nombre d'entrées (" + std::to_string(count) +
                                                              ") dépasse la limite autorisée (1000000)");
                    EXPECT_FALSE(e.tree);
                } else if (count <= n) {
                    ASSERT_TRUE(e.result) << e.result.error().display();
                    EXPECT_EQ(e.tree, s.tree(count));
                } else {
                    EXPECT_TRUE(failed_after(e, AKind::Corrupt, n));
                }
                continue;
            }

            const std::size_t k = s.entry_at(pos);
            const fz::EntryLayout& at = s.archive.entries[k];
            const fz::ArchiveItem& item = s.items[k];
            if (pos >= at.path && pos < at.kind && (value == 0x00 || value == 0xFF)) {
                // A NUL makes the path unsafe, unless it breaks a multibyte character; 0xFF is
                // never part of UTF-8.
                if (value == 0x00 && stream[pos] < 0x80) {
                    EXPECT_TRUE(failed_after(e, AKind::UnsafePath, k));
                    const std::string text(damaged.begin() + static_cast<std::ptrdiff_t>(at.path),
                                           damaged.begin() + static_cast<std::ptrdiff_t>(at.kind));
                    if (!e.result) {
                        EXPECT_EQ(e.result.error().detail(), text);
                    }
                } else {
                    EXPECT_TRUE(failed_after(e, AKind::Corrupt, k));
                }
            } else if (pos == at.kind && value > 1) {
                EXPECT_TRUE(failed_after(e, AKind::Corrupt, k));
            } else if (pos >= at.mode && pos < at.data_len) {
                // The mode is never applied.
                ASSERT_TRUE(e.result) << e.result.error().display();
                EXPECT_EQ(e.tree, s.tree(n));
            } else if (pos >= at.data_len && pos < at.data) {
                const std::uint64_t len = load_be<std::uint64_t>(damaged.data() + at.data_len);
                if (len > 8'589'934'592) {
                    EXPECT_TRUE(failed_after(e, AKind::LimitExceeded, k));
                    if (!e.result) {
                        EXPECT_EQ(e.result.error().detail(), "taille compressée déclarée pour " + item.path + " (" +
                                                                 std::to_string(len) +
                                                                 " octets) dépasse la limite par entrée (8589934592 octets)");
                    }
                } else if (item.kind == EntryKind::Directory) {
                    // A folder reads no data, whatever its length says.
                    ASSERT_TRUE(e.result) << e.result.error().display();
                    EXPECT_EQ(e.tree, s.tree(n));
                } else {
                    EXPECT_TRUE(kept_first(e, k));
                }
            } else if (pos >= at.data) {
                // Changed compressed data: refused with nothing of that file left, or inflated
                // to other content; the other entries are untouched either way.
                if (e.result) {
                    ASSERT_TRUE(e.tree);
                    Tree got = *e.tree;
                    Tree want = s.tree(n);
                    ASSERT_TRUE(got.contains(item.path) && got.at(item.path).has_value());
                    got.erase(item.path);
                    want.erase(item.path);
                    EXPECT_EQ(got, want);
                } else {
                    EXPECT_TRUE(failed_after(e, AKind::Corrupt, k));
                }
            } else {
                // A changed path length or path byte, or a kind swapped between file and
                // folder: the rest of the stream reads differently, but what came before stays.
                EXPECT_TRUE(kept_first(e, k));
            }
        }
    }
}

}  // namespace
