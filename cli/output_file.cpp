#include "output_file.h"

#include <algorithm>
#include <cctype>

namespace kestrin::cli {

std::optional<OutputKind> OutputKindOf(std::string extension)
{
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
    return "";
}

std::string KnownOutputExtensions()
{
    std::string list;
    for (const OutputKindName& known : kOutputKinds) {
        list += (list.empty() ? "." : ", .") + std::string(known.extension);
    }
    return list;
}

std::optional<std::string> OutputRefusal(const std::filesystem::path& output,
                                         const std::vector<std::filesystem::path>& inputs, bool force)
{
    std::error_code ignored;
    const auto status = std::filesystem::status(output, ignored);
    if (!std::filesystem::exists(status)) {
        return std::nullopt;
    }
    if (std::filesystem::is_directory(status)) {
        return "it is a folder, not a file";
    }
    for (const auto& input : inputs) {
        if (std::filesystem::equivalent(output, input, ignored)) {
            return "it is one of the input files, which are never written";
        }
    }
    if (!force) {
        return "it exists already; give --force (-f, -y) to replace it";
    }
    return std::nullopt;
}

} // namespace kestrin::cli
