// Any bytes, read as a picture (PNG and JPEG by readers of our own, stb_image's
// kinds, DDS textures) and brought to a small square: no input may crash, hang
// or allocate without bound, and a picture read must hold the pixels its size says.
#include "texture/picture.h"
#include "texture/resize.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrin::texture;
    // Lower limits than a user's, so that the decoders' working buffers stay
    // well inside the fuzzer's 64 MiB for any header the fuzzer writes.
    const PictureLimits limits{2048, std::uint64_t{4} << 20};
    try {
        const Picture picture = ReadPicture(data, size, limits);
        const Image& image = picture.image;
        if (image.width == 0 || image.height == 0 ||
            image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4 || picture.format.empty()) {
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
