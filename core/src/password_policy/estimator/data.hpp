// Data of the password-strength estimator: ranked frequency lists and keyboard adjacency
// graphs. The definitions are generated (data.cpp, by tools/zxcvbn-data/generate.js).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace noctavel_core::password_policy::estimator::data {

// One ranked list: its words separated by ',' in rank order (rank 1 first), cut into chunks
// that end on word boundaries.
struct FrequencyList {
    std::string_view name;
    std::span<const std::string_view> chunks;
    std::size_t word_count;
};

// One key of a keyboard and what lies next to it in each of the graph's fixed directions:
// the characters of the neighbouring key (unshifted first, then shifted), or "" when there
// is no key in that direction.
struct GraphKey {
    char key;
    std::array<std::string_view, 8> neighbours;
};

struct AdjacencyGraph {
    std::string_view name;
    std::size_t directions;
    std::span<const GraphKey> keys;
};

// passwords, english_wikipedia, female_names, surnames, us_tv_and_film, male_names.
extern const std::array<FrequencyList, 6> frequency_lists;
// qwerty, dvorak, keypad, mac_keypad.
extern const std::array<AdjacencyGraph, 4> adjacency_graphs;

}  // namespace noctavel_core::password_policy::estimator::data
