#include "noctavel_core/pipeline.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "archive/archive_internal.hpp"
#include "endian.hpp"
#include "noctavel_core/compress.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"

namespace {

using namespace noctavel_core;
using namespace noctavel_core::pipeline;
using noctavel_test::archive_stream;
using noctavel_test::has_entry_with_prefix;
using noctavel_test::kAlwaysOn;
using noctavel_test::kCheapest;
using noctavel_test::kPassword;
using noctavel_test::list_names;
using noctavel_test::no_temporaries;
using noctavel_test::pseudo_random_bytes;
using noctavel_test::read_file;
using noctavel_test::ScratchDir;
using noctavel_test::write_container_of_stream;
using noctavel_test::write_file;
namespace fs = std::filesystem;
namespace faults = noctavel_core::platform::testing;

// A small tree: files, an empty folder, a nested folder.
fs::path make_tree(const fs::path& root, std::size_t big_file = 3000) {
    // Creating the deepest folder also creates root and sub. The default 3000 bytes keep the whole
    // archive within one container chunk; tests that need several chunks pass a larger size.
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "vide");
    write_file(root / "a.txt", "alpha");
    write_file(root / "sub" / "b.bin", pseudo_random_bytes(big_file, 1));
    // An empty file, next to the empty folder above, checks that entries without content survive
    // the round trip.
    write_file(root / "sub" / "deeper" / "c", "");
    return root;
}

// Every regular file and folder under `root`, relative, with the files' contents.
std::map<std::string, std::optional<Bytes>> snapshot(const fs::path& root) {
    // A folder maps to nullopt and an empty file to empty Bytes, so a restore that confused the
    // two would not compare equal. The map is sorted by path, which makes the order of the
    // directory listing irrelevant.
    std::map<std::string, std::optional<Bytes>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            out[rel] = std::nullopt;
        } else {
            out[rel] = read_file(e.path());
        }
    }
    return out;
}

void expect_format_error(const PipelineError& e, FormatError::Kind kind) {
    // ASSERT guards the dereference on the next line. It returns from this helper only, so the
    // calling test continues after a failure here.
    ASSERT_EQ(e.kind(), PipelineError::Kind::Format) << e.display();
    EXPECT_EQ(e.format()->kind(), kind) << e.display();
}

void expect_archive_io(const PipelineError& e, IoKind kind) {
    // The error is nested three deep: pipeline, archive, I/O. Each level is asserted before the
    // pointer to the next one is followed.
    ASSERT_EQ(e.kind(), PipelineError::Kind::Archive) << e.display();
    ASSERT_EQ(e.archive()->kind(), ArchiveError::Kind::Io) << e.display();
    EXPECT_EQ(e.archive()->io()->kind(), kind) << e.display();
}

// ------------------------------------------------------------ round trips

TEST(Pipeline, RoundTripIntoAMissingDestination) {
    ScratchDir dir;
    // The selection mixes a folder and a single file, because each selected item must come back as
    // a top-level name of the destination.
    const fs::path src = make_tree(dir / "src" / "dossier");
    write_file(dir / "src" / "seul.txt", "un fichier seul");
    const std::vector<fs::path> paths = {src, dir / "src" / "seul.txt"};

    std::vector<ProgressUpdate> enc_calls;
    auto packed = encrypt_paths_with_progress(paths, dir / "out.enc", kPassword, kCheapest,
                                              [&](const ProgressUpdate& u) {
                                                  enc_calls.push_back(u);
                                                  return true;
                                              });
    ASSERT_TRUE(packed) << packed.error().display();
    EXPECT_TRUE(packed->empty());
    // Everything selected fits in one chunk, hence a single report.
    ASSERT_EQ(enc_calls.size(), 1u);

    std::vector<ProgressUpdate> dec_calls;
    // Three levels are missing here, restored, deep and dest, and the restore has to create them
    // all.
    const fs::path dest = dir / "restored" / "deep" / "dest";
    auto restored = decrypt_to_dir_with_progress(dir / "out.enc", dest, kPassword, [&](const ProgressUpdate& u) {
        dec_calls.push_back(u);
        return true;
    });
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_TRUE(restored->empty());
    // Restoring walks the same chunks as packing, so the reports must match in number, order and
    // content.
    EXPECT_EQ(dec_calls, enc_calls);

    EXPECT_EQ(list_names(dest), (std::vector<std::string>{"dossier", "seul.txt"}));
    EXPECT_EQ(snapshot(dest / "dossier"), snapshot(src));
    EXPECT_EQ(read_file(dest / "seul.txt"), read_file(dir / "src" / "seul.txt"));
    // Listing the exact names beside the destination and beside the container also proves that no
    // temporary file or folder remains there.
    EXPECT_EQ(list_names(dest.parent_path()), std::vector<std::string>{"dest"});
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"out.enc", "restored", "src"}));
}

TEST(Pipeline, ProgressComesOncePerContainerChunk) {
    ScratchDir dir;
    // Incompressible content larger than two chunks.
    const fs::path src = make_tree(dir / "src", 2 * 1048576 + 100);
    std::vector<std::uint64_t> indices;
    auto packed = encrypt_paths_with_progress(std::vector<fs::path>{src}, dir / "out.enc", kPassword, kCheapest,
                                              [&](const ProgressUpdate& u) {
                                                  indices.push_back(u.chunk_index);
                                                  // The total is checked in each report, so it has to
                                                  // be known from the first chunk on. 2 MiB + 100
                                                  // bytes fill chunks 0 and 1 and leave a rest for
                                                  // chunk 2.
                                                  EXPECT_EQ(u.chunk_count, 3u);
                                                  return true;
                                              });
    ASSERT_TRUE(packed) << packed.error().display();
    EXPECT_EQ(indices, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(Pipeline, ExistingDestinationReceivesTheItems) {
    ScratchDir dir;
    const fs::path src = make_tree(dir / "dossier");
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "out.enc", kPassword, kCheapest));
    const fs::path dest = dir / "dest";
    fs::create_directory(dest);
    // A file that was there before must still be there after the restore, since the items are
    // added to the folder and do not replace it.
    write_file(dest / "deja.txt", "déjà là");

    auto restored = decrypt_to_dir(dir / "out.enc", dest, kPassword);
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(list_names(dest), (std::vector<std::string>{"deja.txt", "dossier"}));
    EXPECT_EQ(snapshot(dest / "dossier"), snapshot(src));
    EXPECT_TRUE(no_temporaries(dir.path()));
}

// An archive of "a.txt" and "b.txt" made in `dir`, restored into the existing folder `dest`,
// which holds a "b.txt" of its own: the restore fails on that name and moves nothing.
void expect_existing_name_moves_nothing(const fs::path& dir, const fs::path& dest) {
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{dir / "a.txt", dir / "b.txt"}, dir / "out.enc", kPassword,
                              kCheapest));
    write_file(dest / "b.txt", "mine");

    auto restored = decrypt_to_dir(dir / "out.enc", dest, kPassword);
    ASSERT_FALSE(restored);
    expect_archive_io(restored.error(), IoKind::AlreadyExists);
    EXPECT_EQ(restored.error().display(), "erreur système : " + (dest / "b.txt").string() +
                                              " existe déjà dans la destination : aucun élément n'a été déplacé");
    EXPECT_EQ(list_names(dest), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(read_file(dest / "b.txt"), Bytes({'m', 'i', 'n', 'e'}));
}

TEST(Pipeline, ExistingTopLevelNameMovesNothing) {
    ScratchDir dir;
    fs::create_directory(dir / "dest");
    expect_existing_name_moves_nothing(dir.path(), dir / "dest");
    EXPECT_TRUE(no_temporaries(dir.path()));
}

TEST(Pipeline, EmptyArchiveRestoresAnEmptyFolder) {
    ScratchDir dir;
    // The four zero bytes are an entry count of 0. The stream is made by hand because packing
    // refuses an empty selection, as SelectionFailures shows.
    write_container_of_stream(dir / "empty.enc", Bytes{0, 0, 0, 0});

    auto fresh = decrypt_to_dir(dir / "empty.enc", dir / "dest", kPassword);
    ASSERT_TRUE(fresh) << fresh.error().display();
    EXPECT_TRUE(fresh->empty());
    EXPECT_TRUE(fs::is_directory(dir / "dest"));
    EXPECT_TRUE(list_names(dir / "dest").empty());

    // The second restore meets a folder that exists and is not empty, and must leave its content
    // alone.
    write_file(dir / "dest" / "kept", "x");
    auto existing = decrypt_to_dir(dir / "empty.enc", dir / "dest", kPassword);
    ASSERT_TRUE(existing) << existing.error().display();
    EXPECT_EQ(list_names(dir / "dest"), std::vector<std::string>{"kept"});
    EXPECT_TRUE(no_temporaries(dir.path()));
}

