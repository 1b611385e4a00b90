// Building the folder-archive stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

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
using noctavel_test::CurrentFolderAt;
using noctavel_test::ScratchDir;
using noctavel_test::write_file;

// Warnings and errors are compared as full strings, so a change of wording in the library must be
// matched here.
const std::string kLinkSkipped = "lien symbolique ignoré (non suivi)";
// A `LimitExceeded` error displays as this prefix followed by the detail of the limit that was
// hit.
const std::string kLimitPrefix = "limite de ressources d'extraction dépassée : ";

// `stream` keeps whatever was written even when `result` is an error, which lets a test check that
// a refused selection left no output.
struct Built {
    std::expected<BuildResult, ArchiveError> result;
    Bytes stream;
};

// Calls the internal entry point rather than the public one because it takes `whole_buffer_limit`:
// a small value sends small files down the streamed packing path, without gigantic inputs.
Built build(const std::vector<fs::path>& paths, const BuildOptions& options = {},
            std::size_t whole_buffer_limit = kWholeBufferLimit) {
    // The result starts as an error, so it cannot pass for a success before the build has assigned
    // it.
    Built b{std::unexpected(ArchiveError::corrupt()), {}};
    // The writer refers to `b.stream`, so `b` has to outlive it.
    VectorWriter<Bytes> out(b.stream);
    b.result = detail::build_archive(paths, out, options, whole_buffer_limit);
    return b;
}

// On a damaged stream `value()` throws, which fails the running test instead of letting it compare
// partial data.
std::string inflate(const Bytes& data) {
    auto plain = compress::decompress_bytes(data).value();
    return std::string(plain.begin(), plain.end());
}

// Keeps the order of the stream, so comparing with a list checks the order of the entries as well
// as their presence.
std::vector<std::string> paths_of(const std::vector<ParsedEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.path);
    return out;
}

// The assertions guard what follows them: `error()` may not be read on a success, and `io()` must
// be non-null before it is dereferenced. A failed ASSERT here leaves this helper, and the calling
// test goes on.
void expect_io(const std::expected<BuildResult, ArchiveError>& r, IoKind kind, const std::string& display) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ArchiveError::Kind::Io);
    ASSERT_NE(r.error().io(), nullptr);
    EXPECT_EQ(r.error().io()->kind(), kind);
    EXPECT_EQ(r.error().display(), display);
}

TEST(ArchiveBuildTest, StreamHoldsSourcesInOrderEachFolderFollowedByItsContent) {
    ScratchDir dir;
    // `std::nullopt` stands for a folder and an empty string for an empty file; the two must stay
    // distinct in the archive.
    make_tree(dir / "docs", {{"b.txt", "bbb"},
                             {"A.txt", "AAAA"},
                             {"a.txt", ""},
                             {"sub", std::nullopt},
                             {"sub/x", std::string(5000, 'x')}});
    write_file(dir / "top.bin", "top");
    Built b = build({dir / "top.bin", dir / "docs"});
    ASSERT_TRUE(b.result);
    // The folder itself counts: top.bin, docs, and the five items below docs make 7.
    EXPECT_EQ(b.result->entry_count, 7u);
    EXPECT_TRUE(b.result->warnings.empty());

    const auto entries = parse_stream(b.stream);
    // Two orders meet here. Sources keep the order of the selection, so top.bin precedes docs,
    // while the content of a folder is sorted, with each subfolder followed at once by its own
    // content.
    EXPECT_EQ(paths_of(entries), (std::vector<std::string>{"top.bin", "docs", "docs/A.txt", "docs/a.txt",
                                                           "docs/b.txt", "docs/sub", "docs/sub/x"}));
    const std::map<std::string, std::optional<std::string>> expected = {
        {"top.bin", "top"},
        {"docs", std::nullopt},
        {"docs/A.txt", "AAAA"},
        {"docs/a.txt", ""},
        {"docs/b.txt", "bbb"},
        {"docs/sub", std::nullopt},
        {"docs/sub/x", std::string(5000, 'x')}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.path);
        EXPECT_EQ(e.mode, kEntryMode);  // folders too
        // `at` throws on a path that is not in the table, so an unexpected entry fails the test
        // rather than being passed over.
        const auto& content = expected.at(e.path);
        if (content) {
            EXPECT_EQ(e.kind, 0);
            EXPECT_EQ(inflate(e.data), *content);
        } else {
            EXPECT_EQ(e.kind, 1);
            EXPECT_TRUE(e.data.empty());
        }
    }
}

