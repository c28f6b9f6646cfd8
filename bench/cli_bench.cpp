// `kestrin-cli convert` as a whole process against `cat container > out`
// followed by `sync out` on the same 256 MiB container (the same read, write
// and flush to disk), and the converter's peak memory.
//
//   scripts/bench     (builds natively, then runs this after the engine benchmark)
#include "process_run.h"
#include "synthetic_container.h"

#include "common/byte_order.h"
#include "engine/face_container.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kContainerLength = 256u << 20;
constexpr int kRuns = 11;
constexpr double kRatioBar = 1.1; // against cat and sync
constexpr double kPeakMemoryBarMiB = 64;

/// A well-formed 1024 x 1024 DXT5 texture, so that the run prints nothing.
void WriteFaceTexture(const fs::path& path)
{
    std::vector<std::uint8_t> texture(kestrin::kFaceTextureBytes, 't');
    std::memset(texture.data(), 0, 128);
    std::memcpy(texture.data(), "DDS ", 4);
    kestrin::PutLe32(texture.data() + 4, 124);     // header size
    kestrin::PutLe32(texture.data() + 8, 0x1007);  // caps, height, width, pixel format
    kestrin::PutLe32(texture.data() + 12, 1024);   // height
    kestrin::PutLe32(texture.data() + 16, 1024);   // width
    kestrin::PutLe32(texture.data() + 28, 1);      // mip levels
    kestrin::PutLe32(texture.data() + 76, 32);     // pixel-format size
    kestrin::PutLe32(texture.data() + 80, 0x4);    // it has a FourCC
    std::memcpy(texture.data() + 84, "DXT5", 4);
    kestrin::PutLe32(texture.data() + 108, 0x1000); // a texture
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(texture.data()), static_cast<std::streamsize>(texture.size()));
}

using kestrin::bench::Median;
using kestrin::bench::RunProcess;

struct Comparison {
    double catMedian = 0;
    double catSyncMedian = 0;
    double convertMedian = 0;
    double peakMiB = 0;
    bool convertSucceeded = true;
};

/// Runs cat (then sync of its copy) and kestrin-cli convert in turn, kRuns timed times each after one
/// untimed run that warms the page cache; taking turns lets any drift of the
/// machine fall on both alike. With `replace`, each run writes over the
/// output of the one before, as the engine benchmark's cat does; without,
/// both write a new file.
Comparison Compare(const fs::path& container, const fs::path& texture, const fs::path& folder, bool replace)
{
    const fs::path catOutput = folder / "cat.out";
    const fs::path cliOutput = folder / "hd.unzlib";
    const std::vector<std::string> cat = {"cat", container.string()};
    const std::vector<std::string> syncCopy = {"sync", catOutput.string()};
    const std::vector<std::string> convert = {KESTRIN_CLI, "convert", container.string(), texture.string(),
                                              "-o", cliOutput.string(), "--force"};
    std::vector<double> catTimes;
    std::vector<double> catSyncTimes;
    std::vector<double> convertTimes;
    Comparison comparison;
    for (int run = 0; run <= kRuns; ++run) {
        for (const bool isCat : {true, false}) {
            if (!replace) {
                fs::remove(catOutput);
                fs::remove(cliOutput);
            }
            ::sync(); // no run pays for writing back another's pages
            const kestrin::bench::ProcessRun result = isCat ? RunProcess(cat, catOutput) : RunProcess(convert, "/dev/null");
            // The flush that kestrin-cli does before its rename, done to cat's copy.
            const double flushMilliseconds = isCat ? RunProcess(syncCopy, "/dev/null").milliseconds : 0;
            if (run > 0) {
                (isCat ? catTimes : convertTimes).push_back(result.milliseconds);
                if (isCat) {
                    catSyncTimes.push_back(result.milliseconds + flushMilliseconds);
                }
            }
            if (!isCat) {
                comparison.peakMiB = std::max(comparison.peakMiB, result.peakMiB);
                comparison.convertSucceeded = comparison.convertSucceeded && result.succeeded;
            }
        }
    }
    const auto expectedLength =
        kContainerLength - kestrin::bench::kStockTextureLength + kestrin::kFaceTextureBytes;
    comparison.convertSucceeded = comparison.convertSucceeded && fs::file_size(cliOutput) == expectedLength;
    comparison.catMedian = Median(catTimes);
    comparison.catSyncMedian = Median(catSyncTimes);
    comparison.convertMedian = Median(convertTimes);
    return comparison;
}

void Print(const char* title, const Comparison& comparison)
{
    std::printf("%s\n", title);
    std::printf("  cat container > out; sync out: %7.1f ms\n", comparison.catSyncMedian);
    std::printf("  cat container > out:           %7.1f ms\n", comparison.catMedian);
    std::printf("  kestrin-cli convert -o out -f: %7.1f ms\n", comparison.convertMedian);
    std::printf("  ratio to cat and sync: %.2f  (to bare cat: %.2f)\n", comparison.convertMedian / comparison.catSyncMedian,
                comparison.convertMedian / comparison.catMedian);
    if (!comparison.convertSucceeded) {
        std::printf("  kestrin-cli convert failed or wrote the wrong length\n");
    }
}

} // namespace

int main()
{
    const fs::path folder = fs::temp_directory_path() / ("kestrin-cli-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path container = folder / "face.unzlib";
    const fs::path texture = folder / "face.dds";
    kestrin::bench::WriteSyntheticContainer(container, kContainerLength);
    WriteFaceTexture(texture);
    const Comparison creating = Compare(container, texture, folder, false);
    const Comparison replacing = Compare(container, texture, folder, true);
    fs::remove_all(folder);

    std::printf("\nWhole processes on the 256 MiB container, medians of %d runs each; kestrin-cli flushes its\n"
                "output to disk before renaming it into place, so it is held against cat followed by sync of\n"
                "the copy; bare cat (an in-kernel copy that flushes nothing) is shown for information.\n",
                kRuns);
    Print("Into a new file:", creating);
    Print("Over the output of the run before (as the engine benchmark's cat writes):", replacing);
    const double ratio = creating.convertMedian / creating.catSyncMedian;
    const double bareRatio = creating.convertMedian / creating.catMedian;
    const double peakMiB = std::max(replacing.peakMiB, creating.peakMiB);
    const bool ok = replacing.convertSucceeded && creating.convertSucceeded && ratio <= kRatioBar &&
                    peakMiB <= kPeakMemoryBarMiB;
    std::printf("kestrin-cli convert / (cat; sync), into a new file: %.2f  (bar: at most %.1f)\n", ratio, kRatioBar);
    std::printf("kestrin-cli convert / bare cat, into a new file: %.2f  (for information)\n", bareRatio);
    std::printf("peak memory of kestrin-cli convert: %.1f MiB  (bar: at most %.0f)\n", peakMiB, kPeakMemoryBarMiB);
    std::printf("%s\n", ok ? "all bars met" : "SOME BAR NOT MET");
    return ok ? 0 : 1;
}
