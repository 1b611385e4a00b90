// File-system browsing for the two in-app browsers: a folder's entries, or the computer root
// with its drives, as records with French size and type labels; the crumbs of a path bar; the
// metadata that a chosen path leads to. It knows nothing of the user interface; every call is
// synchronous and keeps no state.
//
// Every record keeps the system's own path beside its text: a name that is not valid UTF-8 is
// shown with U+FFFD, and still opened, stat'ed and handed on with its real bytes.
#pragma once

#include <QString>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "noctavel_core/errors.hpp"
#include "paths.hpp"

namespace noctavel_gui::controller::fs_browser {

// One entry of a listing.
struct EntryInfo {
    QString name;  // the text shown
    QString path;  // the entry's full path as text
    QString size;  // size label, "—" for a folder or a drive
    QString kind;  // type label
    bool is_dir = false;
    std::filesystem::path os_path;  // the entry's full path as the system spells it
};

// One crumb of a path bar.
struct BreadcrumbSegment {
    QString label;
    QString path;  // the folder the crumb opens, as text; empty for the computer root
    std::filesystem::path os_path;
};

// The text of a path or a name: its UTF-8, every invalid sequence replaced by U+FFFD.
QString display_text(std::string_view bytes);

// The path a text names: its UTF-8 bytes.
std::filesystem::path path_from_text(const QString& text);

// What a path leads to, links followed.
struct Target {
    bool is_dir = false;
    std::uint64_t size = 0;
};
std::expected<Target, noctavel_core::IoError> metadata(const std::filesystem::path& path);

// The entries of the folder `path`, links not followed: the folders, then the files (links,
// pipes, sockets and devices among them), each group sorted by its lower-cased name. A file
// whose own metadata cannot be read (in a folder that may be read but not searched) is listed
// with its size unknown, "—". The empty path lists the computer root. A folder that cannot be
// opened gives "Impossible d'ouvrir ce dossier : " and the system's error text.
std::expected<std::vector<EntryInfo>, QString> list_directory(const std::filesystem::path& path);

// The size label: "0 o" to "1023 o", then one decimal of Ko, Mo, Go or To with a point, rounded
// to nearest with ties to even, whatever the user's locale.
QString format_size(std::uint64_t bytes);

// "Fichier" followed by the upper-cased extension of the path's last component, or "Fichier"
// alone when it has none, an empty one or one that is not valid UTF-8.
QString extension_label(std::string_view path, paths::Style style = paths::native_style);

// The crumbs of `path`: "Poste de travail" (the computer root, empty path) first, then those of
// the path itself.
std::vector<BreadcrumbSegment> breadcrumb_segments(std::string_view path,
                                                   paths::Style style = paths::native_style);

// The computer root. Its drives are "/" and the removable and mounted volumes: the mount points
// of the mount table (the text of /proc/self/mounts) under /media, /run/media and /mnt, octal
// escapes decoded, each once, in byte order.
std::vector<std::filesystem::path> mounted_volumes(std::string_view mount_table);

// "/" then the mounted volumes of `mount_table`, each kept when `is_folder` says it leads to a
// folder; one "Lecteur" row each, named "Disque local (<mount point>)".
using FolderTest = std::function<bool(const std::filesystem::path&)>;
std::vector<EntryInfo> computer_root(std::string_view mount_table, const FolderTest& is_folder);

}  // namespace noctavel_gui::controller::fs_browser
