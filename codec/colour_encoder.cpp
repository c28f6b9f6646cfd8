// The colour half of a DXT5 block, in four-colour mode, from published
// ideas: the cluster fit (least-squares endpoints for each split of the
// pixels ordered along their principal axis, here over the likeliest
// splits), exact one-colour tables, and quantising to 5:6:5 through the
// midpoints between levels.
//
// The best few fits are each rounded and improved by an exact search of
// each channel's endpoint levels with the indices held; the best of them
// then by a small search around the endpoints and by refitting them to the
// indices actually chosen. Every rounded candidate is scored exactly against
// the palette a decoder builds, so the figure minimised is the error a
// reader sees.
#include "block_encoders.h"
#include "block_layout.h"
#include "likeliest_splits.h"
#include "split_fits.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <iterator>
#include <utility>

#include <emmintrin.h>
#include <xmmintrin.h>

namespace kestrin::texture::detail {

namespace {

using namespace layout;

// ---------------------------------------------------------------------------
// A block of one colour: the best pair of endpoints for each 8-bit value of
// a channel, with every pixel on the palette entry a third of the way from
// the first endpoint to the second. Pairs that widen to the same value come
// first, so an exact value needs no interpolation at all.

struct ChannelPair {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
};

template <int Bits>
constexpr std::array<ChannelPair, 256> OneValueTable()
{
    constexpr int levels = 1 << Bits;
    // First the pair of least spread that hits each reachable value exactly...
    std::array<ChannelPair, 256> exact{};
    std::array<int, 256> spreadOf{};
    for (int& spread : spreadOf) {
        spread = INT_MAX;
    }
    for (int a = 0; a < levels; ++a) {
        for (int b = 0; b < levels; ++b) {
            const int wa = Bits == 5 ? Widen5(a) : Widen6(a);
            const int wb = Bits == 5 ? Widen5(b) : Widen6(b);
            const int value = Third(wa, wb);
            const int spread = wa > wb ? wa - wb : wb - wa;
            if (spread < spreadOf[value]) {
                spreadOf[value] = spread;
                exact[value] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
            }
        }
    }
    // ...then, for every value, the nearest reachable one.
    std::array<ChannelPair, 256> table{};
    for (int value = 0; value < 256; ++value) {
        for (int distance = 0; distance < 256; ++distance) {
            const int below = value - distance, above = value + distance;
            const bool belowReachable = below >= 0 && spreadOf[below] != INT_MAX;
            const bool aboveReachable = above < 256 && spreadOf[above] != INT_MAX;
            if (belowReachable || aboveReachable) {
                const bool takeBelow = belowReachable && (!aboveReachable || spreadOf[below] <= spreadOf[above]);
                table[value] = takeBelow ? exact[below] : exact[above];
                break;
            }
        }
    }
    return table;
}

constexpr std::array<ChannelPair, 256> kOneValue5 = OneValueTable<5>();
constexpr std::array<ChannelPair, 256> kOneValue6 = OneValueTable<6>();

// ---------------------------------------------------------------------------

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator*(float s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }

struct Block {
    int rgb[kBlockPixels][3];
    // The same pixels for SSE2 scoring, four to a register: red and green
    // interleaved as 16-bit pairs, and blue paired with 0.
    __m128i redGreen[4];
    __m128i blueZero[4];
};

/// A pair of 5:6:5 endpoints with the indices that fit them best and the
/// exact squared error of the block they decode to.
struct Candidate {
    Rgb565 e0;
    Rgb565 e1;
    std::uint32_t indices = 0;
    int error = INT_MAX;
};

/// Scores endpoints exactly; replaces `best` when they do better. Each
/// pixel's squared distance to each palette entry is computed in integers,
/// shifted left by two with the entry's index below, so that the least key
/// gives both the distance and, on a tie, the lowest index. Keys stay below
/// 2^20, so as floats they are exact and SSE2's float minimum compares them.
void Score(const Block& block, Rgb565 e0, Rgb565 e1, Candidate& best)
{
    const auto palette = FourColourPalette(e0, e1);
    __m128 keys[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i entryRedGreen = _mm_set1_epi32((palette[k].g << 16) | palette[k].r);
        const __m128i entryBlue = _mm_set1_epi32(palette[k].b);
        const __m128i index = _mm_set1_epi32(k);
        for (int q = 0; q < 4; ++q) {
            const __m128i dRedGreen = _mm_sub_epi16(block.redGreen[q], entryRedGreen);
            const __m128i dBlue = _mm_sub_epi16(block.blueZero[q], entryBlue);
            const __m128i distance = _mm_add_epi32(_mm_madd_epi16(dRedGreen, dRedGreen), _mm_madd_epi16(dBlue, dBlue));
            const __m128 key = _mm_cvtepi32_ps(_mm_add_epi32(_mm_slli_epi32(distance, 2), index));
            keys[q] = k == 0 ? key : _mm_min_ps(keys[q], key);
        }
    }
    __m128i integerKeys[4];
    __m128i sum = _mm_setzero_si128();
    for (int q = 0; q < 4; ++q) {
        integerKeys[q] = _mm_cvtps_epi32(keys[q]);
        sum = _mm_add_epi32(sum, _mm_srli_epi32(integerKeys[q], 2));
    }
    const int error = SumOfLanes(sum);
    if (error >= best.error) {
        return;
    }
    alignas(16) std::int32_t lanes[kBlockPixels];
    for (int q = 0; q < 4; ++q) {
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4 * q), integerKeys[q]);
    }
    std::uint32_t indices = 0;
    for (int i = 0; i < kBlockPixels; ++i) {
        indices |= static_cast<std::uint32_t>(lanes[i] & 3) << (2 * i);
    }
    best = {e0, e1, indices, error};
}

