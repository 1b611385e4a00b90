/*
 * Checks against the real file system that temporaries, the final rename, the flushing of a tree
 * and the work area keep their promises on success and on failure. Temporaries come from
 * create_tmp_path or create_tmp_dir, and either go away on release or are handed over by move to
 * persist or remove. Tests with files build them in a ScratchDir of their own, then list that
 * folder afterwards, so that a leftover temporary shows up as an extra name. Failures are provoked
 * by the file system itself, by a low limit on open files, or by injected faults; the latter two
 * are confined to a scope where the checks that follow need normal conditions.
 */
#include "noctavel_core/durable.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "platform/platform.hpp"
#include "test_support.hpp"

namespace {

using namespace noctavel_core;
using namespace noctavel_core::durable;
using noctavel_test::CurrentFolderAt;
using noctavel_test::has_entry_with_prefix;
using noctavel_test::list_names;
using noctavel_test::read_file;
using noctavel_test::ScratchDir;
using noctavel_test::write_file;
namespace fs = std::filesystem;

// The result is never empty, even for an empty path, so it can be opened or joined as a folder as
// it stands. The parent of "/out.enc" stays "/".
TEST(ParentDir, BareNamesLiveInTheCurrentFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"out.enc", "."},
        {"", "."},
        {"a/out.enc", "a"},
        {"/out.enc", "/"},
        {"/a/b/c", "/a/b"},
        {"./x", "."},
        // A trailing separator or "." names the same item as without them.
        {"a/dest/", "a"},
        {"a/dest//", "a"},
        {"a/dest/.", "a"},
        {"a/./dest", "a"},
        {"dest/", "."},
        {"/a/b/", "/a"},
    };
    for (auto [path, parent] : cases) EXPECT_EQ(parent_dir(path), fs::path(parent)) << path;
}

TEST(TmpPath, IsCreatedExclusivelyBesideTheFinalPathAndDeletedOnRelease) {
    ScratchDir dir;
    // Kept outside the block because the temporary is gone by the time its path is checked.
    fs::path created;
    {
        auto tmp = create_tmp_path(dir / "out.enc");
        ASSERT_TRUE(tmp);
        created = tmp->path();
        EXPECT_EQ(created.parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(created.filename().string(), std::regex(R"(\.noctavel-tmp-[A-Za-z0-9]{16})")));
        EXPECT_TRUE(fs::is_regular_file(created));
        EXPECT_EQ(fs::file_size(created), 0u);
    }
    EXPECT_FALSE(fs::exists(created));
    EXPECT_TRUE(list_names(dir.path()).empty());
}

TEST(TmpPath, BareNameGoesToTheCurrentFolder) {
    ScratchDir dir;
    {
        // Declared before the temporary, so it is destroyed after it: the relative path "./..."
        // still leads into the scratch folder while the temporary is released.
        const CurrentFolderAt inside(dir.path());
        auto tmp = create_tmp_path("out.enc");
        ASSERT_TRUE(tmp);
        EXPECT_EQ(tmp->path().parent_path(), fs::path("."));
        // The returned path says only "."; finding the entry through the full scratch path shows
        // which folder that was.
        EXPECT_TRUE(has_entry_with_prefix(dir.path(), ".noctavel-tmp-"));
    }
    EXPECT_TRUE(list_names(dir.path()).empty());
}

TEST(TmpPath, MissingFolderGivesTheSystemErrorWithItsPath) {
    // The folder is what failed, not the temporary that was never made in it.
    ScratchDir dir;
    auto tmp = create_tmp_path(dir / "missing" / "out.enc");
    ASSERT_FALSE(tmp);
    EXPECT_EQ(tmp.error().kind(), IoKind::NotFound);
    EXPECT_EQ(tmp.error().path(), dir / "missing");
    EXPECT_EQ(tmp.error().text(),
              "No such file or directory (os error 2) at path \"" + (dir / "missing").string() + "\"");
    EXPECT_TRUE(list_names(dir.path()).empty());
}

TEST(TmpDir, IsRemovedWithItsContent) {
    ScratchDir dir;
    fs::path created;
    {
        auto tmp = create_tmp_dir(dir.path());
        ASSERT_TRUE(tmp);
        created = tmp->path();
        EXPECT_TRUE(
            std::regex_match(created.filename().string(), std::regex(R"(\.noctavel-extract-tmp-[A-Za-z0-9]{16})")));
        fs::create_directories(created / "contenu" / "sub");
        // A file two levels down means that removing the folder alone would fail: the release has
        // to empty it first, from the bottom up.
        write_file(created / "contenu" / "sub" / "f", "x");
    }
    EXPECT_FALSE(fs::exists(created));
}

