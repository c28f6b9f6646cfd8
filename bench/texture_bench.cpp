// The DXT5 encoder against libsquish's cluster fit and stb_dxt's high
// quality mode on photographs: error (all scored with our decoder) and time;
// then the whole face texture from a PNG file's bytes, its time against
// libsquish's and its peak memory, measured in a fresh process.
//
//   scripts/bench     (fetches and scales the pictures, builds, runs this)
//   texture_bench PICTURE.png... [--largest LARGE.png]
#include "texture/block_codec.h"
#include "texture/face_texture.h"
#include "texture/picture.h"

#include "peak_memory.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <squish.h>
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace {

namespace fs = std::filesystem;
using kestrin::texture::BlockFormat;
using kestrin::texture::Image;

constexpr int kTimedRuns = 7;
constexpr double kRgbBarSquish = 0.99;
constexpr double kRgbBarStb = 0.95;
constexpr double kAlphaBarSquish = 0.90;
constexpr double kWholeTimeBar = 0.25;
constexpr double kPeakBar1024MiB = 64;
constexpr double kPeakBarOfLargest = 1.5;

std::vector<std::uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "texture_bench: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return bytes;
}

Image Load(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    return kestrin::texture::ReadPicture(bytes.data(), bytes.size()).image;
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

/// Wall and CPU time (all threads) of one piece of work, in milliseconds.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double CpuMilliseconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

/// Medians of kTimedRuns runs of two pieces of work taking turns, so that
/// the load of a shared machine falls on both alike.
std::pair<Timing, Timing> TakingTurns(const std::function<void()>& first, const std::function<void()>& second)
{
    std::vector<double> wall[2], cpu[2];
    for (int run = 0; run < kTimedRuns; ++run) {
        for (int which = 0; which < 2; ++which) {
            const double cpuStart = CpuMilliseconds();
            const auto start = std::chrono::steady_clock::now();
            (which == 0 ? first : second)();
            wall[which].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            cpu[which].push_back(CpuMilliseconds() - cpuStart);
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {{median(wall[0]), median(cpu[0])}, {median(wall[1]), median(cpu[1])}};
}

const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

/// In a process of its own: the face texture of a picture file, as
/// kestrin-cli will make it, so that the parent can read its peak memory.
int MakeOnce(const char* path)
{
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    const kestrin::texture::FaceTexture texture = kestrin::texture::MakeFaceTextureFromPicture(bytes.data(), bytes.size());
    return texture.bytes.size() == kestrin::texture::kFaceTextureBytes ? 0 : 1;
}

/// Peak resident memory, in MiB, of this program making one face texture in
/// a fresh process; negative when that failed.
double PeakMiBOfMaking(const char* self, const fs::path& picture)
{
    return kestrin::bench::PeakMiBOfRunning(self, {"--make-once", picture.c_str()});
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--make-once") == 0) {
        return MakeOnce(argv[2]);
    }
    std::vector<fs::path> pictures;
    fs::path largest;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--largest") == 0 && i + 1 < argc) {
            largest = argv[++i];
        } else {
            pictures.emplace_back(argv[i]);
        }
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "usage: texture_bench PICTURE.png... [--largest LARGE.png]\n");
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
                static_cast<int>(pictures.size()), kTimedRuns);
    std::printf("%-24s %21s   %21s   %24s\n", "", "RGB RMSE", "alpha RMSE", "milliseconds");
    std::printf("%-24s %6s %7s %6s   %6s %7s %6s   %7s %9s %7s\n", "picture", "ours", "squish", "stb", "ours",
                "squish", "stb", "ours", "squish", "stb");
    double wholeMilliseconds = 0;
    double squishWholeMilliseconds = 0;
    double wholeCpu = 0;
    double squishCpu = 0;
    std::vector<std::string> wholeLines;
    for (const fs::path& path : pictures) {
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
        // The whole face texture from the file's bytes (decode, encode,
        // header) against libsquish's CompressImage alone, taking turns.
        const std::vector<std::uint8_t> file = ReadFile(path);
        const auto [whole, squishAgain] = TakingTurns(
            [&] {
                const auto texture = kestrin::texture::MakeFaceTextureFromPicture(file.data(), file.size());
                if (texture.bytes.size() != kestrin::texture::kFaceTextureBytes) {
                    std::exit(3);
                }
            },
            [&] { EncodeWithSquish(image); });
        wholeMilliseconds += whole.wall;
        squishWholeMilliseconds += squishAgain.wall;
        wholeCpu += whole.cpu;
        squishCpu += squishAgain.cpu;
        char line[200];
        std::snprintf(line, sizeof line, "%-24s %9.1f %9.1f %6.3f   %9.1f %9.1f %6.3f\n", path.stem().string().c_str(),
                      whole.wall, squishAgain.wall, whole.wall / squishAgain.wall, whole.cpu, squishAgain.cpu,
                      whole.cpu / squishAgain.cpu);
        wholeLines.emplace_back(line);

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

    std::printf("\nThe whole face texture from the PNG file's bytes (decode, encode, header; all cores)\n"
                "against libsquish's CompressImage on the decoded picture, taking turns, medians of %d runs;\n"
                "CPU time (all threads) is for information: it shows the work when the machine is shared.\n",
                kTimedRuns);
    std::printf("%-24s %9s %9s %6s   %9s %9s %6s\n", "picture", "whole ms", "squish ms", "ratio", "whole CPU",
                "squish CPU", "ratio");
    for (const std::string& line : wholeLines) {
        std::printf("%s", line.c_str());
    }
    std::printf("%-24s %9.1f %9.1f %6.3f   %9.1f %9.1f %6.3f\n", "overall", wholeMilliseconds,
                squishWholeMilliseconds, wholeMilliseconds / squishWholeMilliseconds, wholeCpu, squishCpu,
                wholeCpu / squishCpu);
    const double wholeToSquish = wholeMilliseconds / squishWholeMilliseconds;
    const bool wholeMet = wholeToSquish <= kWholeTimeBar;
    std::printf("whole face texture / libsquish CompressImage: %.3f  (goal: at most %.2f)  %s\n", wholeToSquish,
                kWholeTimeBar, Verdict(wholeMet));

    const double peak1024 = PeakMiBOfMaking(argv[0], pictures.front());
    const bool peak1024Met = peak1024 >= 0 && peak1024 <= kPeakBar1024MiB;
    std::printf("peak memory making the face texture of %s (1024 x 1024): %.1f MiB  (goal: at most %.0f)  %s\n",
                pictures.front().filename().c_str(), peak1024, kPeakBar1024MiB, Verdict(peak1024Met));
    bool peakLargestMet = true;
    if (!largest.empty()) {
        std::uint32_t width = 0, height = 0;
        {
            const Image large = Load(largest);
            width = large.width;
            height = large.height;
        }
        const double decodedMiB = 4.0 * width * height / (1 << 20);
        const double peakLargest = PeakMiBOfMaking(argv[0], largest);
        peakLargestMet = peakLargest >= 0 && peakLargest <= kPeakBarOfLargest * decodedMiB;
        std::printf("peak memory making the face texture of %s (%u x %u, %.0f MiB decoded): %.1f MiB = %.2f x decoded"
                    "  (goal: at most %.1f x)  %s\n",
                    largest.filename().c_str(), width, height, decodedMiB, peakLargest,
                    peakLargest / decodedMiB, kPeakBarOfLargest, Verdict(peakLargestMet));
    }

    const bool ok = rgbSquishMet && rgbStbMet && alphaMet && wholeMet && peak1024Met && peakLargestMet;
    std::printf("%s\n", ok ? "all goals met" : "SOME GOAL NOT MET");
    return ok ? 0 : 1;
}
