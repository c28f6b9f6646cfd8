#pragma once
// The last stage of the JPEG reader: from coefficients to pixels. Each block
// is dequantised and inverse-transformed (in integers, so that every build
// gives the same samples) into a window of component rows; output rows are
// upsampled and converted to RGBA as soon as the rows they need are there,
// each written where it belongs in the picture turned upright.

#include "jpeg_format.h"
#include "jpeg_markers.h"
#include "orientation.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrin::texture::jpeg {

/// Dequantises a block's coefficients (natural order) and writes its 8 x 8
/// samples at `out`, rows `stride` bytes apart.
void WriteBlock(const std::int16_t* coefficients, const QuantisationTable& table, std::uint8_t* out,
                std::size_t stride);

/// What a frame's three components hold (one is always grey).
enum class ColourModel { Grey, YCbCr, Rgb };

/// Where a sample of the output falls between two samples of a component
/// subsampled by `factor` of `largest`: centre on centre, with the edge samples
/// repeated beyond the edges. `farWeight` is in units of 1 / (2 * largest).
struct Taps {
    std::uint32_t near = 0, far = 0;
    std::uint32_t farWeight = 0;
};

/// Per component, the samples of the current row of units and the last few
/// sample rows of the one before; output rows are upsampled and converted to
/// RGBA into the picture as soon as the component rows they need are there.
class PixelRows {
public:
    /// `image` is allocated at the placement's upright size already; each
    /// row of the frame goes where the placement puts it.
    PixelRows(const Frame& frame, ColourModel model, const UprightPlacement& placement, Image& image);

    /// The memory the rows of a frame take.
    static std::uint64_t BytesFor(const Frame& frame);

    /// Where block (bx, row) of the current row of units goes, row counted in blocks from its top.
    std::uint8_t* Block(std::size_t component, std::uint32_t bx, unsigned row)
    {
        Window& window = windows_[component];
        return window.samples.data() + (kRowsKept + std::size_t{row} * kBlockSide) * window.stride +
               std::size_t{bx} * kBlockSide;
    }
    std::size_t Stride(std::size_t component) const { return windows_[component].stride; }

    /// Emits the output rows that the row of units just written completes.
    void FinishUnitRow();

private:
    // Output rows wait for the next row of units while the far tap of a
    // subsampled component lies there: at most half a subsampling step (2 of
    // 4) and one row more, which reach back at most this many rows of any
    // component. Keeping fewer lost rows when luma was sampled 4 high.
    static constexpr unsigned kRowsKept = kMostSampling;
    static_assert(kRowsKept <= kBlockSide, "the rows kept are copied from the last block row");

    struct Window {
        std::vector<std::uint8_t> samples; // row 0 is component row base - kRowsKept
        std::size_t stride = 0;
        std::uint32_t base = 0;
        bool subsampled = false;
        std::vector<Taps> columns;
        std::vector<std::uint16_t> blended; // one sample row, the two nearest rows blended
        std::vector<std::uint8_t> upsampled;
    };

    Taps RowTaps(std::size_t c, std::uint32_t y) const;
    bool Ready(std::uint32_t y) const;
    const std::uint8_t* Row(std::size_t c, std::uint32_t row) const;
    const std::uint8_t* Upsampled(std::size_t c, std::uint32_t y);
    void Emit(std::uint32_t y);

    const Frame& frame_;
    ColourModel model_;
    const UprightPlacement& placement_;
    Image& image_;
    std::vector<Window> windows_;
    std::uint32_t unitRowsDone_ = 0;
    std::uint32_t nextRow_ = 0;
};

} // namespace kestrin::texture::jpeg
