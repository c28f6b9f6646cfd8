/*
 * Turns decoded blocks into the RGBA rows of an image. WriteBlock dequantises one block and runs a
 * two-pass integer inverse DCT that writes 8 x 8 samples at a given stride. PixelRows keeps, for
 * each component, a window holding one unit row of samples plus kRowsKept rows carried over from
 * the unit row before. Once a unit row's samples are in, FinishUnitRow emits every output row
 * whose source rows are all present, then slides the windows down; it must be called
 * frame.mcusHigh times. Emitting a row blends subsampled components from their two nearest rows
 * and columns, then converts grey, RGB or YCbCr to RGBA where the placement says.
 */
#include "jpeg_pixels.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kestrin::texture::jpeg {

namespace {

// ---------------------------------------------------------------------------
// The inverse DCT, in integers: each 8-point transform splits into its even
// and odd halves (the even half once more), with the cosines scaled by 2^12.

constexpr int kCosineBits = 12;
constexpr std::int32_t kCos1 = 4017; // cos(k pi / 16) * 2^12
constexpr std::int32_t kCos2 = 3784;
constexpr std::int32_t kCos3 = 3406;
constexpr std::int32_t kCos4 = 2896;
constexpr std::int32_t kCos5 = 2276;
constexpr std::int32_t kCos6 = 1567;
constexpr std::int32_t kCos7 = 799;
constexpr int kPass1Bits = 2; // fraction bits kept between the column and the row pass

/// Twice the 8-point inverse DCT of in[0], in[step], ..., times 2^12. With
/// inputs within 16 bits every sum stays within 30 bits.
void InverseDct8(const std::int32_t* in, std::size_t step, std::int32_t* out)
{
    // Inputs are taken at a stride, so one routine serves both the columns (step 8) and the rows
    // (step 1).
    const std::int32_t f0 = in[0], f1 = in[step], f2 = in[2 * step], f3 = in[3 * step];
    const std::int32_t f4 = in[4 * step], f5 = in[5 * step], f6 = in[6 * step], f7 = in[7 * step];
    // In the even half, f0 and f4 give a sum and a difference and f2 and f6 a rotation. Every
    // product carries the cosines' 2^12 scale.
    const std::int32_t sum04 = (f0 + f4) * kCos4;
    const std::int32_t difference04 = (f0 - f4) * kCos4;
    const std::int32_t even26 = f2 * kCos2 + f6 * kCos6;
    const std::int32_t odd26 = f2 * kCos6 - f6 * kCos2;
    const std::int32_t even[4] = {sum04 + even26, difference04 + odd26, difference04 - odd26, sum04 - even26};
    const std::int32_t odd[4] = {
        f1 * kCos1 + f3 * kCos3 + f5 * kCos5 + f7 * kCos7,
        f1 * kCos3 - f3 * kCos7 - f5 * kCos1 - f7 * kCos5,
        f1 * kCos5 - f3 * kCos1 + f5 * kCos7 + f7 * kCos3,
        f1 * kCos7 - f3 * kCos5 + f5 * kCos3 - f7 * kCos1,
    };
    // The odd half is added to the even half for outputs 0 to 3 and subtracted for outputs 7 down
    // to 4, following the transform's mirror symmetry.
    for (int x = 0; x < 4; ++x) {
        out[x] = even[x] + odd[x];
        out[7 - x] = even[x] - odd[x];
    }
}

std::int32_t Descale(std::int32_t value, int bits)
{
    // Rounds to nearest by adding half before shifting, so Descale(5, 1) is 3 and Descale(4, 1) is
    // 2.
    return (value + (1 << (bits - 1))) >> bits;
}

/// The 8 x 8 samples of dequantised coefficients (natural order, each within
/// 16 bits), level-shifted and clamped to 0..255.
void InverseDct(const std::int32_t* coefficients, std::uint8_t* out, std::size_t stride)
{
    std::int32_t columns[kBlockSize];
    std::int32_t line[kBlockSide];
    for (unsigned x = 0; x < kBlockSide; ++x) {
        const std::int32_t* in = coefficients + x;
        // When a column's AC terms are all zero, every row of its inverse equals the DC term times
        // cos 4, so the full transform is skipped.
        bool acZero = true;
        for (unsigned y = 1; y < kBlockSide && acZero; ++y) {
            acZero = in[y * kBlockSide] == 0;
        }
        if (acZero) {
            // Descaling by 12 + 1 - 2 = 11 bits removes the doubling and most of the cosine scale,
            // but leaves kPass1Bits fraction bits for the row pass.
            const std::int32_t value = Descale(in[0] * kCos4, kCosineBits + 1 - kPass1Bits);
            for (unsigned y = 0; y < kBlockSide; ++y) {
                columns[y * kBlockSide + x] = value;
            }
            continue;
        }
        InverseDct8(in, kBlockSide, line);
        for (unsigned y = 0; y < kBlockSide; ++y) {
            // Only hostile coefficients come near the clamp; it keeps the row pass within 32 bits.
            columns[y * kBlockSide + x] = Clamp16(Descale(line[y], kCosineBits + 1 - kPass1Bits));
        }
    }
    for (unsigned y = 0; y < kBlockSide; ++y, out += stride) {
        const std::int32_t* in = columns + y * kBlockSide;
        if (std::all_of(in + 1, in + kBlockSide, [](std::int32_t value) { return value == 0; })) {
            // The same sums as the whole transform's when only in[0] is there.
            std::fill_n(line, kBlockSide, in[0] * kCos4);
        } else {
            InverseDct8(in, 1, line);
        }
        for (unsigned x = 0; x < kBlockSide; ++x) {
            // Removes the second pass's scale and doubling together with the kept fraction bits,
            // then adds 128. For example, a lone DC of 8 gives 8 * 2896 descaled by 11 = 11, then
            // 11 * 2896 descaled by 15 = 1, so every sample is 129.
            const std::int32_t sample = Descale(line[x], kCosineBits + 1 + kPass1Bits) + 128;
            out[x] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(sample, 0, 255));
        }
    }
}

