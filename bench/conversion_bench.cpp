// How fast and how lean a conversion is, against plain copying and against a
// scan that reads every Position with its own system call.
//
//   scripts/bench     (builds natively, then runs this)
#include "synthetic_container.h"

#include "engine/container_scan.h"
#include "engine/conversion.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kestrin::Dword;

// 256 MiB is 268,435,456 bytes. It sets the bytes-processed figure of each large run and is the
// scale of the comparison with cat.
constexpr std::size_t kLargeContainer = 256u << 20;
// The scans use only 8 MiB because the naive pass makes a system call at almost every byte, about
// 8.4 million preads per run.
constexpr std::size_t kSmallContainer = 8u << 20;

// Holds the paths shared by every benchmark. work.container is overwritten by each Stage call, and
// work.texture is written once.
struct Fixture {
    fs::path folder;
    // Each benchmark converts a copy of its master, so no run starts from a container that an
    // earlier run already raised.
    fs::path largeMaster; // kept pristine; each run converts a fresh copy
    fs::path smallMaster;
    kestrin::WorkFiles work;
    fs::path catTarget;
};

// A function-local static, built on first call. The folder name carries the process id, so two
// benchmark processes never share files.
const Fixture& TheFixture()
{
    static const Fixture fixture = [] {
        Fixture f;
        f.folder = fs::temp_directory_path() / ("kestrin-bench-" + std::to_string(::getpid()));
        fs::create_directories(f.folder);
        f.largeMaster = f.folder / "large.master";
        f.smallMaster = f.folder / "small.master";
        f.work = kestrin::WorkFiles::InFolder(f.folder);
        f.catTarget = f.folder / "cat.out";
        kestrin::bench::WriteSyntheticContainer(f.largeMaster, kLargeContainer);
        kestrin::bench::WriteSyntheticContainer(f.smallMaster, kSmallContainer);
        // The texture is only kFaceTextureBytes of 't' with the "DDS " magic at its start; no
        // other header field is set.
        std::vector<char> texture(kestrin::kFaceTextureBytes, 't');
        std::memcpy(texture.data(), "DDS ", 4);
        std::ofstream(f.work.texture, std::ios::binary).write(texture.data(), static_cast<std::streamsize>(texture.size()));
        return f;
    }();
    return fixture;
}

/// Stages a fresh copy and lets the disk settle, so that no benchmark pays
/// for writing back another's dirty pages.
void Stage(const fs::path& master)
{
    // overwrite_existing is needed because the previous conversion left its container at this
    // path. The sync then writes the copy's pages back while the caller has timing paused.
    fs::copy_file(master, TheFixture().work.container, fs::copy_options::overwrite_existing);
    ::sync();
}

/// The real file layer without the flush to disk, to tell the conversion's
/// own work (comparable with cat, which flushes nothing) from the wait for the disk.
class NoFlushFile final : public kestrin::File {
public:
    // Owns the wrapped file. Every call is forwarded to it except Flush.
    explicit NoFlushFile(std::unique_ptr<kestrin::File> real) : real_(std::move(real)) {}
    std::int64_t Size() override { return real_->Size(); }
    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override { real_->ReadAt(offset, into, count); }
    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override { real_->WriteAt(offset, from, count); }
    void Flush() override {}

private:
    std::unique_ptr<kestrin::File> real_;
};

