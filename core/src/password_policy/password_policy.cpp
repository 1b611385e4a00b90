/*
 * Judges a password and turns the verdict into text for display. An assessment counts code points,
 * runs the estimator and copies its score and feedback into strings and codes; validation builds
 * on that assessment. Length is tested first, then strength, then equality with the confirmation,
 * so one refusal is reported even when several apply. Refusals travel as values in std::expected,
 * and the error builds its French message from the figures it carries.
 */
#include "noctavel_core/password_policy.hpp"

#include <string>

#include "password_policy/estimator/estimator.hpp"
#include "password_policy/estimator/text.hpp"

namespace noctavel_core::password_policy {

namespace {

constexpr std::string_view hint_separator = " \u2014 ";

}  // namespace

// Any score above 3 gets the last label, so 4 and 200 both give "très fort" and no input is left
// without an answer.
std::string_view score_label(std::uint8_t score) noexcept {
    switch (score) {
    case 0: return "très faible";
    case 1: return "faible";
    case 2: return "moyen";
    case 3: return "fort";
    default: return "très fort";
    }
}

std::string PasswordPolicyError::display() const {
    switch (kind()) {
    case Kind::TooShort: {
        const TooShort& d = std::get<TooShort>(payload_);
        return "mot de passe trop court : " + std::to_string(d.chars) + " caractère(s), minimum requis " +
               std::to_string(d.minimum);
    }
    case Kind::TooWeak: {
        const TooWeak& d = std::get<TooWeak>(payload_);
        // The hint is appended as it stands, so it must bring its own separator; an empty one
        // leaves the message ending at the parenthesis.
        return "mot de passe trop faible (score " + std::to_string(d.score) + "/4, minimum requis " +
               std::to_string(d.minimum) + "/4)" + d.hint;
    }
    case Kind::Mismatch: return "les deux saisies du mot de passe ne correspondent pas";
    }
    return {};
}

std::string_view PasswordPolicyError::debug_name() const noexcept {
    switch (kind()) {
    case Kind::TooShort: return "TooShort";
    case Kind::TooWeak: return "TooWeak";
    case Kind::Mismatch: return "Mismatch";
    }
    return "?";
}

PasswordAssessment assess_password(std::string_view password) { return assess_password_with_context(password, {}); }

PasswordAssessment assess_password_with_context(std::string_view password,
                                                std::span<const std::string> context_words) {
    // Length is in code points, not bytes: "été12" takes 7 bytes in UTF-8 but counts as 5.
    const std::size_t chars = estimator::count_code_points(password);
    const estimator::Estimate estimate = estimator::estimate(password, context_words, estimator::current_year());

    PasswordAssessment assessment;
    assessment.score = estimate.score;
    assessment.label = score_label(estimate.score);
    assessment.long_enough = chars >= MIN_PASSWORD_CHARS;
    assessment.strong_enough = estimate.score >= MIN_PASSWORD_SCORE;
    if (estimate.feedback) {
        if (const auto& warning = estimate.feedback->warning) {
            assessment.warning = std::string(estimator::display(*warning));
            assessment.warning_code = std::string(estimator::kind_name(*warning));
        }
        for (estimator::Suggestion suggestion : estimate.feedback->suggestions) {
            // Text and code are appended in step, so one index names the same suggestion in both
            // lists.
            assessment.suggestions.emplace_back(estimator::display(suggestion));
            assessment.suggestion_codes.emplace_back(estimator::kind_name(suggestion));
        }
    }
    return assessment;
}

std::expected<PasswordAssessment, PasswordPolicyError> validate_new_password(std::string_view password,
                                                                             std::string_view confirmation) {
    PasswordAssessment assessment = assess_password(password);
    if (!assessment.long_enough) {
        // The assessment keeps only the yes or no, so the length is counted again for the message.
        return std::unexpected(
            PasswordPolicyError::too_short(estimator::count_code_points(password), MIN_PASSWORD_CHARS));
    }
    if (!assessment.strong_enough) {
        std::string hint;
        if (assessment.warning) hint = std::string(hint_separator) + *assessment.warning;
        return std::unexpected(PasswordPolicyError::too_weak(std::move(hint), assessment.score, MIN_PASSWORD_SCORE));
    }
    if (password != confirmation) return std::unexpected(PasswordPolicyError::mismatch());
    return assessment;
}

}  // namespace noctavel_core::password_policy