/// For each u in 0..510, how many midpoints between neighbouring widened
/// levels lie below u / 2: the nearest level to a value v is then the entry
/// at the ceiling of 2 v (an exact tie goes to the lower level). Midpoints
/// of integers are whole or half, so doubling makes every comparison exact.
template <int Bits>
constexpr std::array<std::uint8_t, 511> NearestLevelTable()
{
    std::array<std::uint8_t, 511> table{};
    for (int u = 0; u < 511; ++u) {
        int below = 0;
        for (int level = 0; level + 1 < (1 << Bits); ++level) {
            const int doubledMidpoint = Bits == 5 ? Widen5(level) + Widen5(level + 1) : Widen6(level) + Widen6(level + 1);
            below += doubledMidpoint < u;
        }
        table[u] = static_cast<std::uint8_t>(below);
    }
    return table;
}

constexpr std::array<std::uint8_t, 511> kNearest5 = NearestLevelTable<5>();
constexpr std::array<std::uint8_t, 511> kNearest6 = NearestLevelTable<6>();

/// The 5- or 6-bit level whose widened value is nearest to `value`, which
/// is first held to 0..255 (a NaN to 0).
int NearestLevel(float value, const std::array<std::uint8_t, 511>& table)
{
    const float doubled = 2.f * (value > 0.f ? std::min(value, 255.f) : 0.f);
    int ceiling = static_cast<int>(doubled);
    ceiling += static_cast<float>(ceiling) < doubled ? 1 : 0;
    return table[ceiling];
}

Rgb565 Nearest565(Vec3 c)
{
    return {NearestLevel(c.x, kNearest5), NearestLevel(c.y, kNearest6), NearestLevel(c.z, kNearest5)};
}

