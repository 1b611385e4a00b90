#include "password_policy/estimator/matching.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "password_policy/estimator/data.hpp"
#include "password_policy/estimator/keyboards.hpp"
#include "password_policy/estimator/scoring.hpp"
#include "password_policy/estimator/text.hpp"

namespace noctavel_core::password_policy::estimator {

namespace {

// ---------------------------------------------------------------------------------------------
// Dictionary words

template <typename OnWord>
void walk_words(const WordTrie& trie, std::u32string_view lower, OnWord&& on_word) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
        WordTrie::Node node = WordTrie::root;
        for (std::size_t j = i; j < lower.size(); ++j) {
            node = trie.child(node, lower[j]);
            if (node == WordTrie::none) break;
            if (auto entry = trie.entry(node)) on_word(i, j, *entry);
        }
    }
}

template <typename OnWord>
void walk_all_dictionaries(std::u32string_view lower, const MatchContext& context, OnWord&& on_word) {
    walk_words(builtin_dictionaries(), lower, on_word);
    if (context.user_words != nullptr && !context.user_words->empty()) {
        walk_words(*context.user_words, lower, on_word);
    }
}

Match make_match(Pattern pattern, std::size_t i, std::size_t j) {
    Match m;
    m.pattern = pattern;
    m.i = i;
    m.j = j;
    return m;
}

Match dictionary_match(std::size_t i, std::size_t j, DictionaryEntry entry) {
    Match m = make_match(Pattern::Dictionary, i, j);
    m.dictionary = entry.dictionary;
    m.rank = entry.rank;
    return m;
}

// ---------------------------------------------------------------------------------------------
// l33t

// The l33t table: each letter with the characters typed in its place.
struct L33tLetter {
    char32_t letter;
    std::u32string_view typed;
};

constexpr std::array<L33tLetter, 12> l33t_letters = {{
    {U'a', U"4@"},
    {U'b', U"8"},
    {U'c', U"({[<"},
    {U'e', U"3"},
    {U'g', U"69"},
    {U'i', U"1!|"},
    {U'l', U"1|7"},
    {U'o', U"0"},
    {U's', U"$5"},
    {U't', U"+7"},
    {U'x', U"%"},
    {U'z', U"2"},
}};

// Every character that stands for some letter, each with its own bit.
constexpr std::u32string_view l33t_characters = U"4@8({[<3691!|70$5+%2";
constexpr std::size_t l33t_character_count = l33t_characters.size();
using CharacterSet = std::uint32_t;  // bit k: l33t_characters[k]

int l33t_index(char32_t c) {
    static constexpr auto table = [] {
        std::array<std::int8_t, 128> t{};
        t.fill(-1);
        for (std::size_t k = 0; k < l33t_character_count; ++k) t[l33t_characters[k]] = static_cast<std::int8_t>(k);
        return t;
    }();
    return c < 128 ? table[c] : -1;
}

constexpr CharacterSet bit(std::size_t k) { return CharacterSet{1} << k; }

// Finds the dictionary words that a password spells once some of its l33t characters are read
// as the letters they stand for.
//
// The readings tried are those of the substitution sets of the algorithm: every letter of the
// table whose substitutes occur in the password picks one of them; a substitute picked by several
// letters stands for one of them, and a substitute picked by none is read as itself. So within
// one token, a reading is possible when no two characters stand for the same letter and every
// letter that no character of the token stands for could have picked a substitute that the token
// does not read as itself.
//
// A depth-first walk over the trie decides, for each l33t character met, whether it is read as
// itself or as one of its letters, and keeps that decision for the rest of the token.
class L33tMatcher {
public:
    L33tMatcher(std::u32string_view password, const MatchContext& context, std::vector<Match>& out)
        : password_(password), lower_(to_lower(password)), context_(context), out_(out) {
        for (char32_t c : password) {
            if (int k = l33t_index(c); k >= 0) present_ |= bit(static_cast<std::size_t>(k));
        }
        for (std::size_t letter = 0; letter < l33t_letters.size(); ++letter) {
            for (char32_t typed : l33t_letters[letter].typed) {
                letter_substitutes_[letter] |= bit(static_cast<std::size_t>(l33t_index(typed))) & present_;
            }
        }
        reading_.fill(unread);
    }

