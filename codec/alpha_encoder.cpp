// The alpha half of a DXT5 block. Each of the two modes is searched from
// nine starting pairs of endpoints, the promising ones refined by least
// squares on the indices they give; every candidate is scored exactly
// against the palette a decoder builds, and the better mode wins.
//
// The error landscape is rugged: palette values are truncated integers, so
// the best endpoints often lie beyond the block's extremes (the block spans
// fewer of the palette's steps than it has) or inside them (an extreme pixel
// gives way so that the rest fall on palette values). The starts cover both,
// and a block still far from its palette is searched exhaustively near the
// best pair found; candidates are scored sixteen at a time. All arithmetic
// is on integers, so both builds choose alike.
#include "block_encoders.h"
#include "block_layout.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <emmintrin.h>

namespace kestrin::texture::detail {

namespace {

using namespace layout;

/// The block's alphas: as integers, as bytes in one SSE2 register, and each
/// one repeated across a register of its own.
struct Alphas {
    int value[kBlockPixels];
    __m128i bytes;
    __m128i repeated[kBlockPixels];
};

/// One mode of the alpha block: the eight-interpolant mode puts the higher
/// endpoint first and has seven steps between its endpoints; the
/// six-interpolant mode puts the lower first, has five steps, and 0 and 255
/// besides.
struct Mode {
    bool eightValues;
    int steps;
    /// Each palette index's place between the endpoints, in steps from the
    /// first; kNoPlace for the extra values 0 and 255.
    std::uint8_t place[8];
    /// x * divider >> 16 is x / steps for every x up to 255 * steps.
    int divider;
};

constexpr std::uint8_t kNoPlace = 255;
constexpr Mode kEightValues{true, 7, {0, 7, 1, 2, 3, 4, 5, 6}, 9363};
constexpr Mode kSixValues{false, 5, {0, 5, 1, 2, 3, 4, kNoPlace, kNoPlace}, 13108};

struct Endpoints {
    int a0 = 0;
    int a1 = 0;
    int error = INT_MAX;
};

/// Up to 16 pairs of endpoints, each given as (low, high) whatever the
/// mode's order, scored at once.
struct Batch {
    static constexpr int kSize = 16;
    /// Errors of 65535 and above read 65535, as does a pair the mode cannot hold.
    static constexpr int kUnheld = 65535;
    int count = 0;
    alignas(16) std::int16_t low[kSize] = {};
    alignas(16) std::int16_t high[kSize] = {};
    alignas(16) std::uint16_t error[kSize];

