// The source picker and the selection list: their state, the picker's listing and the
// handlers of the picker's callbacks.
#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "list_models.hpp"

namespace noctavel_gui {
class App;
}

namespace noctavel_gui::controller {

// What the controller keeps of the source picker and of the selection list. UI thread only.
struct PickerState {
    std::shared_ptr<FileEntryModel> entries;            // the model behind picker_entries
    std::shared_ptr<SelectedItemModel> selected_items;  // the model behind selected_items
    std::filesystem::path current_dir;                  // folder last listed; empty: the computer root
    std::optional<int> anchor;                          // where a Shift range starts
    std::vector<std::filesystem::path> selected_paths;  // the system's own path of each row, in row order
};

// Lists `path` into the picker; a failure shows in the picker's error line.
void navigate_to(App& app, PickerState& picker, const std::filesystem::path& path);

// Appends the acceptable paths to the selection list, in order.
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
