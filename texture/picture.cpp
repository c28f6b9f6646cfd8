/*
 * Reads pictures of every kind the program takes into RGBA images, and writes images back as PNG,
 * TGA or BMP. ReadPicture and ReadPictureHeader test the first bytes in the same order: DDS, PNG
 * and JPEG, then stb_image for the rest. Each reader checks the size from the header with
 * CheckSize before any pixels are decoded. A DDS top level goes through FindDdsTopLevel and is
 * then either block-decoded or unpacked pixel by pixel through its channel masks. Every refusal is
 * a TextureError whose message says what was wrong.
 */
#include "picture.h"

#include "common/byte_order.h"

#include "block_codec.h"
#include "dds_format.h"
#include "jpeg_reader.h"
#include "png_reader.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace kestrin::texture {

namespace {

// Named in the message given when no reader recognises the bytes.
constexpr const char* kKindsRead = "PNG, JPEG, TGA, BMP, PSD, GIF or DDS";

std::string Size(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

/// Refuses, before decoding, a picture that has no pixels or more than the limits allow.
void CheckSize(std::uint64_t width, std::uint64_t height, const PictureLimits& limits)
{
    // Checked in order: no pixels, then each side, then the decoded size, so every message names
    // the first limit broken.
    if (width == 0 || height == 0) {
        throw TextureError("the picture has no pixels: its header gives a size of " + Size(width, height));
    }
    if (width > limits.maxSide || height > limits.maxSide) {
        throw TextureError("the picture is " + Size(width, height) + " pixels, larger than the " +
                           std::to_string(limits.maxSide) + " pixels a side that can be read");
    }
    // Counted at four bytes a pixel, the RGBA that every reader gives. For example, 8192 x 8192
    // gives 268,435,456 bytes, shown as 256 MiB because `>> 20` rounds down.
    const std::uint64_t decodedBytes = width * height * 4;
    if (decodedBytes > limits.maxDecodedBytes) {
        throw TextureError("the picture is " + Size(width, height) + " pixels, " +
                           std::to_string(decodedBytes >> 20) + " MiB decoded, more than the " +
                           std::to_string(limits.maxDecodedBytes >> 20) + " MiB that can be read");
    }
}

bool StartsWith(const std::uint8_t* bytes, std::size_t size, const char* magic, std::size_t magicSize)
{
    // The length is tested first, so memcmp never reads past the buffer.
    return size >= magicSize && std::memcmp(bytes, magic, magicSize) == 0;
}

/// The kind a picture says it is by its first bytes; TGA has no mark and
/// is known only by stb_image accepting its header.
const char* MarkedKind(const std::uint8_t* bytes, std::size_t size)
{
    struct Mark {
        const char* magic;
        std::size_t size;
        const char* kind;
    };
    // Only these three kinds are told apart by their first bytes here. Through ReadPicture, PNG
    // and JPEG have already gone to their own readers.
    static const Mark kMarks[] = {
        {"GIF8", 4, "GIF"}, {"BM", 2, "BMP"}, {"8BPS", 4, "PSD"},
    };
    for (const Mark& mark : kMarks) {
        if (StartsWith(bytes, size, mark.magic, mark.size)) {
            return mark.kind;
        }
    }
    return nullptr;
}

// A deleter that lets unique_ptr hand stb_image's pixel buffer back to stb_image on every path,
// thrown ones included.
struct StbFree {
    void operator()(void* pixels) const { stbi_image_free(pixels); }
};

Image FromStb(int width, int height, const std::uint8_t* rgba)
{
    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    // stb_image was asked for 4 channels, so the buffer holds width * height * 4 bytes whatever
    // the picture itself had.
    image.rgba.assign(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
    return image;
}

Image FromStb16(int width, int height, const std::uint16_t* rgba)
{
    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // EightBitsOf brings each 16-bit sample down to 8 bits.
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
        image.rgba[i] = EightBitsOf(rgba[i]);
    }
    return image;
}

/// Why stb_image gave up on a picture of this kind, in words; it names some faults, not all.
TextureError Damaged(const std::string& kind)
{
    // stbi_failure_reason can give null; the message then has no parenthesis.
    const char* reason = stbi_failure_reason();
    return TextureError("the " + kind + " picture is damaged or cut off" +
                        (reason != nullptr ? std::string(" (") + reason + ")" : std::string()));
}

/// The header of a picture stb_image reads, checked for all its header shows.
PictureHeader ReadStbHeader(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    // stb_image takes lengths as int, so larger buffers are refused before the cast below.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw TextureError("the picture is " + std::to_string(size) + " bytes, more than can be read");
    }
    const int length = static_cast<int>(size);
    if (stbi_is_hdr_from_memory(bytes, length)) {
        throw TextureError("HDR (floating-point) pictures are not supported");
    }
    const char* marked = MarkedKind(bytes, size);
    // Bytes without a mark are called TGA, the one kind stb_image reads without one.
    const std::string kind = marked != nullptr ? marked : "TGA";

    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) {
        // When the header cannot be read, bytes without a mark are no known picture at all; bytes
        // with a mark are a damaged picture of that kind.
        if (marked == nullptr) {
            throw TextureError(std::string("not a picture: it is none of ") + kKindsRead);
        }
        throw Damaged(kind);
    }
    CheckSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), limits);
    return {kind, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Picture ReadStbPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    const PictureHeader header = ReadStbHeader(bytes, size, limits);
    const int length = static_cast<int>(size);
    int decodedWidth = 0;
    int decodedHeight = 0;
    int channels = 0;
    Image image;
    // A 16-bit picture is loaded at 16 bits and brought down to 8; any other at 8 bits. Both ask
    // for 4 channels.
    if (stbi_is_16_bit_from_memory(bytes, length)) {
        std::unique_ptr<stbi_us, StbFree> pixels(
            stbi_load_16_from_memory(bytes, length, &decodedWidth, &decodedHeight, &channels, 4));
        if (!pixels) {
            throw Damaged(header.format);
        }
        image = FromStb16(decodedWidth, decodedHeight, pixels.get());
    } else {
        std::unique_ptr<stbi_uc, StbFree> pixels(
            stbi_load_from_memory(bytes, length, &decodedWidth, &decodedHeight, &channels, 4));
        if (!pixels) {
            throw Damaged(header.format);
        }
        image = FromStb(decodedWidth, decodedHeight, pixels.get());
    }
    // The limits were checked on the header's size, so a decoded size that differs from it is
    // refused.
    if (static_cast<std::uint32_t>(decodedWidth) != header.width ||
        static_cast<std::uint32_t>(decodedHeight) != header.height) {
        throw TextureError("the " + header.format + " picture is damaged: its header says " +
                           Size(header.width, header.height) + " pixels, its image data " +
                           Size(decodedWidth, decodedHeight));
    }
    return {std::move(image), header.format};
}