    void Add(int lowValue, int highValue)
    {
        // Beyond 0..255 a pair is never held; clamping keeps it in 16 bits.
        low[count] = static_cast<std::int16_t>(std::min(std::max(lowValue, -1), 256));
        high[count] = static_cast<std::int16_t>(std::min(std::max(highValue, -1), 256));
        ++count;
    }
};

/// Scores every pair of the batch exactly: each pixel takes its nearest
/// palette value. A lane holds a pair; between endpoints low and
/// low + spread, truncation puts the palette values at
/// low + floor(j * spread / steps) for j = 0..steps.
template <bool kEight>
void ScoreIn(const Alphas& alpha, Batch& batch)
{
    constexpr int kSteps = kEight ? 7 : 5;
    const Mode& mode = kEight ? kEightValues : kSixValues;
    __m128i lows[2], spreads[2], unheld[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(batch.low + 8 * h));
        const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(batch.high + 8 * h));
        const __m128i spread = _mm_sub_epi16(high, low);
        const __m128i lane = _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(8 * h));
        // Unheld: past the batch, an endpoint beyond 0..255, or endpoints in the other mode's order.
        __m128i out = _mm_or_si128(_mm_cmplt_epi16(lane, _mm_set1_epi16(0)),
                                   _mm_cmpgt_epi16(lane, _mm_set1_epi16(static_cast<std::int16_t>(batch.count - 1))));
        out = _mm_or_si128(out, _mm_cmplt_epi16(low, _mm_setzero_si128()));
        out = _mm_or_si128(out, _mm_cmpgt_epi16(high, _mm_set1_epi16(255)));
        out = _mm_or_si128(out, kEight ? _mm_cmplt_epi16(spread, _mm_set1_epi16(1))
                                       : _mm_cmplt_epi16(spread, _mm_setzero_si128()));
        unheld[h] = out;
        lows[h] = _mm_andnot_si128(out, low);
        spreads[h] = _mm_andnot_si128(out, spread);
    }
    const __m128i divider = _mm_set1_epi16(static_cast<std::int16_t>(mode.divider));
    __m128i palette[kSteps + 1];
    for (int j = 0; j <= kSteps; ++j) {
        __m128i halves[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i stepsAlong = _mm_mullo_epi16(spreads[h], _mm_set1_epi16(static_cast<std::int16_t>(j)));
            halves[h] = _mm_add_epi16(lows[h], _mm_mulhi_epu16(stepsAlong, divider));
        }
        palette[j] = _mm_packus_epi16(halves[0], halves[1]);
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[2] = {zero, zero};
    for (int i = 0; i < kBlockPixels; ++i) {
        const __m128i value = alpha.repeated[i];
        __m128i nearest = _mm_set1_epi8(-1);
        for (int j = 0; j <= kSteps; ++j) {
            nearest = _mm_min_epu8(nearest,
                                   _mm_or_si128(_mm_subs_epu8(value, palette[j]), _mm_subs_epu8(palette[j], value)));
        }
        if (!kEight) {
            // The extra values 0 and 255: as far as the value from 0, or from 255.
            nearest = _mm_min_epu8(nearest, _mm_min_epu8(value, _mm_xor_si128(value, _mm_set1_epi8(-1))));
        }
        const __m128i low = _mm_unpacklo_epi8(nearest, zero);
        const __m128i high = _mm_unpackhi_epi8(nearest, zero);
        sums[0] = _mm_adds_epu16(sums[0], _mm_mullo_epi16(low, low));
        sums[1] = _mm_adds_epu16(sums[1], _mm_mullo_epi16(high, high));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(batch.error), _mm_or_si128(sums[0], unheld[0]));
    _mm_store_si128(reinterpret_cast<__m128i*>(batch.error + 8), _mm_or_si128(sums[1], unheld[1]));
}

void Score(const Alphas& alpha, const Mode& mode, Batch& batch)
{
    if (mode.eightValues) {
        ScoreIn<true>(alpha, batch);
    } else {
        ScoreIn<false>(alpha, batch);
    }
}

/// Each pixel's place on its nearest palette value (the lowest index's on a tie).
__m128i PlacesOf(const Alphas& alpha, int a0, int a1, const Mode& mode)
{
    const auto palette = AlphaPalette(a0, a1);
    __m128i nearest = _mm_set1_epi8(-1);
    __m128i places = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
        const __m128i entry = _mm_set1_epi8(static_cast<char>(palette[k]));
        const __m128i distance = _mm_or_si128(_mm_subs_epu8(alpha.bytes, entry), _mm_subs_epu8(entry, alpha.bytes));
        // Strictly closer: the earlier index keeps a tie.
        const __m128i closer =
            _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(nearest, distance), _mm_setzero_si128()), _mm_set1_epi8(-1));
        places = _mm_or_si128(_mm_and_si128(closer, _mm_set1_epi8(static_cast<char>(mode.place[k]))),
                              _mm_andnot_si128(closer, places));
        nearest = _mm_min_epu8(nearest, distance);
    }
    return places;
}

/// Rounds num / den (den > 0) down, for either sign of num.
std::int64_t FloorDivide(std::int64_t num, std::int64_t den)
{
    const std::int64_t quotient = num / den;
    return (num % den != 0 && num < 0) ? quotient - 1 : quotient;
}

/// The lowest and highest alpha of the block, and the next ones in from
/// them, among the pixels a mode fits between its endpoints.
struct Extremes {
    int lowest = 255, nextLowest = 255;
    int highest = 0, nextHighest = 0;

    void Add(int a)
    {
        if (a < lowest) {
            nextLowest = lowest;
            lowest = a;
        } else if (a > lowest && a < nextLowest) {
            nextLowest = a;
        }
        if (a > highest) {
            nextHighest = highest;
            highest = a;
        } else if (a < highest && a > nextHighest) {
            nextHighest = a;
        }
    }
    /// Without a second value, the next one in is the other extreme.
    void Settle()
    {
        nextLowest = std::min(nextLowest, highest);
        nextHighest = std::max(nextHighest, lowest);
    }
};


/// The search of one mode for one block.
class ModeSearch {
public:
    ModeSearch(const Alphas& alpha, const Mode& mode) : alpha_(alpha), mode_(mode) {}

