// The game's packed face files: kestrin-cli pack and unpack as whole
// processes against zlib-flate (zlib's own deflate behind a command line,
// from Debian's qpdf) at the same level on a 256 MiB container; kestrin-cli
// convert of a packed container of the real size against zlib-flate
// -uncompress, convert of the unpacked container and zlib-flate -compress;
// the peak memory of each kestrin-cli run; and the size and time of packing
// at each zlib level, from which kPackingLevel is chosen.
//
//   scripts/bench     (builds natively, then runs this)
#include "process_run.h"
#include "synthetic_container.h"

#include "common/byte_order.h"
#include "engine/packed_container.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kestrin::bench::Median;
using kestrin::bench::RunProcess;

constexpr std::size_t kLargeLength = 256u << 20;
/// The game's face container as README's inspect example shows it.
constexpr std::size_t kRealLength = 174926;
constexpr int kLargeRuns = 5;
constexpr int kRealRuns = 21;
constexpr double kRatioBar = 1.2;
constexpr double kPeakMemoryBarMiB = 64;
constexpr int kLevels[] = {1, 3, 6, 9};

/// One program run of a sequence: `command < in > out`.
struct Step {
    Step(std::vector<std::string> program, fs::path input = {}, fs::path output = "/dev/null")
        : command(std::move(program)), in(std::move(input)), out(std::move(output))
    {
    }
    std::vector<std::string> command;
    fs::path in;
    fs::path out;
};

struct Comparison {
    double kestrinMedian = 0;
    double referenceMedian = 0;
    double kestrinPeakMiB = 0;
    bool succeeded = true;
};

/// Runs each sequence in turn, `runs` timed times each after one untimed
/// run that warms the page cache; taking turns lets any drift of the machine
/// fall on both alike. Each sequence writes new files: its outputs are
/// removed before each of its runs.
Comparison Compare(const std::vector<Step>& kestrin, const std::vector<Step>& reference, int runs)
{
    std::vector<double> kestrinTimes;
    std::vector<double> referenceTimes;
    Comparison comparison;
    for (int run = 0; run <= runs; ++run) {
        for (const bool isKestrin : {true, false}) {
            for (const Step& step : isKestrin ? kestrin : reference) {
                const std::vector<std::string>& command = step.command;
                if (command.size() > 2 && command[command.size() - 2] == "-o") {
                    fs::remove(command.back());
                }
                if (step.out != "/dev/null") {
                    fs::remove(step.out);
                }
            }
            ::sync(); // no run pays for writing back another's pages
            double milliseconds = 0;
            for (const Step& step : isKestrin ? kestrin : reference) {
                const kestrin::bench::ProcessRun result = RunProcess(step.command, step.out, step.in);
                milliseconds += result.milliseconds;
                comparison.succeeded = comparison.succeeded && result.succeeded;
                if (isKestrin) {
                    comparison.kestrinPeakMiB = std::max(comparison.kestrinPeakMiB, result.peakMiB);
                }
            }
            if (run > 0) {
                (isKestrin ? kestrinTimes : referenceTimes).push_back(milliseconds);
            }
        }
    }
    comparison.kestrinMedian = Median(kestrinTimes);
    comparison.referenceMedian = Median(referenceTimes);
    return comparison;
}

/// Whether `a` from `aOffset` on holds exactly the bytes of `b`.
bool SameBytes(const fs::path& a, std::size_t aOffset, const fs::path& b)
{
    if (!fs::exists(a) || !fs::exists(b) || fs::file_size(a) != aOffset + fs::file_size(b)) {
        return false;
    }
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    first.seekg(static_cast<std::streamoff>(aOffset));
    std::vector<char> x(1u << 20);
    std::vector<char> y(1u << 20);
    while (first && second) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount() || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(first.gcount())) != 0) {
            return false;
        }
    }
    return true;
}

/// The zlib stream of a packed file alone, as zlib-flate reads and writes it.
void WriteStreamOf(const fs::path& packed, const fs::path& stream)
{
    std::ifstream in(packed, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kestrin::kPackedHeaderLength));
    std::ofstream(stream, std::ios::binary) << in.rdbuf();
}

