// Kestrin's JPEG reader against stb_image's (the tests' reference): the
// decoding time of each JPEG given (median of a few runs, taking turns), and
// the peak memory of decoding it in a fresh process.
//   jpeg_bench PICTURE.jpg...
#include "texture/any_picture.h"

#include "peak_memory.h"
#include "stb_reference.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using kestrin::bench::PeakMiBOfRunning;

constexpr int kTimedRuns = 5;

std::vector<std::uint8_t> ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Decodes the file once with one of the two readers; the image's size, 0 when it failed.
std::size_t DecodeOnce(const std::string& reader, const std::vector<std::uint8_t>& bytes)
{
    if (reader == "kestrin") {
        return kestrin::texture::ReadPicture(bytes.data(), bytes.size()).image.rgba.size();
    }
    return kestrin::testing::StbDecodedBytes(bytes);
}

/// Median wall times, in ms, of the two readers taking turns.
std::pair<double, double> Times(const std::vector<std::uint8_t>& bytes)
{
    std::vector<double> times[2];
    for (int run = 0; run < kTimedRuns; ++run) {
        for (int which = 0; which < 2; ++which) {
            const auto start = std::chrono::steady_clock::now();
            DecodeOnce(which == 0 ? "kestrin" : "stb", bytes);
            times[which].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    for (auto& list : times) {
        std::sort(list.begin(), list.end());
    }
    return {times[0][kTimedRuns / 2], times[1][kTimedRuns / 2]};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--decode-once") == 0) {
        return DecodeOnce(argv[2], ReadFile(argv[3])) != 0 ? 0 : 1;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: jpeg_bench PICTURE.jpg...\n");
        return 2;
    }
    std::printf("JPEG decoding, Kestrin's reader against stb_image 2.27 (with its SSE2 code on x86-64);\n"
                "times are medians of %d runs, peak memory of one decoding in a fresh process.\n\n",
                kTimedRuns);
    std::printf("| picture | decoded MiB | Kestrin ms | stb_image ms | Kestrin peak MiB | stb_image peak MiB |\n");
    std::printf("|---|---|---|---|---|---|\n");
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::uint8_t> bytes = ReadFile(argv[i]);
        std::size_t decoded = 0;
        try {
            decoded = DecodeOnce("kestrin", bytes);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "jpeg_bench: %s: %s\n", argv[i], error.what());
            status = 1;
            continue;
        }
        const auto [ours, theirs] = Times(bytes);
        std::printf("| %s | %.0f | %.1f | %.1f | %.1f | %.1f |\n", argv[i], decoded / 1048576.0, ours, theirs,
                    PeakMiBOfRunning(argv[0], {"--decode-once", "kestrin", argv[i]}),
                    PeakMiBOfRunning(argv[0], {"--decode-once", "stb", argv[i]}));
    }
    return status;
}
