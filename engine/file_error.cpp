/*
 * Builds the engine's file errors. Each FileError composes its message once from the operation,
 * path and reason, and keeps the three parts for callers. The helpers fix the operation or reason
 * for common cases.
 */
#include "file_error.h"

#include <utility>

namespace kestrin {

namespace {

std::string Describe(const std::string& operation, const std::filesystem::path& path,
                     const std::string& reason)
{
    // For example "open", a.bin and "denied" give: Cannot open "a.bin": denied.
    return "Cannot " + operation + " \"" + PathText(path) + "\": " + reason;
}

} // namespace

// The base is built first, so Describe reads the arguments before they are moved into the members.
FileError::FileError(std::string operation, std::filesystem::path path, std::string reason)
    : WordedError(Describe(operation, path, reason)),
      operation_(std::move(operation)),
      path_(std::move(path)),
      reason_(std::move(reason))
{
}

// Without an operation, the failed operation is "create".
NameTakenError::NameTakenError(std::filesystem::path path, std::string reason)
    : FileError("create", std::move(path), std::move(reason))
{
}

NameTakenError::NameTakenError(std::string operation, std::filesystem::path path, std::string reason)
    : FileError(std::move(operation), std::move(path), std::move(reason))
{
}

FileError TooLargeError(std::string operation, std::filesystem::path path)
{
    return FileError(std::move(operation), std::move(path), kTooLargeReason);
}

FileError NotARegularFileError(std::filesystem::path path, bool folder)
{
    return FileError("open", std::move(path),
                     folder ? "it is a folder, not a file" : "it is not a regular file (a FIFO, a device or a socket)");
}

std::string PathText(const std::filesystem::path& path)
{
    return path.u8string();
}

} // namespace kestrin
