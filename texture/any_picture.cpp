/*
 * Reads a picture from bytes in memory: DDS data is checked by FindDdsTopLevel (format, size
 * limits, enough bytes for the top surface) and then decoded by DecodeDdsTopLevel, either as
 * compressed blocks or as uncompressed pixels split into channels by their masks, while anything
 * else goes to ReadPictureFile. ReadPictureHeader runs the same DDS checks but returns only format
 * and size, without decoding.
 */
#include "any_picture.h"

#include "common/byte_order.h"

#include "codec/block_codec.h"
#include "dds_format.h"

#include <utility>

namespace kestrin::texture {

namespace {

/// One channel of an uncompressed DDS pixel, from its mask.
class MaskedChannel {
public:
    MaskedChannel(dds::Dword mask, std::uint8_t absent) : mask_(mask), absent_(absent)
    {
        // A zero mask marks a missing channel, and the loop is skipped so it never spins looking
        // for a set bit.
        if (mask_ != 0) {
            // Shifts down to the mask's lowest set bit, so largest_ becomes the channel's greatest
            // raw value.
            while ((mask_ >> shift_ & 1) == 0) {
                ++shift_;
            }
            largest_ = mask_ >> shift_;
        }
    }

    std::uint8_t Of(dds::Dword pixel) const
    {
        if (mask_ == 0) {
            return absent_;
        }
        // The value is widened to 64 bits so that multiplying a 32-bit channel by 255 cannot
        // overflow.
        const std::uint64_t value = (pixel & mask_) >> shift_;
        // Scales 0..largest_ to 0..255, rounding to nearest; with a 5-bit mask, raw 16 gives (4080
        // + 15) / 31 = 132.
        return static_cast<std::uint8_t>((value * 255 + largest_ / 2) / largest_);
    }

private:
    dds::Dword mask_;
    std::uint8_t absent_;
    unsigned shift_ = 0;
    dds::Dword largest_ = 0;
};

Image DecodeMasked(const ChannelMasks& masks, std::uint32_t pixelBytes, const std::uint8_t* data,
                   std::uint32_t width, std::uint32_t height)
{
    // Missing colour channels read as 0 and a missing alpha as 255, so pictures without alpha come
    // out opaque.
    const MaskedChannel channels[] = {{masks.red, 0}, {masks.green, 0}, {masks.blue, 0}, {masks.alpha, 255}};
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* out = image.rgba.data();
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i, data += pixelBytes) {
        // Three-byte pixels get a zero top byte, so only pixelBytes are read from the surface.
        std::uint8_t bytes[4] = {data[0], data[1], data[2], pixelBytes == 4 ? data[3] : std::uint8_t{0}};
        const dds::Dword pixel = Le32At(bytes);
        for (const MaskedChannel& channel : channels) {
            *out++ = channel.Of(pixel);
        }
    }
    return image;
}

} // namespace

DdsTopLevel FindDdsTopLevel(const DdsHead& head, const std::uint8_t* bytes, std::size_t size,
                            const PictureLimits& limits)
{
    const DdsFormat format = DescribeDdsFormat(head);
    // Without a DX10 header, a DXT5 label can hide another kind of data, which is rejected here.
    if (format.dxt5 && !head.dx10) {
        if (auto variant = Dxt5VariantOf(head.header)) {
            throw TextureError("the DDS texture is labelled DXT5 but holds " + *variant + ", not a picture");
        }
    }
    if (!format.blocks && !format.masks) {
        throw TextureError("DDS textures in " + format.name +
                           " are not supported: DXT1, DXT3, DXT5 and uncompressed 24- or 32-bit RGB(A) are");
    }
    const std::uint32_t width = head.header.width;
    const std::uint32_t height = head.header.height;
    CheckPictureSize(width, height, limits);
    // Within the limits a surface's size fits easily in 64 bits.
    const std::uint64_t surfaceBytes = *DdsSurfaceBytes(format, width, height);
    const std::size_t available = size - head.SurfacesOffset();
    if (available < surfaceBytes) {
        throw TextureError("the DDS texture is cut off: its " + SizeText(width, height) + " " + format.name +
                           " surface takes " + std::to_string(surfaceBytes) + " bytes, " +
                           std::to_string(available) + " are there");
    }
    return {format, width, height, bytes + head.SurfacesOffset(), available};
}

Picture DecodeDdsTopLevel(const DdsTopLevel& top)
{
    // Exactly one path applies, since FindDdsTopLevel throws when the format has neither blocks
    // nor masks.
    Image image = top.format.blocks
                      ? DecodeSurface(*top.format.blocks, top.surface, top.available, top.width, top.height)
                      : DecodeMasked(*top.format.masks, top.format.pixelBits / 8, top.surface, top.width, top.height);
    return {std::move(image), top.PictureFormat()};
}

Picture ReadPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    if (IsDds(bytes, size)) {
        return DecodeDdsTopLevel(FindDdsTopLevel(ReadDdsHead(bytes, size), bytes, size, limits));
    }
    return ReadPictureFile(bytes, size, limits);
}

PictureHeader ReadPictureHeader(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    if (IsDds(bytes, size)) {
        const DdsTopLevel top = FindDdsTopLevel(ReadDdsHead(bytes, size), bytes, size, limits);
        return {top.PictureFormat(), top.width, top.height};
    }
    return ReadPictureFileHeader(bytes, size, limits);
}

} // namespace kestrin::texture