TEST(ArchiveBuildTest, EmptyFolderAloneIsOneFolderEntry) {
    ScratchDir dir;
    fs::create_directory(dir / "vide");
    Built b = build({dir / "vide"});
    ASSERT_TRUE(b.result);
    // Compares the whole stream byte for byte with one built by hand, which pins the format itself
    // and not just what the parser makes of it.
    EXPECT_EQ(b.stream, StreamBuilder().count(1).dir("vide").bytes());
}

TEST(ArchiveBuildTest, EmptyFileHoldsTheDeflateOfNothing) {
    ScratchDir dir;
    write_file(dir / "e", "");
    Built b = build({dir / "e"});
    ASSERT_TRUE(b.result);
    const auto entries = parse_stream(b.stream);
    ASSERT_EQ(entries.size(), 1u);
    // A deflate stream needs at least one block, so even an empty file has data; an entry without
    // data is what a folder looks like.
    EXPECT_FALSE(entries[0].data.empty());
    EXPECT_EQ(inflate(entries[0].data), "");
}

TEST(ArchiveBuildTest, NamesSortByteWiseCaseSensitive) {
    ScratchDir dir;
    // Upper case (0x41 to 0x5A) comes before lower case, "a" before "ab" because it is a prefix,
    // and "é" last because its UTF-8 form starts with 0xC3. Comparing bytes as signed values would
    // put "é" first, and a locale's order would mix the cases.
    make_tree(dir / "d",
              {{"b", "1"}, {"A", "2"}, {"a", "3"}, {"B", "4"}, {"ab", "5"}, {"é", "6"}, {"Z", "7"}});
    Built b = build({dir / "d"});
    ASSERT_TRUE(b.result);
    EXPECT_EQ(paths_of(parse_stream(b.stream)),
              (std::vector<std::string>{"d", "d/A", "d/B", "d/Z", "d/a", "d/ab", "d/b", "d/é"}));
}

TEST(ArchiveBuildTest, LinksAreSkippedWithAWarningAndNeverFollowed) {
    ScratchDir dir;
    make_tree(dir / "outside", {{"secret", "s"}});
    make_tree(dir / "sel", {{"file", "f"}});
    // The links cover a file, a folder and a target that does not exist. The dangling one shows
    // that a link is recognised without looking at its target, which would otherwise give a
    // not-found error.
    fs::create_symlink(dir / "sel" / "file", dir / "sel" / "to_file");
    fs::create_directory_symlink(dir / "outside", dir / "sel" / "to_dir");
    fs::create_symlink(dir / "nowhere", dir / "sel" / "dangling");
    // This link is selected directly, so it is met as a source and not while walking a folder.
    fs::create_symlink(dir / "outside" / "secret", dir / "top_link");

    Built b = build({dir / "top_link", dir / "sel"});
    ASSERT_TRUE(b.result);
    EXPECT_EQ(paths_of(parse_stream(b.stream)), (std::vector<std::string>{"sel", "sel/file"}));
    // Warnings follow the order of the walk: the selected link first, then those inside sel in
    // sorted order, not in the order they were created above.
    EXPECT_EQ(b.result->warnings, (std::vector<ArchiveWarning>{{dir / "top_link", kLinkSkipped},
                                                               {dir / "sel" / "dangling", kLinkSkipped},
                                                               {dir / "sel" / "to_dir", kLinkSkipped},
                                                               {dir / "sel" / "to_file", kLinkSkipped}}));
}

