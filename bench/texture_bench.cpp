// The DXT5 encoder against libsquish's cluster fit, stb_dxt's high quality
// mode, nvcompress (default and -fast) and the strongest encoders that
// install here, crunch and rgbcx, on sets of pictures, each set reported
// apart: error (all scored with our decoder) and time; then the whole face
// texture from a PNG file's bytes, its time against libsquish's and its peak
// memory, measured in a fresh process.
//
//   scripts/bench     (fetches the pictures and the reference encoders,
//                      builds, runs this)
//   texture_bench --set NAME PICTURE.png... [--set NAME PICTURE.png...]
//                 [--largest LARGE.png] [--crunch PROGRAM] [--bc7enc PROGRAM]
//                 [--errors-only]
// The set named "photographs" and the one named "held-out" are held to the
// goals; crunch and rgbcx are measured where their programs are given;
// --errors-only leaves out nvcompress and times one run of each encoder
// only (for tuning).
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
/// Alpha at most the RMSE of the better of crunch and rgbcx.
constexpr double kAlphaBarBest = 1.0;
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

/// Wall and CPU time of the programs this process has run and waited for, in milliseconds.
double ChildCpuMilliseconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

/// An encoder the benchmark measures: a function run here on the decoded
/// picture, or a program of its own run on the PNG file (given the
/// picture, whether it has alpha and the DDS file to write, `command` gives
/// its command line), whose DDS file our decoder reads.
struct Encoder {
    std::string name;
    std::function<std::vector<std::uint8_t>(const Image&)> encode;
    std::function<std::string(const std::string& picture, bool hasAlpha, const std::string& dds)> command;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

/// The encoders in the order of the table: ours, libsquish and stb_dxt
/// first (the goals refer to them by place); nvcompress unless only errors
/// are wanted; crunch and rgbcx where their programs are given.
std::vector<Encoder> EncodersToRun(bool errorsOnly, const std::string& crunch, const std::string& bc7enc)
{
    std::vector<Encoder> encoders = {
        {"ours", [](const Image& image) { return kestrin::texture::EncodeDxt5(image, 0); }, nullptr},
        {"squish", EncodeWithSquish, nullptr},
        {"stb", EncodeWithStb, nullptr},
    };
    if (!errorsOnly) {
        for (const bool fast : {false, true}) {
            encoders.push_back({fast ? "nvtt-f" : "nvtt", nullptr,
                                [fast](const std::string& picture, bool hasAlpha, const std::string& dds) {
                                    return std::string("nvcompress -nocuda -bc3 -nomips") + (fast ? " -fast" : "") +
                                           (hasAlpha ? " -alpha " : " ") + Quoted(picture) + " " + Quoted(dds);
                                }});
        }
    }
    if (!crunch.empty()) {
        // Its best quality for plain DDS (no clustering), with every channel weighted alike.
        encoders.push_back({"crunch", nullptr, [crunch](const std::string& picture, bool, const std::string& dds) {
                                return Quoted(crunch) + " -file " + Quoted(picture) + " -out " + Quoted(dds) +
                                       " -fileformat dds -DXT5 -mipMode None -uniformMetrics -dxtQuality uber -quiet";
                            }});
    }
    if (!bc7enc.empty()) {
        // rgbcx's highest colour level, and the widest alpha search that was measured.
        encoders.push_back({"rgbcx", nullptr, [bc7enc](const std::string& picture, bool, const std::string& dds) {
                                return Quoted(bc7enc) + " -3 -L18 -hr32 -g -q " + Quoted(picture) + " " + Quoted(dds);
                            }});
    }
    return encoders;
}

/// Runs an encoder's program on a picture: its DDS decoded by our decoder,
/// its wall and CPU time (one run: they are slow).
std::pair<Error, Timing> RunProgram(const Encoder& encoder, const fs::path& picture, const Image& image)
{
    const fs::path dds = fs::temp_directory_path() / ("texture_bench-" + std::to_string(::getpid()) + ".dds");
    const std::string command = encoder.command(picture.string(), HasAlpha(image), dds.string()) + " >/dev/null 2>&1";
    const double cpuStart = ChildCpuMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const Timing timing{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                        ChildCpuMilliseconds() - cpuStart};
    if (status != 0) {
        std::fprintf(stderr, "texture_bench: %s failed on %s:\n  %s\n", encoder.name.c_str(), picture.c_str(),
                     command.c_str());
        std::exit(2);
    }
    const std::vector<std::uint8_t> bytes = ReadFile(dds);
    fs::remove(dds);
    return {Compare(image, kestrin::texture::ReadPicture(bytes.data(), bytes.size()).image), timing};
}

/// Median wall and CPU time of kTimedRuns runs of a piece of work (one run
/// when `once`).
Timing MedianTiming(const std::function<void()>& work, bool once)
{
    std::vector<double> wall, cpu;
    for (int run = 0; run < (once ? 1 : kTimedRuns); ++run) {
        const double cpuStart = CpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        work();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(CpuMilliseconds() - cpuStart);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

/// The error of the better of crunch and rgbcx (the lower RMSE, RGB and
/// alpha apart); false when neither ran.
bool BestReference(const std::vector<Encoder>& encoders, const std::vector<Error>& totals, double& rgb, double& alpha)
{
    bool any = false;
    for (std::size_t e = 0; e < encoders.size(); ++e) {
        if (encoders[e].name == "crunch" || encoders[e].name == "rgbcx") {
            rgb = any ? std::min(rgb, totals[e].RgbRmse()) : totals[e].RgbRmse();
            alpha = any ? std::min(alpha, totals[e].AlphaRmse()) : totals[e].AlphaRmse();
            any = true;
        }
    }
    return any;
}

/// Scores every encoder on every picture of the set, prints its table and
/// its verdicts; false when a goal is not met.
bool ScoreSet(const PictureSet& set, const std::vector<Encoder>& encoders, bool errorsOnly)
{
    const std::size_t count = encoders.size();
    std::vector<Error> totals(count);
    std::vector<Timing> totalTimes(count);

    std::printf("\n%s: %d pictures of 1024 x 1024\n", set.name.c_str(), static_cast<int>(set.pictures.size()));
    std::printf("%-24s", "RGB RMSE");
    for (const Encoder& encoder : encoders) {
        std::printf(" %7s", encoder.name.c_str());
    }
    std::printf("   alpha RMSE");
    for (std::size_t e = 1; e < count; ++e) {
        std::printf(" %7s", "");
    }
    std::printf("   wall milliseconds\n");
    const auto printRow = [&](const std::string& name, const std::vector<Error>& errors,
                              const std::vector<Timing>& times) {
        std::printf("%-24s", name.c_str());
        for (const Error& error : errors) {
            std::printf(" %7.3f", error.RgbRmse());
        }
        std::printf("  ");
        for (const Error& error : errors) {
            std::printf(" %7.3f", error.AlphaRmse());
        }
        std::printf("  ");
        for (const Timing& time : times) {
            std::printf(" %7.0f", time.wall);
        }
        std::printf("\n");
    };
    for (const fs::path& path : set.pictures) {
        const Image image = Load(path);
        std::vector<Error> errors(count);
        std::vector<Timing> times(count);
        for (std::size_t e = 0; e < count; ++e) {
            if (encoders[e].command) {
                std::tie(errors[e], times[e]) = RunProgram(encoders[e], path, image);
            } else {
                std::vector<std::uint8_t> blocks;
                times[e] = MedianTiming([&] { blocks = encoders[e].encode(image); }, errorsOnly);
                errors[e] = Score(image, blocks);
            }
            totals[e] += errors[e];
            totalTimes[e].wall += times[e].wall;
            totalTimes[e].cpu += times[e].cpu;
        }
        printRow(path.stem().string(), errors, times);
    }
    printRow("overall", totals, totalTimes);

    const bool hasAlpha = totals[1].alpha > 0;
    std::printf("as a multiple of ours:");
    for (std::size_t e = 1; e < count; ++e) {
        std::printf("  %s RGB %.3f", encoders[e].name.c_str(), totals[e].RgbRmse() / totals[0].RgbRmse());
        if (hasAlpha) {
            std::printf(" alpha %.3f", totals[e].AlphaRmse() / totals[0].AlphaRmse());
        }
        std::printf(" CPU %.1f;", totalTimes[e].cpu / totalTimes[0].cpu);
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
    if (hasAlpha) {
        const double alphaToSquish = totals[0].AlphaRmse() / totals[1].AlphaRmse();
        const bool met = set.rgbBarSquish <= 0 || alphaToSquish <= kAlphaBarSquish;
        std::printf("%s: alpha RMSE, ours / libsquish: %.4f  (goal: at most %.2f)  %s\n", set.name.c_str(),
                    alphaToSquish, kAlphaBarSquish, set.rgbBarSquish > 0 ? Verdict(met) : "not scored");
        ok = ok && met;
    }
    double bestRgb = 0, bestAlpha = 0;
    if (BestReference(encoders, totals, bestRgb, bestAlpha)) {
        std::printf("%s: RGB RMSE, ours / the better of crunch and rgbcx:   %.4f  (for information)\n",
                    set.name.c_str(), totals[0].RgbRmse() / bestRgb);
        if (hasAlpha) {
            const double alphaToBest = totals[0].AlphaRmse() / bestAlpha;
            const bool met = set.rgbBarSquish <= 0 || alphaToBest <= kAlphaBarBest;
            std::printf("%s: alpha RMSE, ours / the better of crunch and rgbcx: %.4f  (goal: at most %.2f)  %s\n",
                        set.name.c_str(), alphaToBest, kAlphaBarBest,
                        set.rgbBarSquish > 0 ? Verdict(met) : "not scored");
            ok = ok && met;
        }
    }
    std::printf("%s: encoding time, ours / libsquish: %.3f  (for information; the goal is on the whole face "
                "texture)\n",
                set.name.c_str(), totalTimes[0].wall / totalTimes[1].wall);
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
    std::string crunch, bc7enc;
    bool errorsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--largest") == 0 && i + 1 < argc) {
            largest = argv[++i];
        } else if (std::strcmp(argv[i], "--crunch") == 0 && i + 1 < argc) {
            crunch = argv[++i];
        } else if (std::strcmp(argv[i], "--bc7enc") == 0 && i + 1 < argc) {
            bc7enc = argv[++i];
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
                             "[--largest LARGE.png] [--crunch PROGRAM] [--bc7enc PROGRAM] [--errors-only]\n");
        return 2;
    }

    std::printf("\nDXT5 encoders, every one scored with our decoder. ours: all cores; squish: libsquish's\n"
                "CompressImage, cluster fit (Debian's build uses all cores); stb: stb_dxt HIGHQUAL, one block\n"
                "at a time on one core; as programs of their own from the PNG file, one run each:\n"
                "nvtt and nvtt-f: nvcompress -nocuda -bc3 -nomips (-alpha for a picture with alpha), default\n"
                "and -fast; crunch: crnlib 1.04, -DXT5 -mipMode None -uniformMetrics -dxtQuality uber;\n"
                "rgbcx: bc7enc 1.08 -3 -L18 -hr32. Other times are medians of %d runs (one with --errors-only).\n",
                kTimedRuns);
    const std::vector<Encoder> encoders = EncodersToRun(errorsOnly, crunch, bc7enc);
    bool ok = true;
    for (const PictureSet& set : sets) {
        ok = ScoreSet(set, encoders, errorsOnly) && ok;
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