    /// The best endpoints from the mode's starts: the extremes; the extremes
    /// widened by a step or two at either end (the block spanning fewer of
    /// the palette's steps than it has); and one or both extremes given up
    /// for the next value in. The starts within three times the best one's
    /// error are refined, in turn.
    Endpoints Run(const Extremes& x)
    {
        Batch starts;
        starts.Add(x.lowest, x.highest);
        const int range = x.highest - x.lowest;
        for (int spanned = mode_.steps - 1; spanned >= mode_.steps - 2; --spanned) {
            for (int below = 0; below <= mode_.steps - spanned; ++below) {
                const int above = mode_.steps - spanned - below;
                starts.Add(std::max(0, x.lowest - (below * range + spanned / 2) / spanned),
                           std::min(255, x.highest + (above * range + spanned / 2) / spanned));
            }
        }
        starts.Add(x.nextLowest, x.highest);
        starts.Add(x.lowest, x.nextHighest);
        starts.Add(x.nextLowest, x.nextHighest);
        Score(alpha_, mode_, starts);

        Endpoints found;
        for (int s = 0; s < starts.count; ++s) {
            Keep(starts, s, found);
        }
        for (int s = 0; s < starts.count && found.error > 0; ++s) {
            if (starts.error[s] == Batch::kUnheld || starts.error[s] > 3 * found.error) {
                continue;
            }
            Endpoints candidate;
            Keep(starts, s, candidate);
            Refine(candidate);
            if (candidate.error < found.error) {
                found = candidate;
            }
        }
        // A block that the starts leave far from its palette (two pixels 4
        // away, say) is searched exhaustively around the best pair: its best
        // often lies across several ridges.
        if (found.error >= 32) {
            const int low = std::min(found.a0, found.a1), high = std::max(found.a0, found.a1);
            constexpr int kRadius = 8;
            Batch window;
            for (int dh = -kRadius; dh <= kRadius; ++dh) {
                for (int dl = -kRadius; dl <= kRadius; ++dl) {
                    window.Add(low + dl, high + dh);
                    if (window.count == Batch::kSize || (dh == kRadius && dl == kRadius)) {
                        Score(alpha_, mode_, window);
                        for (int s = 0; s < window.count; ++s) {
                            Keep(window, s, found);
                        }
                        window.count = 0;
                    }
                }
            }
        }
        return found;
    }

private:
    /// Keeps the batch's pair s in `best` when it does better.
    void Keep(const Batch& batch, int s, Endpoints& best) const
    {
        if (batch.error[s] < best.error) {
            best.a0 = mode_.eightValues ? batch.high[s] : batch.low[s];
            best.a1 = mode_.eightValues ? batch.low[s] : batch.high[s];
            best.error = batch.error[s];
        }
    }

