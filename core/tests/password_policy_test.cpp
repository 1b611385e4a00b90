// The password policy: assessment fields and labels, and the order of the three rules of
// validate_new_password (length, then strength, then confirmation) with their exact refusals.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "noctavel_core/password_policy.hpp"
#include "test_support.hpp"

namespace pp = noctavel_core::password_policy;
using Kind = pp::PasswordPolicyError::Kind;

namespace {

// Repeats the piece as a whole, so a multi-byte character stays intact: eleven times "é" is 22
// bytes but 11 characters. Zero times gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t k = 0; k < times; ++k) out += piece;
    return out;
}

const std::string strong = "Xk9#mQ2!vL7p";  // 12 characters, random: score 4

struct PolicyCase {
    const char* what;
    std::string password;
    std::string confirmation;
    std::optional<Kind> refusal;  // none: accepted
    std::string display;          // the refusal's text

    // Keeps the case's description, not a dump of its bytes, in the test's listed name.
    friend void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.what; }
};

class ValidateNewPassword : public testing::TestWithParam<PolicyCase> {};

TEST_P(ValidateNewPassword, AppliesTheRulesInOrder) {
    const PolicyCase& c = GetParam();
    const auto result = pp::validate_new_password(c.password, c.confirmation);
    // An accepted password returns its assessment, which must equal the one computed separately.
    // Such cases stop here, so their empty display text is never compared.
    if (!c.refusal) {
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(*result, pp::assess_password(c.password));
        return;
    }
    // Fatal, because the lines below read error(), which is only valid on a refusal.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), *c.refusal);
    EXPECT_EQ(result.error().display(), c.display);
}

