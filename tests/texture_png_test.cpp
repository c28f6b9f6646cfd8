// The PNG reader: every colour type and bit depth, interlaced or not, with
// and without tRNS, its image data in one IDAT chunk or many, against
// stb_image as the reference; PNGs damaged in every way it must name; and
// the memory it takes besides the picture it gives.
#include "texture/any_picture.h"

#include "allocation_watch.h"
#include "picture_errors.h"
#include "picture_fixtures.h"
#include "png_chunks.h"
#include "stb_reference.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::texture {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PictureError;
using testing::PngChunk;

// The values are the colour-type numbers stored in the PNG IHDR chunk.
enum ColourType : std::uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

// Grey and palette pixels have one sample each. Unknown types also fall to 1.
unsigned SamplesOf(std::uint8_t colourType)
{
    switch (colourType) {
    case kRgb:
        return 3;
    case kGreyAlpha:
        return 2;
    case kRgba:
        return 4;
    default:
        return 1;
    }
}

// Adam7: from (x0, y0), every dx-th pixel of every dy-th row.
struct Pass {
    // Where the pass starts, and its step across and down.
    std::uint32_t x0, y0, dx, dy;
};
// The seven Adam7 passes in their order. kWhole is one pass over every pixel, which lets
// FilteredRows build non-interlaced data with the same loop.
const std::vector<Pass> kAdam7 = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
const std::vector<Pass> kWhole = {{0, 0, 1, 1}};

/// A PNG to build: its pixels are made up from their place, every fifth row
/// (of each pass) filtered with another of the five filters.
struct PngShape {
    // The defaults describe an 8-bit RGB picture of 13 x 7 in one IDAT chunk.
    std::uint8_t colourType = kRgb;
    std::uint8_t bitDepth = 8;
    bool interlaced = false;
    bool transparency = false;  // tRNS: a key colour, or alphas for part of the palette
    std::size_t idatBytes = 0;  // the most bytes of compressed data in one IDAT; 0: all in one
    std::uint32_t width = 13;
    std::uint32_t height = 7;
    /// Rows of the image data (over all passes) left out at the end.
    std::size_t rowsMissing = 0;
    /// The filter type of the first row, when not the usual.
    int firstFilter = -1;
};

// Mixes the coordinates and channel into a fixed, varied value, so each pixel differs from its
// neighbours and a misplaced sample is caught.
std::uint32_t Scramble(std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ h >> 13;
}

// Below 8 bits the palette fills every index the depth allows: 2, 4 or 16. At 8 bits it has 200
// entries, so indices stay at 199 or below.
std::size_t PaletteEntries(const PngShape& shape)
{
    return shape.bitDepth < 8 ? std::size_t{1} << shape.bitDepth : 200;
}

/// The sample of channel c at (x, y); with a key colour, every third pixel has it.
std::uint32_t SampleAt(const PngShape& shape, std::uint32_t x, std::uint32_t y, unsigned c)
{
    // A palette index is kept within the palette, so every pixel names a colour that exists.
    if (shape.colourType == kPalette) {
        return Scramble(x, y, c) % PaletteEntries(shape);
    }
    // Samples are masked to the bit depth: at 4 bits largest is 15, at 16 bits 65535.
    const std::uint32_t largest = (1u << shape.bitDepth) - 1;
    // Key pixels take Scramble(0, 0, c), the value of pixel (0, 0), which is itself a key pixel.
    // ChunksBeforeImage writes that value as the tRNS key.
    const bool key = shape.transparency && (x + y) % 3 == 0;
    return (key ? Scramble(0, 0, c) : Scramble(x, y, c)) & largest;
}

