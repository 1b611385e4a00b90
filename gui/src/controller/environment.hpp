// The process environment as the controller reads it at start-up.
#pragma once

#include <filesystem>
#include <functional>

namespace noctavel_gui::controller {

// A getenv: the variable's value, or null when it is absent. Tests pass a table of their own.
using EnvLookup = std::function<const char*(const char*)>;

// The folder both browsers start from: the user's home folder, taken as the system gives it
// (bytes unchanged, not checked to exist), or "/" when HOME is absent. An empty HOME gives the
// empty path, which names the computer root.
std::filesystem::path starting_folder(const EnvLookup& lookup);

}  // namespace noctavel_gui::controller
