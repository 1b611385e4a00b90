// The destination browser: its state, the proposed output names and the handlers of its
// callbacks.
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

struct PickerState;

// What the controller keeps of the destination browser. UI thread only.
struct DestState {
    std::shared_ptr<FileEntryModel> entries;      // the model behind dest_entries
    std::filesystem::path current_dir;            // folder last listed; empty: the computer root
    QString filename;                             // the output name as last proposed, clicked or typed
    std::optional<std::filesystem::path> output;  // fixed by dest_confirm, cleared by a change of mode
    // The same name as the system spells it: a proposal made from a selected item, or a file
    // clicked in the listing, keeps bytes that are not valid UTF-8.
    std::filesystem::path filename_os;
    std::vector<std::filesystem::path> entry_paths;  // the system's path of each row of entries
    ShownCrumbs crumbs;                              // the crumbs behind dest_breadcrumb
};

// The proposed container for `paths` (never empty): beside the first path, named after it with
// ".enc" appended when it is alone and has a name, "archive.enc" otherwise.
std::filesystem::path default_output_path(std::span<const std::filesystem::path> paths);

// The proposed restore folder for an archive: beside it, its name without its last extension
// followed by "_dechiffre" ("archive_dechiffre" when the path has no name).
std::filesystem::path default_decrypt_dir(const std::filesystem::path& archive);

// Lists `path` into the destination browser; a failure shows in its error line and changes
// nothing else.
void navigate_dest_to(App& app, DestState& dest, const std::filesystem::path& path);

void dest_open(App& app, PickerState& picker, DestState& dest);
void dest_navigate(App& app, DestState& dest, const QString& path);
void dest_go_up(App& app, DestState& dest);
void dest_path_submitted(App& app, DestState& dest, const QString& text);
void dest_row_clicked(App& app, DestState& dest, int row);
void dest_row_double_clicked(App& app, DestState& dest, int row);
void dest_filename_edited(DestState& dest, const QString& text);
// Fixes the output: the folder shown joined with the name. A confirm with an empty name would
// make that folder itself the output; it changes nothing.
void dest_confirm(DestState& dest);

}  // namespace noctavel_gui::controller
