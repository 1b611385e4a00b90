/*
 * Decodes the UTF-8 input to code points, hands them to the analysis, and converts the resulting
 * guess count into a score and feedback. The score is computed before the feedback because it
 * decides whether any is given.
 */
#include "password_policy/estimator/estimator.hpp"

#include <chrono>

#include "password_policy/estimator/dictionaries.hpp"
#include "password_policy/estimator/feedback.hpp"
#include "password_policy/estimator/scoring.hpp"
#include "password_policy/estimator/text.hpp"

namespace noctavel_core::password_policy::estimator {

Estimate estimate(std::string_view password, std::span<const std::string> context_words, int reference_year) {
    const std::u32string text = decode_utf8(password, max_analysed_code_points);

    std::vector<std::u32string> words;
    words.reserve(context_words.size());
    for (const std::string& word : context_words) words.push_back(decode_utf8(word, max_analysed_code_points));
    const WordTrie user_words = words.empty() ? WordTrie() : user_dictionary(words);

    // The context only points to user_words, so that trie must outlive the call to analyse.
    // Without context words the pointer is null and the dictionary matchers walk the built-in trie
    // alone.
    const MatchContext context{words.empty() ? nullptr : &user_words, reference_year};
    const Analysis analysis = analyse(text, context);

    Estimate result;
    result.guesses = analysis.guesses;
    result.score = guesses_to_score(analysis.guesses);
    result.feedback = feedback_for(result.score, analysis.sequence, text);
    return result;
}

int current_year() {
    using namespace std::chrono;
    const year_month_day today{floor<days>(system_clock::now())};
    return static_cast<int>(today.year());
}

}  // namespace noctavel_core::password_policy::estimator