/// Moves one channel of one endpoint a level at a time while that lowers
/// the exact error.
void SearchAround(const Block& block, Candidate& best)
{
    constexpr int kTop[3] = {31, 63, 31};
    // The move that led here, by its number below; its reverse goes back to
    // where the error was higher.
    int lastMove = -1;
    for (int round = 0; round < 16; ++round) {
        const Candidate start = best;
        int bestMove = -1;
        for (int move = 0; move < 12; ++move) {
            if (lastMove >= 0 && move == (lastMove ^ 1)) {
                continue;
            }
            const int endpoint = move / 6, channel = move / 2 % 3, step = move % 2 == 0 ? -1 : 1;
            Rgb565 e[2] = {start.e0, start.e1};
            int& value = channel == 0 ? e[endpoint].r : channel == 1 ? e[endpoint].g : e[endpoint].b;
            value += step;
            if (value >= 0 && value <= kTop[channel]) {
                const int before = best.error;
                Score(block, e[0], e[1], best);
                if (best.error < before) {
                    bestMove = move;
                }
            }
        }
        if (bestMove < 0) {
            return;
        }
        lastMove = bestMove;
    }
}

/// Where each index lies between the first endpoint (0) and the second (1).
constexpr float kAlong[4] = {0.f, 1.f, 1.f / 3, 2.f / 3};

/// The least-squares endpoints for the candidate's indices, rounded; false
/// when the indices do not fix both endpoints.
bool Refit(const Block& block, const Candidate& c, Rgb565& e0, Rgb565& e1)
{
    EndpointFit fit;
    Vec3 ap, bp;
    for (int i = 0; i < kBlockPixels; ++i) {
        const float t = kAlong[(c.indices >> (2 * i)) & 3];
        const Vec3 p{static_cast<float>(block.rgb[i][0]), static_cast<float>(block.rgb[i][1]),
                     static_cast<float>(block.rgb[i][2])};
        fit.Add(t);
        ap = ap + (1 - t) * p;
        bp = bp + t * p;
    }
    if (!fit.Fixes()) {
        return false;
    }
    Vec3 first, second;
    fit.Solve(ap, bp, first, second);
    e0 = Nearest565(first);
    e1 = Nearest565(second);
    return true;
}

/// The direction along which the pixels spread most (power iteration on
/// their covariance).
Vec3 PrincipalAxis(const Block& block, Vec3 mean)
{
    float cxx = 0, cxy = 0, cxz = 0, cyy = 0, cyz = 0, czz = 0;
    for (int i = 0; i < kBlockPixels; ++i) {
        const float x = static_cast<float>(block.rgb[i][0]) - mean.x;
        const float y = static_cast<float>(block.rgb[i][1]) - mean.y;
        const float z = static_cast<float>(block.rgb[i][2]) - mean.z;
        cxx += x * x;
        cxy += x * y;
        cxz += x * z;
        cyy += y * y;
        cyz += y * z;
        czz += z * z;
    }
    // Start from the covariance row of the widest channel: never zero when the pixels differ.
    Vec3 axis = cxx >= cyy && cxx >= czz ? Vec3{cxx, cxy, cxz}
                : cyy >= czz             ? Vec3{cxy, cyy, cyz}
                                         : Vec3{cxz, cyz, czz};
    for (int i = 0; i < 8; ++i) {
        const Vec3 next{cxx * axis.x + cxy * axis.y + cxz * axis.z, cxy * axis.x + cyy * axis.y + cyz * axis.z,
                        cxz * axis.x + cyz * axis.y + czz * axis.z};
        const float largest = std::max({std::abs(next.x), std::abs(next.y), std::abs(next.z)});
        if (!(largest > 0.f)) {
            break;
        }
        axis = (1.f / largest) * next;
    }
    return axis;
}

/// The continuous endpoints that fit a split of the pixels best, and how well.
struct ClusterFit {
    Vec3 a, b;
    float error = 1e30f; // less the sum of squared pixel values, which all splits share
};

/// Each of these is rounded and improved by an exact search of its own:
/// the least continuous error often rounds worse than the next few.
constexpr int kClusterFitsKept = 4;

