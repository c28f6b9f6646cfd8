/*
 * Builds "Cannot <operation>: <system text>" messages for failed Win32 calls, keeping the code for
 * Code().
 */
#include "win32_handles.h"

#include "engine/win32_support.h"

#include <string>

namespace kestrin::ui {

Win32Error::Win32Error(const char* operation) : Win32Error(operation, ::GetLastError()) {}

Win32Error::Win32Error(const char* operation, unsigned long code)
    : std::runtime_error(std::string("Cannot ") + operation + ": " + win32::ErrorText(code)), code_(code)
{
}

} // namespace kestrin::ui