/// The taps of output sample `out` of a component subsampled by `factor` of `largest`.
Taps TapsAt(std::uint32_t out, unsigned factor, unsigned largest, std::uint32_t samples)
{
    // Positions are measured in units of 1/(2*largest) input samples from input sample 0's centre.
    // Output sample out is centred at (2out+1)*factor/(2*largest), less half an input sample.
    const std::int64_t position = (2 * std::int64_t{out} + 1) * factor - largest;
    Taps taps;
    // A position at or before sample 0's centre keeps near at 0 with weight 0. For example, with
    // factor 1 and largest 2, outputs 0 to 3 give positions -1, 1, 3 and 5, so near is 0, 0, 0, 1
    // and far weights are 0, 1, 3, 1 out of 4.
    if (position > 0) {
        taps.near = static_cast<std::uint32_t>(position / (2 * largest));
        taps.farWeight = static_cast<std::uint32_t>(position % (2 * largest));
    }
    // Both taps are clamped to the last sample so the edge repeats instead of being read past. far
    // is taken from near before near itself is clamped.
    taps.far = std::min(taps.near + 1, samples - 1);
    taps.near = std::min(taps.near, samples - 1);
    return taps;
}

} // namespace

/// Dequantises a block's coefficients (natural order) and writes its samples.
void WriteBlock(const std::int16_t* coefficients, const QuantisationTable& table, std::uint8_t* out,
                std::size_t stride)
{
    std::int32_t dequantised[kBlockSize];
    for (unsigned i = 0; i < kBlockSize; ++i) {
        // A 16-bit coefficient times a quantisation value of up to 65535 can exceed 16 bits.
        // Clamping keeps InverseDct's 16-bit input bound, which its 32-bit sums rely on.
        dequantised[i] = Clamp16(coefficients[i] * static_cast<std::int32_t>(table[i]));
    }
    InverseDct(dequantised, out, stride);
}

// ---------------------------------------------------------------------------
// From component samples to RGBA rows.

