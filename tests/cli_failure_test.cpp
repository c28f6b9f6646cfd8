// How kestrin-cli fails: hostile headers refused with the file's name and a
// reason in words, one bad input of a batch failing alone, and every failure
// of every command ending in the exit status README's table gives it.
#include "cli_run.h"
#include "dds_files.h"
#include "faulty_file_system.h"
#include "packed_files.h"
#include "picture_fixtures.h"
#include "png_chunks.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include "common/failure_words.h"
#include "engine/file_error.h"
#include "picture/image.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace kestrin {
namespace {

using testing::Bytes;
using testing::ContainerHolding;
using testing::DdsFields;
using testing::FaceTexture;
using testing::FaultyFileSystem;
using testing::Join;
using testing::Le;
using testing::MakeDds;
using testing::ReadFile;
using testing::RunCli;
using testing::StockTexture;
using testing::TempFolder;
using testing::Text;
using testing::Utf8;
using testing::WriteFile;


/// A DDS texture whose header gives these sides (and format), with only 64 bytes of surface.
Bytes Claiming(Dword width, Dword height, const char* fourCc = "DXT5", std::optional<Dword> dxgiFormat = {})
{
    // The header may claim any size, but only 64 bytes of surface follow. Traced for DXT5, with 16
    // bytes per 4 x 4 block: 4294967295 x 2147483648 gives 2^30 x 2^29 blocks, so 2^63 bytes, plus
    // the 128-byte header. With 4294967295 x 4294967295, 2^30 x 2^30 blocks x 16 reach 2^64, which
    // 64 bits cannot hold.
    DdsFields fields;
    fields.width = width;
    fields.height = height;
    fields.fourCc = fourCc;
    fields.dxgiFormat = dxgiFormat;
    fields.surfaceBytes = 64;
    return MakeDds(fields);
}

/// 16 bytes a pixel, no FourCC: a row of 2^32 pixels alone takes 64 GiB.
Bytes Uncompressed128(Dword width, Dword height)
{
    // With 128 bits a pixel, a 4294967295-pixel row is 68719476720 bytes; multiplied by 4294967295
    // rows, that exceeds 2^64, which the ARowBeyond64Bits case expects to be reported.
    DdsFields fields;
    fields.width = width;
    fields.height = height;
    fields.pixelFormatFlags = 0x40; // RGB
    fields.rgbBitCount = 128;
    fields.surfaceBytes = 64;
    return MakeDds(fields);
}

/// The 66-byte PNG that claims 16384 x 4096 pixels.
Bytes PngClaimingMore()
{
    // The header claims 16384 x 4096 pixels, but the one IDAT chunk carries only 9 bytes of data,
    // followed by IEND.
    Bytes png = testing::PngHeaderOnly(16384, 4096);
    for (const Bytes& chunk : {testing::PngChunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}),
                               testing::PngChunk("IEND", {})}) {
        png.insert(png.end(), chunk.begin(), chunk.end());
    }
    return png;
}

/// What no message may hold: a library's own words instead of a reason.
void ExpectNoLibraryText(const std::string& err)
{
    // Each string is library or staging-file wording; the thrown messages in Throw below use some
    // of them, so a passing check shows the CLI put a reason of its own in their place.
    for (const char* text : {"std::", "max_size", "bad_alloc", "vector", "basic_string", "kestrin-staging", "(zlib",
                             "unknown code", "outofmem"}) {
        EXPECT_EQ(err.find(text), std::string::npos) << "\"" << text << "\" in:\n" << err;
    }
}

// One file fed to a command: input is its name in the folder, bytes its content, output the name
// given with -o, and reason the words that must follow the file's path in the error.
struct HostileCase {
    const char* name;
    const char* command;
    const char* input;
    Bytes bytes;
    const char* output;
    std::string reason;
};

class HostileHeaderTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileHeaderTest, IsRefusedWithItsNameAndAReasonAndNothingWritten)
{
    const HostileCase& c = GetParam();
    TempFolder folder;
    WriteFile(folder / c.input, c.bytes);
    const auto run = RunCli({c.command, Utf8(folder / c.input), "-o", Utf8(folder / c.output)});
    EXPECT_EQ(run.status, 1);
    // The whole prefix, the program name, "error:", the input's full path and the reason, must
    // appear as one substring.
    EXPECT_NE(run.err.find("kestrin-cli: error: " + Utf8(folder / c.input) + ": " + c.reason), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; nothing written"), std::string::npos) << run.err;
    ExpectNoLibraryText(run.err);
    // Only the input is left in the folder: no output and no staging file.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{c.input});
}

// The same ending follows each size small enough to count in 64 bits but too large for a
// container.
const std::string kMoreThanAContainer = ", more than a face container can hold: the header is damaged";

// In DXT1, with 8 bytes per block, 65536 x 65536 pixels is 16384 x 16384 blocks x 8 = 2^31 bytes;
// plus 128 that is 2147483776, and the DX10 case adds that header's 20 bytes to give 2147483796.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileHeaderTest,
    ::testing::Values(
        // 2^63 + 128 bytes: a negative number when taken as signed.
        HostileCase{"ASurfaceOf2To63Bytes", "extract", "hostile.unzlib", ContainerHolding(Claiming(4294967295, 2147483648)),
                    "out.dds", "its texture's header describes 9223372036854775936 bytes" + kMoreThanAContainer},
        HostileCase{"ASurfaceOf2To63BytesAsAPicture", "extract", "hostile.unzlib",
                    ContainerHolding(Claiming(4294967295, 2147483648)), "out.png",
                    "its texture's header describes 9223372036854775936 bytes" + kMoreThanAContainer},
        HostileCase{"ASurfaceBeyond64Bits", "extract", "hostile.unzlib", ContainerHolding(Claiming(4294967295, 4294967295)),
                    "out.dds", "its texture's header describes more bytes than 64 bits can count: the header is damaged"},
        HostileCase{"ARowBeyond64Bits", "extract", "hostile.unzlib", ContainerHolding(Uncompressed128(4294967295, 4294967295)),
                    "out.dds", "its texture's header describes more bytes than 64 bits can count"},
        // 2^31 + 128 bytes: past 32 bits when taken as signed, truncated as a 32-bit size.
        HostileCase{"JustOver2GiB", "extract", "hostile.unzlib", ContainerHolding(Claiming(65536, 65536, "DXT1")), "out.dds",
                    "its texture's header describes 2147483776 bytes" + kMoreThanAContainer},
        HostileCase{"JustOver2GiBUnderADx10Header", "extract", "hostile.unzlib",
                    ContainerHolding(Claiming(65536, 65536, "DXT1", 71)), "out.dds", "its texture's header describes 2147483796 bytes" + kMoreThanAContainer},
        HostileCase{"CutOffAndDecoded", "extract", "hostile.unzlib", ContainerHolding(Claiming(8192, 8192)), "out.png",
                    "the DDS texture is cut off"},
        HostileCase{"ATextureOf2To63Bytes", "texture", "hostile.dds", Claiming(4294967295, 2147483648), "out.dds",
                    "the picture is 4294967295 x 2147483648 pixels, larger than"},
        HostileCase{"ATinyTextureClaimingAHugeSurface", "texture", "hostile.dds", Claiming(8192, 8192), "out.png",
                    "the DDS texture is cut off"},
        HostileCase{"A66BytePngClaiming16384x4096", "texture", "hostile.png", PngClaimingMore(), "out.dds",
                    "the PNG picture is cut off or damaged: its 9 bytes of image data are too few"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostileHeader, InABatchFailsAloneAndEveryGoodInputIsWritten)
{
    TempFolder folder;
    WriteFile(folder / "a.unzlib", ContainerHolding(StockTexture()));
    WriteFile(folder / "hostile.unzlib", ContainerHolding(Claiming(4294967295, 2147483648)));
    WriteFile(folder / "huge.unzlib", ContainerHolding(Claiming(65536, 65536, "DXT1")));
    WriteFile(folder / "b.unzlib", ContainerHolding(FaceTexture()));
    WriteFile(folder / "c.png", testing::fixtures::pngGrey);
    WriteFile(folder / "hostile.png", PngClaimingMore());
    WriteFile(folder / "hostile.dds", Claiming(4294967295, 2147483648));
    WriteFile(folder / "d.dds", StockTexture());
    // The shared output folder for every batch; outputs() empties it after each.
    std::filesystem::create_directory(folder / "out");
    // Turns bare names into full UTF-8 paths in the test folder.
    const auto inputs = [&](std::initializer_list<const char*> names) {
        std::vector<std::string> paths;
        for (const char* name : names) {
            paths.push_back(Utf8(folder / name));
        }
        return paths;
    };
    // Lists the output folder's names in sorted order, then deletes and recreates the folder, so
    // each call both reads one batch's results and clears the way for the next.
    const auto outputs = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "out")) {
            names.push_back(entry.path().filename().u8string());
        }
        std::sort(names.begin(), names.end());
        std::filesystem::remove_all(folder / "out");
        std::filesystem::create_directory(folder / "out");
        return names;
    };

    struct Batch {
        const char* command;
        std::vector<std::string> inputs;
        std::vector<std::string> options;
        std::vector<std::string> written;
        std::vector<std::string> refused;
    };
    // In each batch the hostile input is second, which the SCOPED_TRACE below names. The outputs
    // take the input's base name with the extension chosen by --format; the second batch gives no
    // format and expects .png.
    const Batch batches[] = {
        {"extract", inputs({"a.unzlib", "hostile.unzlib", "huge.unzlib", "b.unzlib"}), {"--format", "dds"},
         {"a.dds", "b.dds"}, {"hostile.unzlib", "huge.unzlib"}},
        {"extract", inputs({"a.unzlib", "hostile.unzlib", "b.unzlib"}), {}, {"a.png", "b.png"}, {"hostile.unzlib"}},
        {"texture", inputs({"c.png", "hostile.png", "hostile.dds", "d.dds"}), {"--format", "png"}, {"c.png", "d.png"},
         {"hostile.png", "hostile.dds"}},
    };
    for (const Batch& batch : batches) {
        SCOPED_TRACE(std::string(batch.command) + " " + batch.inputs[1]);
        std::vector<std::string> arguments = {batch.command};
        arguments.insert(arguments.end(), batch.inputs.begin(), batch.inputs.end());
        arguments.insert(arguments.end(), {"-o", Utf8(folder / "out")});
        arguments.insert(arguments.end(), batch.options.begin(), batch.options.end());
        const auto run = RunCli(arguments);
        // The status is 1 even though the good inputs were written, because some input failed.
        EXPECT_EQ(run.status, 1);
        for (const std::string& name : batch.refused) {
            EXPECT_NE(run.err.find("kestrin-cli: error: " + Utf8(folder / name) + ": "), std::string::npos)
                << name << " in:\n" << run.err;
        }
        ExpectNoLibraryText(run.err);
        EXPECT_EQ(outputs(), batch.written);
    }
    // A refused input is left byte for byte as it was.
    EXPECT_EQ(ReadFile(folder / "hostile.unzlib"), ContainerHolding(Claiming(4294967295, 2147483648)));
}

