/*
 * Decodes PNG and JPEG bytes with a private, static copy of stb_image, always asking for four
 * channels, either into an 8-bit RGBA Image or only to count the decoded bytes. StbFree hands each
 * pixel buffer back to stb_image when its unique_ptr leaves scope, on every return path.
 */
#include "stb_reference.h"

// Static, so that these functions never meet the product's stb_image, which
// is built without PNG and JPEG.
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <memory>

namespace kestrin::testing {

namespace {

struct StbFree {
    void operator()(void* pixels) const { stbi_image_free(pixels); }
};

} // namespace

std::optional<texture::Image> StbReference(const std::vector<std::uint8_t>& bytes, std::string* failure)
{
    const int size = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    texture::Image image;
    // 16-bit files are loaded at full depth, and each sample is then narrowed with EightBitsOf.
    if (stbi_is_16_bit_from_memory(bytes.data(), size)) {
        std::unique_ptr<stbi_us, StbFree> pixels(
            stbi_load_16_from_memory(bytes.data(), size, &width, &height, &channels, 4));
        if (pixels) {
            image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
            for (std::size_t i = 0; i < image.rgba.size(); ++i) {
                image.rgba[i] = texture::EightBitsOf(pixels.get()[i]);
            }
        }
    } else {
        std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, 4));
        if (pixels) {
            image.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
        }
    }
    // An empty rgba means that the load failed. stbi_failure_reason gives stb_image's reason,
    // which is copied only when the caller passed somewhere to put it.
    if (image.rgba.empty()) {
        if (failure != nullptr) {
            *failure = stbi_failure_reason();
        }
        return std::nullopt;
    }
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    return image;
}

std::size_t StbDecodedBytes(const std::vector<std::uint8_t>& bytes)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    const std::unique_ptr<stbi_uc, StbFree> pixels(
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4));
    // The count is four bytes per pixel because four channels were requested: a 3×2 file gives 24,
    // and a refused file gives 0.
    return pixels ? static_cast<std::size_t>(width) * height * 4 : 0;
}

} // namespace kestrin::testing
