#pragma once
// Create HD's conversion for callers that must leave the user's files alone:
// the container and the texture are only read, and the converted container
// goes to a file of its own.

#include "face_container.h"
#include "file_system.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace kestrin {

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
};

/// Looks at the finished conversion (outcome Written) before it takes the
/// output's place; returning false discards it.
using AcceptConversion = std::function<bool(const ConvertToFileResult&)>;

/// Writes to `files.output` exactly what CreateHd would leave in the container
/// when run on copies of the two files. The container is read once, up to its
/// first texture magic; the result is built in a staging file beside the
/// output, flushed, and then put in the output's place in one step, so the
/// output is either the old one or the whole new one. Files of 2 GiB or more
/// are refused. Throws FileError when a file cannot be opened, read, written
/// or replaced; no staging file is left behind.
ConvertToFileResult ConvertToFile(const ConversionFiles& files, FileSystem& fileSystem = NativeFileSystem(),
                                  const AcceptConversion& accept = {});

/// The same conversion with the texture read from `texture`, a texture made
/// in memory, say, instead of from a file: `files.texture` is only its name
/// in messages and is never opened.
ConvertToFileResult ConvertToFile(const ConversionFiles& files, File& texture, FileSystem& fileSystem,
                                  const AcceptConversion& accept = {});

} // namespace kestrin