// The pipeline writes its spill file beside the output, which may lie inside a selected folder.
TEST(ArchiveBuildTest, SpillFileBeingWrittenIsNotArchived) {
    ScratchDir dir;
    make_tree(dir / "sel", {{"a", "aaa"}, {"sub/b", "bbb"}});
    const std::string spill_name = ".noctavel-tmp-AbCdEfGh01234567";
    const fs::path spill_path = dir / "sel" / "sub" / spill_name;
    // Creates the file before the build starts, so the walk of sel/sub really finds it.
    spool::SpoolWriter writer(File::open(spill_path, OpenMode::CreateTruncate).value());
    BuildOptions options;
    // The exclusion is a bare file name, not a path, and has to take effect two levels below the
    // selected parent folder.
    options.exclude_name = spill_name;
    auto result = build_archive_inner(std::vector<fs::path>{dir / "sel"}, writer, options);
    ASSERT_TRUE(result);
    // The excluded file is left out silently, unlike a link, which gives a warning.
    EXPECT_TRUE(result->warnings.empty());
    // The writer has to be finished before its spool can be opened for reading; each step consumes
    // the object before it.
    spool::Spool spool = std::move(writer).finish().value();
    spool::SpoolReader reader = std::move(spool).open(spill_path).value();
    // Sized from the spool's total, so `read_exact` fetches the complete stream.
    Bytes stream(static_cast<std::size_t>(reader.total()));
    ASSERT_TRUE(reader.read_exact(stream));
    EXPECT_EQ(paths_of(parse_stream(stream)),
              (std::vector<std::string>{"sel", "sel/a", "sel/sub", "sel/sub/b"}));
}

TEST(ArchiveBuildTest, SelectionsThatCannotBeArchived) {
    ScratchDir dir;
    make_tree(dir / "one", {{"same.txt", "1"}});
    make_tree(dir / "two", {{"same.txt", "2"}});
    fs::create_symlink(dir / "one", dir / "link");
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        IoKind kind;
        std::string display;
    };
    const Case cases[] = {
        {"nothing selected",
         {},
         IoKind::InvalidInput,
         "erreur système : aucun élément à archiver : l'archive serait vide"},
        {"only links",
         {dir / "link"},
         IoKind::InvalidInput,
         "erreur système : aucun élément à archiver : l'archive serait vide"},
        {"same name twice",
         {dir / "one" / "same.txt", dir / "two" / "same.txt"},
         IoKind::InvalidInput,
         "erreur système : plusieurs sources occupent le même chemin dans l'archive : same.txt"},
        {"missing source",
         {dir / "one", dir / "missing"},
         IoKind::NotFound,
         "erreur système : source inaccessible : " + (dir / "missing").string() +
             " (No such file or directory (os error 2))"},
        {"root",
         {"/"},
         IoKind::InvalidInput,
         "erreur système : source sans nom exploitable : / (indiquer le dossier par son nom)"},
        {"ends in ..",
         {dir / "one" / ".."},
         IoKind::InvalidInput,
         "erreur système : source sans nom exploitable : " + (dir / "one" / "..").string() +
             " (indiquer le dossier par son nom)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built b = build(c.paths);
        expect_io(b.result, c.kind, c.display);
        EXPECT_TRUE(b.stream.empty());  // refused before anything is written
    }
}

TEST(ArchiveBuildTest, SourceNamesDropTrailingSeparatorsAndDots) {
    ScratchDir dir;
    make_tree(dir / "d", {{"f", "x"}});
    // For these spellings `fs::path::filename` gives an empty name and ".", so the entry name has
    // to be taken from the component before.
    for (const fs::path& p :
         {fs::path(dir.path().string() + "/d/"), fs::path(dir.path().string() + "/d/.")}) {
        Built b = build({p});
        ASSERT_TRUE(b.result) << p;
        EXPECT_EQ(paths_of(parse_stream(b.stream)), (std::vector<std::string>{"d", "d/f"})) << p;
    }
}

