// The password-strength estimator: how many guesses an attacker who knows how people choose
// passwords would need, a score from 0 to 4, and feedback on what makes the password weak.
//
// It follows the minimum-guesses approach of zxcvbn (Wheeler, USENIX Security 2016): the
// password is matched against ranked dictionaries, keyboard walks, repeats, sequences, years
// and dates; the cheapest sequence of matches covering it gives the guesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace noctavel_core::password_policy::estimator {

// Only the first code points of a password are analysed, which bounds the cost of one call.
inline constexpr std::size_t max_analysed_code_points = 256;

enum class Warning : std::uint8_t {
    TopTen,
    TopHundred,
    Common,
    SimilarToCommon,
    WordByItself,
    NamesByThemselves,
    CommonNames,
    StraightRow,
    KeyPattern,
    SimpleRepeat,
    ExtendedRepeat,
    Sequences,
    RecentYears,
    Dates,
};

enum class Suggestion : std::uint8_t {
    UseWords,
    NoNeed,
    AnotherWord,
    LongerKeyboardPattern,
    Repeated,
    Sequences,
    RecentYears,
    AssociatedYears,
    Dates,
    Capitalization,
    AllUppercase,
    ReverseWords,
    L33t,
};

// The English sentence shown to the user, and the kind's identifier.
std::string_view display(Warning warning) noexcept;
std::string_view kind_name(Warning warning) noexcept;
std::string_view display(Suggestion suggestion) noexcept;
std::string_view kind_name(Suggestion suggestion) noexcept;

struct Feedback {
    std::optional<Warning> warning;
    std::vector<Suggestion> suggestions;
};

struct Estimate {
    double guesses = 1;
    std::uint8_t score = 0;
    // Absent when the password is strong enough (score 3 or 4) that there is nothing to point out.
    std::optional<Feedback> feedback;
};

// Estimates `password` (UTF-8); `context_words` are words the password should not rely on (the
// user's names, the product's name...). Years are judged recent relative to `reference_year`.
Estimate estimate(std::string_view password, std::span<const std::string> context_words, int reference_year);

// The current calendar year (UTC), the reference year of production calls.
int current_year();

}  // namespace noctavel_core::password_policy::estimator