PixelRows::PixelRows(const Frame& frame, ColourModel model, const UprightPlacement& placement, Image& image)
    : frame_(frame), model_(model), placement_(placement), image_(image)
{
    // There is one window per component in frame order, so windows_[c] goes with
    // frame.components[c].
    for (const Component& component : frame.components) {
        Window window;
        // Each row is paddedWide blocks of 8 samples wide, so every block of a unit row fits, edge
        // padding included.
        window.stride = std::size_t{component.paddedWide} * kBlockSide;
        // Leaves room for the kRowsKept rows carried from the previous unit row, followed by the v
        // * 8 rows of one unit row.
        window.samples.resize(window.stride * (component.v * kBlockSide + kRowsKept));
        // A component at the largest factors is used as decoded, one sample per pixel. Only the
        // others need taps and blend buffers.
        window.subsampled = component.h != frame.hMax || component.v != frame.vMax;
        if (window.subsampled) {
            // Column taps depend only on x, so they are worked out once here, while row taps
            // depend on y and are found per row.
            window.columns.resize(frame.width);
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                window.columns[x] = TapsAt(x, component.h, frame.hMax, component.width);
            }
            window.blended.resize(component.width);
            window.upsampled.resize(frame.width);
        }
        windows_.push_back(std::move(window));
    }
}

std::uint64_t PixelRows::BytesFor(const Frame& frame)
{
    // Adds up exactly what the constructor allocates: each window's samples, plus, for subsampled
    // components, a Taps and an upsampled byte per output column and a two-byte blend per
    // component sample.
    std::uint64_t bytes = 0;
    for (const Component& component : frame.components) {
        bytes += std::uint64_t{component.paddedWide} * kBlockSide * (component.v * kBlockSide + kRowsKept);
        if (component.h != frame.hMax || component.v != frame.vMax) {
            bytes += std::uint64_t{frame.width} * (sizeof(Taps) + 1) + std::uint64_t{component.width} * 2;
        }
    }
    return bytes;
}

void PixelRows::FinishUnitRow()
{
    // The last unit row emits every remaining row without waiting for Ready, because taps are
    // clamped to the component's rows and all of those are now in.
    const bool last = ++unitRowsDone_ == frame_.mcusHigh;
    // Rows go out top to bottom, each only once. The first row that is not ready stops the loop
    // until a later unit row arrives.
    for (; nextRow_ < frame_.height && (last || Ready(nextRow_)); ++nextRow_) {
        Emit(nextRow_);
    }
    for (std::size_t c = 0; c < windows_.size(); ++c) {
        Window& window = windows_[c];
        const unsigned rows = frame_.components[c].v * kBlockSide;
        // The finished unit row's last kRowsKept rows move to the top of the window, where Row
        // looks for the rows just above base, and base moves to the next unit row's first row.
        std::memcpy(window.samples.data(), window.samples.data() + rows * window.stride,
                    kRowsKept * window.stride);
        window.base += rows;
    }
}

Taps PixelRows::RowTaps(std::size_t c, std::uint32_t y) const
{
    const Component& component = frame_.components[c];
    return TapsAt(y, component.v, frame_.vMax, component.height);
}

bool PixelRows::Ready(std::uint32_t y) const
{
    for (std::size_t c = 0; c < windows_.size(); ++c) {
        // A row is ready only when, for every component, its lower row tap lies inside the unit
        // row just finished. At this point base still names that unit row's first row.
        if (RowTaps(c, y).far >= windows_[c].base + frame_.components[c].v * kBlockSide) {
            return false;
        }
    }
    return true;
}

const std::uint8_t* PixelRows::Row(std::size_t c, std::uint32_t row) const
{
    const Window& window = windows_[c];
    // base maps to index kRowsKept and the carried rows sit below it. An index outside the buffer
    // means the row was dropped or never decoded.
    const std::int64_t at = std::int64_t{row} + kRowsKept - window.base;
    if (at < 0 || static_cast<std::uint64_t>(at) * window.stride >= window.samples.size()) {
        throw std::logic_error("a JPEG sample row was needed after it was dropped");
    }
    return window.samples.data() + static_cast<std::size_t>(at) * window.stride;
}