// Two entries share the path "x". The first keeps the name and the second goes to "x.doublon-1",
// so no content is lost and the restore still succeeds with one warning.
TEST(Pipeline, CollidingEntriesAreKeptUnderAnotherNameWithAWarning) {
    ScratchDir dir;
    write_container_of_stream(dir / "dup.enc", archive_stream({{"x", 0, "first"}, {"x", 0, "second"}}));
    auto restored = decrypt_to_dir(dir / "dup.enc", dir / "dest", kPassword);
    ASSERT_TRUE(restored) << restored.error().display();
    ASSERT_EQ(restored->size(), 1u);
    // The path of the warning is the entry's name in the archive, relative to the destination,
    // whereas the message carries the full final path.
    EXPECT_EQ((*restored)[0].path, fs::path("x"));
    // The warning names where the content finally is, not the extraction folder it went through.
    EXPECT_EQ((*restored)[0].message,
              "élément déjà présent : contenu conservé sous " + (dir / "dest" / "x.doublon-1").string());
    EXPECT_EQ(list_names(dir / "dest"), (std::vector<std::string>{"x", "x.doublon-1"}));
    EXPECT_EQ(read_file(dir / "dest" / "x"), Bytes({'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(read_file(dir / "dest" / "x.doublon-1"), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
}

TEST(Pipeline, PipeIsPackedAtOnceAsAnEmptyFile) {
    // Anything that is neither a folder nor a link is packed as a file. A pipe holds nothing
    // of its own: whether it is selected itself or lies in a selected folder, and whether a
    // writer holds it open without ever writing, it is packed at once as an empty file.
    ScratchDir dir;
    fs::create_directories(dir / "dossier");
    ASSERT_EQ(::mkfifo((dir / "tuyau").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "dossier" / "tuyau").c_str(), 0600), 0);
    struct Case {
        const char* what;
        fs::path selected;
        fs::path pipe;
        bool idle_writer;
    };
    const Case cases[] = {
        {"selected, no writer", dir / "tuyau", dir / "tuyau", false},
        {"in a selected folder, no writer", dir / "dossier", dir / "dossier" / "tuyau", false},
        {"selected, idle writer", dir / "tuyau", dir / "tuyau", true},
        {"in a selected folder, idle writer", dir / "dossier", dir / "dossier" / "tuyau", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int writer = c.idle_writer ? ::open(c.pipe.c_str(), O_RDWR | O_CLOEXEC) : -1;
        ASSERT_TRUE(!c.idle_writer || writer >= 0);
        // Should packing wait for the writer, the writer goes after a while, so that the test
        // ends (and fails) rather than hang.
        std::mutex m;
        std::condition_variable cv;
        bool packed_done = false;
        bool waited_out = false;
        std::thread guard([&] {
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return packed_done; })) {
                waited_out = true;
                ::close(writer);
            }
        });
        auto packed = encrypt_paths(std::vector<fs::path>{c.selected}, dir / "out.enc", kPassword, kCheapest);
        {
            const std::lock_guard lock(m);
            packed_done = true;
        }
        cv.notify_one();
        guard.join();
        if (!waited_out && writer >= 0) ::close(writer);
        EXPECT_FALSE(waited_out) << "packing waited for the pipe's writer";
        ASSERT_TRUE(packed) << packed.error().display();
        EXPECT_TRUE(packed->empty());
        ASSERT_TRUE(decrypt_to_dir(dir / "out.enc", dir / "dest", kPassword));
        const fs::path restored = dir / "dest" / fs::relative(c.pipe, c.selected.parent_path());
        EXPECT_TRUE(fs::is_regular_file(restored));
        EXPECT_EQ(fs::file_size(restored), 0u);
        fs::remove_all(dir / "dest");
    }
}

// ------------------------------------------------------------ failures

TEST(Pipeline, CancelledOnTheFirstReportLeavesTheOutputAsItWas) {
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src");
    // Existing content lets the test tell an untouched output from one that was removed or partly
    // written.
    write_file(dir / "out.enc", "previous");
    int calls = 0;
    auto r = encrypt_paths_with_progress(std::vector<fs::path>{src}, dir / "out.enc", kPassword, kCheapest,
                                         [&](const ProgressUpdate&) {
                                             ++calls;
                                             // Returning false asks the pipeline to stop, and this
                                             // surfaces as a Cancelled format error.
                                             return false;
                                         });
    ASSERT_FALSE(r);
    expect_format_error(r.error(), FormatError::Kind::Cancelled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(read_file(dir / "out.enc"), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_TRUE(no_temporaries(dir.path()));
}

// The destination sits under a folder "a" that does not exist. Checking "a" itself afterwards also
// covers the parent that a restore would have to create.
TEST(Pipeline, CancelledRestoreLeavesNothing) {
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src");
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "out.enc", kPassword, kCheapest));
    auto r = decrypt_to_dir_with_progress(dir / "out.enc", dir / "a" / "dest", kPassword,
                                          [](const ProgressUpdate&) { return false; });
    ASSERT_FALSE(r);
    expect_format_error(r.error(), FormatError::Kind::Cancelled);
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(no_temporaries(dir.path()));
}

// The password is refused before the first chunk is reported, so the callback count stays at 0 and
// even the missing parents p1 and p2 are not created.
TEST(Pipeline, WrongPasswordCreatesNothingAtTheDestination) {
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src");
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "out.enc", kPassword, kCheapest));
    int calls = 0;
    auto r = decrypt_to_dir_with_progress(dir / "out.enc", dir / "p1" / "p2" / "dest", "pas le bon",
                                          [&](const ProgressUpdate&) {
                                              ++calls;
                                              return true;
                                          });
    ASSERT_FALSE(r);
    expect_format_error(r.error(), FormatError::Kind::WrongPassword);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(dir / "p1"));
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"out.enc", "src"}));
}

