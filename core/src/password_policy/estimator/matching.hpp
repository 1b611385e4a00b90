// Pattern matchers of the estimator. Each finds, in a password, the substrings that an
// attacker would guess as a unit: dictionary words (also reversed or with l33t substitutions),
// keyboard walks, repeats, sequences, recent years and dates.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "password_policy/estimator/dictionaries.hpp"

namespace noctavel_core::password_policy::estimator {

enum class Pattern : std::uint8_t {
    Dictionary,
    Spatial,
    Repeat,
    Sequence,
    RecentYear,
    Date,
    Bruteforce,
};

// Keyboard layouts, in the order of the adjacency graphs.
enum class Graph : std::uint8_t { Qwerty, Dvorak, Keypad, MacKeypad };

// One l33t substitution: the character typed and the letter it stands for.
struct L33tSub {
    char32_t typed;
    char32_t letter;
    friend bool operator==(const L33tSub&, const L33tSub&) = default;
};

// One match: the pattern, the inclusive code-point range [i, j] of the password it covers, and
// what its pattern needs to estimate its guesses.
struct Match {
    Pattern pattern = Pattern::Bruteforce;
    std::size_t i = 0;
    std::size_t j = 0;

    // Dictionary
    DictionaryId dictionary = DictionaryId::Passwords;
    std::uint32_t rank = 0;
    bool reversed = false;
    bool l33t = false;
    std::vector<L33tSub> subs;  // the substitutions used inside the token

    // Spatial
    Graph graph = Graph::Qwerty;
    unsigned turns = 0;
    unsigned shifted_count = 0;

    // Repeat
    std::u32string base_token;
    double base_guesses = 0;
    unsigned repeat_count = 0;

    // Sequence
    bool ascending = true;

    // Recent year and date
    int year = 0;
    int month = 0;
    int day = 0;
    bool has_separator = false;

    // Set by the scoring: the estimated guesses for this match within its password.
    double guesses = 0;

    std::size_t length() const noexcept { return j - i + 1; }
};

// What every matcher of one call shares: the context words and the year that makes a year
// "recent".
struct MatchContext {
    const WordTrie* user_words = nullptr;  // null or empty when the call has no context words
    int reference_year = 2000;
};

// Every match of every pattern, matcher by matcher (dictionary, reversed, l33t, spatial, repeat,
// sequence, recent year, date), each matcher's by start then end. The search keeps this order
// among matches of the same range.
std::vector<Match> find_all_matches(std::u32string_view password, const MatchContext& context);

// The matchers one by one (each appends to `out`).
void match_dictionaries(std::u32string_view password, const MatchContext& context, std::vector<Match>& out);
void match_reversed_dictionaries(std::u32string_view password, const MatchContext& context,
                                 std::vector<Match>& out);
void match_l33t(std::u32string_view password, const MatchContext& context, std::vector<Match>& out);
void match_spatial(std::u32string_view password, std::vector<Match>& out);
void match_repeats(std::u32string_view password, const MatchContext& context, std::vector<Match>& out);
void match_sequences(std::u32string_view password, std::vector<Match>& out);
void match_recent_years(std::u32string_view password, std::vector<Match>& out);
void match_dates(std::u32string_view password, int reference_year, std::vector<Match>& out);

}  // namespace noctavel_core::password_policy::estimator
