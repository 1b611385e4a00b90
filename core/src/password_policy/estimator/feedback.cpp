/*
 * Turns the longest match of the covering sequence into at most one warning and a short list of
 * suggestions. feedback_for settles the empty and the strong cases first, then match_feedback
 * chooses by pattern and leaves dictionary words to dictionary_feedback, which also looks at the
 * capitals of the token. Texts and identifiers sit in two tables indexed by enum value, so the
 * order of the rows is tied to the order of the enumerators.
 */
#include "password_policy/estimator/feedback.hpp"

#include <cmath>

#include "password_policy/estimator/text.hpp"

namespace noctavel_core::password_policy::estimator {

namespace {

struct Text {
    std::string_view name;
    std::string_view display;
};

// Row k belongs to the Warning whose value is k, so an enumerator added or moved there needs the
// same change here: Warning::Common has value 2 and reads the third row.
constexpr Text warning_texts[] = {
    {"topTen", "This is one of the ten most used passwords"},
    {"topHundred", "This is one of the hundred most used passwords"},
    {"common", "This is a very widely used password"},
    {"similarToCommon", "This is close to a widely used password"},
    {"wordByItself", "A single word on its own is easy to guess"},
    {"namesByThemselves", "A first name or a surname on its own is easy to guess"},
    {"commonNames", "Common first names and surnames are easy to guess"},
    {"straightRow", "A straight row of keys is easy to guess"},
    {"keyPattern", "A short pattern on the keyboard is easy to guess"},
    {"simpleRepeat", "A repeated character such as \"aaa\" is easy to guess"},
    {"extendedRepeat", "A repeated group such as \"abcabcabc\" is hardly harder to guess than \"abc\""},
    {"sequences", "A run such as \"abc\" or \"6543\" is easy to guess"},
    {"recentYears", "Recent years are easy to guess"},
    {"dates", "Dates are often easy to guess"},
};

// Indexed by the value of Suggestion, under the same rule as the warnings.
constexpr Text suggestion_texts[] = {
    {"useWords", "Use several words, but avoid well-known phrases"},
    {"noNeed", "Symbols, digits and capital letters are not needed to make it strong"},
    {"anotherWord", "Add one or two more words, the less common the better"},
    {"longerKeyboardPattern", "Use a longer keyboard pattern that changes direction more often"},
    {"repeated", "Avoid repeated words and characters"},
    {"sequences", "Avoid runs of consecutive letters or digits"},
    {"recentYears", "Avoid recent years"},
    {"associatedYears", "Avoid years that are linked to you"},
    {"dates", "Avoid dates and years that are linked to you"},
    {"capitalization", "A capital first letter adds little"},
    {"allUppercase", "All capitals are nearly as easy to guess as all small letters"},
    {"reverseWords", "A word spelled backwards is hardly harder to guess"},
    {"l33t", "Predictable substitutions such as \"@\" for \"a\" add little"},
};

// Characters after the first may be digits or symbols as long as none is an ASCII capital: "Pass1"
// qualifies, "PaSs" does not, and neither does a lone "P".
bool starts_upper_only(std::u32string_view word) {
    if (word.size() < 2 || !is_ascii_upper(word.front())) return false;
    for (std::size_t k = 1; k < word.size(); ++k) {
        if (is_ascii_upper(word[k])) return false;
    }
    return true;
}

// Also true for a token without letters, such as "1234", which is why the caller compares the
// token with its lower-cased form as well before it speaks of capitals.
bool has_no_lower(std::u32string_view word) {
    for (char32_t c : word) {
        if (is_ascii_lower(c)) return false;
    }
    return !word.empty();
}

Feedback dictionary_feedback(const Match& match, bool sole, std::u32string_view token) {
    Feedback f;
    switch (match.dictionary) {
    case DictionaryId::Passwords:
        // The rank is quoted only when the whole password is the listed word, read forwards and
        // without substitutions: rank 10 gives TopTen, 11 gives TopHundred, 101 gives Common.
        // Otherwise the word earns a warning only if its match takes at most 10^4 guesses.
        if (sole && !match.l33t && !match.reversed) {
            f.warning = match.rank <= 10 ? Warning::TopTen : match.rank <= 100 ? Warning::TopHundred : Warning::Common;
        } else if (std::log10(match.guesses) <= 4) {
            f.warning = Warning::SimilarToCommon;
        }
        break;
    case DictionaryId::EnglishWikipedia:
        if (sole) f.warning = Warning::WordByItself;
        break;
    case DictionaryId::Surnames:
    case DictionaryId::MaleNames:
    case DictionaryId::FemaleNames:
        f.warning = sole ? Warning::NamesByThemselves : Warning::CommonNames;
        break;
    case DictionaryId::UsTvAndFilm:
    case DictionaryId::UserInputs:
        break;
    }
    if (starts_upper_only(token)) {
        f.suggestions.push_back(Suggestion::Capitalization);
    } else if (has_no_lower(token) && to_lower(token) != token) {
        f.suggestions.push_back(Suggestion::AllUppercase);
    }
    // Words of up to three characters get no advice about reversal.
    if (match.reversed && token.size() >= 4) f.suggestions.push_back(Suggestion::ReverseWords);
    if (match.l33t) f.suggestions.push_back(Suggestion::L33t);
    return f;
}

// `sole` says that the match is the only one in the sequence. An empty result means the pattern
// has nothing specific to say, and the caller then keeps just its general suggestion.
std::optional<Feedback> match_feedback(const Match& match, bool sole, std::u32string_view token) {
    switch (match.pattern) {
    case Pattern::Dictionary: return dictionary_feedback(match, sole, token);
    case Pattern::Spatial:
        // The spatial matcher counts the first step as a turn, so 1 means that the direction never
        // changed: on qwerty, "asdf" is a straight row, while a walk that bends once has 2 turns.
        return Feedback{match.turns == 1 ? Warning::StraightRow : Warning::KeyPattern,
                        {Suggestion::LongerKeyboardPattern}};
    case Pattern::Repeat:
        return Feedback{match.base_token.size() == 1 ? Warning::SimpleRepeat : Warning::ExtendedRepeat,
                        {Suggestion::Repeated}};
    case Pattern::Sequence: return Feedback{Warning::Sequences, {Suggestion::Sequences}};
    case Pattern::RecentYear:
        return Feedback{Warning::RecentYears, {Suggestion::RecentYears, Suggestion::AssociatedYears}};
    case Pattern::Date: return Feedback{Warning::Dates, {Suggestion::Dates}};
    case Pattern::Bruteforce: break;
    }
    return std::nullopt;
}

}  // namespace

std::string_view display(Warning warning) noexcept { return warning_texts[static_cast<std::size_t>(warning)].display; }
std::string_view kind_name(Warning warning) noexcept { return warning_texts[static_cast<std::size_t>(warning)].name; }
std::string_view display(Suggestion suggestion) noexcept {
    return suggestion_texts[static_cast<std::size_t>(suggestion)].display;
}
std::string_view kind_name(Suggestion suggestion) noexcept {
    return suggestion_texts[static_cast<std::size_t>(suggestion)].name;
}

std::optional<Feedback> feedback_for(std::uint8_t score, std::span<const Match> sequence,
                                     std::u32string_view password) {
    // Tested before the score, so an empty sequence gets the general advice whatever score came
    // with it.
    if (sequence.empty()) return Feedback{std::nullopt, {Suggestion::UseWords, Suggestion::NoNeed}};
    if (score > 2) return std::nullopt;

    // The longest match (the first of equals) is what the feedback is about.
    const Match* longest = &sequence.front();
    for (const Match& m : sequence) {
        if (m.length() > longest->length()) longest = &m;
    }
    Feedback f;
    // The token is cut from the password as typed, not from a lower-cased copy, because the
    // capitalization advice depends on its case.
    if (auto specific = match_feedback(*longest, sequence.size() == 1, password.substr(longest->i, longest->length()))) {
        f = std::move(*specific);
    }
    // Inserted in front so that this advice leads the list, ahead of the advice for the pattern.
    f.suggestions.insert(f.suggestions.begin(), Suggestion::AnotherWord);
    return f;
}

}  // namespace noctavel_core::password_policy::estimator
