#pragma once
// The one texture a face takes: a 1024 x 1024 DXT5 surface without mip maps
// behind a plain DDS header, 1,048,704 bytes. The container's size fields
// and the texture library's face texture are both this length.

#include <cstddef>
#include <cstdint>

namespace kestrin {

inline constexpr std::uint32_t kFaceTextureSide = 1024;
/// The magic and the plain header.
inline constexpr std::size_t kFaceTextureHeadBytes = 128;
/// A block of 16 bytes for every 4 x 4 pixels.
inline constexpr std::size_t kFaceTextureSurfaceBytes = (kFaceTextureSide / 4) * (kFaceTextureSide / 4) * 16;
inline constexpr std::size_t kFaceTextureBytes = kFaceTextureHeadBytes + kFaceTextureSurfaceBytes;
static_assert(kFaceTextureBytes == 1048704);

} // namespace kestrin
