// The DXT5 encoder against libsquish's cluster fit, stb_dxt's high quality
// mode and nvcompress (default and -fast) on sets of pictures, each set
// reported apart: error (all scored with our decoder) and time; then the
// whole face texture from a PNG file's bytes, its time against libsquish's
// and its peak memory, measured in a fresh process.
//
//   scripts/bench     (fetches and scales the pictures, builds, runs this)
//   texture_bench --set NAME PICTURE.png... [--set NAME PICTURE.png...]
//                 [--largest LARGE.png] [--errors-only]
// The set named "photographs" and the one named "held-out" are held to the
// goals; --errors-only leaves out nvcompress and times one run of each
// encoder only (for tuning).
#include "codec/block_codec.h"
#include "texture/face_texture.h"
#include "texture/any_picture.h"

#include "peak_memory.h"

#include <sys/resource.h>
#include <sys/stat.h>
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
#include <tuple>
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
constexpr double kAlphaBarSquish = 0.85;
constexpr double kRgbBarStb = 0.95;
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

std::vector<std::uint8_t> EncodeWithSquish(const Image& image)
{
    std::vector<std::uint8_t> blocks(kestrin::texture::SurfaceBytes(kestrin::texture::BlockBytes(BlockFormat::Dxt5), image.width, image.height).value());
    squish::CompressImage(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                          blocks.data(), squish::kDxt5 | squish::kColourClusterFit);
    return blocks;
}

