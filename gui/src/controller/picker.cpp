#include "picker.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "app.hpp"
#include "fs_browser.hpp"
#include "paths.hpp"

namespace noctavel_gui::controller {

namespace fs = std::filesystem;

namespace {

// navigate_to, telling whether the folder was listed.
bool list_into_picker(App& app, PickerState& picker, const fs::path& path) {
    // The listing is complete before any state is touched, so after a failure the former rows,
    // paths and crumbs still match one another.
    auto view = view_folder(path);
    if (!view) {
        app.set_picker_error(view.error());
        return false;
    }
    picker.current_dir = path;
    // The anchor is a row number of the folder left; kept, it would start a Shift range at an
    // unrelated row.
    picker.anchor.reset();
    picker.entered_by_double_click = false;
    picker.entry_paths = std::move(view->row_paths);
    picker.entries->replace_all(std::move(view->rows));
    picker.crumbs = std::move(view->crumbs);
    app.set_picker_breadcrumb(picker.crumbs.model);
    app.set_picker_path_input(fs_browser::display_text(path.native()));
    app.set_picker_error(QString());
    app.set_picker_selected_count(0);
    return true;
}

bool holds_row(const FileEntryModel& entries, int row) { return row >= 0 && row < entries.count(); }

}  // namespace

void navigate_to(App& app, PickerState& picker, const fs::path& path) { list_into_picker(app, picker, path); }

// Sets the tick rather than flipping it: a caller that wants a flip passes the negated state.
void toggle_single(FileEntryModel& entries, int row, bool value) {
    if (!holds_row(entries, row)) return;
    FileEntry entry = entries.at(row);
    entry.selected = value;
    entries.set_row(row, std::move(entry));
}

int count_selected(const FileEntryModel& entries) {
    const std::vector<FileEntry>& rows = entries.rows();
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const FileEntry& e) { return e.selected; }));
}

void add_paths_to_selection(PickerState& picker, std::span<const fs::path> paths) {
    std::unordered_set<std::string> held;
    held.reserve(picker.selected_paths.size() + paths.size());
    for (const fs::path& path : picker.selected_paths) held.insert(path.native());

    // The new items join the list in one insertion, however many there are.
    std::vector<SelectedItem> joining;
    for (const fs::path& path : paths) {
        if (held.contains(path.native())) continue;
        const auto target = fs_browser::metadata(path);
        if (!target) continue;
        const QString text = fs_browser::display_text(path.native());
        const auto name = paths::file_name(path.native());
        joining.push_back(SelectedItem{
            text, name ? fs_browser::display_text(*name) : text,
            target->is_dir ? QStringLiteral("—") : fs_browser::format_size(target->size), target->is_dir});
        picker.selected_paths.push_back(path);
        held.insert(path.native());
    }
    picker.selected_items->append_all(std::move(joining));
}

void picker_open(App& app, PickerState& picker) {
    const fs::path folder = picker.current_dir;
    navigate_to(app, picker, folder);
}

void picker_navigate(App& app, PickerState& picker, const QString& path) {
    // Held by value, since navigating replaces the crumbs it was found in.
    const fs::path folder = crumb_target(picker.crumbs, path);
    navigate_to(app, picker, folder);
}

void picker_go_up(App& app, PickerState& picker) {
    // An empty folder is the computer root, which has nothing above it.
    if (picker.current_dir.empty()) return;
    navigate_to(app, picker, folder_above(picker.current_dir));
}

void picker_path_submitted(App& app, PickerState& picker, const QString& text) {
    const auto folder = typed_folder(text);
    if (!folder) {
        app.set_picker_error(folder.error());
        return;
    }
    navigate_to(app, picker, *folder);
}

void picker_row_pointer(App& app, PickerState& picker, int row, bool ctrl, bool shift) {
    // The release that completed a double click which entered a folder was aimed at a row of the
    // folder left: it ticks nothing in the new one.
    if (std::exchange(picker.entered_by_double_click, false)) return;
    FileEntryModel& entries = *picker.entries;
    if (!holds_row(entries, row)) return;

    // Tested before Ctrl, so both keys together act as Shift. With the anchor at 5, a Shift click
    // on row 2 ticks rows 2 to 5.
    if (shift) {
        if (picker.anchor) {
            // A range from the anchor is added; nothing is unticked and the anchor stays.
            for (int i = std::min(*picker.anchor, row); i <= std::max(*picker.anchor, row); ++i)
                toggle_single(entries, i, true);
        } else {
            toggle_single(entries, row, true);
            picker.anchor = row;
        }
    } else if (ctrl) {
        toggle_single(entries, row, !entries.at(row).selected);
        picker.anchor = row;
    } else {
        // Only the rows whose tick changes are rewritten.
        for (int i = 0; i < entries.count(); ++i)
            if (entries.at(i).selected != (i == row)) toggle_single(entries, i, i == row);
        picker.anchor = row;
    }
    app.set_picker_selected_count(count_selected(entries));
}

void picker_row_double_clicked(App& app, PickerState& picker, int row) {
    if (!holds_row(*picker.entries, row) || !picker.entries->at(row).is_dir) return;
    // A copy, because list_into_picker replaces entry_paths and reads its path again afterwards; a
    // reference into the vector would dangle.
    const fs::path folder = picker.entry_paths[static_cast<std::size_t>(row)];
    // Set after the listing, which clears the mark, and only on success: after a failure the old
    // rows stand and the next release must act on them.
    if (list_into_picker(app, picker, folder)) picker.entered_by_double_click = true;
}

void picker_validate(PickerState& picker) {
    std::vector<fs::path> ticked;
    const std::vector<FileEntry>& rows = picker.entries->rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].selected) ticked.push_back(picker.entry_paths[i]);
    add_paths_to_selection(picker, ticked);
}

void picker_cancel() {}

void remove_selected_item(PickerState& picker, int index) {
    // The path goes only if the model reports its row removed, which keeps the two lists in step.
    if (picker.selected_items->remove(index))
        picker.selected_paths.erase(picker.selected_paths.begin() + index);
}

}  // namespace noctavel_gui::controller
