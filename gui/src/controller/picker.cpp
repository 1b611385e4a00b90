#include "picker.hpp"

#include "app.hpp"

namespace noctavel_gui::controller {

void navigate_to(App&, PickerState&, const std::filesystem::path&) {}

void add_paths_to_selection(PickerState&, std::span<const std::filesystem::path>) {}

void picker_open(App&, PickerState&) {}
void picker_navigate(App&, PickerState&, const QString&) {}
void picker_go_up(App&, PickerState&) {}
void picker_path_submitted(App&, PickerState&, const QString&) {}
void picker_row_pointer(App&, PickerState&, int, bool, bool) {}
void picker_row_double_clicked(App&, PickerState&, int) {}
void picker_validate(PickerState&) {}
void picker_cancel() {}
void remove_selected_item(PickerState&, int) {}

}  // namespace noctavel_gui::controller