// Each case fails while the selection is being archived, before the container stage. That is why
// no report arrives and the old output stays in place.
TEST(Pipeline, SelectionFailures) {
    ScratchDir dir;
    write_file(dir / "out.enc", "previous");
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    write_file(dir / "one" / "same.txt", "1");
    write_file(dir / "two" / "same.txt", "2");
    // Links are not followed, not even one selected directly. A selection made of this link alone
    // therefore ends up empty and gives the same message as no selection.
    fs::create_symlink(dir / "one", dir / "link");
    struct Case {
        const char* what;
        std::vector<fs::path> paths;
        std::string text;
    };
    const Case cases[] = {
        {"empty selection", {}, "erreur système : aucun élément à archiver : l'archive serait vide"},
        {"only a link", {dir / "link"}, "erreur système : aucun élément à archiver : l'archive serait vide"},
        {"same name twice",
         {dir / "one" / "same.txt", dir / "two" / "same.txt"},
         "erreur système : plusieurs sources occupent le même chemin dans l'archive : same.txt"},
    };
    for (const auto& c : cases) {
        int calls = 0;
        auto r = encrypt_paths_with_progress(c.paths, dir / "out.enc", kPassword, kCheapest,
                                             [&](const ProgressUpdate&) { return ++calls > 0; });
        ASSERT_FALSE(r) << c.what;
        expect_archive_io(r.error(), IoKind::InvalidInput);
        EXPECT_EQ(r.error().display(), c.text) << c.what;
        EXPECT_EQ(calls, 0) << c.what;
        EXPECT_EQ(read_file(dir / "out.enc"), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
        EXPECT_TRUE(no_temporaries(dir.path())) << c.what;
    }
}

TEST(Pipeline, CancelFlagAndNonUtf8Names) {
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src");
    // With the flag set from the start, the first call must end as cancelled before it does any
    // work worth keeping.
    std::atomic<bool> cancel{true};
    auto cancelled = encrypt_paths_rejecting_non_utf8(std::vector<fs::path>{src}, dir / "out.enc", kPassword,
                                                      kCheapest, cancel);
    ASSERT_FALSE(cancelled);
    expect_format_error(cancelled.error(), FormatError::Kind::Cancelled);

    // The byte 0xff does not occur in valid UTF-8. The escape ends at the dot because a dot is not
    // a hexadecimal digit; a letter from a to f there would be taken into it.
    write_file(src / "bad\xff.txt", "x");
    // The flag has to be cleared first, or the next call would end as cancelled and say nothing
    // about the name.
    cancel = false;
    auto refused = encrypt_paths_rejecting_non_utf8(std::vector<fs::path>{src}, dir / "out.enc", kPassword,
                                                    kCheapest, cancel);
    ASSERT_FALSE(refused);
    expect_archive_io(refused.error(), IoKind::InvalidInput);
    EXPECT_TRUE(refused.error().display().ends_with("(renommez-le)")) << refused.error().display();

    // The plain variant treats the same name differently: it leaves the file out, adds a warning
    // and succeeds.
    auto skipped = encrypt_paths(std::vector<fs::path>{src}, dir / "out.enc", kPassword, kCheapest);
    ASSERT_TRUE(skipped) << skipped.error().display();
    ASSERT_EQ(skipped->size(), 1u);
    EXPECT_EQ((*skipped)[0].message, "nom de fichier non-UTF8, ignoré");
    EXPECT_TRUE(no_temporaries(dir.path()));
}

TEST(Pipeline, CancelFlagStopsPackingAndTheContainerStageWithoutAskingProgress) {
    ScratchDir dir;
    // Incompressible content of three container chunks.
    const fs::path src = make_tree(dir / "src", 2 * 1048576 + 100);
    write_file(dir / "out.enc", "previous");
    const std::vector<fs::path> paths{src};

    // Set before the call: nothing is packed and progress is never asked.
    std::atomic<bool> cancel{true};
    int calls = 0;
    // Counts the reports and returns true, so any cancellation seen with this callback comes from
    // the flag.
    const ProgressCallback counting = [&](const ProgressUpdate&) { return ++calls > 0; };
    auto before = encrypt_paths_with_progress(paths, dir / "out.enc", kPassword, kCheapest, counting, cancel);
    ASSERT_FALSE(before);
    expect_format_error(before.error(), FormatError::Kind::Cancelled);
    EXPECT_EQ(calls, 0);

    // Set during the first chunk's report: the next chunk stops without a report of its own.
    cancel = false;
    std::vector<std::uint64_t> reported;
    auto during = encrypt_paths_with_progress(paths, dir / "out.enc", kPassword, kCheapest,
                                              [&](const ProgressUpdate& u) {
                                                  reported.push_back(u.chunk_index);
                                                  // The callback sets the flag and still returns true,
                                                  // so the answer to this report does not cancel. The
                                                  // flag alone has to stop the work at chunk 1 of the
                                                  // three.
                                                  cancel = true;
                                                  return true;
                                              },
                                              cancel);
    ASSERT_FALSE(during);
    expect_format_error(during.error(), FormatError::Kind::Cancelled);
    EXPECT_EQ(reported, std::vector<std::uint64_t>{0});
    EXPECT_EQ(read_file(dir / "out.enc"), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_TRUE(no_temporaries(dir.path()));

    // Never set: the operation is the one without a flag.
    cancel = false;
    calls = 0;
    auto packed = encrypt_paths_with_progress(paths, dir / "out.enc", kPassword, kCheapest, counting, cancel);
    ASSERT_TRUE(packed) << packed.error().display();
    // One report for each of the three chunks: an unset flag changes nothing in the reporting.
    EXPECT_EQ(calls, 3);
    ASSERT_TRUE(decrypt_to_dir(dir / "out.enc", dir / "dest", kPassword));
    EXPECT_EQ(snapshot(dir / "dest" / "src"), snapshot(src));
}

TEST(Pipeline, SpillFileIsNeverArchived) {
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src");
    fs::create_directories(src / "out");
    // The output's folder lies inside the selected folder, so the spill file does too.
    auto packed = encrypt_paths(std::vector<fs::path>{src}, src / "out" / "c.enc", kPassword, kCheapest);
    ASSERT_TRUE(packed) << packed.error().display();
    ASSERT_TRUE(decrypt_to_dir(src / "out" / "c.enc", dir / "dest", kPassword));
    // The restored folder "out" must exist and be empty. This rules out the spill file, and also
    // the container itself under its final name.
    EXPECT_TRUE(list_names(dir / "dest" / "src" / "out").empty());
    EXPECT_TRUE(no_temporaries(src / "out"));
}

// What a restore run by `user` gave: "ok", or the failure's io kind and display text.
std::string restore_as(noctavel_test::OtherUser& user, const fs::path& container, const fs::path& dest,
                       std::string_view password) {
    return user.ask(container.string() + "\n" + dest.string() + "\n" + std::string(password));
}

std::string restore_request(const std::string& request) {
    const std::size_t first = request.find('\n');
    const std::size_t second = request.find('\n', first + 1);
    auto r = decrypt_to_dir(request.substr(0, first), request.substr(first + 1, second - first - 1),
                            request.substr(second + 1));
    if (r) return "ok";
    const IoError* io = r.error().io_cause();
    return std::string(io != nullptr ? io->debug_name() : r.error().debug_name()) + " " + r.error().display();
}

TEST(PipelineReadOnlySource, ArchiveInAFolderItsUserCannotWriteIsRestored) {
    // Run by a user whom permissions stop (nobody when the tests run as root). The spill file
    // cannot go beside the archive; it goes beside the extraction folder, in the destination's
    // parent or, while that is still to be made, in the nearest folder above it that exists.
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path src = make_tree(dir / "src", 3 * 1048576);
    const fs::path readable = dir / "lecture";
    fs::create_directory(readable);
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, readable / "c.enc", kPassword, kCheapest));
    fs::permissions(readable / "c.enc", fs::perms::others_read, fs::perm_options::add);
    fs::permissions(readable, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "ecriture");
    fs::permissions(dir / "ecriture", fs::perms::all);

    noctavel_test::OtherUser user(restore_request);
    for (const fs::path& dest : {dir / "ecriture" / "dest", dir / "ecriture" / "a" / "b" / "dest"}) {
        SCOPED_TRACE(dest);
        ASSERT_EQ(restore_as(user, readable / "c.enc", dest, kPassword), "ok");
        EXPECT_EQ(snapshot(dest / "src"), snapshot(src));
        EXPECT_TRUE(no_temporaries(dest.parent_path()));
        EXPECT_TRUE(no_temporaries(dir / "ecriture"));
    }
    EXPECT_EQ(list_names(readable), std::vector<std::string>{"c.enc"});
}

TEST(PipelineReadOnlySource, NeitherPlaceForTheSpillFileFailsBeforeThePasswordIsTried) {
    // The archive's folder and the destination's parent both refuse the spill file: the
    // failure names the destination's side, which the user can choose again, and comes before
    // the password is tried (a wrong one here).
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path src = make_tree(dir / "src");
    const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    for (const char* name : {"lecture", "fermé"}) fs::create_directory(dir / name);
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "lecture" / "c.enc", kPassword, kCheapest));
    for (const char* name : {"lecture", "fermé"}) fs::permissions(dir / name, read_only);

    noctavel_test::OtherUser user(restore_request);
    const std::string r = restore_as(user, dir / "lecture" / "c.enc", dir / "fermé" / "dest", "pas le bon");
    // The folder that refused the spill file is named, not the file that was never made.
    EXPECT_EQ(r, "PermissionDenied erreur système : Permission denied (os error 13) at path \"" +
                     (dir / "fermé").string() + "\"");
    EXPECT_EQ(list_names(dir / "lecture"), std::vector<std::string>{"c.enc"});
    EXPECT_TRUE(list_names(dir / "fermé").empty());
}

// The user a desktop mounts a stick for, who is not the one the tests run as.
constexpr unsigned kStickUser = 1000;