    void run() {
        if (present_ == 0) return;
        run_on(builtin_dictionaries());
        if (context_.user_words != nullptr && !context_.user_words->empty()) run_on(*context_.user_words);
    }

private:
    static constexpr std::size_t unread = 0xFF;      // not met yet in this token
    static constexpr std::size_t as_itself = 0xFE;   // read as the character itself
    // else: the index of the letter in l33t_letters

    void run_on(const WordTrie& trie) {
        trie_ = &trie;
        for (start_ = 0; start_ < password_.size(); ++start_) walk(start_, WordTrie::root);
    }

    void walk(std::size_t pos, WordTrie::Node node) {
        if (pos >= password_.size()) return;
        const int k = l33t_index(password_[pos]);
        if (k < 0) {
            step(pos, node, lower_[pos]);
            return;
        }
        const auto index = static_cast<std::size_t>(k);
        if (reading_[index] != unread) {
            const std::size_t r = reading_[index];
            step(pos, node, r == as_itself ? lower_[pos] : l33t_letters[r].letter);
            return;
        }
        reading_[index] = as_itself;
        read_as_itself_ |= bit(index);
        step(pos, node, lower_[pos]);
        read_as_itself_ &= ~bit(index);
        for (std::size_t letter = 0; letter < l33t_letters.size(); ++letter) {
            if ((letter_substitutes_[letter] & bit(index)) == 0 || (letters_used_ & (1u << letter)) != 0) continue;
            reading_[index] = letter;
            letters_used_ |= 1u << letter;
            step(pos, node, l33t_letters[letter].letter);
            letters_used_ &= ~(1u << letter);
        }
        reading_[index] = unread;
    }

    void step(std::size_t pos, WordTrie::Node node, char32_t read) {
        const WordTrie::Node next = trie_->child(node, read);
        if (next == WordTrie::none) return;
        if (letters_used_ != 0 && pos > start_) {
            if (auto entry = trie_->entry(next); entry && possible()) emit(pos, *entry);
        }
        walk(pos + 1, next);
    }

    // Whether some substitution set gives the readings decided so far.
    bool possible() const {
        for (std::size_t letter = 0; letter < l33t_letters.size(); ++letter) {
            const CharacterSet substitutes = letter_substitutes_[letter];
            if (substitutes == 0 || (letters_used_ & (1u << letter)) != 0) continue;
            if ((substitutes & ~read_as_itself_) == 0) return false;
        }
        return true;
    }

    void emit(std::size_t j, DictionaryEntry entry) {
        Match m = dictionary_match(start_, j, entry);
        m.l33t = true;
        for (std::size_t k = 0; k < l33t_character_count; ++k) {
            if (reading_[k] != unread && reading_[k] != as_itself) {
                m.subs.push_back({l33t_characters[k], l33t_letters[reading_[k]].letter});
            }
        }
        out_.push_back(std::move(m));
    }

    std::u32string_view password_;
    std::u32string lower_;
    const MatchContext& context_;
    std::vector<Match>& out_;
    CharacterSet present_ = 0;
    std::array<CharacterSet, l33t_letters.size()> letter_substitutes_{};  // those present
    const WordTrie* trie_ = nullptr;
    std::size_t start_ = 0;
    std::array<std::size_t, l33t_character_count> reading_{};
    CharacterSet read_as_itself_ = 0;
    std::uint32_t letters_used_ = 0;  // bit per letter of l33t_letters
};

// ---------------------------------------------------------------------------------------------
// Repeats

// Whether password[a, a + length) equals password[b, b + length).
bool same_run(std::u32string_view s, std::size_t a, std::size_t b, std::size_t length) {
    return s.substr(a, length) == s.substr(b, length);
}

struct RepeatRun {
    std::size_t start;
    std::size_t base_length;
    std::size_t length;  // a multiple of base_length, at least twice it
};

// How far a run of copies of password[start, start + base) reaches from `start`.
std::size_t run_length(std::u32string_view s, std::size_t start, std::size_t base) {
    std::size_t length = base;
    while (start + length + base <= s.size() && same_run(s, start, start + length, base)) length += base;
    return length;
}

