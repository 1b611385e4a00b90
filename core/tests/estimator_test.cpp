// Focused tests of the estimator's parts: text decoding and case mapping, each matcher on the
// inputs where it is easy to get wrong, the scoring rules, the reference year, the context words,
// the analysis cap and the feedback kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "password_policy/estimator/estimator.hpp"
#include "password_policy/estimator/matching.hpp"
#include "password_policy/estimator/scoring.hpp"
#include "password_policy/estimator/text.hpp"

namespace est = noctavel_core::password_policy::estimator;
using est::Pattern;

namespace {

constexpr int year = 2025;

std::vector<est::Match> run(void (*matcher)(std::u32string_view, std::vector<est::Match>&), std::u32string_view pw) {
    std::vector<est::Match> out;
    matcher(pw, out);
    return out;
}

std::vector<est::Match> all_matches(std::u32string_view pw, const est::WordTrie* user = nullptr) {
    return est::find_all_matches(pw, {user, year});
}

// The matches of one pattern covering exactly [i, j].
std::vector<est::Match> covering(const std::vector<est::Match>& matches, Pattern pattern, std::size_t i, std::size_t j) {
    std::vector<est::Match> out;
    std::copy_if(matches.begin(), matches.end(), std::back_inserter(out),
                 [&](const est::Match& m) { return m.pattern == pattern && m.i == i && m.j == j; });
    return out;
}

enum class Reading { Plain, Reversed, L33t };

// The dictionary matches covering the whole password read one way (a password list also holds
// reversed and l33t spellings, such as "drowssap" and "p4ssw0rd", as words of their own).
std::vector<est::Match> whole_words(std::u32string_view pw, Reading reading) {
    std::vector<est::Match> out;
    for (const auto& m : covering(all_matches(pw), Pattern::Dictionary, 0, pw.size() - 1)) {
        const Reading r = m.reversed ? Reading::Reversed : m.l33t ? Reading::L33t : Reading::Plain;
        if (r == reading) out.push_back(m);
    }
    return out;
}

TEST(EstimatorText, DecodesUtf8ReplacingEachMaximalBadSequence) {
    EXPECT_EQ(est::decode_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"), U"aé€🔑");
    // A truncated three-byte sequence is one replacement; a stray continuation byte is one; an
    // overlong form and a surrogate are refused byte by byte after their lead.
    EXPECT_EQ(est::decode_utf8("\xE2\x82z"), U"\uFFFDz");
    EXPECT_EQ(est::decode_utf8("\x80z"), U"\uFFFDz");
    EXPECT_EQ(est::decode_utf8("\xC0\xAF"), U"\uFFFD\uFFFD");
    EXPECT_EQ(est::decode_utf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(est::decode_utf8("\xF4\x90\x80\x80"), U"\uFFFD\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(est::count_code_points("\xE2\x82z\xC3\xA9"), 3u);
    EXPECT_EQ(est::decode_utf8("abcdef", 4), U"abcd");
}

TEST(EstimatorText, LowersCapitalsOfTheCommonScripts) {
    EXPECT_EQ(est::to_lower(U"AZaz09ÀÉÞ×ßŸĀāĹİΣΆДЁѠ"), U"azaz09àéþ×ßÿāāĺiσάдёѡ");
}

// The look-up a matcher makes: the entry of `word`, if the trie holds it.
std::optional<est::DictionaryEntry> look_up(const est::WordTrie& trie, std::u32string_view word) {
    est::WordTrie::Node node = est::WordTrie::root;
    for (char32_t c : word) {
        node = trie.child(node, c);
        if (node == est::WordTrie::none) return std::nullopt;
    }
    return trie.entry(node);
}

TEST(EstimatorDictionaries, BothLayoutsHoldTheSameWords) {
    // Words that are prefixes of others, end where others go on, and differ late or early.
    const std::vector<std::string_view> sorted = {"a", "ab", "abc", "abcd", "abd", "b", "ba", "bab", "c", "cz"};
    std::vector<est::WordTrie::SortedWord> words;
    est::WordTrie::Builder builder;
    std::uint32_t rank = 0;
    for (std::string_view w : sorted) {
        words.push_back({w, {est::DictionaryId::Surnames, ++rank}});
        builder.add(std::u32string(w.begin(), w.end()), {est::DictionaryId::Surnames, rank});
    }
    const auto fast = est::WordTrie::from_sorted(words);
    const auto plain = builder.finish();
    for (std::u32string_view probe : {U"a", U"ab", U"abc", U"abcd", U"abd", U"b", U"ba", U"bab", U"c", U"cz", U"abce",
                                      U"aa", U"bb", U"z", U"ca"}) {
        SCOPED_TRACE(std::string(probe.begin(), probe.end()));
        const auto a = look_up(fast, probe);
        const auto b = look_up(plain, probe);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
            EXPECT_EQ(a->rank, b->rank);
        }
    }
    EXPECT_EQ(look_up(fast, U"abd")->rank, 5u);
    EXPECT_FALSE(look_up(fast, U"abce").has_value());
    EXPECT_EQ(look_up(est::builtin_dictionaries(), U"password")->rank, 2u);
    EXPECT_EQ(look_up(est::builtin_dictionaries(), U"smith")->dictionary, est::DictionaryId::Surnames);
}

TEST(EstimatorMatching, FindsDictionaryWordsForwardAndReversed) {
    const auto whole = whole_words(U"Password", Reading::Plain);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].dictionary, est::DictionaryId::Passwords);
    EXPECT_EQ(whole[0].rank, 2u);

    const auto backward = whole_words(U"drowssaP", Reading::Reversed);
    ASSERT_EQ(backward.size(), 1u);
    EXPECT_EQ(backward[0].rank, 2u);

    // Every word inside the password is found too, in every list.
    const auto inside = covering(all_matches(U"xxsmithxx"), Pattern::Dictionary, 2, 6);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].dictionary, est::DictionaryId::Surnames);
    EXPECT_EQ(inside[0].rank, 1u);
}

