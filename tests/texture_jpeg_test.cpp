// The JPEG reader: against stb_image on JPEGs of every sampling, baseline and
// progressive, with and without restart intervals; extreme coefficients
// against a floating-point inverse DCT; damaged files, each refused with its
// reason; and the memory it takes.
#include "texture/any_picture.h"

#include "allocation_watch.h"
#include "jpeg_writer.h"
#include "picture_errors.h"
#include "picture_fixtures.h"
#include "stb_reference.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::texture {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PictureError;
using testing::JpegBlock;
using testing::JpegComponentShape;
using testing::JpegShape;

/// Smooth colours, as photographs mostly are; `across` slows their change from left to right.
Image Scene(std::uint32_t width, std::uint32_t height, double across = 1, double down = 1)
{
    return testing::DrawnImage(width, height, [&](std::uint32_t x, std::uint32_t y) {
        return testing::Rgba{static_cast<std::uint8_t>(128 + 90 * std::sin(x * 0.21 * across + y * 0.05 * down)),
                             static_cast<std::uint8_t>(40 + 180 * down * y / height),
                             static_cast<std::uint8_t>(128 + 90 * std::cos(x * 0.13 * across - y * 0.17 * down)), 255};
    });
}

JpegShape Shaped(JpegShape shape, unsigned restartInterval, bool progressive)
{
    shape.restartInterval = restartInterval;
    shape.progressive = progressive;
    return shape;
}

// ---------------------------------------------------------------------------
// Against stb_image.

struct ReferenceCase {
    std::string name;
    Bytes jpeg;
    int tolerance; // in any channel: the two differ in their inverse DCT, colour conversion and upsampling
    // stb_image weighs the last pair of 4:2:2 chroma samples the wrong way
    // round, so the column it gives to the last but one is not compared.
    std::optional<std::uint32_t> columnLeftOut;

    ReferenceCase(std::string name, Bytes jpeg, int tolerance, std::optional<std::uint32_t> columnLeftOut = {})
        : name(std::move(name)), jpeg(std::move(jpeg)), tolerance(tolerance), columnLeftOut(columnLeftOut)
    {
    }
};

