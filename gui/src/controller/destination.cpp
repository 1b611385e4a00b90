/*
 * Runs the browser in which the output location is chosen. dest_open proposes a name from the
 * picker's selection and lists the folder it belongs in; the navigation handlers work out a folder
 * and pass it to navigate_dest_to, which replaces paths, rows and crumbs together; dest_confirm
 * joins the folder shown with the name. The name is held both as text and as system bytes, and the
 * two are written together.
 */
#include "destination.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "app.hpp"
#include "fs_browser.hpp"
#include "paths.hpp"
#include "picker.hpp"

namespace noctavel_gui::controller {

namespace fs = std::filesystem;

namespace {

// The name field takes the last name of `path` (nothing when it has none).
void set_filename_from(App& app, DestState& dest, const fs::path& path) {
    const fs::path name(paths::file_name(path.native()).value_or(std::string_view()));
    dest.filename = fs_browser::display_text(name.native());
    dest.filename_os = name;
    app.set_dest_filename(dest.filename);
}

// Also guards entry_paths, which is filled from the same view as entries, and makes the casts of
// row to size_t below valid.
bool holds_row(const DestState& dest, int row) { return row >= 0 && row < dest.entries->count(); }

}  // namespace

fs::path default_output_path(std::span<const fs::path> paths) {
    const fs::path& first = paths.front();
    std::string name = "archive.enc";
    // A single notes.txt gives notes.txt.enc, its own extension kept; two or more paths give
    // archive.enc beside the first.
    if (paths.size() == 1)
        if (const auto own = paths::file_name(first.native())) name = std::string(*own) + ".enc";
    return paths::join(folder_above(first).native(), name);
}

fs::path default_decrypt_dir(const fs::path& archive) {
    const std::string stem(paths::stem(archive.native()).value_or("archive"));
    return paths::join(folder_above(archive).native(), stem + "_dechiffre");
}

void navigate_dest_to(App& app, DestState& dest, const fs::path& path) {
    // The folder is listed before any field is touched, so on failure the rows, their paths and
    // current_dir still describe the same folder.
    auto view = view_folder(path);
    if (!view) {
        app.set_dest_error(view.error());
        return;
    }
    dest.current_dir = path;
    dest.entry_paths = std::move(view->row_paths);
    dest.entries->replace_all(std::move(view->rows));
    dest.crumbs = std::move(view->crumbs);
    app.set_dest_breadcrumb(dest.crumbs.model);
    app.set_dest_path_input(fs_browser::display_text(path.native()));
    app.set_dest_error(QString());
}

void dest_open(App& app, PickerState& picker, DestState& dest) {
    const std::vector<fs::path>& selected = picker.selected_paths;
    if (selected.empty()) return;
    const fs::path proposed =
        app.get_is_encrypt_mode() ? default_output_path(selected) : default_decrypt_dir(selected.front());
    const fs::path folder = folder_above(proposed);
    // Set before the listing, so the proposed name stands even when the folder cannot be listed.
    set_filename_from(app, dest, proposed);
    navigate_dest_to(app, dest, folder);
}

void dest_navigate(App& app, DestState& dest, const QString& path) {
    const fs::path folder = crumb_target(dest.crumbs, path);
    navigate_dest_to(app, dest, folder);
}

void dest_go_up(App& app, DestState& dest) {
    // The empty path is the computer root, which has nothing above it.
    if (dest.current_dir.empty()) return;
    navigate_dest_to(app, dest, folder_above(dest.current_dir));
}

void dest_path_submitted(App& app, DestState& dest, const QString& text) {
    const auto folder = typed_folder(text);
    if (!folder) {
        app.set_dest_error(folder.error());
        return;
    }
    navigate_dest_to(app, dest, *folder);
}

void dest_row_clicked(App& app, DestState& dest, int row) {
    if (!holds_row(dest, row) || dest.entries->at(row).is_dir) return;
    const fs::path& file = dest.entry_paths[static_cast<std::size_t>(row)];
    set_filename_from(app, dest, file);
}

void dest_row_double_clicked(App& app, DestState& dest, int row) {
    if (!holds_row(dest, row) || !dest.entries->at(row).is_dir) return;
    // A copy, not a reference: navigate_dest_to replaces entry_paths and still reads its path
    // argument afterwards.
    const fs::path folder = dest.entry_paths[static_cast<std::size_t>(row)];
    navigate_dest_to(app, dest, folder);
}

// Typed text replaces the system's bytes as well, so a proposed name that was not valid UTF-8
// loses its original bytes once it is edited.
void dest_filename_edited(DestState& dest, const QString& text) {
    dest.filename = text;
    dest.filename_os = fs_browser::path_from_text(text);
}

void dest_confirm(DestState& dest) {
    if (dest.filename_os.empty()) return;
    dest.output = fs::path(paths::join(dest.current_dir.native(), dest.filename_os.native()));
}

}  // namespace noctavel_gui::controller
