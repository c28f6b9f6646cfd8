#pragma once
// What a DDS texture is, and each way it differs from the one texture a face
// container takes: 1024 x 1024 DXT5, a single mip level, a plain header and
// nothing behind its surface. The one verdict and the one set of words that
// the command line and the window share.

#include "dds_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::texture {

/// Something found in a file, with a stable code for scripts and words for people.
struct Finding {
    std::string code;
    std::string message;
};

struct DdsInspection {
    /// Bytes from the magic to the end of the file.
    std::int64_t length = 0;
    /// Why the file is not a well-formed DDS texture; nothing when it is.
    std::optional<Finding> malformation;
    /// The header fields below were decoded (magic and header sizes are right).
    bool headerDecoded = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    /// Mip levels as the header counts them; a count of 0 means 1.
    std::uint32_t mipCount = 0;
    /// The format as people know it: "DXT5", "BC3_UNORM_SRGB", "uncompressed, 32 bits per pixel".
    std::string format;
    /// The FourCC as text when it is printable, else as a number.
    std::string fourCc;
    /// The DXGI format of a DX10 extended header.
    std::optional<std::uint32_t> dxgiFormat;
    /// Header and surfaces as the header describes them; nothing when the
    /// format is unknown or the header describes more than a file can hold.
    std::optional<std::uint64_t> expectedLength;
    /// Each way the texture differs from what a face needs.
    std::vector<Finding> differences;

    bool WellFormed() const { return headerDecoded && !malformation; }
    bool Ready() const { return WellFormed() && differences.empty(); }
};

/// The bytes at the start of a texture that inspection looks at: the magic,
/// the header and the DX10 extended header.
inline constexpr std::size_t kDdsHeadBytes = dds::kHeadBytes;

/// Inspects a texture from its first `available` bytes (only the first
/// kDdsHeadBytes count) and its whole length.
DdsInspection InspectDds(const std::uint8_t* head, std::size_t available, std::int64_t length);

/// Inspects the headers ReadDdsHead read from a texture of `length` bytes,
/// for one who has read them already: the same verdict as from the bytes.
DdsInspection InspectDds(const DdsHead& head, std::int64_t length);

/// What the texture is, in a few words: "DDS texture, 512 x 512, DXT1, 10 mip levels".
std::string TextureSummary(const DdsInspection& texture);

} // namespace kestrin::texture
