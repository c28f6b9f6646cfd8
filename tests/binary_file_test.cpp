/*
 * Checks BinaryFile on real files in a temporary folder, with positions counted from 1. Reading or
 * writing a run at a position leaves the current position alone, while ReadDword decodes four
 * little-endian bytes and leaves the current position just behind them. The fixture writes the
 * wanted bytes to disk and opens them through the native file system. Content reads the file back
 * afresh, so each check sees what reached the disk.
 */
#include "engine/binary_file.h"
#include "engine/dword_scan.h"

#include "test_files.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using testing::Bytes;
using testing::Join;
using testing::Le;
using testing::ReadFile;
using testing::Repeat;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;

class BinaryFileTest : public ::testing::Test {
protected:
    BinaryFile Open(const Bytes& content)
    {
        WriteFile(path_, content);
        return BinaryFile(NativeFileSystem(), path_);
    }
    Bytes Content() const { return ReadFile(path_); }

    TempFolder folder_;
    // This member is declared after folder_, so the folder already exists when this path is built
    // from it; swapping the two members would build the path from an unconstructed folder.
    std::filesystem::path path_ = folder_ / "file.bin";
};

TEST_F(BinaryFileTest, OpeningAMissingFileCreatesItEmpty)
{
    BinaryFile file(NativeFileSystem(), path_);
    EXPECT_EQ(file.Length(), 0);
    EXPECT_TRUE(std::filesystem::exists(path_));
}

TEST_F(BinaryFileTest, WritingInsideAFileKeepsItsLengthAndOtherBytes)
{
    BinaryFile file = Open(Text("0123456789"));
    // Position 1 is the first byte, so "abc" replaces "012" and the other seven bytes stay as they
    // were.
    WriteBytesAt(file, 1, Text("abc"));
    EXPECT_EQ(file.Length(), 10);
    EXPECT_EQ(Content(), Text("abc3456789"));
}

TEST_F(BinaryFileTest, WritingBehindTheLastByteAppends)
{
    BinaryFile file = Open(Text("0123"));
    // Position 5 is one past the end of the four-byte file, so the two bytes land at 5 and 6 and
    // the length grows from 4 to 6.
    WriteBytesAt(file, 5, Text("xy"));
    EXPECT_EQ(file.Length(), 6);
    EXPECT_EQ(Content(), Text("0123xy"));
}

TEST_F(BinaryFileTest, ReadBytesAtReturnsTheRunFromItsPosition)
{
    BinaryFile file = Open(Text("0123456789"));
    // A run of 10 from position 1 is the whole file, and a length of 0 gives no bytes.
    EXPECT_EQ(ReadBytesAt(file, 1, 10), Text("0123456789"));
    EXPECT_EQ(ReadBytesAt(file, 4, 3), Text("345"));
    EXPECT_EQ(ReadBytesAt(file, 3, 0), Bytes{});
}

TEST_F(BinaryFileTest, RunTransfersLeaveTheCurrentPositionAlone)
{
    BinaryFile file = Open(Text("0123456789"));
    file.SetCurrentPosition(7);
    ReadBytesAt(file, 2, 5);
    EXPECT_EQ(file.CurrentPosition(), 7);
    WriteBytesAt(file, 1, Text("ab"));
    EXPECT_EQ(file.CurrentPosition(), 7);
}

TEST_F(BinaryFileTest, DwordTransfersAreLittleEndianAndMoveTheCurrentPosition)
{
    BinaryFile file = Open(Join({Text("x"), Le(0x11223344), Text("y")}));
    // Bytes 2 to 5 are 44 33 22 11, read low byte first; the current position then stands at 6,
    // just behind them.
    EXPECT_EQ(file.ReadDword(2), 0x11223344u);
    EXPECT_EQ(file.CurrentPosition(), 6);
    // Writing at 3 overwrites bytes 3 to 6 with D0 C0 B0 A0, so 33 22 11 and the trailing "y" are
    // gone while the length stays 6.
    file.WriteDword(3, 0xA0B0C0D0);
    EXPECT_EQ(Content(), Join({Text("x"), Bytes{0x44, 0xD0, 0xC0, 0xB0, 0xA0}}));
}

// start is the 1-based position the scan begins at; expected is FindDword's answer, with 0 meaning
// no match.
struct FindCase {
    const char* name;
    Bytes content;
    Position start;
    Dword value;
    Position expected;
};

class FindDwordTest : public BinaryFileTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindDwordTest, FindsTheLowestMatchAtOrBehindStart)
{
    const FindCase& c = GetParam();
    BinaryFile file = Open(c.content);
    EXPECT_EQ(FindDword(file, c.start, c.value), c.expected);
}

// The cases rely on these four bytes reading, low byte first, as kTextureMagic.
const Bytes kMagic = Text("DDS ");

// In StartBeyondTheLastDword, the last whole dword of the six-byte file begins at 3, so a start of
// 4 finds nothing. In PartialMatches, "DDS " occurs only at 6, after false starts at 1 to 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindDwordTest,
    ::testing::Values(
        FindCase{"EmptyFile", {}, 1, kTextureMagic, 0},
        FindCase{"ThreeBytesOfTheValue", Text("DDS"), 1, kTextureMagic, 0},
        FindCase{"AtPositionOne", Join({kMagic, Text("rest")}), 1, kTextureMagic, 1},
        FindCase{"OffAlignmentAtTwo", Join({Text("x"), kMagic, Text("yz")}), 1, kTextureMagic, 2},
        FindCase{"InTheLastFourBytes", Join({Text("abcde"), kMagic}), 1, kTextureMagic, 6},
        FindCase{"TwiceGivesTheLower", Join({Text("ab"), kMagic, kMagic}), 1, kTextureMagic, 3},
        FindCase{"StartedBehindTheFirst", Join({Text("ab"), kMagic, Text("c"), kMagic}), 4, kTextureMagic, 8},
        FindCase{"StartedOnTheMatch", Join({Text("ab"), kMagic}), 3, kTextureMagic, 3},
        FindCase{"StartBeyondTheLastDword", Join({kMagic, Text("ab")}), 4, kTextureMagic, 0},
        FindCase{"ReversedBytesDoNotMatch", Bytes{0x20, 0x53, 0x44, 0x44}, 1, kTextureMagic, 0},
        FindCase{"PartialMatchesBeforeTheRealOne", Text("DDDDSDDS DDS"), 1, kTextureMagic, 6},
        FindCase{"ValueWithZeroFirstByte", Join({Text("ab"), Le(0x01020300)}), 1, 0x01020300, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The scan reads large blocks; a value that straddles a block's end must still be found.
TEST_F(BinaryFileTest, FindDwordSeesValuesAcrossBlockBoundaries)
{
    const std::size_t block = detail::kScanBlockSize;
    // The 0-based offsets move the four bytes from inside the first block, through each way of
    // straddling its end (block − 3 to block − 1), into the next block; the file is block + 8
    // bytes long, so every placement fits.
    for (std::size_t offset = block - 5; offset <= block + 1; ++offset) {
        Bytes content = Repeat('.', block + 8);
        std::copy(kMagic.begin(), kMagic.end(), content.begin() + static_cast<std::ptrdiff_t>(offset));
        BinaryFile file = Open(content);
        // Offsets are 0-based while FindDword answers 1-based, hence offset + 1.
        EXPECT_EQ(FindDword(file, 1, kTextureMagic), static_cast<Position>(offset + 1)) << "offset " << offset;
    }
}

} // namespace
} // namespace kestrin
