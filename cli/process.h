#pragma once
// What the program needs from the system it runs on, one file per system.

#include <string>
#include <vector>

namespace kestrin::cli {

/// The command line as UTF-8, without the program name, whatever the system's own encoding.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

/// Lets a console show the UTF-8 that the program writes.
void PrepareConsole();

/// Whether stderr goes to a terminal, where progress may be shown, rather
/// than to a file or a pipe.
bool StderrIsTerminal();

} // namespace kestrin::cli
