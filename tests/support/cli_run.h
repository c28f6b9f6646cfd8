#pragma once
// Runs a kestrin-cli command line in-process and keeps what it printed.

#include "cli/commands.h"

#include <sstream>
#include <string>
#include <vector>

namespace kestrin::testing {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

inline CliRun RunCli(const std::vector<std::string>& arguments, FileSystem& fileSystem = NativeFileSystem())
{
    std::ostringstream out;
    std::ostringstream err;
    const int status = cli::Run(arguments, out, err, fileSystem);
    return {status, out.str(), err.str()};
}

} // namespace kestrin::testing