// ---------------------------------------------------------------------------
// Exit statuses, as README's table gives them:
//   0: convert written; texture, extract, unpack, pack every output written; inspect every file ready.
//   1: convert refused or failed; texture, extract, unpack, pack refused or failed for some input; inspect some
//      file not ready.
//   2: bad usage; for inspect also a file that cannot be read.

/// What the last file operation of a command throws, as memory or a library would.
enum class Thrown { Nothing, OutOfMemory, LengthError, OtherError };

// The messages imitate library text on purpose; ExpectNoLibraryText then shows they never reach
// the user. Nothing returns without throwing.
void Throw(Thrown thrown)
{
    switch (thrown) {
    case Thrown::OutOfMemory:
        throw std::bad_alloc();
    case Thrown::LengthError:
        throw std::length_error("cannot create std::vector larger than max_size()");
    case Thrown::OtherError:
        throw std::runtime_error("basic_string::_M_create");
    case Thrown::Nothing:
        break;
    }
}

struct StatusCase {
    const char* name;
    /// All but the command and the options are names of files in the folder below.
    std::vector<std::string> arguments;
    // thrown is what the last file operation raises; status and words are the expected exit code
    // and a substring of stderr.
    Thrown thrown;
    int status;
    std::string words;
};

class ExitStatusTest : public ::testing::TestWithParam<StatusCase> {};

