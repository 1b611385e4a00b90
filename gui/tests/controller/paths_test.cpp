// The textual path rules, POSIX and Windows: parent, final name, stem, extension, join and the
// crumbs of a path bar. Nothing here touches the file system.
#include "paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace noctavel_gui::controller::paths;

namespace {

using Text = std::optional<std::string>;

Text text(std::optional<std::string_view> view) { return view ? Text(std::string(*view)) : std::nullopt; }

struct Decomposition {
    const char* path;
    Text parent;
    Text name;
    Text stem;
    Text extension;
};

void check(const Decomposition& c, Style style) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(text(parent(c.path, style)), c.parent);
    EXPECT_EQ(text(file_name(c.path, style)), c.name);
    EXPECT_EQ(text(stem(c.path, style)), c.stem);
    EXPECT_EQ(text(extension(c.path, style)), c.extension);
}

const std::nullopt_t none = std::nullopt;

}  // namespace

TEST(PosixPaths, TakeThePathApartByItsText) {
    const Decomposition cases[] = {
        // Going up from the root leads nowhere, so the browsers go to the computer root.
        {".", "", none, none, none},
        {"", none, none, none, none},
        {"/home", "/", "home", "home", none},
        {"/home/x", "/home", "x", "x", none},
        {"/home/x/", "/home", "x", "x", none},
        {"/home//x//", "/home", "x", "x", none},
        {"//home", "/", "home", "home", none},
        // ".." stays: the parent is taken textually, and it has no name.
        {"/home/x/..", "/home/x", none, none, none},
        {"/home/./x", "/home", "x", "x", none},
        {"/home/x/.", "/home", "x", "x", none},
        {".", "", none, none, none},
        {"./a", ".", "a", "a", none},
        {"a", "", "a", "a", none},
        {"a/b", "a", "b", "b", none},
        {"/docs/rapport.pdf", "/docs", "rapport.pdf", "rapport", "pdf"},
        {"/docs/sauv.tar.enc", "/docs", "sauv.tar.enc", "sauv.tar", "enc"},
        {"/home/.profile", "/home", ".profile", ".profile", none},
        {"/home/.config.old", "/home", ".config.old", ".config", "old"},
        {"/docs/nom.", "/docs", "nom.", "nom", ""},
        {"/docs/..x", "/docs", "..x", ".", "x"},
        // A backslash is a character of a name here.
        {"/docs/a\\b.txt", "/docs", "a\\b.txt", "a\\b", "txt"},
        {"C:\\Docs", "", "C:\\Docs", "C:\\Docs", none},
        // Names keep bytes that are not UTF-8.
        {"/srv/\xff.bin", "/srv", "\xff.bin", "\xff", "bin"},
    };
    for (const Decomposition& c : cases) check(c, Style::posix);
}

TEST(WindowsPaths, TakeThePathApartByItsText) {
    const Decomposition cases[] = {
        {"C:\\", none, none, none, none},
        {"C:", none, none, none, none},
        {"C:\\Users\\x", "C:\\Users", "x", "x", none},
        {"C:/Users/x/", "C:/Users", "x", "x", none},
        {"C:\\Docs\\..", "C:\\Docs", none, none, none},
        {"C:docs", "C:", "docs", "docs", none},
        {"\\\\server\\share", none, none, none, none},
        {"\\\\server\\share\\", none, none, none, none},
        {"\\\\server\\share\\docs", "\\\\server\\share\\", "docs", "docs", none},
        {"\\\\?\\C:\\a.txt", "\\\\?\\C:\\", "a.txt", "a", "txt"},
        {"\\\\?\\UNC\\server\\share\\a", "\\\\?\\UNC\\server\\share\\", "a", "a", none},
        {"\\\\.\\COM1", none, none, none, none},
        {"\\docs\\a", "\\docs", "a", "a", none},
        {"C:\\Docs\\rapport.pdf", "C:\\Docs", "rapport.pdf", "rapport", "pdf"},
        {"D:\\sauv.tar.enc", "D:\\", "sauv.tar.enc", "sauv.tar", "enc"},
        {"C:\\Docs\\.gitignore", "C:\\Docs", ".gitignore", ".gitignore", none},
    };
    for (const Decomposition& c : cases) check(c, Style::windows);
}