// The first position at or after `from` where some block is immediately repeated; there, the
// run of the longest such block and the run of the shortest.
std::optional<std::pair<RepeatRun, RepeatRun>> find_repeat(std::u32string_view s, std::size_t from) {
    for (std::size_t start = from; start + 1 < s.size(); ++start) {
        // A block cannot hold a line terminator.
        std::size_t max_base = (s.size() - start) / 2;
        for (std::size_t k = start; k < start + max_base; ++k) {
            if (is_line_terminator(s[k])) {
                max_base = k - start;
                break;
            }
        }
        std::optional<RepeatRun> longest;
        for (std::size_t base = max_base; base >= 1; --base) {
            if (same_run(s, start, start + base, base)) {
                longest = RepeatRun{start, base, run_length(s, start, base)};
                break;
            }
        }
        if (!longest) continue;
        for (std::size_t base = 1; base <= max_base; ++base) {
            if (same_run(s, start, start + base, base)) {
                return std::pair{*longest, RepeatRun{start, base, run_length(s, start, base)}};
            }
        }
    }
    return std::nullopt;
}

// The shortest block of which `run` is two or more copies.
std::size_t smallest_period(std::u32string_view run) {
    for (std::size_t base = 1; base <= run.size() / 2; ++base) {
        if (run.size() % base != 0) continue;
        bool periodic = true;
        for (std::size_t k = base; k < run.size() && periodic; ++k) periodic = run[k] == run[k - base];
        if (periodic) return base;
    }
    return run.size();
}

// ---------------------------------------------------------------------------------------------
// Dates

constexpr int date_min_year = 1000;
constexpr int date_max_year = 2050;

struct Dmy {
    int year;
    int month;
    int day;
};

std::optional<std::pair<int, int>> day_month(int a, int b) {
    if (a >= 1 && a <= 31 && b >= 1 && b <= 12) return std::pair{a, b};
    if (b >= 1 && b <= 31 && a >= 1 && a <= 12) return std::pair{b, a};
    return std::nullopt;
}

int four_digit_year(int year) {
    if (year > 99) return year;
    return year > 50 ? year + 1900 : year + 2000;
}

// Reads three numbers as a day, a month and a year in some order, if they can be one.
std::optional<Dmy> to_dmy(int first, int second, int third) {
    if (second > 31 || second <= 0) return std::nullopt;
    int over_12 = 0;
    int over_31 = 0;
    int under_1 = 0;
    for (int n : {first, second, third}) {
        if ((n > 99 && n < date_min_year) || n > date_max_year) return std::nullopt;
        over_31 += n > 31;
        over_12 += n > 12;
        under_1 += n <= 0;
    }
    if (over_31 >= 2 || over_12 == 3 || under_1 >= 2) return std::nullopt;

    // The year first at the end, then at the start.
    const std::array<std::array<int, 3>, 2> splits = {{{third, first, second}, {first, second, third}}};
    for (const auto& [year, a, b] : splits) {
        if (year >= date_min_year && year <= date_max_year) {
            if (auto dm = day_month(a, b)) return Dmy{year, dm->second, dm->first};
            return std::nullopt;
        }
    }
    for (const auto& [year, a, b] : splits) {
        if (auto dm = day_month(a, b)) return Dmy{four_digit_year(year), dm->second, dm->first};
    }
    return std::nullopt;
}

int parse_digits(std::u32string_view digits) {
    int value = 0;
    for (char32_t c : digits) value = value * 10 + static_cast<int>(c - U'0');
    return value;
}

bool all_digits(std::u32string_view s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return is_ascii_digit(c); });
}

// Ways to cut a run of digits of each length (4 to 8) into three numbers: the ends of the first
// and second numbers.
std::span<const std::pair<std::size_t, std::size_t>> date_cuts(std::size_t length) {
    static constexpr std::pair<std::size_t, std::size_t> cuts4[] = {{1, 2}, {2, 3}};
    static constexpr std::pair<std::size_t, std::size_t> cuts5[] = {{1, 3}, {2, 3}};
    static constexpr std::pair<std::size_t, std::size_t> cuts6[] = {{1, 2}, {2, 4}, {4, 5}};
    static constexpr std::pair<std::size_t, std::size_t> cuts7[] = {{1, 3}, {2, 3}, {4, 5}, {4, 6}};
    static constexpr std::pair<std::size_t, std::size_t> cuts8[] = {{2, 4}, {4, 6}};
    switch (length) {
    case 4: return cuts4;
    case 5: return cuts5;
    case 6: return cuts6;
    case 7: return cuts7;
    case 8: return cuts8;
    default: return {};
    }
}

