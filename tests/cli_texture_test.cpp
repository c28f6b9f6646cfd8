// kestrin-cli texture and extract, and convert from a picture: what each
// makes of every kind of input, how it refuses bad input, and that inputs are
// only ever read and outputs are whole or absent.
#include "cli/dds_analysis.h"
#include "engine/file_error.h"
#include "texture/face_texture.h"
#include "texture/any_picture.h"

#include "cli_run.h"
#include "dds_files.h"
#include "faulty_file_system.h"
#include "jpeg_writer.h"
#include "packed_files.h"
#include "picture_fixtures.h"
#include "png_chunks.h"
#include "reference_conversion.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrin {
namespace {

using testing::Bytes;
using testing::ContainerHolding;
using testing::DdsFields;
using testing::FaceTexture;
using testing::FaultyFileSystem;
using testing::Head;
using testing::Join;
using testing::Le;
using testing::MakeDds;
using testing::ReadFile;
using testing::ReferenceConvert;
using testing::Repeat;
using testing::RunCli;
using testing::StockTexture;
using testing::TempFolder;
using testing::Text;
using testing::Utf8;
using testing::WriteFile;

/// A smooth picture with some alpha, so that resizing and encoding have work to do.
texture::Image Gradient(std::uint32_t width, std::uint32_t height)
{
    // Each pixel takes four bytes, so the buffer holds width * height * 4 bytes. The product is
    // formed in size_t so it does not overflow 32 bits.
    texture::Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = image.Pixel(x, y);
            // Red and green rise along each axis, and x * 255 / width stays below 255: width 300
            // with x 299 gives 254. Blue wraps every 256 steps of x + y. Alpha falls from 255 to
            // 192 across each run of 64 columns, so every channel varies.
            pixel[0] = static_cast<std::uint8_t>(x * 255 / width);
            pixel[1] = static_cast<std::uint8_t>(y * 255 / height);
            pixel[2] = static_cast<std::uint8_t>((x + y) % 256);
            pixel[3] = static_cast<std::uint8_t>(255 - x % 64);
        }
    }
    return image;
}

Bytes Png(std::uint32_t width, std::uint32_t height)
{
    // The library's own PNG writer encodes the gradient, so every size a test needs is made on the
    // fly.
    return texture::EncodePicture(Gradient(width, height), texture::PictureKind::Png);
}

/// A whole PNG whose compressed pixels are overwritten with noise.
Bytes CorruptPng()
{
    // The search finds the chunk type IDAT. Writing starts past that type and the stream's
    // two-byte zlib header and runs up to 40 bytes after the type. The signature and the header
    // chunk stay whole, so the file is still seen as a PNG, but its pixels cannot be decoded.
    Bytes png = Png(64, 64);
    const Bytes idat = Text("IDAT");
    const auto at = std::search(png.begin(), png.end(), idat.begin(), idat.end()) - png.begin();
    for (std::ptrdiff_t i = at + 6; i < at + 40; ++i) {
        png[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 97);
    }
    return png;
}

// A texture in a format the tools do not decode, which every command must refuse with a message
// naming BC7.
Bytes Bc7Texture()
{
    DdsFields fields;
    fields.dxgiFormat = 98; // BC7_UNORM
    return MakeDds(fields);
}

/// 1024 x 1024 DXT5 with all eleven mip levels, which a repair keeps the top-level blocks of.
Bytes MipMappedDxt5()
{
    DdsFields fields;
    fields.mipCount = 11;
    fields.surfaceBytes = 1398128;
    return MakeDds(fields);
}

/// A container as the game holds it: size fields, the texture, and nothing behind it.

struct Decoded {
    // Width and height in pixels, as the texture library decodes them.
    std::uint32_t width;
    std::uint32_t height;
};

Decoded DecodedSize(const Bytes& picture)
{
    // Outputs are judged by their decoded size, so a test does not depend on how the library chose
    // to encode them.
    const texture::Picture decoded = texture::ReadPicture(picture.data(), picture.size());
    return {decoded.image.width, decoded.image.height};
}

bool IsReadyFaceTexture(const Bytes& bytes)
{
    // A ready face texture must have exactly kFaceTextureBytes bytes and must pass the DDS
    // analysis that inspect reports from. A file of the right size that fails that analysis does
    // not count.
    return bytes.size() == kFaceTextureBytes &&
           cli::InspectDds(bytes.data(), bytes.size(), static_cast<std::int64_t>(bytes.size())).Ready();
}

/// The command line with every file name put in `folder`: all but the
/// command, the options and the value of --format.
std::vector<std::string> InFolder(const TempFolder& folder, const std::vector<std::string>& arguments)
{
    std::vector<std::string> placed;
    for (const std::string& argument : arguments) {
        // The first argument is the command and is never placed; options start with '-', and the
        // word after --format is a value. Example: {"texture", "in.png", "-o", "out", "--format",
        // "jpg"} places in.png and out in the folder and keeps the other four as they are.
        const bool name = !placed.empty() && argument.front() != '-' && placed.back() != "--format";
        placed.push_back(name ? Utf8(folder / argument) : argument);
    }
    return placed;
}

// Each piece must appear somewhere in err. An empty list instead requires err to be empty, so a
// case that expects no warnings checks that the command printed nothing.
void ExpectSaid(const std::string& err, const std::vector<std::string>& words)
{
    for (const std::string& w : words) {
        EXPECT_NE(err.find(w), std::string::npos) << "missing \"" << w << "\" in:\n" << err;
    }
    if (words.empty()) {
        EXPECT_EQ(err, "");
    }
}

enum class Made {
    FaceTexture,  // a face texture that inspect calls ready
    InputAsItIs,  // the input's own bytes
    PictureOfSize // a picture of the given size
};

