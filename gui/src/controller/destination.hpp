// The destination browser: its state, the proposed output names and the handlers of its
// callbacks.
#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "list_models.hpp"

namespace noctavel_gui {
class App;
}

namespace noctavel_gui::controller {

struct PickerState;

// What the controller keeps of the destination browser. UI thread only.
struct DestState {
    std::shared_ptr<FileEntryModel> entries;      // the model behind dest_entries
    std::filesystem::path current_dir;            // folder last listed; empty: the computer root
    QString filename;                             // the output name as last proposed, clicked or typed
    std::optional<std::filesystem::path> output;  // fixed by dest_confirm, cleared by a change of mode
};

// The proposed container of an encryption of `paths` (never empty), and the proposed folder of
// a restore of `archive`.
std::filesystem::path default_output_path(std::span<const std::filesystem::path> paths);
std::filesystem::path default_decrypt_dir(const std::filesystem::path& archive);

void dest_open(App& app, PickerState& picker, DestState& dest);
void dest_navigate(App& app, DestState& dest, const QString& path);
void dest_go_up(App& app, DestState& dest);
void dest_path_submitted(App& app, DestState& dest, const QString& text);
void dest_row_clicked(App& app, DestState& dest, int row);
void dest_row_double_clicked(App& app, DestState& dest, int row);
void dest_filename_edited(DestState& dest, const QString& text);
void dest_confirm(DestState& dest);

}  // namespace noctavel_gui::controller