/// What a split's least-squares solution needs besides the pixels, worked
/// out once. With weights x in {0, 1/3, 2/3, 1} on the second endpoint,
/// the normal equations have coefficients (in ninths) aa = sum (1 - x)^2,
/// bb = sum x^2 and ab = sum x (1 - x); the right-hand side, in thirds, is
/// P(i) + P(j) + P(k) for the prefix sums P of the ordered pixels.
struct SplitSolution {
    int i, j, k;
    float firstFromSums, firstFromTotal;   // a = firstFromSums * s - firstFromTotal * total
    float secondFromTotal, secondFromSums; // b = secondFromTotal * total - secondFromSums * s
    float aa, bb, twoAb;                   // the error's quadratic terms, in units
};

constexpr SplitSolution Solve(Split split)
{
    const int n0 = split.i, n1 = split.j - split.i, n2 = split.k - split.j, n3 = kBlockPixels - split.k;
    const float aa = static_cast<float>(9 * n0 + 4 * n1 + n2);
    const float bb = static_cast<float>(n1 + 4 * n2 + 9 * n3);
    const float ab = static_cast<float>(2 * (n1 + n2));
    const float det = aa * bb - ab * ab;
    return {split.i,          split.j,          split.k,          3 * (bb + ab) / det, 9 * ab / det,
            9 * aa / det,     3 * (aa + ab) / det, aa / 9,        bb / 9,              2 * ab / 9};
}

template <std::size_t... N>
constexpr std::array<SplitSolution, sizeof...(N)> SolveAll(std::index_sequence<N...>)
{
    return {Solve(kLikeliestSplits[N])...};
}

constexpr auto kSplitSolutions = SolveAll(std::make_index_sequence<std::size(kLikeliestSplits)>());


inline float SumOfLanes(__m128 v)
{
    v = _mm_add_ps(v, _mm_movehl_ps(v, v));
    v = _mm_add_ss(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(v);
}

/// The pixels ordered along an axis, as prefix sums of their colours, and
/// where the order may be cut.
struct OrderedPixels {
    __m128 prefix[kBlockPixels + 1];
    /// Bit n set when a split may cut before the n-th pixel. A split that
    /// parts two pixels of the same colour never fits best: moving both to
    /// the better of their two places cannot fit worse.
    std::uint32_t cuttable = 0;

    bool MayCut(const SplitSolution& split) const
    {
        return (cuttable >> split.i & cuttable >> split.j & cuttable >> split.k & 1u) != 0;
    }
    __m128 Total() const { return prefix[kBlockPixels]; }
};

OrderedPixels OrderAlong(const Block& block, Vec3 axis)
{
    float along[kBlockPixels];
    int order[kBlockPixels];
    for (int i = 0; i < kBlockPixels; ++i) {
        along[i] = axis.x * static_cast<float>(block.rgb[i][0]) + axis.y * static_cast<float>(block.rgb[i][1]) +
                   axis.z * static_cast<float>(block.rgb[i][2]);
        order[i] = i;
    }
    // Insertion sort: stable, and quick for 16.
    for (int i = 1; i < kBlockPixels; ++i) {
        const int moving = order[i];
        int at = i;
        for (; at > 0 && along[order[at - 1]] > along[moving]; --at) {
            order[at] = order[at - 1];
        }
        order[at] = moving;
    }

    OrderedPixels ordered;
    ordered.prefix[0] = _mm_setzero_ps();
    for (int i = 0; i < kBlockPixels; ++i) {
        const int* p = block.rgb[order[i]];
        ordered.prefix[i + 1] = _mm_add_ps(ordered.prefix[i], _mm_setr_ps(static_cast<float>(p[0]), static_cast<float>(p[1]),
                                                                          static_cast<float>(p[2]), 0.f));
    }
    ordered.cuttable = 1u | (1u << kBlockPixels);
    for (int n = 1; n < kBlockPixels; ++n) {
        const int* before = block.rgb[order[n - 1]];
        const int* after = block.rgb[order[n]];
        if (before[0] != after[0] || before[1] != after[1] || before[2] != after[2]) {
            ordered.cuttable |= 1u << n;
        }
    }
    return ordered;
}

Vec3 ToVec3(__m128 v)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return Vec3{lanes[0], lanes[1], lanes[2]};
}

