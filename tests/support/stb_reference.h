#pragma once
// Debian's stb_image as the tests' reference for Kestrin's own PNG and JPEG
// readers. It is built into the test programs only, never into the product.

#include "picture/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::testing {

/// What stb_image makes of a PNG or JPEG, as 8-bit RGBA (16-bit samples
/// rounded to the nearest 8-bit value, as Kestrin's reader rounds them); none
/// when it refuses the file, with its reason in `failure`.
std::optional<texture::Image> StbReference(const std::vector<std::uint8_t>& bytes, std::string* failure = nullptr);

/// The bytes of RGBA that stb_image decodes the file to, its pixels dropped
/// at once (0 when it refuses it): what a benchmark times and measures of it
/// alone, without a copy.
std::size_t StbDecodedBytes(const std::vector<std::uint8_t>& bytes);

} // namespace kestrin::testing
