#pragma once
// What the count behind the likeliest splits needs from the colour encoder
// (internal to the library; used by the census program, not by encoding).

#include "likeliest_splits.h"

#include <cstdint>
#include <optional>

namespace kestrin::texture::detail {

/// Of all 969 splits of the block's pixels, ordered along their principal
/// axis as the encoder orders them, the one a cluster fit keeps: the least
/// least-squares error of its endpoints (held to 0..255), the first in order
/// {i, j, k} on a tie. Ranking by the rounded endpoints' exact score instead
/// ties too often: many splits round to the same endpoints, and the first of
/// them, which leaves an end empty, would take the count. None for a block
/// of one colour, which the encoder fits without splits.
std::optional<Split> BestOfAllSplits(const std::uint8_t rgba[64]);

} // namespace kestrin::texture::detail