/// PNG is read by a reader of our own, which decodes row by row straight
/// into the image: stb_image would hold the whole inflated picture and a
/// copy of its pixels besides.
Picture ReadPngPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    const PngHeader header = ReadPngHeader(bytes, size);
    // CheckSize runs before DecodePng, so an oversized picture is refused before any row is
    // decoded.
    CheckSize(header.width, header.height, limits);
    return {DecodePng(bytes, size, header), "PNG"};
}

/// JPEG too is read by a reader of our own: strict with damaged files, and
/// in integers only, so that every build gives the same pixels.
Picture ReadJpegPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    const JpegHeader header = ReadJpegHeader(bytes, size);
    CheckSize(header.width, header.height, limits);
    return {DecodeJpeg(bytes, size, header), "JPEG"};
}

/// One channel of an uncompressed DDS pixel, from its mask.
class MaskedChannel {
public:
    // The shift is the mask's lowest set bit, and the mask shifted down by it is the channel's
    // largest value. A zero mask skips the loop, which would never end on it.
    MaskedChannel(dds::Dword mask, std::uint8_t absent) : mask_(mask), absent_(absent)
    {
        if (mask_ != 0) {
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
        const std::uint64_t value = (pixel & mask_) >> shift_;
        // Scales to 0..255 with rounding. For a 2-bit mask 0x3, largest is 3, and a value of 2
        // gives (2 * 255 + 1) / 3 = 170. An 8-bit mask maps each value to itself. Working in 64
        // bits keeps value * 255 within range.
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
    // A missing colour channel reads 0 and a missing alpha reads 255, so a texture without an
    // alpha mask decodes opaque.
    const MaskedChannel channels[] = {{masks.red, 0}, {masks.green, 0}, {masks.blue, 0}, {masks.alpha, 255}};
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* out = image.rgba.data();
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i, data += pixelBytes) {
        // A three-byte pixel gets a zero fourth byte, so one little-endian Dword read serves both
        // sizes. `data` advances by pixelBytes for each pixel.
        std::uint8_t bytes[4] = {data[0], data[1], data[2], pixelBytes == 4 ? data[3] : std::uint8_t{0}};
        const dds::Dword pixel = Le32At(bytes);
        for (const MaskedChannel& channel : channels) {
            *out++ = channel.Of(pixel);
        }
    }
    return image;
}

/// A DDS texture's top mip level as ReadPicture decodes it.
struct DdsTopLevel {
    DdsFormat format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* surface = nullptr;
    /// Bytes from the surface to the end of the file, at least the surface's own.
    std::size_t available = 0;
};

/// Finds the top level, checked for all the headers show: a format that is
/// decoded, a size within the limits, a surface that is all there.
DdsTopLevel FindDdsTopLevel(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    const DdsHead head = ReadDdsHead(bytes, size);
    const DdsFormat format = DescribeDdsFormat(head);
    // A DXT5 texture marked as holding something else is refused first, before its size or surface
    // is looked at.
    if (format.dxt5 && !head.dx10) {
        if (auto variant = Dxt5VariantOf(head.header)) {
            throw TextureError("the DDS texture is labelled DXT5 but holds " + *variant + ", not a picture");
        }
    }
    // Only formats for which DescribeDdsFormat gives blocks or masks can be decoded.
    if (!format.blocks && !format.masks) {
        throw TextureError("DDS textures in " + format.name +
                           " are not supported: DXT1, DXT3, DXT5 and uncompressed 24- or 32-bit RGB(A) are");
    }
    const std::uint32_t width = head.header.width;
    const std::uint32_t height = head.header.height;
    CheckSize(width, height, limits);
    // Within the limits a surface's size fits easily in 64 bits.
    const std::uint64_t surfaceBytes = *DdsSurfaceBytes(format, width, height);
    // ReadDdsHead has required the headers' bytes, so `size` is at least the surfaces offset here.
    const std::size_t available = size - head.SurfacesOffset();
    // A 1024 x 1024 DXT5 surface is 256 x 256 blocks of 16 bytes, 1,048,576 bytes in all; fewer
    // bytes behind the header are refused. Bytes beyond the surface, such as lower mip levels, are
    // allowed and counted in `available`.
    if (available < surfaceBytes) {
        throw TextureError("the DDS texture is cut off: its " + Size(width, height) + " " + format.name +
                           " surface takes " + std::to_string(surfaceBytes) + " bytes, " +
                           std::to_string(available) + " are there");
    }
    return {format, width, height, bytes + head.SurfacesOffset(), available};
}

Picture ReadDdsPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    const DdsTopLevel top = FindDdsTopLevel(bytes, size, limits);
    // pixelBits / 8 gives the 3 or 4 bytes a pixel that DecodeMasked reads. DecodeSurface is
    // handed every byte available, not only the surface's own.
    Image image = top.format.blocks
                      ? DecodeSurface(*top.format.blocks, top.surface, top.available, top.width, top.height)
                      : DecodeMasked(*top.format.masks, top.format.pixelBits / 8, top.surface, top.width, top.height);
    return {std::move(image), "DDS " + top.format.name};
}

