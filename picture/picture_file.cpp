#include "picture_file.h"

#include "jpeg_reader.h"
#include "orientation.h"
#include "picture_lengths.h"
#include "png_reader.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace kestrin::texture {

namespace {

constexpr const char* kKindsRead = "PNG, JPEG, TGA, BMP, PSD, GIF or DDS";

bool StartsWith(const std::uint8_t* bytes, std::size_t size, const char* magic, std::size_t magicSize)
{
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

struct StbFree {
    void operator()(void* pixels) const { stbi_image_free(pixels); }
};

Image FromStb(int width, int height, const std::uint8_t* rgba)
{
    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.assign(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
    return image;
}

Image FromStb16(int width, int height, const std::uint16_t* rgba)
{
    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
        image.rgba[i] = EightBitsOf(rgba[i]);
    }
    return image;
}

/// What stb_image's own codes for a failure mean, where they mean more than
/// "damaged": the codes are the library's, never shown as they are.
struct StbRefusal {
    const char* code;
    const char* words; // after "the KIND picture "
};

const StbRefusal kStbRefusals[] = {
    {"BMP RLE", "is run-length compressed, which Kestrin does not read"},
    {"BMP JPEG/PNG", "holds its pixels compressed in a way Kestrin does not read"},
    {"unknown BMP", "has a header of a kind Kestrin does not read"},
    {"wrong version", "is of a version Kestrin does not read"},
    {"wrong color format", "is not in RGB colour, the only colour mode Kestrin reads"},
    {"unsupported bit depth", "has other than 8 or 16 bits a channel, which Kestrin does not read"},
    {"wrong channel count", "has more channels than a picture may have"},
    {"bad compression", "is compressed in a way Kestrin does not read"},
    {"too large", "is too large to decode"},
};

/// Why stb_image gave up on a picture of this kind, in words; it names some
/// faults, not all. Too little memory is no fault of the picture's: it is
/// thrown at once as std::bad_alloc, as every other lack of memory is.
TextureError DamagedError(const std::string& kind)
{
    const char* code = stbi_failure_reason();
    if (code != nullptr && std::strcmp(code, "outofmem") == 0) {
        throw std::bad_alloc(); // not the picture's fault: said as every lack of memory is
    }
    for (const StbRefusal& refusal : kStbRefusals) {
        if (code != nullptr && std::strcmp(code, refusal.code) == 0) {
            return TextureError("the " + kind + " picture " + refusal.words);
        }
    }
    return TextureError("the " + kind + " picture is damaged or cut off");
}

/// The header of a picture stb_image reads, checked for all its header shows.
PictureHeader ReadStbHeader(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw TextureError("the picture is " + std::to_string(size) + " bytes, more than can be read");
    }
    const int length = static_cast<int>(size);
    if (stbi_is_hdr_from_memory(bytes, length)) {
        throw TextureError("HDR (floating-point) pictures are not supported");
    }
    const char* marked = MarkedKind(bytes, size);
    const std::string kind = marked != nullptr ? marked : "TGA";

    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) {
        if (marked == nullptr) {
            throw TextureError(std::string("not a picture: it is none of ") + kKindsRead);
        }
        throw DamagedError(kind);
    }
    CheckPictureSize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), limits);
    return {kind, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Picture ReadStbPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    const PictureHeader header = ReadStbHeader(bytes, size, limits);
    RefuseCutOff(bytes, size, header); // stb_image would read on past the end, as zeros
    const int length = static_cast<int>(size);
    int decodedWidth = 0;
    int decodedHeight = 0;
    int channels = 0;
    Image image;
    if (stbi_is_16_bit_from_memory(bytes, length)) {
        std::unique_ptr<stbi_us, StbFree> pixels(
            stbi_load_16_from_memory(bytes, length, &decodedWidth, &decodedHeight, &channels, 4));
        if (!pixels) {
            throw DamagedError(header.format);
        }
        image = FromStb16(decodedWidth, decodedHeight, pixels.get());
    } else {
        std::unique_ptr<stbi_uc, StbFree> pixels(
            stbi_load_from_memory(bytes, length, &decodedWidth, &decodedHeight, &channels, 4));
        if (!pixels) {
            throw DamagedError(header.format);
        }
        image = FromStb(decodedWidth, decodedHeight, pixels.get());
    }
    if (static_cast<std::uint32_t>(decodedWidth) != header.width ||
        static_cast<std::uint32_t>(decodedHeight) != header.height) {
        throw TextureError("the " + header.format + " picture is damaged: its header says " +
                           SizeText(header.width, header.height) + " pixels, its image data " +
                           SizeText(decodedWidth, decodedHeight));
    }
    return {std::move(image), header.format};
}

