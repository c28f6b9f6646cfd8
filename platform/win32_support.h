#pragma once
// The few Windows helpers that the file layer, the window, the command line
// and the program's entry share: text between UTF-8 and UTF-16, the system's
// own words for an error, paths beyond MAX_PATH. Windows only.

#include "common/failure_words.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

/// The system's message for an error code from GetLastError(), as UTF-8, or
/// "system error N" for a code that the system has no words for.
std::string ErrorText(unsigned long code);

/// The path in the form that lifts the MAX_PATH limit ("\\?\C:\..." or
/// "\\?\UNC\server\share\..."); a relative path is made absolute against the
/// current folder first. Devices ("NUL") keep their own form.
std::wstring ExtendedLengthPath(const std::filesystem::path& path);

/// A failed Win32 call: what was being done, with the system's own words for
/// the error code.
class Win32Error : public WordedError {
public:
    /// Takes GetLastError() at the moment of the failure.
    explicit Win32Error(const char* operation);
    Win32Error(const char* operation, unsigned long code);

    unsigned long Code() const noexcept { return code_; }

private:
    unsigned long code_;
};

} // namespace kestrin::win32