// What another user does to the folder at the path it is asked for, in a folder they may
// write in: "link" renames it away and puts a link to a folder of theirs in its place,
// "folder" puts a folder of theirs in its place; "look" tells what that user could see then:
// the entries made in their folder, and every file they could read there and in the folder
// renamed away.
class Swapper {
public:
    std::string operator()(const std::string& request) {
        if (request == "look") return look();
        const std::size_t space = request.find(' ');
        const std::string how = request.substr(0, space);
        const fs::path victim = request.substr(space + 1);
        stolen_ = victim.parent_path() / "vole";
        trap_ = how == "link" ? victim.parent_path() / "autre" : victim;
        if (::rename(victim.c_str(), stolen_.c_str()) != 0) return std::strerror(errno);
        if (::mkdir(trap_.c_str(), 0777) != 0) return std::strerror(errno);
        if (how == "link" && ::symlink(trap_.c_str(), victim.c_str()) != 0) return std::strerror(errno);
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ < 0 || ::inotify_add_watch(watch_, trap_.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            return std::strerror(errno);
        return "ok";
    }

private:
    std::string look() const {
        std::string seen;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(watch_, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0)
                    seen += std::string("made ") + event->name + "\n";
                at += sizeof(inotify_event) + event->len;
            }
        }
        for (const fs::path& top : {trap_, stolen_}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(top, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (!it->is_regular_file(ec)) continue;
                if (const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
                    seen += "read " + it->path().string() + "\n";
                    ::close(fd);
                }
            }
        }
        return seen;
    }

    fs::path stolen_;
    fs::path trap_;
    int watch_ = -1;
};

// A way another user swaps the extraction folder (see `Swapper`): the moment it is made,
// before it is opened, or once it is open and the restore works inside it.
struct Swap {
    const char* how;
    bool once_open;
};

// Restores `container` (the archive of `src`) into `shared / "dest"` while another user swaps
// the extraction folder as `swap` says. Nothing is ever written through what was put in its
// place: the restore fails cleanly when the swap comes before the opening, completes into the
// real destination when it comes after, and that user sees nothing of the content either way.
void expect_swapped_folder_gives_nothing(const fs::path& container, const fs::path& src, const fs::path& shared,
                                         const Swap& swap) {
    noctavel_test::OtherUser other{Swapper()};
    std::string swapped;
    const faults::FaultInjection race{.fail = [&](faults::Op op, const fs::path& path) {
        if (op != faults::Op::Made || !swapped.empty()) return 0;
        const std::string name = path.filename().string();
        fs::path victim;
        if (!swap.once_open && name.starts_with(".noctavel-extract-tmp-")) victim = shared / name;
        if (swap.once_open && name == "contenu") {
            for (const auto& entry : list_names(shared))
                if (entry.starts_with(".noctavel-extract-tmp-")) victim = shared / entry;
        }
        if (!victim.empty()) swapped = other.ask(std::string(swap.how) + " " + victim.string());
        return 0;
    }};
    std::expected<Warnings, PipelineError> r;
    {
        faults::ScopedFaults injected(race);
        r = decrypt_to_dir(container, shared / "dest", kPassword);
    }
    EXPECT_EQ(swapped, "ok");
    EXPECT_EQ(other.ask("look"), "");
    if (swap.once_open) {
        EXPECT_TRUE(r) << r.error().display();
        if (!r) return;
        EXPECT_EQ(snapshot(shared / "dest" / "src"), snapshot(src));
        // The emptied extraction folder, moved away, cannot be found to be removed.
        ASSERT_EQ(r->size(), 1u);
        EXPECT_TRUE((*r)[0].message.starts_with("dossier temporaire vide non supprimé : ")) << (*r)[0].message;
        EXPECT_TRUE(list_names(shared / "vole").empty());
    } else {
        EXPECT_FALSE(r) << "restored through the swapped folder";
        if (r) return;
        expect_archive_io(r.error(), IoKind::Other);
        EXPECT_NE(r.error().display().find("remplacé"), std::string::npos) << r.error().display();
        EXPECT_FALSE(fs::exists(shared / "dest"));
    }
    EXPECT_FALSE(has_entry_with_prefix(shared, noctavel_test::kTmpPrefix));
}

// A folder that the unprivileged user may write in, with no sticky bit.
fs::path make_shared_folder(const fs::path& path) {
    fs::create_directory(path);
    fs::permissions(path, fs::perms::all);
    return path;
}

// `expect_swapped_folder_gives_nothing` for each way of swapping the folder, each time in a
// shared folder of its own made in `in`.
void expect_no_swap_gives_anything(const fs::path& container, const fs::path& src, const fs::path& in) {
    const Swap swaps[] = {{"link", false}, {"folder", false}, {"link", true}};
    int n = 0;
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(std::string(swap.how) + (swap.once_open ? ", once open" : ", before it is opened"));
        const fs::path shared = make_shared_folder(in / ("partage" + std::to_string(++n)));
        expect_swapped_folder_gives_nothing(container, src, shared, swap);
    }
}

// A scratch folder that the unprivileged user may go through.
void open_to_others(const ScratchDir& dir) {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
}

TEST(PipelineSharedFolder, ExtractionFolderSwappedByAnotherUserGivesThemNothing) {
    // The destination lies in a folder that another local user may write in (no sticky bit).
    // That user swaps the extraction folder the moment it is made, before it is opened, or
    // once it is open and the restore works inside it. Nothing is ever written through what
    // was put in its place: the restore fails cleanly in the first case, completes into the
    // real destination in the second, and that user sees nothing of the content either way.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the other user as nobody";
    ScratchDir dir;
    open_to_others(dir);
    const fs::path src = make_tree(dir / "src");
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "c.enc", kPassword, kCheapest));
    expect_no_swap_gives_anything(dir / "c.enc", src, dir.path());
}

TEST(PipelineSharedFolder, WhereEveryItemHasOneOwnerTheFolderMadeIsTakenAndASwappedOneRefused) {
    // The shared folder is seen through a mount that gives every item one owner whoever made
    // it, and keeps the rights each was given, as sshfs does without a mapping of users. The
    // folders the restore makes there have that owner, not root: they are taken as made. The
    // other user's folder put in their place has that owner too, but rights of its own.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the other user as nobody";
    ScratchDir dir;
    open_to_others(dir);
    const fs::path src = make_tree(dir / "src");
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "c.enc", kPassword, kCheapest));
    noctavel_test::OneOwnerMount view(make_shared_folder(dir / "partage"), dir / "vue", kStickUser, kStickUser);
    ASSERT_TRUE(view.mounted()) << view.refusal();

    auto restored = decrypt_to_dir(dir / "c.enc", view / "seul" / "dest", kPassword);
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_TRUE(restored->empty());
    EXPECT_EQ(snapshot(view / "seul" / "dest" / "src"), snapshot(src));
    EXPECT_EQ(list_names(view / "seul"), std::vector<std::string>{"dest"});
    expect_no_swap_gives_anything(dir / "c.enc", src, view.path());
}

TEST(Pipeline, UnsafeArchiveInsideAnAuthenticContainerTouchesNothing) {
    ScratchDir dir;
    // The first entry is harmless and the second climbs out of the destination. The refusal must
    // also hold back the first one, so nothing at all is delivered.
    write_container_of_stream(dir / "evil.enc", archive_stream({{"ok", 0, "fine"}, {"../evil", 0, "escape"}}));
    auto r = decrypt_to_dir(dir / "evil.enc", dir / "dest", kPassword);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), PipelineError::Kind::Archive);
    EXPECT_EQ(r.error().archive()->kind(), ArchiveError::Kind::UnsafePath);
    EXPECT_FALSE(fs::exists(dir / "dest"));
    // This is where "../evil" would land if it were resolved against the destination: dest/../evil
    // is evil in the scratch folder.
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"evil.enc"});
}

TEST(Pipeline, EmptyProgressCallbackMeansNone) {
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src");
    // A default-constructed callback has no target to call, so both directions must test for that
    // and carry on as if each report had been accepted.
    const ProgressCallback none;
    auto packed =
        encrypt_paths_with_progress(std::vector<fs::path>{src}, dir / "out.enc", kPassword, kCheapest, none);
    ASSERT_TRUE(packed) << packed.error().display();
    auto restored = decrypt_to_dir_with_progress(dir / "out.enc", dir / "dest", kPassword, none);
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(snapshot(dir / "dest" / "src"), snapshot(src));
}