TEST(PosixPaths, JoinANameToAFolder) {
    const struct {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/home/x", "a.txt", "/home/x/a.txt"},
        {"/home/x/", "a.txt", "/home/x/a.txt"},
        {"/", "home", "/home"},
        {"", "archive.enc", "archive.enc"},
        // An empty name leaves the folder followed by one separator.
        {"/home/x", "", "/home/x/"},
        // An absolute name replaces the folder.
        {"/home/x", "/etc/y", "/etc/y"},
        {"/home/x", "sub/y.enc", "/home/x/sub/y.enc"},
        {"a", "b", "a/b"},
        {"/home/x/..", "b", "/home/x/../b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join(c.folder, c.name, Style::posix), c.joined) << c.folder << " + " << c.name;
}

TEST(WindowsPaths, JoinANameToAFolder) {
    const struct {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"C:\\Users", "name", "C:\\Users\\name"},
        {"C:\\Users\\", "name", "C:\\Users\\name"},
        {"C:/Users/", "name", "C:/Users/name"},
        // A bare drive takes no separator: the name is relative to that drive's current folder.
        {"C:", "name", "C:name"},
        {"C:\\Docs", "", "C:\\Docs\\"},
        {"", "archive.enc", "archive.enc"},
        // An absolute name replaces the folder; a rooted one keeps the folder's drive or share.
        {"C:\\Docs", "D:\\b.txt", "D:\\b.txt"},
        {"C:\\Docs", "\\b.txt", "C:\\b.txt"},
        {"\\\\server\\share\\docs", "\\b.txt", "\\\\server\\share\\b.txt"},
        {"C:\\Docs", "D:b.txt", "D:b.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join(c.folder, c.name, Style::windows), c.joined) << c.folder << " + " << c.name;
}

TEST(Crumbs, FollowThePathsComponents) {
    const struct {
        Style style;
        const char* path;
        std::vector<Crumb> crumbs;
    } cases[] = {
        {Style::posix, "", {}},
        {Style::posix, "/", {{"/", "/"}}},
        {Style::posix, "/home/x", {{"/", "/"}, {"home", "/home"}, {"x", "/home/x"}}},
        {Style::posix, "/home//x/", {{"/", "/"}, {"home", "/home"}, {"x", "/home/x"}}},
        {Style::posix, "/a/../b", {{"/", "/"}, {"a", "/a"}, {"b", "/a/../b"}}},
        {Style::posix, "/a/./b", {{"/", "/"}, {"a", "/a"}, {"b", "/a/b"}}},
        {Style::posix, "./a", {{"a", "./a"}}},
        {Style::posix, "a/b", {{"a", "a"}, {"b", "a/b"}}},
        {Style::posix, "/srv/données", {{"/", "/"}, {"srv", "/srv"}, {"données", "/srv/données"}}},
        {Style::windows, "C:\\", {{"C:", "C:"}, {"/", "C:\\"}}},
        {Style::windows,
         "C:\\Users\\x",
         {{"C:", "C:"}, {"/", "C:\\"}, {"Users", "C:\\Users"}, {"x", "C:\\Users\\x"}}},
        {Style::windows,
         "C:/Users/x/",
         {{"C:", "C:"}, {"/", "C:\\"}, {"Users", "C:\\Users"}, {"x", "C:\\Users\\x"}}},
        {Style::windows,
         "\\\\server\\share\\docs",
         {{"\\\\server\\share", "\\\\server\\share"},
          {"/", "\\\\server\\share\\"},
          {"docs", "\\\\server\\share\\docs"}}},
        {Style::windows,
         "C:\\a\\..\\b",
         {{"C:", "C:"}, {"/", "C:\\"}, {"a", "C:\\a"}, {"b", "C:\\a\\..\\b"}}},
        // A drive-relative path has no root crumb, and its names follow the drive directly.
        {Style::windows, "C:docs\\a", {{"C:", "C:"}, {"docs", "C:docs"}, {"a", "C:docs\\a"}}},
        // After a verbatim prefix '/' separates nothing.
        {Style::windows,
         "\\\\?\\C:\\a/b",
         {{"\\\\?\\C:", "\\\\?\\C:"}, {"/", "\\\\?\\C:\\"}, {"a/b", "\\\\?\\C:\\a/b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(crumbs(c.path, c.style), c.crumbs);
    }
}

TEST(Components, TellTheRootPrefixAndNames) {
    using Kind = Component::Kind;
    const auto kinds = [](std::string_view path, Style style) {
        std::vector<Kind> result;
        for (const Component& c : components(path, style)) result.push_back(c.kind);
        return result;
    };
    EXPECT_EQ(kinds("/a/../b", Style::posix),
              (std::vector<Kind>{Kind::root, Kind::normal, Kind::parent, Kind::normal}));
    EXPECT_EQ(kinds("./.", Style::posix), std::vector<Kind>{Kind::current});
    // A share has a root of its own even without a separator after it.
    EXPECT_EQ(kinds("\\\\server\\share", Style::windows), (std::vector<Kind>{Kind::prefix, Kind::root}));
    EXPECT_EQ(kinds("//server/share/x", Style::windows),
              (std::vector<Kind>{Kind::prefix, Kind::root, Kind::normal}));
    // Half a share is no prefix.
    EXPECT_EQ(kinds("\\\\server", Style::windows), (std::vector<Kind>{Kind::root, Kind::normal}));
    EXPECT_EQ(kinds("\\\\?\\pipe\\x\\.", Style::windows),
              (std::vector<Kind>{Kind::prefix, Kind::root, Kind::normal, Kind::current}));
    EXPECT_EQ(kinds("\\\\.\\COM1\\x", Style::windows),
              (std::vector<Kind>{Kind::prefix, Kind::root, Kind::normal}));
}
