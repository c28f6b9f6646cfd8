/*
 * Brings an RGBA picture to a square texture size with stb_image_resize. SquareChangeOf gives the
 * flags, and ResizeToSquare stores them in its result. When no resampling is needed, the source is
 * moved into the result untouched. Otherwise the sizes are checked against stb's int arguments, a
 * side by side buffer is filled, and any refusal becomes a TextureError.
 */
#include "resize.h"

#include "picture_file.h"

#include <stb_image_resize.h>

#include <climits>
#include <string>
#include <utility>

namespace kestrin::texture {

namespace {

// Four bytes per pixel, with alpha as the fourth byte (index 3), which stbir treats as the alpha
// channel.
constexpr int kChannels = 4;
constexpr int kAlphaChannel = 3;

/// Mitchell's filter keeps edges without ringing when shrinking; Catmull-Rom
/// interpolates the source pixels exactly and stays sharp when enlarging.
stbir_filter FilterFor(std::uint32_t from, std::uint32_t to)
{
    // Chosen per axis, so one picture can use both. For 512 to 256 this gives Mitchell; for 128 to
    // 256, or equal sizes, Catmull-Rom.
    return to < from ? STBIR_FILTER_MITCHELL : STBIR_FILTER_CATMULLROM;
}

} // namespace

SquareChange SquareChangeOf(std::uint32_t width, std::uint32_t height, std::uint32_t side)
{
    SquareChange change;
    // For a 300x200 picture and side 256, all three flags come out true, because 200 < 256 makes
    // it enlarged as well.
    change.resampled = width != side || height != side;
    change.stretched = width != height;
    change.enlarged = width < side || height < side;
    return change;
}

SquareImage ResizeToSquare(Image source, std::uint32_t side)
{
    SquareImage result;
    // Assigns only the SquareChange base part of the result, leaving the image empty until it is
    // filled below.
    static_cast<SquareChange&>(result) = SquareChangeOf(source.width, source.height, side);
    if (!result.resampled) {
        result.image = std::move(source);
        return result;
    }
    // stbir takes int sizes and works out each row's byte count as width times four, so width and
    // side are limited to INT_MAX / 4.
    if (source.width == 0 || source.height == 0 || side == 0 || source.width > INT_MAX / kChannels ||
        side > INT_MAX / kChannels) {
        throw TextureError("cannot resize a picture of " + SizeText(source.width, source.height) + " pixels to " +
                           std::to_string(side));
    }
    result.image.width = side;
    result.image.height = side;
    // Computed in size_t; side 1024 needs 1024 * 1024 * 4 = 4,194,304 bytes.
    result.image.rgba.resize(static_cast<std::size_t>(side) * side * kChannels);
    // Colour is premultiplied by alpha while filtering (the flag for
    // premultiplied input is not given) and alpha stays linear.
    const int done = stbir_resize(source.rgba.data(), static_cast<int>(source.width), static_cast<int>(source.height),
                                  0, result.image.rgba.data(), static_cast<int>(side), static_cast<int>(side), 0,
                                  STBIR_TYPE_UINT8, kChannels, kAlphaChannel, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                                  FilterFor(source.width, side), FilterFor(source.height, side),
                                  STBIR_COLORSPACE_SRGB, nullptr);
    // Any zero returned by stbir_resize is reported as lack of memory.
    if (!done) {
        throw TextureError("not enough memory to resize a picture of " + SizeText(source.width, source.height) +
                           " pixels");
    }
    return result;
}

} // namespace kestrin::texture