/// The least-squares endpoints of one split, held to 0..255, and their
/// error less the sum of squared pixels, which all splits share.
float FitSplit(const OrderedPixels& ordered, const SplitSolution& split, __m128& a, __m128& b)
{
    const __m128 total = ordered.Total();
    const __m128 sums = _mm_add_ps(_mm_add_ps(ordered.prefix[split.i], ordered.prefix[split.j]), ordered.prefix[split.k]);
    const __m128 otherSums = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(3.f), total), sums);
    a = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(split.firstFromSums), sums),
                   _mm_mul_ps(_mm_set1_ps(split.firstFromTotal), total));
    b = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(split.secondFromTotal), total),
                   _mm_mul_ps(_mm_set1_ps(split.secondFromSums), sums));
    const __m128 lowest = _mm_setzero_ps(), highest = _mm_setr_ps(255.f, 255.f, 255.f, 0.f);
    a = _mm_min_ps(_mm_max_ps(a, lowest), highest);
    b = _mm_min_ps(_mm_max_ps(b, lowest), highest);
    // Sum of squared errors less the shared sum of squared pixels:
    // a.(aa a + 2ab b - 2/3 s) + b.(bb b - 2/3 s'), s and s' in thirds.
    const __m128 twoThirds = _mm_set1_ps(2.f / 3.f);
    const __m128 aTerms =
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(split.aa), a), _mm_mul_ps(_mm_set1_ps(split.twoAb), b)),
                   _mm_mul_ps(twoThirds, sums));
    const __m128 bTerms = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(split.bb), b), _mm_mul_ps(twoThirds, otherSums));
    return SumOfLanes(_mm_add_ps(_mm_mul_ps(a, aTerms), _mm_mul_ps(b, bTerms)));
}

/// Solves the first `splits` of the likeliest splits of the ordered pixels
/// and keeps the best few.
void FitClusters(const OrderedPixels& ordered, std::size_t splits, std::array<ClusterFit, kClusterFitsKept>& kept)
{
    for (std::size_t s = 0; s < splits; ++s) {
        const SplitSolution& split = kSplitSolutions[s];
        if (!ordered.MayCut(split)) {
            continue;
        }
        __m128 a, b;
        const float error = FitSplit(ordered, split, a, b);
        if (error < kept[kClusterFitsKept - 1].error) {
            int at = kClusterFitsKept - 1;
            for (; at > 0 && error < kept[at - 1].error; --at) {
                kept[at] = kept[at - 1];
            }
            kept[at] = {ToVec3(a), ToVec3(b), error};
        }
    }
}

/// In a block whose channels each span few levels, rounding to 5:6:5
/// decides more than the split does: the commonest splits give candidates as
/// good as all of them (measured: as good or slightly better) in a fraction
/// of the time.
constexpr int kNarrowSpread = 24;
constexpr std::size_t kSplitsForNarrowBlocks = 16;

std::size_t SplitsWorthTrying(const Block& block)
{
    for (int c = 0; c < 3; ++c) {
        int lowest = 255, highest = 0;
        for (int i = 0; i < kBlockPixels; ++i) {
            lowest = std::min(lowest, block.rgb[i][c]);
            highest = std::max(highest, block.rgb[i][c]);
        }
        if (highest - lowest > kNarrowSpread) {
            return kSplitSolutions.size();
        }
    }
    return kSplitsForNarrowBlocks;
}


void Write(Candidate c, std::uint8_t out[8])
{
    std::uint16_t packed0 = Pack565(c.e0);
    std::uint16_t packed1 = Pack565(c.e1);
    if (packed0 < packed1) {
        // The same palette with its ends swapped: index 0 <-> 1 and 2 <-> 3.
        std::swap(packed0, packed1);
        c.indices ^= 0x55555555u;
    } else if (packed0 == packed1) {
        c.indices = 0; // one colour throughout; index 0 is read alike by every decoder
    }
    out[kColour0Offset] = static_cast<std::uint8_t>(packed0);
    out[kColour0Offset + 1] = static_cast<std::uint8_t>(packed0 >> 8);
    out[kColour1Offset] = static_cast<std::uint8_t>(packed1);
    out[kColour1Offset + 1] = static_cast<std::uint8_t>(packed1 >> 8);
    for (int i = 0; i < 4; ++i) {
        out[kColourIndicesOffset + i] = static_cast<std::uint8_t>(c.indices >> (8 * i));
    }
}

