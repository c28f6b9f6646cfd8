#pragma once
// The cluster fit of every split of a block, as the colour encoder orders
// and fits them (internal to the library; what scripts/split-census counts
// the likeliest splits from).

#include "likeliest_splits.h"

#include <cstdint>
#include <vector>

namespace kestrin::texture::detail {

struct SplitFit {
    Split split;
    /// The squared error of the split's least-squares endpoints (held to
    /// 0..255), less the sum of squared pixels, which every split shares.
    float error = 0;
};

/// Every split {i, j, k} (0 <= i <= j <= k <= 16) of the block's pixels,
/// ordered along their principal axis as the encoder orders them, in order
/// of i, then j, then k, with its fit. Left out: the splits that put every
/// pixel in one place (they fix one endpoint, not two) and those that part
/// two pixels of one colour. Empty for a block of one colour, which the
/// encoder fits without splits.
std::vector<SplitFit> FitEverySplit(const std::uint8_t rgba[64]);

} // namespace kestrin::texture::detail