TEST(JpegReader, ReadsAsStbImageDoes)
{
    const Image scene = Scene(37, 29);
    JpegShape rgb = JpegShape::Colour(37, 29, 1, 1);
    rgb.adobeTransform = 0;
    JpegShape namedRgb = JpegShape::Colour(37, 29, 1, 1);
    namedRgb.components = {{'R', 1, 1}, {'G', 1, 1}, {'B', 1, 1}};
    JpegShape jfifAndAdobeRgb = rgb;
    jfifAndAdobeRgb.jfif = true;
    JpegShape fine = JpegShape::Colour(37, 29, 2, 2);
    fine.quantiser = 1;
    JpegShape coarse = JpegShape::Colour(37, 29, 2, 1);
    coarse.quantiser = 300; // 16-bit quantisation entries, in an extended frame
    const ReferenceCase cases[] = {
        {"grey", EncodeJpeg(scene, JpegShape::Grey(37, 29)), 1},
        {"444", EncodeJpeg(scene, JpegShape::Colour(37, 29, 1, 1)), 3},
        {"422", EncodeJpeg(scene, JpegShape::Colour(37, 29, 2, 1)), 3, 36},
        {"420", EncodeJpeg(scene, JpegShape::Colour(37, 29, 2, 2)), 3},
        {"420 quantiser 1", EncodeJpeg(scene, fine), 3},
        {"440", EncodeJpeg(scene, JpegShape::Colour(30, 37, 1, 2)), 4},
        // stb_image repeats each 4:1:1 chroma sample four times, this reader
        // interpolates: the colours change slowly here to keep them close.
        {"411", EncodeJpeg(Scene(45, 21, 0.1), JpegShape::Colour(45, 21, 4, 1)), 6},
        // Luma sampled four rows high: output rows wait longest for the next
        // row of units. stb_image repeats the chroma rows here too.
        {"luma 1 x 4", EncodeJpeg(Scene(21, 45, 1, 0.1), JpegShape::Colour(21, 45, 1, 4)), 6},
        {"luma 2 x 4", EncodeJpeg(Scene(37, 70, 0.1, 0.1), JpegShape::Colour(37, 70, 2, 4)), 6},
        {"422 16-bit quantisation", EncodeJpeg(scene, coarse), 3, 36},
        {"RGB by Adobe's flag", EncodeJpeg(scene, rgb), 2},
        {"RGB by name", EncodeJpeg(scene, namedRgb), 2},
        {"YCbCr by JFIF, whatever Adobe's flag says", EncodeJpeg(scene, jfifAndAdobeRgb), 3},
        {"grey restart 5", EncodeJpeg(scene, Shaped(JpegShape::Grey(37, 29), 5, false)), 1},
        {"420 restart 1", EncodeJpeg(scene, Shaped(JpegShape::Colour(37, 29, 2, 2), 1, false)), 3},
        {"420 restart 3", EncodeJpeg(scene, Shaped(JpegShape::Colour(37, 29, 2, 2), 3, false)), 3},
        {"progressive grey", EncodeJpeg(scene, Shaped(JpegShape::Grey(37, 29), 0, true)), 1},
        {"progressive 444", EncodeJpeg(scene, Shaped(JpegShape::Colour(37, 29, 1, 1), 0, true)), 3},
        {"progressive 420 restart 2", EncodeJpeg(scene, Shaped(JpegShape::Colour(37, 29, 2, 2), 2, true)), 3},
        // Written by libjpeg (through ImageMagick): optimised tables, and the
        // progressive one with successive approximation.
        {"fixture baseline", testing::fixtures::jpegBaseline, 2},
        {"fixture progressive", testing::fixtures::jpegProgressive, 2},
    };
    for (const ReferenceCase& c : cases) {
        std::string failure;
        const std::optional<Image> reference = testing::StbReference(c.jpeg, &failure);
        ASSERT_TRUE(reference) << c.name << ": stb_image refused it: " << failure;
        const Picture picture = ReadPicture(c.jpeg.data(), c.jpeg.size());
        EXPECT_EQ(picture.format, "JPEG");
        ASSERT_EQ(picture.image.width, reference->width) << c.name;
        ASSERT_EQ(picture.image.height, reference->height) << c.name;
        int worst = 0;
        for (std::size_t i = 0; i < picture.image.rgba.size(); ++i) {
            if (i / 4 % picture.image.width == c.columnLeftOut) {
                continue;
            }
            const int difference = std::abs(picture.image.rgba[i] - reference->rgba[i]);
            worst = std::max(worst, i % 4 == 3 ? difference * 256 : difference); // alpha must be equal
        }
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

TEST(JpegReader, DecidesColoursAsLibjpegDoes)
{
    // The same coefficients under every combination of the marks that
    // decide colours: each must decode to the pixels of the plain YCbCr
    // picture or to those of the plain RGB one. stb_image takes components
    // named R, G and B for RGB even in a JFIF file; libjpeg, and so nearly
    // every program, takes JFIF's word, and so does this reader.
    const auto blocks = [](std::size_t c, std::uint32_t bx, std::uint32_t by) {
        JpegBlock block{};
        block[0] = static_cast<std::int16_t>(40 * c - 30 + 9 * bx - 7 * by);
        block[1] = static_cast<std::int16_t>(20 - 10 * c);
        block[8] = static_cast<std::int16_t>(5 * c + by);
        return block;
    };
    const auto decoded = [&](const JpegShape& shape) {
        const Bytes jpeg = testing::WriteJpeg(shape, blocks);
        return ReadPicture(jpeg.data(), jpeg.size()).image.rgba;
    };
    const JpegShape plain = JpegShape::Colour(24, 16, 1, 1);
    JpegShape plainRgb = plain;
    plainRgb.adobeTransform = 0;
    const std::vector<std::uint8_t> asYCbCr = decoded(plain);
    const std::vector<std::uint8_t> asRgb = decoded(plainRgb);
    ASSERT_NE(asYCbCr, asRgb);

    const std::vector<JpegComponentShape> numbered = plain.components;
    const std::vector<JpegComponentShape> named = {{'R', 1, 1}, {'G', 1, 1}, {'B', 1, 1}};
    struct Case {
        const char* name;
        bool jfif;
        std::optional<std::uint8_t> adobeTransform;
        std::vector<JpegComponentShape> components;
        bool rgb;
    };
    const Case cases[] = {
        {"named R, G, B", false, {}, named, true},
        {"named R, G, B in a JFIF file", true, {}, named, false},
        {"Adobe's transform 0", false, 0, numbered, true},
        {"Adobe's transform 0 in a JFIF file", true, 0, numbered, false},
        {"named R, G, B, Adobe's transform 0, JFIF", true, 0, named, false},
        {"named R, G, B with Adobe's transform 1", false, 1, named, false},
        {"Adobe's transform 2 (YCCK) of three components", false, 2, named, false},
        {"JFIF with Adobe's transform 1", true, 1, numbered, false},
    };
    for (const Case& c : cases) {
        JpegShape shape = plain;
        shape.jfif = c.jfif;
        shape.adobeTransform = c.adobeTransform;
        shape.components = c.components;
        ASSERT_EQ(testing::ReadAsRgb(shape), c.rgb) << c.name << ": the writer's rule";
        EXPECT_EQ(decoded(shape), c.rgb ? asRgb : asYCbCr) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Extreme coefficients.

/// The samples of a block of dequantised coefficients, in doubles.
std::array<int, 64> ReferenceInverseDct(const JpegBlock& block)
{
    const double pi = std::acos(-1.0);
    std::array<int, 64> samples{};
    for (unsigned y = 0; y < 8; ++y) {
        for (unsigned x = 0; x < 8; ++x) {
            double sum = 0;
            for (unsigned v = 0; v < 8; ++v) {
                for (unsigned u = 0; u < 8; ++u) {
                    const double scale = (u == 0 ? std::sqrt(0.5) : 1.0) * (v == 0 ? std::sqrt(0.5) : 1.0) / 4;
                    sum += scale * block[v * 8 + u] * std::cos((2 * x + 1) * u * pi / 16) *
                           std::cos((2 * y + 1) * v * pi / 16);
                }
            }
            samples[y * 8 + x] = std::clamp(static_cast<int>(std::lround(sum + 128)), 0, 255);
        }
    }
    return samples;
}

TEST(JpegReader, DecodesExtremeCoefficientsAsTheirInverseDct)
{
    JpegShape shape = JpegShape::Grey(24, 8);
    shape.quantiser = 1;
    const Bytes jpeg = WriteJpeg(shape, [](std::size_t, std::uint32_t bx, std::uint32_t) { return testing::ExtremeBlock(bx); });
    const Picture picture = ReadPicture(jpeg.data(), jpeg.size());
    int inBetween = 0;
    for (std::uint32_t bx = 0; bx < 3; ++bx) {
        const std::array<int, 64> expected = ReferenceInverseDct(testing::ExtremeBlock(bx));
        for (std::uint32_t i = 0; i < 64; ++i) {
            const int actual = picture.image.Pixel(bx * 8 + i % 8, i / 8)[0];
            EXPECT_LE(std::abs(actual - expected[i]), 1) << "block " << bx << " sample " << i;
            inBetween += expected[i] > 0 && expected[i] < 255;
        }
    }
    EXPECT_GT(inBetween, 8); // not all clamped to black and white
}

/// FNV-1a, to name a picture's exact pixels.
std::uint64_t Checksum(const Bytes& bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

TEST(JpegReader, GivesTheSamePixelsOnEveryBuild)
{
    // The extreme 4:2:0 picture that face_texture_samples also writes: this
    // reader's pixels of it, the same natively and under Wine.
    const Bytes jpeg = testing::ExtremeJpeg();
    const Picture picture = ReadPicture(jpeg.data(), jpeg.size());
    EXPECT_EQ(Checksum(picture.image.rgba), 12167141407500103816u);
}

// ---------------------------------------------------------------------------
// Damaged and unsupported files.

/// Where the first segment of the marker (0xFF and the code) starts behind `from`.
std::size_t Find(const Bytes& jpeg, std::uint8_t marker, std::size_t from = 0)
{
    for (std::size_t i = from; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) {
            return i;
        }
    }
    ADD_FAILURE() << "no marker " << int{marker};
    return 0;
}

Bytes Cut(const Bytes& bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes Erase(Bytes bytes, std::size_t from, std::size_t to)
{
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
    return bytes;
}

Bytes Insert(Bytes bytes, std::size_t at, const Bytes& inserted)
{
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    return bytes;
}

Bytes Patched(Bytes bytes, std::size_t at, const Bytes& patch)
{
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

// What libFuzzer found against stb_image: a DHT of 440 codes behind the first
// scan, which ends in fill bytes and a stuffed zero before its last block.
const Bytes kHuffmanTableAfterScan = {
#include "jpeg_huffman_table_after_scan.inc"
};

TEST(JpegReader, RefusesDamagedAndUnsupportedFilesWithTheirReason)
{
    const Bytes baseline = EncodeJpeg(Scene(32, 16), JpegShape::Colour(32, 16, 2, 2));
    const Bytes progressive = EncodeJpeg(Scene(32, 16), Shaped(JpegShape::Colour(32, 16, 2, 2), 0, true));
    const Bytes restarts = EncodeJpeg(Scene(32, 16), Shaped(JpegShape::Colour(32, 16, 2, 2), 1, false));
    const std::size_t frame = Find(baseline, 0xC0);
    const std::size_t dht = Find(baseline, 0xC4);   // the DC table: counts at +5
    const std::size_t dqt = Find(baseline, 0xDB);
    const std::size_t sos = Find(baseline, 0xDA);
    const std::size_t firstScan = Find(progressive, 0xDA);
    const std::size_t secondScan = Find(progressive, 0xDA, firstScan + 2);
    const Bytes fullCounts(16, 0xFF);
    Bytes overfull = {0xFF, 0xC4, 0x00, 0x13, 0x11};
    overfull.insert(overfull.end(), fullCounts.begin(), fullCounts.end());
    // A DC difference of 1500 is 11 bits; the table is made to call it 12.
    JpegShape bigDc = JpegShape::Grey(8, 8);
    bigDc.quantiser = 1;
    const Bytes bigDcJpeg = WriteJpeg(bigDc, [](std::size_t, std::uint32_t, std::uint32_t) {
        JpegBlock block{};
        block[0] = 1500;
        return block;
    });
    Bytes badData = baseline;
    for (std::size_t i = sos + 14; i + 2 < badData.size(); i += 2) {
        badData[i] = 0xFF;
        badData[i + 1] = 0x00;
    }
    const Bytes cmyk = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x14, 0x08, 0x00, 0x08, 0x00, 0x08, 0x04,
                        0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0x04, 0x11, 0x00};

    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"cut in a header", Cut(baseline, dqt + 30), "the JPEG picture is cut off"},
        {"cut in its scan", Cut(baseline, baseline.size() - 40), "the JPEG picture is cut off: its image data ends early"},
        {"cut behind its frame header", Cut(baseline, sos), "the JPEG picture is cut off"},
        {"a Huffman table that is no code", Patched(baseline, dht + 5, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}),
         "code lengths do not make a code"},
        {"a Huffman table of more than 256 codes", Patched(baseline, dht + 5, fullCounts), "holds more than 256 codes"},
        {"a Huffman table of more than 256 codes after the first scan", Insert(progressive, secondScan, overfull),
         "holds more than 256 codes"},
        {"a DHT segment shorter than its table", Patched(baseline, dht + 3, {0x10}), "shorter than its Huffman tables"},
        {"image data of codes the table does not have", badData, "a code that its Huffman table does not have"},
        {"a DC difference too wide for 8 bits", Patched(bigDcJpeg, Find(bigDcJpeg, 0xC4) + 5 + 16 + 11, {12}),
         "a DC difference of 12 bits"},
        {"no quantisation table", Erase(baseline, dqt, dqt + 4 + 64 + 1), "quantisation table 0, which is not defined"},
        {"a restart marker missing", Erase(restarts, Find(restarts, 0xD0, Find(restarts, 0xDA)), Find(restarts, 0xD0, Find(restarts, 0xDA)) + 2),
         "restart marker RST0 is missing"},
        {"AC coefficients before DC", Erase(progressive, firstScan, secondScan), "comes before its DC coefficients"},
        {"a scan of a component the frame lacks", Patched(baseline, sos + 5, {9}), "which its frame does not have"},
        {"a component sampled 5 x 1", Patched(baseline, frame + 11, {0x51}), "sampling factors 5 x 1"},
        {"scans with no frame", Erase(baseline, frame, frame + 2 + 17), "its image data comes before its frame header"},
        {"libFuzzer's finding", kHuffmanTableAfterScan, "a scan's image data ends before its last block"},
        {"lossless", Patched(baseline, frame + 1, {0xC3}), "lossless JPEG pictures are not supported"},
        {"hierarchical", Patched(baseline, frame + 1, {0xC5}), "hierarchical JPEG pictures are not supported"},
        {"arithmetic-coded", Patched(baseline, frame + 1, {0xC9}), "arithmetic-coded JPEG pictures are not supported"},
        {"12 bits a sample", Patched(baseline, frame + 4, {12}), "12-bit JPEG pictures are not supported"},
        {"CMYK", cmyk, "CMYK (four-component) JPEG pictures are not supported"},
        {"height given by DNL", Patched(baseline, frame + 5, {0, 0}), "(DNL) are not supported"},
        {"start of image only", {0xFF, 0xD8}, "the JPEG picture is cut off"},
    };
    for (const Case& c : cases) {
        const std::string error = PictureError(c.bytes);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

TEST(JpegReader, ReadsFillBytesTablesBetweenScansAndAMissingEndOfImage)
{
    const Bytes progressive = EncodeJpeg(Scene(32, 16), Shaped(JpegShape::Colour(32, 16, 2, 2), 0, true));
    const std::vector<std::uint8_t> expected = ReadPicture(progressive.data(), progressive.size()).image.rgba;
    // Fill bytes before every marker behind the first scan, the tables
    // again between scans, no end-of-image marker.
    const std::size_t firstScan = Find(progressive, 0xDA);
    const std::size_t secondScan = Find(progressive, 0xDA, firstScan + 2);
    const std::size_t dht = Find(progressive, 0xC4);
    const std::size_t sof = Find(progressive, 0xC2);
    Bytes tables(progressive.begin() + static_cast<std::ptrdiff_t>(Find(progressive, 0xDB)),
                 progressive.begin() + static_cast<std::ptrdiff_t>(sof));
    tables.insert(tables.end(), progressive.begin() + static_cast<std::ptrdiff_t>(dht),
                  progressive.begin() + static_cast<std::ptrdiff_t>(firstScan));
    tables.insert(tables.begin(), {0xFF, 0xFF, 0xFF});
    Bytes changed = Insert(progressive, secondScan, tables);
    changed.resize(changed.size() - 2);
    const Picture picture = ReadPicture(changed.data(), changed.size());
    EXPECT_EQ(picture.image.rgba, expected);
}

TEST(JpegReader, TakesOnlyTheColourMarksBeforeItsFirstScan)
{
    // An Adobe segment behind the image data comes too late to change what
    // the components were read as, as in libjpeg.
    const JpegShape plain = Shaped(JpegShape::Colour(24, 16, 1, 1), 0, true);
    const Bytes jpeg = EncodeJpeg(Scene(24, 16), plain);
    const Bytes adobeRgb = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    const Bytes late = Insert(jpeg, Find(jpeg, 0xDA, Find(jpeg, 0xDA) + 2), adobeRgb);
    EXPECT_EQ(ReadPicture(late.data(), late.size()).image.rgba, ReadPicture(jpeg.data(), jpeg.size()).image.rgba);
}

// ---------------------------------------------------------------------------
// EXIF orientation.

TEST(JpegReader, TurnsAPictureUprightAsItsExifOrientationSays)
{
    // Six flat blocks, A to F, stored three across and two down; each
    // orientation as picture viewers show it, in both TIFF byte orders,
    // decoded straight into the picture and through kept coefficients.
    const auto stored = [](std::size_t, std::uint32_t bx, std::uint32_t by) {
        JpegBlock block{};
        block[0] = static_cast<std::int16_t>(-100 + 40 * (by * 3 + bx)); // A darkest, F lightest
        return block;
    };
    const struct {
        unsigned orientation;
        std::uint32_t blocksWide;
        const char* blocks; // upright, row by row
    } cases[] = {
        {1, 3, "ABCDEF"}, {2, 3, "CBAFED"}, {3, 3, "FEDCBA"}, {4, 3, "DEFABC"},
        {5, 2, "ADBECF"}, {6, 2, "DAEBFC"}, {7, 2, "FCEBDA"}, {8, 2, "CFBEAD"},
    };
    JpegShape shape = JpegShape::Grey(24, 16);
    const Bytes plain = testing::WriteJpeg(shape, stored);
    const Image asStored = ReadPicture(plain.data(), plain.size()).image;
    const auto level = [&](char block) {
        return asStored.Pixel((block - 'A') % 3 * 8 + 4, (block - 'A') / 3 * 8 + 4)[0];
    };
    for (const bool bigEndian : {false, true}) {
        for (const auto& c : cases) {
            shape.exifOrientation = c.orientation;
            shape.exifBigEndian = bigEndian;
            shape.progressive = c.orientation % 2 == 0;
            const Bytes jpeg = testing::WriteJpeg(shape, stored);
            const std::string name = "orientation " + std::to_string(c.orientation) + (bigEndian ? " (MM)" : " (II)") +
                                     (shape.progressive ? ", progressive" : "");
            const Picture picture = ReadPicture(jpeg.data(), jpeg.size());
            ASSERT_EQ(picture.image.width, c.blocksWide * 8) << name;
            ASSERT_EQ(picture.image.height, 48 / c.blocksWide) << name;
            EXPECT_EQ(picture.orientation, c.orientation) << name;
            for (std::uint32_t i = 0; i < 6; ++i) {
                // Each block's every pixel: a flat block stays flat wherever it goes.
                for (std::uint32_t y = 0; y < 8; ++y) {
                    for (std::uint32_t x = 0; x < 8; ++x) {
                        const std::uint8_t* pixel =
                            picture.image.Pixel(i % c.blocksWide * 8 + x, i / c.blocksWide * 8 + y);
                        ASSERT_EQ(pixel[0], level(c.blocks[i]))
                            << name << ", block " << i << " (" << x << ", " << y << ")";
                    }
                }
            }
            const PictureHeader header = ReadPictureHeader(jpeg.data(), jpeg.size());
            EXPECT_EQ(header.width, picture.image.width) << name;
            EXPECT_EQ(header.height, picture.image.height) << name;
            EXPECT_EQ(header.orientation, c.orientation) << name;
        }
    }
}

TEST(JpegReader, TakesNoOrientationFromExifDataItCannotRead)
{
    // A picture is never refused for its EXIF data: what cannot be read
    // leaves the picture as it is stored.
    const auto blocks = [](std::size_t, std::uint32_t, std::uint32_t) { return JpegBlock{}; };
    JpegShape shape = JpegShape::Grey(24, 16);
    shape.exifOrientation = 6;
    const Bytes turned = testing::WriteJpeg(shape, blocks);
    shape.exifOrientation = 9;
    const Bytes outOfRange = testing::WriteJpeg(shape, blocks);
    // Offsets in the EXIF data: "Exif" and two zeros, then the TIFF data.
    const std::size_t tiff = Find(turned, 0xE1) + 2 + 2 + 6;
    const struct {
        const char* what;
        Bytes jpeg;
    } cases[] = {
        {"an orientation of 9", outOfRange},
        {"a byte order of neither kind", Patched(turned, tiff, {'X', 'X'})},
        {"a first directory past the segment's end", Patched(turned, tiff + 4, {0x00, 0x00, 0x00, 0x7F})},
        {"an orientation that is no SHORT", Patched(turned, tiff + 8 + 2 + 12 + 2, {4})},
    };
    ASSERT_EQ(ReadPicture(turned.data(), turned.size()).orientation, 6u);
    for (const auto& c : cases) {
        const Picture picture = ReadPicture(c.jpeg.data(), c.jpeg.size());
        EXPECT_EQ(picture.orientation, 1u) << c.what;
        EXPECT_EQ(picture.image.width, 24u) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Memory.

TEST(JpegReader, DecodesABaselinePictureStraightIntoItsPixels)
{
    const Bytes jpeg = EncodeJpeg(Scene(320, 240), JpegShape::Colour(320, 240, 2, 2));
    const std::size_t pictureBytes = std::size_t{320} * 240 * 4;
    testing::StartWatchingAllocations();
    const Picture picture = ReadPicture(jpeg.data(), jpeg.size());
    const testing::Allocations taken = testing::StopWatchingAllocations();
    ASSERT_EQ(picture.image.rgba.size(), pictureBytes);
    EXPECT_EQ(taken.largest, pictureBytes);
    // Besides the picture: a row of blocks per component and the tables.
    EXPECT_LE(taken.bytes, pictureBytes + (std::size_t{32} << 10));
}

TEST(JpegReader, TakesNoRoomForWhatAFrameOnlyClaims)
{
    for (const bool progressive : {false, true}) {
        // 8192 x 8192, the largest picture read, in a file of a few hundred bytes.
        Bytes jpeg = EncodeJpeg(Scene(8, 8), Shaped(JpegShape::Colour(8, 8, 2, 2), 0, progressive));
        jpeg = Patched(jpeg, Find(jpeg, progressive ? 0xC2 : 0xC0) + 5, {0x20, 0x00, 0x20, 0x00});
        testing::StartWatchingAllocations();
        const std::string error = PictureError(jpeg);
        const testing::Allocations taken = testing::StopWatchingAllocations();
        EXPECT_NE(error.find("cannot hold the image data of 8192 x 8192 pixels"), std::string::npos) << error;
        EXPECT_LT(taken.bytes, std::size_t{64} << 10) << "progressive: " << progressive;
    }
}

TEST(JpegReader, CountsItsCoefficientsInTheMemoryLimit)
{
    // A picture decoded in one interleaved scan goes straight into its
    // pixels; a progressive one keeps 128 bytes of coefficients a block and
    // component until its last scan; one turned on its side by its EXIF
    // orientation is written upright as it is decoded, without a second
    // picture. The limit counts what each takes.
    const auto TurnedOnItsSide = [](JpegShape shape) {
        shape.exifOrientation = 8;
        return shape;
    };
    struct Case {
        const char* name;
        JpegShape shape;
    };
    const Case cases[] = {
        {"baseline 4:2:0", JpegShape::Colour(320, 192, 2, 2)},
        {"progressive 4:4:4", Shaped(JpegShape::Colour(320, 192, 1, 1), 0, true)},
        {"progressive 4:2:0", Shaped(JpegShape::Colour(320, 192, 2, 2), 0, true)},
        {"progressive grey", Shaped(JpegShape::Grey(320, 192), 0, true)},
        {"baseline turned on its side", TurnedOnItsSide(JpegShape::Colour(320, 192, 2, 2))},
        {"progressive turned on its side", TurnedOnItsSide(Shaped(JpegShape::Colour(320, 192, 1, 1), 0, true))},
    };
    for (const Case& c : cases) {
        const Bytes jpeg = EncodeJpeg(Scene(320, 192), c.shape);
        testing::StartWatchingAllocations();
        const Picture picture = ReadPicture(jpeg.data(), jpeg.size());
        const testing::Allocations taken = testing::StopWatchingAllocations();
        ASSERT_EQ(picture.image.width * picture.image.height, 320u * 192) << c.name;
        EXPECT_EQ(testing::CheckDecodingLimitCounts(jpeg, taken.bytes, 96 << 10), "") << c.name;
    }
}

// ---------------------------------------------------------------------------
// Work.

TEST(JpegReader, RefusesScansThatDecodeItsBlocksOverAndOverFromTheirHeaders)
{
    // 883 scans in about 200 KB, each decoding each of a million blocks:
    // refused from the scan headers, before the picture takes its memory.
    const Bytes many = testing::ManyScanJpeg(8192);
    EXPECT_LT(many.size(), std::size_t{300} << 10);
    testing::StartWatchingAllocations();
    const std::string error = PictureError(many);
    const testing::Allocations taken = testing::StopWatchingAllocations();
    EXPECT_NE(error.find("the JPEG picture needs too much work to decode: its 883 scans would decode its 1048576 "
                         "blocks 925892608 times in all"),
              std::string::npos)
        << error;
    EXPECT_LT(taken.bytes, std::size_t{64} << 10);
    EXPECT_EQ(testing::PictureHeaderError(many), error);

    // The same 883 scans of a small picture cost no more than its file
    // holds: each is decoded.
    const Bytes small = testing::ManyScanJpeg(64);
    const Picture picture = ReadPicture(small.data(), small.size());
    ASSERT_EQ(picture.image.rgba.size(), std::size_t{64} * 64 * 4);
    for (std::size_t i = 0; i < picture.image.rgba.size(); i += 4) {
        ASSERT_EQ(picture.image.rgba[i], 128) << "pixel " << i / 4;
        ASSERT_EQ(picture.image.rgba[i + 3], 255) << "pixel " << i / 4;
    }
}

} // namespace
} // namespace kestrin::texture
