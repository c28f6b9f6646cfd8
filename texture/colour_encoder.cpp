// The colour half of a DXT5 block, in four-colour mode.
//
// The pixels are ordered along their principal axis; a cluster fit solves
// the least-squares endpoints for every split of that order into the four
// palette positions and keeps the best few; each is rounded to 5:6:5, then
// improved by a small search around the endpoints and by refitting them to
// the indices actually chosen. Every rounded candidate is scored exactly
// against the palette a decoder builds, so the figure minimised is the
// error a reader sees.
#include "block_encoders.h"
#include "block_layout.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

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
constexpr float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Block {
    int rgb[kBlockPixels][3];
};

/// A pair of 5:6:5 endpoints with the indices that fit them best and the
/// exact squared error of the block they decode to.
struct Candidate {
    Rgb565 e0;
    Rgb565 e1;
    std::uint32_t indices = 0;
    int error = INT_MAX;
};

/// Scores endpoints exactly; replaces `best` when they do better. Stops as
/// soon as they cannot.
void Score(const Block& block, Rgb565 e0, Rgb565 e1, Candidate& best)
{
    const auto palette = FourColourPalette(e0, e1);
    std::uint32_t indices = 0;
    int error = 0;
    for (int i = 0; i < kBlockPixels; ++i) {
        int nearest = INT_MAX;
        int index = 0;
        for (int k = 0; k < 4; ++k) {
            const int dr = block.rgb[i][0] - palette[k].r;
            const int dg = block.rgb[i][1] - palette[k].g;
            const int db = block.rgb[i][2] - palette[k].b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < nearest) {
                nearest = d;
                index = k;
            }
        }
        error += nearest;
        if (error >= best.error) {
            return;
        }
        indices |= static_cast<std::uint32_t>(index) << (2 * i);
    }
    best = {e0, e1, indices, error};
}

/// The 5- or 6-bit level whose widened value is nearest to `value` (0..255).
int NearestLevel(float value, int bits)
{
    const int top = (1 << bits) - 1;
    const int guess = std::clamp(RoundToByte(value) * top / 255, 0, top);
    int best = guess;
    float bestDistance = 1e30f;
    for (int level = std::max(0, guess - 1); level <= std::min(top, guess + 1); ++level) {
        const float widened = static_cast<float>(bits == 5 ? Widen5(level) : Widen6(level));
        const float distance = (widened - value) * (widened - value);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = level;
        }
    }
    return best;
}

Rgb565 Nearest565(Vec3 c)
{
    return {NearestLevel(c.x, 5), NearestLevel(c.y, 6), NearestLevel(c.z, 5)};
}

/// Moves one channel of one endpoint a level at a time while that lowers
/// the exact error.
void SearchAround(const Block& block, Candidate& best)
{
    constexpr int kTop[3] = {31, 63, 31};
    for (int round = 0; round < 16; ++round) {
        const Candidate start = best;
        for (int endpoint = 0; endpoint < 2; ++endpoint) {
            for (int channel = 0; channel < 3; ++channel) {
                for (int step = -1; step <= 1; step += 2) {
                    Rgb565 e[2] = {start.e0, start.e1};
                    int* value = channel == 0 ? &e[endpoint].r : channel == 1 ? &e[endpoint].g : &e[endpoint].b;
                    *value += step;
                    if (*value >= 0 && *value <= kTop[channel]) {
                        Score(block, e[0], e[1], best);
                    }
                }
            }
        }
        if (best.error == start.error) {
            return;
        }
    }
}

/// Where each index lies between the first endpoint (0) and the second (1).
constexpr float kAlong[4] = {0.f, 1.f, 1.f / 3, 2.f / 3};