/// Refuses, before decoding, a picture whose decoding would take more
/// memory at once than the limits allow, the file's bytes included.
void CheckDecodingMemory(std::uint64_t width, std::uint64_t height, std::uint64_t bytes, const PictureLimits& limits)
{
    if (bytes > limits.maxDecodingBytes) {
        throw TextureError("the picture is " + SizeText(width, height) + " pixels and needs " +
                           std::to_string((bytes + (1 << 20) - 1) >> 20) +
                           " MiB to decode, its file included, more than the " +
                           std::to_string(limits.maxDecodingBytes >> 20) + " MiB that can be taken");
    }
}

/// PNG is read by a reader of our own, which decodes row by row straight
/// into the image: stb_image would hold the whole inflated picture and a
/// copy of its pixels besides.
PngHeader ReadCheckedPngHeader(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    const PngHeader header = ReadPngHeader(bytes, size);
    CheckPictureSize(header.width, header.height, limits);
    CheckDecodingMemory(header.width, header.height, size + PngDecodingBytes(header), limits);
    return header;
}

Picture ReadPngPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    const PngHeader header = ReadCheckedPngHeader(bytes, size, limits);
    return {DecodePng(bytes, size, header), "PNG"};
}

/// JPEG too is read by a reader of our own: strict with damaged files, and
/// in integers only, so that every build gives the same pixels.
JpegHeader ReadCheckedJpegHeader(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    const JpegHeader header = ReadJpegHeader(bytes, size);
    CheckPictureSize(header.width, header.height, limits);
    CheckDecodingMemory(header.width, header.height, size + header.decodingBytes, limits);
    return header;
}

/// The picture upright: a photograph from a camera held on its side is
/// stored turned, with an EXIF orientation that says so.
Picture ReadJpegPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    const JpegHeader header = ReadCheckedJpegHeader(bytes, size, limits);
    return {DecodeJpeg(bytes, size, header), "JPEG", header.orientation};
}

void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

/// Which reader takes a picture: decided once, by its first bytes, for the
/// whole picture and for its header alike.
enum class Reader { Png, Jpeg, Stb };

Reader ReaderFor(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0) {
        throw TextureError("the file is empty");
    }
    if (IsPng(bytes, size)) {
        return Reader::Png;
    }
    if (IsJpeg(bytes, size)) {
        return Reader::Jpeg;
    }
    return Reader::Stb; // TGA has no mark: stb_image knows it by its header
}

} // namespace

std::string SizeText(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

void CheckPictureSize(std::uint64_t width, std::uint64_t height, const PictureLimits& limits)
{
    if (width == 0 || height == 0) {
        throw TextureError("the picture has no pixels: its header gives a size of " + SizeText(width, height));
    }
    if (width > limits.maxSide || height > limits.maxSide) {
        throw TextureError("the picture is " + SizeText(width, height) + " pixels, larger than the " +
                           std::to_string(limits.maxSide) + " pixels a side that can be read");
    }
    const std::uint64_t decodedBytes = width * height * 4;
    if (decodedBytes > limits.maxDecodedBytes) {
        throw TextureError("the picture is " + SizeText(width, height) + " pixels, " +
                           std::to_string(decodedBytes >> 20) + " MiB decoded, more than the " +
                           std::to_string(limits.maxDecodedBytes >> 20) + " MiB that can be read");
    }
}

Picture ReadPictureFile(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    switch (ReaderFor(bytes, size)) {
    case Reader::Png:
        return ReadPngPicture(bytes, size, limits);
    case Reader::Jpeg:
        return ReadJpegPicture(bytes, size, limits);
    case Reader::Stb:
        break;
    }
    return ReadStbPicture(bytes, size, limits);
}

PictureHeader ReadPictureFileHeader(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    switch (ReaderFor(bytes, size)) {
    case Reader::Png: {
        const PngHeader header = ReadCheckedPngHeader(bytes, size, limits);
        return {"PNG", header.width, header.height};
    }
    case Reader::Jpeg: {
        const JpegHeader header = ReadCheckedJpegHeader(bytes, size, limits);
        if (TurnsOnItsSide(header.orientation)) {
            return {"JPEG", header.height, header.width, header.orientation};
        }
        return {"JPEG", header.width, header.height, header.orientation};
    }
    case Reader::Stb:
        break;
    }
    return ReadStbHeader(bytes, size, limits);
}

std::vector<std::uint8_t> EncodePicture(const Image& image, PictureKind kind)
{
    if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX / 4 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        throw TextureError("cannot write a picture of " + SizeText(image.width, image.height) + " pixels from " +
                           std::to_string(image.rgba.size()) + " bytes");
    }
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    std::vector<std::uint8_t> out;
    int written = 0;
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
    if (written == 0) {
        throw TextureError("the picture could not be encoded");
    }
    return out;
}

} // namespace kestrin::texture
