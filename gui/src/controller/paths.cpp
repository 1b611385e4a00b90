#include "paths.hpp"

namespace noctavel_gui::controller::paths {

namespace {

// What stands before a path's root. POSIX paths have none.
struct Prefix {
    std::size_t length = 0;  // 0: no prefix
    bool verbatim = false;   // \\?\...: only '\' separates after it, and "." stays
    bool drive = false;      // a bare drive designator such as C:
    // Every prefix but a drive stands for a root of its own: a name after it is not relative.
    bool implicit_root() const { return length > 0 && !drive; }
};

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the text up to the first separator (or the whole text).
std::size_t component_length(std::string_view text, bool verbatim) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\\' || (!verbatim && text[i] == '/')) return i;
    return text.size();
}

// The next component after a separator-led start: its length and the offset past the separator
// that ends it (or the end of the text).
std::pair<std::size_t, std::size_t> next_component(std::string_view text, std::size_t at, bool verbatim) {
    const std::size_t length = component_length(text.substr(at), verbatim);
    const std::size_t after = at + length;
    return {length, after < text.size() ? after + 1 : after};
}

// The Windows prefix of `path`: \\?\UNC\server\share, \\?\C:, \\?\name, \\.\device,
// \\server\share or C:. The leading "\\" and the marks after it may be written with '/',
// except that a verbatim prefix must be written with '\' alone.
Prefix windows_prefix(std::string_view path) {
    Prefix prefix;
    if (path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1])) {
        if (path.substr(0, 4) == R"(\\?\)") {
            prefix.verbatim = true;
            const std::string_view rest = path.substr(4);
            if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_windows_separator(rest[3])) {
                const auto [server, after_server] = next_component(path, 8, true);
                const auto [share, after_share] = next_component(path, after_server, true);
                (void)after_share;
                prefix.length = 8 + server + (share > 0 ? 1 + share : 0);
            } else if (rest.size() >= 3 && is_ascii_letter(rest[0]) && rest[1] == ':' && rest[2] == '\\') {
                prefix.length = 6;
            } else {
                prefix.length = 4 + component_length(rest, true);
            }
            return prefix;
        }
        if (path.size() >= 4 && path[2] == '.' && is_windows_separator(path[3])) {
            prefix.length = 4 + component_length(path.substr(4), false);
            return prefix;
        }
        const auto [server, after_server] = next_component(path, 2, false);
        const auto [share, after_share] = next_component(path, after_server, false);
        (void)after_share;
        if (server > 0 && share > 0) prefix.length = 2 + server + 1 + share;
        return prefix;
    }
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        prefix.length = 2;
        prefix.drive = true;
    }
    return prefix;
}

Prefix prefix_of(std::string_view path, Style style) {
    return style == Style::windows ? windows_prefix(path) : Prefix{};
}

bool is_separator(char c, Style style, bool verbatim) {
    if (style == Style::posix) return c == '/';
    return c == '\\' || (!verbatim && c == '/');
}

char separator_of(Style style) { return style == Style::windows ? '\\' : '/'; }

bool has_physical_root(std::string_view path, const Prefix& prefix, Style style) {
    return prefix.length < path.size() && is_separator(path[prefix.length], style, prefix.verbatim);
}

std::optional<Component> last_component(std::string_view path, Style style) {
    const std::vector<Component> all = components(path, style);
    if (all.empty()) return std::nullopt;
    return all.back();
}