TEST(ArchiveBuildTest, SourcesRelativeToTheCurrentFolderAreReadFromIt) {
    ScratchDir dir;
    make_tree(dir.path(), {{"top", "at the top"}, {"d/f", "inside"}});
    // Declared after `dir`, so it is destroyed first, while the scratch folder still exists.
    const CurrentFolderAt inside(dir.path());
    // The second spelling adds "./" and a trailing separator, and must give the same entry names
    // as the first.
    for (const std::vector<fs::path>& sources :
         {std::vector<fs::path>{"top", "d"}, std::vector<fs::path>{"./top", "./d/"}}) {
        Built b = build(sources);
        ASSERT_TRUE(b.result) << sources[0];
        const auto entries = parse_stream(b.stream);
        ASSERT_EQ(paths_of(entries), (std::vector<std::string>{"top", "d", "d/f"})) << sources[0];
        EXPECT_EQ(inflate(entries[0].data), "at the top");
        EXPECT_EQ(inflate(entries[2].data), "inside");
    }
}

TEST(ArchiveBuildTest, NonUtf8NamesAreSkippedOrRefused) {
    ScratchDir dir;
    make_tree(dir / "d", {{"ok", "1"}});
    // The byte 0xFF occurs in no valid UTF-8 text. The dot after it also ends the hexadecimal
    // escape.
    const std::string bad = "bad\xff.txt";
    write_file(dir / "d" / bad, "2");
    write_file(dir / bad, "3");

    // Meets the bad name both ways: inside a walked folder, and as a selected source.
    Built skipped = build({dir / "d", dir / bad});
    ASSERT_TRUE(skipped.result);
    EXPECT_EQ(paths_of(parse_stream(skipped.stream)), (std::vector<std::string>{"d", "d/ok"}));
    EXPECT_EQ(skipped.result->warnings,
              (std::vector<ArchiveWarning>{{dir / "d" / bad, "nom de fichier non-UTF8, ignoré"},
                                           {dir / bad, "nom de fichier non-UTF8, ignoré"}}));

    // The same name that was skipped with a warning now fails the build.
    BuildOptions strict;
    strict.reject_non_utf8 = true;
    // The message itself must be valid UTF-8, so the bad byte is shown as U+FFFD, the three bytes
    // EF BF BD.
    expect_io(build({dir / "d"}, strict).result, IoKind::InvalidInput,
              "erreur système : nom de fichier non-UTF8, impossible à archiver : " + (dir / "d").string() +
                  "/bad\xEF\xBF\xBD.txt (renommez-le)");
}

TEST(ArchiveBuildTest, ItemVanishedBeforeItsLookupIsAWarning) {
    // On a file system whose listings give no entry kinds, each item is looked up after the
    // listing; one removed in between is skipped with a warning, and the rest is archived.
    ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    write_file(src / "a", "1");
    write_file(src / "sub" / "b", "2");
    write_file(src / "vanished", "3");
    // The file stays on disk; the injected fault makes its lookup fail as if it were gone. Hiding
    // the entry kinds is what forces a lookup per item, since a listing that gives kinds would not
    // need one.
    const platform::testing::FaultInjection faults{
        .fail =
            [](platform::testing::Op op, const fs::path& path) {
                // The hook returns the errno to inject, and 0 lets the operation through. Matching
                // the name keeps the lookups of the other items working.
                return op == platform::testing::Op::Stat && path.filename() == "vanished" ? ENOENT : 0;
            },
        .hide_entry_kinds = true};
    // Declared outside the block so that the faults are lifted before the result is examined.
    Built b;
    {
        platform::testing::ScopedFaults injected(faults);
        b = build({src});
    }
    ASSERT_TRUE(b.result) << b.result.error().display();
    EXPECT_EQ(paths_of(parse_stream(b.stream)),
              (std::vector<std::string>{"src", "src/a", "src/sub", "src/sub/b"}));
    EXPECT_EQ(b.result->warnings,
              (std::vector<ArchiveWarning>{
                  {src / "vanished", "inaccessible : No such file or directory (os error 2)"}}));
}

