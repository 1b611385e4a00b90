#include "password_policy/estimator/scoring.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

#include "password_policy/estimator/estimator.hpp"
#include "password_policy/estimator/keyboards.hpp"
#include "password_policy/estimator/text.hpp"

namespace noctavel_core::password_policy::estimator {

namespace {

constexpr double bruteforce_cardinality = 10;
constexpr double min_submatch_guesses_single_char = 10;
constexpr double min_submatch_guesses_multi_char = 50;
// Every additional match of a sequence multiplies the attacker's work by at least this much.
constexpr double min_guesses_before_growing_sequence = 10000;
constexpr int min_year_space = 20;

double power(double base, std::size_t exponent) { return std::pow(base, static_cast<double>(exponent)); }

// Powers, factorials and brute-force guesses for every length the search meets, computed once
// (the search needs them for every pair of positions).
struct Tables {
    static constexpr std::size_t size = max_analysed_code_points + 2;
    std::array<double, size> factorial{};
    std::array<double, size> growth{};      // min_guesses_before_growing_sequence ^ k
    std::array<double, size> bruteforce{};  // guesses for a brute-force stretch of k characters

    Tables() {
        double f = 1;
        for (std::size_t k = 0; k < size; ++k) {
            if (k >= 2) f *= static_cast<double>(k);
            factorial[k] = f;
            growth[k] = power(min_guesses_before_growing_sequence, k);
            double guesses = power(bruteforce_cardinality, k);
            if (std::isinf(guesses)) guesses = std::numeric_limits<double>::max();
            const double floor = k == 1 ? min_submatch_guesses_single_char + 1 : min_submatch_guesses_multi_char + 1;
            bruteforce[k] = std::max(guesses, floor);
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

double bruteforce_guesses(std::size_t length) { return tables().bruteforce[length]; }

// Ways of choosing which of `a + b` characters take the rarer of two forms (upper or lower
// case, substituted or not), at least one of them.
double variations(std::size_t a, std::size_t b) {
    if (a == 0 || b == 0) return 2;
    double total = 0;
    for (std::size_t k = 1; k <= std::min(a, b); ++k) {
        total += n_choose_k(static_cast<double>(a + b), static_cast<double>(k));
    }
    return total;
}

double uppercase_variations(std::u32string_view word) {
    const auto upper = static_cast<std::size_t>(std::count_if(word.begin(), word.end(), is_ascii_upper));
    const auto lower = static_cast<std::size_t>(std::count_if(word.begin(), word.end(), is_ascii_lower));
    if (upper == 0 || to_lower(word) == word) return 1;
    // One capital at the start or at the end, or no small letter at all, only doubles the work.
    const bool first_only = word.size() >= 2 && is_ascii_upper(word.front()) && upper == 1;
    const bool last_only = word.size() >= 2 && is_ascii_upper(word.back()) && upper == 1;
    if (first_only || last_only || lower == 0) return 2;
    double total = 0;
    for (std::size_t k = 1; k <= std::min(upper, lower); ++k) {
        total += n_choose_k(static_cast<double>(upper + lower), static_cast<double>(k));
    }
    return total;
}

double l33t_variations(const Match& match, std::u32string_view token) {
    if (!match.l33t) return 1;
    const std::u32string lower = to_lower(token);
    double product = 1;
    for (const L33tSub& sub : match.subs) {
        const auto typed = static_cast<std::size_t>(std::count(lower.begin(), lower.end(), sub.typed));
        const auto letters = static_cast<std::size_t>(std::count(lower.begin(), lower.end(), sub.letter));
        product *= variations(typed, letters);
    }
    return product;
}

double dictionary_guesses(const Match& match, std::u32string_view token) {
    const double reversed = match.reversed ? 2 : 1;
    return static_cast<double>(match.rank) * uppercase_variations(token) * l33t_variations(match, token) * reversed;
}

double spatial_guesses(const Match& match) {
    const KeyboardGraph& graph = keyboard(match.graph);
    const double s = graph.starting_positions;
    const double d = graph.average_degree;
    const std::size_t length = match.length();
    double guesses = 0;
    // Walks of every length up to the token's, with up to `turns` changes of direction.
    for (std::size_t i = 2; i <= length; ++i) {
        const std::size_t possible_turns = std::min<std::size_t>(match.turns, i - 1);
        for (std::size_t j = 1; j <= possible_turns; ++j) {
            guesses += n_choose_k(static_cast<double>(i - 1), static_cast<double>(j - 1)) * s * power(d, j);
        }
    }
    if (match.shifted_count > 0) {
        const std::size_t shifted = match.shifted_count;
        guesses *= variations(shifted, length - shifted);
    }
    return guesses;
}

double sequence_guesses(const Match& match, std::u32string_view token) {
    const char32_t first = token.front();
    double base;
    if (std::u32string_view(U"aAzZ019").find(first) != std::u32string_view::npos) {
        base = 4;  // the obvious starts
    } else if (is_ascii_digit(first)) {
        base = 10;
    } else {
        base = 26;
    }
    if (!match.ascending) base *= 2;
    return base * static_cast<double>(token.size());
}

double year_space(int year, int reference_year) {
    return static_cast<double>(std::max(std::abs(year - reference_year), min_year_space));
}

struct Step {
    std::size_t length;     // number of matches in the sequence
    double g;               // what the search minimises: length! * pi, plus the growth penalty
    double pi;              // product of the matches' guesses
    std::size_t match;      // index into the matches, or `bruteforce`
    std::size_t start;      // first code point of the last match
};
constexpr std::size_t bruteforce = std::numeric_limits<std::size_t>::max();

}  // namespace

double n_choose_k(double n, double k) noexcept {
    if (k > n) return 0;
    if (k == 0) return 1;
    double r = 1;
    for (double d = 1; d <= k; ++d) {
        r *= n;
        r /= d;
        n -= 1;
    }
    return r;
}

std::uint8_t guesses_to_score(double guesses) noexcept {
    constexpr double delta = 5;
    if (guesses < 1e3 + delta) return 0;
    if (guesses < 1e6 + delta) return 1;
    if (guesses < 1e8 + delta) return 2;
    if (guesses < 1e10 + delta) return 3;
    return 4;
}

double estimate_guesses(Match& match, std::u32string_view password, int reference_year) {
    if (match.guesses != 0) return match.guesses;
    const std::u32string_view token = password.substr(match.i, match.length());
    double min_guesses = 1;
    if (token.size() < password.size()) {
        min_guesses = token.size() == 1 ? min_submatch_guesses_single_char : min_submatch_guesses_multi_char;
    }
    double guesses = 0;
    switch (match.pattern) {
    case Pattern::Dictionary: guesses = dictionary_guesses(match, token); break;
    case Pattern::Spatial: guesses = spatial_guesses(match); break;
    case Pattern::Repeat: guesses = match.base_guesses * match.repeat_count; break;
    case Pattern::Sequence: guesses = sequence_guesses(match, token); break;
    case Pattern::RecentYear: guesses = year_space(match.year, reference_year); break;
    case Pattern::Date:
        guesses = year_space(match.year, reference_year) * 365 * (match.has_separator ? 4 : 1);
        break;
    case Pattern::Bruteforce: guesses = bruteforce_guesses(token.size()); break;
    }
    match.guesses = std::max(guesses, min_guesses);
    return match.guesses;
}

namespace {

// The search: for each end position and number of matches, the cheapest sequence covering the
// password up to there (brute force filling the gaps, never twice in a row).
Analysis cheapest_sequence(std::u32string_view password, std::vector<Match> matches, int reference_year) {
    const std::size_t n = password.size();
    Analysis result;
    if (n == 0) return result;
    const Tables& t = tables();

    // Matches grouped by their last code point; within a group by their first (the order of
    // `matches` is kept among equal ones).
    std::vector<std::size_t> order(matches.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return matches[a].j != matches[b].j ? matches[a].j < matches[b].j : matches[a].i < matches[b].i;
    });

    // For each end position k, by number of matches: the cheapest sequence found covering [0, k],
    // kept only if it beats every sequence with fewer matches. Position k's steps are
    // steps[first[k], first[k + 1]), in order of length.
    std::vector<Step> steps;
    std::vector<std::size_t> first(n + 1, 0);
    const auto at = [&](std::size_t k) { return std::span<const Step>(steps).subspan(first[k], first[k + 1] - first[k]); };

    // While position k is filled: row[l] its step of l matches (length 0: none yet), cheapest[l]
    // the lowest g among its steps of at most l matches (valid from `shortest` on), `longest` the
    // most matches of any step so far (a candidate has at most one more).
    std::vector<Step> row(n + 2);
    std::vector<double> cheapest(n + 2);
    std::size_t shortest = 0;
    std::size_t longest = 0;
    const auto update = [&](std::size_t length, double guesses, double previous_pi, std::size_t match,
                            std::size_t start) {
        const double pi = length > 1 ? guesses * previous_pi : guesses;
        const double g = t.factorial[length] * pi + t.growth[length - 1];
        if (length >= shortest && cheapest[length] <= g) return;
        row[length] = Step{length, g, pi, match, start};
        shortest = std::min(shortest, length);
        longest = std::max(longest, length);
        for (std::size_t l = length; l <= longest + 1 && cheapest[l] > g; ++l) cheapest[l] = g;
    };

    std::size_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t reach = std::min(longest + 3, row.size());
        std::fill_n(cheapest.begin(), reach, std::numeric_limits<double>::infinity());
        for (std::size_t l = 0; l < reach; ++l) row[l].length = 0;
        shortest = std::numeric_limits<std::size_t>::max();

        for (; next < order.size() && matches[order[next]].j == k; ++next) {
            const std::size_t index = order[next];
            Match& m = matches[index];
            const double guesses = estimate_guesses(m, password, reference_year);
            if (m.i == 0) {
                update(1, guesses, 1, index, 0);
                continue;
            }
            for (const Step& before : at(m.i - 1)) update(before.length + 1, guesses, before.pi, index, m.i);
        }
        // Brute force over [i, k], after any sequence that does not itself end in brute force.
        update(1, t.bruteforce[k + 1], 1, bruteforce, 0);
        for (std::size_t i = 1; i <= k; ++i) {
            const double guesses = t.bruteforce[k - i + 1];
            for (const Step& before : at(i - 1)) {
                if (before.match != bruteforce) update(before.length + 1, guesses, before.pi, bruteforce, i);
            }
        }

        for (std::size_t l = shortest; l <= longest; ++l) {
            if (row[l].length != 0) steps.push_back(row[l]);
        }
        first[k + 1] = steps.size();
    }

    // The cheapest sequence overall (the shortest among equals), read back from the end.
    const std::span<const Step> last = at(n - 1);
    const Step* chosen = &last.front();
    for (const Step& step : last) {
        if (step.g < chosen->g) chosen = &step;
    }
    result.guesses = chosen->g;
    std::size_t length = chosen->length;
    std::size_t k = n - 1;
    std::vector<Match> reversed;
    while (true) {
        const std::span<const Step> candidates = at(k);
        const Step& step = *std::find_if(candidates.begin(), candidates.end(),
                                         [&](const Step& s) { return s.length == length; });
        if (step.match == bruteforce) {
            Match m;
            m.pattern = Pattern::Bruteforce;
            m.i = step.start;
            m.j = k;
            m.guesses = t.bruteforce[m.length()];
            reversed.push_back(std::move(m));
        } else {
            reversed.push_back(matches[step.match]);
        }
        if (step.start == 0) break;
        k = step.start - 1;
        --length;
    }
    result.sequence.assign(std::make_move_iterator(reversed.rbegin()), std::make_move_iterator(reversed.rend()));
    return result;
}

}  // namespace

Analysis analyse(std::u32string_view password, const MatchContext& context) {
    const std::u32string_view analysed = password.substr(0, max_analysed_code_points);
    return cheapest_sequence(analysed, find_all_matches(analysed, context), context.reference_year);
}

}  // namespace noctavel_core::password_policy::estimator