// Reads "digits sep digits sep digits" (1-4, 1-2 and 1-4 digits, the same separator twice).
std::optional<Dmy> separated_date(std::u32string_view token) {
    std::size_t a = 0;
    while (a < token.size() && is_ascii_digit(token[a])) ++a;
    if (a < 1 || a > 4 || a >= token.size()) return std::nullopt;
    const char32_t sep = token[a];
    const bool allowed = is_regex_space(sep) || sep == U'/' || sep == U'\\' || sep == U'_' || sep == U'.' ||
                         sep == U'-';
    if (!allowed) return std::nullopt;
    std::size_t b = a + 1;
    while (b < token.size() && is_ascii_digit(token[b])) ++b;
    if (b - a - 1 < 1 || b - a - 1 > 2 || b >= token.size() || token[b] != sep) return std::nullopt;
    const std::u32string_view last = token.substr(b + 1);
    if (last.empty() || last.size() > 4 || !all_digits(last)) return std::nullopt;
    return to_dmy(parse_digits(token.substr(0, a)), parse_digits(token.substr(a + 1, b - a - 1)),
                  parse_digits(last));
}

Match date_match(std::size_t i, std::size_t j, const Dmy& dmy, bool separator) {
    Match m = make_match(Pattern::Date, i, j);
    m.year = dmy.year;
    m.month = dmy.month;
    m.day = dmy.day;
    m.has_separator = separator;
    return m;
}

}  // namespace

void match_dictionaries(std::u32string_view password, const MatchContext& context, std::vector<Match>& out) {
    walk_all_dictionaries(to_lower(password), context, [&](std::size_t i, std::size_t j, DictionaryEntry e) {
        out.push_back(dictionary_match(i, j, e));
    });
}

void match_reversed_dictionaries(std::u32string_view password, const MatchContext& context,
                                 std::vector<Match>& out) {
    std::u32string reversed = to_lower(password);
    std::reverse(reversed.begin(), reversed.end());
    const std::size_t last = password.size() - 1;
    walk_all_dictionaries(reversed, context, [&](std::size_t i, std::size_t j, DictionaryEntry e) {
        Match m = dictionary_match(last - j, last - i, e);
        m.reversed = true;
        out.push_back(std::move(m));
    });
}

void match_l33t(std::u32string_view password, const MatchContext& context, std::vector<Match>& out) {
    L33tMatcher(password, context, out).run();
}

void match_spatial(std::u32string_view password, std::vector<Match>& out) {
    const std::size_t n = password.size();
    for (std::size_t g = 0; g < keyboard_count; ++g) {
        const KeyboardGraph& graph = keyboard(static_cast<Graph>(g));
        std::size_t i = 0;
        while (i + 1 < n) {
            std::size_t j = i + 1;
            std::optional<std::size_t> last_direction;
            unsigned turns = 0;
            unsigned shifted = graph.typing_keyboard && is_shifted_character(password[i]) ? 1 : 0;
            while (true) {
                bool found = false;
                if (j < n) {
                    if (const data::GraphKey* key = graph.key(password[j - 1])) {
                        for (std::size_t dir = 0; dir < graph.directions; ++dir) {
                            const std::string_view cell = key->neighbours[dir];
                            const std::size_t at = password[j] < 0x80
                                                       ? cell.find(static_cast<char>(password[j]))
                                                       : std::string_view::npos;
                            if (at == std::string_view::npos) continue;
                            found = true;
                            if (at == 1) ++shifted;
                            if (last_direction != dir) {
                                ++turns;
                                last_direction = dir;
                            }
                            break;
                        }
                    }
                }
                if (found) {
                    ++j;
                    continue;
                }
                if (j - i > 2) {
                    Match m = make_match(Pattern::Spatial, i, j - 1);
                    m.graph = static_cast<Graph>(g);
                    m.turns = turns;
                    m.shifted_count = shifted;
                    out.push_back(std::move(m));
                }
                i = j;
                break;
            }
        }
    }
}

void match_repeats(std::u32string_view password, const MatchContext& context, std::vector<Match>& out) {
    std::size_t from = 0;
    while (from < password.size()) {
        const auto found = find_repeat(password, from);
        if (!found) break;
        const auto& [longest, shortest] = *found;
        RepeatRun run = shortest;
        if (longest.length > shortest.length) {
            run = longest;
            run.base_length = smallest_period(password.substr(run.start, run.length));
        }
        Match m = make_match(Pattern::Repeat, run.start, run.start + run.length - 1);
        m.base_token = password.substr(run.start, run.base_length);
        m.base_guesses = analyse(m.base_token, context).guesses;
        m.repeat_count = static_cast<unsigned>(run.length / run.base_length);
        from = m.j + 1;
        out.push_back(std::move(m));
    }
}