TEST(EstimatorMatching, ReadsL33tCharactersAsOneLetterEach) {
    const auto p4ssw0rd = whole_words(U"P4ssw0rd", Reading::L33t);
    ASSERT_EQ(p4ssw0rd.size(), 1u);
    EXPECT_EQ(p4ssw0rd[0].rank, 2u);
    EXPECT_EQ(p4ssw0rd[0].subs, (std::vector<est::L33tSub>{{U'4', U'a'}, {U'0', U'o'}}));

    // "1" stands for "i" or "l", whichever spells a word.
    const auto ho1ly = whole_words(U"ho1ly", Reading::L33t);
    ASSERT_EQ(ho1ly.size(), 1u);
    EXPECT_EQ(ho1ly[0].subs, (std::vector<est::L33tSub>{{U'1', U'l'}}));

    // Two different characters never stand for the same letter: no "banana" in "b4n@n@".
    EXPECT_TRUE(whole_words(U"b4n@n@", Reading::L33t).empty());
    // A letter whose substitutes all stay themselves in a token cannot be read there either:
    // "4" must stand for "a" somewhere, so "b4n4n4" reads as "banana" only with every "4" read.
    EXPECT_EQ(whole_words(U"b4n4n4", Reading::L33t).size(), 1u);
    // No single character is a l33t word.
    for (const auto& m : all_matches(U"4 sale 0")) {
        if (m.l33t) {
            EXPECT_GT(m.length(), 1u);
        }
    }
}

TEST(EstimatorMatching, FollowsKeyboardWalksWithTurnsAndShifts) {
    const auto qwerty = run(est::match_spatial, U"qwerty");
    ASSERT_EQ(qwerty.size(), 1u);
    EXPECT_EQ(qwerty[0].graph, est::Graph::Qwerty);
    EXPECT_EQ(qwerty[0].turns, 1u);
    EXPECT_EQ(qwerty[0].shifted_count, 0u);

    // Right, right, up, left, left: three directions.
    const auto zigzag = covering(run(est::match_spatial, U"zxcdsa"), Pattern::Spatial, 0, 5);
    ASSERT_EQ(zigzag.size(), 1u);
    EXPECT_EQ(zigzag[0].turns, 3u);

    // A walk ends where the next key is not a neighbour; a shifted first key counts, as do
    // shifted neighbours.
    const auto shifted = run(est::match_spatial, U"!QAZ2wsx");
    ASSERT_EQ(shifted.size(), 2u);
    EXPECT_EQ(shifted[0].j, 3u);
    EXPECT_EQ(shifted[0].shifted_count, 4u);
    EXPECT_EQ(shifted[1].i, 4u);
    EXPECT_EQ(shifted[1].shifted_count, 0u);

    // Keypad walks are found on both keypads; two keys are not a walk.
    const auto keypad = run(est::match_spatial, U"7410");
    EXPECT_EQ(std::count_if(keypad.begin(), keypad.end(), [](const est::Match& m) { return m.length() == 4; }), 2);
    EXPECT_TRUE(run(est::match_spatial, U"qw").empty());
}