TEST(ArchiveBuildTest, ItemIsReachedThroughItsFolderWhateverItsFullPathLength) {
    // The folder's path is short enough to open, the item's full path too long to open.
    ScratchDir dir;
    // Each round adds 201 bytes, a separator and a 200-byte name. From a scratch path of 20 bytes,
    // twenty rounds give 4040, under Linux's limit of 4096; adding "/" and the 250-byte name gives
    // 4291, over it. The name itself still fits the usual 255-byte limit for one component.
    fs::path deep = dir.path();
    while (deep.native().size() < 3900) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    write_file(deep / "ok", "1");
    const std::string long_name(250, 'n');
    // The long item has no usable full path, so the test creates it, and later removes it,
    // relative to its folder's descriptor.
    int dfd = ::open(deep.c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(dfd, 0);
    int fd = ::openat(dfd, long_name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "2", 1), 1);
    ::close(fd);

    // Cleanup comes straight after the build and before the assertions, so a failed ASSERT cannot
    // skip it.
    Built b = build({deep});
    ::unlinkat(dfd, long_name.c_str(), 0);
    ::close(dfd);
    ASSERT_TRUE(b.result) << b.result.error().display();
    const std::string name = deep.filename().string();
    const auto entries = parse_stream(b.stream);
    // The long name starts with "n" and sorts before "ok", which is why entry 1 is the long item.
    EXPECT_EQ(paths_of(entries), (std::vector<std::string>{name, name + "/" + long_name, name + "/ok"}));
    EXPECT_EQ(inflate(entries[1].data), "2");
    EXPECT_TRUE(b.result->warnings.empty());
}

TEST(ArchiveBuildTest, CancelFlagStopsTheBuild) {
    ScratchDir dir;
    make_tree(dir / "d", {{"f", "x"}});
    std::atomic<bool> cancel{true};
    BuildOptions options;
    // The options hold a reference to the flag, so the flag must outlive the build.
    options.cancel_flag = std::cref(cancel);
    for (const fs::path& source : {dir / "d", dir / "d" / "f"}) {  // in the walk, and when writing
        SCOPED_TRACE(source);
        expect_io(build({source}, options).result, IoKind::Interrupted, "erreur système : opération annulée");
    }
}

// Accepts everything, and raises the cancel flag once anything past the entry count has
// arrived: the first entry's header, written before that entry's content is packed.
class CancellingWriter final : public ByteWriter {
public:
    explicit CancellingWriter(std::atomic<bool>& cancel) : cancel_(cancel) {}
    std::expected<std::size_t, IoError> write(ByteSpan data) override {
        // Counts before testing, so the write that crosses the threshold raises the flag itself.
        // The entry count alone is 4 bytes and does not.
        received += data.size();
        if (received > 4) cancel_ = true;
        // The write succeeds in full even as it raises the flag, so the error seen by the test
        // must come from the build's own check of the flag.
        return data.size();
    }
    std::uint64_t received = 0;

private:
    std::atomic<bool>& cancel_;
};

TEST(ArchiveBuildTest, CancelFlagStopsALargeFileWhileItIsPacked) {
    // Both ways a file too large for memory is packed: stored as it is when it does not
    // compress, compressed as a stream when it does. Either stops within its first pieces.
    ScratchDir dir;
    // 8 MiB, far above the 64 KiB whole-buffer limit passed below, so neither file is packed in
    // memory.
    constexpr std::size_t kSize = 8u << 20;
    const Bytes random = noctavel_test::pseudo_random_bytes(kSize, 7);
    write_file(dir / "random.bin", random);
    write_file(dir / "text.txt", std::string(kSize, 'a'));
    for (const char* name : {"random.bin", "text.txt"}) {
        SCOPED_TRACE(name);
        std::atomic<bool> cancel{false};
        BuildOptions options;
        options.cancel_flag = std::cref(cancel);
        options.spill_dir = dir.path();
        CancellingWriter out(cancel);
        const fs::path source = dir / name;
        auto r = detail::build_archive(std::span(&source, 1), out, options, 64 * 1024);
        expect_io(r, IoKind::Interrupted, "erreur système : opération annulée");
        // Random data is stored as it is, so a complete run would write more than 8 MiB; staying
        // under 2 MiB shows that packing stopped early.
        EXPECT_LT(out.received, kSize / 4);
    }
}

