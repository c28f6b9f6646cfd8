#pragma once
// The one texture a face takes: 1024 x 1024 DXT5 without mip maps behind a
// plain DDS header, 1,048,704 bytes (common/face_texture_size.h).

#include "picture/image.h"
#include "any_picture.h"

#include "common/face_texture_size.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::texture {

struct FaceTexture {
    /// The whole file.
    std::vector<std::uint8_t> bytes;
    /// What the picture was, for warnings: its kind ("PNG"; empty when made
    /// from an Image) and size.
    std::string sourceFormat;
    std::uint32_t sourceWidth = 0;  // upright
    std::uint32_t sourceHeight = 0;
    /// The EXIF orientation the picture was turned upright by first; 1 when none.
    unsigned sourceOrientation = 1;
    /// The picture was resized, and of those: not square (stretched), smaller on a side (enlarged).
    bool resampled = false;
    bool stretched = false;
    bool enlarged = false;
    /// Blocks of a 1024 x 1024 DXT5 or DXT1 texture taken over without
    /// encoding them again, of the 65536 a face texture has.
    std::uint32_t blocksKept = 0;
};

/// The magic and header of every face texture.
std::vector<std::uint8_t> FaceTextureHead();

/// The face texture of a picture, resized to 1024 x 1024 where it has another
/// size, encoded on `threads` threads (0: one per core; the bytes are the same).
FaceTexture MakeFaceTexture(Image picture, unsigned threads = 0);

/// The face texture of a picture file's bytes of any kind ReadPicture reads.
/// A 1024 x 1024 DDS texture of DXT5 blocks (legacy or DX10 header, any mip
/// maps, bytes behind) keeps its top-level blocks byte for byte; one of DXT1
/// blocks keeps the colour of each four-colour block, under an opaque alpha
/// block, and only its three-colour blocks are encoded again. Anything else
/// is decoded and encoded.
FaceTexture MakeFaceTextureFromPicture(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits = {},
                                       unsigned threads = 0);

/// Each way a picture of this size changes on its way to the face texture, in words.
std::vector<std::string> ResizeNotes(std::uint32_t width, std::uint32_t height);

/// That a picture was turned upright by its EXIF orientation before the
/// face texture was made, and how, in words; none for an upright picture.
std::optional<std::string> UprightNote(unsigned orientation);

/// What a file offered as the face texture is, judged from its headers.
struct FaceTextureSource {
    enum class Verdict {
        /// A face texture already: to be taken as it is.
        Ready,
        /// A picture, or a DDS texture that Kestrin reads but that is no face texture.
        Makeable,
        /// Neither: `reason` says why.
        Unreadable,
    };
    Verdict verdict = Verdict::Unreadable;
    /// What it is: "DDS texture, 512 x 512, DXT1, 10 mip levels", "PNG picture, 640 x 427".
    std::string summary;
    /// Makeable: each way it differs from a face texture and changes on the
    /// way to one, and whether nothing is lost.
    std::vector<std::string> notes;
    std::string reason;
};

FaceTextureSource JudgeFaceTextureSource(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits = {});

} // namespace kestrin::texture
