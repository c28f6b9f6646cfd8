#pragma once
// What kestrin-cli writes: the kinds of output its extension chooses, and
// when an output may not be written at all.

#include "engine/file_system.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::cli {

enum class OutputKind { Dds, Png, Tga, Bmp };

struct OutputKindName {
    const char* extension; // without the dot, lower case
    OutputKind kind;
};

inline constexpr OutputKindName kOutputKinds[] = {
    {"dds", OutputKind::Dds}, {"png", OutputKind::Png}, {"tga", OutputKind::Tga}, {"bmp", OutputKind::Bmp}};

/// The kind an extension ("png", ".PNG") names, if any.
std::optional<OutputKind> OutputKindOf(std::string extension);

const char* ExtensionOf(OutputKind kind);

/// ".dds, .png, .tga, .bmp", for messages.
std::string KnownOutputExtensions();

/// How outputs are written: replacing a file of their name only under
/// --force. Without it the output's absence is checked before anything is
/// made (OutputRefusal), and once more in the step that puts it in place,
/// so that a file that appears meanwhile is never replaced.
inline WriteMode OutputWriteMode(bool force)
{
    return force ? WriteMode::Replace : WriteMode::OnlyIfAbsent;
}

/// Why `output` may not be written, if it may not: it is a folder, one of
/// the `inputs` (which are never written), or it exists and `force` is off.
/// Asks `fileSystem`, whose FileError it lets through.
std::optional<std::string> OutputRefusal(FileSystem& fileSystem, const std::filesystem::path& output,
                                         const std::vector<std::filesystem::path>& inputs, bool force);

} // namespace kestrin::cli
