// The alpha half of a DXT5 block. Both modes are searched around their
// natural endpoints and refined by least squares, and every candidate is
// scored exactly against the palette a decoder builds.
#include "block_encoders.h"
#include "block_layout.h"

#include <algorithm>
#include <climits>

namespace kestrin::texture::detail {

namespace {

using namespace layout;

struct AlphaCandidate {
    int a0 = 0;
    int a1 = 0;
    int error = INT_MAX;
    std::uint8_t indices[kBlockPixels] = {};
};

/// Scores endpoints exactly, choosing for each pixel the nearest of the
/// eight palette values.
void Score(const int alpha[kBlockPixels], int a0, int a1, AlphaCandidate& into)
{
    const auto palette = AlphaPalette(a0, a1);
    AlphaCandidate scored;
    scored.a0 = a0;
    scored.a1 = a1;
    scored.error = 0;
    for (int i = 0; i < kBlockPixels; ++i) {
        int best = INT_MAX;
        for (int k = 0; k < 8; ++k) {
            const int d = (alpha[i] - palette[k]) * (alpha[i] - palette[k]);
            if (d < best) {
                best = d;
                scored.indices[i] = static_cast<std::uint8_t>(k);
            }
        }
        scored.error += best;
        if (scored.error >= into.error) {
            return;
        }
    }
    into = scored;
}

/// How far along from a0 (0) to a1 (1) each index of a mode lies; the extra
/// values of the six-interpolant mode (0 and 255) have none.
constexpr float kSeventhsAlong[8] = {0, 1, 1.f / 7, 2.f / 7, 3.f / 7, 4.f / 7, 5.f / 7, 6.f / 7};
constexpr float kFifthsAlong[8] = {0, 1, 1.f / 5, 2.f / 5, 3.f / 5, 4.f / 5, -1, -1};

/// The endpoints that fit the candidate's indices best in least squares,
/// rounded; false when the indices do not fix them.
bool RefitEndpoints(const int alpha[kBlockPixels], const AlphaCandidate& c, const float* along, int& a0, int& a1)
{
    float aa = 0, ab = 0, bb = 0, ax = 0, bx = 0;
    for (int i = 0; i < kBlockPixels; ++i) {
        const float t = along[c.indices[i]];
        if (t < 0) {
            continue;
        }
        const float s = 1 - t;
        aa += s * s;
        ab += s * t;
        bb += t * t;
        ax += s * static_cast<float>(alpha[i]);
        bx += t * static_cast<float>(alpha[i]);
    }
    const float det = aa * bb - ab * ab;
    if (det <= 1e-6f) {
        return false;
    }
    const float e0 = (ax * bb - bx * ab) / det;
    const float e1 = (bx * aa - ax * ab) / det;
    a0 = RoundToByte(e0);
    a1 = RoundToByte(e1);
    return true;
}

/// Searches endpoint pairs (hi, lo) around the given ones in one mode:
/// eight-interpolant pairs put the higher endpoint first, six-interpolant
/// pairs the lower.
void SearchMode(const int alpha[kBlockPixels], bool eightValues, int lo, int hi, AlphaCandidate& best)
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
    for (int high = std::min(255, hi + 2); high >= std::max(0, hi - 3); --high) {
        for (int low = std::max(0, lo - 2); low <= std::min(255, lo + 3); ++low) {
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
    int alpha[kBlockPixels];
    int lowest = 255, highest = 0;
    int innerLowest = 255, innerHighest = 0; // leaving out 0 and 255
    for (int i = 0; i < kBlockPixels; ++i) {
        alpha[i] = rgba[4 * i + 3];
        lowest = std::min(lowest, alpha[i]);
        highest = std::max(highest, alpha[i]);
        if (alpha[i] != 0 && alpha[i] != 255) {
            innerLowest = std::min(innerLowest, alpha[i]);
            innerHighest = std::max(innerHighest, alpha[i]);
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
    SearchMode(alpha, true, lowest, highest, best);
    if (best.error > 0) {
        if (innerLowest > innerHighest) {
            innerLowest = innerHighest = 0; // only 0 and 255: the extra values hold them all
        }
        SearchMode(alpha, false, innerLowest, innerHighest, best);
    }
    Write(best, block);
}

} // namespace kestrin::texture::detail
