#include "destination.hpp"

#include "app.hpp"
#include "picker.hpp"

namespace noctavel_gui::controller {

std::filesystem::path default_output_path(std::span<const std::filesystem::path>) { return {}; }
std::filesystem::path default_decrypt_dir(const std::filesystem::path&) { return {}; }

void dest_open(App&, PickerState&, DestState&) {}
void dest_navigate(App&, DestState&, const QString&) {}
void dest_go_up(App&, DestState&) {}
void dest_path_submitted(App&, DestState&, const QString&) {}
void dest_row_clicked(App&, DestState&, int) {}
void dest_row_double_clicked(App&, DestState&, int) {}
void dest_filename_edited(DestState&, const QString&) {}
void dest_confirm(DestState&) {}

}  // namespace noctavel_gui::controller
