// Splitting of path texts into components, under the POSIX and the Windows rules.
#include <string>

#include "archive/archive_internal.hpp"

namespace noctavel_core::archive {

namespace {

bool is_separator(char c, PathRules rules) noexcept {
    return c == '/' || (rules == PathRules::Windows && c == '\\');
}

bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Calls `visit(component)` for every component of a relative path text, empty components
// and "." components after the first left out.
template <class Visit>
void for_each_component(std::string_view path, PathRules rules, Visit visit) {
    std::size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end], rules)) ++end;
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && (first || component != ".")) visit(component);
        first = false;
        start = end + 1;
    }
}

}  // namespace

std::expected<std::string, ArchiveError> validate_relative_path_with(std::string_view path, PathRules rules) {
    const auto refuse = [&] { return std::unexpected(ArchiveError::unsafe_path(std::string(path))); };
    if (path.empty()) return refuse();
    if (rules == PathRules::Windows && path.size() >= 2) {
        // Two leading separators open a network share ("\\server\share"), a device ("\\.\")
        // or a verbatim path ("\\?\"); a letter and a colon name a drive.
        if (is_separator(path[0], rules) && is_separator(path[1], rules)) return refuse();
        if (is_ascii_letter(path[0]) && path[1] == ':') return refuse();
    }
    if (is_separator(path[0], rules)) return refuse();

    std::string relative;
    bool safe = true;
    bool first = true;
    for_each_component(path, rules, [&](std::string_view component) {
        // No file system takes a NUL inside a name, and the system calls would cut it there.
        if ((first && component == ".") || component == ".." ||
            component.find('\0') != std::string_view::npos)
            safe = false;
        first = false;
        if (!relative.empty()) relative += '/';
        relative += component;
    });
    if (!safe) return refuse();
    return relative;
}

std::expected<std::filesystem::path, ArchiveError> validate_relative_path(std::string_view path) {
    auto relative = validate_relative_path_with(path, kNativePathRules);
    if (!relative) return std::unexpected(relative.error());
    return std::filesystem::path(std::move(*relative));
}

namespace detail {

std::optional<std::string> source_file_name(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::string_view last;
    bool any = false;
    for_each_component(text, kNativePathRules, [&](std::string_view component) {
        last = component;
        any = true;
    });
    // A rooted path's leading separator is no component, so "/" has none.
    if (!any || last == "." || last == "..") return std::nullopt;
    return std::string(last);
}

}  // namespace detail

}  // namespace noctavel_core::archive
