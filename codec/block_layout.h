#pragma once
// The bytes of DXT blocks and the palettes they decode to, described once
// for the decoders and the encoder alike.
//
// Decoding convention (the reference one that most software decoders and
// libsquish share): 5:6:5 endpoints are widened to 8 bits by bit
// replication, and palette entries between them are exact integer
// interpolations that truncate, e.g. (2 * c0 + c1) / 3. The encoder scores
// its choices against these very palettes, so what it minimises is what a
// reader sees.

#include <array>
#include <cstdint>

namespace kestrin::texture::layout {

// A colour block (all of DXT1, the second half of DXT3 and DXT5): two
// little-endian 5:6:5 endpoints, then 16 two-bit indices, pixel 0 in the
// lowest bits.
constexpr int kColour0Offset = 0;
constexpr int kColour1Offset = 2;
constexpr int kColourIndicesOffset = 4;
constexpr int kColourBlockBytes = 8;

// A DXT3 alpha block: 16 four-bit alphas, pixel 0 in the lowest bits.
constexpr int kExplicitAlphaBytes = 8;

// A DXT5 alpha block: two 8-bit endpoints, then 16 three-bit indices in 48
// little-endian bits, pixel 0 in the lowest bits.
constexpr int kAlpha0Offset = 0;
constexpr int kAlpha1Offset = 1;
constexpr int kAlphaIndicesOffset = 2;
constexpr int kAlphaIndexBits = 3;
constexpr int kAlphaBlockBytes = 8;
static_assert(kAlphaIndicesOffset * 8 + 16 * kAlphaIndexBits == kAlphaBlockBytes * 8);

constexpr int kBlockPixels = 16;

struct Rgb565 {
    int r = 0; // 0..31
    int g = 0; // 0..63
    int b = 0; // 0..31
};

constexpr std::uint16_t Pack565(Rgb565 c)
{
    return static_cast<std::uint16_t>((c.r << 11) | (c.g << 5) | c.b);
}

constexpr Rgb565 Unpack565(std::uint16_t packed)
{
    return {(packed >> 11) & 31, (packed >> 5) & 63, packed & 31};
}

/// Widens a 5- or 6-bit channel to 8 bits by repeating its top bits below it.
constexpr int Widen5(int v) { return (v << 3) | (v >> 2); }
constexpr int Widen6(int v) { return (v << 2) | (v >> 4); }

struct Rgb8 {
    int r = 0;
    int g = 0;
    int b = 0;
};

constexpr Rgb8 Widen(Rgb565 c) { return {Widen5(c.r), Widen6(c.g), Widen5(c.b)}; }

/// The point a third of the way from `near` to `far`, as decoders compute it.
constexpr int Third(int nearer, int farther) { return (2 * nearer + farther) / 3; }

/// The four colours of a block read in four-colour mode (DXT3, DXT5, and
/// DXT1 when the first endpoint is above the second): index 0 and 1 are the
/// endpoints, 2 and 3 lie a third and two thirds of the way from 0 to 1.
constexpr std::array<Rgb8, 4> FourColourPalette(Rgb565 c0, Rgb565 c1)
{
    const Rgb8 a = Widen(c0);
    const Rgb8 b = Widen(c1);
    return {a, b, Rgb8{Third(a.r, b.r), Third(a.g, b.g), Third(a.b, b.b)},
            Rgb8{Third(b.r, a.r), Third(b.g, a.g), Third(b.b, a.b)}};
}

/// DXT1's three-colour mode (first endpoint not above the second): index 2
/// is the midpoint and index 3 is transparent black.
constexpr std::array<Rgb8, 4> ThreeColourPalette(Rgb565 c0, Rgb565 c1)
{
    const Rgb8 a = Widen(c0);
    const Rgb8 b = Widen(c1);
    return {a, b, Rgb8{(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2}, Rgb8{0, 0, 0}};
}

/// The eight alphas of a DXT5 alpha block. With the first endpoint above the
/// second, six values lie evenly between them (sevenths); otherwise four do
/// (fifths) and indices 6 and 7 are 0 and 255.
constexpr std::array<int, 8> AlphaPalette(int a0, int a1)
{
    std::array<int, 8> values{a0, a1, 0, 0, 0, 0, 0, 0};
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) {
            values[1 + i] = ((7 - i) * a0 + i * a1) / 7;
        }
    } else {
        for (int i = 1; i <= 4; ++i) {
            values[1 + i] = ((5 - i) * a0 + i * a1) / 5;
        }
        values[6] = 0;
        values[7] = 255;
    }
    return values;
}

/// DXT3 stores alpha in 4 bits; 17 * v spreads 0..15 over 0..255.
constexpr int WidenExplicitAlpha(int v) { return v * 17; }

} // namespace kestrin::texture::layout