// The folder: face.unzlib (a container), ready.dds (a face texture), stock.dds
// (not ready), picture.png, words.png (no picture), hostile.unzlib, old.dds
// (an existing output), out (a folder), face.bin (face.unzlib packed),
// broken.bin (the same with a broken checksum).
TEST_P(ExitStatusTest, IsTheOneTheTableGives)
{
    const StatusCase& c = GetParam();
    TempFolder folder;
    WriteFile(folder / "face.unzlib", ContainerHolding(StockTexture()));
    WriteFile(folder / "ready.dds", FaceTexture());
    WriteFile(folder / "stock.dds", StockTexture());
    WriteFile(folder / "picture.png", testing::fixtures::pngGrey);
    WriteFile(folder / "words.png", Text("no picture"));
    WriteFile(folder / "hostile.unzlib", ContainerHolding(Claiming(4294967295, 2147483648)));
    WriteFile(folder / "old.dds", Text("old"));
    WriteFile(folder / "face.bin", testing::Packed(ContainerHolding(StockTexture())));
    Bytes broken = testing::Packed(ContainerHolding(StockTexture()));
    // Flipping the lowest bit of the last byte leaves the packing intact but damages its end,
    // which the cases expect to be reported as an Adler-32 mismatch.
    broken.back() ^= 0x01;
    WriteFile(folder / "broken.bin", broken);
    std::filesystem::create_directory(folder / "out");
    // This snapshot is compared after any failing run, to prove nothing was written.
    const std::vector<std::string> before = folder.Names();

    std::vector<std::string> arguments = {c.arguments.front()};
    for (auto argument = c.arguments.begin() + 1; argument != c.arguments.end(); ++argument) {
        // Arguments starting with '-' pass through as options; every other one after the command
        // is a file name resolved in the folder.
        arguments.push_back(argument->front() == '-' ? *argument : Utf8(folder / *argument));
    }

    testing::CliRun run;
    if (c.thrown == Thrown::Nothing) {
        run = RunCli(arguments);
    } else {
        // The command's file operations counted in a run that succeeds, and the last of them made to throw.
        FaultyFileSystem counting;
        // The counting run must succeed; its operation count tells where the last operation falls.
        ASSERT_EQ(RunCli(arguments, counting).status, 0);
        // Files the counting run created are removed, so the faulty run starts from the same
        // folder as before.
        for (const std::string& name : folder.Names()) {
            if (std::find(before.begin(), before.end(), name) == before.end()) {
                std::filesystem::remove(folder / name);
            }
        }
        // Failing at the last counted operation makes the callback throw the case's exception on
        // that step.
        FaultyFileSystem faulty(counting.Operations(), [&](const std::filesystem::path&) { Throw(c.thrown); });
        run = RunCli(arguments, faulty);
    }
    EXPECT_EQ(run.status, c.status) << run.err;
    // For an empty words string, find returns 0, so this check always passes and only the status
    // is tested.
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    ExpectNoLibraryText(run.err);
    // Only failing runs must leave the folder as it was; a successful run may add files.
    if (run.status != 0) {
        EXPECT_EQ(folder.Names(), before) << "nothing written";
    }
}