TEST(EstimatorMatching, TakesTheLongerOfTheGreedyAndLazyRepeats) {
    const est::MatchContext context{nullptr, year};
    const auto repeats = [&](std::u32string_view pw) {
        std::vector<est::Match> out;
        est::match_repeats(pw, context, out);
        return out;
    };
    const auto abc = repeats(U"abcabcabc");
    ASSERT_EQ(abc.size(), 1u);
    EXPECT_EQ(abc[0].base_token, U"abc");
    EXPECT_EQ(abc[0].repeat_count, 3u);

    // The lazy reading sees "aa"; the greedy one the longer "aabaab", whose unit is "aab".
    const auto aab = repeats(U"aabaab");
    ASSERT_EQ(aab.size(), 1u);
    EXPECT_EQ(aab[0].j, 5u);
    EXPECT_EQ(aab[0].base_token, U"aab");
    EXPECT_EQ(aab[0].repeat_count, 2u);

    // The search goes on after each repeat; a line break cannot be part of one.
    const auto two = repeats(U"xxxyzyz");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].base_token, U"yz");
    EXPECT_TRUE(repeats(U"\n\n\n").empty());
}

TEST(EstimatorMatching, CutsSequencesWhereTheStepChanges) {
    struct Case {
        std::u32string_view password;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
    };
    const Case cases[] = {
        {U"abcdef", {{0, 5}}},
        {U"fedcba", {{0, 5}}},
        {U"13579", {{0, 4}}},
        {U"ab", {{0, 1}}},  // two characters only with a step of one
        {U"ac", {}},
        {U"abcxyz", {{0, 2}, {3, 5}}},
        {U"aaaa", {}},      // no step
        {U"agmsy", {}},     // steps of six are too long
        {U"ΑΒΓΔΕ", {{0, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.password.begin(), c.password.end()));
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const auto& m : run(est::match_sequences, c.password)) got.emplace_back(m.i, m.j);
        EXPECT_EQ(got, c.ranges);
    }
    EXPECT_FALSE(run(est::match_sequences, U"fedcba")[0].ascending);
}

TEST(EstimatorMatching, FindsRecentYearsFrom1900To2019) {
    const auto years = run(est::match_recent_years, U"x19992019y2025 1899");
    ASSERT_EQ(years.size(), 2u);
    EXPECT_EQ(years[0].year, 1999);
    EXPECT_EQ(years[1].year, 2019);
    EXPECT_EQ(years[1].i, 5u);
}

TEST(EstimatorMatching, ReadsDatesWithAndWithoutSeparators) {
    const auto dates = [](std::u32string_view pw) {
        std::vector<est::Match> out;
        est::match_dates(pw, year, out);
        return out;
    };
    struct Case {
        std::u32string_view password;
        int year, month, day;
        bool separator;
    };
    const Case cases[] = {
        {U"1/1/1991", 1991, 1, 1, true},
        {U"1990-12-25", 1990, 12, 25, true},
        {U"25121990", 1990, 12, 25, false},
        {U"311299", 1999, 12, 31, false},    // two-digit years above 50 are 19xx
        {U"4/20/69", 1969, 4, 20, true},
        {U"010203", 2003, 2, 1, false},      // a two-digit year at the end first
        {U"121020", 2020, 10, 12, false},    // of the readings (1020 or 2020), the year closest to 2025
        {U"7 4 1776", 1776, 4, 7, true},     // any white space separates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.password.begin(), c.password.end()));
        const auto found = dates(c.password);
        ASSERT_EQ(found.size(), 1u);  // dates inside the whole date are dropped
        EXPECT_EQ(found[0].i, 0u);
        EXPECT_EQ(found[0].j, c.password.size() - 1);
        EXPECT_EQ(found[0].year, c.year);
        EXPECT_EQ(found[0].month, c.month);
        EXPECT_EQ(found[0].day, c.day);
        EXPECT_EQ(found[0].has_separator, c.separator);
    }
    for (std::u32string_view no_date : {U"99-99-99", U"1/1.19", U"32/32/32", U"0000", U"1-1-1"}) {
        SCOPED_TRACE(std::string(no_date.begin(), no_date.end()));
        EXPECT_TRUE(dates(no_date).empty());
    }
}

