/*
 * Indexes the adjacency data by character for the spatial matcher, and tells which characters take
 * Shift. The layouts are prepared together on the first call of keyboard and shared from then on;
 * they hold pointers into the adjacency data, not copies of its keys.
 */
#include "password_policy/estimator/keyboards.hpp"

#include <string_view>

namespace noctavel_core::password_policy::estimator {

namespace {

std::array<KeyboardGraph, keyboard_count> build_keyboards() {
    std::array<KeyboardGraph, keyboard_count> graphs{};
    for (std::size_t g = 0; g < keyboard_count; ++g) {
        const data::AdjacencyGraph& source = data::adjacency_graphs[g];
        KeyboardGraph& graph = graphs[g];
        graph.directions = source.directions;
        graph.typing_keyboard = g == static_cast<std::size_t>(Graph::Qwerty) ||
                                g == static_cast<std::size_t>(Graph::Dvorak);
        for (const data::GraphKey& key : source.keys) {
            graph.by_character[static_cast<unsigned char>(key.key)] = &key;
        }
    }
    // Starting positions and average degree come from the reference layout of each family.
    for (Graph reference : {Graph::Qwerty, Graph::Keypad}) {
        const data::AdjacencyGraph& source = data::adjacency_graphs[static_cast<std::size_t>(reference)];
        double neighbours = 0;
        for (const data::GraphKey& key : source.keys) {
            // An empty cell means no key in that direction, so it is left out of the sum. Two keys
            // with 3 and 5 neighbours would give an average degree of 4.
            for (std::size_t dir = 0; dir < source.directions; ++dir) neighbours += key.neighbours[dir].empty() ? 0 : 1;
        }
        const auto keys = static_cast<double>(source.keys.size());
        for (KeyboardGraph& graph : graphs) {
            // The qwerty pass fills the typing keyboards and the keypad pass the others, so each
            // layout gets its figures exactly once.
            if (graph.typing_keyboard != (reference == Graph::Qwerty)) continue;
            graph.starting_positions = keys;
            graph.average_degree = neighbours / keys;
        }
    }
    return graphs;
}

}  // namespace

const KeyboardGraph& keyboard(Graph graph) {
    // Initialization of a local static is thread-safe, so concurrent first calls build the tables
    // once.
    static const std::array<KeyboardGraph, keyboard_count> graphs = build_keyboards();
    return graphs[static_cast<std::size_t>(graph)];
}

bool is_shifted_character(char32_t c) noexcept {
    static constexpr auto table = [] {
        std::array<bool, 128> t{};
        for (char s : std::string_view("~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?")) t[static_cast<unsigned char>(s)] = true;
        return t;
    }();
    // The range test must come first, as the table has entries for ASCII only; other characters
    // count as unshifted.
    return c < 128 && table[c];
}

}  // namespace noctavel_core::password_policy::estimator
