#pragma once

#include <windows.h>

namespace kestrin::ui {

/// Creates the main window, shows it and runs its message loop until the
/// program ends; returns the program's exit code.
int RunMainWindow(HINSTANCE instance, int showCommand);

/// The child-window identifier of a control of the table, for tests that
/// find controls from outside the process.
int ChildWindowId(int tableIndex);

} // namespace kestrin::ui
