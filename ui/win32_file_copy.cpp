/*
 * Copies one file over another through win32::ExtendedLengthPath, turning a failure into a
 * FileError, then clears any read-only attribute the copy carried over. Also finds the
 * executable's folder, growing its buffer until the module path fits.
 */
#include "win32_file_copy.h"

#include "engine/file_error.h"
#include "engine/win32_support.h"
#include "win32_handles.h"

#include <windows.h>

#include <vector>

namespace kestrin::ui {

void CopyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const std::wstring target = win32::ExtendedLengthPath(to);
    if (!::CopyFileW(win32::ExtendedLengthPath(from).c_str(), target.c_str(), FALSE)) {
        // Read at once, before the message is built, since later calls may change the last error.
        const DWORD error = ::GetLastError();
        throw FileError("copy", from, win32::ErrorText(error) + " (copying to \"" + PathText(to) + "\")");
    }
    // CopyFile carries the read-only attribute over; a read-only work file
    // could be neither converted nor replaced by the next copy.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        if (!::SetFileAttributesW(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
            throw FileError("make writable", to, win32::ErrorText(::GetLastError()));
        }
    }
}

std::filesystem::path ApplicationFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw Win32Error("find the program's folder");
        }
        // A length equal to the buffer size means the path was cut short: a 300-character path in
        // 260 slots returns 260, so the buffer doubles to 520 and the call repeats.
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace kestrin::ui