// Wraps each file it opens in a NoFlushFile. Every other operation passes straight through to the
// native file system, which real_ refers to.
class NoFlushFileSystem final : public kestrin::FileSystem {
public:
    std::unique_ptr<kestrin::File> OpenReadWrite(const fs::path& path) override
    {
        return std::make_unique<NoFlushFile>(real_.OpenReadWrite(path));
    }
    std::unique_ptr<kestrin::File> CreateExclusive(const fs::path& path) override
    {
        return std::make_unique<NoFlushFile>(real_.CreateExclusive(path));
    }
    std::unique_ptr<kestrin::File> OpenReadOnly(const fs::path& path) override
    {
        return std::make_unique<NoFlushFile>(real_.OpenReadOnly(path));
    }
    std::optional<std::int64_t> SizeIfExists(const fs::path& path) override { return real_.SizeIfExists(path); }
    kestrin::PathKind Kind(const fs::path& path) override { return real_.Kind(path); }
    bool SameFile(const fs::path& first, const fs::path& second) override { return real_.SameFile(first, second); }
    void Remove(const fs::path& path) override { real_.Remove(path); }
    void Replace(const fs::path& from, const fs::path& to) override { real_.Replace(from, to); }
    void MoveIfAbsent(const fs::path& from, const fs::path& to) override { real_.MoveIfAbsent(from, to); }

private:
    kestrin::FileSystem& real_ = kestrin::NativeFileSystem();
};

// Staging runs with timing paused, so each sample times only CreateHd. With Iterations(1), each
// repetition is one conversion, and the bytes processed become iterations times 256 MiB.
void ConvertLargeContainer(benchmark::State& state, kestrin::FileSystem& fileSystem)
{
    for (auto _ : state) {
        state.PauseTiming();
        Stage(TheFixture().largeMaster);
        state.ResumeTiming();
        benchmark::DoNotOptimize(kestrin::CreateHd(TheFixture().work, fileSystem));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeContainer));
}

void BM_CreateHd(benchmark::State& state)
{
    ConvertLargeContainer(state, kestrin::NativeFileSystem());
}

void BM_CreateHdWithoutFlush(benchmark::State& state)
{
    NoFlushFileSystem fileSystem;
    ConvertLargeContainer(state, fileSystem);
}

// The paths are single-quoted for the shell. The shell's > truncates cat.out on each run, and a
// nonzero status from std::system marks the run as skipped.
void BM_CatCopy(benchmark::State& state)
{
    const std::string command =
        "cat '" + TheFixture().largeMaster.string() + "' > '" + TheFixture().catTarget.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        ::sync();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cat failed");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeContainer));
}

/// The conversion's scan alone: every old size value found and raised in the
/// block, block by block through the whole file.
void BM_BlockScan(benchmark::State& state)
{
    // Opens the container read-only. Each match's four bytes are rewritten in the scan's current
    // block, at match->offset from Bytes(), and counted; DoNotOptimize keeps the count alive.
    for (auto _ : state) {
        state.PauseTiming();
        Stage(TheFixture().smallMaster);
        state.ResumeTiming();
        const auto file = kestrin::NativeFileSystem().OpenReadOnly(TheFixture().work.container);
        kestrin::ContainerScan scan(*file, file->Size(), {kestrin::kTextureSizeField.oldValue},
                                    kestrin::ScanUntil::End);
        std::int64_t raised = 0;
        while (scan.NextBlock()) {
            while (const auto match = scan.NextMatch()) {
                kestrin::PutLe32(scan.Bytes() + match->offset, kestrin::kTextureSizeField.newValue);
                ++raised;
            }
        }
        benchmark::DoNotOptimize(raised);
    }
}

/// The straightforward pass: one positioned read of four bytes per Position.
void BM_NaivePass(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Stage(TheFixture().smallMaster);
        state.ResumeTiming();
        const int descriptor = ::open(TheFixture().work.container.c_str(), O_RDWR);
        const off_t length = ::lseek(descriptor, 0, SEEK_END);
        const Dword sought = kestrin::kTextureSizeField.oldValue;
        const Dword written = kestrin::kTextureSizeField.newValue;
        // pread fills the Dword in host byte order. After a match the position moves past all four
        // bytes, and otherwise by one. For example, a match at 10 next reads 14, while a miss at
        // 10 next reads 11.
        for (off_t at = 0; at + 4 <= length;) {
            Dword value = 0;
            if (::pread(descriptor, &value, 4, at) != 4) {
                state.SkipWithError("read failed");
                break;
            }
            if (value == sought) {
                if (::pwrite(descriptor, &written, 4, at) != 4) {
                    state.SkipWithError("write failed");
                }
                at += 4;
            } else {
                at += 1;
            }
        }
        ::close(descriptor);
    }
}

