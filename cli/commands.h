#pragma once
// kestrin-cli's subcommands, kept apart from the process around them so that
// tests can run whole command lines in-process.

#include "engine/file_system.h"

#include <ostream>
#include <string>
#include <vector>

namespace kestrin::cli {

/// Exit statuses, as the command-line tools modders use spell them.
enum ExitStatus : int {
    kSuccess = 0,
    /// convert, texture, extract: refused or failed (for some input); inspect: some file is not ready.
    kNotDone = 1,
    /// Bad usage; for inspect also a file that cannot be read.
    kTrouble = 2,
};

/// Runs a command line (UTF-8, without the program name) and returns its exit
/// status. Progress is shown on `err` only when it is a terminal.
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
        FileSystem& fileSystem = NativeFileSystem(), bool errIsTerminal = false);

} // namespace kestrin::cli