Candidate OneColour(const int rgb[3])
{
    const ChannelPair r = kOneValue5[rgb[0]], g = kOneValue6[rgb[1]], b = kOneValue5[rgb[2]];
    // Every pixel on index 2, a third of the way from the first endpoint.
    return {Rgb565{r.first, g.first, b.first}, Rgb565{r.second, g.second, b.second}, 0xAAAAAAAAu, 0};
}

Block LoadBlock(const std::uint8_t rgba[64])
{
    Block block;
    for (int i = 0; i < kBlockPixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            block.rgb[i][c] = rgba[4 * i + c];
        }
    }
    for (int q = 0; q < 4; ++q) {
        // Pixels 4q to 4q + 3, each read from its own row of the array.
        const int(*p)[3] = &block.rgb[4 * q];
        block.redGreen[q] = _mm_setr_epi16(static_cast<short>(p[0][0]), static_cast<short>(p[0][1]),
                                           static_cast<short>(p[1][0]), static_cast<short>(p[1][1]),
                                           static_cast<short>(p[2][0]), static_cast<short>(p[2][1]),
                                           static_cast<short>(p[3][0]), static_cast<short>(p[3][1]));
        block.blueZero[q] = _mm_setr_epi32(p[0][2], p[1][2], p[2][2], p[3][2]);
    }
    return block;
}

bool IsOneColour(const Block& block)
{
    for (int i = 1; i < kBlockPixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            if (block.rgb[i][c] != block.rgb[0][c]) {
                return false;
            }
        }
    }
    return true;
}

Vec3 Mean(const Block& block)
{
    Vec3 sum;
    for (int i = 0; i < kBlockPixels; ++i) {
        sum = sum + Vec3{static_cast<float>(block.rgb[i][0]), static_cast<float>(block.rgb[i][1]),
                         static_cast<float>(block.rgb[i][2])};
    }
    return (1.f / kBlockPixels) * sum;
}

/// How far from a candidate's levels the channel search looks, and how
/// often it is repeated on the final candidate.
constexpr int kChannelReach = 2;
constexpr int kChannelPasses = 2;

void SearchChannels(const Block& block, Candidate& best, int reach);

/// Rounds the best cluster fits of the ordered pixels, each improved by
/// one exact search of its channels, and keeps the best in `best`.
void TryClusterFits(const Block& block, const OrderedPixels& ordered, Candidate& best)
{
    std::array<ClusterFit, kClusterFitsKept> fits;
    FitClusters(ordered, SplitsWorthTrying(block), fits);
    for (const ClusterFit& fit : fits) {
        if (fit.error >= 1e30f) {
            break;
        }
        Candidate rounded;
        Score(block, Nearest565(fit.a), Nearest565(fit.b), rounded);
        SearchChannels(block, rounded, kChannelReach);
        if (rounded.error < best.error) {
            best = rounded;
        }
    }
}