bool IsDds(const std::uint8_t* bytes, std::size_t size)
{
    // The first Dword, read little-endian, must equal the magic; a shorter buffer is not DDS.
    return size >= dds::kMagicBytes && Le32At(bytes) == dds::kMagic;
}

void AppendBytes(void* context, void* data, int size)
{
    // The stb_image_write callback. The context is the vector EncodePicture passes, and each chunk
    // is appended in the order it comes.
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

Picture ReadPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    // An empty buffer is refused before any reader looks at its first bytes.
    if (size == 0) {
        throw TextureError("the file is empty");
    }
    // DDS first, then PNG and JPEG by their own readers; whatever remains goes to stb_image.
    if (IsDds(bytes, size)) {
        return ReadDdsPicture(bytes, size, limits);
    }
    if (IsPng(bytes, size)) {
        return ReadPngPicture(bytes, size, limits);
    }
    if (IsJpeg(bytes, size)) {
        return ReadJpegPicture(bytes, size, limits);
    }
    return ReadStbPicture(bytes, size, limits);
}

PictureHeader ReadPictureHeader(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    if (size == 0) {
        throw TextureError("the file is empty");
    }
    if (IsDds(bytes, size)) {
        // A DDS header is judged by the whole FindDdsTopLevel check, so it also requires the top
        // surface to be all there.
        const DdsTopLevel top = FindDdsTopLevel(bytes, size, limits);
        return {"DDS " + top.format.name, top.width, top.height};
    }
    if (IsPng(bytes, size)) {
        const PngHeader header = ReadPngHeader(bytes, size);
        CheckSize(header.width, header.height, limits);
        return {"PNG", header.width, header.height};
    }
    if (IsJpeg(bytes, size)) {
        const JpegHeader header = ReadJpegHeader(bytes, size);
        CheckSize(header.width, header.height, limits);
        return {"JPEG", header.width, header.height};
    }
    return ReadStbHeader(bytes, size, limits);
}

std::vector<std::uint8_t> EncodePicture(const Image& image, PictureKind kind)
{
    // Each side at most INT_MAX / 4 keeps the PNG row stride, width * 4, within an int. The buffer
    // must hold exactly four bytes a pixel.
    if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX / 4 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        throw TextureError("cannot write a picture of " + Size(image.width, image.height) + " pixels from " +
                           std::to_string(image.rgba.size()) + " bytes");
    }
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    std::vector<std::uint8_t> out;
    int written = 0;
    // The switch has no default: a kind not listed leaves `written` at 0, and is refused below.
    switch (kind) {
    case PictureKind::Png:
        written = stbi_write_png_to_func(AppendBytes, &out, width, height, 4, image.rgba.data(), width * 4);
        break;
    case PictureKind::Tga:
        written = stbi_write_tga_to_func(AppendBytes, &out, width, height, 4, image.rgba.data());
        break;
    case PictureKind::Bmp:
        written = stbi_write_bmp_to_func(AppendBytes, &out, width, height, 4, image.rgba.data());
        break;
    }
    // The stb_image_write functions return 0 when they fail.
    if (written == 0) {
        throw TextureError("the picture could not be encoded");
    }
    return out;
}

} // namespace kestrin::texture
