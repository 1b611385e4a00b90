/*
 * Derives the start-up folder from HOME, falling back on the file-system root.
 */
#include "environment.hpp"

namespace noctavel_gui::controller {

std::filesystem::path starting_folder(const EnvLookup& lookup) {
    const char* home = lookup("HOME");
    return std::filesystem::path(home ? home : "/");
}

}  // namespace noctavel_gui::controller