/// Peak resident memory of one conversion of the large container, in a child
/// process so the figure is the conversion's own (it includes the process's
/// small baseline).
long PeakMemoryKiB()
{
    // Staging happens before the fork, so the copy and sync are not in the child. The child calls
    // _exit so it skips the static destructors and atexit handlers it inherited.
    Stage(TheFixture().largeMaster);
    const pid_t child = ::fork();
    if (child == 0) {
        kestrin::CreateHd(TheFixture().work);
        ::_exit(0);
    }
    int status = 0;
    // wait4 collects that one child's usage. ru_maxrss is in KiB on Linux.
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    return usage.ru_maxrss;
}

/// Keeps the median of each benchmark for the summary.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    // With ReportAggregatesOnly, the runs include a "median" entry. It is stored under the
    // registered name, for example "cat_256MiB", in the benchmark's unit (milliseconds here). The
    // runs are then printed as usual.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Builds the masters and the texture before any benchmark runs.
    TheFixture();
    auto configure = [](benchmark::internal::Benchmark* b, int repetitions) {
        // UseRealTime is set because much of the work is waiting in the kernel or runs in cat's
        // own process, neither of which this process's CPU time counts.
        b->Iterations(1)->Repetitions(repetitions)->ReportAggregatesOnly()->UseRealTime()->Unit(
            benchmark::kMillisecond);
    };
    configure(benchmark::RegisterBenchmark("CreateHd_256MiB", BM_CreateHd), 11);
    configure(benchmark::RegisterBenchmark("CreateHdWithoutFlush_256MiB", BM_CreateHdWithoutFlush), 11);
    configure(benchmark::RegisterBenchmark("cat_256MiB", BM_CatCopy), 11);
    configure(benchmark::RegisterBenchmark("BlockScan_8MiB", BM_BlockScan), 7);
    // The naive pass is the slowest, so it gets the fewest repetitions.
    configure(benchmark::RegisterBenchmark("NaivePass_8MiB", BM_NaivePass), 3);

    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Measured after the benchmarks and before the folder is removed, since it stages the large
    // master again.
    const long peakKiB = PeakMemoryKiB();
    benchmark::Shutdown();
    fs::remove_all(TheFixture().folder);

    const double catTime = reporter.medians["cat_256MiB"];
    // For example, 330 ms without flush against 300 ms for cat gives 1.10, within the 1.5 bar.
    // durableRatio is printed but is not part of ok.
    const double copyRatio = reporter.medians["CreateHdWithoutFlush_256MiB"] / catTime;
    const double durableRatio = reporter.medians["CreateHd_256MiB"] / catTime;
    // For example, a 20,000 ms naive pass against a 50 ms block scan gives 400x.
    const double scanSpeedup = reporter.medians["NaivePass_8MiB"] / reporter.medians["BlockScan_8MiB"];
    // For example, 40960 KiB is 40.0 MiB.
    const double peakMiB = static_cast<double>(peakKiB) / 1024.0;
    const bool ok = copyRatio <= 1.5 && scanSpeedup >= 100 && peakMiB <= 64;
    std::printf("\nCreateHd without the final flush / cat (256 MiB, medians): %.2f  (bar: at most 1.5)\n", copyRatio);
    std::printf("CreateHd with the flush to disk / cat (256 MiB, medians): %.2f  (cat flushes nothing)\n", durableRatio);
    std::printf("block scan vs one read per Position (8 MiB): %.0fx faster  (bar: at least 100)\n", scanSpeedup);
    std::printf("peak memory of one 256 MiB conversion: %.1f MiB  (bar: at most 64)\n", peakMiB);
    std::printf("%s\n", ok ? "all bars met" : "SOME BAR NOT MET");
    // The exit status is 0 only when the copy ratio, the scan speedup and the peak memory all meet
    // their bars.
    return ok ? 0 : 1;
}
