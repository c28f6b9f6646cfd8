#include "face_texture.h"

#include "common/byte_order.h"

#include "codec/block_codec.h"
#include "codec/block_layout.h"
#include "dds_format.h"
#include "dds_verdict.h"
#include "picture/orientation.h"
#include "picture/resize.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace kestrin::texture {

namespace {
constexpr std::uint32_t kFaceBlocks = (kFaceTextureSide / 4) * (kFaceTextureSide / 4);
constexpr std::uint32_t kLinearSize = kFaceTextureSurfaceBytes;
static_assert(kFaceTextureHeadBytes == dds::kPlainSurfacesOffset);
static_assert(kLinearSize == kFaceBlocks * BlockBytes(BlockFormat::Dxt5));

/// An alpha block that decodes to 255 everywhere: both endpoints 255, every index 0.
constexpr std::uint8_t kOpaqueAlphaBlock[layout::kAlphaBlockBytes] = {255, 255, 0, 0, 0, 0, 0, 0};
static_assert(layout::AlphaPalette(255, 255)[0] == 255);

/// The top level of a 1024 x 1024 texture whose blocks a face texture can take over.
struct KeptLevel {
    BlockFormat format;
    const std::uint8_t* blocks;
};

/// The top level of a DDS texture of DXT5 or DXT1 blocks at the face's size,
/// when ReadPicture would read it; nothing for any other file.
std::optional<KeptLevel> LevelToKeep(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    if (size < dds::kMagicBytes || Le32At(bytes) != dds::kMagic) {
        return std::nullopt;
    }
    ReadPictureHeader(bytes, size, limits); // refuses, in its words, what ReadPicture would refuse
    const DdsHead head = ReadDdsHead(bytes, size);
    const DdsFormat format = DescribeDdsFormat(head);
    const bool keptFormat = format.blocks == BlockFormat::Dxt5 || format.blocks == BlockFormat::Dxt1;
    if (!keptFormat || head.header.width != kFaceTextureSide || head.header.height != kFaceTextureSide) {
        return std::nullopt;
    }
    return KeptLevel{*format.blocks, bytes + head.SurfacesOffset()};
}

/// DXT5 decodes every colour block in four-colour mode; DXT1 only those whose first endpoint is above the second.
bool FourColourBlock(const std::uint8_t* colourBlock)
{
    return Le16At(colourBlock + layout::kColour0Offset) > Le16At(colourBlock + layout::kColour1Offset);
}

std::uint32_t ThreeColourBlocks(const std::uint8_t* dxt1Blocks)
{
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < kFaceBlocks; ++i) {
        count += FourColourBlock(dxt1Blocks + i * layout::kColourBlockBytes) ? 0 : 1;
    }
    return count;
}

/// The face texture's blocks from the level's own: DXT5 blocks as they are;
/// each four-colour DXT1 block as the colour half under an opaque alpha
/// block, and each three-colour one decoded and encoded again.
FaceTexture KeepBlocks(const KeptLevel& level)
{
    FaceTexture texture;
    texture.sourceWidth = kFaceTextureSide;
    texture.sourceHeight = kFaceTextureSide;
    texture.bytes = FaceTextureHead();
    if (level.format == BlockFormat::Dxt5) {
        texture.bytes.insert(texture.bytes.end(), level.blocks, level.blocks + kLinearSize);
        texture.blocksKept = kFaceBlocks;
        return texture;
    }
    texture.bytes.resize(kFaceTextureBytes);
    std::uint8_t* out = texture.bytes.data() + kFaceTextureHeadBytes;
    for (std::uint32_t i = 0; i < kFaceBlocks; ++i, out += 16) {
        const std::uint8_t* colour = level.blocks + i * layout::kColourBlockBytes;
        if (FourColourBlock(colour)) {
            std::copy(std::begin(kOpaqueAlphaBlock), std::end(kOpaqueAlphaBlock), out);
            std::copy(colour, colour + layout::kColourBlockBytes, out + layout::kAlphaBlockBytes);
            ++texture.blocksKept;
        } else {
            std::uint8_t rgba[64];
            DecodeBlock(BlockFormat::Dxt1, colour, rgba);
            EncodeDxt5Block(rgba, out);
        }
    }
    return texture;
}

std::string SizeText(std::uint32_t width, std::uint32_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

/// Whether the blocks are taken over, in words.
std::string KeptNote(const KeptLevel& level)
{
    if (level.format == BlockFormat::Dxt5) {
        return "its blocks are kept byte for byte: nothing is lost";
    }
    const std::uint32_t reencoded = ThreeColourBlocks(level.blocks);
    if (reencoded == 0) {
        return "its blocks are kept as they are: nothing is lost";
    }
    return "its four-colour blocks are kept as they are; " + std::to_string(reencoded) + " of its " +
           std::to_string(kFaceBlocks) + " blocks are three-colour and are encoded again";
}

} // namespace