TEST(TmpDir, TreeDeeperThanTheOpenFilesLimitIsRemoved) {
    ScratchDir dir;
    auto tmp = create_tmp_dir(dir.path());
    ASSERT_TRUE(tmp);
    // Copied, because remove() consumes the temporary and the path is needed afterwards.
    const fs::path created = tmp->path();
    const std::string deep = noctavel_test::make_deep_folders(created, 300);
    write_file(created / deep / "secret", "plaintext");
    // A link inside is removed itself; what it leads to stays.
    fs::create_directory(dir / "outside");
    write_file(dir / "outside" / "kept", "x");
    fs::create_directory_symlink(dir / "outside", created / deep / "link");
    {
        // With 300 nested folders and 64 descriptors, a removal that kept one folder open per
        // level would run out long before the bottom.
        noctavel_test::OpenFilesLimit limit(64);
        auto removed = std::move(*tmp).remove();
        // The streamed part is evaluated only when the check fails, so error() is not called on a
        // result that holds none.
        EXPECT_TRUE(removed) << removed.error().text();
    }
    EXPECT_FALSE(fs::exists(created));
    EXPECT_EQ(list_names(dir / "outside"), std::vector<std::string>{"kept"});
}

TEST(TmpDir, FolderMadeButNotOpenedIsRemoved) {
    // The process may hold no more descriptors once the parent folder is open: the folder is
    // made, and then cannot be opened.
    ScratchDir dir;
    // open() gives the lowest free number, which is what the next open will get. If it is 5, the
    // limit below becomes 6 and allows numbers 0 to 5: the parent folder takes 5 and opening the
    // new folder fails with EMFILE.
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    // An optional lets the result outlive the block, so that the checks, which need descriptors to
    // list the folder, run after the limit's scope has ended.
    std::optional<std::expected<TempDir, IoError>> made;
    {
        noctavel_test::OpenFilesLimit limit(static_cast<rlim_t>(lowest_free) + 1);
        made.emplace(create_tmp_dir(dir.path()));
    }
    ASSERT_FALSE(*made);
    EXPECT_EQ(made->error().os_code(), EMFILE) << made->error().text();
    EXPECT_EQ(made->error().path(), dir.path());
    EXPECT_TRUE(list_names(dir.path()).empty());
}

TEST(TmpDir, FailedRemovalGoesOnAndNamesWhatStayed) {
    ScratchDir dir;
    auto tmp = create_tmp_dir(dir.path());
    ASSERT_TRUE(tmp);
    const fs::path created = tmp->path();
    fs::create_directories(created / "a" / "b");
    for (const char* name : {"a/one", "a/b/stuck", "a/b/two", "three"}) write_file(created / name, "x");
    const platform::testing::FaultInjection faults{
        .fail = [](platform::testing::Op op, const fs::path& path) {
            // The hook returns the errno to inject, or 0 to let the operation through. Only
            // "stuck" is refused, so "b" and "a" then fail by themselves for not being empty, and
            // the error must still name "stuck", the first cause.
            return op == platform::testing::Op::Remove && path.filename() == "stuck" ? EACCES : 0;
        }};
    // A default-constructed result counts as success, so the check below passes only if remove()
    // really reported an error.
    std::expected<void, IoError> removed;
    {
        platform::testing::ScopedFaults injected(faults);
        removed = std::move(*tmp).remove();
    }
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), IoKind::PermissionDenied);
    EXPECT_EQ(removed.error().text(),
              "Permission denied (os error 13) at path \"" + (created / "a" / "b" / "stuck").string() + "\"");
    // Everything else that could go went; the folders holding the item stay.
    EXPECT_EQ(list_names(created), std::vector<std::string>{"a"});
    EXPECT_EQ(list_names(created / "a"), std::vector<std::string>{"b"});
    EXPECT_EQ(list_names(created / "a" / "b"), std::vector<std::string>{"stuck"});
}

