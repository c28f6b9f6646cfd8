#pragma once
// The conversion: the container's bytes in front of its first texture magic,
// with every size field raised, and then the whole texture. It is built in a
// staging file beside its destination, flushed, and put in the destination's
// place in one step, so the destination is always either the old file or
// the whole new one. Create HD and kestrin-cli convert are this one
// conversion with different destinations.

#include "container_scan.h"
#include "face_container.h"
#include "file_system.h"
#include "packed_container.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace kestrin {

enum class ConversionOutcome {
    /// The container now holds the work texture from its first texture magic on.
    Finished,
    /// No texture magic in the container, or no texture to put there; the
    /// container keeps its old texture, with its size fields raised.
    NotFound,
};

/// Converts the staged work container: the converted container takes its
/// place, and the work texture is only read. A missing work container is
/// left empty; a missing work texture counts as empty. Files of 2 GiB or
/// more are refused before anything changes. Throws FileError when a file
/// cannot be opened, read, written or replaced; the work container is then
/// as it was and no staging file is left behind. The container is read
/// `blockSize` bytes at a time (at least 4); only tests ask for other than
/// the default, to make every case cross blocks.
ConversionOutcome CreateHd(const WorkFiles& files, FileSystem& fileSystem = NativeFileSystem(),
                           std::size_t blockSize = kScanBlockSize);

/// Create HD for a work container that was unpacked from a packed file: the
/// converted container takes the work container's place as above, and the
/// same bytes, packed in `form`, take the place of `files.packedResult`.
/// The two are written all or nothing: both are made in full first, and
/// should the second fail to take its place, the first is put back as it was
/// (from a copy of the old one made beforehand, or removed when there was
/// none). Throws FileError when a file cannot be opened, read, written or
/// replaced; both files are then as they were and no staging file is left
/// behind. Only when putting back fails as well does the error say which
/// file was not put back, and where a copy of the old one was kept.
ConversionOutcome CreateHd(const WorkFiles& files, PackedForm form, FileSystem& fileSystem = NativeFileSystem(),
                           std::size_t blockSize = kScanBlockSize);

struct ConversionFiles {
    std::filesystem::path container; // only read
    std::filesystem::path texture;   // only read
    std::filesystem::path output;    // replaced whole, or left as it was
};

enum class ConvertToFileOutcome {
    /// The output holds the converted container.
    Written,
    /// The container holds no texture magic; the output is left as it was.
    NoTextureMagic,
    /// The texture is empty; the output is left as it was.
    EmptyTexture,
    /// The caller's check turned the result down; the output is left as it was.
    Declined,
};

struct ConvertToFileResult {
    ConvertToFileOutcome outcome = ConvertToFileOutcome::NoTextureMagic;
    /// Where the container's first texture magic is, or 0.
    Position textureMagic = 0;
    /// Size fields in front of the magic that were raised to their new value.
    std::int32_t sizeFieldsRaised = 0;
    /// Length of the converted container, when one was made.
    std::int64_t outputLength = 0;
    /// The container's header, when it was a packed file.
    std::optional<PackedHeader> packedInput;
    /// The output's header, when it was written packed.
    std::optional<PackedHeader> packedOutput;
};

/// Looks at the finished conversion (outcome Written) before it takes the
/// output's place; returning false discards it.
using AcceptConversion = std::function<bool(const ConvertToFileResult&)>;

/// Writes to `files.output` exactly what CreateHd would leave in the container
/// when run on copies of the two files, and nothing when there is nothing to
/// splice. The inputs must exist and are only read. Files of 2 GiB or more
/// are refused. A packed container (recognised by its bytes) is converted
/// as it is inflated, and the output is packed in its form, bytes 0 to 2
/// kept; a packed container that cannot be unpacked throws PackedFileError.
/// An existing output is replaced, or kept, as `outputMode` says. Throws
/// FileError when a file cannot be opened, read, written or replaced
/// (NameTakenError: an output kept); the output is then as it was and no
/// staging file is left.
ConvertToFileResult ConvertToFile(const ConversionFiles& files, WriteMode outputMode,
                                  FileSystem& fileSystem = NativeFileSystem(), const AcceptConversion& accept = {});

/// The same conversion with the texture read from `texture`, a texture made
/// in memory, say, instead of from a file: `files.texture` is only its name
/// in messages and is never opened.
ConvertToFileResult ConvertToFile(const ConversionFiles& files, File& texture, WriteMode outputMode,
                                  FileSystem& fileSystem, const AcceptConversion& accept = {});

} // namespace kestrin
