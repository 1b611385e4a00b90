// What both browsers make of a folder: the rows and crumbs that the App shows, each with the
// system's own path beside its text, and the check of a folder typed into a path field.
#pragma once

#include <QString>
#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "fs_browser.hpp"
#include "list_models.hpp"

namespace noctavel_gui::controller {

// The crumbs a browser shows, with the folder each one opens as the system spells it.
struct ShownCrumbs {
    std::shared_ptr<BreadcrumbModel> model;
    std::vector<std::filesystem::path> paths;  // one per row of the model
};

// A folder listed for a browser.
struct FolderView {
    std::vector<FileEntry> rows;
    std::vector<std::filesystem::path> row_paths;  // one per row
    ShownCrumbs crumbs;
};

// Lists `path` (the empty path: the computer root) and cuts it into crumbs; on failure, the
// listing's French message.
std::expected<FolderView, QString> view_folder(const std::filesystem::path& path);

// One listing record as a row of the App: the texts copied, not ticked.
FileEntry entry_info_to_file_entry(fs_browser::EntryInfo&& info);

// The folder one step up from `path`, taken by its text: its parent, or the computer root (the
// empty path) when it has none, as from "/".
std::filesystem::path folder_above(const std::filesystem::path& path);

// The folder a click on a crumb opens, given the crumb's path text: the path kept for the crumb
// shown now with that text, or for a text that no crumb shows, the text's own bytes.
std::filesystem::path crumb_target(const ShownCrumbs& crumbs, const QString& text);

// A folder typed into a path field and sent with Enter: the text with its blanks (Unicode
// White_Space) trimmed at both ends, when it leads to a folder (links followed); otherwise the
// error line's text: "Chemin introuvable : " and the system's error, or "Ce chemin n'est pas un
// dossier.".
std::expected<std::filesystem::path, QString> typed_folder(const QString& text);

}  // namespace noctavel_gui::controller
