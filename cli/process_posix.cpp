// On POSIX systems arguments arrive as the bytes the user typed, in UTF-8
// under any usual locale, and terminals take UTF-8 as it is.
#include "process.h"

#include <unistd.h>

namespace kestrin::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    // A program may be started with no arguments at all, not even its name.
    if (argc < 1) {
        return {};
    }
    return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareConsole() {}

bool StderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace kestrin::cli
