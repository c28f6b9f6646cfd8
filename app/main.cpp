// Kestrin's entry: the program is its one window, from creation to close.
#include "ui/form_layout.h"
#include "ui/main_window.h"

#include "common/failure_words.h"
#include "platform/win32_support.h"

#include <windows.h>

#include <exception>
#include <string>

// Any std::exception that escapes the window's run ends in an error box, titled with the
// application's name, and exit code 1. Otherwise the window's own result becomes the process's
// exit code.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    try {
        return kestrin::ui::RunMainWindow(instance, showCommand);
    } catch (const std::exception& error) {
        const std::wstring title(kestrin::ui::ApplicationTitle());
        ::MessageBoxW(nullptr, kestrin::win32::Widen(kestrin::FailureWords(error, {})).c_str(), title.c_str(), MB_OK | MB_ICONERROR);
        return 1;
    }
}
