/*
 * Turns UTF-8 bytes into code points and offers simple character tests and lower-casing on them.
 * Decoding and counting both step through the text with one shared reader, so they agree on how
 * malformed bytes are counted. Lower-casing maps one code point to one code point, so positions in
 * a lowered string still match the original.
 */
#include "password_policy/estimator/text.hpp"

#include <cstdint>

namespace noctavel_core::password_policy::estimator {

namespace {

// Reads one code point at `pos`; advances `pos` past it, or past the maximal ill-formed
// subsequence that starts there (then the result is U+FFFD).
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(pos++);
    if (lead < 0x80) return lead;

    std::size_t length = 0;
    // Bounds for the next continuation byte. Some leads narrow them for the second byte only: E0
    // and F0 to refuse overlong forms, ED to refuse surrogates, F4 to stay within U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return replacement_character;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (pos >= text.size()) return replacement_character;
        const std::uint8_t b = byte(pos);
        // `pos` stays on the offending byte, which the next call reads as a lead: E2 82 41 gives
        // U+FFFD, then 'A'.
        if (b < low || b > high) return replacement_character;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (b & 0x3Fu);
        ++pos;
        low = 0x80;
        high = 0xBF;
    }
    return value;
}

}  // namespace

std::u32string decode_utf8(std::string_view text, std::size_t limit) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count bounds the result.
    out.reserve(text.size() < limit ? text.size() : limit);
    std::size_t pos = 0;
    while (pos < text.size() && out.size() < limit) out.push_back(next_code_point(text, pos));
    return out;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        next_code_point(text, pos);
        ++count;
    }
    return count;
}

char32_t to_lower(char32_t c) {
    if (c < 0x80) return is_ascii_upper(c) ? c + 0x20 : c;
    // U+00D7 is the multiplication sign, not a letter.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130) return U'i';
        if (c == 0x178) return 0xFF;
        // Capital and small letters alternate here, but the parity of the capitals flips between
        // blocks: 0x100 becomes 0x101, 0x139 becomes 0x13A. U+0138 and U+0149 fall outside both
        // ranges and stay unchanged.
        const bool even_capitals = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (even_capitals && c % 2 == 0) return c + 1;
        if (odd_capitals && c % 2 == 1) return c + 1;
        return c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) && c % 2 == 0) return c + 1;
    return c;
}

std::u32string to_lower(std::u32string_view text) {
    std::u32string out(text);
    for (char32_t& c : out) c = to_lower(c);
    return out;
}

bool is_regex_space(char32_t c) {
    switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace noctavel_core::password_policy::estimator
