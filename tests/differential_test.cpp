// The engine's one conversion, a block-wise scan streamed into a staging
// file, against the plain byte-by-byte model, on many random containers. The
// blocks are small, so that every case crosses blocks, with fields and the
// magic straddling them everywhere; and once as large as the real ones.
#include "engine/conversion.h"

#include "reference_conversion.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrin {
namespace {

using testing::Bytes;
using testing::Le;
using testing::ReadFile;
using testing::ReferenceConvert;
using testing::TempFolder;
using testing::WriteFile;

/// Random bytes drawn mostly from the bytes of the values sought, so that
/// near-misses and overlapping partial matches are common, with whole values
/// dropped in at random places, side by side and at the very end.
Bytes RandomContainer(std::mt19937& random)
{
    static const std::vector<Bytes> pieces = {
        Le(kTextureSizeField.oldValue),      Le(kTextureSizeField.newValue),
        Le(kTextureBlockSizeField.oldValue), Le(kTextureBlockSizeField.newValue),
        Le(kDdsMagic),
    };
    static const Bytes alphabet = {0x38, 0x48, 0xAB, 0x02, 0x00, 0x80, 0x90, 0x10, 0x44, 0x53, 0x20, 0x7F};

    std::uniform_int_distribution<int> lengthKind(0, 3);
    const std::size_t length = lengthKind(random) == 0 ? random() % 9 : random() % 600;
    Bytes bytes(length);
    for (auto& byte : bytes) {
        byte = alphabet[random() % alphabet.size()];
    }
    const std::size_t drops = length < 4 ? 0 : random() % 8;
    for (std::size_t i = 0; i < drops; ++i) {
        const Bytes& piece = pieces[random() % pieces.size()];
        std::size_t at = random() % (length - 3);
        if (random() % 5 == 0) {
            at = length - 4;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[at + k] = piece[k];
        }
        if (random() % 3 == 0 && at + 8 <= length) {
            const Bytes& next = pieces[random() % pieces.size()];
            std::copy(next.begin(), next.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        }
    }
    return bytes;
}

class Differential : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Differential, EngineAgreesWithTheByteByByteModel)
{
    const std::size_t blockSize = GetParam();
    std::mt19937 random(20261213 + static_cast<unsigned>(blockSize));
    TempFolder folder;
    const WorkFiles files = WorkFiles::InFolder(folder.Path());
    for (int round = 0; round < 400; ++round) {
        const Bytes container = RandomContainer(random);
        Bytes texture = RandomContainer(random);
        if (round % 7 == 0) {
            texture.clear();
        }
        WriteFile(files.container, container);
        WriteFile(files.texture, texture);

        const auto expected = ReferenceConvert(container, texture);
        ASSERT_EQ(CreateHd(files, NativeFileSystem(), blockSize), expected.outcome) << "round " << round;
        ASSERT_EQ(ReadFile(files.container), expected.container) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Differential, ::testing::Values(4, 5, 7, 16, kScanBlockSize),
                         [](const auto& info) { return "Blocks" + std::to_string(info.param); });

} // namespace
} // namespace kestrin