std::vector<std::uint8_t> EncodeWithStb(const Image& image)
{
    std::vector<std::uint8_t> blocks(kestrin::texture::SurfaceBytes(kestrin::texture::BlockBytes(BlockFormat::Dxt5), image.width, image.height).value());
    std::uint8_t pixels[64];
    std::uint8_t* out = blocks.data();
    for (std::uint32_t by = 0; by < image.height / 4; ++by) {
        for (std::uint32_t bx = 0; bx < image.width / 4; ++bx) {
            kestrin::texture::CopyBlockPixels(image, bx, by, pixels);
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

Error Compare(const Image& original, const Image& decoded)
{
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

Error Score(const Image& original, const std::vector<std::uint8_t>& blocks)
{
    return Compare(original, kestrin::texture::DecodeSurface(BlockFormat::Dxt5, blocks.data(), blocks.size(),
                                                             original.width, original.height));
}

bool HasAlpha(const Image& image)
{
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
        if (image.rgba[i] != 255) {
            return true;
        }
    }
    return false;
}

/// nvcompress as modders run it, a process of its own: its DDS decoded by
/// our decoder, and its wall time (one run: it is slow).
std::pair<Error, double> RunNvcompress(const fs::path& picture, const Image& image, bool fast)
{
    const fs::path dds = fs::temp_directory_path() / ("texture_bench-" + std::to_string(::getpid()) + ".dds");
    const std::string command = std::string("nvcompress -nocuda -bc3 -nomips") + (fast ? " -fast" : "") +
                                (HasAlpha(image) ? " -alpha" : "") + " '" + picture.string() + "' '" +
                                dds.string() + "' >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
        std::fprintf(stderr, "texture_bench: nvcompress failed on %s (is libnvtt-bin installed?)\n", picture.c_str());
        std::exit(2);
    }
    const std::vector<std::uint8_t> bytes = ReadFile(dds);
    fs::remove(dds);
    return {Compare(image, kestrin::texture::ReadPicture(bytes.data(), bytes.size()).image), milliseconds};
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
    return texture.bytes.size() == kestrin::kFaceTextureBytes ? 0 : 1;
}

/// Peak resident memory, in MiB, of this program making one face texture in
/// a fresh process; negative when that failed.
double PeakMiBOfMaking(const char* self, const fs::path& picture)
{
    return kestrin::bench::PeakMiBOfRunning(self, {"--make-once", picture.c_str()});
}

/// A set of pictures scored apart, and the goal its RGB error is held to
/// against libsquish's (none for a set that is not scored, such as the training set).
struct PictureSet {
    std::string name;
    std::vector<fs::path> pictures;
    double rgbBarSquish = 0;
};

double RgbBarOf(const std::string& set)
{
    if (set == "photographs") {
        return 0.975;
    }
    return set == "held-out" ? 0.98 : 0;
}

constexpr int kEncoders = 5;
constexpr int kNvcompress = 3; // this and the next run as processes of their own
const char* const kEncoderNames[kEncoders] = {"ours", "squish", "stb", "nvtt", "nvtt-f"};

/// Scores every encoder on every picture of the set, prints its table and
/// its verdicts; false when a goal is not met.
bool ScoreSet(const PictureSet& set, bool errorsOnly)
{
    const std::function<std::vector<std::uint8_t>(const Image&)> encode[kNvcompress] = {
        [](const Image& image) { return kestrin::texture::EncodeDxt5(image, 0); }, EncodeWithSquish, EncodeWithStb};
    const int encoders = errorsOnly ? kNvcompress : kEncoders;
    Error totals[kEncoders];
    double totalMilliseconds[kEncoders] = {};

    std::printf("\n%s: %d pictures of 1024 x 1024\n", set.name.c_str(), static_cast<int>(set.pictures.size()));
    std::printf("%-24s", "RGB RMSE");
    for (int e = 0; e < encoders; ++e) {
        std::printf(" %7s", kEncoderNames[e]);
    }
    std::printf("   alpha RMSE");
    for (int e = 1; e < encoders; ++e) {
        std::printf(" %7s", "");
    }
    std::printf("   milliseconds");
    std::printf("\n");
    const auto printRow = [&](const std::string& name, const Error* errors, const double* milliseconds) {
        std::printf("%-24s", name.c_str());
        for (int e = 0; e < encoders; ++e) {
            std::printf(" %7.3f", errors[e].RgbRmse());
        }
        std::printf("  ");
        for (int e = 0; e < encoders; ++e) {
            std::printf(" %7.3f", errors[e].AlphaRmse());
        }
        std::printf("  ");
        for (int e = 0; e < encoders; ++e) {
            std::printf(" %7.0f", milliseconds[e]);
        }
        std::printf("\n");
    };
    for (const fs::path& path : set.pictures) {
        const Image image = Load(path);
        Error errors[kEncoders];
        double milliseconds[kEncoders] = {};
        for (int e = 0; e < encoders; ++e) {
            if (e >= kNvcompress) {
                std::tie(errors[e], milliseconds[e]) = RunNvcompress(path, image, e == kNvcompress + 1);
            } else {
                std::vector<std::uint8_t> blocks;
                const auto start = std::chrono::steady_clock::now();
                if (errorsOnly) {
                    blocks = encode[e](image);
                    milliseconds[e] =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                } else {
                    milliseconds[e] = MedianMilliseconds([&] { blocks = encode[e](image); });
                }
                errors[e] = Score(image, blocks);
            }
            totals[e] += errors[e];
            totalMilliseconds[e] += milliseconds[e];
        }
        printRow(path.stem().string(), errors, milliseconds);
    }
    printRow("overall", totals, totalMilliseconds);

    std::printf("RGB RMSE as a multiple of ours:");
    for (int e = 1; e < encoders; ++e) {
        std::printf("  %s %.3f", kEncoderNames[e], totals[e].RgbRmse() / totals[0].RgbRmse());
    }
    std::printf("\n");
    bool ok = true;
    const double rgbToSquish = totals[0].RgbRmse() / totals[1].RgbRmse();
    if (set.rgbBarSquish > 0) {
        const bool met = rgbToSquish <= set.rgbBarSquish;
        std::printf("%s: RGB RMSE, ours / libsquish:   %.4f  (goal: at most %.3f)  %s\n", set.name.c_str(), rgbToSquish,
                    set.rgbBarSquish, Verdict(met));
        ok = ok && met;
    } else {
        std::printf("%s: RGB RMSE, ours / libsquish:   %.4f\n", set.name.c_str(), rgbToSquish);
    }
    if (set.rgbBarSquish > 0) {
        const double rgbToStb = totals[0].RgbRmse() / totals[2].RgbRmse();
        const bool met = rgbToStb <= kRgbBarStb;
        std::printf("%s: RGB RMSE, ours / stb_dxt:     %.4f  (goal: at most %.2f)  %s\n", set.name.c_str(), rgbToStb,
                    kRgbBarStb, Verdict(met));
        ok = ok && met;
    }
    if (totals[1].alpha > 0) {
        const double alphaToSquish = totals[0].AlphaRmse() / totals[1].AlphaRmse();
        const bool met = set.rgbBarSquish <= 0 || alphaToSquish <= kAlphaBarSquish;
        std::printf("%s: alpha RMSE, ours / libsquish: %.4f  (goal: at most %.2f)  %s\n", set.name.c_str(),
                    alphaToSquish, kAlphaBarSquish, set.rgbBarSquish > 0 ? Verdict(met) : "not scored");
        ok = ok && met;
    }
    {
        std::printf("%s: encoding time, ours / libsquish: %.3f  (for information; the goal is on the whole face "
                    "texture)\n",
                    set.name.c_str(), totalMilliseconds[0] / totalMilliseconds[1]);
    }
    return ok;
}

/// The whole face texture from each picture file's bytes (decode, encode,
/// header) against libsquish's CompressImage alone, taking turns; false
/// when the goal is not met.
bool TimeWholeTexture(const PictureSet& set)
{
    std::printf("\nThe whole face texture from the PNG file's bytes (decode, encode, header; all cores)\n"
                "against libsquish's CompressImage on the decoded picture, taking turns, medians of %d runs,\n"
                "on the %s; CPU time (all threads) is for information: it shows the work when the\n"
                "machine is shared.\n",
                kTimedRuns, set.name.c_str());
    std::printf("%-24s %9s %9s %6s   %9s %9s %6s\n", "picture", "whole ms", "squish ms", "ratio", "whole CPU",
                "squish CPU", "ratio");
    Timing whole, squish;
    for (const fs::path& path : set.pictures) {
        const Image image = Load(path);
        const std::vector<std::uint8_t> file = ReadFile(path);
        const auto [ours, theirs] = TakingTurns(
            [&] {
                const auto texture = kestrin::texture::MakeFaceTextureFromPicture(file.data(), file.size());
                if (texture.bytes.size() != kestrin::kFaceTextureBytes) {
                    std::exit(3);
                }
            },
            [&] { EncodeWithSquish(image); });
        whole.wall += ours.wall;
        whole.cpu += ours.cpu;
        squish.wall += theirs.wall;
        squish.cpu += theirs.cpu;
        std::printf("%-24s %9.1f %9.1f %6.3f   %9.1f %9.1f %6.3f\n", path.stem().string().c_str(), ours.wall,
                    theirs.wall, ours.wall / theirs.wall, ours.cpu, theirs.cpu, ours.cpu / theirs.cpu);
    }
    std::printf("%-24s %9.1f %9.1f %6.3f   %9.1f %9.1f %6.3f\n", "overall", whole.wall, squish.wall,
                whole.wall / squish.wall, whole.cpu, squish.cpu, whole.cpu / squish.cpu);
    const double ratio = whole.wall / squish.wall;
    const bool met = ratio <= kWholeTimeBar;
    std::printf("whole face texture / libsquish CompressImage: %.3f  (goal: at most %.2f)  %s\n", ratio, kWholeTimeBar,
                Verdict(met));
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--make-once") == 0) {
        return MakeOnce(argv[2]);
    }
    std::vector<PictureSet> sets;
    fs::path largest;
    bool errorsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--largest") == 0 && i + 1 < argc) {
            largest = argv[++i];
        } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
            sets.push_back({argv[i + 1], {}, RgbBarOf(argv[i + 1])});
            ++i;
        } else if (std::strcmp(argv[i], "--errors-only") == 0) {
            errorsOnly = true;
        } else if (!sets.empty()) {
            sets.back().pictures.emplace_back(argv[i]);
        } else {
            sets.clear();
            break;
        }
    }
    if (sets.empty() || sets.front().pictures.empty()) {
        std::fprintf(stderr, "usage: texture_bench --set NAME PICTURE.png... [--set NAME PICTURE.png...] "
                             "[--largest LARGE.png] [--errors-only]\n");
        return 2;
    }

    std::printf("\nDXT5 encoders, every one scored with our decoder. ours: all cores; squish: libsquish's\n"
                "CompressImage, cluster fit (Debian's build uses all cores); stb: stb_dxt HIGHQUAL, one block\n"
                "at a time on one core; nvtt and nvtt-f: nvcompress -nocuda -bc3 -nomips (-alpha for a picture\n"
                "with alpha), default and -fast, as a process of its own from the PNG file, one run each.\n"
                "Other times are medians of %d runs.\n",
                kTimedRuns);
    bool ok = true;
    for (const PictureSet& set : sets) {
        ok = ScoreSet(set, errorsOnly) && ok;
    }
    if (errorsOnly) {
        return ok ? 0 : 1;
    }
    ok = TimeWholeTexture(sets.front()) && ok;

    const fs::path& first = sets.front().pictures.front();
    const double peak1024 = PeakMiBOfMaking(argv[0], first);
    const bool peak1024Met = peak1024 >= 0 && peak1024 <= kPeakBar1024MiB;
    std::printf("\npeak memory making the face texture of %s (1024 x 1024): %.1f MiB  (goal: at most %.0f)  %s\n",
                first.filename().c_str(), peak1024, kPeakBar1024MiB, Verdict(peak1024Met));
    ok = ok && peak1024Met;
    if (!largest.empty()) {
        std::uint32_t width = 0, height = 0;
        {
            const Image large = Load(largest);
            width = large.width;
            height = large.height;
        }
        const double decodedMiB = 4.0 * width * height / (1 << 20);
        const double peakLargest = PeakMiBOfMaking(argv[0], largest);
        const bool met = peakLargest >= 0 && peakLargest <= kPeakBarOfLargest * decodedMiB;
        std::printf("peak memory making the face texture of %s (%u x %u, %.0f MiB decoded): %.1f MiB = %.2f x decoded"
                    "  (goal: at most %.1f x)  %s\n",
                    largest.filename().c_str(), width, height, decodedMiB, peakLargest, peakLargest / decodedMiB,
                    kPeakBarOfLargest, Verdict(met));
        ok = ok && met;
    }
    std::printf("%s\n", ok ? "all goals met" : "SOME GOAL NOT MET");
    return ok ? 0 : 1;
}