// The PNG predictors: 1 is the byte to the left, 2 the one above, 3 their floored mean, and 4
// Paeth, which breaks ties in favour of left, then above. Any other type, 0 or the invalid 5,
// predicts 0, so the row is stored raw.
std::uint8_t Predict(std::uint8_t filter, std::uint8_t left, std::uint8_t above, std::uint8_t aboveLeft)
{
    switch (filter) {
    case 1:
        return left;
    case 2:
        return above;
    case 3:
        // The bytes are promoted to int before adding, so 200 + 100 gives 150 rather than wrapping
        // first.
        return static_cast<std::uint8_t>((left + above) / 2);
    case 4: {
        const int estimate = left + above - aboveLeft;
        const int a = std::abs(estimate - left), b = std::abs(estimate - above), c = std::abs(estimate - aboveLeft);
        return a <= b && a <= c ? left : b <= c ? above : aboveLeft;
    }
    default:
        return 0;
    }
}

/// The image data before compression: each pass's rows, packed and filtered.
Bytes FilteredRows(const PngShape& shape)
{
    const unsigned samples = SamplesOf(shape.colourType);
    const std::size_t bitsPerPixel = samples * shape.bitDepth;
    // At fewer than 8 bits a pixel, the left neighbour is taken one byte back, as PNG's filters
    // require.
    const std::size_t pixelBytes = std::max<std::size_t>(1, bitsPerPixel / 8);
    Bytes out;
    std::size_t rowIndex = 0;
    for (const Pass& pass : shape.interlaced ? kAdam7 : kWhole) {
        // Rounds up the pixels the pass takes. For 13 wide and the second pass (x0 4, dx 8), (13 -
        // 4 + 7) / 8 = 2, which covers columns 4 and 12.
        const std::uint32_t columns = shape.width > pass.x0 ? (shape.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const std::uint32_t rows = shape.height > pass.y0 ? (shape.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        // Writing filter bytes for an empty pass would put bytes in the stream that a reader does
        // not expect.
        if (columns == 0 || rows == 0) {
            continue; // an empty pass has no rows at all, not even filter bytes
        }
        const std::size_t rowBytes = (columns * bitsPerPixel + 7) / 8;
        // The row above the first row of each pass counts as zeros, so prior is reset for every
        // pass.
        Bytes prior(rowBytes, 0);
        for (std::uint32_t r = 0; r < rows; ++r, ++rowIndex) {
            Bytes raw(rowBytes, 0);
            std::size_t bit = 0;
            for (std::uint32_t i = 0; i < columns; ++i) {
                for (unsigned c = 0; c < samples; ++c, bit += shape.bitDepth) {
                    const std::uint32_t value = SampleAt(shape, pass.x0 + i * pass.dx, pass.y0 + r * pass.dy, c);
                    if (shape.bitDepth == 16) {
                        raw[bit / 8] = static_cast<std::uint8_t>(value >> 8);
                        raw[bit / 8 + 1] = static_cast<std::uint8_t>(value);
                    } else {
                        // Sub-byte samples are packed from the top bit down: at 2 bits and bit 6
                        // the shift is 8 - 2 - 6 = 0.
                        raw[bit / 8] |= static_cast<std::uint8_t>(value << (8 - shape.bitDepth - bit % 8));
                    }
                }
            }
            // Filter types cycle 0 to 4 by row over all passes, so every filter meets every pass.
            // firstFilter replaces only row 0.
            const auto filter = static_cast<std::uint8_t>(rowIndex == 0 && shape.firstFilter >= 0 ? shape.firstFilter
                                                                                                  : rowIndex % 5);
            out.push_back(filter);
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const std::uint8_t left = i >= pixelBytes ? raw[i - pixelBytes] : 0;
                const std::uint8_t aboveLeft = i >= pixelBytes ? prior[i - pixelBytes] : 0;
                // The byte subtraction wraps modulo 256, as PNG filtering requires.
                out.push_back(static_cast<std::uint8_t>(raw[i] - Predict(filter, left, prior[i], aboveLeft)));
            }
            // Prediction uses the previous row's raw bytes, not its filtered bytes.
            prior = raw;
        }
    }
    for (std::size_t missing = 0; missing < shape.rowsMissing; ++missing) {
        // Without interlacing every row is as long.
        const std::size_t lastRowBytes = (shape.width * bitsPerPixel + 7) / 8 + 1;
        // Taking the min keeps the size from going below zero when more rows are asked for than
        // exist.
        out.resize(out.size() - std::min(out.size(), lastRowBytes));
    }
    return out;
}

// compressBound gives the largest size the output can reach. The buffer is cut to what compress2
// used at level 9. A failure is reported through gtest, but the buffer is still returned.
Bytes Compress(const Bytes& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

Bytes Ihdr(const PngShape& shape)
{
    // Width and height fill the first 8 bytes, big-endian. Compression and filter method stay 0,
    // and the interlace method is 0 or 1.
    Bytes data = {0, 0, 0, 0, 0, 0, 0, 0, shape.bitDepth, shape.colourType, 0, 0, static_cast<std::uint8_t>(shape.interlaced)};
    testing::PutBigEndian32(data.data(), shape.width);
    testing::PutBigEndian32(data.data() + 4, shape.height);
    return data;
}

/// The chunks between IHDR and the image data: a palette, tRNS and an ancillary chunk to skip.
Bytes ChunksBeforeImage(const PngShape& shape)
{
    // Every built PNG gets this tEXt chunk first: 10 data bytes plus 12 makes 22. Together with 8
    // for the signature and 25 for IHDR, that is why tests find the next chunk at 8 + 25 + 22.
    Bytes out = PngChunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    const unsigned samples = SamplesOf(shape.colourType);
    if (shape.colourType == kPalette) {
        Bytes palette;
        // Three bytes to an entry, with values not otherwise tied to the pixels.
        for (std::size_t i = 0; i < PaletteEntries(shape); ++i) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                palette.push_back(static_cast<std::uint8_t>(Scramble(static_cast<std::uint32_t>(i), 99, c)));
            }
        }
        const Bytes plte = PngChunk("PLTE", palette);
        out.insert(out.end(), plte.begin(), plte.end());
    }
    if (shape.transparency) {
        Bytes trns;
        if (shape.colourType == kPalette) {
            // Alphas for the first half of the palette and one more; the rest stay opaque.
            for (std::size_t i = 0; i < PaletteEntries(shape) / 2 + 1; ++i) {
                trns.push_back(static_cast<std::uint8_t>(Scramble(static_cast<std::uint32_t>(i), 77, 0)));
            }
        } else {
            // Each key sample takes two big-endian bytes whatever the bit depth, so a grey key is
            // 2 bytes and an RGB key 6.
            for (unsigned c = 0; c < samples; ++c) {
                const std::uint32_t key = SampleAt(shape, 0, 0, c);
                trns.insert(trns.end(), {static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)});
            }
        }
        const Bytes chunk = PngChunk("tRNS", trns);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

// Splits the compressed stream into IDAT chunks of idatBytes each; the last may be shorter. An
// empty stream produces no IDAT chunk at all.
Bytes IdatChunks(const Bytes& compressed, std::size_t idatBytes)
{
    Bytes out;
    const std::size_t piece = idatBytes == 0 ? compressed.size() : idatBytes;
    for (std::size_t at = 0; at < compressed.size(); at += piece) {
        const auto start = compressed.begin() + static_cast<std::ptrdiff_t>(at);
        const Bytes chunk = PngChunk("IDAT", Bytes(start, start + static_cast<std::ptrdiff_t>(
                                                                     std::min(piece, compressed.size() - at))));
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

/// A whole PNG from its parts; each part is whole chunks.
Bytes Png(const Bytes& ihdr, const Bytes& before, const Bytes& image)
{
    // Adds IHDR first and IEND last around the given chunks, behind the signature.
    Bytes png = testing::kPngSignature;
    for (const Bytes& part : {PngChunk("IHDR", ihdr), before, image, PngChunk("IEND", {})}) {
        png.insert(png.end(), part.begin(), part.end());
    }
    return png;
}

Bytes Png(const PngShape& shape)
{
    // The usual build path: rows filtered, compressed at level 9, then split into IDAT chunks.
    return Png(Ihdr(shape), ChunksBeforeImage(shape), IdatChunks(Compress(FilteredRows(shape)), shape.idatBytes));
}

std::string Describe(const PngShape& shape)
{
    // Indexed by colour type; the "?" entries fill types 1 and 5, which PNG does not define.
    static const char* const kNames[] = {"grey", "?", "RGB", "palette", "grey+alpha", "?", "RGBA"};
    return std::string(kNames[shape.colourType]) + " " + std::to_string(shape.bitDepth) + "-bit " +
           std::to_string(shape.width) + "x" + std::to_string(shape.height) + (shape.interlaced ? " Adam7" : "") +
           (shape.transparency ? " tRNS" : "") +
           (shape.idatBytes != 0 ? " in IDATs of " + std::to_string(shape.idatBytes) + " bytes" : "");
}

// stb_image decodes the same bytes as the reference. On a mismatch it reports only the first
// differing byte, as a pixel and a channel. Byte 57 of a 13-wide picture is pixel 57 / 4 = 14, at
// x 14 % 13 = 1, y 14 / 13 = 1, channel 57 % 4 = 1.
void ExpectAsStbReadsIt(const Bytes& png, const std::string& what)
{
    std::string failure;
    const std::optional<Image> reference = testing::StbReference(png, &failure);
    // When stb_image refuses a built PNG, the shape is at fault rather than the reader, so no
    // comparison follows.
    ASSERT_TRUE(reference) << what << ": stb_image refused it: " << failure;
    const Bytes& expected = reference->rgba;
    const std::uint32_t width = reference->width;
    const std::uint32_t height = reference->height;
    const Picture picture = ReadPicture(png.data(), png.size());
    EXPECT_EQ(picture.format, "PNG") << what;
    EXPECT_EQ(picture.image.width, width) << what;
    EXPECT_EQ(picture.image.height, height) << what;
    if (picture.image.rgba != expected) {
        const auto [ours, theirs] = std::mismatch(picture.image.rgba.begin(), picture.image.rgba.end(),
                                                  expected.begin(), expected.end());
        const auto at = static_cast<std::size_t>(ours - picture.image.rgba.begin());
        ADD_FAILURE() << what << ": pixel " << at / 4 % width << ", " << at / 4 / width << " channel " << at % 4
                      << " is " << int{*ours} << ", stb_image reads " << int{*theirs};
    }
}

// Builds every combination: 11 depths of the kinds that take tRNS, times 24 variants, plus 4
// depths of the kinds with alpha, times 12, makes 312 PNGs. Each must decode to exactly
// stb_image's bytes.
TEST(PngReader, ReadsEveryKindAsStbImageDoes)
{
    struct Kind {
        std::uint8_t colourType;
        std::vector<std::uint8_t> depths;
        bool takesTransparency;
    };
    const Kind kinds[] = {
        {kGrey, {1, 2, 4, 8, 16}, true}, {kRgb, {8, 16}, true},        {kPalette, {1, 2, 4, 8}, true},
        {kGreyAlpha, {8, 16}, false},    {kRgba, {8, 16}, false},
    };
    // 13 x 7 gives Adam7 passes of odd sizes; 1 x 1 and 2 x 9 leave passes empty.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{13, 7}, {1, 1}, {2, 9}};
    for (const Kind& kind : kinds) {
        for (const std::uint8_t depth : kind.depths) {
            for (const bool interlaced : {false, true}) {
                for (const bool transparency : {false, true}) {
                    // Grey+alpha and RGBA already carry alpha; NamesWhatIsWrong shows a tRNS chunk
                    // in them is refused.
                    if (transparency && !kind.takesTransparency) {
                        continue;
                    }
                    // Five-byte IDATs split the compressed stream at arbitrary places, including
                    // inside the zlib header.
                    for (const std::size_t idatBytes : {std::size_t{0}, std::size_t{5}}) {
                        for (const auto& [width, height] : sizes) {
                            PngShape shape;
                            shape.colourType = kind.colourType;
                            shape.bitDepth = depth;
                            shape.interlaced = interlaced;
                            shape.transparency = transparency;
                            shape.idatBytes = idatBytes;
                            shape.width = width;
                            shape.height = height;
                            ExpectAsStbReadsIt(Png(shape), Describe(shape));
                        }
                    }
                }
            }
        }
    }
}

TEST(PngReader, ReadsThePngFixturesAsStbImageDoes)
{
    namespace fixtures = kestrin::testing::fixtures;
    // Holds references to the fixture vectors, which outlive the loop.
    const std::pair<const char*, const Bytes&> pictures[] = {
        {"png16", fixtures::png16},
        {"pngGrey", fixtures::pngGrey},
        {"pngPalette", fixtures::pngPalette},
        {"pngInterlaced", fixtures::pngInterlaced},
        {"pngPaletteAlpha", fixtures::pngPaletteAlpha},
    };
    for (const auto& [name, png] : pictures) {
        ExpectAsStbReadsIt(png, name);
    }
}

// Counts allocations while a 300 x 200 RGBA picture decodes, interlaced and not: the output plus a
// small working set.
TEST(PngReader, KeepsLittleBesidesThePicture)
{
    PngShape shape;
    shape.colourType = kRgba;
    shape.width = 300;
    shape.height = 200;
    for (const bool interlaced : {false, true}) {
        shape.interlaced = interlaced;
        const Bytes png = Png(shape);
        // The picture's own buffer: 300 x 200 x 4 = 240000 bytes.
        const std::size_t pictureBytes = std::size_t{shape.width} * shape.height * 4;
        // One filtered row of 1 + 1200 = 1201 bytes, including the filter byte.
        const std::size_t rowBytes = 1 + shape.width * 4;
        testing::StartWatchingAllocations();
        const Picture picture = ReadPicture(png.data(), png.size());
        const testing::Allocations taken = testing::StopWatchingAllocations();
        ASSERT_EQ(picture.image.rgba.size(), pictureBytes);
        // The picture itself, two rows of filtered data, and a few small things.
        EXPECT_EQ(taken.largest, pictureBytes) << Describe(shape);
        EXPECT_LE(taken.bytes, pictureBytes + 2 * rowBytes + 1024) << Describe(shape);
        // The limit on decoding memory counts all of it, zlib's state besides.
        EXPECT_EQ(testing::CheckDecodingLimitCounts(png, taken.bytes, 128 << 10), "") << Describe(shape);
    }
}

// ---------------------------------------------------------------------------
// Damaged PNGs.

Bytes WithIhdrByte(std::size_t offset, std::uint8_t value)
{
    // The default shape's IHDR with one byte changed, and that shape's image data behind it. No
    // tEXt chunk is added. Byte 8 is the depth, 9 the colour type, 10 to 12 the methods, and 0 to
    // 3 the width.
    Bytes ihdr = Ihdr({});
    ihdr[offset] = value;
    return Png(ihdr, {}, IdatChunks(Compress(FilteredRows({})), 0));
}

Bytes Cut(const Bytes& bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// first is taken by value, so the result is a new vector and neither operand changes.
Bytes operator+(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(PngReader, NamesWhatIsWrong)
{
    const PngShape rgb;
    const Bytes good = Png(rgb);
    const Bytes ihdr = Ihdr(rgb);
    const Bytes compressed = Compress(FilteredRows(rgb));
    const Bytes idat = IdatChunks(compressed, 0);
    // 8 for the signature, 25 for IHDR (13 + 12) and 22 for tEXt (10 + 12) give 55.
    const std::size_t idatAt = 8 + 25 + 22; // behind the signature, IHDR and the tEXt chunk
    ASSERT_EQ(std::string(good.begin() + idatAt + 4, good.begin() + idatAt + 8), "IDAT");

    Bytes badCrc = good;
    // Bytes 8 and on from idatAt are the chunk's data. Flipping a bit of the second one leaves the
    // stored CRC wrong.
    badCrc[idatAt + 10] ^= 1;
    Bytes corruptDeflate = compressed;
    // Bytes 0 and 1 are the zlib header. 0xFF in the first deflate byte sets the two block-type
    // bits to 11, a type deflate reserves.
    corruptDeflate[2] = 0xFF; // a block type that does not exist
    PngShape badFilter = rgb;
    badFilter.firstFilter = 5;
    PngShape shortData = rgb;
    shortData.rowsMissing = 2;
    PngShape paletted;
    paletted.colourType = kPalette;
    // 4-bit palette pictures have 16 colours, so their PLTE chunk is 48 + 12 = 60 bytes.
    paletted.bitDepth = 4;
    Bytes smallPalette = Png(paletted);
    // The palette's 16 colours cut to 3: pixels use colours past them.
    const std::size_t plteAt = 8 + 25 + 22;
    ASSERT_EQ(std::string(smallPalette.begin() + plteAt + 4, smallPalette.begin() + plteAt + 8), "PLTE");
    const Bytes threeColours = PngChunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Removes the whole 60-byte PLTE chunk, length, type and CRC included, and puts a 3-colour one
    // in its place.
    smallPalette.erase(smallPalette.begin() + plteAt, smallPalette.begin() + plteAt + 12 + 48);
    smallPalette.insert(smallPalette.begin() + plteAt, threeColours.begin(), threeColours.end());
    const Bytes palette4 = PngChunk("PLTE", Bytes(12, 0x80));
    // A palette is only a suggestion in an RGB picture, but must still come first.
    Bytes paletteAfterData = good;
    // Inserted 12 bytes from the end, ahead of IEND, so the PLTE chunk follows the image data.
    paletteAfterData.insert(paletteAfterData.end() - 12, palette4.begin(), palette4.end());
    Bytes hugeChunk = good;
    // The high byte of IDAT's length: 0x7F gives at least 2130706432, which the expected message
    // begins with.
    hugeChunk[idatAt] = 0x7F; // claims nearly 2 GiB
    Bytes tooLongChunk = good;
    // 0x80 gives at least 2147483648, above PNG's chunk length limit of 2^31 - 1, so the fault is
    // the length itself, not a cut.
    tooLongChunk[idatAt] = 0x80; // more than any chunk may hold

    PngShape rgba;
    rgba.colourType = kRgba;
    struct Case {
        const char* what;
        Bytes png;
        const char* reason;
    };
    const Case cases[] = {
        {"cut in its IHDR", Cut(good, 20), "the PNG picture is cut off: it ends in its header"},
        {"nothing but the signature", Cut(good, 8), "the PNG picture is cut off: it ends in its header"},
        {"cut in its image data", Cut(good, idatAt + 20), "the PNG picture is cut off"},
        {"without IEND", Cut(good, good.size() - 12), "cut off: it ends before its IEND chunk"},
        {"a chunk claiming nearly 2 GiB", hugeChunk, "cut off: its IDAT chunk of 2130706"},
        {"a chunk claiming 2 GiB", tooLongChunk, "damaged: its IDAT chunk claims 2147483"},
        {"a CRC that does not match", badCrc, "damaged: the CRC of its IDAT chunk"},
        {"a filter type that does not exist", Png(badFilter), "damaged: row 0 of its image data has filter type 5"},
        {"corrupt compressed data", Png(ihdr, {}, IdatChunks(corruptDeflate, 0)),
         "damaged: its compressed image data is corrupt"},
        {"too little image data", Png(shortData), "damaged: too little image data: it ends after 5 of its 7 rows"},
        {"no image data", Png(ihdr, {}, {}), "damaged: it holds no image data"},
        {"bit depth 3", WithIhdrByte(8, 3), "3 bits a sample, which RGB pictures cannot have"},
        {"RGB at 4 bits", WithIhdrByte(8, 4), "4 bits a sample, which RGB pictures cannot have"},
        {"colour type 1", WithIhdrByte(9, 1), "colour type 1, which does not exist"},
        {"compression method 1", WithIhdrByte(10, 1), "compression or filter method that does not exist"},
        {"filter method 1", WithIhdrByte(11, 1), "compression or filter method that does not exist"},
        {"interlace method 2", WithIhdrByte(12, 2), "interlace method 2, which does not exist"},
        {"width 0", WithIhdrByte(3, 0), "no pixels"},
        {"width over 2^31", WithIhdrByte(0, 0x80), "more than PNG allows"},
        {"IHDR of 12 bytes", Png(Cut(ihdr, 12), {}, idat), "its IHDR chunk holds 12 bytes, not 13"},
        {"no IHDR first", Cut(good, 8) + idat, "it starts with a IDAT chunk, not IHDR"},
        {"two IHDR chunks", Png(ihdr, PngChunk("IHDR", ihdr), idat), "it has two IHDR chunks"},
        {"a critical chunk not known", Png(ihdr, PngChunk("QUUX", {1}), idat),
         "a QUUX chunk, which is not known here"},
        {"a chunk type not of letters", Png(ihdr, PngChunk("QU1X", {1}), idat), "is not four letters"},
        {"paletted without a palette", Png(Ihdr(paletted), {}, IdatChunks(Compress(FilteredRows(paletted)), 0)),
         "paletted but has no palette"},
        {"a pixel past the palette", smallPalette, "of a palette of 3"},
        {"a palette of 257 colours", Png(Ihdr(paletted), PngChunk("PLTE", Bytes(257 * 3, 1)), idat),
         "its PLTE chunk of 771 bytes is not 1 to 256 colours"},
        {"a palette after the image data", paletteAfterData, "its PLTE chunk comes after its image data"},
        {"tRNS with more alphas than colours",
         Png(Ihdr(paletted), [&] {
             // Builds a 4-colour palette followed by a tRNS chunk with five alphas.
             Bytes chunks = palette4;
             const Bytes trns = PngChunk("tRNS", Bytes(5, 0));
             chunks.insert(chunks.end(), trns.begin(), trns.end());
             return chunks;
         }(), idat),
         "5 alphas for a palette of 4 colours"},
        {"tRNS before the palette", Png(Ihdr(paletted), PngChunk("tRNS", {0}), idat),
         "its tRNS chunk comes before its palette"},
        {"tRNS in an RGBA picture", Png(Ihdr(rgba), PngChunk("tRNS", Bytes(6, 0)), idat), "has alpha already"},
        {"an RGB key of 2 bytes", Png(ihdr, PngChunk("tRNS", Bytes(2, 0)), idat), "tRNS chunk holds 2 bytes, not 6"},
    };
    // Only a substring of each error is required, so the rest of the wording may change.
    for (const Case& c : cases) {
        const std::string error = PictureError(c.png);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

TEST(PngReader, TakesNoRoomForWhatAChunkOnlyClaims)
{
    // The image data's chunk claims nearly 2 GiB of a file of a few hundred bytes.
    Bytes png = Png(PngShape{});
    // The high byte of the IDAT length, the same offset of 55 as in NamesWhatIsWrong.
    png[8 + 25 + 22] = 0x7F;
    testing::StartWatchingAllocations();
    const std::string error = PictureError(png);
    const testing::Allocations taken = testing::StopWatchingAllocations();
    EXPECT_NE(error.find("cut off"), std::string::npos) << error;
    // The largest allocation stays under 64 KiB, so the claimed length was not used to size a
    // buffer.
    EXPECT_LT(taken.largest, std::size_t{64} << 10);
}

// Deflate inflates at most 1032 times: a picture whose image data cannot
// fill it is refused before its pixels take any memory.
TEST(PngReader, TakesNoRoomForPixelsItsImageDataCannotHold)
{
    // 16384 x 4096 RGBA decodes to 256 MiB, the most the default limits allow, so only the amount
    // of image data can refuse it.
    PngShape rgba16k;
    rgba16k.colourType = kRgba;
    rgba16k.width = 16384;
    rgba16k.height = 4096;
    PngShape interlaced16;
    interlaced16.colourType = kRgba;
    interlaced16.bitDepth = 16;
    interlaced16.interlaced = true;
    interlaced16.width = 7000;
    interlaced16.height = 4000;
    PngShape grey4k;
    grey4k.colourType = kGrey;
    grey4k.width = 4096;
    grey4k.height = 4096;
    // zlib's encoding of one byte: 9 bytes, which inflate to at most 9 x 1032 = 9288. That is far
    // below the 4096 rows of 1 + 65536 bytes the header calls for.
    const Bytes oneByte = IdatChunks(Compress({0}), 0);
    Bytes cutOff = IdatChunks(Bytes(64, 0x55), 0);
    // Byte 3 is the low byte of the chunk's length.
    cutOff[3] = 0xFF; // claims 255 bytes of its 64

    struct Case {
        const char* what;
        Bytes png;
        const char* reason;
    };
    const Case cases[] = {
        {"66 bytes claiming 16384 x 4096", Png(Ihdr(rgba16k), {}, oneByte),
         "cut off or damaged: its 9 bytes of image data are too few for 16384 x 4096 pixels"},
        {"no image data", Png(Ihdr(rgba16k), {}, {}), "damaged: it holds no image data"},
        {"interlaced at 16 bits", Png(Ihdr(interlaced16), {}, oneByte), "too few for 7000 x 4000 pixels"},
        // 16 KiB of text would be room for 16 MiB, but only image data counts.
        {"beside a large text chunk", Png(Ihdr(grey4k), PngChunk("tEXt", Bytes(16384, 'a')), oneByte),
         "its 9 bytes of image data are too few"},
        {"cut off in its image data", Cut(Png(Ihdr(rgba16k), {}, cutOff), 8 + 25 + 40), "its 40 bytes of image data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::StartWatchingAllocations();
        const std::string error = PictureError(c.png);
        const testing::Allocations taken = testing::StopWatchingAllocations();
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The bound grows with the file, not the claimed size: four times the bytes given, plus 16
        // KiB.
        EXPECT_LE(taken.bytes, 4 * c.png.size() + (std::size_t{16} << 10));
    }
    // 8 + 25 + (12 + 9) + 12 = 66: signature, IHDR, the one IDAT and IEND.
    EXPECT_EQ(Png(Ihdr(rgba16k), {}, oneByte).size(), 66u);
}

TEST(PngReader, SkipsAncillaryChunksAndEmptyImageDataChunks)
{
    const PngShape shape;
    // gAMA is a known ancillary chunk. In "quUx" the lowercase first letter marks it ancillary,
    // unlike the "QUUX" that NamesWhatIsWrong refuses as an unknown critical chunk.
    Bytes before = PngChunk("gAMA", {0, 0, 0xB1, 0x8F});
    const Bytes unknown = PngChunk("quUx", {1, 2, 3});
    before.insert(before.end(), unknown.begin(), unknown.end());
    // An empty IDAT ahead of the real ones, which are 7 bytes each and followed by the unknown
    // ancillary chunk.
    Bytes image = PngChunk("IDAT", {});
    const Bytes idat = IdatChunks(Compress(FilteredRows(shape)), 7);
    image.insert(image.end(), idat.begin(), idat.end());
    image.insert(image.end(), unknown.begin(), unknown.end());
    const Bytes png = Png(Ihdr(shape), before, image);
    // Png(shape) is built afresh for the data and for the size. Each build gives the same bytes,
    // and both temporaries last to the end of the full expression.
    EXPECT_EQ(ReadPicture(png.data(), png.size()).image.rgba, ReadPicture(Png(shape).data(), Png(shape).size()).image.rgba);
    // An ancillary chunk that fails its CRC is left out; the picture is whole.
    Bytes damagedText = Png(shape);
    // tEXt follows IHDR directly, at 8 + 25 = 33.
    const std::size_t textAt = 8 + 25; // behind the signature and IHDR
    ASSERT_EQ(std::string(damagedText.begin() + textAt + 4, damagedText.begin() + textAt + 8), "tEXt");
    // textAt + 9 is the second data byte. Flipping it leaves the length and type intact, so only
    // the CRC fails.
    damagedText[textAt + 9] ^= 1;
    EXPECT_EQ(ReadPicture(damagedText.data(), damagedText.size()).image.rgba,
              ReadPicture(Png(shape).data(), Png(shape).size()).image.rgba);
    // The undamaged default picture must also match stb_image exactly.
    ExpectAsStbReadsIt(Png(shape), "13 x 7 RGB");
}

} // namespace
} // namespace kestrin::texture