void match_sequences(std::u32string_view password, std::vector<Match>& out) {
    constexpr long max_delta = 5;
    const std::size_t n = password.size();
    if (n <= 1) return;
    const auto emit = [&](std::size_t i, std::size_t j, long delta) {
        const long size = std::labs(delta);
        if (!(j - i > 1 || size == 1) || size == 0 || size > max_delta) return;
        Match m = make_match(Pattern::Sequence, i, j);
        m.ascending = delta > 0;
        out.push_back(std::move(m));
    };
    std::size_t i = 0;
    std::optional<long> last_delta;
    for (std::size_t k = 1; k < n; ++k) {
        const long delta = static_cast<long>(password[k]) - static_cast<long>(password[k - 1]);
        if (!last_delta) last_delta = delta;
        if (delta == *last_delta) continue;
        emit(i, k - 1, *last_delta);
        i = k - 1;
        last_delta = delta;
    }
    emit(i, n - 1, *last_delta);
}

void match_recent_years(std::u32string_view password, std::vector<Match>& out) {
    // 1900-1999 and 2000-2019, leftmost first, without overlaps.
    std::size_t k = 0;
    while (k + 4 <= password.size()) {
        const std::u32string_view t = password.substr(k, 4);
        const bool year = all_digits(t) && ((t[0] == U'1' && t[1] == U'9') ||
                                            (t[0] == U'2' && t[1] == U'0' && (t[2] == U'0' || t[2] == U'1')));
        if (!year) {
            ++k;
            continue;
        }
        Match m = make_match(Pattern::RecentYear, k, k + 3);
        m.year = parse_digits(t);
        out.push_back(std::move(m));
        k += 4;
    }
}

void match_dates(std::u32string_view password, int reference_year, std::vector<Match>& out) {
    std::vector<Match> found;
    const std::size_t n = password.size();
    // Runs of 4 to 8 digits, cut every possible way; the reading closest to the reference year wins.
    for (std::size_t i = 0; i + 4 <= n; ++i) {
        for (std::size_t length = 4; length <= 8 && i + length <= n; ++length) {
            const std::u32string_view token = password.substr(i, length);
            if (!all_digits(token)) break;
            std::optional<Dmy> best;
            for (const auto& [a, b] : date_cuts(length)) {
                auto dmy = to_dmy(parse_digits(token.substr(0, a)), parse_digits(token.substr(a, b - a)),
                                  parse_digits(token.substr(b)));
                if (dmy && (!best || std::abs(dmy->year - reference_year) < std::abs(best->year - reference_year))) {
                    best = dmy;
                }
            }
            if (best) found.push_back(date_match(i, i + length - 1, *best, false));
        }
    }
    // Three numbers with separators, 6 to 10 characters.
    for (std::size_t i = 0; i + 6 <= n; ++i) {
        for (std::size_t length = 6; length <= 10 && i + length <= n; ++length) {
            if (auto dmy = separated_date(password.substr(i, length))) {
                found.push_back(date_match(i, i + length - 1, *dmy, true));
            }
        }
    }
    // A date inside a longer date is not a match of its own. No two dates share both ends, so a
    // date is inside another when one starts earlier and reaches at least as far, or starts at the
    // same place and reaches further.
    std::vector<std::size_t> furthest_from(n, 0);  // 1 + the furthest end of a date starting there
    for (const Match& m : found) furthest_from[m.i] = std::max(furthest_from[m.i], m.j + 1);
    std::vector<std::size_t> furthest_before(n + 1, 0);  // the same over dates starting before
    for (std::size_t i = 0; i < n; ++i) furthest_before[i + 1] = std::max(furthest_before[i], furthest_from[i]);
    for (const Match& m : found) {
        const bool inside = furthest_before[m.i] >= m.j + 1 || furthest_from[m.i] > m.j + 1;
        if (!inside) out.push_back(m);
    }
}

std::vector<Match> find_all_matches(std::u32string_view password, const MatchContext& context) {
    std::vector<Match> matches;
    if (password.empty()) return matches;
    match_dictionaries(password, context, matches);
    match_reversed_dictionaries(password, context, matches);
    match_l33t(password, context, matches);
    match_spatial(password, matches);
    match_repeats(password, context, matches);
    match_sequences(password, matches);
    match_recent_years(password, matches);
    match_dates(password, context.reference_year, matches);
    return matches;
}

}  // namespace noctavel_core::password_policy::estimator