// The limits are tested on both packing paths: in memory, and streamed through a staging
// spill file (forced here by a small whole-buffer limit).
TEST(ArchiveBuildTest, LimitsAreEnforcedWhilePacking) {
    ScratchDir dir;
    // The sizes drive the limits below: 6000 bytes for a, 20 for b and 1 for c, 6021 in all, in
    // four entries counting the folder.
    const std::string a = std::string(3000, 'a') + std::string(3000, 'z');
    make_tree(dir / "d", {{"a", a}, {"b", std::string(20, 'b')}, {"c", "c"}});
    // The two paths may compress the same bytes to different lengths, so the exact limit is
    // measured with the compressor that the path uses.
    const auto packed_size = [&](bool streamed) {
        if (!streamed)
            return compress::compress_bytes(
                       ByteSpan(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()))
                .value()
                .size();
        Bytes out;
        VectorWriter<Bytes> sink(out);
        auto deflater = compress::StreamDeflater::create().value();
        EXPECT_TRUE(
            deflater.write(ByteSpan(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()), sink));
        // `finish` can still write output, so the size is read only after it.
        EXPECT_TRUE(deflater.finish(sink));
        return out.size();
    };
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "in memory");
        fs::create_directories(dir / "spill");
        // With a limit of 1000, a (6000 bytes) is streamed while b and c still fit in memory.
        const std::size_t whole_limit = streamed ? 1000 : kWholeBufferLimit;
        struct Case {
            ArchiveLimits limits;
            std::string detail;
        };
        const std::size_t compressed = packed_size(streamed);
        // The total counts uncompressed bytes, the entry limit compressed ones. A total of 6019
        // lets a through (6000) and fails at b, since 6000 + 20 = 6020; 5999 already fails at a.
        // The entry limit is set one byte below what a compresses to.
        const Case cases[] = {
            {{.max_entries = 3},
             "nombre d'entrées (4) dépasse la limite autorisée (3) : l'archive ne serait pas restaurable"},
            {{.max_total_size = 6019},
             "taille totale dépasserait la limite autorisée (6019 octets) en traitant d/b : l'archive ne "
             "serait pas "
             "restaurable"},
            {{.max_total_size = 5999},
             "taille totale dépasserait la limite autorisée (5999 octets) en traitant d/a : l'archive ne "
             "serait pas "
             "restaurable"},
            {{.max_entry_size = compressed - 1},
             "taille compressée de d/a (" + std::to_string(compressed) +
                 " octets) dépasse la limite par entrée (" + std::to_string(compressed - 1) +
                 " octets) : l'archive ne serait pas restaurable"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.detail);
            BuildOptions options;
            options.limits = c.limits;
            options.spill_dir = dir / "spill";
            Built b = build({dir / "d"}, options, whole_limit);
            ASSERT_FALSE(b.result);
            EXPECT_EQ(b.result.error().kind(), ArchiveError::Kind::LimitExceeded);
            EXPECT_EQ(b.result.error().display(), kLimitPrefix + c.detail);
            // A failed build must remove its staging spill too, and this also gives the next case
            // an empty folder to start from.
            EXPECT_TRUE(fs::is_empty(dir / "spill"));
        }
        // Each limit equals the exact value reached, which shows that the limits are inclusive.
        BuildOptions at_limits;
        at_limits.limits = {.max_entry_size = compressed, .max_total_size = 6021, .max_entries = 4};
        at_limits.spill_dir = dir / "spill";
        EXPECT_TRUE(build({dir / "d"}, at_limits, whole_limit).result);
    }
}

