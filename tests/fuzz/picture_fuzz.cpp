// Any bytes, read as a picture (PNG and JPEG by readers of our own, stb_image's
// kinds, DDS textures), brought to a small square, and judged as a file offered
// for the face texture: no input may crash, hang or allocate without bound, a picture read
// must hold the pixels its size says, and its headers read alone must say the same.
#include "texture/face_texture.h"
#include "texture/any_picture.h"
#include "picture/resize.h"
#include "time_per_byte.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kestrin::fuzz::TimePerByteCheck timePerByte(size);
    using namespace kestrin::texture;
    // Lower limits than a user's, so that the decoders' working buffers stay
    // well inside the fuzzer's 64 MiB for any header the fuzzer writes.
    const PictureLimits limits{2048, std::uint64_t{4} << 20, std::uint64_t{16} << 20};
    JudgeFaceTextureSource(data, size, limits); // says why it cannot read a file rather than throwing
    try {
        const Picture picture = ReadPicture(data, size, limits);
        const Image& image = picture.image;
        if (image.width == 0 || image.height == 0 ||
            image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4 || picture.format.empty()) {
            std::abort();
        }
        const PictureHeader header = ReadPictureHeader(data, size, limits);
        if (header.format != picture.format || header.width != image.width || header.height != image.height) {
            std::abort();
        }
        const SquareImage square = ResizeToSquare(image, 16);
        if (square.image.rgba.size() != 16 * 16 * 4) {
            std::abort();
        }
    } catch (const TextureError&) {
        // Refused with a reason: what bad input should get.
    }
    return 0;
}