/// With the candidate's indices held, each channel's error depends on that
/// channel's two endpoint levels alone; tries every pair of levels within
/// `reach` of the candidate's in each channel, exactly as a decoder
/// interpolates, and scores the best pair of each channel together.
void SearchChannels(const Block& block, Candidate& best, int reach)
{
    int count[4] = {};
    int sum[4][3] = {};
    for (int i = 0; i < kBlockPixels; ++i) {
        const int index = (best.indices >> (2 * i)) & 3;
        ++count[index];
        for (int c = 0; c < 3; ++c) {
            sum[index][c] += block.rgb[i][c];
        }
    }
    const int first[3] = {best.e0.r, best.e0.g, best.e0.b};
    const int second[3] = {best.e1.r, best.e1.g, best.e1.b};
    int chosen0[3], chosen1[3];
    for (int c = 0; c < 3; ++c) {
        const int top = c == 1 ? 63 : 31;
        int leastError = INT_MAX;
        chosen0[c] = first[c];
        chosen1[c] = second[c];
        for (int a = std::max(0, first[c] - reach); a <= std::min(top, first[c] + reach); ++a) {
            const int wa = c == 1 ? Widen6(a) : Widen5(a);
            for (int b = std::max(0, second[c] - reach); b <= std::min(top, second[c] + reach); ++b) {
                const int wb = c == 1 ? Widen6(b) : Widen5(b);
                const int value[4] = {wa, wb, Third(wa, wb), Third(wb, wa)};
                // The squared error less the pixels' own squares, which every pair shares.
                int error = 0;
                for (int k = 0; k < 4; ++k) {
                    error += value[k] * (count[k] * value[k] - 2 * sum[k][c]);
                }
                if (error < leastError) {
                    leastError = error;
                    chosen0[c] = a;
                    chosen1[c] = b;
                }
            }
        }
    }
    Score(block, Rgb565{chosen0[0], chosen0[1], chosen0[2]}, Rgb565{chosen1[0], chosen1[1], chosen1[2]}, best);
}

/// Refits the endpoints to the indices chosen and searches around them
/// again, while that helps.
void Polish(const Block& block, Candidate& best)
{
    SearchAround(block, best);
    for (int pass = 0; pass < 2 && best.error > 0; ++pass) {
        Rgb565 e0, e1;
        const int before = best.error;
        if (!Refit(block, best, e0, e1)) {
            break;
        }
        Score(block, e0, e1, best);
        if (best.error == before) {
            break;
        }
        SearchAround(block, best);
    }
    for (int pass = 0; pass < kChannelPasses && best.error > 0; ++pass) {
        const int before = best.error;
        SearchChannels(block, best, kChannelReach);
        if (best.error == before) {
            break;
        }
        SearchAround(block, best);
    }
}

} // namespace

void EncodeColourBlock(const std::uint8_t rgba[64], std::uint8_t out[8])
{
    const Block block = LoadBlock(rgba);
    if (IsOneColour(block)) {
        Write(OneColour(block.rgb[0]), out);
        return;
    }

    const OrderedPixels ordered = OrderAlong(block, PrincipalAxis(block, Mean(block)));
    // Splits that leave the ends empty can fit as well as any in theory and
    // round badly; the extreme pixels themselves are always worth a try.
    Candidate best;
    Score(block, Nearest565(ToVec3(ordered.prefix[1])),
          Nearest565(ToVec3(_mm_sub_ps(ordered.Total(), ordered.prefix[kBlockPixels - 1]))), best);
    TryClusterFits(block, ordered, best);
    Polish(block, best);
    Write(best, out);
}

std::vector<SplitFit> FitEverySplit(const std::uint8_t rgba[64])
{
    std::vector<SplitFit> fits;
    const Block block = LoadBlock(rgba);
    if (IsOneColour(block)) {
        return fits;
    }
    const OrderedPixels ordered = OrderAlong(block, PrincipalAxis(block, Mean(block)));
    for (int i = 0; i <= kBlockPixels; ++i) {
        for (int j = i; j <= kBlockPixels; ++j) {
            for (int k = j; k <= kBlockPixels; ++k) {
                const bool onePlace = i == kBlockPixels || (i == 0 && j == kBlockPixels) ||
                                      (j == 0 && k == kBlockPixels) || k == 0;
                const SplitSolution split = Solve({i, j, k});
                if (onePlace || !ordered.MayCut(split)) {
                    continue;
                }
                __m128 a, b;
                fits.push_back({{i, j, k}, FitSplit(ordered, split, a, b)});
            }
        }
    }
    return fits;
}

} // namespace kestrin::texture::detail
