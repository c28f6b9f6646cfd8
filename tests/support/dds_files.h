#pragma once
// DDS textures made to order for tests: a header with each field as asked
// and as many surface bytes as asked, so that a test states the lengths it
// expects rather than computing them the way the code under test does.

#include "test_files.h"

#include "engine/face_container.h"

#include <optional>
#include <string>

namespace kestrin::testing {

inline Dword FourCcOf(const std::string& text)
{
    Dword value = 0;
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i) {
        value |= static_cast<Dword>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    return value;
}

struct DdsFields {
    Dword width = 1024;
    Dword height = 1024;
    Dword mipCount = 1;
    std::string fourCc = "DXT5";
    /// Set: the FourCC is "DX10" and an extended header follows with this DXGI format.
    std::optional<Dword> dxgiFormat;
    Dword pixelFormatFlags = 0x4; // has a FourCC
    Dword rgbBitCount = 0;
    Dword headerFlags = 0x1007; // caps, height, width, pixel format
    Dword pitchOrLinearSize = 0;
    Dword colourTransform = 0; // the fourth reserved Dword
    Dword headerSize = 124;
    Dword pixelFormatSize = 32;
    /// Bytes behind the header(s).
    std::size_t surfaceBytes = 1024 * 1024;
};

inline Bytes MakeDds(const DdsFields& fields)
{
    const bool dx10 = fields.dxgiFormat.has_value();
    Bytes header = Join({Text("DDS "), Le(fields.headerSize), Le(fields.headerFlags), Le(fields.height), Le(fields.width),
                         Le(fields.pitchOrLinearSize), Le(0), Le(fields.mipCount), Repeat(0, 12), Le(fields.colourTransform),
                         Repeat(0, 28)});
    header = Join({header, Le(fields.pixelFormatSize), Le(fields.pixelFormatFlags),
                   Le(dx10 ? FourCcOf("DX10") : FourCcOf(fields.fourCc)), Le(fields.rgbBitCount), Repeat(0, 16),
                   Le(0x1000), Repeat(0, 16)});
    if (dx10) {
        header = Join({header, Le(*fields.dxgiFormat), Le(3), Le(0), Le(1), Le(0)});
    }
    return Join({header, Repeat(0x5A, fields.surfaceBytes)});
}

/// The texture a face needs: 1024 x 1024 DXT5, one level, 1,048,704 bytes.
inline Bytes FaceTexture()
{
    return MakeDds({});
}

/// The game's stock texture: 512 x 512 DXT1 with all ten mip levels, 174,904 bytes.
inline Bytes StockTexture()
{
    DdsFields fields;
    fields.width = 512;
    fields.height = 512;
    fields.mipCount = 10;
    fields.fourCc = "DXT1";
    fields.surfaceBytes = 174904 - 128;
    return MakeDds(fields);
}

/// A face container with both old size values in front of `texture`, and
/// `behind` after it.
inline Bytes ContainerHolding(const Bytes& texture, const Bytes& behind = {})
{
    return Join({Text("face head"), Le(kTextureBlockSizeField.oldValue), Le(kTextureSizeField.oldValue), texture,
                 behind});
}

} // namespace kestrin::testing
