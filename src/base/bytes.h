// Big-endian numbers in byte arrays, as story files, saved games and Blorb
// files hold them.
#pragma once

#include <cstdint>

namespace corvek {

// Works a byte at a time, so p needs no alignment and the host's byte order does not matter; the
// caller guarantees two readable bytes.
constexpr std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
constexpr std::uint32_t be24(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
}
constexpr std::uint32_t be32(const std::uint8_t* p) {
    // Widened before the shift: a byte of 0x80 or more, promoted to int, would not fit after <<
    // 24.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
constexpr void put_be16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}
constexpr void put_be32(std::uint8_t* p, std::uint32_t value) {
    // Shifts run 24, 16, 8, 0, so 0x12345678 is stored as 12 34 56 78.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

} // namespace corvek
