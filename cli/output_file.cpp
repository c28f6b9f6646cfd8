/*
 * Maps output extensions to output kinds through the single kOutputKinds table: extension to kind,
 * kind to extension, and the list for messages. Also decides whether an output path may be written
 * at all.
 */
#include "output_file.h"

#include <algorithm>
#include <cctype>

namespace kestrin::cli {

std::optional<OutputKind> OutputKindOf(std::string extension)
{
    // Only one leading dot is dropped: ".PNG" becomes "png", but "..png" stays ".png" and matches
    // nothing.
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const OutputKindName& known : kOutputKinds) {
        if (extension == known.extension) {
            return known.kind;
        }
    }
    return std::nullopt;
}

const char* ExtensionOf(OutputKind kind)
{
    for (const OutputKindName& known : kOutputKinds) {
        if (known.kind == kind) {
            return known.extension;
        }
    }
    // Empty only for a kind missing from the table.
    return "";
}

std::string KnownOutputExtensions()
{
    std::string list;
    for (const OutputKindName& known : kOutputKinds) {
        // The first entry gets a bare dot and each later one ", .", giving ".dds, .png, .tga,
        // .bmp".
        list += (list.empty() ? "." : ", .") + std::string(known.extension);
    }
    return list;
}

std::optional<std::string> OutputRefusal(FileSystem& fileSystem, const std::filesystem::path& output,
                                         const std::vector<std::filesystem::path>& inputs, bool force)
{
    const PathKind kind = fileSystem.Kind(output);
    if (kind == PathKind::Missing) {
        return std::nullopt;
    }
    if (kind == PathKind::Folder) {
        return "it is a folder, not a file";
    }
    // The input check comes before the force check, so --force never lets an input be overwritten.
    for (const auto& input : inputs) {
        if (fileSystem.SameFile(output, input)) {
            return "it is one of the input files, which are never written";
        }
    }
    if (!force) {
        return "it exists already; give --force (-f, -y) to replace it";
    }
    return std::nullopt;
}

} // namespace kestrin::cli
