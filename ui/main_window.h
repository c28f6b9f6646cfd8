#pragma once

#include <windows.h>

namespace kestrin::ui {

/// Creates the main window, shows it and runs its message loop until the
/// program ends; returns the program's exit code.
int RunMainWindow(HINSTANCE instance, int showCommand);

} // namespace kestrin::ui
