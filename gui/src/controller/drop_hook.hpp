// The hook through which files and folders dropped on the window join the selection.
#pragma once

#include <QUrl>
#include <filesystem>
#include <memory>
#include <optional>

class QQuickWindow;

namespace noctavel_gui::controller {

struct PickerState;

// The local file path a dropped URL names, with the bytes the system gave (a name that is not
// valid UTF-8 keeps its bytes); none for a URL that is not a local file.
std::optional<std::filesystem::path> dropped_path(const QUrl& url);

// Filters the window's events: the files and folders of one drop go to add_paths_to_selection
// together, in the order the drop lists them, and every event then goes on as usual. The hook
// lives as long as the window.
void install_drop_hook(QQuickWindow& window, std::shared_ptr<PickerState> picker);

}  // namespace noctavel_gui::controller