/// A well-formed 1024 x 1024 DXT5 texture, so that convert prints nothing.
void WriteFaceTexture(const fs::path& path)
{
    std::vector<std::uint8_t> texture(kestrin::kFaceTextureBytes, 't');
    std::memset(texture.data(), 0, 128);
    std::memcpy(texture.data(), "DDS ", 4);
    kestrin::PutLe32(texture.data() + 4, 124);
    kestrin::PutLe32(texture.data() + 8, 0x1007);
    kestrin::PutLe32(texture.data() + 12, 1024);
    kestrin::PutLe32(texture.data() + 16, 1024);
    kestrin::PutLe32(texture.data() + 28, 1);
    kestrin::PutLe32(texture.data() + 76, 32);
    kestrin::PutLe32(texture.data() + 80, 0x4);
    std::memcpy(texture.data() + 84, "DXT5", 4);
    kestrin::PutLe32(texture.data() + 108, 0x1000);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(texture.data()), static_cast<std::streamsize>(texture.size()));
}

/// The game's container as README's inspect example shows it: its two old
/// size values at Positions 5 and 19, and the stock texture's magic at 23.
void WriteRealSizeContainer(const fs::path& path)
{
    static_assert(kRealLength - kestrin::bench::kStockTextureLength == 22);
    kestrin::bench::WriteSyntheticContainer(path, kRealLength, kestrin::bench::ContainerBytes::Mixed);
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    std::uint8_t values[4];
    kestrin::PutLe32(values, kestrin::kTextureBlockSizeField.oldValue);
    file.seekp(4).write(reinterpret_cast<const char*>(values), 4);
    kestrin::PutLe32(values, kestrin::kTextureSizeField.oldValue);
    file.seekp(18).write(reinterpret_cast<const char*>(values), 4);
}

std::string Level(int level)
{
    return "-compress=" + std::to_string(level);
}

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

/// Size and time of packing the large container at each level: the engine's
/// PackToFile (which flushes to disk) and zlib-flate followed by sync.
void SweepLevels(const fs::path& container, const fs::path& folder)
{
    std::printf("\nPacking the 256 MiB container at each zlib level (one run each; the engine flushes to disk,\n"
                "so zlib-flate is followed by sync of its output):\n");
    std::printf("  level  packed size       of the container  kestrin  zlib-flate; sync\n");
    const double length = static_cast<double>(fs::file_size(container));
    for (const int level : kLevels) {
        const fs::path packed = folder / "sweep.bin";
        const fs::path stream = folder / "sweep.z";
        fs::remove(packed);
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        kestrin::PackToFile(kestrin::NativeFileSystem(), container, packed, kestrin::WriteMode::Replace, {}, level);
        const double kestrinSeconds = Seconds(std::chrono::steady_clock::now() - start);
        ::sync();
        const double zlibSeconds = (RunProcess({"zlib-flate", Level(level)}, stream, container).milliseconds +
                                    RunProcess({"sync", stream.string()}, "/dev/null").milliseconds) /
                                   1000;
        const auto size = static_cast<double>(fs::file_size(packed));
        std::printf("  %5d  %10.0f bytes  %5.1f %%           %5.2f s  %5.2f s (%.0f bytes)\n", level, size,
                    100 * size / length, kestrinSeconds, zlibSeconds, static_cast<double>(fs::file_size(stream)));
        fs::remove(packed);
        fs::remove(stream);
    }
}

