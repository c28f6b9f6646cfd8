// On Windows, main's arguments are in the ANSI code page, which loses every
// letter outside it: the wide command line keeps them all.
#include "process.h"

#include "platform/win32_handles.h"
#include "platform/win32_support.h"

#include <windows.h>

#include <shellapi.h>

namespace kestrin::cli {

std::vector<std::string> Utf8Arguments(int, char**)
{
    int count = 0;
    const win32::LocalMemory<wchar_t*> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!wide) {
        throw win32::Win32Error("read the command line");
    }
    std::vector<std::string> arguments;
    for (int index = 1; index < count; ++index) {
        arguments.push_back(win32::Narrow(wide.get()[index]));
    }
    return arguments;
}

void PrepareConsole()
{
    ::SetConsoleOutputCP(CP_UTF8);
}

bool StderrIsTerminal()
{
    DWORD mode = 0; // only a console has a console mode; files and pipes do not
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace kestrin::cli
