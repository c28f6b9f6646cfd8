// kestrin-cli with the game's packed face files: unpack and pack, convert
// from a packed file to a packed file, inspect and extract through one, with
// the rules of every other command (inputs only read, outputs whole or
// absent, each input of a batch failing alone).
#include "cli_run.h"
#include "dds_files.h"
#include "packed_files.h"
#include "reference_conversion.h"
#include "test_files.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrin {
namespace {

using testing::ByteOrder;
using testing::Bytes;
using testing::ContainerHolding;
using testing::FaceTexture;
using testing::Packed;
using testing::ReadFile;
using testing::RunCli;
using testing::StockTexture;
using testing::TempFolder;
using testing::Text;
using testing::UnpackedByZlib;
using testing::WriteFile;

// Paths become UTF-8 strings both on the command line and in the expected messages, so a path with
// Persian letters compares byte for byte with what the command prints.
std::string Utf8(const std::filesystem::path& path)
{
    return path.u8string();
}

// A packed file's first 16 bytes are compared with PackedHeaderBytes, which is built from the
// stream length (file size less these 16 bytes) and the unpacked length. Precondition: packed
// holds at least 16 bytes.
Bytes Header(const Bytes& packed)
{
    return Bytes(packed.begin(), packed.begin() + 16);
}

// directory_iterator gives no fixed order, so the names are sorted before they are compared with a
// literal vector.
std::vector<std::string> NamesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A zlib stream ends with its Adler-32 checksum. Flipping the lowest bit of the file's last byte
// keeps the header and the compressed data intact, yet the checksum no longer matches. Every
// damaged input in these tests is made this way. Precondition: packed is not empty.
Bytes BrokenAdler(Bytes packed)
{
    packed.back() ^= 0x01;
    return packed;
}

// pack writes what zlib reads back, under the header of the variant asked
// for; unpack gives the container back, one file or a folder of them.
TEST(PackedCommands, PackAndUnpackRoundTripInBothVariants)
{
    // A folder name in Persian letters makes every path on the command line non-ASCII.
    TempFolder folder("packed کسترین");
    const Bytes container = ContainerHolding(StockTexture());
    const Bytes other = ContainerHolding(FaceTexture());
    WriteFile(folder / "face.unzlib", container);
    WriteFile(folder / "other.unzlib", other);
    // The same files are packed and unpacked once for each byte order. --force is needed because
    // the second pass writes over face.bin and back.unzlib from the first.
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        SCOPED_TRACE(order == ByteOrder::Big ? "big-endian" : "little-endian");
        std::vector<std::string> pack = {"pack", Utf8(folder / "face.unzlib"), "-o", Utf8(folder / "face.bin"), "-v",
                                         "--force"};
        // Without --big-endian, pack writes the little-endian variant; the batch below and the
        // bad-input test both rely on that default.
        if (order == ByteOrder::Big) {
            pack.push_back("--big-endian");
        }
        const auto packed = RunCli(pack);
        ASSERT_EQ(packed.status, 0) << packed.err;
        const Bytes bin = ReadFile(folder / "face.bin");
        EXPECT_EQ(packed.out, Utf8(folder / "face.bin") + ": written, " + std::to_string(bin.size()) + " bytes\n");
        // The output is checked two ways. zlib must read the container back exactly, and the
        // header must give the stream's own length and the container's length in the order asked
        // for.
        EXPECT_EQ(UnpackedByZlib(bin, order), container);
        EXPECT_EQ(Header(bin), testing::PackedHeaderBytes(static_cast<std::uint32_t>(bin.size() - 16),
                                                          static_cast<std::uint32_t>(container.size()), order));

        const auto unpacked = RunCli({"unpack", Utf8(folder / "face.bin"), "-o", Utf8(folder / "back.unzlib"), "-v",
                                      "--force"});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_EQ(unpacked.out, Utf8(folder / "back.unzlib") + ": written, " + std::to_string(container.size()) +
                                    " bytes\n");
        EXPECT_EQ(ReadFile(folder / "back.unzlib"), container);
    }

