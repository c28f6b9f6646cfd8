/*
 * Finds the folder of the running executable by asking Windows for this module's path, retrying
 * with a doubled buffer until the whole path fits.
 */
#include "application_folder.h"

#include "platform/win32_support.h"

#include <windows.h>

#include <vector>

namespace kestrin::ui {

std::filesystem::path ApplicationFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw win32::Win32Error("find the program's folder");
        }
        // A length equal to the buffer size means the path was cut off, so only a shorter length
        // is taken as complete; for example, a 300-character path first fills the 260-character
        // buffer, then fits in 520.
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace kestrin::ui