// One run of texture: input and output are file names in the folder, made says how the output is
// judged, size is used only for PictureOfSize, and said lists the pieces stderr must hold (empty
// meaning silent).
struct TextureCase {
    const char* name;
    const char* input;
    Bytes bytes;
    const char* output;
    Made made;
    Decoded size;
    std::vector<std::string> said;
};

class TextureCommandTest : public ::testing::TestWithParam<TextureCase> {};

TEST_P(TextureCommandTest, MakesWhatTheOutputsExtensionAsksFor)
{
    const TextureCase& c = GetParam();
    TempFolder folder;
    WriteFile(folder / c.input, c.bytes);

    const auto run = RunCli({"texture", Utf8(folder / c.input), "-o", Utf8(folder / c.output)});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectSaid(run.err, c.said);
    // The input must be unchanged after the command.
    EXPECT_EQ(ReadFile(folder / c.input), c.bytes);
    const Bytes output = ReadFile(folder / c.output);
    switch (c.made) {
    case Made::FaceTexture:
        EXPECT_TRUE(IsReadyFaceTexture(output));
        break;
    case Made::InputAsItIs:
        EXPECT_EQ(output, c.bytes);
        break;
    case Made::PictureOfSize:
        EXPECT_EQ(DecodedSize(output).width, c.size.width);
        EXPECT_EQ(DecodedSize(output).height, c.size.height);
        break;
    }
}

// Both texts describe a 300 x 200 picture, so they are used only with Png(300, 200).
const std::string kStretched = "not square (300 x 200): stretched to 1024 x 1024";
const std::string kEnlarged = "smaller than 1024 x 1024";

