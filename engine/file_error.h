#pragma once

#include "common/failure_words.h"

#include <filesystem>
#include <string>

namespace kestrin {

/// The one error the engine raises for a file it cannot open, read, write,
/// replace or remove. It carries what was being done, to which file, and the
/// operating system's own words for why it failed, so a front end can tell
/// the user in plain language: "Cannot OPERATION "PATH": REASON".
class FileError : public WordedError {
public:
    FileError(std::string operation, std::filesystem::path path, std::string reason);

    bool NamesItsFile() const noexcept override { return true; }

    const std::string& Operation() const noexcept { return operation_; }
    const std::filesystem::path& Path() const noexcept { return path_; }
    const std::string& Reason() const noexcept { return reason_; }

private:
    std::string operation_;
    std::filesystem::path path_;
    std::string reason_;
};

/// Creating a file, or moving one to a name, failed because something has
/// that name already.
class NameTakenError : public FileError {
public:
    NameTakenError(std::filesystem::path path, std::string reason);
    NameTakenError(std::string operation, std::filesystem::path path, std::string reason);
};

/// Why a file was not put at a name that something else holds.
inline constexpr char kNameTakenReason[] = "a file of that name is there now, and is left as it is";

/// Why a file of 2 GiB or more is refused.
inline constexpr char kTooLargeReason[] = "files of 2 GiB or more lie beyond what Kestrin can address";

/// The error for a file that is, or would become, too long for 32-bit Positions.
FileError TooLargeError(std::string operation, std::filesystem::path path);

/// The error for opening, to read, what is not a regular file: a folder,
/// whose opening and reading fail differently on every system, or a FIFO or
/// a device, whose reading may never end.
FileError NotARegularFileError(std::filesystem::path path, bool folder);

/// The path as UTF-8 text, for messages on every platform.
std::string PathText(const std::filesystem::path& path);

} // namespace kestrin
