// Text helpers of the estimator: UTF-8 decoding, case mapping and the character classes that
// the matchers test.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace noctavel_core::password_policy::estimator {

inline constexpr char32_t replacement_character = U'\uFFFD';

// Decodes UTF-8 into code points, at most `limit` of them. Each maximal ill-formed
// subsequence becomes one U+FFFD, as the Unicode standard recommends.
std::u32string decode_utf8(std::string_view text,
                           std::size_t limit = std::numeric_limits<std::size_t>::max());

// The number of code points `decode_utf8` would give for the whole text.
std::size_t count_code_points(std::string_view text);

// Lower-case mapping, one code point to one: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic capitals map to their small letters; everything else maps to itself.
char32_t to_lower(char32_t c);
std::u32string to_lower(std::u32string_view text);

constexpr bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
constexpr bool is_ascii_lower(char32_t c) { return c >= U'a' && c <= U'z'; }
constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// White space as regular expressions of the web define it (\s).
bool is_regex_space(char32_t c);

// Line terminators, which a regular expression's "." does not match.
constexpr bool is_line_terminator(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\u2028' || c == U'\u2029';
}

}  // namespace noctavel_core::password_policy::estimator
