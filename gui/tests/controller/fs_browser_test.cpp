// File-system browsing: the size and type labels, the crumbs, a folder's listing with its
// order, its links and its odd names, the listing errors, and the computer root from the mount
// table.
#include "fs_browser.hpp"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStringList>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support.hpp"
#include "temp_folder.hpp"

using namespace noctavel_gui::controller;
using namespace noctavel_gui::controller::fs_browser;
using noctavel_gui::test::BrowsingFolder;
using noctavel_gui::test::TempFolder;
namespace fs = std::filesystem;

namespace {

QString os_error(int code) { return QString::fromStdString(noctavel_core::IoError::from_os(code).text()); }

QStringList names_of(const std::vector<EntryInfo>& entries) {
    QStringList names;
    for (const EntryInfo& e : entries) names << e.name;
    return names;
}

const EntryInfo& entry_named(const std::vector<EntryInfo>& entries, const QString& name) {
    for (const EntryInfo& e : entries)
        if (e.name == name) return e;
    throw std::runtime_error("no entry named " + name.toStdString());
}

// The order in which the system enumerates the folder's names.
std::vector<std::string> enumeration_order(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

// The test being run, run again in a process of its own as the user nobody, with a home and a
// temporary folder of that user's: root reads and searches every folder whatever its mode, so
// a test of what permissions forbid runs as nobody. Gives that run's exit status and output.
struct UnprivilegedRun {
    int status = -1;
    std::string output;
};

UnprivilegedRun run_again_as_nobody() {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return {-1, "no user nobody"};
    std::string own = "/tmp/noctavel-nobody-XXXXXX";
    if (!::mkdtemp(own.data()) || ::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        return {-1, "no folder for nobody"};

    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    std::vector<std::string> environment;
    for (char** at = environ; *at; ++at)
        if (!std::string_view(*at).starts_with("HOME=") && !std::string_view(*at).starts_with("TMPDIR="))
            environment.emplace_back(*at);
    environment.push_back("HOME=" + own);
    environment.push_back("TMPDIR=" + own);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::vector<char*> argv{program.data(), const_cast<char*>(filter.c_str()), nullptr};

    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {-1, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe between a fork and an exec.
        ::dup2(pipe_ends[1], 1);
        ::dup2(pipe_ends[1], 2);
        if (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0)
            ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    UnprivilegedRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::error_code ignored;
    fs::remove_all(own, ignored);
    return run;
}

}  // namespace

struct SizeCase {
    std::uint64_t bytes;
    const char* label;
};

const SizeCase size_cases[] = {
    {0, "0 o"},
    {1, "1 o"},
    {1023, "1023 o"},
    {1024, "1.0 Ko"},
    {1076, "1.1 Ko"},
    {1280, "1.2 Ko"},  // 1.25: the tie goes to the even digit
    {1536, "1.5 Ko"},
    {1792, "1.8 Ko"},  // 1.75
    {1048063, "1023.5 Ko"},
    {1048064, "1023.5 Ko"},
    {1048575, "1024.0 Ko"},  // the unit changes only when the value reaches 1024
    {1048576, "1.0 Mo"},
    {1073741823, "1024.0 Mo"},
    {1073741824, "1.0 Go"},
    {1099511627776, "1.0 To"},
    {1125899906842624, "1024.0 To"},  // "To" is the last unit
    {std::numeric_limits<std::uint64_t>::max(), "16777216.0 To"},
};

TEST(FormatSize, GivesOneDecimalWithAPointTiesToEven) {
    for (const SizeCase& c : size_cases)
        EXPECT_EQ(format_size(c.bytes), QString::fromUtf8(c.label)) << c.bytes;
}

TEST(FormatSize, IgnoresAFrenchLocale) {
    // The toolkit sets the C library's locale from the environment; under a French one the C
    // library writes "1,5". The locale is compiled into a private folder for the test.
    const TempFolder locales;
    const std::string command =
        "localedef -i fr_FR -f UTF-8 '" + (locales / "fr_FR.UTF-8").native() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build fr_FR.UTF-8 here";
    ::setenv("LOCPATH", locales.path().c_str(), 1);
    const bool french = std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
    char written[16];
    std::snprintf(written, sizeof written, "%.1f", 1.5);
    const std::string c_library = written;
    for (const SizeCase& c : size_cases)
        EXPECT_EQ(format_size(c.bytes), QString::fromUtf8(c.label)) << c.bytes;
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    ASSERT_TRUE(french);
    EXPECT_EQ(c_library, "1,5") << "the French locale was not in force";
}

TEST(ExtensionLabel, UpperCasesTheLastExtensionWithFullUnicodeMapping) {
    const struct {
        const char* path;
        const char* label;
    } cases[] = {
        {"/docs/rapport.pdf", "Fichier PDF"},
        {"/docs/photo.jpeg", "Fichier JPEG"},
        {"/docs/sauv.tar.gz", "Fichier GZ"},
        {"/docs/README", "Fichier"},
        {"/docs/.gitignore", "Fichier"},
        {"/docs/nom.", "Fichier"},
        {"/docs/..", "Fichier"},
        {"/docs/.config.Old", "Fichier OLD"},
        // Not ASCII only: ß becomes SS, é becomes É.
        {"/docs/plan.straße", "Fichier STRASSE"},
        {"/docs/note.été", "Fichier ÉTÉ"},
        {"/docs/données.bin", "Fichier BIN"},
        // An extension that is not valid UTF-8 has no label of its own.
        {"/docs/x.\xff", "Fichier"},
        {"/docs/x\xff.dat", "Fichier DAT"},
        // Only the last component counts.
        {"/docs.d/fichier", "Fichier"},
    };
    for (const auto& c : cases) EXPECT_EQ(extension_label(c.path), QString::fromUtf8(c.label)) << c.path;
    EXPECT_EQ(extension_label("C:\\Docs\\rapport.pdf", paths::Style::windows), QStringLiteral("Fichier PDF"));
    EXPECT_EQ(extension_label("C:\\Docs.d\\fichier", paths::Style::windows), QStringLiteral("Fichier"));
}

TEST(BreadcrumbSegments, BeginAtTheComputerRoot) {
    const auto crumbs = [](std::string_view path, paths::Style style) {
        QStringList result;
        for (const BreadcrumbSegment& s : breadcrumb_segments(path, style))
            result << s.label + " → " + s.path;
        return result;
    };
    using paths::Style;
    EXPECT_EQ(crumbs("", Style::posix), QStringList{"Poste de travail → "});
    EXPECT_EQ(crumbs("/home/x", Style::posix),
              (QStringList{"Poste de travail → ", "/ → /", "home → /home", "x → /home/x"}));
    // The Windows table.
    EXPECT_EQ(crumbs("", Style::windows), QStringList{"Poste de travail → "});
    EXPECT_EQ(crumbs("C:\\", Style::windows), (QStringList{"Poste de travail → ", "C: → C:", "/ → C:\\"}));
    const QStringList users{"Poste de travail → ", "C: → C:", "/ → C:\\", "Users → C:\\Users",
                            "x → C:\\Users\\x"};
    EXPECT_EQ(crumbs("C:\\Users\\x", Style::windows), users);
    EXPECT_EQ(crumbs("C:/Users/x/", Style::windows), users);
    EXPECT_EQ(crumbs("\\\\server\\share\\docs", Style::windows),
              (QStringList{"Poste de travail → ", "\\\\server\\share → \\\\server\\share",
                           "/ → \\\\server\\share\\", "docs → \\\\server\\share\\docs"}));
    EXPECT_EQ(crumbs("C:\\a\\..\\b", Style::windows),
              (QStringList{"Poste de travail → ", "C: → C:", "/ → C:\\", "a → C:\\a", "b → C:\\a\\..\\b"}));

    // A name that is not UTF-8 is shown with U+FFFD and keeps its bytes for opening.
    const std::vector<BreadcrumbSegment> odd = breadcrumb_segments("/srv/\xff/x", Style::posix);
    ASSERT_EQ(odd.size(), 5u);
    EXPECT_EQ(odd[3].label, QStringLiteral("\uFFFD"));
    EXPECT_EQ(odd[3].path, QStringLiteral("/srv/\uFFFD"));
    EXPECT_EQ(odd[3].os_path.native(), "/srv/\xff");
    EXPECT_EQ(odd[0].os_path.native(), "");
}

TEST(ListDirectory, ListsFoldersThenFilesEachSortedByTheirLowerCasedName) {
    const BrowsingFolder folder;
    const auto listed = list_directory(folder.path());
    ASSERT_TRUE(listed) << listed.error().toStdString();

    // "A.txt" and "a.txt" have the same key: they keep the enumeration's order.
    QStringList same_key;
    for (const std::string& name : enumeration_order(folder.path()))
        if (name == "A.txt" || name == "a.txt") same_key << QString::fromStdString(name);
    // An upper-case initial sorts with its lower-case letter; an accented initial after every
    // ASCII one; the dot file first.
    const QStringList expected =
        QStringList{"alpha", "Beta", "docs", ".cache"} + same_key +
        QStringList{"b.txt", "bad\uFFFD.bin", "lien", "README", "tube", "zèbre.md", "éclair.txt"};
    EXPECT_EQ(names_of(*listed), expected);

    for (const QString name : {"alpha", "Beta", "docs"}) {
        const EntryInfo& e = entry_named(*listed, name);
        EXPECT_TRUE(e.is_dir);
        EXPECT_EQ(e.size, QStringLiteral("—"));
        EXPECT_EQ(e.kind, QStringLiteral("Dossier"));
        EXPECT_EQ(e.os_path, folder / name.toStdString());
        EXPECT_EQ(e.path, QString::fromStdString((folder / name.toStdString()).native()));
    }
    const EntryInfo& b = entry_named(*listed, "b.txt");
    EXPECT_FALSE(b.is_dir);
    EXPECT_EQ(b.size, QStringLiteral("1.5 Ko"));
    EXPECT_EQ(b.kind, QStringLiteral("Fichier TXT"));
    EXPECT_EQ(entry_named(*listed, "README").kind, QStringLiteral("Fichier"));
    EXPECT_EQ(entry_named(*listed, "README").size, QStringLiteral("1023 o"));
    EXPECT_EQ(entry_named(*listed, ".cache").kind, QStringLiteral("Fichier"));
    EXPECT_EQ(entry_named(*listed, "éclair.txt").size, QStringLiteral("1.0 Ko"));

    // A link to a folder is a file with the link's own size (its target "alpha" is 5 bytes).
    const EntryInfo& link = entry_named(*listed, "lien");
    EXPECT_FALSE(link.is_dir);
    EXPECT_EQ(link.size, QStringLiteral("5 o"));
    EXPECT_EQ(link.kind, QStringLiteral("Fichier"));
    // A pipe is listed as a file; opening it would block, so its size comes from its own metadata.
    EXPECT_FALSE(entry_named(*listed, "tube").is_dir);
    EXPECT_EQ(entry_named(*listed, "tube").size, QStringLiteral("0 o"));

    // The name that is not UTF-8 is shown with U+FFFD and keeps its bytes.
    const EntryInfo& odd = entry_named(*listed, QStringLiteral("bad\uFFFD.bin"));
    EXPECT_EQ(odd.os_path.native(), (folder / "bad\xff.bin").native());
    EXPECT_EQ(odd.kind, QStringLiteral("Fichier BIN"));
    EXPECT_EQ(odd.size, QStringLiteral("5 o"));
}

TEST(ListDirectory, AFolderThatCannotBeSearchedListsItsFilesWithoutTheirSize) {
    if (::geteuid() == 0) {
        const UnprivilegedRun run = run_again_as_nobody();
        EXPECT_EQ(run.status, 0) << run.output;
        return;
    }
    const TempFolder folder;
    folder.folder("lisible/sous-dossier");
    folder.file("lisible/note.txt", 10);
    folder.file("lisible/photo.jpeg", 2048);
    // Readable, not searchable: the listing gives the names and kinds, no entry's metadata.
    fs::permissions(folder / "lisible", fs::perms::owner_read);
    const auto listed = list_directory(folder / "lisible");
    fs::permissions(folder / "lisible", fs::perms::owner_all);
    ASSERT_TRUE(listed) << listed.error().toStdString();

    ASSERT_EQ(names_of(*listed), (QStringList{"sous-dossier", "note.txt", "photo.jpeg"}));
    const EntryInfo& photo = entry_named(*listed, "photo.jpeg");
    EXPECT_FALSE(photo.is_dir);
    EXPECT_EQ(photo.size, QStringLiteral("—"));
    EXPECT_EQ(photo.kind, QStringLiteral("Fichier JPEG"));
    EXPECT_EQ(photo.os_path, folder / "lisible/photo.jpeg");
    EXPECT_TRUE(entry_named(*listed, "sous-dossier").is_dir);
}

TEST(ListDirectory, JoinsNamesByTheFoldersOwnText) {
    const TempFolder folder;
    folder.file("x.txt");
    // A trailing separator takes no second one; ".." stays as written.
    const std::string trailing = folder.path().native() + "/";
    const auto listed = list_directory(trailing);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].os_path.native(), trailing + "x.txt");

    folder.folder("sub");
    const std::string up = folder.path().native() + "/sub/..";
    const auto from_up = list_directory(up);
    ASSERT_TRUE(from_up);
    EXPECT_EQ(names_of(*from_up), (QStringList{"sub", "x.txt"}));
    EXPECT_EQ((*from_up)[1].os_path.native(), up + "/x.txt");

    // An empty folder lists nothing and is no error.
    const auto empty = list_directory(folder / "sub");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ListDirectory, ReportsAFolderThatCannotBeOpened) {
    const TempFolder folder;
    folder.file("fichier.txt");
    folder.link("cassé", "nulle-part");
    const struct {
        fs::path path;
        int error;
    } cases[] = {
        {folder / "absent", ENOENT},
        {folder / "fichier.txt", ENOTDIR},
        {folder / "cassé", ENOENT},
    };
    for (const auto& c : cases) {
        const auto listed = list_directory(c.path);
        ASSERT_FALSE(listed) << c.path;
        EXPECT_EQ(listed.error(), QStringLiteral("Impossible d'ouvrir ce dossier : ") + os_error(c.error));
    }
    // The system's text ends with its number.
    EXPECT_TRUE(os_error(ENOENT).endsWith(QStringLiteral(" (os error 2)")));
}

TEST(ComputerRoot, ListsTheTopFolderThenTheMountedVolumes) {
    const std::string table =
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "/dev/sdc1 /mnt/sauvegarde ext4 rw 0 0\n"
        "/dev/sdb1 /media/ana/CL\xc3\x89\\040USB vfat rw 0 0\n"
        "tmpfs /run/media/ana/disque tmpfs rw 0 0\n"
        "/dev/sdc1 /mnt/sauvegarde ext4 rw 0 0\n"
        "/dev/sdd1 /mnt/absent ext4 rw 0 0\n"
        "/dev/sde1 /mediatheque ext4 rw 0 0\n"
        "/dev/sdf1 /srv/mnt ext4 rw 0 0\n"
        "/dev/sdg1 /mnt/a\\134b\\011c ext4 rw 0 0\n"
        "/dev/sdh1 /mnt/\xff ext4 rw 0 0\n"
        "\n"
        "truncated-line\n";
    // Escapes decoded, duplicates dropped, in byte order.
    const std::vector<fs::path> volumes{"/media/ana/CLÉ USB", "/mnt/a\\b\tc", "/mnt/absent",
                                        "/mnt/sauvegarde",    "/mnt/\xff",    "/run/media/ana/disque"};
    EXPECT_EQ(mounted_volumes(table), volumes);

    std::vector<std::string> asked;
    const std::vector<EntryInfo> root = computer_root(table, [&](const fs::path& p) {
        asked.push_back(p.native());
        return p != "/mnt/absent";
    });
    ASSERT_EQ(root.size(), 6u);
    EXPECT_EQ(asked.front(), "/");
    EXPECT_EQ(root[0].name, QStringLiteral("Disque local (/)"));
    EXPECT_EQ(root[0].path, QStringLiteral("/"));
    EXPECT_EQ(root[1].name, QStringLiteral("Disque local (/media/ana/CLÉ USB)"));
    EXPECT_EQ(root[1].os_path, "/media/ana/CLÉ USB");
    EXPECT_EQ(root[2].os_path.native(), "/mnt/a\\b\tc");
    EXPECT_EQ(root[4].name, QStringLiteral("Disque local (/mnt/\uFFFD)"));
    EXPECT_EQ(root[4].os_path.native(), "/mnt/\xff");
    for (const EntryInfo& e : root) {
        EXPECT_TRUE(e.is_dir);
        EXPECT_EQ(e.size, QStringLiteral("—"));
        EXPECT_EQ(e.kind, QStringLiteral("Lecteur"));
        EXPECT_NE(e.os_path, "/mnt/absent");
    }

    // Without a folder at all the root is empty, and that is no error.
    EXPECT_TRUE(computer_root(table, [](const fs::path&) { return false; }).empty());
}

TEST(ComputerRoot, IsWhatTheEmptyPathLists) {
    const auto listed = list_directory(fs::path());
    ASSERT_TRUE(listed);
    ASSERT_FALSE(listed->empty());
    EXPECT_EQ((*listed)[0].name, QStringLiteral("Disque local (/)"));
    EXPECT_EQ((*listed)[0].os_path, "/");
}

TEST(Metadata, FollowsLinks) {
    const TempFolder folder;
    folder.folder("d");
    folder.file("f", 2048);
    folder.link("to-d", "d");
    folder.link("broken", "none");
    EXPECT_TRUE(metadata(folder / "to-d")->is_dir);
    EXPECT_EQ(metadata(folder / "f")->size, 2048u);
    EXPECT_EQ(metadata(folder / "broken").error(), noctavel_core::IoError::from_os(ENOENT));
    EXPECT_EQ(metadata(fs::path()).error(), noctavel_core::IoError::from_os(ENOENT));
}
