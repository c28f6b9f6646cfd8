#pragma once
// The middle stage of the JPEG reader: a scan's Huffman-coded image data
// into coefficients, sequential or progressive (spectral selection and
// successive approximation), across restart intervals. The blocks go either
// straight to the pixel stage or into each component's kept coefficients.

#include "jpeg_format.h"
#include "jpeg_markers.h"
#include "jpeg_pixels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrin::texture::jpeg {

/// What is known of one component while its scans are decoded.
struct ComponentState {
    std::int32_t dcPrediction = 0;
    QuantisationTable quantisation{};     // taken when its first scan starts
    bool scanned = false;
    std::vector<std::int16_t> coefficients; // natural order, block by block; when kept
    std::array<std::int8_t, kBlockSize> lowestBit; // progressive: the last point transform sent, -1 for none
};

/// Where a scan's blocks go, and the tables they are decoded with.
struct ScanTarget {
    const Frame& frame;
    const Tables& tables;
    std::vector<ComponentState>& states;
    /// The picture's rows when the frame is decoded in this one scan; null
    /// when the blocks go into their components' kept coefficients.
    PixelRows* rows;
};

/// Refuses a progressive scan that does not follow on the scans before it
/// (its band, its bits, AC before DC), and records the bits it sends.
void CheckProgression(const Frame& frame, const Scan& scan, std::vector<ComponentState>& states);

/// Decodes the image data of `scan`, which starts at `at` of the file's
/// bytes, into the target; the position behind it. Throws TextureError when
/// the data is cut off or damaged, or uses a Huffman table not defined.
std::size_t DecodeScanData(const std::uint8_t* bytes, std::size_t size, std::size_t at, const Scan& scan,
                           const ScanTarget& target);

} // namespace kestrin::texture::jpeg
