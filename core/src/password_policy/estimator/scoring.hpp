// Scoring of the estimator: the guesses an attacker needs for each match, the sequence of
// matches covering a password with the fewest guesses, and the score those guesses give.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "password_policy/estimator/matching.hpp"

namespace noctavel_core::password_policy::estimator {

// The cheapest way to guess a password: the guesses and the matches, in password order, that
// cover it (parts that no pattern explains are brute-force matches).
struct Analysis {
    double guesses = 1;
    std::vector<Match> sequence;
};

// Matches the password (its first max_analysed_code_points code points) with every pattern and
// searches the cheapest covering sequence.
Analysis analyse(std::u32string_view password, const MatchContext& context);

// The guesses for one match inside `password` (stored in the match and reused on later calls).
double estimate_guesses(Match& match, std::u32string_view password, int reference_year);

// 0 to 4 from the guesses: below about 10^3, 10^6, 10^8 and 10^10 guesses.
std::uint8_t guesses_to_score(double guesses) noexcept;

// Binomial coefficient in floating point.
double n_choose_k(double n, double k) noexcept;

}  // namespace noctavel_core::password_policy::estimator
