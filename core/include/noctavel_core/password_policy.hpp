// Password policy: judges a password the user is about to protect files with. A new password
// needs at least 12 characters (Unicode code points), a strength score of at least 3 out of 4,
// and a confirmation identical to it, tested in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace noctavel_core::password_policy {

inline constexpr std::size_t MIN_PASSWORD_CHARS = 12;
inline constexpr std::uint8_t MIN_PASSWORD_SCORE = 3;

// What the strength estimator says of a password, with the policy's two criteria.
struct PasswordAssessment {
    std::uint8_t score = 0;           // 0 (weakest) to 4
    std::string_view label;           // "très faible", "faible", "moyen", "fort", "très fort"
    bool long_enough = false;         // at least MIN_PASSWORD_CHARS code points
    bool strong_enough = false;       // score at least MIN_PASSWORD_SCORE
    std::optional<std::string> warning;       // the estimator's warning, in its own (English) words
    std::optional<std::string> warning_code;  // the warning's kind, present exactly with `warning`
    std::vector<std::string> suggestions;     // the estimator's suggestions, in its order
    std::vector<std::string> suggestion_codes;  // their kinds, one per suggestion

    friend bool operator==(const PasswordAssessment&, const PasswordAssessment&) = default;
};

// The French label of a score; "très fort" for 4 and above.
std::string_view score_label(std::uint8_t score) noexcept;

// Refusal of a new password.
class PasswordPolicyError {
public:
    enum class Kind : std::uint8_t { TooShort, TooWeak, Mismatch };

    struct TooShort {
        std::size_t chars;
        std::size_t minimum;
        friend bool operator==(const TooShort&, const TooShort&) = default;
    };
    struct TooWeak {
        std::string hint;  // " — " and the estimator's warning, or empty
        std::uint8_t score;
        std::uint8_t minimum;
        friend bool operator==(const TooWeak&, const TooWeak&) = default;
    };

    static PasswordPolicyError too_short(std::size_t chars, std::size_t minimum) {
        return PasswordPolicyError(TooShort{chars, minimum});
    }
    static PasswordPolicyError too_weak(std::string hint, std::uint8_t score, std::uint8_t minimum) {
        return PasswordPolicyError(TooWeak{std::move(hint), score, minimum});
    }
    static PasswordPolicyError mismatch() { return PasswordPolicyError(std::monostate{}); }

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    // The payload of a `TooShort` or `TooWeak` refusal, else null.
    const TooShort* too_short_details() const noexcept { return std::get_if<TooShort>(&payload_); }
    const TooWeak* too_weak_details() const noexcept { return std::get_if<TooWeak>(&payload_); }

    std::string display() const;
    std::string_view debug_name() const noexcept;

    friend bool operator==(const PasswordPolicyError&, const PasswordPolicyError&) = default;

private:
    using Payload = std::variant<TooShort, TooWeak, std::monostate>;
    explicit PasswordPolicyError(Payload payload) : payload_(std::move(payload)) {}

    Payload payload_;
};

// Assesses a password (UTF-8) with no context words.
PasswordAssessment assess_password(std::string_view password);

// Assesses a password; `context_words` are texts the estimator treats as easy to guess, such as
// the user's own names.
PasswordAssessment assess_password_with_context(std::string_view password,
                                                std::span<const std::string> context_words);

// Applies the policy to a new password and its confirmation: the assessment of the password
// when it is accepted, else the first rule it breaks (length, then strength, then the
// confirmation, compared byte for byte).
std::expected<PasswordAssessment, PasswordPolicyError> validate_new_password(std::string_view password,
                                                                             std::string_view confirmation);

}  // namespace noctavel_core::password_policy
