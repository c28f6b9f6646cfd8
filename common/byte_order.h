/*
 * Reads and writes unsigned 16- and 32-bit numbers at a byte pointer by shifting single bytes, so
 * the result does not depend on the host's byte order; the caller supplies two or four valid
 * bytes.
 */
#pragma once
// Little- and big-endian numbers in byte buffers, whatever the host's byte order.

#include <cstdint>

namespace kestrin {

inline std::uint16_t Le16At(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline std::uint32_t Le32At(const std::uint8_t* bytes)
{
    // Each byte is widened to 32 bits before its shift, because a top byte of 0x80 or more shifted
    // by 24 as an int would overflow; bytes 01 02 03 84 give 0x84030201.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline std::uint16_t Be16At(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline std::uint32_t Be32At(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

inline void PutLe32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        // The cast keeps only the low eight bits of each shifted value.
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline void PutBe32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
    }
}

} // namespace kestrin