    // When -o names an existing folder, each output takes its input's stem with the other
    // extension: face.unzlib becomes face.bin, and face.bin becomes face.unzlib again.
    std::filesystem::create_directory(folder / "packed");
    std::filesystem::create_directory(folder / "unpacked");
    ASSERT_EQ(RunCli({"pack", Utf8(folder / "face.unzlib"), Utf8(folder / "other.unzlib"), "-o", Utf8(folder / "packed")})
                  .status,
              0);
    ASSERT_EQ(RunCli({"unpack", Utf8(folder / "packed" / "face.bin"), Utf8(folder / "packed" / "other.bin"), "-o",
                      Utf8(folder / "unpacked")})
                  .status,
              0);
    EXPECT_EQ(ReadFile(folder / "unpacked" / "face.unzlib"), container);
    EXPECT_EQ(ReadFile(folder / "unpacked" / "other.unzlib"), other);
}

// In a batch, an input that is not packed, is damaged, or (for pack) is
// packed already fails alone with its name and reason; the others are written.
TEST(PackedCommands, EachBadInputOfABatchFailsAlone)
{
    TempFolder folder;
    const Bytes container = ContainerHolding(StockTexture());
    // The four inputs are a good little-endian file, the same file with a broken checksum, a
    // container that was never packed, and a big-endian packed file whose variant unpack must find
    // by itself.
    WriteFile(folder / "a.bin", Packed(container));
    WriteFile(folder / "broken.bin", BrokenAdler(Packed(container)));
    WriteFile(folder / "plain.unzlib", container);
    WriteFile(folder / "b.bin", Packed(container, ByteOrder::Big, 0x05));
    std::filesystem::create_directory(folder / "out");

    const auto unpack = RunCli({"unpack", Utf8(folder / "a.bin"), Utf8(folder / "broken.bin"),
                                Utf8(folder / "plain.unzlib"), Utf8(folder / "b.bin"), "-o", Utf8(folder / "out")});
    // Status 1 means at least one input failed. The messages name each failing input with its
    // reason, and the good inputs are still written.
    EXPECT_EQ(unpack.status, 1);
    for (const std::string said :
         {"Cannot unpack \"" + Utf8(folder / "broken.bin") + "\": the zlib stream's Adler-32 checksum does not match",
          "Cannot unpack \"" + Utf8(folder / "plain.unzlib") + "\": it is not a packed face container"}) {
        EXPECT_NE(unpack.err.find(said), std::string::npos) << unpack.err;
    }
    // Only the two good inputs give outputs, and the big-endian one unpacks to the same container
    // as the little-endian one.
    EXPECT_EQ(NamesIn(folder / "out"), (std::vector<std::string>{"a.unzlib", "b.unzlib"}));
    EXPECT_EQ(ReadFile(folder / "out" / "b.unzlib"), container);

    // pack refuses an input that is already packed but still packs plain.unzlib into out. The two
    // outputs of the unpack run stay there as they were.
    const auto pack = RunCli({"pack", Utf8(folder / "plain.unzlib"), Utf8(folder / "a.bin"), "-o", Utf8(folder / "out")});
    EXPECT_EQ(pack.status, 1);
    EXPECT_NE(pack.err.find("Cannot pack \"" + Utf8(folder / "a.bin") + "\": it is a packed container already"),
              std::string::npos)
        << pack.err;
    // No variant option is given, so the output must unpack as little-endian.
    EXPECT_EQ(UnpackedByZlib(ReadFile(folder / "out" / "plain.bin"), ByteOrder::Little), container);
    EXPECT_EQ(NamesIn(folder / "out"),
              (std::vector<std::string>{"a.unzlib", "b.unzlib", "plain.bin"}));
}