/// Component c's samples for output row y, one per output pixel: the two
/// nearest rows blended first, then the two nearest columns of that blend.
const std::uint8_t* PixelRows::Upsampled(std::size_t c, std::uint32_t y)
{
    Window& window = windows_[c];
    const Taps rows = RowTaps(c, y);
    if (!window.subsampled) {
        return Row(c, rows.near);
    }
    // Blend weights are in units of 1/(2*hMax) across and 1/(2*vMax) down, matching the positions
    // TapsAt produces.
    const std::uint32_t across = 2 * frame_.hMax;
    const std::uint32_t down = 2 * frame_.vMax;
    const std::uint8_t* near = Row(c, rows.near);
    const std::uint8_t* far = Row(c, rows.far);
    const std::uint32_t samples = frame_.components[c].width;
    for (std::uint32_t i = 0; i < samples; ++i) {
        // A row blend is at most 255 * down, which is at most 2040, so it fits in 16 bits.
        window.blended[i] = static_cast<std::uint16_t>(near[i] * (down - rows.farWeight) + far[i] * rows.farWeight);
    }
    // Adding half the scale before dividing rounds the two-way blend to nearest. With Y at 2x2 and
    // chroma at 1x1, the scale is 16 and the shift is 4.
    const std::uint32_t scale = across * down;
    const std::uint32_t half = scale / 2;
    const auto blendColumns = [&](const Taps& taps) {
        return window.blended[taps.near] * (across - taps.farWeight) + window.blended[taps.far] * taps.farWeight +
               half;
    };
    if ((scale & (scale - 1)) == 0) {
        // Sampling factors of 1, 2 and 4, nearly every picture's: a shift does.
        unsigned shift = 0;
        while (1u << shift != scale) {
            ++shift;
        }
        for (std::uint32_t x = 0; x < frame_.width; ++x) {
            window.upsampled[x] = static_cast<std::uint8_t>(blendColumns(window.columns[x]) >> shift);
        }
    } else {
        for (std::uint32_t x = 0; x < frame_.width; ++x) {
            window.upsampled[x] = static_cast<std::uint8_t>(blendColumns(window.columns[x]) / scale);
        }
    }
    return window.upsampled.data();
}

void PixelRows::Emit(std::uint32_t y)
{
    // The placement decides where row y starts in the RGBA buffer and the step between its pixels.
    std::uint8_t* out = image_.rgba.data() + placement_.RowStart(y);
    const std::ptrdiff_t step = placement_.Step();
    // A grey picture uses component 0 alone.
    if (model_ == ColourModel::Grey) {
        const std::uint8_t* grey = Upsampled(0, y);
        for (std::uint32_t x = 0; x < frame_.width; ++x, out += step) {
            out[0] = out[1] = out[2] = grey[x];
            out[3] = 255;
        }
        return;
    }
    const std::uint8_t* first = Upsampled(0, y);
    const std::uint8_t* second = Upsampled(1, y);
    const std::uint8_t* third = Upsampled(2, y);
    if (model_ == ColourModel::Rgb) {
        for (std::uint32_t x = 0; x < frame_.width; ++x, out += step) {
            out[0] = first[x];
            out[1] = second[x];
            out[2] = third[x];
            out[3] = 255;
        }
        return;
    }
    // JFIF's YCbCr to RGB, the factors scaled by 2^16.
    constexpr std::int32_t kCrToRed = 91881;    // 1.402
    constexpr std::int32_t kCbToGreen = 22554;  // 0.344136
    constexpr std::int32_t kCrToGreen = 46802;  // 0.714136
    constexpr std::int32_t kCbToBlue = 116130;  // 1.772
    constexpr std::int32_t kHalf = 1 << 15;
    auto clamp = [](std::int32_t value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); };
    // For example, luma 128, Cb 128 and Cr 228 give cr 100, so red is 128 + ((91881 * 100 + 32768)
    // >> 16) = 128 + 140 = 268, which clamps to 255.
    for (std::uint32_t x = 0; x < frame_.width; ++x, out += step) {
        const std::int32_t luma = first[x];
        const std::int32_t cb = second[x] - 128;
        const std::int32_t cr = third[x] - 128;
        out[0] = clamp(luma + ((kCrToRed * cr + kHalf) >> 16));
        out[1] = clamp(luma + ((-kCbToGreen * cb - kCrToGreen * cr + kHalf) >> 16));
        out[2] = clamp(luma + ((kCbToBlue * cb + kHalf) >> 16));
        out[3] = 255;
    }
}

} // namespace kestrin::texture::jpeg
