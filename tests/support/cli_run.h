#pragma once
// Runs a kestrin-cli command line in-process and keeps what it printed.

#include "cli/commands.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kestrin::testing {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

/// A path as a command line argument: UTF-8, as a user's shell gives it.
inline std::string Utf8(const std::filesystem::path& path)
{
    return path.u8string();
}

inline CliRun RunCli(const std::vector<std::string>& arguments, FileSystem& fileSystem = NativeFileSystem())
{
    std::ostringstream out;
    std::ostringstream err;
    const int status = cli::Run(arguments, out, err, fileSystem);
    return {status, out.str(), err.str()};
}

} // namespace kestrin::testing