bool Report(const char* title, const char* kestrinName, const char* referenceName, const Comparison& comparison,
            bool correct)
{
    const double ratio = comparison.kestrinMedian / comparison.referenceMedian;
    const bool ok = comparison.succeeded && correct && ratio <= kRatioBar && comparison.kestrinPeakMiB <= kPeakMemoryBarMiB;
    std::printf("%s\n", title);
    std::printf("  %-52s %8.1f ms\n", referenceName, comparison.referenceMedian);
    std::printf("  %-52s %8.1f ms, peak memory %.1f MiB\n", kestrinName, comparison.kestrinMedian,
                comparison.kestrinPeakMiB);
    std::printf("  ratio %.2f (bar: at most %.1f), peak memory bar %.0f MiB: %s\n", ratio, kRatioBar, kPeakMemoryBarMiB,
                ok ? "met" : (correct && comparison.succeeded ? "NOT MET" : "NOT MET (a run failed or wrote wrong bytes)"));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const char* cli = KESTRIN_CLI;
    const fs::path folder = fs::temp_directory_path() / ("kestrin-packed-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path container = folder / "face.unzlib";
    const fs::path texture = folder / "face.dds";
    kestrin::bench::WriteSyntheticContainer(container, kLargeLength, kestrin::bench::ContainerBytes::Mixed);
    WriteFaceTexture(texture);
    const std::string level = Level(kestrin::kPackingLevel);
    bool ok = true;

    if (argc < 2 || std::strcmp(argv[1], "--no-sweep") != 0) {
        SweepLevels(container, folder);
    }

    std::printf("\nWhole processes, medians of %d runs each (of %d for the real size); kestrin-cli flushes its output\n"
                "to disk before renaming it into place, so zlib-flate's output is flushed too (sync). Level %d.\n",
                kLargeRuns, kRealRuns, kestrin::kPackingLevel);
    const fs::path packed = folder / "face.bin";
    const fs::path stream = folder / "face.z";
    const Comparison pack = Compare({{{cli, "pack", container.string(), "-o", packed.string()}}},
                                    {{{"zlib-flate", level}, container, stream}, {{"sync", stream.string()}}}, kLargeRuns);
    const fs::path check = folder / "check.unzlib";
    const fs::path packedStream = folder / "packed.z";
    WriteStreamOf(packed, packedStream);
    RunProcess({"zlib-flate", "-uncompress"}, check, packedStream);
    ok = Report("pack of the 256 MiB container:", "kestrin-cli pack CONTAINER -o PACKED",
                "zlib-flate -compress < CONTAINER > STREAM; sync STREAM", pack, SameBytes(check, 0, container)) && ok;

    const fs::path unpacked = folder / "back.unzlib";
    const fs::path unpackedByZlib = folder / "back.zlib-flate";
    const Comparison unpack =
        Compare({{{cli, "unpack", packed.string(), "-o", unpacked.string()}}},
                {{{"zlib-flate", "-uncompress"}, stream, unpackedByZlib}, {{"sync", unpackedByZlib.string()}}}, kLargeRuns);
    ok = Report("unpack of the 256 MiB container:", "kestrin-cli unpack PACKED -o CONTAINER",
                "zlib-flate -uncompress < STREAM > CONTAINER; sync CONTAINER", unpack,
                SameBytes(unpacked, 0, container) && SameBytes(unpackedByZlib, 0, container)) &&
         ok;

    // A container of the real size, packed by zlib as the game's file is.
    const fs::path real = folder / "real.unzlib";
    const fs::path realPacked = folder / "real.bin";
    const fs::path realStream = folder / "real.z";
    WriteRealSizeContainer(real);
    RunProcess({cli, "pack", real.string(), "-o", realPacked.string(), "--force"}, "/dev/null");
    WriteStreamOf(realPacked, realStream);
    const fs::path hdPacked = folder / "hd.bin";
    const fs::path realUnpacked = folder / "real-unpacked.unzlib";
    const fs::path hd = folder / "hd.unzlib";
    const fs::path hdStream = folder / "hd.z";
    const Comparison convert = Compare(
        {{{cli, "convert", realPacked.string(), texture.string(), "-o", hdPacked.string()}}},
        {{{"zlib-flate", "-uncompress"}, realStream, realUnpacked},
         {{cli, "convert", realUnpacked.string(), texture.string(), "-o", hd.string()}},
         {{"zlib-flate", level}, hd, hdStream},
         {{"sync", hdStream.string()}}},
        kRealRuns);
    const fs::path hdCheck = folder / "hd-check.unzlib";
    const fs::path hdPackedStream = folder / "hd-packed.z";
    WriteStreamOf(hdPacked, hdPackedStream);
    RunProcess({"zlib-flate", "-uncompress"}, hdCheck, hdPackedStream);
    ok = Report("convert of a packed container of the real size (174926 bytes) into a packed one:",
                "kestrin-cli convert PACKED TEXTURE -o PACKED-HD",
                "zlib-flate -uncompress; kestrin-cli convert; zlib-flate -compress; sync", convert,
                SameBytes(hdCheck, 0, hd)) &&
         ok;

    fs::remove_all(folder);
    std::printf("%s\n", ok ? "all bars met" : "SOME BAR NOT MET");
    return ok ? 0 : 1;
}