    /// Fits the endpoints by least squares to the pixels on the places that
    /// `best` gives them, scores the integers around the fit, and repeats
    /// while that does better. With places w in steps of n, the normal
    /// equations are those of t = w / n, scaled by n^2 to stay in integers.
    void Refine(Endpoints& best)
    {
        const __m128i zero = _mm_setzero_si128();
        for (int pass = 0; pass < 4 && best.error > 0; ++pass) {
            const __m128i place = PlacesOf(alpha_, best.a0, best.a1, mode_);
            // Pixels on 0 or 255 of the six-interpolant mode do not pull the endpoints.
            const __m128i counted = _mm_xor_si128(
                _mm_cmpeq_epi8(place, _mm_set1_epi8(static_cast<char>(kNoPlace))), _mm_set1_epi8(-1));
            const __m128i w = _mm_and_si128(place, counted);
            const __m128i v = _mm_and_si128(alpha_.bytes, counted);
            const auto sumOfBytes = [&](__m128i bytes) {
                const __m128i sums = _mm_sad_epu8(bytes, zero);
                return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
            };
            const __m128i wLow = _mm_unpacklo_epi8(w, zero), wHigh = _mm_unpackhi_epi8(w, zero);
            const __m128i vLow = _mm_unpacklo_epi8(v, zero), vHigh = _mm_unpackhi_epi8(v, zero);
            const std::int64_t count = sumOfBytes(_mm_and_si128(counted, _mm_set1_epi8(1)));
            const std::int64_t sumW = sumOfBytes(w);
            const std::int64_t sumV = sumOfBytes(v);
            const std::int64_t sumWW =
                SumOfLanes(_mm_add_epi32(_mm_madd_epi16(wLow, wLow), _mm_madd_epi16(wHigh, wHigh)));
            const std::int64_t sumWV =
                SumOfLanes(_mm_add_epi32(_mm_madd_epi16(wLow, vLow), _mm_madd_epi16(wHigh, vHigh)));
            const std::int64_t n = mode_.steps;
            const std::int64_t aa = n * n * count - 2 * n * sumW + sumWW;
            const std::int64_t ab = n * sumW - sumWW;
            const std::int64_t bb = sumWW;
            const std::int64_t ax = n * sumV - sumWV;
            const std::int64_t bx = sumWV;
            const std::int64_t determinant = aa * bb - ab * ab;
            if (determinant <= 0) {
                return; // every pixel on one place: the endpoints are not fixed
            }
            const int e0 = static_cast<int>(FloorDivide(n * (bb * ax - ab * bx), determinant));
            const int e1 = static_cast<int>(FloorDivide(n * (aa * bx - ab * ax), determinant));
            const int low = std::min(e0, e1), high = std::max(e0, e1);
            // The 16 pairs around the fit, leaning upwards: truncated
            // palette values fall below the fit's line.
            Batch around;
            for (int dh = -1; dh <= 2; ++dh) {
                for (int dl = -1; dl <= 2; ++dl) {
                    around.Add(low + dl, high + dh);
                }
            }
            Score(alpha_, mode_, around);
            const int before = best.error;
            for (int s = 0; s < around.count; ++s) {
                Keep(around, s, best);
            }
            if (best.error == before) {
                return;
            }
        }
    }

    const Alphas& alpha_;
    const Mode& mode_;
};

void Write(const Alphas& alpha, const Endpoints& c, std::uint8_t block[8])
{
    block[kAlpha0Offset] = static_cast<std::uint8_t>(c.a0);
    block[kAlpha1Offset] = static_cast<std::uint8_t>(c.a1);
    // Each pixel takes the index of its nearest palette value, the lowest on a tie.
    const auto palette = AlphaPalette(c.a0, c.a1);
    std::uint64_t bits = 0;
    for (int i = 0; i < kBlockPixels; ++i) {
        int nearest = INT_MAX;
        std::uint64_t index = 0;
        for (int k = 0; k < 8; ++k) {
            const int d = (alpha.value[i] - palette[k]) * (alpha.value[i] - palette[k]);
            if (d < nearest) {
                nearest = d;
                index = static_cast<std::uint64_t>(k);
            }
        }
        bits |= index << (kAlphaIndexBits * i);
    }
    for (int i = 0; i < 6; ++i) {
        block[kAlphaIndicesOffset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

} // namespace

void EncodeAlphaBlock(const std::uint8_t rgba[64], std::uint8_t block[8])
{
    Alphas alpha;
    alignas(16) std::uint8_t bytes[kBlockPixels];
    Extremes all, inner; // inner leaves out 0 and 255, which the six-interpolant mode holds anyway
    for (int i = 0; i < kBlockPixels; ++i) {
        const int a = rgba[4 * i + 3];
        alpha.value[i] = a;
        bytes[i] = static_cast<std::uint8_t>(a);
        all.Add(a);
        if (a != 0 && a != 255) {
            inner.Add(a);
        }
    }
    Endpoints best;
    if (all.lowest == all.highest) {
        // One alpha (fully opaque, most often): both endpoints on it, every index 0.
        best = {all.lowest, all.lowest, 0};
        Write(alpha, best, block);
        return;
    }
    alpha.bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    for (int i = 0; i < kBlockPixels; ++i) {
        alpha.repeated[i] = _mm_set1_epi8(static_cast<char>(bytes[i]));
    }
    all.Settle();
    best = ModeSearch(alpha, kEightValues).Run(all);
    if (best.error > 0) {
        if (inner.lowest > inner.highest) {
            inner = {0, 0, 0, 0}; // only 0 and 255: the extra values hold them all
        }
        inner.Settle();
        const Endpoints six = ModeSearch(alpha, kSixValues).Run(inner);
        if (six.error < best.error) {
            best = six;
        }
    }
    Write(alpha, best, block);
}

} // namespace kestrin::texture::detail
