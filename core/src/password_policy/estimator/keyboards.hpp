// The keyboard layouts of the spatial matcher, indexed for lookups by key.
#pragma once

#include <array>
#include <cstddef>

#include "password_policy/estimator/data.hpp"
#include "password_policy/estimator/matching.hpp"

namespace noctavel_core::password_policy::estimator {

inline constexpr std::size_t keyboard_count = 4;

struct KeyboardGraph {
    std::size_t directions = 0;
    // A full typing keyboard (qwerty, dvorak) rather than a numeric keypad.
    bool typing_keyboard = false;
    // Number of keys, and the mean number of neighbours per key, of the layout family (typing
    // keyboards take the qwerty figures, keypads the keypad figures).
    double starting_positions = 0;
    double average_degree = 0;
    std::array<const data::GraphKey*, 128> by_character{};

    const data::GraphKey* key(char32_t c) const noexcept { return c < 128 ? by_character[c] : nullptr; }
};

const KeyboardGraph& keyboard(Graph graph);

// Characters typed with Shift on a qwerty keyboard.
bool is_shifted_character(char32_t c) noexcept;

}  // namespace noctavel_core::password_policy::estimator