TEST(Persist, ReplacesOrCreatesTheDestination) {
    for (bool existing : {false, true}) {
        ScratchDir dir;
        const fs::path dest = dir / "out.enc";
        if (existing) write_file(dest, "old content");
        auto tmp = create_tmp_path(dest);
        ASSERT_TRUE(tmp);
        write_file(tmp->path(), "new content");
        ASSERT_TRUE(persist(std::move(*tmp), dest));
        EXPECT_EQ(read_file(dest), Bytes({'n', 'e', 'w', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
        // A single name shows that the temporary was renamed away and not copied.
        EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"out.enc"}) << existing;
    }
}

TEST(Persist, FailedFolderFlushAfterTheRenameIsNoFailure) {
    // The rename has replaced the output by then: reporting a failure would tell the caller
    // that the old output is still there.
    ScratchDir dir;
    const fs::path dest = dir / "out.enc";
    write_file(dest, "old");
    int flushes = 0;
    const platform::testing::FaultInjection faults{.fail = [&](platform::testing::Op op, const fs::path&) {
        if (op != platform::testing::Op::SyncDir) return 0;
        ++flushes;
        return EIO;
    }};
    auto tmp = create_tmp_path(dest);
    ASSERT_TRUE(tmp);
    write_file(tmp->path(), "new");
    std::expected<void, IoError> r;
    {
        platform::testing::ScopedFaults injected(faults);
        r = persist(std::move(*tmp), dest);
    }
    EXPECT_TRUE(r) << r.error().text();
    // Without this count the test would also pass if the folder were never flushed, since no fault
    // would have been raised.
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(read_file(dest), Bytes({'n', 'e', 'w'}));
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"out.enc"});
}

TEST(Persist, FailedRenameDeletesTheTemporaryAndKeepsTheDestination) {
    ScratchDir dir;
    // A non-empty folder cannot be replaced by a file.
    const fs::path dest = dir / "out.enc";
    fs::create_directory(dest);
    write_file(dest / "inside", "kept");
    // The temporary goes beside the destination even when that is a folder, not into it.
    auto tmp = create_tmp_path(dest);
    ASSERT_TRUE(tmp);
    write_file(tmp->path(), "new");
    auto r = persist(std::move(*tmp), dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::IsADirectory);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"out.enc"});
    EXPECT_EQ(read_file(dest / "inside"), Bytes({'k', 'e', 'p', 't'}));
}

TEST(Persist, VanishedTemporaryIsReported) {
    ScratchDir dir;
    auto tmp = create_tmp_path(dir / "out.enc");
    ASSERT_TRUE(tmp);
    // Deleted behind the owner's back, so the rename finds no source.
    fs::remove(tmp->path());
    auto r = persist(std::move(*tmp), dir / "out.enc");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::NotFound);
    EXPECT_TRUE(list_names(dir.path()).empty());
}

TEST(SyncTree, WalksFoldersAndSkipsLinks) {
    ScratchDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(root / "empty");
    write_file(root / "top", "1");
    write_file(root / "a" / "mid", "2");
    write_file(root / "a" / "b" / "deep", "3");
    // A link back to the root would never end the walk if it were followed, and a dangling
    // link would fail to open.
    fs::create_directory_symlink("..", root / "a" / "loop");
    fs::create_symlink(dir / "nowhere", root / "dangling");
    EXPECT_TRUE(sync_tree(root));
}

TEST(SyncTree, EmptyFolderSucceedsAndMissingRootFails) {
    ScratchDir dir;
    EXPECT_TRUE(sync_tree(dir.path()));
    auto r = sync_tree(dir / "missing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::NotFound);
}

TEST(SyncTree, TreeDeeperThanThePathLengthAndTheOpenFilesLimit) {
    // Paths of over 4,096 bytes, more folders than the process may hold open.
    ScratchDir dir;
    // Even one-letter names take two bytes per level with the separator: 2,100 levels make at
    // least 4,200 bytes.
    noctavel_test::make_deep_folders(dir / "root", 2100);
    noctavel_test::OpenFilesLimit limit(64);
    auto r = sync_tree(dir / "root");
    EXPECT_TRUE(r) << r.error().text();
}

TEST(SyncTree, SkipsSpecialFiles) {
    ScratchDir dir;
    // Opening a pipe for writing would block until a reader comes.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_TRUE(sync_tree(dir.path()));
}

TEST(WorkArea, IsZeroedWritableAndAlignedForLargePages) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // The sizes lie on both sides of 2 MiB, where the alignment starts to be required.
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 9 * kMiB}) {
        SCOPED_TRACE(size);
        auto* area = static_cast<unsigned char*>(platform::map_work_area(size));
        ASSERT_NE(area, nullptr);
        if (size >= 2 * kMiB) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(area) % (2 * kMiB), 0u);
        }
        // For size 1 all three spots are 0. The zero check therefore finishes before the first
        // write: in a single loop, the second read would find 0x5A.
        const std::size_t spots[] = {0, size / 2, size - 1};
        for (const std::size_t at : spots) EXPECT_EQ(area[at], 0) << at;
        for (const std::size_t at : spots) area[at] = 0x5A;
        for (const std::size_t at : spots) EXPECT_EQ(area[at], 0x5A) << at;
        platform::unmap_work_area(area, size);
    }
    // An empty request gives null and leaves nothing to unmap.
    EXPECT_EQ(platform::map_work_area(0), nullptr);
}

}  // namespace