// The output's extension chooses what is made, in any letter case, as FACE.DDS and stock.BMP show.
// A .dds output is a ready face texture, and a ready one is copied unchanged. A picture output
// keeps the input's size, and a DDS input gives its top level.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureCommandTest,
    ::testing::Values(
        TextureCase{"ASquarePngOfTheRightSizeSilently", "face.png", Png(1024, 1024), "face.dds", Made::FaceTexture,
                    {}, {}},
        TextureCase{"AWidePngIsStretchedAndEnlarged", "wide.png", Png(300, 200), "face.dds", Made::FaceTexture, {},
                    {"warning: ", "wide.png: " + kStretched, "wide.png: " + kEnlarged + " (300 x 200): enlarged"}},
        TextureCase{"ALargerSquareIsShrunkSilently", "big.png", Png(1100, 1100), "face.dds", Made::FaceTexture, {},
                    {}},
        TextureCase{"AJpeg", "photo.jpg", testing::fixtures::jpegBaseline, "face.dds", Made::FaceTexture, {},
                    {"photo.jpg: not square (8 x 6)", "photo.jpg: " + kEnlarged + " (8 x 6)"}},
        TextureCase{"AProgressiveJpegAsPng", "photo.jpg", testing::fixtures::jpegProgressive, "photo.png",
                    Made::PictureOfSize, {8, 6}, {}},
        TextureCase{"APhotoStoredOnItsSideIsTurnedUpright", "phone.jpg", testing::SidewaysPhotoJpeg(), "face.dds",
                    Made::FaceTexture, {},
                    {"phone.jpg: turned upright as its EXIF orientation says (rotated 90 degrees clockwise)",
                     "phone.jpg: not square (16 x 24)"}},
        TextureCase{"APhotoStoredOnItsSideAsPngUpright", "phone.jpg", testing::SidewaysPhotoJpeg(), "phone.png",
                    Made::PictureOfSize, {16, 24}, {}},
        TextureCase{"APsd", "layers.psd", testing::fixtures::psd, "face.dds", Made::FaceTexture, {},
                    {"layers.psd: not square (8 x 6)"}},
        TextureCase{"AGifsFirstFrame", "moving.gif", testing::fixtures::gifTwoFrames, "frame.tga", Made::PictureOfSize,
                    {8, 6}, {}},
        TextureCase{"ATga", "face.tga", texture::EncodePicture(Gradient(64, 64), texture::PictureKind::Tga),
                    "face.dds", Made::FaceTexture, {}, {"face.tga: " + kEnlarged}},
        TextureCase{"ABmp", "face.bmp", texture::EncodePicture(Gradient(64, 64), texture::PictureKind::Bmp),
                    "FACE.DDS", Made::FaceTexture, {}, {"face.bmp: " + kEnlarged}},
        TextureCase{"TheStockDdsIsRemade", "stock.dds", StockTexture(), "face.dds", Made::FaceTexture, {},
                    {"stock.dds: " + kEnlarged + " (512 x 512)"}},
        TextureCase{"AFaceTextureIsKeptAsItIs", "ready.dds", FaceTexture(), "face.dds", Made::InputAsItIs, {}, {}},
        TextureCase{"APictureAtItsOwnSize", "wide.png", Png(300, 200), "copy.png", Made::PictureOfSize, {300, 200},
                    {}},
        TextureCase{"ADdsTopLevelAsPng", "stock.dds", StockTexture(), "stock.png", Made::PictureOfSize, {512, 512},
                    {}},
        TextureCase{"ADdsTopLevelAsTga", "stock.dds", StockTexture(), "stock.tga", Made::PictureOfSize, {512, 512},
                    {}},
        TextureCase{"ADdsTopLevelAsBmp", "stock.dds", StockTexture(), "stock.BMP", Made::PictureOfSize, {512, 512},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// PNG, TGA and BMP store pixels without loss, and the gradient carries alpha, so every output must
// decode to exactly the RGBA bytes that Gradient(40, 30) makes again.
TEST(TextureCommand, APngRoundTripKeepsEveryPixel)
{
    TempFolder folder;
    const Bytes png = Png(40, 30);
    WriteFile(folder / "in.png", png);
    for (const char* output : {"out.png", "out.tga", "out.bmp"}) {
        SCOPED_TRACE(output);
        const auto run = RunCli({"texture", Utf8(folder / "in.png"), "-o", Utf8(folder / output)});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes made = ReadFile(folder / output);
        EXPECT_EQ(texture::ReadPicture(made.data(), made.size()).image.rgba, Gradient(40, 30).rgba);
    }
}

/// Bad input of every kind the texture library tells apart.
struct BadInput {
    // Each bad input has a name for the trace, its bytes, and a piece of the reason the error must
    // give.
    const char* name;
    Bytes bytes;
    std::string reason;
};

const std::vector<BadInput>& BadInputs()
{
    // The vector is static, so it is built once and shared by every run of the bad-input test. The
    // cut-off PNG keeps only the first 60 bytes of a real one, and the Hdr input begins with a
    // Radiance HDR header.
    static const std::vector<BadInput> inputs = {
        {"ZeroBytes", Bytes{}, "empty"},
        {"NotAPicture", Text("just some words, no picture at all"), "not a picture"},
        {"ACutOffPng", Head(Png(64, 64), 60), "cut off"},
        {"ACorruptPng", CorruptPng(), "damaged"},
        {"TooLarge", testing::PngHeaderOnly(9000, 9000), "308 MiB decoded, more than"},
        {"TooWide", testing::PngHeaderOnly(16385, 16), "larger than"},
        {"Hdr", Join({Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n"), Repeat(0x80, 16)}), "HDR"},
        {"AnUnsupportedDdsFormat", Bc7Texture(), "BC7"},
    };
    return inputs;
}

/// Runs a command on a bad input named `name` in a folder of its own and
/// checks that it is refused with the name and the reason, and that nothing
/// but the inputs is left behind.
void ExpectRefused(const std::string& command, const BadInput& bad, const char* name, const char* output)
{
    // The folder also holds a container because convert takes the container first and the bad file
    // as its picture. The container is then checked to be unchanged.
    SCOPED_TRACE(command + " " + bad.name);
    TempFolder folder;
    WriteFile(folder / "face.unzlib", ContainerHolding(StockTexture()));
    WriteFile(folder / name, bad.bytes);
    std::vector<std::string> arguments = {command};
    if (command == "convert") {
        arguments.push_back(Utf8(folder / "face.unzlib"));
    }
    arguments.insert(arguments.end(), {Utf8(folder / name), "-o", Utf8(folder / output)});

    const auto run = RunCli(arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    // The error must carry the program's prefix, the bad file's name, the reason and "nothing
    // written".
    ExpectSaid(run.err, {"kestrin-cli: error: ", name, bad.reason, "nothing written"});
    EXPECT_EQ(ReadFile(folder / name), bad.bytes);
    EXPECT_EQ(ReadFile(folder / "face.unzlib"), ContainerHolding(StockTexture()));
    // The folder may hold only the container and the bad input: no output and no staging file.
    std::vector<std::string> left = {"face.unzlib", name};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(folder.Names(), left);
}

TEST(BadInput, EachCommandRefusesItNamingTheFileAndTheReason)
{
    for (const BadInput& bad : BadInputs()) {
        // The BC7 input is a DDS texture, so it gets a .dds name. Every other bad input is named
        // as a PNG.
        const bool dds = bad.reason == "BC7";
        // Each bad input is tried toward a texture output and toward a picture output.
        ExpectRefused("texture", bad, dds ? "bad.dds" : "bad.png", "face.dds");
        ExpectRefused("texture", bad, dds ? "bad.dds" : "bad.png", "face.png");
        if (!dds) { // a texture named .dds goes into the container as it is, as Create HD puts it
            ExpectRefused("convert", bad, "bad.png", "hd.unzlib");
        }
    }
}

TEST(BadInput, ExtractRefusesATextureItCannotDecodeOrFind)
{
    // The DDS magic and the standard header take 128 bytes, so only 1000 bytes of the top-level
    // surface remain.
    const Bytes cutOff = Head(StockTexture(), 128 + 1000); // inside the top level
    for (const BadInput& bad : std::vector<BadInput>{
             {"ZeroBytes", Bytes{}, "no texture magic"},
             {"NoTexture", Text("a file without a texture"), "no texture magic"},
             {"AnUnsupportedDdsFormat", ContainerHolding(Bc7Texture()), "BC7"},
             {"ACutOffTexture", ContainerHolding(cutOff), "cut off"},
         }) {
        // Every case asks for a PNG, so the top level has to be decoded. A cut-off texture is
        // refused here, while the cut-off case that asks for a .dds below is written with a
        // warning.
        ExpectRefused("extract", bad, "bad.unzlib", "face.png");
    }
}

// Converting from a picture in one command must equal making the texture first and then converting
// with it.
TEST(ConvertCommand, FromAPictureGivesTheBytesOfTextureThenConvert)
{
    TempFolder folder;
    WriteFile(folder / "face.unzlib", ContainerHolding(StockTexture()));
    WriteFile(folder / "wide.png", Png(300, 200));

    const auto made = RunCli({"texture", Utf8(folder / "wide.png"), "-o", Utf8(folder / "face.dds")});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto converted = RunCli({"convert", Utf8(folder / "face.unzlib"), Utf8(folder / "face.dds"), "-o",
                                   Utf8(folder / "two steps.unzlib")});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const auto direct = RunCli({"convert", Utf8(folder / "face.unzlib"), Utf8(folder / "wide.png"), "-o",
                                Utf8(folder / "one step.unzlib")});
    ASSERT_EQ(direct.status, 0) << direct.err;

    // Both routes give the same container, and stderr matches too, so the warnings name the
    // picture in both.
    EXPECT_EQ(ReadFile(folder / "one step.unzlib"), ReadFile(folder / "two steps.unzlib"));
    EXPECT_EQ(direct.err, made.err) << "the same warnings, naming the picture";
    EXPECT_EQ(ReadFile(folder / "one step.unzlib"),
              ReferenceConvert(ContainerHolding(StockTexture()), ReadFile(folder / "face.dds")).container);
    // Nothing is left beside the inputs and the three outputs.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.dds", "face.unzlib", "one step.unzlib",
                                                        "two steps.unzlib", "wide.png"}));
}

struct RemakeCase {
    const char* name;
    Bytes texture;
    std::vector<std::string> options;
    /// The texture that must end up in the container: as given, or remade.
    bool remade;
    std::vector<std::string> said;
};

class RemakeTest : public ::testing::TestWithParam<RemakeCase> {};

TEST_P(RemakeTest, RemakesADdsThatIsNotReadyOnlyWhenAsked)
{
    const RemakeCase& c = GetParam();
    TempFolder folder;
    WriteFile(folder / "face.unzlib", ContainerHolding(StockTexture()));
    WriteFile(folder / "given.dds", c.texture);
    // The given texture is placed as it is unless --remake is given and it is not ready.
    std::vector<std::string> arguments = {"convert", Utf8(folder / "face.unzlib"), Utf8(folder / "given.dds"), "-o",
                                          Utf8(folder / "hd.unzlib")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    const auto run = RunCli(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectSaid(run.err, c.said);
    // The expected container is built from the texture that should be placed: either the given
    // bytes, or the same library call that remakes a picture, applied to the .dds.
    const Bytes placed =
        c.remade ? texture::MakeFaceTextureFromPicture(c.texture.data(), c.texture.size()).bytes : c.texture;
    EXPECT_EQ(ReadFile(folder / "hd.unzlib"), ReferenceConvert(ContainerHolding(StockTexture()), placed).container);
    EXPECT_EQ(ReadFile(folder / "given.dds"), c.texture);
}

// Without --remake the stock texture is placed as it is with a warning, and with --remake it is
// rebuilt. A texture that is already ready is placed unchanged even with --remake.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemakeTest,
    ::testing::Values(RemakeCase{"TheStockTextureIsWarnedOf", StockTexture(), {}, false, {"DXT1 instead of DXT5"}},
                      RemakeCase{"TheStockTextureIsRemade", StockTexture(), {"--remake"}, true,
                                 {"given.dds: smaller than 1024 x 1024 (512 x 512): enlarged"}},
                      RemakeCase{"AMipMappedDxt5IsRemade", MipMappedDxt5(), {"--remake"}, true, {}},
                      RemakeCase{"AReadyTextureIsPlacedAsItIs", FaceTexture(), {"--remake"}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertCommand, StrictRefusesAPictureThatWasStretched)
{
    TempFolder folder;
    WriteFile(folder / "face.unzlib", ContainerHolding(StockTexture()));
    WriteFile(folder / "wide.png", Png(300, 200));
    const auto run = RunCli({"convert", Utf8(folder / "face.unzlib"), Utf8(folder / "wide.png"), "-o",
                             Utf8(folder / "hd.unzlib"), "--strict"});
    // --strict turns the stretching warning into a refusal, so no output is written.
    EXPECT_EQ(run.status, 1);
    ExpectSaid(run.err, {"error: ", kStretched, "nothing written"});
    EXPECT_FALSE(std::filesystem::exists(folder / "hd.unzlib"));
}

struct ExtractCase {
    const char* name;
    // The container given to extract, with the texture inside it.
    Bytes container;
    /// The bytes a .dds output must hold.
    Bytes embedded;
    std::vector<std::string> said;
};

class ExtractCommandTest : public ::testing::TestWithParam<ExtractCase> {};

// Extracting to .dds copies the texture's bytes out of the container without decoding them, and
// the container is only read.
TEST_P(ExtractCommandTest, GivesTheEmbeddedBytesAsTheyAre)
{
    const ExtractCase& c = GetParam();
    TempFolder folder;
    WriteFile(folder / "face.unzlib", c.container);
    const auto run = RunCli({"extract", Utf8(folder / "face.unzlib"), "-o", Utf8(folder / "face.dds")});
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectSaid(run.err, c.said);
    EXPECT_EQ(ReadFile(folder / "face.dds"), c.embedded);
    EXPECT_EQ(ReadFile(folder / "face.unzlib"), c.container);
}

const Bytes kBehind = Text("what the container holds behind its texture");
// The DDS magic followed by only 34 more bytes, too few for a full header, so the header cannot
// tell where the texture ends.
const Bytes kBrokenHeader = Join({Text("DDS "), Le(7), Repeat(1, 30)});

// The bytes behind a texture are left out when its header gives its length. When the header cannot
// tell, the rest of the container is taken. A texture cut 100 bytes short is taken to the end,
// with a warning giving the length its header describes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractCommandTest,
    ::testing::Values(
        ExtractCase{"ToTheEndOfItsSurfaces", ContainerHolding(StockTexture(), kBehind), StockTexture(), {}},
        ExtractCase{"AFaceTexture", ContainerHolding(FaceTexture(), kBehind), FaceTexture(), {}},
        ExtractCase{"ToTheEndOfTheFileWhereTheHeaderCannotTell", ContainerHolding(kBrokenHeader), kBrokenHeader, {}},
        ExtractCase{"ACutOffTextureToTheEndOfTheFile",
                    ContainerHolding(Head(StockTexture(), StockTexture().size() - 100)),
                    Head(StockTexture(), StockTexture().size() - 100),
                    {"warning: ", "face.unzlib: the texture is cut off: its header describes 174904 bytes"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractCommand, DecodesTheTopLevelIntoAPicture)
{
    TempFolder folder;
    WriteFile(folder / "face.unzlib", ContainerHolding(StockTexture(), kBehind));
    for (const char* output : {"face.png", "face.tga", "face.bmp"}) {
        const auto run = RunCli({"extract", Utf8(folder / "face.unzlib"), "-o", Utf8(folder / output)});
        ASSERT_EQ(run.status, 0) << run.err;
        // The stock texture's top level is 512 pixels wide, so each picture must decode at that
        // width.
        EXPECT_EQ(DecodedSize(ReadFile(folder / output)).width, 512u) << output;
    }
}

TEST(ExtractCommand, AContainerWithoutATextureIsAnError)
{
    TempFolder folder;
    // The container holds a size value but no "DDS " magic, so there is nothing to extract.
    WriteFile(folder / "face.unzlib", Join({Text("face head"), Le(kTextureSizeField.oldValue)}));
    const auto run = RunCli({"extract", Utf8(folder / "face.unzlib"), "-o", Utf8(folder / "face.dds")});
    EXPECT_EQ(run.status, 1);
    ExpectSaid(run.err, {"error: ", "face.unzlib: no texture magic \"DDS \"", "nothing written"});
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"face.unzlib"});
}

/// A folder of inputs for batch runs: good ones and one that is no picture.
class BatchTest : public ::testing::Test {
protected:
    // The folder holds two good pictures, one file that is no picture, two good containers, one
    // container without a texture, and an empty out folder for the outputs.
    void SetUp() override
    {
        WriteFile(folder_ / "a.png", Png(64, 64));
        WriteFile(folder_ / "b.bmp", texture::EncodePicture(Gradient(32, 32), texture::PictureKind::Bmp));
        WriteFile(folder_ / "bad.png", Text("no picture"));
        WriteFile(folder_ / "c.unzlib", ContainerHolding(StockTexture()));
        WriteFile(folder_ / "d.unzlib", ContainerHolding(FaceTexture()));
        WriteFile(folder_ / "none.unzlib", Text("no texture"));
        std::filesystem::create_directory(folder_ / "out");
    }
    std::vector<std::string> Inputs(std::initializer_list<const char*> names) const
    {
        std::vector<std::string> inputs;
        for (const char* name : names) {
            inputs.push_back(Utf8(folder_ / name));
        }
        return inputs;
    }
    std::vector<std::string> Outputs() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / "out")) {
            names.push_back(entry.path().filename().u8string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // cli::Run is called directly so the test chooses whether stderr counts as a terminal. The
    // options come after "-o out", so an extra input can be passed among them.
    testing::CliRun Run(const std::string& command, std::initializer_list<const char*> inputs,
                        std::vector<std::string> options = {}, bool errIsTerminal = false)
    {
        std::vector<std::string> arguments = {command};
        for (const std::string& input : Inputs(inputs)) {
            arguments.push_back(input);
        }
        arguments.insert(arguments.end(), {"-o", Utf8(folder_ / "out")});
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::ostringstream out;
        std::ostringstream err;
        const int status = cli::Run(arguments, out, err, NativeFileSystem(), errIsTerminal);
        return {status, out.str(), err.str()};
    }

    TempFolder folder_;
};

TEST_F(BatchTest, OneBadInputIsReportedAndTheOthersGoOn)
{
    // Status 1 reports the bad input, while the two good ones give outputs named by their stems
    // with .dds.
    const auto run = Run("texture", {"a.png", "bad.png", "b.bmp"});
    EXPECT_EQ(run.status, 1);
    ExpectSaid(run.err, {"bad.png: not a picture", "nothing written"});
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"a.dds", "b.dds"}));
    EXPECT_TRUE(IsReadyFaceTexture(ReadFile(folder_ / "out" / "a.dds")));
}

TEST_F(BatchTest, ExtractMakesPicturesUnlessToldOtherwise)
{
    // A batch of extract writes PNG pictures by default, and the container without a texture fails
    // alone.
    const auto pictures = Run("extract", {"c.unzlib", "none.unzlib", "d.unzlib"});
    EXPECT_EQ(pictures.status, 1);
    ExpectSaid(pictures.err, {"none.unzlib: no texture magic"});
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"c.png", "d.png"}));

    // With --format dds the outputs are c.dds and d.dds, so they do not clash with the PNGs
    // already in out. Each holds its texture's exact bytes.
    const auto textures = Run("extract", {"c.unzlib", "d.unzlib"}, {"--format", "dds"});
    EXPECT_EQ(textures.status, 0) << textures.err;
    EXPECT_EQ(ReadFile(folder_ / "out" / "c.dds"), StockTexture());
    EXPECT_EQ(ReadFile(folder_ / "out" / "d.dds"), FaceTexture());
}

