// The one block scan behind the conversion and the command line's container
// analysis, against the plain byte-by-byte model, with blocks so small that
// values and the magic straddle block boundaries everywhere.
#include "engine/container_scan.h"
#include "engine/memory_file.h"

#include "reference_conversion.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace kestrin {
namespace {

using testing::Bytes;
using testing::Join;
using testing::Le;
using testing::ReferenceDwordAt;
using testing::Text;
using testing::landmarks::kMagic;

// What one scan reports, compared as a whole so that match order, the magic's Position and the
// settled bytes must all agree. A textureMagic of 0 means no magic was found, since real Positions
// start at 1.
struct ScanSeen {
    std::vector<std::pair<Position, std::size_t>> matches; // Position, index of the value
    Position textureMagic = 0;
    Bytes settled; // every block's settled bytes, in order

    friend bool operator==(const ScanSeen& a, const ScanSeen& b)
    {
        return a.matches == b.matches && a.textureMagic == b.textureMagic && a.settled == b.settled;
    }
};

// The printer googletest finds for ScanSeen, so a failed comparison shows the magic, the settled
// length and each match.
void PrintTo(const ScanSeen& seen, std::ostream* out)
{
    *out << "magic at " << seen.textureMagic << ", " << seen.settled.size() << " bytes settled, matches at";
    for (const auto& [position, value] : seen.matches) {
        *out << ' ' << position << " (value " << value << ')';
    }
}

// Drives ContainerScan over an in-memory copy of the bytes the way its callers do: each block's
// matches are drained, then that block's settled prefix is appended. The first check requires each
// block to begin exactly where the settled bytes so far end, so the settled parts tile the file
// with no gap and no overlap.
ScanSeen Scan(const Bytes& bytes, const std::vector<Dword>& values, ScanUntil until, std::size_t blockSize)
{
    MemoryFile file(bytes.data(), bytes.size());
    ContainerScan scan(file, static_cast<std::int64_t>(bytes.size()), values, until, blockSize);
    ScanSeen seen;
    while (scan.NextBlock()) {
        EXPECT_EQ(scan.BlockOffset(), static_cast<std::int64_t>(seen.settled.size())) << "blocks follow each other";
        while (const auto match = scan.NextMatch()) {
            // A match's Position is 1-based within the whole file, e.g. offset 2 in a block at
            // offset 8 gives Position 11.
            EXPECT_EQ(match->position, scan.BlockOffset() + static_cast<std::int64_t>(match->offset) + 1);
            seen.matches.emplace_back(match->position, match->value);
        }
        seen.settled.insert(seen.settled.end(), scan.Bytes(), scan.Bytes() + scan.Settled());
    }
    // Read only after the last block, once the whole scan has had its chance to see the magic.
    seen.textureMagic = scan.TextureMagic();
    return seen;
}

/// Reads the Dword at every Position in turn and goes on behind each match.
ScanSeen Model(const Bytes& bytes, const std::vector<Dword>& values, ScanUntil until)
{
    // First pass: the lowest index whose four bytes read as the magic, stored as a 1-based
    // Position.
    ScanSeen seen;
    for (std::size_t index = 0; index + 4 <= bytes.size(); ++index) {
        if (ReferenceDwordAt(bytes, index) == kDdsMagic) {
            seen.textureMagic = static_cast<Position>(index + 1);
            break;
        }
    }
    // Stops early only when asked to and a magic exists; with ScanUntil::End, or with no magic,
    // the whole file is scanned and settled.
    const bool stopAtMagic = until == ScanUntil::TextureMagic && seen.textureMagic != 0;
    const std::size_t end = stopAtMagic ? static_cast<std::size_t>(seen.textureMagic - 1) : bytes.size();
    // Only indices before the magic's first byte may start a match, and each needs four whole
    // bytes; e.g. with the magic at Position 6, end is 5 and indices 0 to 4 are tried.
    for (std::size_t index = 0; index + 4 <= bytes.size() && index < end;) {
        const Dword dword = ReferenceDwordAt(bytes, index);
        const auto value = std::find(values.begin(), values.end(), dword);
        if (value == values.end()) {
            ++index;
            continue;
        }
        seen.matches.emplace_back(static_cast<Position>(index + 1), static_cast<std::size_t>(value - values.begin()));
        // Resumes behind the match, so matches never overlap: in "AAAAAAAAA" the value "AAAA" is
        // taken at 1 and 5, not at 2.
        index += 4;
    }
    // Settled bytes are everything before the magic, or the whole file, matching what the block
    // scan should hand out in total.
    seen.settled.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    return seen;
}

const Dword kOld = kTextureSizeField.oldValue;
const Dword kOldBlock = kTextureBlockSizeField.oldValue;
const Dword kNew = kTextureSizeField.newValue;

// A hand-written expectation; name becomes the test's suffix, and matches pair a 1-based Position
// with the index into values.
struct ScanCase {
    const char* name;
    Bytes bytes;
    std::vector<Dword> values;
    ScanUntil until;
    std::vector<std::pair<Position, std::size_t>> matches;
    Position textureMagic;
};

class ContainerScanTest : public ::testing::TestWithParam<ScanCase> {};

// Every case at block sizes from the smallest up to the real one: the answer
// may not depend on where the blocks end.
TEST_P(ContainerScanTest, FindsTheSameAtEveryBlockSize)
{
    const ScanCase& c = GetParam();
    // Block sizes 4 to 9 force values and the magic across many boundaries; 4 is the smallest size
    // the scan accepts, as the last test shows.
    for (const std::size_t blockSize : {std::size_t{4}, std::size_t{5}, std::size_t{6}, std::size_t{7},
                                        std::size_t{9}, kScanBlockSize}) {
        SCOPED_TRACE("blocks of " + std::to_string(blockSize));
        const ScanSeen seen = Scan(c.bytes, c.values, c.until, blockSize);
        EXPECT_EQ(seen.matches, c.matches);
        EXPECT_EQ(seen.textureMagic, c.textureMagic);
        // Beyond the hand-written answer, the settled bytes are also checked against the model.
        EXPECT_EQ(seen, Model(c.bytes, c.values, c.until));
    }
}

// In "ValuesAnywhereInFrontOfTheMagic": "h" is Position 1, kOld 2 to 5, "xy" 6 and 7, kOldBlock 8
// to 11, kOld 12 to 15, the magic 16; the kOld behind the magic is not reported when scanning to
// the magic.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerScanTest,
    ::testing::Values(
        ScanCase{"EmptyFile", {}, {kOld}, ScanUntil::TextureMagic, {}, 0},
        ScanCase{"ThreeBytesOfTheMagic", Text("DDS"), {kOld}, ScanUntil::TextureMagic, {}, 0},
        ScanCase{"MagicAtPositionOne", Join({kMagic, Le(kOld)}), {kOld}, ScanUntil::TextureMagic, {}, 1},
        ScanCase{"MagicOffAlignment", Join({Text("x"), kMagic, Text("yz")}), {}, ScanUntil::TextureMagic, {}, 2},
        ScanCase{"MagicInTheLastFourBytes", Join({Text("abcde"), kMagic}), {}, ScanUntil::TextureMagic, {}, 6},
        ScanCase{"TwoMagicsGiveTheLower", Join({Text("ab"), kMagic, kMagic}), {}, ScanUntil::TextureMagic, {}, 3},
        ScanCase{"ReversedMagicIsNoMagic", Bytes{0x20, 0x53, 0x44, 0x44}, {}, ScanUntil::TextureMagic, {}, 0},
        ScanCase{"PartialMagicsBeforeTheRealOne", Text("DDDDSDDS DDS"), {}, ScanUntil::TextureMagic, {}, 6},
        ScanCase{"ValuesAnywhereInFrontOfTheMagic",
                 Join({Text("h"), Le(kOld), Text("xy"), Le(kOldBlock), Le(kOld), kMagic, Le(kOld)}),
                 {kOld, kOldBlock}, ScanUntil::TextureMagic, {{2, 0}, {8, 1}, {12, 0}}, 16},
        ScanCase{"BehindTheMagicWhenScanningToTheEnd", Join({Le(kOldBlock), kMagic, Text("."), Le(kOld)}),
                 {kOld, kOldBlock}, ScanUntil::End, {{1, 1}, {10, 0}}, 5},
        ScanCase{"AValueInTheLastFourBytes", Join({Text("abc"), Le(kOld)}), {kOld}, ScanUntil::TextureMagic,
                 {{4, 0}}, 0},
        ScanCase{"OldAndNewValuesInOneScan", Join({Le(kNew), Le(kOld), Text("-"), Le(kNew)}), {kOld, kNew},
                 ScanUntil::TextureMagic, {{1, 1}, {5, 0}, {10, 1}}, 0},
        ScanCase{"AValueStartingWithAZeroByte", Join({Text("ab"), Le(0x01020300)}), {0x01020300},
                 ScanUntil::End, {{3, 0}}, 0},
        // "AAAA" in "AAAAAAAAA": taken at 1 and 5; the scan goes on behind each match.
        ScanCase{"AValueOverlappingItselfIsTakenBehindEachMatch", Text("AAAAAAAAA"), {0x41414141},
                 ScanUntil::End, {{1, 0}, {5, 0}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

/// Bytes drawn from the values' own bytes and the magic's, so that values,
/// near-misses and magics fall on every block boundary.
Bytes RandomBytes(std::mt19937& random, const Bytes& alphabet)
{
    // A length from 0 to 79, so empty and sub-dword files also occur.
    Bytes bytes(random() % 80);
    for (auto& byte : bytes) {
        byte = alphabet[random() % alphabet.size()];
    }
    // About half the files of four or more bytes get one magic planted; at stays below size minus
    // 3 so all four bytes fit, e.g. size 4 allows only 0.
    if (bytes.size() >= 4 && random() % 2 == 0) {
        const std::size_t at = random() % (bytes.size() - 3);
        std::copy(kMagic.begin(), kMagic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return bytes;
}

TEST(ContainerScan, AgreesWithTheByteByByteModelAtRandom)
{
    // A fixed seed makes every round repeatable; the failure message names the round and block
    // size.
    std::mt19937 random(20261213);
    const Bytes sizeBytes = {0x38, 0x48, 0xAB, 0x02, 0x00, 0x80, 0x90, 0x10, 0x44, 0x53, 0x20};
    const Bytes letters = {'A', 'B', 'D', 'S', ' '};
    // alphabet refers to the Bytes above, which outlive the loop.
    const struct {
        std::vector<Dword> values;
        const Bytes& alphabet;
    } sets[] = {
        {OldSizeValues(), sizeBytes},
        {{OldSizeValues()[0], OldSizeValues()[1], NewSizeValues()[0], NewSizeValues()[1]}, sizeBytes},
        {{0x41414141}, letters},             // "AAAA", which overlaps itself
        {{0x41424142, 0x42424242}, letters}, // "BABA" and "BBBB": overlapping, one memchr for both
        {{0x42414241, 0x41424142}, letters}, // "ABAB" and "BABA": overlapping, a memchr each
    };
    for (int round = 0; round < 3000; ++round) {
        // Rounds cycle through the sets in turn, so each gets 600 of the 3000.
        const auto& set = sets[static_cast<std::size_t>(round) % std::size(sets)];
        const std::vector<Dword>& values = set.values;
        const Bytes bytes = RandomBytes(random, set.alphabet);
        // Block sizes from 4 to 16.
        const std::size_t blockSize = 4 + random() % 13;
        const ScanUntil until = random() % 2 == 0 ? ScanUntil::TextureMagic : ScanUntil::End;
        // ASSERT stops at the first disagreement rather than flooding the output with later
        // rounds.
        ASSERT_EQ(Scan(bytes, values, until, blockSize), Model(bytes, values, until))
            << "round " << round << ", blocks of " << blockSize;
    }
}

TEST(ContainerScan, RefusesBlocksTooSmallForADword)
{
    const Bytes bytes = Text("DDS DDS ");
    MemoryFile file(bytes.data(), bytes.size());
    // A block of 3 bytes cannot hold one Dword; construction throws std::logic_error before any
    // block is read.
    EXPECT_THROW(ContainerScan(file, 8, {}, ScanUntil::End, 3), std::logic_error);
}

} // namespace
} // namespace kestrin
