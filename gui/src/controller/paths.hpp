// Paths taken apart and put together by their text alone: the parent, the final component,
// the stem and the extension, a name joined to a folder, and the crumbs of a browser's path
// bar. Nothing here asks the file system, and nothing is normalised: "." and ".." stay, and so
// do letter case and trailing separators.
//
// Two sets of rules live side by side: POSIX, this system's, where '/' is the only separator
// and a path has no prefix; and Windows, with its drive, network-share and device prefixes and
// both '\' and '/' as separators (after a verbatim prefix "\\?\" only '\'). A path is the
// system's own bytes; every separator and prefix is ASCII, so a Windows path works here as its
// UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace noctavel_gui::controller::paths {

enum class Style : std::uint8_t { posix, windows };

#ifdef _WIN32
inline constexpr Style native_style = Style::windows;
#else
inline constexpr Style native_style = Style::posix;
#endif

// One component of a path, in reading order.
struct Component {
    enum class Kind : std::uint8_t {
        prefix,   // Windows only: C:, \\server\share, \\?\..., \\.\device
        root,     // the separator after the prefix (or at the start); implicit after a share
        current,  // a leading "." (inside a path "." is no component)
        parent,   // ".."
        normal,   // a name
    };
    Kind kind;
    std::string_view text;  // as written; a root written as a separator is that separator
    std::size_t end;        // offset just past the component in the path

    friend bool operator==(const Component&, const Component&) = default;
};

// The components of `path`. Repeated separators and a trailing separator make none.
std::vector<Component> components(std::string_view path, Style style = native_style);

// The path without its final component, trailing separators dropped; none when the path ends
// in a root or a prefix, or is empty. The parent of a lone name is the empty path.
std::optional<std::string_view> parent(std::string_view path, Style style = native_style);

// The final component when it is a name; none for a root, a prefix, "." or "..".
std::optional<std::string_view> file_name(std::string_view path, Style style = native_style);

// The final name without its last extension: the part before its last '.', unless that '.'
// is the name's first character (".profile" is its own stem); a name without '.' is its own.
std::optional<std::string_view> stem(std::string_view path, Style style = native_style);

// The text after the final name's last '.', unless that '.' is its first character; empty for
// a name ending in '.'; none without one.
std::optional<std::string_view> extension(std::string_view path, Style style = native_style);

// `name` joined to `folder`: a separator goes between them unless the folder is empty, already
// ends with one or (Windows) is a bare drive such as C:. A name that is absolute replaces the
// folder; on Windows a name with a root but no prefix keeps only the folder's prefix.
std::string join(std::string_view folder, std::string_view name, Style style = native_style);

// One crumb of a path bar: the text shown and the path it opens.
struct Crumb {
    std::string label;
    std::string path;

    friend bool operator==(const Crumb&, const Crumb&) = default;
};

// The crumbs of `path`, from the top down: the prefix as written, "/" for the root, then one per
// name. The path is rebuilt component by component ("." and ".." go into it without a crumb of
// their own), each joined with the style's separator, except directly after the root and after
// a bare drive. An empty path has none.
std::vector<Crumb> crumbs(std::string_view path, Style style = native_style);

}  // namespace noctavel_gui::controller::paths