// convert of a packed container gives the file for the game in one command:
// packed in the input's variant with bytes 0 to 2 kept, holding exactly what
// convert of the unpacked container gives.
TEST(PackedCommands, ConvertGivesAPackedContainerInTheInputsForm)
{
    TempFolder folder;
    const Bytes container = ContainerHolding(StockTexture(), Text("behind the texture"));
    WriteFile(folder / "face.dds", FaceTexture());
    // The expected bytes come from the reference conversion of the unpacked container, so the
    // packed path is checked against the plain one.
    const Bytes converted = testing::ReferenceConvert(container, FaceTexture()).container;
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        SCOPED_TRACE(order == ByteOrder::Big ? "big-endian" : "little-endian");
        // The 0x09 given here is expected again in the output's header, so the command must carry
        // that part of the input's header over.
        const Bytes packed = Packed(container, order, 0x09, 1);
        WriteFile(folder / "face.bin", packed);
        const auto run = RunCli({"convert", Utf8(folder / "face.bin"), Utf8(folder / "face.dds"), "-o",
                                 Utf8(folder / "face-hd.bin"), "--force", "--verbose"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes written = ReadFile(folder / "face-hd.bin");
        // The output is packed in the input's byte order and holds exactly what the reference
        // conversion gives.
        EXPECT_EQ(UnpackedByZlib(written, order), converted);
        EXPECT_EQ(Header(written), testing::PackedHeaderBytes(static_cast<std::uint32_t>(written.size() - 16),
                                                              static_cast<std::uint32_t>(converted.size()), order, 0x09));
        EXPECT_EQ(run.out, Utf8(folder / "face-hd.bin") + ": written, packed (" +
                               (order == ByteOrder::Big ? "big" : "little") + "-endian), " +
                               std::to_string(written.size()) + " bytes holding " + std::to_string(converted.size()) +
                               " bytes; texture placed at Position " + std::to_string(18) +
                               ", 2 size fields raised\n");
        // The input is only read, so it must be unchanged after each run.
        EXPECT_EQ(ReadFile(folder / "face.bin"), packed);
    }

    // An unpacked container still gives an unpacked output, whatever its name.
    WriteFile(folder / "plain.bin", container);
    // The name plain.bin does not make the command pack. Packing follows the input's bytes, so an
    // unpacked container gives an unpacked output.
    ASSERT_EQ(RunCli({"convert", Utf8(folder / "plain.bin"), Utf8(folder / "face.dds"), "-o", Utf8(folder / "hd.bin")})
                  .status,
              0);
    EXPECT_EQ(ReadFile(folder / "hd.bin"), converted);
}

TEST(PackedCommands, ConvertWritesNothingForAPackedContainerItCannotUse)
{
    TempFolder folder;
    WriteFile(folder / "face.dds", FaceTexture());
    // Each case gives a packed input the command cannot use, any extra options, and a piece of the
    // error the command must print.
    const struct {
        const char* what;
        Bytes packed;
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {"damaged", BrokenAdler(Packed(ContainerHolding(StockTexture()))), {},
         "Cannot unpack \"" + Utf8(folder / "face.bin") + "\": the zlib stream's Adler-32 checksum does not match"},
        {"no texture magic", Packed(Text("no texture here")), {}, "face.bin: no texture magic"},
        {"no size values under --strict", Packed(testing::Join({Text("head"), StockTexture()})), {"--strict"},
         "nothing written: --strict"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same face.bin is written over for each case, so the folder always starts with the
        // same two files.
        WriteFile(folder / "face.bin", c.packed);
        std::vector<std::string> arguments = {"convert", Utf8(folder / "face.bin"), Utf8(folder / "face.dds"), "-o",
                                              Utf8(folder / "face-hd.bin")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto run = RunCli(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // Only the two inputs may remain: a refusal leaves neither an output nor a staging file.
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.bin", "face.dds"}));
    }
}

// inspect says that a container is packed, its variant and both lengths, and
// judges the container inside; a packed file that cannot be unpacked is not
// ready, with the reason.
TEST(PackedCommands, InspectSaysAContainerIsPackedAndJudgesWhatIsInside)
{
    TempFolder folder;
    const Bytes container = ContainerHolding(StockTexture());
    const Bytes packed = Packed(container, ByteOrder::Big);
    WriteFile(folder / "face.bin", packed);
    WriteFile(folder / "broken.dds", BrokenAdler(Packed(container))); // known by its bytes, not its name

    const auto text = RunCli({"inspect", Utf8(folder / "face.bin"), Utf8(folder / "broken.dds")});
    // Status 1 because one of the two files is not ready, yet inspect still reports on both.
    EXPECT_EQ(text.status, 1);
    // Both files were packed from the same container, so the broken file's header gives the same
    // stream length as the good one. The text report gives that length even though the stream
    // cannot be unpacked.
    const std::string streamLength = std::to_string(packed.size() - 16);
    for (const std::string line :
         {Utf8(folder / "face.bin") + ": packed face container (big-endian variant), " + std::to_string(packed.size()) +
              " bytes\n",
          "  packed: a zlib stream of " + streamLength + " bytes that unpacks to " + std::to_string(container.size()) +
              " bytes\n",
          std::string("  old size values in front of it: 174920 at 10, 174904 at 14\n"),
          std::string("  verdict: ready to convert\n"),
          Utf8(folder / "broken.dds") + ": packed face container (little-endian variant)",
          std::string("  packed: its header gives a zlib stream of " + streamLength + " bytes"),
          std::string("  error: cannot be unpacked: the zlib stream's Adler-32 checksum does not match"),
          std::string("  verdict: not ready\n")}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << text.out;
    }

    // The JSON report holds the same facts per file under files[i].container. The packed header's
    // fields sit apart from the container's own length.
    const auto run = RunCli({"inspect", "--json", Utf8(folder / "face.bin"), Utf8(folder / "broken.dds")});
    const auto json = nlohmann::json::parse(run.out);
    const auto& good = json["files"][0]["container"];
    EXPECT_EQ(json["files"][0]["kind"], "container");
    EXPECT_EQ(good["packed"]["variant"], "big-endian");
    EXPECT_EQ(good["packed"]["first_byte"], 0);
    EXPECT_EQ(good["packed"]["file_length"], packed.size());
    EXPECT_EQ(good["packed"]["stream_length"], packed.size() - 16);
    EXPECT_EQ(good["packed"]["unpacked_length"], container.size());
    EXPECT_EQ(good["length"], container.size());
    EXPECT_EQ(good["verdict"], "ready to convert");
    const auto& broken = json["files"][1]["container"];
    // A container that cannot be unpacked has no length, so the field is null, and its first
    // problem carries the code packed_damaged.
    EXPECT_EQ(broken["length"], nullptr);
    EXPECT_EQ(broken["problems"][0]["code"], "packed_damaged");
    // One file that is not ready makes the whole report not ready.
    EXPECT_EQ(json["ready"], false);
}

TEST(PackedCommands, ExtractTakesTheTextureOutOfAPackedContainer)
{
    TempFolder folder;
    const Bytes container = ContainerHolding(StockTexture(), Text("behind"));
    WriteFile(folder / "face.bin", Packed(container));
    WriteFile(folder / "broken.bin", BrokenAdler(Packed(container)));
    const auto run = RunCli({"extract", Utf8(folder / "face.bin"), "-o", Utf8(folder / "stock.dds")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The extracted texture equals the stock texture exactly; the text stored behind it in the
    // container is not included.
    EXPECT_EQ(ReadFile(folder / "stock.dds"), StockTexture());

    const auto broken = RunCli({"extract", Utf8(folder / "broken.bin"), "-o", Utf8(folder / "broken.dds")});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("Adler-32 checksum does not match"), std::string::npos) << broken.err;
    // The failed extract leaves nothing behind: only the two inputs and the earlier output are in
    // the folder.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"broken.bin", "face.bin", "stock.dds"}));
}

} // namespace
} // namespace kestrin