TEST(Pipeline, TrailingSeparatorOrDotNamesTheDestinationItself) {
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src");
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "ok.enc", kPassword, kCheapest));
    // The entry "f" is valid and comes first; the entry of kind 2 then breaks the stream. The
    // failure therefore happens when some content may already have been extracted.
    write_container_of_stream(dir / "bad.enc", archive_stream({{"f", 0, "x"}, {"g", 2, ""}}));
    // For "dest/" the last component of the path is empty, and for "dest/." it is a dot. In both
    // cases parent_path() gives dest itself and not out, so temporaries placed by a naive parent
    // would end up inside the destination.
    for (const std::string suffix : {"/", "/.", "//"}) {
        // The suffix is appended as text, because joining with the path operator would treat a
        // suffix that begins with a slash as an absolute path and drop what precedes it.
        const fs::path dest = (dir / "out" / "dest").string() + suffix;
        // A failure leaves no destination behind, and nothing beside it.
        auto failed = decrypt_to_dir(dir / "bad.enc", dest, kPassword);
        ASSERT_FALSE(failed) << suffix;
        EXPECT_EQ(failed.error().archive()->kind(), ArchiveError::Kind::Corrupt) << suffix;
        EXPECT_TRUE(list_names(dir / "out").empty()) << suffix;

        auto restored = decrypt_to_dir(dir / "ok.enc", dest, kPassword);
        ASSERT_TRUE(restored) << suffix << ": " << restored.error().display();
        EXPECT_EQ(list_names(dir / "out"), std::vector<std::string>{"dest"}) << suffix;
        EXPECT_EQ(snapshot(dir / "out" / "dest" / "src"), snapshot(src)) << suffix;
        // The next suffix has to start from a missing destination again.
        fs::remove_all(dir / "out" / "dest");
    }
}

TEST(Pipeline, RenamedEntryWarningNamesTheDestinationWhateverItsName) {
    ScratchDir dir;
    write_container_of_stream(dir / "dup.enc", archive_stream({{"x", 0, "first"}, {"x", 0, "second"}}));
    // A parent folder whose name is not valid UTF-8 is shown with a replacement character.
    const fs::path dest = dir / "p\xff" / "dest";
    auto restored = decrypt_to_dir(dir / "dup.enc", dest, kPassword);
    ASSERT_TRUE(restored) << restored.error().display();
    ASSERT_EQ(restored->size(), 1u);
    // The expected text goes through display_path as well, because the raw bytes of the folder
    // name would not match the replacement character in the message.
    EXPECT_EQ((*restored)[0].message, "élément déjà présent : contenu conservé sous " +
                                          archive::detail::display_path(dest / "x.doublon-1"));
    EXPECT_EQ(list_names(dest), (std::vector<std::string>{"x", "x.doublon-1"}));
}

TEST(Pipeline, FailedFlushAfterTheFinalMovesIsNoFailure) {
    // Once the items are in the destination, the restore has happened: a failure reported
    // then would lose its warnings and make a retry fail on names that exist.
    ScratchDir dir;
    write_container_of_stream(dir / "dup.enc", archive_stream({{"x", 0, "first"}, {"x", 0, "second"}}));
    // Only the flushing of directories fails, with EIO. Returning 0 lets the other operations run
    // normally.
    const faults::FaultInjection failing_flush{
        .fail = [](faults::Op op, const fs::path&) { return op == faults::Op::SyncDir ? EIO : 0; }};
    fs::create_directory(dir / "existing");
    // Both kinds of destination are covered, one that the restore has to create and one that
    // receives the items.
    for (const fs::path& dest : {dir / "missing", dir / "existing"}) {
        std::expected<Warnings, PipelineError> restored;
        {
            // The faults last as long as this object, so the inner block ends them before the
            // results are inspected.
            faults::ScopedFaults injected(failing_flush);
            restored = decrypt_to_dir(dir / "dup.enc", dest, kPassword);
        }
        ASSERT_TRUE(restored) << dest << ": " << restored.error().display();
        ASSERT_EQ(restored->size(), 1u) << dest;
        EXPECT_EQ((*restored)[0].path, fs::path("x"));
        EXPECT_EQ(list_names(dest), (std::vector<std::string>{"x", "x.doublon-1"}));
        EXPECT_TRUE(no_temporaries(dir.path()));
    }

    // The same for an encryption that replaces an existing output.
    const fs::path src = make_tree(dir / "src");
    write_file(dir / "out.enc", "previous");
    std::expected<Warnings, PipelineError> packed;
    {
        faults::ScopedFaults injected(failing_flush);
        packed = encrypt_paths(std::vector<fs::path>{src}, dir / "out.enc", kPassword, kCheapest);
    }
    ASSERT_TRUE(packed) << packed.error().display();
    // The old content "previous" is not a container, so a successful verification proves that the
    // new output took its place completely.
    EXPECT_TRUE(format::verify_encrypted(dir / "out.enc", kPassword));
}

TEST(Pipeline, FailedRestoreRemovesATreeDeeperThanTheOpenFilesLimit) {
    ScratchDir dir;
    std::string deep;
    // Builds 300 nested folders. A removal that kept one descriptor open per level would run out
    // well before the bottom under the limit of 64 set below.
    for (int i = 0; i < 300; ++i) deep += "d/";
    // An authentic archive: a file far down, then an entry that breaks the stream.
    write_container_of_stream(dir / "deep.enc",
                              archive_stream({{deep + "secret", 0, "plaintext"}, {"x", 2, ""}}));
    std::expected<Warnings, PipelineError> r;
    {
        // Confined to the block, so the checks and the cleanup of the scratch folder have the
        // usual number of descriptors.
        noctavel_test::OpenFilesLimit limit(64);
        r = decrypt_to_dir(dir / "deep.enc", dir / "dest", kPassword);
    }
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), PipelineError::Kind::Archive) << r.error().display();
    EXPECT_EQ(r.error().archive()->kind(), ArchiveError::Kind::Corrupt) << r.error().display();
    // The content of "secret" was decrypted before the stream broke, so the extraction folder must
    // be gone along with all its levels.
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"deep.enc"});
}

TEST(Pipeline, FilesDeeperThanTheSystemsPathLengthAreRestored) {
    // Their paths are longer than the system lets a path be (4,096 bytes), and their folders
    // more than the process may hold open.
    ScratchDir dir;
    std::string deep;
    for (int i = 0; i < 2100; ++i) deep += "d/";
    write_container_of_stream(dir / "deep.enc",
                              archive_stream({{deep + "un", 0, "premier"}, {deep + "e/deux", 0, "second"}}));
    std::expected<Warnings, PipelineError> r;
    {
        noctavel_test::OpenFilesLimit limit(64);
        r = decrypt_to_dir(dir / "deep.enc", dir / "dest", kPassword);
    }
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(noctavel_test::read_file_by_steps(dir / "dest", deep + "un"),
              Bytes({'p', 'r', 'e', 'm', 'i', 'e', 'r'}));
    EXPECT_EQ(noctavel_test::read_file_by_steps(dir / "dest", deep + "e/deux"),
              Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"deep.enc", "dest"}));
}

TEST(Pipeline, TreesWhosePathsPassTheSystemsLengthArePackedUpToTheArchivesLimit) {
    // A chain of folders of long names under the selected folder, a file in each: full paths
    // past the 4,096 bytes the system takes whole are packed and restored byte for byte, up to
    // the archive's 65,535 bytes; past them the first path too long is refused, and nothing
    // is left.
    struct Case {
        const char* what;
        int folders;
        std::size_t name_length;       // of each folder
        std::size_t last_name_length;  // of the file at the bottom
        bool refused;                  // the deepest path, or the first folder past the limit
    };
    const Case cases[] = {
        {"paths of 6,000 bytes", 30, 200, 10, false},
        {"a path of 65,535 bytes", 255, 255, 251, false},
        {"a file's path of 65,536 bytes", 255, 255, 252, true},
        {"folders past the limit, and more below them", 300, 220, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string name(c.name_length, 'n');
        const std::string chain = noctavel_test::make_deep_folders(dir / "src", c.folders, name);
        std::string folder;
        std::string first_too_long;
        for (int level = 0; level < c.folders; ++level) {
            folder += (level == 0 ? "" : "/") + name;
            noctavel_test::write_file_by_steps(dir / "src", folder + "/f", "niveau " + std::to_string(level));
            if (first_too_long.empty() && 4 + folder.size() > archive::kMaxPathLen)
                first_too_long = "src/" + folder;
        }
        const std::string last = chain + "/" + std::string(c.last_name_length, 'z');
        const Bytes content = pseudo_random_bytes(100'000, 9);
        noctavel_test::write_file_by_steps(dir / "src", last, std::string(content.begin(), content.end()));
        if (first_too_long.empty()) first_too_long = "src/" + last;

        auto packed =
            encrypt_paths(std::vector<fs::path>{dir / "src"}, dir / "out.enc", kPassword, kCheapest);
        if (c.refused) {
            ASSERT_FALSE(packed);
            ASSERT_EQ(packed.error().kind(), PipelineError::Kind::Archive) << packed.error().display();
            EXPECT_EQ(packed.error().archive()->kind(), ArchiveError::Kind::PathTooLong)
                << packed.error().display();
            EXPECT_EQ(
                packed.error().display(),
                "chemin trop long pour le format d'archive (max 65535 octets UTF-8) : " + first_too_long);
            EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"src"});
            continue;
        }
        ASSERT_TRUE(packed) << packed.error().display();
        EXPECT_TRUE(packed->empty());
        auto restored = decrypt_to_dir(dir / "out.enc", dir / "dest", kPassword);
        ASSERT_TRUE(restored) << restored.error().display();
        EXPECT_TRUE(restored->empty());
        EXPECT_EQ(noctavel_test::snapshot_by_steps(dir / "dest" / "src"),
                  noctavel_test::snapshot_by_steps(dir / "src"));
        EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"dest", "out.enc", "src"}));
    }
}