// Cases that break two rules at once pin the order: "abc" is both short and weak but refused as
// short, and "correcthorse" with another confirmation is refused as weak. Eleven "é" already take
// 22 bytes, so their refusal shows that characters are counted, not bytes. Scores 2 and 3 stand on
// either side of the strength limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateNewPassword,
    testing::Values(
        PolicyCase{"empty", "", "", Kind::TooShort, "mot de passe trop court : 0 caractère(s), minimum requis 12"},
        PolicyCase{"eleven strong characters", "Xk9#mQ2!vL7", "Xk9#mQ2!vL7", Kind::TooShort,
                   "mot de passe trop court : 11 caractère(s), minimum requis 12"},
        PolicyCase{"short and weak is short", "abc", "abc", Kind::TooShort,
                   "mot de passe trop court : 3 caractère(s), minimum requis 12"},
        PolicyCase{"eleven é count as eleven", repeat("é", 11), repeat("é", 11), Kind::TooShort,
                   "mot de passe trop court : 11 caractère(s), minimum requis 12"},
        PolicyCase{"twelve é pass the length rule", repeat("é", 12), repeat("é", 12), Kind::TooWeak,
                   "mot de passe trop faible (score 0/4, minimum requis 3/4) \u2014 "
                   "A repeated character such as \"aaa\" is easy to guess"},
        PolicyCase{"score 2 with a warning", "a1b2c3d4e5f6", "a1b2c3d4e5f6", Kind::TooWeak,
                   "mot de passe trop faible (score 2/4, minimum requis 3/4) \u2014 "
                   "This is close to a widely used password"},
        PolicyCase{"score 2 without a warning", "correcthorse", "correcthorse", Kind::TooWeak,
                   "mot de passe trop faible (score 2/4, minimum requis 3/4)"},
        PolicyCase{"weak is refused before the confirmation", "correcthorse", "different", Kind::TooWeak,
                   "mot de passe trop faible (score 2/4, minimum requis 3/4)"},
        PolicyCase{"trailing space in the confirmation", strong, strong + " ", Kind::Mismatch,
                   "les deux saisies du mot de passe ne correspondent pas"},
        PolicyCase{"empty confirmation", strong, "", Kind::Mismatch,
                   "les deux saisies du mot de passe ne correspondent pas"},
        PolicyCase{"twelve strong characters", strong, strong, std::nullopt, ""},
        PolicyCase{"score 3 is enough", "bluewhale123", "bluewhale123", std::nullopt, ""}),
    [](const testing::TestParamInfo<PolicyCase>& param) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique in the suite, so two descriptions may not differ in punctuation alone. "score 3
        // is enough" becomes "score_3_is_enough".
        std::string name;
        // The cast is needed because std::isalnum is undefined for negative values, which the
        // bytes of "é" can be where char is signed.
        for (const char* p = param.param.what; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(PasswordPolicyError, CarriesItsDetails) {
    // Stored by value: the result it comes from is a temporary that is gone at the end of this
    // statement, while the error is used several times below.
    const auto short_error = pp::validate_new_password("abc", "abc").error();
    ASSERT_NE(short_error.too_short_details(), nullptr);
    // The values are the length found and the minimum. The outer parentheses keep the macro from
    // splitting its argument at the comma inside the braces.
    EXPECT_EQ(*short_error.too_short_details(), (pp::PasswordPolicyError::TooShort{3, 12}));
    EXPECT_EQ(short_error.debug_name(), "TooShort");

    const auto weak_error = pp::validate_new_password("a1b2c3d4e5f6", "a1b2c3d4e5f6").error();
    ASSERT_NE(weak_error.too_weak_details(), nullptr);
    EXPECT_EQ(weak_error.too_weak_details()->score, 2);
    EXPECT_EQ(weak_error.too_weak_details()->minimum, 3);
    // The hint brings its own leading space and dash, so it can be added straight to the message;
    // with no warning the message ends at the closing parenthesis.
    EXPECT_EQ(weak_error.too_weak_details()->hint, " \u2014 This is close to a widely used password");
    EXPECT_EQ(weak_error.debug_name(), "TooWeak");

    EXPECT_EQ(pp::PasswordPolicyError::mismatch().debug_name(), "Mismatch");
    // Asking for the details of another kind gives null, so the pointer must be tested before use.
    EXPECT_EQ(pp::PasswordPolicyError::mismatch().too_short_details(), nullptr);
}

// Holds only the fields that need an expected value of their own; strong_enough and the presence
// of the texts are worked out from these in the test.
struct AssessCase {
    std::string password;
    std::uint8_t score;
    std::string_view label;
    bool long_enough;
    std::optional<std::string> warning_code;
    std::vector<std::string> suggestion_codes;
};

TEST(AssessPassword, FillsEveryField) {
    // Length and strength are judged separately: "qwertyuiop12" has 12 characters and is long
    // enough, yet scores 1. Suggestions do not depend on a warning either, as the empty password
    // has two of them and no warning.
    const AssessCase cases[] = {
        {"", 0, "très faible", false, std::nullopt, {"useWords", "noNeed"}},
        {"password", 0, "très faible", false, "topTen", {"anotherWord"}},
        {"Password", 0, "très faible", false, "topTen", {"anotherWord", "capitalization"}},
        {"qwertyuiop12", 1, "faible", true, "similarToCommon", {"anotherWord"}},
        {"correcthorse", 2, "moyen", true, std::nullopt, {"anotherWord"}},
        {"bluewhale123", 3, "fort", true, std::nullopt, {}},
        {strong, 4, "très fort", true, std::nullopt, {}},
    };
    for (const AssessCase& c : cases) {
        SCOPED_TRACE(c.password);
        const pp::PasswordAssessment a = pp::assess_password(c.password);
        EXPECT_EQ(a.score, c.score);
        EXPECT_EQ(a.label, c.label);
        EXPECT_EQ(a.long_enough, c.long_enough);
        // The limit is a score of 3, the same minimum that validate_new_password names in its
        // refusals.
        EXPECT_EQ(a.strong_enough, c.score >= 3);
        EXPECT_EQ(a.warning_code, c.warning_code);
        // A warning's text and its code are present or absent together, and the suggestions match
        // their codes in number. The wording itself is not fixed here.
        EXPECT_EQ(a.warning.has_value(), a.warning_code.has_value());
        EXPECT_EQ(a.suggestion_codes, c.suggestion_codes);
        EXPECT_EQ(a.suggestions.size(), a.suggestion_codes.size());
    }
}

TEST(AssessPassword, LabelsEveryScore) {
    EXPECT_EQ(pp::score_label(0), "très faible");
    EXPECT_EQ(pp::score_label(1), "faible");
    EXPECT_EQ(pp::score_label(2), "moyen");
    EXPECT_EQ(pp::score_label(3), "fort");
    EXPECT_EQ(pp::score_label(4), "très fort");
    // A score above 4 gets the top label rather than failing.
    EXPECT_EQ(pp::score_label(9), "très fort");
}

TEST(AssessPassword, ContextWordsMakeAPasswordWeaker) {
    const std::string password = "Quorvanelbite";
    // Only the second word occurs in the password, and in another case, so the drop in score also
    // shows that context words match regardless of case.
    const std::vector<std::string> context = {"jean", "QUORVANEL"};
    const auto without = pp::assess_password(password);
    const auto with = pp::assess_password_with_context(password, context);
    EXPECT_EQ(without.score, 4);
    // Falling from 4 to below 3 matters because it crosses the limit for being strong enough.
    EXPECT_LT(with.score, 3);
    // An empty context must change nothing, in any compared field.
    EXPECT_EQ(pp::assess_password_with_context(password, {}), without);
}

TEST(AssessPassword, CountsCodePointsNotBytes) {
    // Two-, three- and four-byte characters, and a stray byte that counts as one character.
    EXPECT_TRUE(pp::assess_password(repeat("é", 12)).long_enough);
    // Eleven "€" take 33 bytes, so a byte count would wrongly pass the minimum of 12.
    EXPECT_FALSE(pp::assess_password(repeat("€", 11)).long_enough);
    EXPECT_TRUE(pp::assess_password(repeat("\xF0\x9F\x94\x91", 12)).long_enough);
    // Eleven letters and the stray byte together reach 12, so malformed input is counted and not
    // skipped.
    EXPECT_TRUE(pp::assess_password(repeat("a", 11) + "\xFF").long_enough);
}

TEST(AssessPassword, HandlesVeryLongAndMalformedText) {
    // Only the start is analysed, but every character counts for the length rule.
    const auto long_one = pp::assess_password(repeat("Xk9#mQ2!vL7p", 400));
    // The text has 400 times 12, or 4800 characters.
    EXPECT_TRUE(long_one.long_enough);
    // The seven bytes are a lead byte without its continuation, then a three-byte and a four-byte
    // sequence that both break off early. The strong password after them must still score 4.
    const auto malformed = pp::assess_password(std::string("\xC3\x28\xE2\x82\xF0\x9F\x92", 7) + strong);
    EXPECT_EQ(malformed.score, 4);
    EXPECT_EQ(malformed.warning.has_value(), malformed.warning_code.has_value());
}

TEST(AssessPassword, KeepsItsPromisesOnArbitraryBytes) {
    // Random bytes (mostly ill-formed UTF-8) and random printable text of every length up to past
    // the analysis cap: no failure, a score in range, and the fields consistent.
    for (std::uint64_t seed = 0; seed < 120; ++seed) {
        // Lengths run from 0 to 357 in steps of 3, starting with the empty password. The seed
        // fixes the content, so a failing round can be repeated.
        const auto bytes = noctavel_test::pseudo_random_bytes(static_cast<std::size_t>(seed * 3), seed);
        std::string raw(bytes.begin(), bytes.end());
        std::string printable = raw;
        // Maps each byte to one of the 95 printable ASCII characters from space to tilde: 255 % 95
        // is 65, and 32 + 65 gives 'a'. Without the unsigned cast a negative char would leave a
        // negative remainder and land below the space.
        for (char& c : printable) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
        for (const std::string& password : {raw, printable}) {
            const auto a = pp::assess_password(password);
            EXPECT_LE(a.score, 4);
            EXPECT_EQ(a.label, pp::score_label(a.score));
            EXPECT_EQ(a.strong_enough, a.score >= 3);
            EXPECT_EQ(a.warning.has_value(), a.warning_code.has_value());
            EXPECT_EQ(a.suggestions.size(), a.suggestion_codes.size());
        }
    }
}

}  // namespace
