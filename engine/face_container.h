#pragma once
// What the engine knows of a face container: values only, no structure.
// The container embeds one DDS texture behind its own data; two Dwords in
// front of it record the texture's size, and the engine finds all three by
// their values alone.

#include <cstdint>
#include <filesystem>

namespace kestrin {

/// A 1-based byte offset into a file; 0 means "not found".
using Position = std::int32_t;
/// Four bytes, least significant first.
using Dword = std::uint32_t;

/// "DDS " read as a little-endian Dword: the first four bytes of every DDS file.
inline constexpr Dword kTextureMagic = 0x20534444;

/// A size field is known by its value: every Dword that holds `oldValue`
/// is rewritten to `newValue`.
struct SizeField {
    Dword oldValue;
    Dword newValue;
};

/// Length of the game's stock texture: 128 bytes of DDS header and a 512 x 512
/// DXT1 surface with its ten mip levels.
inline constexpr SizeField kTextureSizeField{174904, 1048704};
/// The enclosing block is 16 bytes longer than the texture.
inline constexpr SizeField kTextureBlockSizeField{174920, 1048720};

/// The replacement: 128 header bytes and a 1024 x 1024 DXT5 surface, no mip maps.
inline constexpr std::int32_t kHdTextureLength = 128 + (1024 / 4) * (1024 / 4) * 16;

static_assert(kTextureSizeField.newValue == kHdTextureLength);
static_assert(kTextureBlockSizeField.oldValue == kTextureSizeField.oldValue + 16);
static_assert(kTextureBlockSizeField.newValue == kTextureSizeField.newValue + 16);

/// The rewrite passes run in this order.
inline constexpr SizeField kSizeFields[] = {kTextureSizeField, kTextureBlockSizeField};

inline constexpr char kWorkContainerName[] = "face.unzlib";
inline constexpr char kWorkTextureName[] = "face.dds";

/// The two files in the application folder through which every conversion runs:
/// the staged container (converted in place) and the staged texture (only read).
struct WorkFiles {
    std::filesystem::path container;
    std::filesystem::path texture;

    static WorkFiles InFolder(const std::filesystem::path& folder)
    {
        return {folder / kWorkContainerName, folder / kWorkTextureName};
    }
};

} // namespace kestrin
