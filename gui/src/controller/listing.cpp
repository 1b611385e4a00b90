/*
 * Turns a folder listing into what a browser shows, keeping two parallel forms of each entry and
 * crumb: text for display and the path in the system's own spelling. Opening a crumb goes back
 * through the kept path, and only text that matches no crumb is converted. Failures travel as a
 * QString in the unexpected value.
 */
#include "listing.hpp"

#include <string_view>
#include <utility>

#include "paths.hpp"

namespace noctavel_gui::controller {

namespace fs = std::filesystem;

fs::path folder_above(const fs::path& path) {
    // For "/home/a" this gives "/home"; "/" and "a" both give the empty path, the first through
    // the fallback.
    return fs::path(paths::parent(path.native()).value_or(std::string_view()));
}

std::expected<FolderView, QString> view_folder(const fs::path& path) {
    auto listed = fs_browser::list_directory(path);
    if (!listed) return std::unexpected(std::move(listed.error()));

    FolderView view;
    view.rows.reserve(listed->size());
    view.row_paths.reserve(listed->size());
    for (fs_browser::EntryInfo& info : *listed) {
        // Both vectors grow once per entry, so index i means the same entry in each; the
        // conversion then moves out the remaining texts.
        view.row_paths.push_back(std::move(info.os_path));
        view.rows.push_back(entry_info_to_file_entry(std::move(info)));
    }

    std::vector<BreadcrumbSegment> crumbs;
    for (fs_browser::BreadcrumbSegment& segment : fs_browser::breadcrumb_segments(path.native())) {
        crumbs.push_back({std::move(segment.path), std::move(segment.label)});
        view.crumbs.paths.push_back(std::move(segment.os_path));
    }
    view.crumbs.model = std::make_shared<BreadcrumbModel>(std::move(crumbs));
    return view;
}

FileEntry entry_info_to_file_entry(fs_browser::EntryInfo&& info) {
    return FileEntry{std::move(info.path), std::move(info.kind), std::move(info.name),
                     std::move(info.size), info.is_dir,          false};
}

fs::path crumb_target(const ShownCrumbs& crumbs, const QString& text) {
    if (crumbs.model) {
        const std::vector<BreadcrumbSegment>& rows = crumbs.model->rows();
        // The second bound keeps the index valid in paths too, and the first match wins.
        for (std::size_t i = 0; i < rows.size() && i < crumbs.paths.size(); ++i)
            if (rows[i].path == text) return crumbs.paths[i];
    }
    return fs_browser::path_from_text(text);
}

std::expected<fs::path, QString> typed_folder(const QString& text) {
    fs::path path = fs_browser::path_from_text(text.trimmed());
    const auto target = fs_browser::metadata(path);
    if (!target)
        return std::unexpected(QStringLiteral("Chemin introuvable : ") +
                               QString::fromStdString(target.error().text()));
    if (!target->is_dir) return std::unexpected(QStringLiteral("Ce chemin n'est pas un dossier."));
    return path;
}

}  // namespace noctavel_gui::controller