TEST(EstimatorScoring, MapsGuessesToScoresAtTheThresholds) {
    EXPECT_EQ(est::guesses_to_score(1), 0);
    EXPECT_EQ(est::guesses_to_score(1004.9), 0);
    EXPECT_EQ(est::guesses_to_score(1005), 1);
    EXPECT_EQ(est::guesses_to_score(1e6 + 5), 2);
    EXPECT_EQ(est::guesses_to_score(1e8 + 5), 3);
    EXPECT_EQ(est::guesses_to_score(1e10 + 4), 3);
    EXPECT_EQ(est::guesses_to_score(1e10 + 5), 4);
    EXPECT_DOUBLE_EQ(est::n_choose_k(10, 3), 120);
    EXPECT_DOUBLE_EQ(est::n_choose_k(3, 5), 0);
}

TEST(EstimatorScoring, CountsCapitalsAndSubstitutionsAsVariations) {
    const auto guesses_of_whole = [](std::u32string_view pw, Reading reading = Reading::Plain) {
        auto matches = whole_words(pw, reading);
        EXPECT_EQ(matches.size(), 1u);
        return matches.empty() ? 0.0 : est::estimate_guesses(matches[0], pw, year);
    };
    const double plain = guesses_of_whole(U"dragon");
    EXPECT_DOUBLE_EQ(plain, 10);  // rank 10
    EXPECT_DOUBLE_EQ(guesses_of_whole(U"Dragon"), 2 * plain);
    EXPECT_DOUBLE_EQ(guesses_of_whole(U"dragoN"), 2 * plain);
    EXPECT_DOUBLE_EQ(guesses_of_whole(U"DRAGON"), 2 * plain);
    EXPECT_DOUBLE_EQ(guesses_of_whole(U"DrAgon"), plain * (6 + 15));  // 2 capitals of 6: C(6,1) + C(6,2)
    EXPECT_DOUBLE_EQ(guesses_of_whole(U"nogard", Reading::Reversed), 2 * plain);
    EXPECT_DOUBLE_EQ(guesses_of_whole(U"dr4gon", Reading::L33t), 2 * plain);
    // "4" for one of two "a": one of C(2,1) ways; both: the same as none substituted.
    EXPECT_DOUBLE_EQ(guesses_of_whole(U"b4nana", Reading::L33t) / guesses_of_whole(U"banana"), 3);
}

TEST(EstimatorScoring, JudgesYearsAgainstTheReferenceYear) {
    const auto year_guesses = [](std::u32string_view pw, int reference) {
        auto found = run(est::match_recent_years, pw);
        EXPECT_EQ(found.size(), 1u);
        return est::estimate_guesses(found[0], pw, reference);
    };
    EXPECT_DOUBLE_EQ(year_guesses(U"1950", 2025), 75);
    EXPECT_DOUBLE_EQ(year_guesses(U"1950", 1990), 40);
    EXPECT_DOUBLE_EQ(year_guesses(U"2015", 2025), 20);  // never fewer than 20 years

    std::vector<est::Match> dates;
    est::match_dates(U"1/1/1950", year, dates);
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_DOUBLE_EQ(est::estimate_guesses(dates[0], U"1/1/1950", 2025), 75 * 365 * 4);

    const std::vector<std::string> none;
    EXPECT_DOUBLE_EQ(est::estimate("1/1/1950", none, 1960).guesses, 20.0 * 365 * 4 + 1);
    EXPECT_GT(est::estimate("1/1/1950", none, 2100).guesses, est::estimate("1/1/1950", none, 1960).guesses);
}

TEST(EstimatorScoring, CoversThePasswordWithTheCheapestSequence) {
    const est::MatchContext context{nullptr, year};
    const auto analysis = est::analyse(U"correcthorse", context);
    ASSERT_EQ(analysis.sequence.size(), 2u);
    EXPECT_EQ(analysis.sequence[0].j, 6u);
    EXPECT_EQ(analysis.sequence[1].i, 7u);
    // 2! * product of the two words' guesses, plus the penalty for a second match.
    EXPECT_DOUBLE_EQ(analysis.guesses, 2 * analysis.sequence[0].guesses * analysis.sequence[1].guesses + 10000);

    const auto empty = est::analyse(U"", context);
    EXPECT_DOUBLE_EQ(empty.guesses, 1);
    EXPECT_TRUE(empty.sequence.empty());

    // Unmatched text is brute force: 10 guesses per character.
    const auto random = est::analyse(U"\u00e6\u00f8\u00e5\u00fe", context);
    ASSERT_EQ(random.sequence.size(), 1u);
    EXPECT_EQ(random.sequence[0].pattern, Pattern::Bruteforce);
    EXPECT_DOUBLE_EQ(random.guesses, 10001);
}

