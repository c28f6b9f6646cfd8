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

/// The top level when it is of DXT5 or DXT1 blocks at the face's size; nothing for any other.
std::optional<KeptLevel> LevelToKeep(const DdsTopLevel& top)
{
    const bool keptFormat = top.format.blocks == BlockFormat::Dxt5 || top.format.blocks == BlockFormat::Dxt1;
    if (!keptFormat || top.width != kFaceTextureSide || top.height != kFaceTextureSide) {
        return std::nullopt;
    }
    return KeptLevel{*top.format.blocks, top.surface};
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

/// A picture file that is no DDS texture: made into a face texture when its headers can be read.
FaceTextureSource JudgePictureFile(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    FaceTextureSource source;
    PictureHeader header;
    try {
        header = ReadPictureFileHeader(bytes, size, limits);
    } catch (const TextureError& error) {
        source.reason = error.what();
        return source;
    }
    source.verdict = FaceTextureSource::Verdict::Makeable;
    source.summary = header.format + " picture, " + SizeText(header.width, header.height);
    if (std::optional<std::string> upright = UprightNote(header.orientation)) {
        source.notes.push_back(std::move(*upright));
    }
    for (std::string& note : ResizeNotes(header.width, header.height)) {
        source.notes.push_back(std::move(note));
    }
    return source;
}

/// A DDS texture, its headers read once: ready as it is, or made into a face
/// texture when ReadPicture reads it, with each way it differs.
FaceTextureSource JudgeDds(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    FaceTextureSource source;
    const auto length = static_cast<std::int64_t>(size);
    DdsHead head;
    try {
        head = ReadDdsHead(bytes, size);
    } catch (const TextureError& error) {
        // Cut off within its headers: the verdict names the fault, ReadPicture's words say why.
        source.summary = TextureSummary(InspectDds(bytes, size, length));
        source.reason = error.what();
        return source;
    }
    const DdsInspection inspection = InspectDds(head, length);
    source.summary = TextureSummary(inspection);
    if (inspection.Ready()) {
        source.verdict = FaceTextureSource::Verdict::Ready;
        return source;
    }
    DdsTopLevel top;
    try {
        top = FindDdsTopLevel(head, bytes, size, limits);
    } catch (const TextureError& error) {
        source.reason = error.what();
        return source;
    }
    source.verdict = FaceTextureSource::Verdict::Makeable;
    if (inspection.malformation) {
        source.notes.push_back(inspection.malformation->message);
    }
    for (const Finding& difference : inspection.differences) {
        source.notes.push_back(difference.message);
    }
    for (std::string& note : ResizeNotes(top.width, top.height)) {
        source.notes.push_back(std::move(note));
    }
    if (const auto kept = LevelToKeep(top)) {
        source.notes.push_back(KeptNote(*kept));
    }
    return source;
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
    Picture picture;
    if (IsDds(bytes, size)) {
        const DdsTopLevel top = FindDdsTopLevel(ReadDdsHead(bytes, size), bytes, size, limits);
        if (const auto level = LevelToKeep(top)) {
            FaceTexture texture = KeepBlocks(*level);
            texture.sourceFormat = top.PictureFormat();
            return texture;
        }
        picture = DecodeDdsTopLevel(top);
    } else {
        picture = ReadPictureFile(bytes, size, limits);
    }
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
    return IsDds(bytes, size) ? JudgeDds(bytes, size, limits) : JudgePictureFile(bytes, size, limits);
}

} // namespace kestrin::texture