TEST(Pipeline, CancelFlagStopsTheFlushOfTheExtractedTree) {
    ScratchDir dir;
    write_container_of_stream(dir / "c.enc", archive_stream({{"a/un", 0, "1"}, {"b/deux", 0, "2"}}));
    // Listings that give no entry kinds make the flush look its entries up; the first look-up
    // raises the flag, as a cancel pressed while the extracted tree is flushed.
    std::atomic<bool> cancel{false};
    const faults::FaultInjection raise{.fail =
                                           [&](faults::Op op, const fs::path&) {
                                               if (op == faults::Op::Stat) cancel = true;
                                               return 0;
                                           },
                                       .hide_entry_kinds = true};
    std::expected<Warnings, PipelineError> r;
    {
        faults::ScopedFaults injected(raise);
        r = decrypt_to_dir_with_limits(dir / "c.enc", dir / "dest", kPassword, {}, kAlwaysOn, cancel);
    }
    ASSERT_TRUE(cancel);
    ASSERT_FALSE(r);
    expect_format_error(r.error(), FormatError::Kind::Cancelled);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"c.enc"});
}

TEST(Pipeline, ExtractionFolderThatCannotBeRemovedIsNamedInTheError) {
    ScratchDir dir;
    write_container_of_stream(dir / "bad.enc",
                              archive_stream({{"sub/secret", 0, "plaintext"}, {"ok", 0, "y"}, {"x", 2, ""}}));
    // Only the removal of the file named "secret" fails. The broken entry "x" makes the restore
    // fail, and the cleanup after it then meets this fault.
    const faults::FaultInjection stuck{.fail = [](faults::Op op, const fs::path& path) {
        return op == faults::Op::Remove && path.filename() == "secret" ? EACCES : 0;
    }};
    std::expected<Warnings, PipelineError> r;
    {
        faults::ScopedFaults injected(stuck);
        r = decrypt_to_dir(dir / "bad.enc", dir / "dest", kPassword);
    }
    ASSERT_FALSE(r);
    // The failed removal takes over as the reported error, since decrypted content is still on
    // disk. The original reason, a corrupt archive, is kept in parentheses at the end of the
    // message.
    expect_archive_io(r.error(), IoKind::PermissionDenied);
    fs::path left;
    // The extraction folder is found by its prefix, because the rest of its name is not known in
    // advance.
    for (const auto& name : list_names(dir.path()))
        if (name.starts_with(".noctavel-extract-tmp-")) left = dir / name;
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(r.error().display(),
              "erreur système : Permission denied (os error 13) at path \"" +
                  (left / "contenu" / "sub" / "secret").string() +
                  "\" : dossier temporaire d'extraction non supprimé après l'échec de l'opération "
                  "(archive corrompue ou mal formée)");
    // The entry "ok" is gone while "sub" remains, so one file that cannot be removed does not stop
    // the rest of the cleanup.
    EXPECT_EQ(list_names(left / "contenu"), std::vector<std::string>{"sub"});
    EXPECT_FALSE(fs::exists(dir / "dest"));
}

TEST(Pipeline, RoundTripWhereListingsGiveNoEntryKinds) {
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src");
    // The link points to an existing file of the tree. If it were mistaken for a file it would be
    // packed as a copy of a.txt and no warning would appear.
    fs::create_symlink(dir / "src" / "a.txt", src / "lien");
    // Directory listings then do not say whether an entry is a file, a folder or a link, and
    // packing, restoring and cleanup have to find out another way.
    const faults::FaultInjection no_kinds{.fail = {}, .hide_entry_kinds = true};
    faults::ScopedFaults injected(no_kinds);
    auto packed = encrypt_paths(std::vector<fs::path>{src}, dir / "out.enc", kPassword, kCheapest);
    ASSERT_TRUE(packed) << packed.error().display();
    ASSERT_EQ(packed->size(), 1u);
    EXPECT_EQ((*packed)[0].message, "lien symbolique ignoré (non suivi)");
    auto restored = decrypt_to_dir(dir / "out.enc", dir / "dest", kPassword);
    ASSERT_TRUE(restored) << restored.error().display();
    // The link was left out of the archive, so it is taken out of the source before the two trees
    // are compared.
    fs::remove(src / "lien");
    EXPECT_EQ(snapshot(dir / "dest" / "src"), snapshot(src));
}

// ------------------------------------------------- other file systems

// Fills the file system that holds `file`: the file is written until the system refuses more.
void fill_up(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const Bytes block(65536, 0x5a);
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

TEST(PipelineOtherFileSystem, RestoreIntoTheRootOfAMountedFileSystem) {
    // The destination is a folder of another file system than its parent's (the root of a
    // stick, named or reached through a link): the extraction folder goes inside it, so that
    // the content moves in by renames, and nothing stays beside it or inside it.
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src", 300'000);
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "c.enc", kPassword, kCheapest));
    noctavel_test::TmpfsMount stick(dir / "cle", "size=8m");
    ASSERT_TRUE(stick.mounted()) << stick.refusal();
    fs::create_directory_symlink(stick.path(), dir / "lien");
    for (const fs::path& dest : {stick.path(), dir / "lien", fs::path((dir / "lien").string() + "/")}) {
        SCOPED_TRACE(dest);
        auto r = decrypt_to_dir(dir / "c.enc", dest, kPassword);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(snapshot(stick / "src"), snapshot(src));
        EXPECT_EQ(list_names(stick.path()), std::vector<std::string>{"src"});
        EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"c.enc", "cle", "lien", "src"}));
        fs::remove_all(stick / "src");
    }
}

TEST(PipelineOtherFileSystem, TopLevelNameInTheRootOfAMountedFileSystemMovesNothing) {
    // The extraction folder, inside the destination then, is not taken for an item of its own.
    ScratchDir dir;
    noctavel_test::TmpfsMount stick(dir / "cle", "size=1m");
    ASSERT_TRUE(stick.mounted()) << stick.refusal();
    expect_existing_name_moves_nothing(dir.path(), stick.path());
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "cle", "out.enc"}));
}

TEST(PipelineOtherFileSystem, FullDestinationFailsWithTheDiskFullErrorAndLeavesNothing) {
    // An entry of 16 MiB of zeros, into a file system of 1 MiB: missing there, or its root.
    ScratchDir dir;
    write_container_of_stream(dir / "zeros.enc", archive_stream({{"zeros", 0, std::string(16u << 20, '\0')}}));
    noctavel_test::TmpfsMount stick(dir / "cle", "size=1m");
    ASSERT_TRUE(stick.mounted()) << stick.refusal();
    for (const fs::path& dest : {stick / "dest", stick.path()}) {
        SCOPED_TRACE(dest);
        auto r = decrypt_to_dir(dir / "zeros.enc", dest, kPassword);
        ASSERT_FALSE(r);
        expect_archive_io(r.error(), IoKind::StorageFull);
        EXPECT_EQ(r.error().io_cause()->path(), fs::path("zeros"));
        EXPECT_TRUE(list_names(stick.path()).empty());
        EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"cle", "zeros.enc"}));
    }
}

