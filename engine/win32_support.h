#pragma once
// Small Windows helpers shared by the file layer and the window. Windows only.

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin::win32 {

/// The system's message for an error code from GetLastError(), as UTF-8.
std::string ErrorText(unsigned long code);

/// The path in the form that lifts the MAX_PATH limit ("\\?\C:\..." or
/// "\\?\UNC\server\share\..."); relative paths are returned unchanged.
std::wstring ExtendedLengthPath(const std::filesystem::path& path);

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

} // namespace kestrin::win32
