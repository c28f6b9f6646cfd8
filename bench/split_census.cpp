// Counts which of all 969 splits an exhaustive cluster fit keeps over every
// whole 4 x 4 block of the training pictures (the one of least error, the
// first in order on a tie), adds each split's mirror image, and prints the
// 128 commonest with their mirrors as the header codec/likeliest_splits.h.
// The same pictures give the same bytes: one thread, exact float
// comparisons of errors that the library computes without fused
// multiply-adds, ties and equal counts settled by order.
//
//   scripts/split-census     (fetches the pictures, builds, runs this)
//   split_census PICTURE...
#include "codec/block_codec.h"
#include "texture/any_picture.h"
#include "codec/split_fits.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kestrin::texture::detail::Split;

constexpr int kPixels = 16;
constexpr std::size_t kCommonestKept = 128;
constexpr int kSplitsPerLine = 8;

std::vector<std::uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || (!in.eof() && in.fail())) {
        std::fprintf(stderr, "split_census: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return bytes;
}

/// The split an exhaustive cluster fit keeps: the least error, the first in
/// order on a tie. Ranking by the rounded endpoints' exact score instead
/// ties too often: many splits round to the same endpoints, and the first
/// of them, which leaves an end empty, would take the count. None for a
/// block of one colour.
std::optional<Split> BestOfAllSplits(const std::uint8_t rgba[64])
{
    std::optional<Split> best;
    float leastError = 0;
    for (const auto& fit : kestrin::texture::detail::FitEverySplit(rgba)) {
        if (!best || fit.error < leastError) {
            best = fit.split;
            leastError = fit.error;
        }
    }
    return best;
}

using SplitKey = std::tuple<int, int, int>;

SplitKey KeyOf(Split s) { return {s.i, s.j, s.k}; }

/// The same split read from the other end of the axis.
SplitKey Mirror(const SplitKey& s)
{
    return {kPixels - std::get<2>(s), kPixels - std::get<1>(s), kPixels - std::get<0>(s)};
}

void CountBlocks(const fs::path& path, std::map<SplitKey, long>& counts)
{
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    const auto picture = kestrin::texture::ReadPicture(bytes.data(), bytes.size());
    const auto& image = picture.image;
    long blocks = 0;
    for (std::uint32_t y = 0; y < image.height / 4; ++y) {
        for (std::uint32_t x = 0; x < image.width / 4; ++x) {
            std::uint8_t rgba[4 * kPixels];
            kestrin::texture::CopyBlockPixels(image, x, y, rgba);
            if (const auto split = BestOfAllSplits(rgba)) {
                ++counts[KeyOf(*split)];
                ++blocks;
            }
        }
    }
    std::fprintf(stderr, "split_census: %s: %ux%u, %ld blocks of more than one colour\n", path.c_str(), image.width,
                 image.height, blocks);
}

/// Each split with its mirror image, commonest first; on equal counts the
/// lesser pair first. A split that is its own mirror stands alone.
std::vector<SplitKey> Commonest(const std::map<SplitKey, long>& counts)
{
    struct Pair {
        SplitKey first;
        long count;
    };
    std::vector<Pair> pairs;
    for (const auto& [split, count] : counts) {
        const SplitKey mirror = Mirror(split);
        if (mirror < split && counts.count(mirror) != 0) {
            continue; // counted with its mirror
        }
        const auto found = counts.find(mirror);
        const long mirrorCount = mirror == split || found == counts.end() ? 0 : found->second;
        pairs.push_back({std::min(split, mirror), count + mirrorCount});
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.count > b.count; });
    std::vector<SplitKey> table;
    for (std::size_t n = 0; n < pairs.size() && n < kCommonestKept; ++n) {
        table.push_back(pairs[n].first);
        if (Mirror(pairs[n].first) != pairs[n].first) {
            table.push_back(Mirror(pairs[n].first));
        }
    }
    return table;
}

void PrintHeader(const std::vector<SplitKey>& table)
{
    std::printf(R"(#pragma once
// The splits of 16 pixels, in order along their principal axis, into the
// four palette positions that most often fit a block best: {i, j, k} puts
// pixels [0, i) on the first endpoint, [i, j) a third of the way to the
// second, [j, k) two thirds and [k, 16) on the second. Trying only these
// loses little against trying all 969 splits at a quarter of the cost.
//
// Printed by scripts/split-census, which counts, over every block of the
// training pictures (scripts/fetch-photographs --training; the benchmark
// scores none of them), which split an exhaustive cluster fit keeps (of all
// 969, the one of least squared error), adds each split's mirror image (the
// axis has no preferred direction) and takes the %zu most frequent with
// their mirrors. scripts/bench checks that this file is what it prints.

namespace kestrin::texture::detail {

struct Split {
    int i, j, k;
};

constexpr Split kLikeliestSplits[] = {
)",
                kCommonestKept);
    for (std::size_t n = 0; n < table.size(); ++n) {
        const auto& [i, j, k] = table[n];
        const bool lineStart = n % kSplitsPerLine == 0;
        const bool lineEnd = n % kSplitsPerLine == kSplitsPerLine - 1 || n + 1 == table.size();
        std::printf("%s{%d, %d, %d},%s", lineStart ? "    " : "", i, j, k, lineEnd ? "\n" : " ");
    }
    std::printf("};\n\n} // namespace kestrin::texture::detail\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: split_census PICTURE...\n");
        return 2;
    }
    std::map<SplitKey, long> counts;
    try {
        for (int n = 1; n < argc; ++n) {
            CountBlocks(argv[n], counts);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "split_census: %s\n", error.what());
        return 1;
    }
    PrintHeader(Commonest(counts));
    return 0;
}
