#include "face_texture.h"

#include "block_codec.h"
#include "dds_format.h"
#include "resize.h"

#include <utility>

namespace kestrin::texture {

namespace {
constexpr std::uint32_t kLinearSize = (kFaceTextureSide / 4) * (kFaceTextureSide / 4) * 16;
static_assert(kFaceTextureHeadBytes == dds::kPlainSurfacesOffset);
static_assert(kFaceTextureBytes == kFaceTextureHeadBytes + kLinearSize);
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
    Picture picture = ReadPicture(bytes, size, limits);
    FaceTexture texture = MakeFaceTexture(std::move(picture.image), threads);
    texture.sourceFormat = std::move(picture.format);
    return texture;
}

} // namespace kestrin::texture
