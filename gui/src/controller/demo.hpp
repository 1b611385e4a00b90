// The three demonstration variables, read once at start-up.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

#include "environment.hpp"

namespace noctavel_gui {
class App;
}

namespace noctavel_gui::controller {

struct PickerState;

struct DemoSettings {
    std::optional<std::int32_t> screen;  // NOCTAVEL_GUI_DEMO_SCREEN, when it parses
    std::optional<bool> dark;            // NOCTAVEL_GUI_DEMO_DARK, when present
    std::optional<QString> picker_path;  // NOCTAVEL_GUI_DEMO_PICKER_PATH, when present
};

// A signed 32-bit decimal integer: one optional '+' or '-', then one or more ASCII digits and
// nothing else; leading zeros allowed.
std::optional<std::int32_t> parse_demo_screen(std::string_view text);

// Reads the variables through `lookup`. A value that is not valid UTF-8 counts as absent.
DemoSettings read_demo_settings(const EnvLookup& lookup);

// In this order: the screen (which also ends the splash), the theme, then the source picker,
// which is shown and listed on the folder given.
void apply_demo_settings(App& app, PickerState& picker, const DemoSettings& settings);

}  // namespace noctavel_gui::controller
