// The DXT5 encoder against libsquish's cluster fit and stb_dxt's high
// quality mode on photographs: error (all scored with our decoder) and time.
//
//   scripts/bench     (fetches and scales the pictures, builds, runs this)
//   texture_bench PICTURE.png...
#include "texture/block_codec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <squish.h>
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;
using kestrin::texture::BlockFormat;
using kestrin::texture::Image;

constexpr int kTimedRuns = 5;
constexpr double kRgbBarSquish = 0.99;
constexpr double kRgbBarStb = 0.95;
constexpr double kAlphaBarSquish = 0.90;

Image Load(const fs::path& path)
{
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        std::fprintf(stderr, "texture_bench: cannot read %s: %s\n", path.c_str(), stbi_failure_reason());
        std::exit(2);
    }
    Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4)};
    stbi_image_free(pixels);
    return image;
}

struct Encoder {
    const char* name;
    std::function<std::vector<std::uint8_t>(const Image&)> encode;
};

std::vector<std::uint8_t> EncodeWithSquish(const Image& image)
{
    std::vector<std::uint8_t> blocks(kestrin::texture::SurfaceBytes(BlockFormat::Dxt5, image.width, image.height));
    squish::CompressImage(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                          blocks.data(), squish::kDxt5 | squish::kColourClusterFit);
    return blocks;
}

std::vector<std::uint8_t> EncodeWithStb(const Image& image)
{
    std::vector<std::uint8_t> blocks(kestrin::texture::SurfaceBytes(BlockFormat::Dxt5, image.width, image.height));
    std::uint8_t pixels[64];
    std::uint8_t* out = blocks.data();
    for (std::uint32_t by = 0; by < image.height / 4; ++by) {
        for (std::uint32_t bx = 0; bx < image.width / 4; ++bx) {
            for (int row = 0; row < 4; ++row) {
                std::memcpy(pixels + 16 * row, image.Pixel(4 * bx, 4 * by + row), 16);
            }
            stb_compress_dxt_block(out, pixels, 1, STB_DXT_HIGHQUAL);
            out += 16;
        }
    }
    return blocks;
}

/// Sums of squared errors, RGB and alpha, of blocks as our decoder reads them.
struct Error {
    double rgb = 0;
    double alpha = 0;
    double pixels = 0;
    Error& operator+=(const Error& e)
    {
        rgb += e.rgb;
        alpha += e.alpha;
        pixels += e.pixels;
        return *this;
    }
    double RgbRmse() const { return std::sqrt(rgb / (3 * pixels)); }
    double AlphaRmse() const { return std::sqrt(alpha / pixels); }
};

Error Score(const Image& original, const std::vector<std::uint8_t>& blocks)
{
    const Image decoded = kestrin::texture::DecodeSurface(BlockFormat::Dxt5, blocks.data(), blocks.size(),
                                                          original.width, original.height);
    Error error;
    for (std::size_t i = 0; i < original.rgba.size(); i += 4) {
        for (int c = 0; c < 4; ++c) {
            const double d = static_cast<double>(original.rgba[i + c]) - decoded.rgba[i + c];
            (c < 3 ? error.rgb : error.alpha) += d * d;
        }
    }
    error.pixels = static_cast<double>(original.rgba.size() / 4);
    return error;
}

double MedianMilliseconds(const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < kTimedRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: texture_bench PICTURE.png...\n");
        return 2;
    }
    const Encoder encoders[] = {
        {"ours", [](const Image& image) { return kestrin::texture::EncodeDxt5(image, 0); }},
        {"libsquish", EncodeWithSquish},
        {"stb_dxt", EncodeWithStb},
    };
    constexpr int kEncoders = 3;
    Error totals[kEncoders];
    double totalMilliseconds[kEncoders] = {};

    std::printf("\nDXT5 on %d pictures of 1024 x 1024; every encoder scored with our decoder.\n"
                "ours: all cores; libsquish: CompressImage, cluster fit (Debian's build uses all cores);\n"
                "stb_dxt: HIGHQUAL, one block at a time on one core. Times are medians of %d runs.\n\n",
                argc - 1, kTimedRuns);
    std::printf("%-24s %21s   %21s   %24s\n", "", "RGB RMSE", "alpha RMSE", "milliseconds");
    std::printf("%-24s %6s %7s %6s   %6s %7s %6s   %7s %9s %7s\n", "picture", "ours", "squish", "stb", "ours",
                "squish", "stb", "ours", "squish", "stb");
    for (int i = 1; i < argc; ++i) {
        const fs::path path = argv[i];
        const Image image = Load(path);
        Error errors[kEncoders];
        double milliseconds[kEncoders];
        for (int e = 0; e < kEncoders; ++e) {
            std::vector<std::uint8_t> blocks;
            milliseconds[e] = MedianMilliseconds([&] { blocks = encoders[e].encode(image); });
            errors[e] = Score(image, blocks);
            totals[e] += errors[e];
            totalMilliseconds[e] += milliseconds[e];
        }
        std::printf("%-24s %6.3f %7.3f %6.3f   %6.3f %7.3f %6.3f   %7.1f %9.1f %7.1f\n",
                    path.stem().string().c_str(), errors[0].RgbRmse(), errors[1].RgbRmse(), errors[2].RgbRmse(),
                    errors[0].AlphaRmse(), errors[1].AlphaRmse(), errors[2].AlphaRmse(), milliseconds[0],
                    milliseconds[1], milliseconds[2]);
    }
    std::printf("%-24s %6.3f %7.3f %6.3f   %6.3f %7.3f %6.3f   %7.1f %9.1f %7.1f\n\n", "overall",
                totals[0].RgbRmse(), totals[1].RgbRmse(), totals[2].RgbRmse(), totals[0].AlphaRmse(),
                totals[1].AlphaRmse(), totals[2].AlphaRmse(), totalMilliseconds[0], totalMilliseconds[1],
                totalMilliseconds[2]);

    const double rgbToSquish = totals[0].RgbRmse() / totals[1].RgbRmse();
    const double rgbToStb = totals[0].RgbRmse() / totals[2].RgbRmse();
    const double alphaToSquish = totals[0].AlphaRmse() / totals[1].AlphaRmse();
    const double timeToSquish = totalMilliseconds[0] / totalMilliseconds[1];
    const bool rgbSquishMet = rgbToSquish <= kRgbBarSquish;
    const bool rgbStbMet = rgbToStb <= kRgbBarStb;
    const bool alphaMet = alphaToSquish <= kAlphaBarSquish;
    std::printf("RGB RMSE, ours / libsquish:   %.4f  (goal: at most %.2f)  %s\n", rgbToSquish, kRgbBarSquish,
                Verdict(rgbSquishMet));
    std::printf("RGB RMSE, ours / stb_dxt:     %.4f  (goal: at most %.2f)  %s\n", rgbToStb, kRgbBarStb,
                Verdict(rgbStbMet));
    std::printf("alpha RMSE, ours / libsquish: %.4f  (goal: at most %.2f)  %s\n", alphaToSquish, kAlphaBarSquish,
                Verdict(alphaMet));
    std::printf("encoding time, ours / libsquish: %.3f  (for information; the goal is on the whole face texture)\n",
                timeToSquish);
    const bool ok = rgbSquishMet && rgbStbMet && alphaMet;
    std::printf("%s\n", ok ? "all goals met" : "SOME GOAL NOT MET");
    return ok ? 0 : 1;
}
