// A conversion or a copy cut off by a failing file operation, at every
// operation in turn, leaves its destination as it was: the new file takes its
// place in one step or not at all, and an error says it did not.
#include "engine/conversion.h"
#include "engine/file_error.h"
#include "engine/packed_container.h"

#include "faulty_file_system.h"
#include "packed_files.h"
#include "reference_conversion.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrin {
namespace {

using testing::Bytes;
using testing::FaultyFileSystem;
using testing::Join;
using testing::Le;
using testing::ReadFile;
using testing::ReferenceConvert;
using testing::Repeat;
using testing::TempFolder;
using testing::Text;
using testing::WriteFile;

// Counts the file operations of one uninterrupted Create HD, then runs it again once per operation
// with just that operation made to fail, staging fresh work files before each run.
TEST(FaultInjection, AFailureAtAnyStepLosesNothing)
{
    // The container holds the texture size field's old value twice and the block size field's old
    // value once, then a DDS header and body, so the conversion has more than one field to rewrite
    // and a texture to replace.
    const Bytes container = Join({Text("head"), Le(kTextureSizeField.oldValue), Text("x"),
                                  Le(kTextureBlockSizeField.oldValue), Le(kTextureSizeField.oldValue),
                                  Text("DDS "), Repeat('o', 3000)});
    const Bytes texture = Join({Text("DDS "), Repeat('t', 2500)});
    // The reference conversion gives the bytes a finished run must leave, to compare the engine's
    // result with.
    const Bytes converted = ReferenceConvert(container, texture).container;

    TempFolder folder;
    const WorkFiles files = WorkFiles::InFolder(folder.Path());
    // A finished run replaces the container, so both work files are written again before every
    // run.
    auto stage = [&] {
        WriteFile(files.container, container);
        WriteFile(files.texture, texture);
    };

    stage();
    // Built without a failing step, this file system only counts, and its count bounds the loop
    // below; more than ten operations means the loop reaches many different steps.
    FaultyFileSystem counting;
    ASSERT_EQ(CreateHd(files, counting), ConversionOutcome::Finished);
    ASSERT_EQ(ReadFile(files.container), converted);
    const int operations = counting.Operations();
    ASSERT_GT(operations, 10);

    // failAt counts from 1 up to the last operation, so every operation of the run fails once.
    for (int failAt = 1; failAt <= operations; ++failAt) {
        SCOPED_TRACE("failing operation " + std::to_string(failAt) + " of " + std::to_string(operations));
        stage();
        FaultyFileSystem faulty(failAt);
        EXPECT_THROW(CreateHd(files, faulty), FileError);

        // Whatever step failed, the error means the container is the old one.
        EXPECT_EQ(ReadFile(files.container), container);
        EXPECT_EQ(ReadFile(files.texture), texture);
        // Besides keeping both contents, a failed run leaves no staging or other extra file in the
        // folder.
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.dds", "face.unzlib"}));

        // And a run that is not cut off completes it.
        EXPECT_EQ(CreateHd(files), ConversionOutcome::Finished);
        // The state a failed run leaves must still convert to exactly the reference result.
        EXPECT_EQ(ReadFile(files.container), converted);
    }
}

// Create HD of a container that came from a packed file writes face.unzlib
// and face-hd.bin all or nothing: cut off at any step, neither changes.
TEST(FaultInjection, APackedCreateHdThatFailsAtAnyStepChangesNeitherFile)
{
    // Unlike the first test, this container has one size field and no block size field.
    const Bytes container = Join({Text("head"), Le(kTextureSizeField.oldValue), Text("DDS "), Repeat('o', 3000)});
    const Bytes texture = Join({Text("DDS "), Repeat('t', 2500)});
    const Bytes converted = ReferenceConvert(container, texture).container;
    const Bytes oldPacked = Text("the face-hd.bin of an earlier run");
    // The packed form is big-endian, the byte order the result is unpacked with below.
    const PackedForm form{PackedVariant::BigEndian, 0x00};

    // Runs with and without an earlier face-hd.bin, since only with one is there an old copy to
    // remove at the end.
    for (const bool hadOld : {true, false}) {
        SCOPED_TRACE(hadOld ? "an old face-hd.bin" : "no face-hd.bin before");
        TempFolder folder;
        const WorkFiles files = WorkFiles::InFolder(folder.Path());
        auto stage = [&] {
            WriteFile(files.container, container);
            WriteFile(files.texture, texture);
            if (hadOld) {
                WriteFile(files.packedResult, oldPacked);
            } else {
                // Staging must also take away a face-hd.bin that an earlier run in this loop
                // wrote.
                std::filesystem::remove(files.packedResult);
            }
        };
        // After a failure, the folder must list exactly the staged files, nothing added.
        const std::vector<std::string> before =
            hadOld ? std::vector<std::string>{"face-hd.bin", "face.dds", "face.unzlib"}
                   : std::vector<std::string>{"face.dds", "face.unzlib"};

        stage();
        FaultyFileSystem counting;
        ASSERT_EQ(CreateHd(files, form, counting), ConversionOutcome::Finished);
        ASSERT_EQ(ReadFile(files.container), converted);
        // Unpacking face-hd.bin with zlib in big byte order must give the converted container, so
        // both outputs agree.
        ASSERT_EQ(testing::UnpackedByZlib(ReadFile(files.packedResult), testing::ByteOrder::Big), converted);
        const int operations = counting.Operations();

        for (int failAt = 1; failAt <= operations; ++failAt) {
            SCOPED_TRACE("failing operation " + std::to_string(failAt) + " of " + std::to_string(operations));
            stage();
            FaultyFileSystem faulty(failAt);
            // A flag instead of EXPECT_THROW, because one failing step is allowed to pass without
            // an error.
            bool failed = false;
            try {
                CreateHd(files, form, faulty);
            } catch (const FileError&) {
                failed = true;
            }
            if (!failed) {
                // Only removing the copy of the old face-hd.bin, the last step, once
                // both files are in place, fails without an error: the copy stays.
                EXPECT_TRUE(hadOld && failAt == operations) << "a failure that was not told";
                EXPECT_EQ(ReadFile(files.container), converted);
                EXPECT_EQ(testing::UnpackedByZlib(ReadFile(files.packedResult), testing::ByteOrder::Big), converted);
                // Four names: the three work files and the copy of the old face-hd.bin, which is
                // expected to sort first; it is removed so the next step starts from the staged
                // listing.
                ASSERT_EQ(folder.Names().size(), 4u);
                EXPECT_EQ(ReadFile(folder / folder.Names()[0]), oldPacked) << folder.Names()[0];
                std::filesystem::remove(folder / folder.Names()[0]);
                continue;
            }
            // On an error, the container and any earlier face-hd.bin are the old ones; without an
            // earlier one, the listing check shows none was created.
            EXPECT_EQ(ReadFile(files.container), container);
            if (hadOld) {
                EXPECT_EQ(ReadFile(files.packedResult), oldPacked);
            }
            EXPECT_EQ(ReadFile(files.texture), texture);
            EXPECT_EQ(folder.Names(), before);
        }
    }
}

// Open File copies into the work files: a copy cut off at any step leaves
// the old work file whole.
TEST(FaultInjection, ACopyThatFailsAtAnyStepKeepsTheOldFile)
{
    // Copies chosen.unzlib onto face.unzlib, the way Open File fills a work file.
    TempFolder folder;
    const auto source = folder / "chosen.unzlib";
    const auto target = folder / "face.unzlib";
    const Bytes chosen = Repeat('n', 5000);
    const Bytes old = Text("old work container");
    WriteFile(source, chosen);

    WriteFile(target, old);
    FaultyFileSystem counting;
    counting.Copy(source, target);
    ASSERT_EQ(ReadFile(target), chosen);
    const int operations = counting.Operations();
    // More than five operations makes sure the loop reaches several steps of the copy.
    ASSERT_GT(operations, 5);

    for (int failAt = 1; failAt <= operations; ++failAt) {
        SCOPED_TRACE("failing operation " + std::to_string(failAt) + " of " + std::to_string(operations));
        // The counting run replaced the target, so the old contents are written back before every
        // failing run.
        WriteFile(target, old);
        FaultyFileSystem faulty(failAt);
        try {
            faulty.Copy(source, target);
            ADD_FAILURE() << "no error";
        } catch (const FileError& error) {
            // The error names the copy, the source as its path, and carries the injected failure's
            // reason.
            EXPECT_EQ(error.Operation(), "copy");
            EXPECT_EQ(error.Path(), source);
            EXPECT_NE(error.Reason().find("injected failure"), std::string::npos) << error.what();
        }
        EXPECT_EQ(ReadFile(target), old);
        EXPECT_EQ(ReadFile(source), chosen);
        // No staging file is left beside the two.
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"chosen.unzlib", "face.unzlib"}));
    }
}

