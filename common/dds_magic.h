#pragma once
// The first four bytes of every DDS file. The engine finds the texture inside
// a face container by them, and the texture library knows a DDS file by them.

#include <cstddef>
#include <cstdint>

namespace kestrin {

/// "DDS " read as a little-endian Dword.
inline constexpr std::uint32_t kDdsMagic = std::uint32_t{'D'} | std::uint32_t{'D'} << 8 |
                                           std::uint32_t{'S'} << 16 | std::uint32_t{' '} << 24;
inline constexpr std::size_t kDdsMagicBytes = 4;
static_assert(kDdsMagic == 0x20534444);

} // namespace kestrin