// The final name split at its last '.': the stem and, when there is one, the extension.
std::pair<std::string_view, std::optional<std::string_view>> split_at_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::vector<Component> components(std::string_view path, Style style) {
    using Kind = Component::Kind;
    std::vector<Component> result;
    const Prefix prefix = prefix_of(path, style);
    std::size_t at = prefix.length;
    if (prefix.length > 0) result.push_back({Kind::prefix, path.substr(0, prefix.length), prefix.length});

    const bool physical_root = has_physical_root(path, prefix, style);
    if (physical_root) {
        result.push_back({Kind::root, path.substr(at, 1), at + 1});
        ++at;
    } else if (prefix.implicit_root() && !prefix.verbatim) {
        result.push_back({Kind::root, std::string_view(), at});
    } else if (!prefix.implicit_root()) {
        // A leading "." of a relative path is kept; anywhere else it names nothing.
        const std::string_view body = path.substr(at);
        if (!body.empty() && body[0] == '.' &&
            (body.size() == 1 || is_separator(body[1], style, prefix.verbatim))) {
            result.push_back({Kind::current, body.substr(0, 1), at + 1});
            ++at;
        }
    }

    while (at < path.size()) {
        std::size_t end = at;
        while (end < path.size() && !is_separator(path[end], style, prefix.verbatim)) ++end;
        const std::string_view piece = path.substr(at, end - at);
        if (piece == "..")
            result.push_back({Kind::parent, piece, end});
        else if (piece == ".") {
            if (prefix.verbatim) result.push_back({Kind::current, piece, end});
        } else if (!piece.empty())
            result.push_back({Kind::normal, piece, end});
        at = end + 1;
    }
    return result;
}

std::optional<std::string_view> parent(std::string_view path, Style style) {
    using Kind = Component::Kind;
    const std::vector<Component> all = components(path, style);
    if (all.empty()) return std::nullopt;
    const Kind last = all.back().kind;
    if (last == Kind::prefix || last == Kind::root) return std::nullopt;
    return path.substr(0, all.size() > 1 ? all[all.size() - 2].end : 0);
}

std::optional<std::string_view> file_name(std::string_view path, Style style) {
    const auto last = last_component(path, style);
    if (!last || last->kind != Component::Kind::normal) return std::nullopt;
    return last->text;
}

std::optional<std::string_view> stem(std::string_view path, Style style) {
    const auto name = file_name(path, style);
    if (!name) return std::nullopt;
    return split_at_dot(*name).first;
}

std::optional<std::string_view> extension(std::string_view path, Style style) {
    const auto name = file_name(path, style);
    if (!name) return std::nullopt;
    return split_at_dot(*name).second;
}

std::string join(std::string_view folder, std::string_view name, Style style) {
    if (style == Style::posix) {
        if (!name.empty() && name.front() == '/') return std::string(name);
        std::string result(folder);
        if (!folder.empty() && folder.back() != '/') result += '/';
        result += name;
        return result;
    }

    const Prefix folder_prefix = windows_prefix(folder);
    const Prefix name_prefix = windows_prefix(name);
    // A name with a prefix of its own (C:x, \\server\share\x) or an absolute one replaces the folder.
    if (name_prefix.length > 0) return std::string(name);
    // A name with a root but no prefix (\x) keeps the folder's drive or share alone.
    if (has_physical_root(name, name_prefix, style)) {
        std::string result(folder.substr(0, folder_prefix.length));
        result += name;
        return result;
    }
    std::string result(folder);
    const bool bare_drive = folder_prefix.drive && folder_prefix.length == folder.size();
    if (!folder.empty() && !is_windows_separator(folder.back()) && !bare_drive) result += '\\';
    result += name;
    return result;
}

std::vector<Crumb> crumbs(std::string_view path, Style style) {
    using Kind = Component::Kind;
    std::vector<Crumb> result;
    std::string rebuilt;
    bool separator_due = false;  // false at the start, after the root and after a bare drive
    for (const Component& component : components(path, style)) {
        switch (component.kind) {
            case Kind::prefix:
                rebuilt += component.text;
                separator_due = !prefix_of(component.text, style).drive;
                result.push_back({std::string(component.text), rebuilt});
                break;
            case Kind::root:
                rebuilt += separator_of(style);
                separator_due = false;
                result.push_back({"/", rebuilt});
                break;
            case Kind::current:
            case Kind::parent:
            case Kind::normal:
                if (separator_due) rebuilt += separator_of(style);
                rebuilt += component.text;
                separator_due = true;
                if (component.kind == Kind::normal) result.push_back({std::string(component.text), rebuilt});
                break;
        }
    }
    return result;
}

}  // namespace noctavel_gui::controller::paths
