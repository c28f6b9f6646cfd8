#pragma once
// DDS textures made to order for tests: a header with each field as asked
// and as many surface bytes as asked, so that a test states the lengths it
// expects rather than computing them the way the code under test does.

#include "test_files.h"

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

struct DdsSpec {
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

inline Bytes MakeDds(const DdsSpec& spec)
{
    const bool dx10 = spec.dxgiFormat.has_value();
    Bytes header = Join({Text("DDS "), Le(spec.headerSize), Le(spec.headerFlags), Le(spec.height), Le(spec.width),
                         Le(spec.pitchOrLinearSize), Le(0), Le(spec.mipCount), Repeat(0, 12), Le(spec.colourTransform),
                         Repeat(0, 28)});
    header = Join({header, Le(spec.pixelFormatSize), Le(spec.pixelFormatFlags),
                   Le(dx10 ? FourCcOf("DX10") : FourCcOf(spec.fourCc)), Le(spec.rgbBitCount), Repeat(0, 16),
                   Le(0x1000), Repeat(0, 16)});
    if (dx10) {
        header = Join({header, Le(*spec.dxgiFormat), Le(3), Le(0), Le(1), Le(0)});
    }
    return Join({header, Repeat(0x5A, spec.surfaceBytes)});
}

/// The texture a face needs: 1024 x 1024 DXT5, one level, 1,048,704 bytes.
inline Bytes FaceTexture()
{
    return MakeDds({});
}

/// The game's stock texture: 512 x 512 DXT1 with all ten mip levels, 174,904 bytes.
inline Bytes StockTexture()
{
    DdsSpec spec;
    spec.width = 512;
    spec.height = 512;
    spec.mipCount = 10;
    spec.fourCc = "DXT1";
    spec.surfaceBytes = 174904 - 128;
    return MakeDds(spec);
}

} // namespace kestrin::testing