TEST_F(BatchTest, TextureMakesPicturesWithFormatPng)
{
    const auto run = Run("texture", {"a.png", "b.bmp"}, {"--format", "png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"a.png", "b.png"}));
    // The 32 x 32 BMP stays 32 wide, so a picture output is not enlarged.
    EXPECT_EQ(DecodedSize(ReadFile(folder_ / "out" / "b.png")).width, 32u);
}

TEST_F(BatchTest, ExistingOutputsAreKeptWithoutForceAndTwoInputsNeverShareAnOutput)
{
    WriteFile(folder_ / "out" / "a.dds", Text("old"));
    WriteFile(folder_ / "a.bmp", texture::EncodePicture(Gradient(8, 8), texture::PictureKind::Bmp));
    // out/a.dds already exists and --force is not given, so a.png is refused while b.bmp is still
    // written.
    const auto kept = Run("texture", {"a.png", "b.bmp"});
    EXPECT_EQ(kept.status, 1);
    ExpectSaid(kept.err, {"a.dds: it exists already"});
    EXPECT_EQ(ReadFile(folder_ / "out" / "a.dds"), Text("old"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "out" / "b.dds"));

    // a.png and a.bmp both map to a.dds. The first on the command line wins and a.bmp is reported,
    // so the status is 1 even with --force.
    const auto forced = Run("texture", {"a.png", "a.bmp"}, {"--force"});
    EXPECT_EQ(forced.status, 1);
    ExpectSaid(forced.err, {"a.dds: another input was written there", "a.bmp"});
    // --force replaced the old a.dds with the texture made from a.png, the first input.
    EXPECT_EQ(ReadFile(folder_ / "out" / "a.dds"),
              texture::MakeFaceTextureFromPicture(Png(64, 64).data(), Png(64, 64).size()).bytes);
}

TEST_F(BatchTest, ProgressIsShownOnATerminalOnly)
{
    // With stderr taken as a terminal, a progress line follows each file and the line is cleared
    // at the end.
    const auto terminal = Run("texture", {"a.png", "b.bmp"}, {}, true);
    EXPECT_EQ(terminal.status, 0);
    EXPECT_NE(terminal.err.find("kestrin-cli: 1 of 2 files done"), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.err.find("kestrin-cli: 2 of 2 files done"), std::string::npos) << terminal.err;
    EXPECT_EQ(terminal.err.back(), '\r') << "the line is cleared at the end";

    // The out folder is emptied so the second run, which has no --force, meets no existing
    // outputs.
    std::filesystem::remove_all(folder_ / "out");
    std::filesystem::create_directory(folder_ / "out");
    const auto piped = Run("texture", {"a.png", "b.bmp"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find("files done"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
}

TEST_F(BatchTest, AnOutputFolderThatHoldsTheInputNeverOverwritesIt)
{
    const Bytes stock = StockTexture();
    WriteFile(folder_ / "out" / "stock.dds", stock);
    // No input precedes -o; stock.dds is passed among the options, so it sits in the output
    // folder. Its output would be the input itself, which is refused even with --force.
    const auto run = Run("texture", {}, {"--force", Utf8(folder_ / "out" / "stock.dds")});
    EXPECT_EQ(run.status, 1);
    ExpectSaid(run.err, {"stock.dds: it is one of the input files"});
    EXPECT_EQ(ReadFile(folder_ / "out" / "stock.dds"), stock);
}

/// A batch whose outputs clash with its inputs or with each other: no input
/// is ever written, and the first of two outputs that are one file is kept.
struct ClashCase {
    const char* name;
    std::vector<std::string> inputs; // in the order given on the command line
    std::string output;              // a folder, relative to the inputs' own
    int status;
    std::vector<std::string> said;
    std::vector<std::string> made; // the inputs whose face textures are in the output folder
};

class ClashTest : public ::testing::TestWithParam<ClashCase> {};

// Each input's output is its stem with .dds in c.output, and --force is always given, so only
// clashes can stop a write.
TEST_P(ClashTest, NoInputIsWrittenOverAndNoOutputTwice)
{
    const ClashCase& c = GetParam();
    TempFolder folder;
    const std::map<std::string, Bytes> files = {{"face.dds", StockTexture()},
                                                {"face.png", Png(64, 64)},
                                                {"A.png", Png(32, 32)},
                                                {"a.bmp", texture::EncodePicture(Gradient(8, 8), texture::PictureKind::Bmp)}};
    std::vector<std::string> arguments = {"texture"};
    for (const std::string& input : c.inputs) {
        WriteFile(folder / input, files.at(input));
        arguments.push_back(Utf8(folder / input));
    }
    // "." makes the output folder the inputs' own folder.
    std::filesystem::create_directories(folder / c.output);
    arguments.insert(arguments.end(), {"-o", Utf8(folder / c.output), "--force"});

    const auto run = RunCli(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    ExpectSaid(run.err, c.said);
    // Whatever the outcome, every input must keep its bytes.
    for (const std::string& input : c.inputs) {
        EXPECT_EQ(ReadFile(folder / input), files.at(input)) << input << " was written over";
    }
    // For each input listed in made, the output named by its stem with .dds must be the face
    // texture the library makes from that input.
    for (const std::string& input : c.made) {
        const Bytes& picture = files.at(input);
        const auto output = std::filesystem::u8path(input).replace_extension(".dds");
        EXPECT_EQ(ReadFile(folder / c.output / output),
                  texture::MakeFaceTextureFromPicture(picture.data(), picture.size()).bytes)
            << output.u8string();
    }
}

// On Windows names that differ only in case name one file; here A.dds and a.dds are two.
#ifdef _WIN32
const ClashCase kNamesDifferingInCase{
    "NamesDifferingInCaseAreOneFile", {"A.png", "a.bmp"}, "out", 1,
    {"a.dds: another input was written there in this run; nothing written for", "a.bmp"}, {"A.png"}};
#else
// a.bmp is 8 x 8, so its separate output comes with the warning that it was enlarged.
const ClashCase kNamesDifferingInCase{"NamesDifferingInCaseAreTwoFiles", {"A.png", "a.bmp"}, "out", 0,
                                      {"a.bmp: smaller than 1024 x 1024"},
                                      {"A.png", "a.bmp"}};
#endif

// In the inputs' own folder, face.png's output would be the input face.dds, and that is refused
// whichever comes first. In out, face.png writes face.dds first and the DDS input's output is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Batch, ClashTest,
    ::testing::Values(
        ClashCase{"AnOutputThatIsAnotherInputTextureFirst", {"face.dds", "face.png"}, ".", 1,
                  {"face.dds: it is one of the input files"}, {}},
        ClashCase{"AnOutputThatIsAnotherInputPictureFirst", {"face.png", "face.dds"}, ".", 1,
                  {"face.dds: it is one of the input files"}, {}},
        ClashCase{"TwoOutputsThatAreOneFile", {"face.png", "face.dds"}, "out", 1,
                  {"face.dds: another input was written there in this run; nothing written for"}, {"face.png"}},
        kNamesDifferingInCase),
    [](const ::testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.name); });

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string words;
};

class TextureUsageTest : public ::testing::TestWithParam<UsageCase> {};

// "in.png" exists; "out" is an existing folder.
TEST_P(TextureUsageTest, IsRefusedWithStatus2AndNothingWritten)
{
    // Status 2 marks a usage error found before any file is written, so the folder is unchanged
    // and out stays empty.
    const UsageCase& c = GetParam();
    TempFolder folder;
    WriteFile(folder / "in.png", Png(8, 8));
    std::filesystem::create_directory(folder / "out");
    const auto run = RunCli(InFolder(folder, c.arguments));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.png", "out"}));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "out"));
}

// The missing-extension case uses extract with a PNG input, since the refusal comes before any
// input is read. In the missing-input case, InFolder still places "out" after -o.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureUsageTest,
    ::testing::Values(
        UsageCase{"AnUnknownExtensionListsTheKnownOnes", {"texture", "in.png", "-o", "face.jpg"},
                  "unknown output extension \".jpg\"; give one of .dds, .png, .tga, .bmp"},
        UsageCase{"NoExtension", {"extract", "in.png", "-o", "face"}, "give one of .dds, .png, .tga, .bmp"},
        UsageCase{"SeveralInputsNeedAFolder", {"texture", "in.png", "in.png", "-o", "face.dds"},
                  "several inputs need -o to name an existing folder"},
        UsageCase{"AFormatThatContradictsTheOutput", {"texture", "in.png", "-o", "face.dds", "--format", "png"},
                  "--format png contradicts"},
        UsageCase{"AnUnknownFormat", {"texture", "in.png", "-o", "out", "--format", "jpg"}, "--format"},
        UsageCase{"NoOutput", {"extract", "in.png"}, "--output"},
        UsageCase{"NoInput", {"texture", "-o", "out"}, "INPUT"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string words;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// "in.png" and "face.unzlib" are files, "folder" a folder, "old.dds" an existing output.
TEST_P(RefusalTest, RefusesWithStatus1AndTouchesNothing)
{
    // Status 1 marks a refusal of a file. Every file keeps its bytes, and no file is added.
    const RefusalCase& c = GetParam();
    TempFolder folder;
    const std::map<std::string, Bytes> files = {
        {"in.png", Png(8, 8)}, {"face.unzlib", ContainerHolding(StockTexture())}, {"old.dds", Text("old")}};
    for (const auto& [name, bytes] : files) {
        WriteFile(folder / name, bytes);
    }
    std::filesystem::create_directory(folder / "folder");
    const auto run = RunCli(InFolder(folder, c.arguments));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(ReadFile(folder / name), bytes) << name;
    }
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.unzlib", "folder", "in.png", "old.dds"}));
}

// In TheInputAsOutput, old.dds is read as the texture and would be written over itself, which
// --force does not allow. The missing input is refused with its name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"AnExistingOutput", {"texture", "in.png", "-o", "old.dds"}, "old.dds: it exists already"},
        RefusalCase{"TheInputAsOutput", {"texture", "old.dds", "-o", "old.dds", "--force"},
                    "old.dds: it is one of the input files"},
        RefusalCase{"AFolderAsInput", {"texture", "folder", "-o", "new.dds"}, "it is a folder, not a file"},
        RefusalCase{"AFolderToExtractFrom", {"extract", "folder", "-o", "new.png"}, "it is a folder, not a file"},
        RefusalCase{"AFolderAsPicture", {"convert", "face.unzlib", "folder", "-o", "new.unzlib"},
                    "it is a folder, not a file"},
        RefusalCase{"AMissingInput", {"texture", "missing.png", "-o", "new.dds"}, "missing.png"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A FIFO with no writer would keep a reader waiting for ever.
TEST(Refusal, AFifoIsRefusedAtOnceByEveryCommand)
{
    TempFolder folder;
    // mkfifo makes a named pipe with a picture's name. Each command must find that it is not a
    // regular file before it tries to read from it.
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    WriteFile(folder / "face.unzlib", ContainerHolding(StockTexture()));
    const std::string pipe = Utf8(folder / "pipe.png");
    const std::string container = Utf8(folder / "face.unzlib");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"texture", pipe, "-o", Utf8(folder / "a.dds")},
          std::vector<std::string>{"extract", pipe, "-o", Utf8(folder / "a.dds")},
          std::vector<std::string>{"convert", container, pipe, "-o", Utf8(folder / "a.unzlib")},
          std::vector<std::string>{"convert", pipe, container, "-o", Utf8(folder / "a.unzlib")},
          std::vector<std::string>{"inspect", pipe}}) {
        SCOPED_TRACE(arguments.front());
        const auto run = RunCli(arguments);
        // Any nonzero status is accepted, since inspect is among the commands.
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find("pipe.png\": it is not a regular file"), std::string::npos) << run.err;
    }
    // No command leaves a file behind, and the pipe is still there.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.unzlib", "pipe.png"}));
}
#endif

TEST(TextureCommand, WorksWithPersianAndArabicNames)
{
    // A folder with Persian words and spaces gives non-ASCII names to the inputs, the outputs and
    // the warnings.
    TempFolder folder(u8"پوشه کسترین مجلد");
    WriteFile(folder / u8"چهره من.png", Png(64, 48));
    WriteFile(folder / u8"چهره.unzlib", ContainerHolding(StockTexture()));
    const auto made = RunCli({"texture", Utf8(folder / u8"چهره من.png"), "-o", Utf8(folder / u8"بافت چهره.dds")});
    EXPECT_EQ(made.status, 0);
    // The warning names the picture by its Persian name.
    EXPECT_NE(made.err.find(u8"چهره من.png: not square (64 x 48)"), std::string::npos) << made.err;
    EXPECT_TRUE(IsReadyFaceTexture(ReadFile(folder / u8"بافت چهره.dds")));

    const auto extracted = RunCli({"extract", Utf8(folder / u8"چهره.unzlib"), "-o", Utf8(folder / u8"مجلد")});
    EXPECT_EQ(extracted.status, 2) << "a folder that does not exist is no output";
    std::filesystem::create_directory(folder / u8"مجلد");
    const auto batch = RunCli({"extract", Utf8(folder / u8"چهره.unzlib"), "-o", Utf8(folder / u8"مجلد")});
    EXPECT_EQ(batch.status, 0) << batch.err;
    // The batch output takes its input's stem, so چهره.unzlib gives چهره.png at the stock
    // texture's 512 width.
    EXPECT_EQ(DecodedSize(ReadFile(folder / u8"مجلد/چهره.png")).width, 512u);
}

/// Every file operation of a command, failed in turn: the output is never
/// half there, no staging file is left, and the inputs are untouched.
void ExpectEveryFailureLeavesNoTrace(const std::vector<std::string>& names, const std::map<std::string, Bytes>& inputs,
                                     const std::string& output)
{
    // names holds the command followed by the inputs' file names. inputs gives each file's bytes,
    // and output is a file name in the same folder.
    TempFolder folder;
    for (const auto& [name, bytes] : inputs) {
        WriteFile(folder / name, bytes);
    }
    std::vector<std::string> arguments = {names.front()};
    for (auto name = names.begin() + 1; name != names.end(); ++name) {
        arguments.push_back(Utf8(folder / *name));
    }
    // --force lets each run write over the old output planted below and over the output left by an
    // earlier run.
    arguments.insert(arguments.end(), {"-o", Utf8(folder / output), "--force"});

    FaultyFileSystem counting;
    // This first run is expected to succeed, and it gives the count of file operations to fail in
    // turn below.
    ASSERT_EQ(RunCli(arguments, counting).status, 0);
    const Bytes made = ReadFile(folder / output);
    const int operations = counting.Operations();

    for (const bool outputExisted : {false, true}) {
        // Each operation is failed once with no output present and once over an old output, so
        // every step of both paths is covered.
        for (int failAt = 1; failAt <= operations; ++failAt) {
            SCOPED_TRACE(names.front() + ": failing operation " + std::to_string(failAt) + " of " +
                         std::to_string(operations) + (outputExisted ? ", over an old output" : ""));
            // Each run starts the same way: the output is removed and, in the second pass,
            // replaced by the old text.
            std::filesystem::remove(folder / output);
            if (outputExisted) {
                WriteFile(folder / output, Text("old output"));
            }
            FaultyFileSystem faulty(failAt);
            const auto run = RunCli(arguments, faulty);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("injected failure; nothing written"), std::string::npos) << run.err;
            EXPECT_EQ(std::filesystem::exists(folder / output), outputExisted);
            if (outputExisted) {
                EXPECT_EQ(ReadFile(folder / output), Text("old output"));
            }
            for (const auto& [name, bytes] : inputs) {
                EXPECT_EQ(ReadFile(folder / name), bytes) << name;
            }
            // The folder holds only the inputs and any old output, so no staging file was left by
            // the failed run.
            EXPECT_EQ(folder.Names().size(), inputs.size() + (outputExisted ? 1 : 0)) << "no staging file is left";
        }
    }
    // More than three operations shows the loop really failed several distinct steps.
    EXPECT_GT(operations, 3);
    // A final run on the real file layer writes over what is left and must give the same bytes as
    // the counting run, so the output does not depend on the file layer.
    ASSERT_EQ(RunCli(arguments).status, 0);
    EXPECT_EQ(ReadFile(folder / output), made);
}