std::vector<std::uint8_t> FaceTextureHead()
{
    DdsHead head;
    dds::Header& header = head.header;
    header.size = dds::kHeaderSize;
    // No mip-map count flag: games read the surface as the only level.
    header.flags = dds::kFlagCaps | dds::kFlagHeight | dds::kFlagWidth | dds::kFlagPixelFormat | dds::kFlagLinearSize;
    header.height = kFaceTextureSide;
    header.width = kFaceTextureSide;
    header.pitchOrLinearSize = kLinearSize;
    header.pixelFormat.size = dds::kPixelFormatSize;
    header.pixelFormat.flags = dds::kPixelFourCc;
    header.pixelFormat.fourCc = dds::kFourCcDxt5;
    header.caps = dds::kCapsTexture;
    return WriteDdsHead(head);
}

FaceTexture MakeFaceTexture(Image picture, unsigned threads)
{
    FaceTexture texture;
    texture.sourceWidth = picture.width;
    texture.sourceHeight = picture.height;
    SquareImage square = ResizeToSquare(std::move(picture), kFaceTextureSide);
    texture.resampled = square.resampled;
    texture.stretched = square.stretched;
    texture.enlarged = square.enlarged;

    const std::vector<std::uint8_t> blocks = EncodeDxt5(square.image, threads);
    texture.bytes = FaceTextureHead();
    texture.bytes.reserve(kFaceTextureBytes);
    texture.bytes.insert(texture.bytes.end(), blocks.begin(), blocks.end());
    if (texture.bytes.size() != kFaceTextureBytes) {
        throw TextureError("the encoder gave " + std::to_string(blocks.size()) + " bytes of blocks instead of " +
                           std::to_string(kLinearSize));
    }
    return texture;
}

FaceTexture MakeFaceTextureFromPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits,
                                       unsigned threads)
{
    if (const auto level = LevelToKeep(bytes, size, limits)) {
        FaceTexture texture = KeepBlocks(*level);
        texture.sourceFormat = ReadPictureHeader(bytes, size, limits).format;
        return texture;
    }
    Picture picture = ReadPicture(bytes, size, limits);
    FaceTexture texture = MakeFaceTexture(std::move(picture.image), threads);
    texture.sourceFormat = std::move(picture.format);
    texture.sourceOrientation = picture.orientation;
    return texture;
}

std::optional<std::string> UprightNote(unsigned orientation)
{
    if (orientation == kUpright) {
        return std::nullopt;
    }
    return "turned upright as its EXIF orientation says (" + UprightText(orientation) + ")";
}

std::vector<std::string> ResizeNotes(std::uint32_t width, std::uint32_t height)
{
    const SquareChange change = SquareChangeOf(width, height, kFaceTextureSide);
    const std::string size = SizeText(width, height);
    const std::string face = SizeText(kFaceTextureSide, kFaceTextureSide);
    std::vector<std::string> notes;
    if (change.stretched) {
        notes.push_back("not square (" + size + "): stretched to " + face);
    }
    if (change.enlarged) {
        notes.push_back("smaller than " + face + " (" + size + "): enlarged, which cannot add detail");
    }
    return notes;
}

FaceTextureSource JudgeFaceTextureSource(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    FaceTextureSource source;
    const bool dds = size >= dds::kMagicBytes && Le32At(bytes) == dds::kMagic;
    std::optional<DdsInspection> inspection;
    if (dds) {
        inspection = InspectDds(bytes, size, static_cast<std::int64_t>(size));
        source.summary = TextureSummary(*inspection);
        if (inspection->Ready()) {
            source.verdict = FaceTextureSource::Verdict::Ready;
            return source;
        }
    }
    PictureHeader header;
    std::optional<KeptLevel> kept;
    try {
        header = ReadPictureHeader(bytes, size, limits);
        kept = LevelToKeep(bytes, size, limits);
    } catch (const TextureError& error) {
        source.reason = error.what();
        return source;
    }
    source.verdict = FaceTextureSource::Verdict::Makeable;
    if (inspection) {
        if (inspection->malformation) {
            source.notes.push_back(inspection->malformation->message);
        }
        for (const Finding& difference : inspection->differences) {
            source.notes.push_back(difference.message);
        }
    } else {
        source.summary = header.format + " picture, " + SizeText(header.width, header.height);
    }
    if (std::optional<std::string> upright = UprightNote(header.orientation)) {
        source.notes.push_back(std::move(*upright));
    }
    for (std::string& note : ResizeNotes(header.width, header.height)) {
        source.notes.push_back(std::move(note));
    }
    if (kept) {
        source.notes.push_back(KeptNote(*kept));
    }
    return source;
}

} // namespace kestrin::texture