TEST(ArchiveBuildTest, LargeFilesStreamThroughAStagingSpillAndLeaveNothing) {
    ScratchDir dir;
    const Bytes random = noctavel_test::pseudo_random_bytes(200'000, 3);
    std::string text;
    while (text.size() < 300'000) text += "une ligne de texte, puis une autre ligne de texte\n";
    // Over two pieces of text and incompressible runs: compressed in three pieces joined into
    // one stream.
    std::string pieces;
    // A round adds at least 500,000 bytes, and the loop ends once the content is larger than two
    // pieces, so a third is needed.
    while (pieces.size() <= 2 * compress::kStreamPieceSize)
        pieces += text + std::string(random.begin(), random.end());
    // The 4096 and 4097 byte files sit on either side of the limit given to the build below.
    make_tree(dir / "d", {{"empty", ""},
                          {"at_limit", std::string(4096, 'x')},
                          {"over_limit", std::string(4097, 'y')},
                          {"random", std::string(random.begin(), random.end())},
                          {"text", text},
                          {"pieces", pieces}});
    fs::create_directories(dir / "spill");
    BuildOptions options;
    options.spill_dir = dir / "spill";
    Built b = build({dir / "d"}, options, 4096);
    ASSERT_TRUE(b.result);
    EXPECT_TRUE(fs::is_empty(dir / "spill"));
    const Tree source = snapshot(dir / "d");
    for (const auto& e : parse_stream(b.stream)) {
        // Folder entries have no data to inflate.
        if (e.kind == 1) continue;
        // `substr(2)` drops the leading "d/", since the snapshot's paths are relative to that
        // folder. A plain EXPECT_TRUE keeps a mismatch from printing megabytes of content.
        EXPECT_TRUE(inflate(e.data) == *source.at(e.path.substr(2))) << e.path;
    }
}

TEST(ArchiveBuildTest, LargeFileThatDoesNotCompressGoesStraightIntoTheArchive) {
    // Its stored blocks' length is known from its size: no staging spill is needed, so even a
    // staging folder that does not exist is never asked for. A file that compresses needs it.
    ScratchDir dir;
    // Just over two pieces, so the stored data also crosses piece boundaries.
    const Bytes random = noctavel_test::pseudo_random_bytes(2 * compress::kStreamPieceSize + 100'000, 9);
    make_tree(dir / "d", {{"random", std::string(random.begin(), random.end())}});
    make_tree(dir / "t", {{"text", std::string(200'000, 't')}});
    BuildOptions options;
    options.spill_dir = dir / "missing";
    Built b = build({dir / "d"}, options, 4096);
    ASSERT_TRUE(b.result) << b.result.error().display();
    const auto entries = parse_stream(b.stream);
    ASSERT_EQ(entries.size(), 2u);
    // Entry 0 is the folder, entry 1 the file. Its length must equal the one computed from the
    // size alone, because it is announced before any content is read.
    EXPECT_EQ(entries[1].data.size(), compress::StoredDeflater::stream_length(random.size()));
    const SecureBytes back = compress::decompress_bytes(entries[1].data).value();
    EXPECT_TRUE(std::equal(back.begin(), back.end(), random.begin(), random.end()));

    // The counterpart with the same options: this text compresses, so the staging folder is needed
    // and its absence surfaces as a not-found error.
    Built text = build({dir / "t"}, options, 4096);
    ASSERT_FALSE(text.result);
    ASSERT_NE(text.result.error().io(), nullptr);
    EXPECT_EQ(text.result.error().io()->kind(), IoKind::NotFound);
}

TEST(ArchiveBuildTest, StagingSpillInsideTheSelectionIsNotArchived) {
    ScratchDir dir;
    // The staging spill lies in a selected folder that is walked before the large file is packed.
    make_tree(dir / "d", {{"a_large", std::string(10'000, 'l')}, {"out/keep", "k"}, {"z_after", "z"}});
    BuildOptions options;
    // The staging folder is itself part of the selection. The large file is over the 4096 limit
    // and compresses, which is the case that needs a spill.
    options.spill_dir = dir / "d" / "out";
    Built b = build({dir / "d"}, options, 4096);
    ASSERT_TRUE(b.result);
    std::vector<std::string> paths;
    for (const auto& e : parse_stream(b.stream)) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"d", "d/a_large", "d/out", "d/out/keep", "d/z_after"}));
    // The spill must be gone from the disk as well as absent from the archive.
    EXPECT_EQ(noctavel_test::list_names(dir / "d" / "out"), std::vector<std::string>{"keep"});
}

TEST(ArchiveBuildTest, PathLengthIsCheckedWhenTheEntryIsWritten) {
    // A path of 65535 bytes is the longest accepted, and one more byte is refused.
    const std::string longest(kMaxPathLen, 'p');
    const std::string too_long(kMaxPathLen + 1, 'p');
    Bytes stream;
    VectorWriter<Bytes> out(stream);
    // Folder entries are written without reading their source, so an empty one will do here.
    const std::vector<Entry> ok = {{longest, "", EntryKind::Directory}};
    EXPECT_EQ(detail::write_archive(ok, out, {}, kWholeBufferLimit).value(), 1u);
    EXPECT_EQ(parse_stream(stream)[0].path, longest);

    // A valid entry comes first, so the check has to reach beyond the start of the list.
    const std::vector<Entry> refused = {{"first", "", EntryKind::Directory},
                                        {too_long, "", EntryKind::Directory}};
    auto r = detail::write_archive(refused, out, {}, kWholeBufferLimit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ArchiveError::Kind::PathTooLong);
    EXPECT_EQ(r.error().display(),
              "chemin trop long pour le format d'archive (max 65535 octets UTF-8) : " + too_long);
}

TEST(ArchiveBuildTest, FileGoneOrReplacedByALinkBeforeItIsWrittenFailsTheBuildNamingIt) {
    // Listed, then gone or replaced by a link: a selected file, or a folder on the way to a file
    // inside a selected folder, whose link leads to a folder holding a file of that name.
    ScratchDir dir;
    // The links lead to things that exist, so following them would succeed; the expected errors
    // can only come from refusing to follow.
    write_file(dir / "cible", "x");
    fs::create_symlink(dir / "cible", dir / "lien");
    make_tree(dir / "ailleurs", {{"f", "hors de la sélection"}});
    fs::create_directory(dir / "sel");
    fs::create_directory_symlink(dir / "ailleurs", dir / "sel" / "sous");
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        IoKind kind;
        std::string text;
    };
    // In the last case the entry list calls sel/sous a folder while the disk holds a link. The
    // folder entry passes, and the failure comes when the file below it is opened, so the link is
    // refused even in the middle of a path.
    const Case cases[] = {
        {"parti",
         {{"parti", (dir / "parti").string(), EntryKind::File}},
         IoKind::NotFound,
         "No such file or directory (os error 2)"},
        {"lien",
         {{"lien", (dir / "lien").string(), EntryKind::File}},
         IoKind::FilesystemLoop,
         "Too many levels of symbolic links (os error 40)"},
        {"sel/sous/f",
         {{"sel", (dir / "sel").string(), EntryKind::Directory},
          {"sel/sous", (dir / "sel" / "sous").string(), EntryKind::Directory},
          {"sel/sous/f", (dir / "sel" / "sous" / "f").string(), EntryKind::File}},
         IoKind::FilesystemLoop,
         "Too many levels of symbolic links (os error 40)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream;
        VectorWriter<Bytes> out(stream);
        // Hands the list straight to the writing step, because the walk would have skipped the
        // links before they got here.
        auto r = detail::write_archive(c.entries, out, {}, kWholeBufferLimit);
        ASSERT_FALSE(r);
        ASSERT_NE(r.error().io(), nullptr);
        EXPECT_EQ(r.error().io()->kind(), c.kind);
        // The error names the last entry's source, the one that could not be opened.
        EXPECT_EQ(r.error().display(),
                  "erreur système : " + c.text + " at path \"" + c.entries.back().source + "\"");
    }
}

TEST(ArchiveBuildTest, WriterFailureIsAnIoError) {
    ScratchDir dir;
    make_tree(dir / "d", {{"f", std::string(10'000, 'f')}});
    // Several thresholds make the writer fail at different points; the error must reach the caller
    // with its own kind and text each time.
    for (std::size_t fail_after : {0u, 3u, 30u}) {
        noctavel_test::FailingWriter out(fail_after);
        auto r = build_archive_inner(std::vector<fs::path>{dir / "d"}, out, {});
        ASSERT_FALSE(r);
        ASSERT_NE(r.error().io(), nullptr);
        EXPECT_EQ(r.error().io()->kind(), IoKind::StorageFull);
        EXPECT_EQ(r.error().display(), "erreur système : injected write failure");
    }
}

}  // namespace
