// The alpha half of a DXT5 block. Both modes are searched around their
// natural endpoints and refined by least squares, and every candidate is
// scored exactly against the palette a decoder builds.
#include "block_encoders.h"
#include "block_layout.h"

#include <algorithm>
#include <climits>

#include <emmintrin.h>

namespace kestrin::texture::detail {

namespace {

using namespace layout;

struct AlphaCandidate {
    int a0 = 0;
    int a1 = 0;
    int error = INT_MAX;
    std::uint8_t indices[kBlockPixels] = {};
};

/// The block's alphas, one byte each, in one SSE2 register.
struct Alphas {
    int value[kBlockPixels];
    __m128i bytes;
};

/// Scores endpoints exactly and replaces `into` when they do better: each
/// pixel takes the nearest of the eight palette values. All 16 pixels are
/// measured at once; indices wait until the search has settled.
void Score(const Alphas& alpha, int a0, int a1, AlphaCandidate& into)
{
    const auto palette = AlphaPalette(a0, a1);
    __m128i nearest = _mm_set1_epi8(-1);
    for (int k = 0; k < 8; ++k) {
        const __m128i entry = _mm_set1_epi8(static_cast<char>(palette[k]));
        const __m128i distance = _mm_or_si128(_mm_subs_epu8(alpha.bytes, entry), _mm_subs_epu8(entry, alpha.bytes));
        nearest = _mm_min_epu8(nearest, distance);
    }
    const __m128i low = _mm_unpacklo_epi8(nearest, _mm_setzero_si128());
    const __m128i high = _mm_unpackhi_epi8(nearest, _mm_setzero_si128());
    const int error = SumOfLanes(_mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
    if (error < into.error) {
        into.a0 = a0;
        into.a1 = a1;
        into.error = error;
    }
}

/// Gives each pixel the index of its nearest palette value, the lowest on a tie.
void ChooseIndices(const Alphas& alpha, AlphaCandidate& c)
{
    const auto palette = AlphaPalette(c.a0, c.a1);
    for (int i = 0; i < kBlockPixels; ++i) {
        int best = INT_MAX;
        for (int k = 0; k < 8; ++k) {
            const int d = (alpha.value[i] - palette[k]) * (alpha.value[i] - palette[k]);
            if (d < best) {
                best = d;
                c.indices[i] = static_cast<std::uint8_t>(k);
            }
        }
    }
}

/// How far along from a0 (0) to a1 (1) each index of a mode lies; the extra
/// values of the six-interpolant mode (0 and 255) have none.
constexpr float kSeventhsAlong[8] = {0, 1, 1.f / 7, 2.f / 7, 3.f / 7, 4.f / 7, 5.f / 7, 6.f / 7};
constexpr float kFifthsAlong[8] = {0, 1, 1.f / 5, 2.f / 5, 3.f / 5, 4.f / 5, -1, -1};

/// The endpoints that fit the candidate's indices best in least squares,
/// rounded; false when the indices do not fix them.
bool RefitEndpoints(const Alphas& alpha, const AlphaCandidate& c, const float* along, int& a0, int& a1)
{
    EndpointFit fit;
    float ax = 0, bx = 0;
    for (int i = 0; i < kBlockPixels; ++i) {
        const float t = along[c.indices[i]];
        if (t < 0) {
            continue;
        }
        fit.Add(t);
        ax += (1 - t) * static_cast<float>(alpha.value[i]);
        bx += t * static_cast<float>(alpha.value[i]);
    }
    if (!fit.Fixes()) {
        return false;
    }
    float e0 = 0, e1 = 0;
    fit.Solve(ax, bx, e0, e1);
    a0 = RoundToByte(e0);
    a1 = RoundToByte(e1);
    return true;
}

/// Searches endpoint pairs (hi, lo) around the given ones in one mode:
/// eight-interpolant pairs put the higher endpoint first, six-interpolant
/// pairs the lower. Moving an endpoint inwards by up to two often brings
/// more pixels onto the palette; outwards, one is enough.
void SearchMode(const Alphas& alpha, bool eightValues, int lo, int hi, AlphaCandidate& best)
{
    const auto pairFor = [eightValues](int low, int high, int& a0, int& a1) {
        if (eightValues) {
            a0 = high;
            a1 = low;
            return high > low;
        }
        a0 = low;
        a1 = high;
        return low <= high;
    };
    AlphaCandidate mode;
    for (int high = std::min(255, hi + 1); high >= std::max(0, hi - 2); --high) {
        for (int low = std::max(0, lo - 1); low <= std::min(255, lo + 2); ++low) {
            int a0 = 0, a1 = 0;
            if (pairFor(low, high, a0, a1)) {
                Score(alpha, a0, a1, mode);
            }
        }
    }
    // Least squares on the chosen indices, then a step around the result.
    const float* along = eightValues ? kSeventhsAlong : kFifthsAlong;
    for (int pass = 0; pass < 2 && mode.error > 0; ++pass) {
        int a0 = 0, a1 = 0;
        ChooseIndices(alpha, mode);
        if (!RefitEndpoints(alpha, mode, along, a0, a1)) {
            break;
        }
        const int before = mode.error;
        const int low = std::min(a0, a1), high = std::max(a0, a1);
        for (int dh = -1; dh <= 1; ++dh) {
            for (int dl = -1; dl <= 1; ++dl) {
                int c0 = 0, c1 = 0;
                if (high + dh <= 255 && low + dl >= 0 && pairFor(low + dl, high + dh, c0, c1)) {
                    Score(alpha, c0, c1, mode);
                }
            }
        }
        if (mode.error == before) {
            break;
        }
    }
    if (mode.error < best.error) {
        best = mode;
    }
}

void Write(const AlphaCandidate& c, std::uint8_t block[8])
{
    block[kAlpha0Offset] = static_cast<std::uint8_t>(c.a0);
    block[kAlpha1Offset] = static_cast<std::uint8_t>(c.a1);
    std::uint64_t bits = 0;
    for (int i = 0; i < kBlockPixels; ++i) {
        bits |= static_cast<std::uint64_t>(c.indices[i]) << (kAlphaIndexBits * i);
    }
    for (int i = 0; i < 6; ++i) {
        block[kAlphaIndicesOffset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

} // namespace

void EncodeAlphaBlock(const std::uint8_t rgba[64], std::uint8_t block[8])
{
    Alphas alpha;
    int lowest = 255, highest = 0;
    int innerLowest = 255, innerHighest = 0; // leaving out 0 and 255
    for (int i = 0; i < kBlockPixels; ++i) {
        const int a = rgba[4 * i + 3];
        alpha.value[i] = a;
        lowest = std::min(lowest, a);
        highest = std::max(highest, a);
        if (a != 0 && a != 255) {
            innerLowest = std::min(innerLowest, a);
            innerHighest = std::max(innerHighest, a);
        }
    }
    AlphaCandidate best;
    if (lowest == highest) {
        // One alpha (fully opaque, most often): both endpoints on it, every index 0.
        best.a0 = best.a1 = lowest;
        best.error = 0;
        Write(best, block);
        return;
    }
    alignas(16) std::uint8_t bytes[kBlockPixels];
    for (int i = 0; i < kBlockPixels; ++i) {
        bytes[i] = static_cast<std::uint8_t>(alpha.value[i]);
    }
    alpha.bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    SearchMode(alpha, true, lowest, highest, best);
    if (best.error > 0) {
        if (innerLowest > innerHighest) {
            innerLowest = innerHighest = 0; // only 0 and 255: the extra values hold them all
        }
        SearchMode(alpha, false, innerLowest, innerHighest, best);
    }
    ChooseIndices(alpha, best);
    Write(best, block);
}

} // namespace kestrin::texture::detail