// Each case's expected status follows the table in the comment above.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusTest,
    ::testing::Values(
        StatusCase{"ConvertWritten", {"convert", "face.unzlib", "ready.dds", "-o", "hd.unzlib"}, Thrown::Nothing, 0, ""},
        StatusCase{"ConvertBadUsage", {"convert", "face.unzlib", "ready.dds"}, Thrown::Nothing, 2, "--output"},
        StatusCase{"ConvertMissingContainer", {"convert", "missing.unzlib", "ready.dds", "-o", "hd.unzlib"},
                   Thrown::Nothing, 1, "missing.unzlib"},
        StatusCase{"ConvertNotAPicture", {"convert", "face.unzlib", "words.png", "-o", "hd.unzlib"}, Thrown::Nothing,
                   1, "words.png: not a picture"},
        StatusCase{"ConvertExistingOutput", {"convert", "face.unzlib", "ready.dds", "-o", "old.dds"}, Thrown::Nothing,
                   1, "old.dds: it exists already"},
        StatusCase{"ConvertOutOfMemory", {"convert", "face.unzlib", "picture.png", "-o", "hd.unzlib"},
                   Thrown::OutOfMemory, 1, "picture.png: not enough memory; nothing written"},
        StatusCase{"ConvertLengthError", {"convert", "face.unzlib", "picture.png", "-o", "hd.unzlib"},
                   Thrown::LengthError, 1, "picture.png: a length in it is too large to be held in memory"},
        StatusCase{"ConvertOtherError", {"convert", "face.unzlib", "ready.dds", "-o", "hd.unzlib"},
                   Thrown::OtherError, 1, "ready.dds: it could not be processed: an unexpected error"},
        StatusCase{"TextureWritten", {"texture", "picture.png", "-o", "face.dds"}, Thrown::Nothing, 0, ""},
        StatusCase{"TextureBadUsage", {"texture", "picture.png", "-o", "face.jpg"}, Thrown::Nothing, 2,
                   "unknown output extension"},
        StatusCase{"TextureMissingInput", {"texture", "missing.png", "-o", "face.dds"}, Thrown::Nothing, 1,
                   "missing.png"},
        StatusCase{"TextureNotAPicture", {"texture", "words.png", "-o", "face.dds"}, Thrown::Nothing, 1,
                   "words.png: not a picture"},
        StatusCase{"TextureOutOfMemory", {"texture", "picture.png", "-o", "face.dds"}, Thrown::OutOfMemory, 1,
                   "picture.png: not enough memory; nothing written"},
        StatusCase{"TextureLengthError", {"texture", "picture.png", "-o", "face.dds"}, Thrown::LengthError, 1,
                   "picture.png: a length in it is too large"},
        StatusCase{"ExtractWritten", {"extract", "face.unzlib", "-o", "stock.png"}, Thrown::Nothing, 0, ""},
        StatusCase{"ExtractBadUsage", {"extract", "face.unzlib", "hostile.unzlib", "-o", "face.png"},
                   Thrown::Nothing, 2, "several inputs need -o to name an existing folder"},
        StatusCase{"ExtractHostileHeader", {"extract", "hostile.unzlib", "-o", "face.dds"}, Thrown::Nothing, 1,
                   "hostile.unzlib: its texture's header describes"},
        StatusCase{"ExtractNoTexture", {"extract", "words.png", "-o", "face.dds"}, Thrown::Nothing, 1,
                   "words.png: no texture magic"},
        StatusCase{"ExtractOutOfMemory", {"extract", "face.unzlib", "-o", "stock.png"}, Thrown::OutOfMemory, 1,
                   "face.unzlib: not enough memory; nothing written"},
        StatusCase{"ExtractFromPacked", {"extract", "face.bin", "-o", "inside.dds"}, Thrown::Nothing, 0, ""},
        StatusCase{"ExtractFromDamagedPacked", {"extract", "broken.bin", "-o", "inside.dds"}, Thrown::Nothing, 1,
                   "Adler-32 checksum does not match"},
        StatusCase{"ConvertPackedWritten", {"convert", "face.bin", "ready.dds", "-o", "hd.bin"}, Thrown::Nothing, 0, ""},
        StatusCase{"ConvertDamagedPacked", {"convert", "broken.bin", "ready.dds", "-o", "hd.bin"}, Thrown::Nothing, 1,
                   "Adler-32 checksum does not match"},
        StatusCase{"ConvertPackedOutOfMemory", {"convert", "face.bin", "ready.dds", "-o", "hd.bin"},
                   Thrown::OutOfMemory, 1, "ready.dds: not enough memory; nothing written"},
        StatusCase{"UnpackWritten", {"unpack", "face.bin", "-o", "back.unzlib"}, Thrown::Nothing, 0, ""},
        StatusCase{"UnpackBadUsage", {"unpack", "face.bin", "broken.bin", "-o", "back.unzlib"}, Thrown::Nothing, 2,
                   "several inputs need -o to name an existing folder"},
        StatusCase{"UnpackNotPacked", {"unpack", "face.unzlib", "-o", "back.unzlib"}, Thrown::Nothing, 1,
                   "it is not a packed face container"},
        StatusCase{"UnpackDamaged", {"unpack", "face.bin", "broken.bin", "-o", "out"}, Thrown::Nothing, 1,
                   "Adler-32 checksum does not match"},
        StatusCase{"UnpackExistingOutput", {"unpack", "face.bin", "-o", "old.dds"}, Thrown::Nothing, 1,
                   "old.dds: it exists already"},
        StatusCase{"UnpackOutOfMemory", {"unpack", "face.bin", "-o", "back.unzlib"}, Thrown::OutOfMemory, 1,
                   "face.bin: not enough memory; nothing written"},
        StatusCase{"PackWritten", {"pack", "face.unzlib", "-o", "face2.bin", "--big-endian"}, Thrown::Nothing, 0, ""},
        StatusCase{"PackBadUsage", {"pack", "face.unzlib", "--little-endian", "-o", "face2.bin"}, Thrown::Nothing, 2,
                   "--little-endian"},
        StatusCase{"PackPackedAlready", {"pack", "face.bin", "-o", "face2.bin"}, Thrown::Nothing, 1,
                   "it is a packed container already"},
        StatusCase{"PackInputAsOutput", {"pack", "face.unzlib", "-o", "face.unzlib", "--force"}, Thrown::Nothing, 1,
                   "it is one of the input files"},
        StatusCase{"PackOutOfMemory", {"pack", "face.unzlib", "-o", "face2.bin"}, Thrown::OutOfMemory, 1,
                   "face.unzlib: not enough memory; nothing written"},
        StatusCase{"InspectReady", {"inspect", "ready.dds"}, Thrown::Nothing, 0, ""},
        StatusCase{"InspectPackedReady", {"inspect", "face.bin"}, Thrown::Nothing, 0, ""},
        StatusCase{"InspectPackedDamaged", {"inspect", "face.bin", "broken.bin"}, Thrown::Nothing, 1, ""},
        StatusCase{"InspectNotReady", {"inspect", "ready.dds", "stock.dds"}, Thrown::Nothing, 1, ""},
        StatusCase{"InspectBadUsage", {"inspect", "--frobnicate", "ready.dds"}, Thrown::Nothing, 2, "--frobnicate"},
        StatusCase{"InspectMissingFile", {"inspect", "missing.dds"}, Thrown::Nothing, 2, "missing.dds"},
        StatusCase{"InspectOutOfMemory", {"inspect", "ready.dds", "face.unzlib"}, Thrown::OutOfMemory, 2,
                   "face.unzlib: not enough memory"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures in words: the one function both front ends say them with.

TEST(FailureWords, NameTheFileAndAReasonForEveryKindOfFailure)
{
    // A non-ASCII file name, so the message must carry it through u8path unchanged.
    const std::filesystem::path subject = std::filesystem::u8path(u8"my چهره.png");
    const std::string of = u8"my چهره.png: ";
    // For each failure: its description, the exception, and the exact words expected.
    const struct {
        const char* what;
        std::exception_ptr failure;
        std::string words;
    } cases[] = {
        {"a file operation's error, which names its own file",
         std::make_exception_ptr(FileError("open", "other.dds", "No such file or directory")),
         "Cannot open \"other.dds\": No such file or directory"},
        {"a picture refused", std::make_exception_ptr(texture::TextureError("the PNG picture is cut off")),
         of + "the PNG picture is cut off"},
        {"too little memory", std::make_exception_ptr(std::bad_alloc()), of + "not enough memory"},
        {"an array too long to make", std::make_exception_ptr(std::bad_array_new_length()), of + "not enough memory"},
        {"a length the library refuses", std::make_exception_ptr(std::length_error("vector::_M_default_append")),
         of + "a length in it is too large to be held in memory"},
        {"a file system error, which names its own file",
         std::make_exception_ptr(std::filesystem::filesystem_error(
             "directory_iterator::directory_iterator", "work folder",
             std::make_error_code(std::errc::no_such_file_or_directory))),
         "Cannot use \"work folder\": " + std::make_error_code(std::errc::no_such_file_or_directory).message()},
        {"a system error", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::permission_denied), "open")),
         of + std::make_error_code(std::errc::permission_denied).message()},
        {"a fault of the program's own", std::make_exception_ptr(std::logic_error("vector::_M_range_check")),
         of + "it could not be processed: an unexpected error"},
        {"something that is no exception", std::make_exception_ptr(42),
         of + "it could not be processed: an unexpected error"},
    };
    for (const auto& c : cases) {
        // The message is compared whole, and also checked for library wording.
        EXPECT_EQ(FailureWords(c.failure, subject), c.words) << c.what;
        ExpectNoLibraryText(FailureWords(c.failure, subject));
    }
    // Where the file is named around them (the window's boxes), the reason alone.
    EXPECT_EQ(FailureWords(std::make_exception_ptr(std::bad_alloc()), {}), "not enough memory");
    try {
        throw texture::TextureError("the GIF picture is damaged or cut off");
    } catch (...) {
        // Called inside the catch, it reads the exception being handled, with the same wording
        // FailureWords gives.
        EXPECT_EQ(CurrentFailureWords(subject), of + "the GIF picture is damaged or cut off");
    }
}

/// The words each command gives for a failure that a file layer or a
/// library raises deep inside it: the user's file, a reason, and nothing of
/// the staging file's name.
TEST(FailureWords, NameTheDestinationWhenItsFolderIsMissing)
{
    TempFolder folder;
    WriteFile(folder / "face.unzlib", ContainerHolding(StockTexture()));
    WriteFile(folder / "picture.png", testing::fixtures::pngGrey);
    // The destination's parent folder does not exist, so each command fails when it writes.
    const std::string missing = Utf8(folder / "no such folder" / "out.dds");
    const std::vector<std::string> commands[] = {
        {"texture", Utf8(folder / "picture.png"), "-o", missing},
        {"extract", Utf8(folder / "face.unzlib"), "-o", missing},
        {"convert", Utf8(folder / "face.unzlib"), Utf8(folder / "picture.png"), "-o", missing},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        const auto run = RunCli(command);
        EXPECT_EQ(run.status, 1);
        // The error must name the user's destination path after "Cannot write", not the staging
        // file used for the write.
        EXPECT_NE(run.err.find("kestrin-cli: error: Cannot write \"" + missing + "\": "), std::string::npos) << run.err;
        ExpectNoLibraryText(run.err);
    }
}

} // namespace
} // namespace kestrin