TEST(EstimatorContext, RanksContextWordsByPositionLowerCased) {
    const std::vector<std::u32string> words = {U"Quorvanel", U"ZEPHYRINE", U"quorvanel"};
    const auto user = est::user_dictionary(words);
    const auto found = covering(all_matches(U"zephyrineQUORVANEL", &user), Pattern::Dictionary, 9, 17);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].dictionary, est::DictionaryId::UserInputs);
    EXPECT_EQ(found[0].rank, 3u);  // the later of the two positions
    EXPECT_EQ(covering(all_matches(U"zephyrine", &user), Pattern::Dictionary, 0, 8)[0].rank, 2u);

    const std::vector<std::string> context = {"Émilie"};
    const std::vector<std::string> none;
    EXPECT_LT(est::estimate("ÉMILIE", context, year).guesses, est::estimate("ÉMILIE", none, year).guesses);
}

TEST(EstimatorLimits, AnalysesOnlyTheFirstCodePoints) {
    std::string start;
    for (std::size_t k = 0; k < est::max_analysed_code_points; ++k) start += "é";
    const std::vector<std::string> none;
    const auto capped = est::estimate(start, none, year);
    const auto longer = est::estimate(start + "Xk9#mQ2!vL7p and much more text", none, year);
    EXPECT_EQ(longer.guesses, capped.guesses);
    EXPECT_EQ(longer.score, capped.score);
}

TEST(EstimatorFeedback, NamesEveryKindAsTheApplicationExpects) {
    const std::vector<std::string_view> warnings = {
        "topTen", "topHundred", "common", "similarToCommon", "wordByItself", "namesByThemselves", "commonNames",
        "straightRow", "keyPattern", "simpleRepeat", "extendedRepeat", "sequences", "recentYears", "dates"};
    const std::vector<std::string_view> suggestions = {
        "useWords", "noNeed", "anotherWord", "longerKeyboardPattern", "repeated", "sequences", "recentYears",
        "associatedYears", "dates", "capitalization", "allUppercase", "reverseWords", "l33t"};
    for (std::size_t k = 0; k < warnings.size(); ++k) {
        const auto w = static_cast<est::Warning>(k);
        EXPECT_EQ(est::kind_name(w), warnings[k]);
        EXPECT_FALSE(est::display(w).empty());
    }
    for (std::size_t k = 0; k < suggestions.size(); ++k) {
        const auto s = static_cast<est::Suggestion>(k);
        EXPECT_EQ(est::kind_name(s), suggestions[k]);
        EXPECT_FALSE(est::display(s).empty());
    }
}

TEST(EstimatorFeedback, SpeaksOfTheLongestMatchAndOnlyForWeakPasswords) {
    struct Case {
        const char* password;
        std::optional<est::Warning> warning;
        std::vector<est::Suggestion> suggestions;
    };
    using W = est::Warning;
    using S = est::Suggestion;
    const Case cases[] = {
        {"", std::nullopt, {S::UseWords, S::NoNeed}},
        {"password", W::TopTen, {S::AnotherWord}},
        {"PASSWORD", W::TopTen, {S::AnotherWord, S::AllUppercase}},
        {"drowssap", W::SimilarToCommon, {S::AnotherWord, S::ReverseWords}},
        {"p4ssw0rd", W::SimilarToCommon, {S::AnotherWord, S::L33t}},
        {"zxcvbn12", W::Common, {S::AnotherWord}},
        {"zxcvbn12x7!", W::SimilarToCommon, {S::AnotherWord}},  // a common password, not alone
        {"qwertyuiop[]", W::StraightRow, {S::AnotherWord, S::LongerKeyboardPattern}},
        {"/*-+", W::KeyPattern, {S::AnotherWord, S::LongerKeyboardPattern}},
        {"1990-12-25", W::Dates, {S::AnotherWord, S::Dates}},
        {"x7!1998", W::RecentYears, {S::AnotherWord, S::RecentYears, S::AssociatedYears}},
        {"x7!q1998", std::nullopt, {S::AnotherWord}},  // of equally long matches, the first
        {"Jennifer", W::NamesByThemselves, {S::AnotherWord, S::Capitalization}},
        {"x7!qjennifer", W::CommonNames, {S::AnotherWord}},
        {"x7!q", std::nullopt, {S::AnotherWord}},  // brute force only
    };
    const std::vector<std::string> none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        const auto e = est::estimate(c.password, none, year);
        ASSERT_TRUE(e.feedback.has_value());
        EXPECT_EQ(e.feedback->warning, c.warning);
        EXPECT_EQ(e.feedback->suggestions, c.suggestions);
    }
    EXPECT_FALSE(est::estimate("correct horse battery staple", none, year).feedback.has_value());
}

}  // namespace