/// The least-squares endpoints for the candidate's indices, rounded; false
/// when the indices do not fix both endpoints.
bool Refit(const Block& block, const Candidate& c, Rgb565& e0, Rgb565& e1)
{
    float aa = 0, ab = 0, bb = 0;
    Vec3 ap, bp;
    for (int i = 0; i < kBlockPixels; ++i) {
        const float t = kAlong[(c.indices >> (2 * i)) & 3];
        const float s = 1 - t;
        const Vec3 p{static_cast<float>(block.rgb[i][0]), static_cast<float>(block.rgb[i][1]),
                     static_cast<float>(block.rgb[i][2])};
        aa += s * s;
        ab += s * t;
        bb += t * t;
        ap = ap + s * p;
        bp = bp + t * p;
    }
    const float det = aa * bb - ab * ab;
    if (det < 1e-3f) {
        return false;
    }
    const float inverse = 1.f / det;
    e0 = Nearest565(inverse * (bb * ap - ab * bp));
    e1 = Nearest565(inverse * (aa * bp - ab * ap));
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

/// A split of the pixels, in order along the axis, into the four palette
/// positions from the first endpoint to the second, with the continuous
/// endpoints that fit it best.
struct ClusterFit {
    Vec3 a, b;
    float error = 1e30f; // less the sum of squared pixel values, which all splits share
};

constexpr int kClusterFitsKept = 4;

/// Solves every ordered split and keeps the best few; `extremes` gets the
/// pixels first and last along the axis.
void FitClusters(const Block& block, Vec3 axis, std::array<ClusterFit, kClusterFitsKept>& kept, Vec3 extremes[2])
{
    float along[kBlockPixels];
    int order[kBlockPixels];
    for (int i = 0; i < kBlockPixels; ++i) {
        along[i] = axis.x * static_cast<float>(block.rgb[i][0]) + axis.y * static_cast<float>(block.rgb[i][1]) +
                   axis.z * static_cast<float>(block.rgb[i][2]);
        order[i] = i;
    }
    std::stable_sort(order, order + kBlockPixels, [&](int l, int r) { return along[l] < along[r]; });

    Vec3 prefix[kBlockPixels + 1];
    for (int i = 0; i < kBlockPixels; ++i) {
        const int* p = block.rgb[order[i]];
        prefix[i + 1] = prefix[i] + Vec3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    }
    const Vec3 total = prefix[kBlockPixels];
    extremes[0] = prefix[1];
    extremes[1] = total - prefix[kBlockPixels - 1];

    // Pixels [0, i) on the first endpoint, [i, j) a third of the way,
    // [j, k) two thirds, [k, 16) on the second. Weights are in ninths.
    for (int i = 0; i <= kBlockPixels; ++i) {
        for (int j = i; j <= kBlockPixels; ++j) {
            for (int k = j; k <= kBlockPixels; ++k) {
                const float n0 = static_cast<float>(i), n1 = static_cast<float>(j - i);
                const float n2 = static_cast<float>(k - j), n3 = static_cast<float>(kBlockPixels - k);
                const float aa = 9 * n0 + 4 * n1 + n2;
                const float bb = n1 + 4 * n2 + 9 * n3;
                const float ab = 2 * (n1 + n2);
                const float det = aa * bb - ab * ab;
                if (det < 1.f) {
                    continue; // every pixel in one place: no line to fit
                }
                // Sums of pixel x weight for each endpoint, in thirds.
                const Vec3 ap = 3.f * prefix[i] + 2.f * (prefix[j] - prefix[i]) + (prefix[k] - prefix[j]);
                const Vec3 bp = 3.f * total - ap;
                const float scale = 3.f / det;
                Vec3 a = scale * (bb * ap - ab * bp);
                Vec3 b = scale * (aa * bp - ab * ap);
                const auto clamp = [](Vec3 v) {
                    return Vec3{std::clamp(v.x, 0.f, 255.f), std::clamp(v.y, 0.f, 255.f), std::clamp(v.z, 0.f, 255.f)};
                };
                a = clamp(a);
                b = clamp(b);
                // Sum of squared errors less the shared sum of squared pixels.
                const float error = (aa * Dot(a, a) + bb * Dot(b, b) + 2 * ab * Dot(a, b)) / 9.f -
                                    2.f / 3.f * (Dot(a, ap) + Dot(b, bp));
                if (error < kept[kClusterFitsKept - 1].error) {
                    int at = kClusterFitsKept - 1;
                    while (at > 0 && error < kept[at - 1].error) {
                        kept[at] = kept[at - 1];
                        --at;
                    }
                    kept[at] = {a, b, error};
                }
            }
        }
    }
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

} // namespace

void EncodeColourBlock(const std::uint8_t rgba[64], std::uint8_t out[8])
{
    Block block;
    bool oneColour = true;
    Vec3 mean;
    for (int i = 0; i < kBlockPixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            block.rgb[i][c] = rgba[4 * i + c];
            oneColour = oneColour && block.rgb[i][c] == block.rgb[0][c];
        }
        mean = mean + Vec3{static_cast<float>(block.rgb[i][0]), static_cast<float>(block.rgb[i][1]),
                           static_cast<float>(block.rgb[i][2])};
    }
    if (oneColour) {
        Write(OneColour(block.rgb[0]), out);
        return;
    }
    mean = (1.f / kBlockPixels) * mean;

    std::array<ClusterFit, kClusterFitsKept> fits;
    Vec3 extremes[2];
    FitClusters(block, PrincipalAxis(block, mean), fits, extremes);

    // Splits that leave the ends empty can fit as well as any in theory and
    // round badly; the extreme pixels themselves are always worth a try.
    Candidate best;
    Score(block, Nearest565(extremes[0]), Nearest565(extremes[1]), best);
    for (const ClusterFit& fit : fits) {
        if (fit.error >= 1e30f) {
            break;
        }
        Score(block, Nearest565(fit.a), Nearest565(fit.b), best);
    }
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
    Write(best, out);
}

} // namespace kestrin::texture::detail