// The file operations do not depend on what is made, so inputs that are
// quick to make from serve: a ready texture is copied, a small picture re-encoded.
TEST(FaultInjection, TextureAndExtractLeaveNoTrace)
{
    const Bytes container = ContainerHolding(StockTexture(), kBehind);
    ExpectEveryFailureLeavesNoTrace({"texture", "in.dds"}, {{"in.dds", FaceTexture()}}, "face.dds");
    ExpectEveryFailureLeavesNoTrace({"texture", "in.png"}, {{"in.png", Png(40, 40)}}, "face.tga");
    ExpectEveryFailureLeavesNoTrace({"extract", "face.unzlib"}, {{"face.unzlib", container}}, "face.dds");
    ExpectEveryFailureLeavesNoTrace({"extract", "face.unzlib"}, {{"face.unzlib", container}}, "face.png");
}

// Unpacking, packing and a packed conversion write their outputs as every
// output is written.
TEST(FaultInjection, UnpackPackAndPackedConvertLeaveNoTrace)
{
    const Bytes container = ContainerHolding(StockTexture(), kBehind);
    ExpectEveryFailureLeavesNoTrace({"unpack", "face.bin"}, {{"face.bin", testing::Packed(container)}}, "face.unzlib");
    ExpectEveryFailureLeavesNoTrace({"pack", "face.unzlib"}, {{"face.unzlib", container}}, "face.bin");
    ExpectEveryFailureLeavesNoTrace({"convert", "face.bin", "face.dds"},
                                    {{"face.bin", testing::Packed(container, testing::ByteOrder::Big)},
                                     {"face.dds", FaceTexture()}},
                                    "face-hd.bin");
    ExpectEveryFailureLeavesNoTrace({"extract", "face.bin"}, {{"face.bin", testing::Packed(container)}}, "face.dds");
}

// The texture made in memory goes into the conversion's own staged output.
TEST(FaultInjection, ConvertFromAPictureLeavesNoTrace)
{
    // A picture input makes the texture in memory; only the container's output goes through the
    // file operations.
    ExpectEveryFailureLeavesNoTrace({"convert", "face.unzlib", "in.png"},
                                    {{"face.unzlib", ContainerHolding(StockTexture())}, {"in.png", Png(40, 40)}}, "hd.unzlib");
}

} // namespace
} // namespace kestrin
