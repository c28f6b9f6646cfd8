#pragma once
// What the engine knows of a face container: values only, no structure.
// The container embeds one DDS texture behind its own data; two Dwords in
// front of it record the texture's size, and the engine finds all three by
// their values alone.

#include "common/byte_order.h"
#include "common/dds_magic.h"
#include "common/face_texture_size.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kestrin {

/// A 1-based byte offset into a file; 0 means "not found".
using Position = std::int32_t;
/// Positions are signed 32-bit, so files of 2 GiB or more lie beyond them.
inline constexpr std::int64_t kLargestFileLength = 0x7FFFFFFF;

constexpr bool FitsInPositions(std::int64_t length)
{
    return length <= kLargestFileLength;
}

/// Four bytes, least significant first (Le32At, PutLe32).
using Dword = std::uint32_t;

/// A size field is known by its value: every Dword that holds `oldValue`
/// is rewritten to `newValue`.
struct SizeField {
    Dword oldValue;
    Dword newValue;
};

/// Length of the game's stock texture (128 bytes of DDS header and a 512 x 512
/// DXT1 surface with its ten mip levels), raised to that of the face texture.
inline constexpr SizeField kTextureSizeField{174904, kFaceTextureBytes};
/// The enclosing block is 16 bytes longer than the texture.
inline constexpr SizeField kTextureBlockSizeField{174920, kFaceTextureBytes + 16};

static_assert(kTextureBlockSizeField.oldValue == kTextureSizeField.oldValue + 16);
static_assert(kTextureBlockSizeField.newValue == kTextureSizeField.newValue + 16);

inline constexpr SizeField kSizeFields[] = {kTextureSizeField, kTextureBlockSizeField};

/// The values sought and written, in the order of kSizeFields.
inline std::vector<Dword> OldSizeValues()
{
    std::vector<Dword> values;
    for (const SizeField& field : kSizeFields) {
        values.push_back(field.oldValue);
    }
    return values;
}
inline std::vector<Dword> NewSizeValues()
{
    std::vector<Dword> values;
    for (const SizeField& field : kSizeFields) {
        values.push_back(field.newValue);
    }
    return values;
}

// Properties of the constants that the scans rely on.
namespace detail {

constexpr std::uint8_t ByteOf(Dword value, int index)
{
    return static_cast<std::uint8_t>(value >> (8 * index));
}

/// True when an occurrence of `first` could share bytes with a following
/// occurrence of `second`: its last bytes are the other's first bytes.
constexpr bool CanRunInto(Dword first, Dword second)
{
    for (int overlap = 1; overlap <= 3; ++overlap) {
        bool shared = true;
        for (int i = 0; i < overlap; ++i) {
            shared = shared && ByteOf(first, 4 - overlap + i) == ByteOf(second, i);
        }
        if (shared) {
            return true;
        }
    }
    return false;
}

constexpr bool Entangled(Dword a, Dword b)
{
    return a == b || CanRunInto(a, b) || CanRunInto(b, a);
}

/// No size value, old or new, can share bytes with another occurrence of
/// itself or of any other. So one scan for all old values gives the same as
/// one pass per field in table order, a new value written can never form an
/// old one with its neighbours, and old and new values can be counted in one
/// scan as if each were sought alone.
constexpr bool SizeValuesStandApart()
{
    for (const SizeField& a : kSizeFields) {
        for (const SizeField& b : kSizeFields) {
            for (const Dword x : {a.oldValue, a.newValue}) {
                for (const Dword y : {b.oldValue, b.newValue}) {
                    const bool same = &a == &b && x == y;
                    if (same ? CanRunInto(x, x) : Entangled(x, y)) {
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

/// Rewriting size fields can neither make, move nor break a texture magic,
/// so the splice position is the same before and after the passes.
constexpr bool TextureMagicStandsApartFromSizeFields()
{
    for (const SizeField& field : kSizeFields) {
        if (Entangled(field.oldValue, kDdsMagic) || Entangled(field.newValue, kDdsMagic)) {
            return false;
        }
    }
    return true;
}

} // namespace detail

static_assert(detail::SizeValuesStandApart());
static_assert(detail::TextureMagicStandsApartFromSizeFields());

inline constexpr char kWorkContainerName[] = "face.unzlib";
inline constexpr char kWorkTextureName[] = "face.dds";
/// Not "face.bin": a file of that name beside Kestrin may be the user's own packed original.
inline constexpr char kPackedResultName[] = "face-hd.bin";

/// The files in the application folder through which every conversion runs:
/// the staged container (replaced by its conversion), the staged texture
/// (only read), and the converted container packed for the game, written when
/// the staged container came from a packed file.
struct WorkFiles {
    std::filesystem::path container;
    std::filesystem::path texture;
    std::filesystem::path packedResult;

    static WorkFiles InFolder(const std::filesystem::path& folder)
    {
        return {folder / kWorkContainerName, folder / kWorkTextureName, folder / kPackedResultName};
    }
};

} // namespace kestrin
