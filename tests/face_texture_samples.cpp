// Writes the face textures of a few pictures made here into the folder
// given: scripts/test runs it from the Linux and the Windows build and
// compares the files byte for byte, since the same picture must give the same
// texture wherever it is made. The pictures reach every stage that computes
// in floating point or SIMD: resizing both ways, the encoder; and JPEG
// decoding of extreme coefficients, where inverse DCTs that round differently part.
#include "texture/face_texture.h"
#include "texture/any_picture.h"

#include "jpeg_writer.h"
#include "picture_fixtures.h"
#include "test_files.h"
#include "test_images.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

using namespace kestrin;
using testing::DrawnImage;
using testing::Rgba;
using texture::Image;

std::uint32_t Noise(std::uint32_t x, std::uint32_t y)
{
    std::uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

Image Gradient(std::uint32_t width, std::uint32_t height)
{
    return DrawnImage(width, height, [&](std::uint32_t x, std::uint32_t y) {
        return Rgba{static_cast<std::uint8_t>(x * 255 / (width - 1)), static_cast<std::uint8_t>(y * 255 / (height - 1)),
                    static_cast<std::uint8_t>((x + y) * 255 / (width + height - 2)), 255};
    });
}

Image NoiseWithAlpha(std::uint32_t width, std::uint32_t height)
{
    return DrawnImage(width, height, [](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t n = Noise(x, y);
        return Rgba{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                    static_cast<std::uint8_t>(n >> 24)};
    });
}

/// A soft disc on a gradient: smooth alpha with a fully transparent outside.
Image Disc(std::uint32_t width, std::uint32_t height)
{
    return DrawnImage(width, height, [&](std::uint32_t x, std::uint32_t y) {
        const double dx = (x + 0.5) / width - 0.5;
        const double dy = (y + 0.5) / height - 0.5;
        const double edge = 0.4 - std::sqrt(dx * dx + dy * dy);
        return Rgba{static_cast<std::uint8_t>(200 * x / width + Noise(x, y) % 40),
                    static_cast<std::uint8_t>(120 + y % 64), static_cast<std::uint8_t>(255 - 255 * y / height),
                    static_cast<std::uint8_t>(edge <= 0 ? 0 : edge >= 0.05 ? 255 : edge * 20 * 255)};
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: face_texture_samples FOLDER\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = std::filesystem::u8path(argv[1]);
        std::filesystem::create_directories(folder);
        auto write = [&](const std::string& name, const texture::FaceTexture& made) {
            testing::WriteFile(folder / (name + ".dds"), made.bytes);
        };
        // The picture files too, for kestrin-cli texture to make the same textures from.
        std::filesystem::create_directories(folder / "pictures");
        auto keep = [&](const std::string& name, const std::vector<std::uint8_t>& picture) {
            testing::WriteFile(folder / "pictures" / name, picture);
        };
        write("gradient-1024", texture::MakeFaceTexture(Gradient(1024, 1024)));
        write("noise-alpha-1024", texture::MakeFaceTexture(NoiseWithAlpha(1024, 1024), 1));
        write("disc-1024", texture::MakeFaceTexture(Disc(1024, 1024)));
        write("disc-1600x900", texture::MakeFaceTexture(Disc(1600, 900)));
        write("noise-alpha-1500", texture::MakeFaceTexture(NoiseWithAlpha(1500, 1500)));
        write("gradient-37x53", texture::MakeFaceTexture(Gradient(37, 53)));
        const std::vector<std::uint8_t> png = texture::EncodePicture(Disc(700, 1100), texture::PictureKind::Png);
        write("png-700x1100", texture::MakeFaceTextureFromPicture(png.data(), png.size()));
        keep("png-700x1100.png", png);
        const std::vector<std::uint8_t> extreme = testing::ExtremeJpeg();
        for (const auto& [name, jpeg] : {std::pair{"jpeg-baseline", &testing::fixtures::jpegBaseline},
                                         std::pair{"jpeg-progressive", &testing::fixtures::jpegProgressive},
                                         std::pair{"jpeg-extreme-coefficients", &extreme}}) {
            write(name, texture::MakeFaceTextureFromPicture(jpeg->data(), jpeg->size()));
            keep(std::string(name) + ".jpg", *jpeg);
        }
    } catch (const std::exception& error) {
        std::cerr << "face_texture_samples: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