TEST(PipelineOtherFileSystem, ArchiveOnAFullFileSystemIsRestoredWithTheSpillFileBesideTheExtractionFolder) {
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src", 200'000);
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "c.enc", kPassword, kCheapest));
    struct Case {
        const char* what;
        const char* options;
        bool fill;
    };
    const Case cases[] = {
        {"no room left for the spill file's data", "size=1m", true},
        {"no file left to make", "size=1m,nr_inodes=2", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::to_string(++n);
        noctavel_test::TmpfsMount full(dir / ("plein" + name), c.options);
        ASSERT_TRUE(full.mounted()) << full.refusal();
        fs::copy_file(dir / "c.enc", full / "c.enc");
        if (c.fill) fill_up(full / "remplissage");
        const std::vector<std::string> before = list_names(full.path());
        auto r = decrypt_to_dir(full / "c.enc", dir / ("dest" + name), kPassword);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(snapshot(dir / ("dest" + name) / "src"), snapshot(src));
        EXPECT_EQ(list_names(full.path()), before);
        EXPECT_TRUE(no_temporaries(dir.path()));
    }
}

TEST(PipelineOtherFileSystem, ArchiveBesideAFullStickRootIsRestoredWithTheSpillFileInThatRoot) {
    // The archive lies on a full file system, and so does the folder that holds the stick the
    // restore goes into: the spill file goes where the extraction folder goes, into the
    // stick's root, and is gone with it once the content is in.
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src", 200'000);
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "c.enc", kPassword, kCheapest));
    noctavel_test::TmpfsMount full(dir / "plein", "size=1m");
    ASSERT_TRUE(full.mounted()) << full.refusal();
    fs::copy_file(dir / "c.enc", full / "c.enc");
    noctavel_test::TmpfsMount stick(full / "cle", "size=8m");
    ASSERT_TRUE(stick.mounted()) << stick.refusal();
    fill_up(full / "remplissage");
    auto r = decrypt_to_dir(full / "c.enc", stick.path(), kPassword);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(snapshot(stick / "src"), snapshot(src));
    EXPECT_EQ(list_names(stick.path()), std::vector<std::string>{"src"});
    EXPECT_EQ(list_names(full.path()), (std::vector<std::string>{"c.enc", "cle", "remplissage"}));
}

TEST(PipelineOtherFileSystem, RestoreIntoABindMountOfAFolderOnTheSameFileSystem) {
    // Another mount of the same file system, the way containers and sandboxes are given a
    // folder: a rename cannot leave a mount any more than a file system, so the extraction
    // folder goes inside it, and the spill file with it when the archive's folder has no room.
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src", 300'000);
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "c.enc", kPassword, kCheapest));
    fs::create_directory(dir / "dossier");
    noctavel_test::BindMount bound(dir / "dossier", dir / "lie");
    ASSERT_TRUE(bound.mounted()) << bound.refusal();
    noctavel_test::TmpfsMount full(dir / "plein", "size=1m");
    ASSERT_TRUE(full.mounted()) << full.refusal();
    fs::copy_file(dir / "c.enc", full / "c.enc");
    fill_up(full / "remplissage");
    for (const fs::path& archive : {dir / "c.enc", full / "c.enc"}) {
        SCOPED_TRACE(archive);
        auto r = decrypt_to_dir(archive, bound.path(), kPassword);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(snapshot(bound / "src"), snapshot(src));
        EXPECT_EQ(list_names(bound.path()), std::vector<std::string>{"src"});
        EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"c.enc", "dossier", "lie", "plein", "src"}));
        EXPECT_EQ(list_names(full.path()), (std::vector<std::string>{"c.enc", "remplissage"}));
        fs::remove_all(bound / "src");
    }
}

TEST(PipelineOtherFileSystem, RestoreOntoAStickWhoseItemsAllHaveTheOwnerItsMountGives) {
    // An exFAT stick mounted through FUSE for another user, as a desktop mounts one for its
    // user: every item there has that owner and the rights the mount gives, whoever made it,
    // so the folders the restore makes are not root's. Into the stick's root, into a folder
    // missing on it and into one whose parents are missing too; nothing else stays there.
    ScratchDir dir;
    const fs::path src = make_tree(dir / "src", 300'000);
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, dir / "c.enc", kPassword, kCheapest));
    fs::create_directory(dir / "images");
    const std::string owner = "uid=" + std::to_string(kStickUser) + ",gid=" + std::to_string(kStickUser);
    const std::string mounts[] = {owner, owner + ",umask=022", owner + ",umask=077", owner + ",fmask=0133,dmask=0022"};
    int n = 0;
    for (const std::string& options : mounts) {
        SCOPED_TRACE(options);
        const std::string name = std::to_string(++n);
        noctavel_test::ExfatMount stick(dir / "images" / name, dir / ("cle" + name), 32 * noctavel_test::kMiB,
                                        options);
        ASSERT_TRUE(stick.mounted()) << stick.refusal();
        const struct {
            fs::path dest;
            std::vector<std::string> made;  // the folders made on the way
        } places[] = {
            {stick.path(), {}},
            {stick / "dest", {"dest"}},
            {stick / "a" / "b" / "dest", {"a", "a/b", "a/b/dest"}},
        };
        for (const auto& place : places) {
            SCOPED_TRACE(place.dest);
            auto r = decrypt_to_dir(dir / "c.enc", place.dest, kPassword);
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_TRUE(r->empty());
            EXPECT_EQ(snapshot(place.dest / "src"), snapshot(src));
            fs::remove_all(place.dest / "src");
            std::map<std::string, std::optional<Bytes>> left;
            for (const std::string& folder : place.made) left[folder] = std::nullopt;
            EXPECT_EQ(snapshot(stick.path()), left);
            if (!place.made.empty()) fs::remove_all(stick / place.made.front());
        }
        EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"c.enc", "cle" + name, "images", "src"}));
    }
}

TEST(PipelineOtherFileSystem, ANameTheStickRefusesFailsNamingTheEntryAndLeavesNothing) {
    // exFAT stores no ":" or "?" in a name, which an archive made on another system may hold.
    ScratchDir dir;
    noctavel_test::ExfatMount stick(dir / "cle.img", dir / "cle", 16 * noctavel_test::kMiB,
                                    "uid=" + std::to_string(kStickUser) + ",umask=022");
    ASSERT_TRUE(stick.mounted()) << stick.refusal();
    const struct {
        const char* what;
        std::vector<noctavel_test::StreamEntry> entries;
        std::string refused;
    } cases[] = {
        {"a file", {{"a.txt", 0, "a"}, {"notes: 2024?.txt", 0, "b"}}, "notes: 2024?.txt"},
        {"a file in a folder", {{"dossier", 1, ""}, {"dossier/notes: 2024?.txt", 0, "b"}}, "dossier/notes: 2024?.txt"},
        {"a folder", {{"a.txt", 0, "a"}, {"rapport: final", 1, ""}, {"rapport: final/b.txt", 0, "b"}},
         "rapport: final"},
    };
    for (const auto& c : cases) {
        write_container_of_stream(dir / "c.enc", archive_stream(c.entries));
        for (const fs::path& dest : {stick.path(), stick / "dest"}) {
            SCOPED_TRACE(std::string(c.what) + " into " + dest.string());
            auto r = decrypt_to_dir(dir / "c.enc", dest, kPassword);
            ASSERT_FALSE(r);
            ASSERT_EQ(r.error().kind(), PipelineError::Kind::Archive) << r.error().display();
            EXPECT_EQ(r.error().archive()->debug_name(), "NameRefused") << r.error().display();
            EXPECT_EQ(r.error().archive()->detail(), c.refused);
            EXPECT_TRUE(list_names(stick.path()).empty());
            EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"c.enc", "cle", "cle.img"}));
        }
    }
}

// ---------------------------------------------------- failures named