// Unpacking and packing write their destination as every output is written:
// cut off at any step, the old file stays whole.
TEST(FaultInjection, UnpackingOrPackingThatFailsAtAnyStepKeepsTheOldFile)
{
    // The container the unpacking case should give back and the packing case packs.
    const Bytes container = Join({Text("head"), Le(kTextureSizeField.oldValue), Text("DDS "), Repeat('o', 300000)});
    // An empty result marks the packing case, whose output is checked by unpacking it with zlib in
    // little byte order, not byte for byte.
    const struct {
        const char* what;
        Bytes source;
        Bytes result;
        std::function<void(FileSystem&, const std::filesystem::path&, const std::filesystem::path&)> run;
    } cases[] = {
        {"unpack", testing::Packed(container, testing::ByteOrder::Big), container,
         [](FileSystem& files, const auto& from, const auto& to) { UnpackToFile(files, from, to, WriteMode::Replace); }},
        {"pack", container, {},
         [](FileSystem& files, const auto& from, const auto& to) { PackToFile(files, from, to, WriteMode::Replace, {}); }},
    };
    // Each case gets a folder of its own, holding just the source and the target.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const auto source = folder / "source";
        const auto target = folder / "target";
        const Bytes old = Text("old file");
        WriteFile(source, c.source);
        WriteFile(target, old);
        FaultyFileSystem counting;
        c.run(counting, source, target);
        const Bytes result = ReadFile(target);
        // Unpacking must write the container itself; packing must write something that unpacks to
        // it.
        EXPECT_EQ(c.result.empty() ? testing::UnpackedByZlib(result, testing::ByteOrder::Little) : result, container);
        const int operations = counting.Operations();
        ASSERT_GT(operations, 5);

        for (int failAt = 1; failAt <= operations; ++failAt) {
            SCOPED_TRACE("failing operation " + std::to_string(failAt) + " of " + std::to_string(operations));
            WriteFile(target, old);
            FaultyFileSystem faulty(failAt);
            // Each failing step throws, and neither file changes nor is a file added.
            EXPECT_THROW(c.run(faulty, source, target), FileError);
            EXPECT_EQ(ReadFile(target), old);
            EXPECT_EQ(ReadFile(source), c.source);
            EXPECT_EQ(folder.Names(), (std::vector<std::string>{"source", "target"}));
        }
    }
}

} // namespace
} // namespace kestrin
