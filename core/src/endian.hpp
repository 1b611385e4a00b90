// Big-endian encoding of the integers of the engine's file formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace noctavel_core {

// Most significant byte first: a 32-bit 0x01020304 is stored as 01 02 03 04. `out` must have room
// for sizeof(T) bytes.
template <class T>
constexpr void store_be(std::uint8_t* out, T value) noexcept {
    static_assert(std::is_unsigned_v<T>);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
}

// Undoes store_be by shifting each byte in from the right; `in` must hold sizeof(T) bytes.
template <class T>
constexpr T load_be(const std::uint8_t* in) noexcept {
    static_assert(std::is_unsigned_v<T>);
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | in[i]);
    return value;
}

}  // namespace noctavel_core