TEST(PipelineErrors, RestoreAndOutputFailuresNameWhatFailed) {
    ScratchDir dir;
    const std::string long_name(256, 'n');
    write_container_of_stream(dir / "long.enc", archive_stream({{"d/" + long_name, 0, "x"}}));
    write_container_of_stream(dir / "clash.enc", archive_stream({{"x", 0, "1"}, {"x", 1, ""}}));
    write_file(dir / "a.txt", "a");
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{dir / "a.txt"}, dir / "a.enc", kPassword, kCheapest));
    write_file(dir / "fichier", "f");
    fs::create_symlink(dir / "nulle-part", dir / "lien-mort");
    fs::create_directory(dir / "dossier.enc");
    struct Case {
        const char* what;
        std::function<std::expected<Warnings, PipelineError>()> run;
        PipelineError::Kind kind;
        IoKind io_kind;
        fs::path named;
    };
    const Case cases[] = {
        {"a name too long in the archive", [&] { return decrypt_to_dir(dir / "long.enc", dir / "r1", kPassword); },
         PipelineError::Kind::Archive, IoKind::InvalidFilename, "d/" + long_name},
        {"a file, then a folder of the same name",
         [&] { return decrypt_to_dir(dir / "clash.enc", dir / "r2", kPassword); }, PipelineError::Kind::Archive,
         IoKind::AlreadyExists, "x"},
        {"the destination is a file", [&] { return decrypt_to_dir(dir / "a.enc", dir / "fichier", kPassword); },
         PipelineError::Kind::Archive, IoKind::NotADirectory, dir / "fichier"},
        {"the destination is a dangling link",
         [&] { return decrypt_to_dir(dir / "a.enc", dir / "lien-mort", kPassword); }, PipelineError::Kind::Archive,
         IoKind::AlreadyExists, dir / "lien-mort"},
        {"the archive's folder is missing",
         [&] { return decrypt_to_dir(dir / "absent" / "a.enc", dir / "r3", kPassword); },
         PipelineError::Kind::Archive, IoKind::NotFound, dir / "absent"},
        {"the output is a folder",
         [&] { return encrypt_paths(std::vector<fs::path>{dir / "a.txt"}, dir / "dossier.enc", kPassword, kCheapest); },
         PipelineError::Kind::Format, IoKind::IsADirectory, dir / "dossier.enc"},
        {"the output's folder is missing",
         [&] {
             return encrypt_paths(std::vector<fs::path>{dir / "a.txt"}, dir / "absent" / "a.enc", kPassword,
                                  kCheapest);
         },
         PipelineError::Kind::Archive, IoKind::NotFound, dir / "absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = c.run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().display();
        const IoError* io = r.error().io_cause();
        ASSERT_NE(io, nullptr) << r.error().display();
        EXPECT_EQ(io->kind(), c.io_kind) << r.error().display();
        EXPECT_EQ(io->path(), c.named) << r.error().display();
        EXPECT_TRUE(r.error().display().ends_with(" at path \"" + c.named.string() + "\"")) << r.error().display();
    }
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"a.enc", "a.txt", "clash.enc", "dossier.enc",
                                                                "fichier", "lien-mort", "long.enc"}));
    EXPECT_TRUE(fs::is_empty(dir / "dossier.enc"));
}

// --------------------------------------------------------------- errors

TEST(PipelineErrors, ArchiveFailureMapping) {
    // The archive stage signals a cancellation as an Interrupted I/O error. The mapping turns it
    // into the Cancelled kind that the container stage uses, so callers have a single case to
    // handle, and it no longer counts as an I/O cause.
    const PipelineError cancelled =
        archive_failure(ArchiveError(IoError::custom(IoKind::Interrupted, "opération annulée")));
    expect_format_error(cancelled, FormatError::Kind::Cancelled);
    EXPECT_EQ(cancelled.io_cause(), nullptr);

    // Other I/O errors stay archive errors and keep their system code, so that a full disk, for
    // instance, can still be recognised.
    const PipelineError io = archive_failure(ArchiveError(IoError::from_os(ENOSPC)));
    expect_archive_io(io, IoKind::StorageFull);
    ASSERT_NE(io.io_cause(), nullptr);
    EXPECT_EQ(io.io_cause()->os_code(), ENOSPC);

    const PipelineError corrupt = archive_failure(ArchiveError::corrupt());
    EXPECT_EQ(corrupt.archive()->kind(), ArchiveError::Kind::Corrupt);
    EXPECT_EQ(corrupt.display(), "archive corrompue ou mal formée");
    EXPECT_EQ(corrupt.debug_name(), "Archive");
}

TEST(PipelineErrors, DisplayAndCauses) {
    // A format error converts implicitly into a pipeline error, and the display text passes
    // through unchanged.
    const PipelineError wrong = FormatError::wrong_password();
    EXPECT_EQ(wrong.display(), "mot de passe incorrect");
    EXPECT_EQ(wrong.debug_name(), "Format");
    EXPECT_EQ(wrong.io_cause(), nullptr);
    EXPECT_FALSE(wrong.crypto_cause());

    // The cryptographic cause is wrapped twice, in a format error and then in a pipeline error. It
    // must remain reachable from the outside and appear in the text after the general prefix.
    const PipelineError crypto = FormatError(crypto::CryptoError(crypto::CryptoError::Kind::KeyDerivationFailed));
    EXPECT_EQ(crypto.crypto_cause(), crypto::CryptoError::Kind::KeyDerivationFailed);
    EXPECT_EQ(crypto.display(), "erreur cryptographique interne : échec de la dérivation de clé");

    // io_cause() also looks inside format errors, not only inside the archive errors tested above.
    const PipelineError io = FormatError(IoError::from_os(ENOENT));
    ASSERT_NE(io.io_cause(), nullptr);
    EXPECT_EQ(io.io_cause()->kind(), IoKind::NotFound);
}

// ------------------------------------------------------------ crash test

// Kills an encryption that replaces an existing output at random moments: the output is
// always either the old file or the complete new container, and the only leftovers are
// temporaries.
TEST(PipelineCrash, KilledEncryptionLeavesOldOrNewOutput) {
    ScratchDir dir;
    // With 6 MiB of random content a run lasts over several chunks, which gives the kills a wide
    // window to land in.
    const fs::path src = make_tree(dir / "src", 6 * 1048576);
    const fs::path out_dir = dir / "out";
    fs::create_directory(out_dir);
    const fs::path out = out_dir / "c.enc";
    write_file(out, "previous");
    const Bytes old = read_file(out);

    // Kill times are spread over twice an uninterrupted run, so that runs slowed down by a
    // busy machine are still seen both cut short and finished.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(encrypt_paths(std::vector<fs::path>{src}, out, kPassword, kCheapest));
    const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    // The timed run has replaced the output, so the old content is put back before the first
    // round.
    write_file(out, old);

    // A fixed seed repeats the same sequence of delays relative to the measured time. Which runs
    // finish still depends on the machine.
    std::mt19937 rng(20240601);
    // If the uninterrupted run took 50 ms, the kills fall anywhere from 0 to 100 ms.
    std::uniform_int_distribution<long> kill_after(0, run_us.count() * 2);
    int saw_old = 0, saw_new = 0;
    // Runs at least 40 rounds, then goes on only while one of the two outcomes is still unseen,
    // and gives up at 100.
    for (int round = 0; round < 100 && (round < 40 || saw_old == 0 || saw_new == 0); ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which runs no destructors. A normal return would destroy
        // its copy of the scratch folder object and delete the files that the parent is about to
        // inspect.
        if (child == 0) {
            auto r = encrypt_paths(std::vector<fs::path>{src}, out, kPassword, kCheapest);
            ::_exit(r ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(kill_after(rng)));
        ::kill(child, SIGKILL);
        // Waiting for the child ensures that it has ended before the output is read, and it also
        // prevents zombies from piling up over the rounds.
        int status = 0;
        ::waitpid(child, &status, 0);

        // The content decides, not the exit status: a child can be killed after it has replaced
        // the output but before it exits.
        if (read_file(out) == old) {
            ++saw_old;
        } else {
            ++saw_new;
            ASSERT_TRUE(format::verify_encrypted(out, kPassword)) << "round " << round;
            // Each round must start from the old file, or a later killed run would be counted as a
            // new output.
            write_file(out, old);
        }
        for (const auto& name : list_names(out_dir))
            EXPECT_TRUE(name == "c.enc" || name.starts_with(".noctavel-tmp-")) << name;
        // Leftover temporaries are cleared in a second pass, after their names have been checked,
        // so that they do not add up from round to round.
        for (const auto& name : list_names(out_dir))
            if (name != "c.enc") fs::remove(out_dir / name);
    }
    // Both outcomes must have been seen, or the kill times missed the window that matters.
    EXPECT_GT(saw_old, 0);
    EXPECT_GT(saw_new, 0);
}

}  // namespace
