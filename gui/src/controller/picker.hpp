// The source picker and the selection list: their state, the picker's listing, the ticks, the
// selection's duplicate rule and the handlers of the picker's callbacks.
#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "list_models.hpp"
#include "listing.hpp"

namespace noctavel_gui {
class App;
}

namespace noctavel_gui::controller {

// What the controller keeps of the source picker and of the selection list. UI thread only.
//
// Every row of both lists shows text; beside the rows the state keeps the paths as the system
// spells them, and uses those to read metadata and to run the operations, so that a name that
// is not valid UTF-8 can still be chosen.
struct PickerState {
    std::shared_ptr<FileEntryModel> entries;            // the model behind picker_entries
    std::shared_ptr<SelectedItemModel> selected_items;  // the model behind selected_items
    std::filesystem::path current_dir;                  // folder last listed; empty: the computer root
    std::optional<int> anchor;                          // where a Shift range starts
    // The system's path of each selected item, in the order of selected_items: what the
    // operations are run on.
    std::vector<std::filesystem::path> selected_paths;
    std::vector<std::filesystem::path> entry_paths;  // the system's path of each row of entries
    ShownCrumbs crumbs;                              // the crumbs behind picker_breadcrumb
    // A double click has just entered a folder: the release that completed it comes next, and
    // belongs to the folder left, not to the one listed.
    bool entered_by_double_click = false;
};

// Lists `path` into the picker; a failure shows in the picker's error line and changes
// nothing else.
void navigate_to(App& app, PickerState& picker, const std::filesystem::path& path);

// Replaces row `row` by a copy ticked or not as `value` says; nothing for a row outside.
void toggle_single(FileEntryModel& entries, int row, bool value);

// The number of ticked rows.
int count_selected(const FileEntryModel& entries);

// Appends to the selection list each path that leads somewhere (links followed) and that the
// list does not hold yet, in order. A path is the same as another when the system spells it with
// the same bytes.
void add_paths_to_selection(PickerState& picker, std::span<const std::filesystem::path> paths);

// The handlers of the picker's callbacks and of the selection list's remove mark.
void picker_open(App& app, PickerState& picker);
void picker_navigate(App& app, PickerState& picker, const QString& path);
void picker_go_up(App& app, PickerState& picker);
void picker_path_submitted(App& app, PickerState& picker, const QString& text);
void picker_row_pointer(App& app, PickerState& picker, int row, bool ctrl, bool shift);
void picker_row_double_clicked(App& app, PickerState& picker, int row);
void picker_validate(PickerState& picker);
void picker_cancel();
void remove_selected_item(PickerState& picker, int index);

}  // namespace noctavel_gui::controller
