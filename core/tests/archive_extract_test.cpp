// Extracting the folder-archive stream, and round trips through the encrypted spill file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "allocation_probe.hpp"
#include "archive/archive_internal.hpp"
#include "archive_test_support.hpp"
#include "noctavel_core/archive.hpp"
#include "noctavel_core/compress.hpp"
#include "noctavel_core/spool.hpp"
#include "platform/platform.hpp"

namespace {

using namespace noctavel_core;
using namespace noctavel_core::archive;
using namespace archive_test;
using noctavel_test::ScratchDir;

// The tests compare whole display texts, so these must match the library's messages byte for byte.
// kCorrupt is complete in itself, while kUnsafe and kLimit end in a colon and a space because the
// refused path or the limit's details follow. For an empty path nothing follows, so that case
// expects kUnsafe alone.
const std::string kCorrupt = "archive corrompue ou mal formée";
const std::string kUnsafe = "chemin non sûr dans l'archive (absolu, vide, ou tentative d'évasion) : ";
const std::string kLimit = "limite de ressources d'extraction dépassée : ";

// Runs an extraction that is not cancelled over a stream held in memory. The reader is local and
// gone on return, so tests that check how much was consumed, or that need a failing reader or a
// cancel flag, call extract_entries themselves.
std::expected<ExtractResult, ArchiveError> extract(const Bytes& stream, const fs::path& root,
                                                   const ArchiveLimits& limits = {}) {
    MemoryReader in(stream);
    return extract_entries(in, root, limits, NEVER_CANCELLED);
}

// Compresses `mib` MiB of zeros by feeding the same 1 MiB block again and again, so the
// uncompressed data is never held whole. The result is a valid DEFLATE stream far smaller than
// what it inflates to: 64 gives 67,108,864 bytes of output.
Bytes zeros_bomb(std::size_t mib) {
    Bytes bomb;
    VectorWriter<Bytes> sink(bomb);
    auto deflater = compress::StreamDeflater::create().value();
    const Bytes zeros(1 << 20, 0);
    for (std::size_t i = 0; i < mib; ++i) EXPECT_TRUE(deflater.write(zeros, sink));
    // The stream is complete only after finish, which may still write to the sink, so the buffer
    // must not be used before it.
    EXPECT_TRUE(deflater.finish(sink));
    return bomb;
}

// Gives the compressed form of `content` on its own, for tests that place it in an entry with
// file_raw or header and raw, where they can cut it, lengthen it or declare another length for it.
Bytes packed(std::string_view content) {
    auto p = compress::compress_bytes(
        ByteSpan(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    return Bytes(p->begin(), p->end());
}

// Builds the archive of `sources` into a spill file, then extracts it from that spill file.
std::expected<ExtractResult, ArchiveError> round_trip(const std::vector<fs::path>& sources,
                                                      const fs::path& spill, const fs::path& root) {
    // CreateTruncate empties a spill file that an earlier call may have left under the same path,
    // so the reader sees this archive alone.
    spool::SpoolWriter writer(File::open(spill, OpenMode::CreateTruncate).value());
    auto built = build_archive_inner(sources, writer, {});
    // These checks are EXPECT and not ASSERT because a fatal GoogleTest assertion returns without
    // a value, which does not compile in a function that returns one.
    EXPECT_TRUE(built) << (built ? "" : built.error().display());
    EXPECT_TRUE(built->warnings.empty());
    // finish is called on the moved writer and uses it up. The reader comes from what finish
    // returns, not from the path alone, so the writing has to be finished before the spill file
    // can be read back.
    spool::SpoolReader reader = std::move(writer).finish().value().open(spill).value();
    return extract_entries(reader, root, {}, NEVER_CANCELLED);
}

// Packs each tree as the folder "sel", spills it, extracts it and compares the two trees on disk,
// so the expected value is what make_tree really wrote and not the literal below.
TEST(ArchiveExtractTest, TreesSurviveARoundTripThroughTheSpillFile) {
    std::string deep;
    // 100 times the 7 bytes of "niveau/" makes a 700-byte prefix, so the file's path has 708
    // bytes. That is longer than a single name may be on common file systems, although each
    // component is short.
    for (int i = 0; i < 100; ++i) deep += "niveau/";
    // Pseudo-random bytes barely shrink under DEFLATE while the repeated source text below shrinks
    // greatly, so the "contents" case covers both extremes. The seed is fixed, which keeps a
    // failure repeatable.
    const Bytes random = noctavel_test::pseudo_random_bytes(300'000, 1);
    std::string text;
    while (text.size() < 2'000'000) text += "#include <vector>\nint main() { return 0; }\n";
    // In a Tree, std::nullopt stands for a folder and a string for a file's content, so {"e", ""}
    // is an empty file and {"vide", std::nullopt} an empty folder.
    struct Case {
        const char* name;
        Tree tree;
    };
    const Case cases[] = {
        {"empty files and folders",
         {{"vide", std::nullopt}, {"e", ""}, {"d", std::nullopt}, {"d/vide", std::nullopt}, {"d/e", ""}}},
        {"deep nesting", {{deep + "fond.txt", "profond"}}},
        {"names in several scripts",
         {{"français/été.txt", "é"},
          {"日本語/ファイル.txt", "日"},
          {"Ελληνικά/αρχείο", "α"},
          {"עברית/קובץ", "ע"},
          {"русский/файл", "ф"},
          {"한국어/파일", "한"},
          {"हिन्दी/फ़ाइल", "ह"},
          {"emoji/🙂 et 🎉.txt", "🙂"}}},
        {"order A a b", {{"b", "3"}, {"A", "1"}, {"a", "2"}}},
        {"contents", {{"random.bin", std::string(random.begin(), random.end())}, {"text.txt", text}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        make_tree(dir / "sel", c.tree);
        auto result = round_trip({dir / "sel"}, dir / "spill", dir / "root");
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_TRUE(result->warnings.empty());
        EXPECT_EQ(snapshot(dir / "root" / "sel"), snapshot(dir / "sel"));
        // The comparison above looks only below "sel"; this one shows that extraction left nothing
        // else beside it in the root.
        EXPECT_EQ(noctavel_test::list_names(dir / "root"), std::vector<std::string>{"sel"});
        // Extraction hands the folders' modes back in dir_modes, to be applied by a separate call,
        // so the recorded values are what is checked here.
        for (const auto& entry : result->dir_modes.entries()) EXPECT_EQ(entry.mode, kEntryMode);
    }
}

// Each source lands under its own last name directly in the root. The file is passed before the
// folder, while the expected tree lists the folder first: the comparison is about content and not
// about the order of the sources.
TEST(ArchiveExtractTest, SeveralSourcesRoundTripSideBySide) {
    ScratchDir dir;
    make_tree(dir / "a", {{"x", "1"}});
    noctavel_test::write_file(dir / "f.txt", "2");
    auto result = round_trip({dir / "f.txt", dir / "a"}, dir / "spill", dir / "root");
    ASSERT_TRUE(result);
    EXPECT_EQ(snapshot(dir / "root"), (Tree{{"a", std::nullopt}, {"a/x", "1"}, {"f.txt", "2"}}));
}

// Every refusal: the exact error, whether the root was created, what the earlier entries left
// under it, and that nothing appeared outside it.
TEST(ArchiveExtractTest, RefusalsOfHostileOrBrokenStreams) {
    // 64 MiB of zeros against the 1 MiB total limit set in its case. No file may remain there, so
    // the output written before the limit was hit has to be removed again.
    const Bytes bomb = zeros_bomb(64);
    // Used in three broken forms: half the data under the full declared length, all but the last
    // byte under a matching shorter length, and one extra byte inside a longer length. In the last
    // two the next entry starts where it should, so only the inflating can notice that the DEFLATE
    // stream and the data length disagree.
    const Bytes hello = packed(std::string(100'000, 'h'));
    // Two such entries under a total limit of 100 show that the sum counts and not the single
    // entry: the first 60 bytes fit and stay as "a", and 60 + 60 = 120 is refused while handling
    // "b".
    const Bytes sixty = packed(std::string(60, 's'));
    // The defaults describe the common refusal: the root has been created, nothing is left in it,
    // and the default limits apply. A case spells out the later fields only where it differs.
    struct Case {
        const char* name;
        Bytes stream;
        ArchiveError::Kind kind;
        std::string display;
        bool root_created = true;
        Tree left = {};
        ArchiveLimits limits = {};
    };
    // The builder's calls add to the builder they are made on, so each case needs a fresh one to
    // avoid inheriting the bytes of another.
    const auto S = [] { return StreamBuilder(); };
    // The limit cases exceed the defaults by exactly one: 1,000,001 entries against 1,000,000, and
    // 8,589,934,593 bytes against 8,589,934,592. Only the entry count is refused before the root
    // is made, hence its `false`. Names holding a NUL are built with an explicit length, since a
    // plain literal would end at the NUL.
    const Case cases[] = {
        {"empty path", S().count(1).file("", "x").bytes(), ArchiveError::Kind::UnsafePath, kUnsafe},
        {"leading separator", S().count(1).file("/etc/evil", "x").bytes(), ArchiveError::Kind::UnsafePath,
         kUnsafe + "/etc/evil"},
        {".. first", S().count(1).file("../evil", "x").bytes(), ArchiveError::Kind::UnsafePath,
         kUnsafe + "../evil"},
        {".. inside",
         S().count(2).file("ok", "1").file("a/../../evil", "x").bytes(),
         ArchiveError::Kind::UnsafePath,
         kUnsafe + "a/../../evil",
         true,
         {{"ok", "1"}}},
        {".. last", S().count(1).dir("a/..").bytes(), ArchiveError::Kind::UnsafePath, kUnsafe + "a/.."},
        {"first component .", S().count(1).file("./a", "x").bytes(), ArchiveError::Kind::UnsafePath,
         kUnsafe + "./a"},
        {"NUL in a name", S().count(1).file(std::string_view("a\0b", 3), "x").bytes(),
         ArchiveError::Kind::UnsafePath, kUnsafe + std::string("a\0b", 3)},
        {"kind byte 2", S().count(1).header("x", 2, 0).bytes(), ArchiveError::Kind::Corrupt, kCorrupt},
        {"path not UTF-8", S().count(1).file("bad\xff", "x").bytes(), ArchiveError::Kind::Corrupt, kCorrupt},
        {"count over the limit", S().count(1'000'001).bytes(), ArchiveError::Kind::LimitExceeded,
         kLimit + "nombre d'entrées (1000001) dépasse la limite autorisée (1000000)", false},
        {"data length over the per-entry limit", S().count(1).header("big", 0, 8'589'934'593).bytes(),
         ArchiveError::Kind::LimitExceeded,
         kLimit + "taille compressée déclarée pour big (8589934593 octets) dépasse la limite par entrée "
                  "(8589934592 octets)"},
        {"folder data length over the limit", S().count(1).header("d", 1, 8'589'934'593).bytes(),
         ArchiveError::Kind::LimitExceeded,
         kLimit + "taille compressée déclarée pour d (8589934593 octets) dépasse la limite par entrée "
                  "(8589934592 octets)"},
        {"total over the limit",
         S().count(2).file_raw("a", sixty).file_raw("b", sixty).bytes(),
         ArchiveError::Kind::LimitExceeded,
         kLimit + "taille totale extraite dépasserait la limite autorisée (100 octets) en traitant b",
         true,
         {{"a", std::string(60, 's')}},
         {.max_total_size = 100}},
        {"small entry that inflates enormously",
         S().count(1).file_raw("bomb", bomb).bytes(),
         ArchiveError::Kind::LimitExceeded,
         kLimit + "taille totale extraite dépasserait la limite autorisée (1048576 octets) en traitant bomb",
         true,
         {},
         {.max_total_size = 1 << 20}},
        {"cut after the count",
         S().count(2).file("a", "1").bytes(),
         ArchiveError::Kind::Corrupt,
         kCorrupt,
         true,
         {{"a", "1"}}},
        {"cut inside the path", S().count(1).u16(10).raw("abc").bytes(), ArchiveError::Kind::Corrupt,
         kCorrupt},
        {"cut inside the data length", S().count(1).u16(1).raw("a").u8(0).u32(0x1A4).u32(0).bytes(),
         ArchiveError::Kind::Corrupt, kCorrupt},
        {"cut inside the data",
         S().count(1).header("h", 0, hello.size()).raw(ByteSpan(hello).first(hello.size() / 2)).bytes(),
         ArchiveError::Kind::Corrupt, kCorrupt},
        {"data that is not DEFLATE", S().count(1).file_raw("x", Bytes{0xff, 0xff, 0xff}).bytes(),
         ArchiveError::Kind::Corrupt, kCorrupt},
        {"DEFLATE stream cut inside the data length",
         S().count(2).file_raw("h", ByteSpan(hello).first(hello.size() - 1)).file("n", "next").bytes(),
         ArchiveError::Kind::Corrupt, kCorrupt},
        {"bytes after the DEFLATE stream inside the data length",
         S().count(2).header("h", 0, hello.size() + 1).raw(hello).u8(0).file("n", "next").bytes(),
         ArchiveError::Kind::Corrupt, kCorrupt},
        {"folder over an extracted file",
         S().count(2).file("x", "1").dir("x").bytes(),
         ArchiveError::Kind::Io,
         "erreur système : File exists (os error 17) at path \"x\"",
         true,
         {{"x", "1"}}},
        {"file inside an extracted file",
         S().count(2).file("x", "1").file("x/y", "2").bytes(),
         ArchiveError::Kind::Io,
         "erreur système : File exists (os error 17) at path \"x/y\"",
         true,
         {{"x", "1"}}},
        {"folder name too long for the file system",
         S().count(2).dir("d").dir("d/" + std::string(256, 'n') + "/e").bytes(),
         ArchiveError::Kind::Io,
         "erreur système : File name too long (os error 36) at path \"d/" + std::string(256, 'n') + "/e\"",
         true,
         {{"d", std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scratch folder for each case, because what one case leaves behind would change the
        // next one's expected tree.
        ScratchDir dir;
        make_tree(dir / "outside", {{"keep", "k"}});
        const fs::path root = dir / "root";
        auto r = extract(c.stream, root, c.limits);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().display(), c.display);
        EXPECT_EQ(fs::exists(root), c.root_created);
        // When the root must not exist there is no tree to compare, and the count below covers
        // that case.
        if (c.root_created) {
            EXPECT_EQ(snapshot(root), c.left);
        }
        // Counts everything in the scratch folder to catch an item that escaped the root.
        // "outside" and "outside/keep" make 2, and a created root adds itself and its content: for
        // ".. inside" that is 2 + 1 + 1 = 4, and for the refused entry count it stays 2.
        EXPECT_EQ(snapshot(dir.path()).size(), 2 + (c.root_created ? 1 + c.left.size() : 0));
        EXPECT_EQ(snapshot(dir / "outside"), (Tree{{"keep", "k"}}));
    }
}

// A source that fails must be reported as the Io error it gave and not as a corrupt archive, which
// is the answer for a stream that merely ends too early.
TEST(ArchiveExtractTest, ReadFailuresOfTheSourceAreIoErrors) {
    const Bytes stream = StreamBuilder().count(2).file("a", std::string(50'000, 'a')).file("b", "b").bytes();
    // The failure comes right at the start, a little later, and 3 bytes before the end of the
    // stream, so the error has to pass unchanged through different stages of the reading.
    for (std::size_t fail_after : {std::size_t{2}, std::size_t{20}, stream.size() - 3}) {
        SCOPED_TRACE(fail_after);
        ScratchDir dir;
        noctavel_test::FailingReader in(stream, fail_after);
        auto r = extract_entries(in, dir / "root", {}, NEVER_CANCELLED);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ArchiveError::Kind::Io);
        EXPECT_EQ(r.error().display(), "erreur système : injected read failure");
    }
}

// A file entry's failures keep the order of reading all its data first, inflating it next and
// writing it last, although the three happen together.
TEST(ArchiveExtractTest, FailuresOfOneFileEntryKeepTheirPrecedence) {
    // Inflates to 8 MiB, well over the 1 MiB total limit used with it, so the limit is passed long
    // before the missing end of the data is reached.
    const Bytes bomb = zeros_bomb(8);
    // The name has 255 bytes, the usual maximum for one name. A second entry of the same name
    // would be renamed with ".doublon-1", 10 bytes more, and the resulting 265 bytes give
    // ENAMETOOLONG.
    const std::string long_name(255, 'n');  // its renamed form is too long for the file system
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t fail_after;  // the source fails after this many bytes (none when 0)
        std::string display;
        ArchiveLimits limits = {};
    };
    const auto S = [] { return StreamBuilder(); };
    // The header declares the full length but the last 5 bytes are missing. The expected error is
    // the corrupt one, so a limit exceeded earlier must be held back until the entry's data has
    // been read to its end.
    const Bytes cut_bomb =
        S().count(1).header("bomb", 0, bomb.size()).raw(ByteSpan(bomb).first(bomb.size() - 5)).bytes();
    // The data is invalid from its start, yet the source fails only 10 bytes before the end. The
    // read failure wins, because reading comes first in the precedence even when the inflating has
    // already failed.
    const Bytes bad_then_more = S().count(1).header("x", 0, 40'000).raw(Bytes(40'000, 0xff)).bytes();
    // The second entry has two failures at once: its renamed file cannot be created and its three
    // bytes are not DEFLATE. Inflating comes before writing, so the corrupt error is expected and
    // not the one about the name.
    const Bytes second_long =
        S().count(2).file(long_name, "1").header(long_name, 0, 3).raw(Bytes{0xff, 0xff, 0xff}).bytes();
    const Case cases[] = {
        {"cap passed, then the stream is cut", cut_bomb, 0, kCorrupt, {.max_total_size = 1 << 20}},
        {"cap passed, then the source fails",
         cut_bomb,
         cut_bomb.size() - 100,
         "erreur système : injected read failure",
         {.max_total_size = 1 << 20}},
        {"invalid data, then the source fails", bad_then_more, bad_then_more.size() - 10,
         "erreur système : injected read failure"},
        {"file cannot be created and its data is invalid", second_long, 0, kCorrupt},
        {"file cannot be created", S().count(2).file(long_name, "1").file(long_name, "2").bytes(), 0,
         "erreur système : File name too long (os error 36) at path \"" + long_name + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Starts as an error so that the result can outlive the reader of either branch without
        // looking like a success before extraction has run.
        std::expected<ExtractResult, ArchiveError> r = std::unexpected(ArchiveError::corrupt());
        if (c.fail_after != 0) {
            noctavel_test::FailingReader in(c.stream, c.fail_after);
            r = extract_entries(in, dir / "root", c.limits, NEVER_CANCELLED);
        } else {
            r = extract(c.stream, dir / "root", c.limits);
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.display);
        // Only the first of the two long names may remain; the failed entry left no file.
        for (const auto& [path, content] : snapshot(dir / "root")) EXPECT_EQ(path, long_name);
    }
}

// Unlike failures of the data, a refused write is not held back until the entry has been read to
// its end: it stops the extraction at once.
TEST(ArchiveExtractTest, RefusedWriteEndsTheExtractionAtOnce) {
    // The file system refuses the file's second MiB: nothing more of the entry is read or
    // inflated, and nothing of it stays.
    const Bytes content = noctavel_test::pseudo_random_bytes(8u << 20, 5);
    // The content is pseudo-random so that it stays near 8 MiB when compressed. With data that
    // shrinks well, the check on the bytes consumed would hold even if the whole entry were read.
    const Bytes stream = StreamBuilder().count(2).file("gros", content).file("après", "x").bytes();
    ScratchDir dir;
    MemoryReader in(stream);
    std::expected<ExtractResult, ArchiveError> r = std::unexpected(ArchiveError::corrupt());
    {
        // The limit ends with this block, so it applies to the extraction alone and not to the
        // checks and the clean-up.
        noctavel_test::FileSizeLimit limit(1u << 20);
        r = extract_entries(in, dir / "root", {}, NEVER_CANCELLED);
    }
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().io(), nullptr) << r.error().display();
    EXPECT_EQ(r.error().io()->kind(), IoKind::FileTooLarge);
    // The error carries the entry's path in the archive, not the path of the file on disk.
    EXPECT_EQ(r.error().io()->path(), fs::path("gros"));
    // The size minus what remains is what was consumed. Staying under 2 MiB of about 8 allows some
    // reading ahead of the refused write, but not the rest of the entry.
    EXPECT_LT(stream.size() - in.remaining().size(), std::size_t{2} << 20);
    EXPECT_TRUE(fs::is_empty(dir / "root"));
}

TEST(ArchiveExtractTest, FailedFileIsRemovedAfterPartOfItWasWritten) {
    // More than one output step of a valid stream, then the stream stops inside the entry.
    const std::string content = std::string(200'000, 'a') + std::string(200'000, 'b');
    // Random data keeps the compressed form large, so three quarters of it still inflates to a
    // good part of the file before the end is found missing.
    const Bytes data = noctavel_test::pseudo_random_bytes(300'000, 4);
    const Bytes full = packed(std::string(data.begin(), data.end()));
    const Bytes stream = StreamBuilder()
                             .count(3)
                             .file("ok", content)
                             .file_raw("partial", ByteSpan(full).first(full.size() * 3 / 4))
                             .file("never", "n")
                             .bytes();
    ScratchDir dir;
    auto r = extract(stream, dir / "root");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), kCorrupt);
    // The earlier complete file stays, the partial one is gone, and the entry after it was not
    // reached.
    EXPECT_EQ(snapshot(dir / "root"), (Tree{{"ok", content}}));
}

// One counter serves the whole extraction, not one for each name: the two later "x" files take 1
// and 2, the file colliding with the folder "d" takes 3 and "a/f" takes 4. "y" collides with
// nothing and uses no number. "a//f" and "a/./f" both name a/f, so the second is a collision
// although the spellings differ.
TEST(ArchiveExtractTest, CollidingTargetsAreRenamedWithTheExtractionsCounter) {
    const Bytes stream = StreamBuilder()
                             .count(8)
                             .file("x", "1")
                             .file("x", "2")
                             .file("y", "3")
                             .file("x", "4")
                             .dir("d")
                             .file("d", "5")
                             .file("a//f", "6")
                             .file("a/./f", "7")
                             .bytes();
    ScratchDir dir;
    const fs::path root = dir / "root";
    auto r = extract(stream, root);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(snapshot(root), (Tree{{"x", "1"},
                                    {"x.doublon-1", "2"},
                                    {"y", "3"},
                                    {"x.doublon-2", "4"},
                                    {"d", std::nullopt},
                                    {"d.doublon-3", "5"},
                                    {"a", std::nullopt},
                                    {"a/f", "6"},
                                    {"a/f.doublon-4", "7"}}));
    // A warning names the entry as the archive spells it, "a/./f", but gives the place where the
    // content was kept as a path under the root with the spelling cleaned up, "a/f.doublon-4".
    const auto warning = [&](const char* path, const fs::path& kept) {
        return ArchiveWarning{path, "élément déjà présent : contenu conservé sous " + kept.string()};
    };
    EXPECT_EQ(r->warnings,
              (std::vector<ArchiveWarning>{
                  warning("x", root / "x.doublon-1"), warning("x", root / "x.doublon-2"),
                  warning("d", root / "d.doublon-3"), warning("a/./f", root / "a/f.doublon-4")}));
}

TEST(ArchiveExtractTest, ANameTheFileSystemRefusesIsAFailureOfItsOwnNamingTheEntry) {
    // The file system refuses to make an item by its name, the way exFAT (ENOENT) and FAT
    // drivers (EINVAL, EPERM) refuse characters they cannot store; the root and the folder "là"
    // were there before the extraction, "fait" is made by it. EPERM is a refusal of the name
    // only in a folder the extraction made: elsewhere the folder may permit nothing, as a
    // refused permission (EACCES) is anywhere.
    struct Case {
        const char* what;
        Bytes stream;
        std::string entry;  // the entry refused, whose own name the file system refuses
        bool in_own_folder;
    };
    const auto S = [] { return StreamBuilder(); };
    // `entry` is the whole path of the entry being extracted, even when an earlier component is
    // refused: for "fait/x:y/f" the folder "x:y" cannot be made, yet the error names the file's
    // path.
    const Case cases[] = {
        {"a file in the root", S().count(1).file("x:y", "2").bytes(), "x:y", false},
        {"a file in a folder there before", S().count(1).file("là/x:y", "2").bytes(), "là/x:y", false},
        {"a file in a folder made", S().count(2).dir("fait").file("fait/x:y", "2").bytes(), "fait/x:y", true},
        {"a folder in the root", S().count(1).dir("x:y").bytes(), "x:y", false},
        {"a folder in a folder made", S().count(1).dir("fait/x:y").bytes(), "fait/x:y", true},
        {"a folder on the way of a file", S().count(1).file("fait/x:y/f", "3").bytes(), "fait/x:y/f", true},
    };
    const struct {
        int code;
        bool in_own_folder;  // a refusal of the name in a folder made by the extraction only
        bool anywhere;       // a refusal of the name wherever it is
    } codes[] = {{ENOENT, true, true}, {EINVAL, true, true}, {EPERM, true, false}, {EACCES, false, false}};
    for (const Case& c : cases) {
        for (const auto& code : codes) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::strerror(code.code));
            ScratchDir dir;
            // Both folders must exist before extraction starts, otherwise they would count as made
            // by it and EPERM would be judged differently.
            fs::create_directories(dir / "root" / "là");
            // The hook returns the errno to inject, or 0 to let the operation go on. It compares
            // with the bare name "x:y" even for items in subfolders, so it relies on creation
            // being reported relative to the containing folder. A change to full paths would make
            // the fault miss those cases.
            const platform::testing::FaultInjection refuse{.fail = [&](platform::testing::Op op, const fs::path& path) {
                return op == platform::testing::Op::Create && path == "x:y" ? code.code : 0;
            }};
            std::expected<ExtractResult, ArchiveError> r = std::unexpected(ArchiveError::corrupt());
            {
                // The faults are in force only inside this block, so the clean-up of the scratch
                // folder runs without them.
                platform::testing::ScopedFaults injected(refuse);
                r = extract(c.stream, dir / "root");
            }
            ASSERT_FALSE(r);
            // With EPERM, "x:y" in the root takes the `anywhere` value, false, and stays a
            // permission error, while "fait/x:y" takes `in_own_folder`, true, and becomes a
            // refused name. ENOENT and EINVAL end here in every case, EACCES in none.
            if (c.in_own_folder ? code.in_own_folder : code.anywhere) {
                EXPECT_EQ(r.error().debug_name(), "NameRefused");
                EXPECT_EQ(r.error().detail(), c.entry);
                EXPECT_EQ(r.error().display(),
                          "nom refusé par le système de fichiers de la destination : " + c.entry);
            } else {
                ASSERT_NE(r.error().io(), nullptr) << r.error().display();
                // Only EPERM and EACCES get here. Both have the kind PermissionDenied, so the
                // os_code check is what tells them apart.
                EXPECT_EQ(r.error().io()->kind(), IoKind::PermissionDenied);
                EXPECT_EQ(r.error().io()->os_code(), code.code);
                EXPECT_EQ(r.error().io()->path(), fs::path(c.entry));
            }
        }
    }
}

// The entry's name is taken by a symbolic link to a file outside the root. The link counts as an
// existing item, so the content goes to "link.doublon-1"; opening "link" for writing would have
// replaced the target's content.
TEST(ArchiveExtractTest, ExistingItemUnderTheRootIsNeverWrittenThrough) {
    ScratchDir dir;
    make_tree(dir / "outside", {{"target", "keep"}});
    fs::create_directories(dir / "root");
    fs::create_symlink(dir / "outside" / "target", dir / "root" / "link");
    auto r = extract(StreamBuilder().count(1).file("link", "new").bytes(), dir / "root");
    ASSERT_TRUE(r);
    EXPECT_EQ(snapshot(dir / "outside"), (Tree{{"target", "keep"}}));
    EXPECT_EQ(snapshot(dir / "root").at("link.doublon-1"), "new");
}

// A link in the place of a folder is refused, whereas a link in the place of a file leads to a
// renamed copy. The difference is that a folder would be entered, and everything below it would
// land where the link points.
TEST(ArchiveExtractTest, LinkToAFolderOnTheWayIsAnUnsafePath) {
    // A link already under the root, to a folder outside it: nothing may go through it.
    struct Case {
        const char* what;
        Bytes stream;
        std::string refused;
    };
    const Case cases[] = {
        {"file under the link", StreamBuilder().count(1).file("linkdir/planted", "x").bytes(),
         "linkdir/planted"},
        {"folder under the link", StreamBuilder().count(1).dir("linkdir/sub").bytes(), "linkdir/sub"},
        {"the link as a folder", StreamBuilder().count(2).dir("ok").dir("linkdir").bytes(), "linkdir"},
        {"deeper on the way", StreamBuilder().count(1).file("real/linkdir/f", "x").bytes(), "real/linkdir/f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        fs::create_directories(dir / "outside");
        fs::create_directories(dir / "root" / "real");
        // The same outside folder is linked once directly in the root and once inside a real
        // folder, so the check must hold for every component on the way and not just for the
        // first.
        fs::create_directory_symlink(dir / "outside", dir / "root" / "linkdir");
        fs::create_directory_symlink(dir / "outside", dir / "root" / "real" / "linkdir");
        auto r = extract(c.stream, dir / "root");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ArchiveError::Kind::UnsafePath);
        EXPECT_EQ(r.error().display(), kUnsafe + c.refused);
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
    }
}

// Extraction stops at the announced count and leaves the reader exactly behind the last entry.
// Reading ahead from the source would swallow some of the 5 bytes that follow.
TEST(ArchiveExtractTest, ExactlyTheAnnouncedEntriesAreRead) {
    const Bytes after = {'a', 'p', 'r', 'e', 's'};
    Bytes stream = StreamBuilder().count(1).file("f", "x").bytes();
    stream.insert(stream.end(), after.begin(), after.end());
    ScratchDir dir;
    MemoryReader in(stream);
    ASSERT_TRUE(extract_entries(in, dir / "root", {}, NEVER_CANCELLED));
    EXPECT_EQ(Bytes(in.remaining().begin(), in.remaining().end()), after);
}

// The header of "d" declares 1234 bytes but none follow. Were they skipped or read, the entry "e"
// would be lost and the stream would look cut. The length of a folder is still held to the
// per-entry limit, as the refusals above show.
TEST(ArchiveExtractTest, FolderEntryReadsNoDataWhateverItsLength) {
    const Bytes stream = StreamBuilder().count(2).header("d", 1, 1234).dir("e").bytes();
    ScratchDir dir;
    ASSERT_TRUE(extract(stream, dir / "root"));
    EXPECT_EQ(snapshot(dir / "root"), (Tree{{"d", std::nullopt}, {"e", std::nullopt}}));
}

TEST(ArchiveExtractTest, EmptyArchiveCreatesTheRootOnly) {
    ScratchDir dir;
    // The parent "a" does not exist either, so the missing folders above the root have to be
    // created too.
    auto r = extract(StreamBuilder().count(0).bytes(), dir / "a" / "root");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->warnings.empty());
    EXPECT_TRUE(r->dir_modes.entries().empty());
    EXPECT_TRUE(fs::is_directory(dir / "a" / "root"));
    EXPECT_TRUE(fs::is_empty(dir / "a" / "root"));
}

// The total limit is inclusive: the first file uses all 5 bytes, and an entry that adds 0 bytes
// still fits.
TEST(ArchiveExtractTest, EmptyFileExtractsWhenTheTotalLimitIsReached) {
    const Bytes stream = StreamBuilder().count(2).file("full", "12345").file("empty", "").bytes();
    ScratchDir dir;
    ASSERT_TRUE(extract(stream, dir / "root", {.max_total_size = 5}));
    EXPECT_EQ(snapshot(dir / "root"), (Tree{{"full", "12345"}, {"empty", ""}}));
}

// The flag is already set when extraction starts. The root is nevertheless created, and is_empty
// would throw if it were missing, so the flag is looked at after that step and before the first
// entry is written.
TEST(ArchiveExtractTest, CancelFlagStopsBeforeTheNextEntry) {
    const Bytes stream = StreamBuilder().count(1).file("f", "x").bytes();
    ScratchDir dir;
    std::atomic<bool> cancel{true};
    MemoryReader in(stream);
    auto r = extract_entries(in, dir / "root", {}, cancel);
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().io(), nullptr);
    EXPECT_EQ(r.error().io()->kind(), IoKind::Interrupted);
    EXPECT_EQ(r.error().display(), "erreur système : opération annulée");
    EXPECT_TRUE(fs::is_empty(dir / "root"));
}

TEST(ArchiveExtractTest, CancelFlagStopsALargeEntryWhileItIsWritten) {
    // The flag is raised once the reader has handed over the entry's header: the entry's
    // content is not written whole, and nothing of it stays.
    const Bytes content = noctavel_test::pseudo_random_bytes(8u << 20, 11);
    const Bytes stream = StreamBuilder().count(1).file("big", content).bytes();
    ScratchDir dir;
    std::atomic<bool> cancel{false};

    class CancellingReader final : public ByteReader {
    public:
        CancellingReader(const Bytes& data, std::atomic<bool>& cancel) : data_(data), cancel_(cancel) {}
        std::expected<std::size_t, IoError> read(MutableByteSpan out) override {
            // The flag is raised at the start of the first read after more than 64 bytes were
            // handed out, and that read still delivers its data. The reader itself reports no
            // failure, so the Interrupted error can only come from the extraction watching the
            // flag.
            if (given_ > 64) cancel_ = true;
            // At the end of the data this gives 0, which tells the caller that the stream has
            // ended.
            const std::size_t n = std::min(out.size(), data_.size() - given_);
            std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(given_), n, out.begin());
            given_ += n;
            return n;
        }
        std::size_t given_ = 0;

    private:
        // Held by reference: the stream and the flag must outlive the reader.
        const Bytes& data_;
        std::atomic<bool>& cancel_;
    } in(stream, cancel);

    auto r = extract_entries(in, dir / "root", {}, cancel);
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().io(), nullptr);
    EXPECT_EQ(r.error().io()->kind(), IoKind::Interrupted);
    EXPECT_LT(in.given_, stream.size() / 2);
    EXPECT_TRUE(fs::is_empty(dir / "root"));
}

TEST(ArchiveExtractTest, WhatExtractionKeepsGrowsWithTheStreamNotWithTheSquareOfItsDepth) {
    // Streams whose paths hold the square of their number of entries in bytes: the folder
    // entries "a", "a/a", "a/a/a", ..., and files of one path far down, all but the first kept
    // under another name with a warning. What extraction and the modes' application hold at
    // once stays a small multiple of the stream.
    StreamBuilder nested;
    nested.count(1000);
    std::string path = "a";
    // The paths have 1, 3, 5, ... up to 1999 bytes, which add up to 1,000,000 bytes of names for
    // 1000 entries.
    for (int i = 0; i < 1000; ++i, path += "/a") nested.dir(path);
    StreamBuilder renamed;
    renamed.count(500);
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "d/";
    // Every path is 2000 bytes of folders plus "f", so 500 entries carry about a million bytes of
    // names. The first file keeps its name and the other 499 are renamed, each with a warning.
    for (int i = 0; i < 500; ++i) renamed.file(deep + "f", "x");
    struct Case {
        const char* what;
        Bytes stream;
        std::size_t warnings;
    };
    const Case cases[] = {{"nested folder entries", nested.bytes(), 0},
                          {"renamed files far down", renamed.bytes(), 499}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::size_t held = 0;
        std::expected<ExtractResult, ArchiveError> r = std::unexpected(ArchiveError::corrupt());
        {
            // The probe covers both the extraction and the application of the modes, and its peak
            // has to be read before the block ends. The result stays alive meanwhile, so what it
            // keeps is counted too.
            noctavel_test::AllocationProbe probe;
            r = extract(c.stream, dir / "root");
            // Nothing creates "dest" in this test: the call is made for the memory it needs, and
            // its result is dropped.
            if (r) (void)r->dir_modes.apply(dir / "dest");
            held = probe.peak();
        }
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->warnings.size(), c.warnings);
        EXPECT_LT(held, 6 * c.stream.size());
    }
}

TEST(ArchiveExtractTest, EveryEntryOrderRestoresTheSameTreeOpeningEachFolderAFewTimes) {
    // The same trees in the orders that a writer may choose, going back and forth between a few
    // trees at most: each restores as its entries sorted by path do, and the folders opened or
    // made grow with the folders of the tree and the entries, never with the entries times their
    // depth (a walk from the root for every entry).
    using noctavel_test::StreamEntry;
    constexpr int kDepth = 300;
    // Repeats one name `depth` times: chain("a", 3) is "a/a/a". The loop starts at 1 because the
    // first name is already there, so a depth below 1 would still give one component.
    const auto chain = [](const std::string& name, int depth) {
        std::string path = name;
        for (int i = 1; i < depth; ++i) path += "/" + name;
        return path;
    };
    std::vector<StreamEntry> deepest_first;
    // The first entry already needs all 300 folders, and each later one names a folder that exists
    // by then. This must raise neither a collision nor a warning.
    for (int depth = kDepth; depth > 0; --depth) deepest_first.emplace_back(chain("a", depth), 1, "");
    // A chain with one file in each folder, as packing writes it: each folder's subfolder
    // first, so the files come on the way back up.
    std::vector<StreamEntry> files_on_the_way_up;
    for (int depth = 1; depth <= kDepth; ++depth) files_on_the_way_up.emplace_back(chain("d", depth), 1, "");
    for (int depth = kDepth; depth > 0; --depth)
        files_on_the_way_up.emplace_back(chain("d", depth) + "/f", 0, "niveau " + std::to_string(depth));
    // Files alternating between two chains that part at the bottom of a common one, and
    // between two that part at the root.
    std::vector<StreamEntry> alternating_below;
    std::vector<StreamEntry> alternating_at_the_root;
    // Even numbers go to "x" and odd ones to "y", so each of the 40 files lies in the other branch
    // from the one before. Below a common chain a switch leaves one folder; from the root it
    // leaves the whole chain of 300.
    for (int i = 0; i < 40; ++i) {
        const std::string side = i % 2 == 0 ? "x" : "y";
        const std::string file = "/f" + std::to_string(i);
        alternating_below.emplace_back(chain("t", kDepth) + "/" + side + file, 0, "fichier " + file);
        alternating_at_the_root.emplace_back(side + "/" + chain("t", kDepth) + file, 0, "fichier " + file);
    }
    struct Case {
        const char* what;
        std::vector<StreamEntry> entries;
    };
    const Case cases[] = {
        {"nested folders, deepest first", deepest_first},
        {"files on the way up", files_on_the_way_up},
        {"files alternating between chains that part at the bottom", alternating_below},
        {"files alternating between chains that part at the root", alternating_at_the_root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every folder of the tree: each entry's own path for a folder, and every folder above.
        std::set<std::string> folders;
        for (const auto& [path, kind, content] : c.entries) {
            // Cuts the path at each slash: "a/b/f" gives "a" and "a/b". The last component is not
            // a folder unless the entry's kind says so, which the line after the loop handles.
            for (std::size_t end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1))
                folders.insert(path.substr(0, end));
            if (kind == 1) folders.insert(path);
        }
        std::vector<StreamEntry> sorted = c.entries;
        // A folder's path is a prefix of the paths below it and so sorts before them. This gives
        // the plain order, parents first, whose result serves as the reference.
        std::sort(sorted.begin(), sorted.end());

        ScratchDir dir;
        ASSERT_TRUE(extract(noctavel_test::archive_stream(sorted), dir / "sorted"));
        std::size_t opened = 0;
        // The hook always returns 0, so no operation fails; it serves only to count folders opened
        // and folders made. It is installed after the sorted extraction, which must not be
        // counted.
        const platform::testing::FaultInjection counting{
            .fail = [&](platform::testing::Op op, const fs::path&) {
                if (op == platform::testing::Op::OpenFolder || op == platform::testing::Op::Made) ++opened;
                return 0;
            }};
        std::expected<ExtractResult, ArchiveError> r = std::unexpected(ArchiveError::corrupt());
        {
            platform::testing::ScopedFaults counted(counting);
            r = extract(noctavel_test::archive_stream(c.entries), dir / "root");
        }
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_TRUE(r->warnings.empty());
        EXPECT_EQ(snapshot(dir / "root"), snapshot(dir / "sorted"));
        // Deepest first has 300 folders and 300 entries, so at most 900 are allowed, while walking
        // down from the root for each entry would take 1 + 2 + ... + 300 = 45,150. For the chains
        // that part at the bottom it is 2 * 302 + 40 = 644 against about 12,000.
        EXPECT_LE(opened, 2 * folders.size() + c.entries.size())
            << folders.size() << " folders, " << c.entries.size() << " entries";
    }
}

// The folder entries' (archive path, mode), in the order of `order` (indices in the entries),
// or in stream order.
using Dirs = std::vector<std::pair<std::string, std::uint32_t>>;
// An entry holds a reference to its folder and not its path, so path_of builds the text on demand.
// The loop runs over the number of entries, so a non-empty `order` must hold an index for each of
// them.
Dirs dirs_of(const DeferredDirModes& modes, const std::vector<std::size_t>& order = {}) {
    Dirs dirs;
    const auto& entries = modes.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[order.empty() ? i : order[i]];
        dirs.emplace_back(modes.path_of(entry.folder), entry.mode);
    }
    return dirs;
}

// Only folder entries carry a mode to restore. "x" and "d" are made because paths lead through
// them and do not appear in the lists, while "x/y", first made for the file in it, appears through
// its own later entry. "d//e" is listed as "d/e".
TEST(ArchiveExtractTest, FolderModesAreAppliedDeepestFirst) {
    const Bytes stream = StreamBuilder()
                             .count(7)
                             .header("a", 1, 0, 0755)
                             .header("a/b", 1, 0, 0700)
                             .header("c", 1, 0, 0711)
                             .file("x/y/f", "f")
                             .header("a/b/c2", 1, 0, 0750)
                             .header("d//e", 1, 0, 0701)
                             .header("x/y", 1, 0, 0710)
                             .bytes();
    ScratchDir dir;
    auto r = extract(stream, dir / "root");
    ASSERT_TRUE(r);
    EXPECT_EQ(dirs_of(r->dir_modes), (Dirs{{"a", 0755},
                                           {"a/b", 0700},
                                           {"c", 0711},
                                           {"a/b/c2", 0750},
                                           {"d/e", 0701},
                                           {"x/y", 0710}}));
    // apply returns the order it used as indices into the entries, even though "dest" was not
    // created here. Depth 3 comes first, then depth 2, then depth 1, with stream order kept within
    // a depth. Going the other way, a mode that denies access could be set on a parent before its
    // children were reached.
    EXPECT_EQ(dirs_of(r->dir_modes, r->dir_modes.apply(dir / "dest")), (Dirs{{"a/b/c2", 0750},
                                                                             {"a/b", 0700},
                                                                             {"d/e", 0701},
                                                                             {"x/y", 0710},
                                                                             {"a", 0755},
                                                                             {"c", 0711}}));
}

}  // namespace
