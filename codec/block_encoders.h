#pragma once
// The two halves of a DXT5 block, encoded separately (internal to the library).

#include <cstdint>

#include <emmintrin.h>

namespace kestrin::texture::detail {

/// Rounds a value to the nearest of 0..255 with plain arithmetic, so that
/// both builds round alike whatever their maths library does.
inline int RoundToByte(float value)
{
    if (!(value > 0.f)) {
        return 0;
    }
    return value >= 255.f ? 255 : static_cast<int>(value + 0.5f);
}

/// The sum of an SSE2 register's four 32-bit lanes.
inline int SumOfLanes(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

/// The least-squares fit of two endpoints to values that each lie a
/// fraction t of the way from the first endpoint to the second: the normal
/// equations' coefficients, gathered one value at a time.
struct EndpointFit {
    float aa = 0, ab = 0, bb = 0;

    void Add(float t)
    {
        const float s = 1 - t;
        aa += s * s;
        ab += s * t;
        bb += t * t;
    }
    /// False when the fractions do not fix both endpoints (all of them
    /// alike). Fractions in thirds, fifths or sevenths give a determinant
    /// of at least 1/49 otherwise.
    bool Fixes() const { return aa * bb - ab * ab >= 1e-3f; }
    /// The endpoints, given the sums of s * value (`first`) and t * value
    /// (`second`) over the values; only when Fixes().
    template <typename Value>
    void Solve(Value first, Value second, Value& endpoint0, Value& endpoint1) const
    {
        const float inverse = 1.f / (aa * bb - ab * ab);
        endpoint0 = inverse * (bb * first - ab * second);
        endpoint1 = inverse * (aa * second - ab * first);
    }
};

/// Encodes the RGB of 16 RGBA pixels as a four-colour block whose first
/// endpoint is above the second (or equal to it, with every index 0), so
/// that no decoder can read it in DXT1's three-colour mode.
void EncodeColourBlock(const std::uint8_t rgba[64], std::uint8_t block[8]);

/// Encodes the alpha of 16 RGBA pixels as a DXT5 alpha block, in whichever
/// of its two modes comes closer.
void EncodeAlphaBlock(const std::uint8_t rgba[64], std::uint8_t block[8]);

} // namespace kestrin::texture::detail
