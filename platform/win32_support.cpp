#include "win32_support.h"

#include "win32_handles.h"

#include <windows.h>

namespace kestrin::win32 {

std::wstring Widen(std::string_view utf8)
{
    if (utf8.empty()) {
        return {};
    }
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) {
        throw Win32Error("convert text to UTF-16");
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Narrow(std::wstring_view wide)
{
    if (wide.empty()) {
        return {};
    }
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                             nullptr, nullptr);
    if (length <= 0) {
        throw Win32Error("convert text to UTF-8");
    }
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                          nullptr);
    return utf8;
}

std::string ErrorText(unsigned long code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const LocalMemory<wchar_t> owned(buffer); // freed however this ends
    if (length == 0 || buffer == nullptr) {
        return "system error " + std::to_string(code);
    }
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return Narrow(text);
}

namespace {

/// The path made absolute against the current folder, as the system would
/// resolve it; the path unchanged if the system cannot.
std::wstring FullPath(const std::wstring& path)
{
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return path;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return path;
    }
    full.resize(length);
    return full;
}

} // namespace

std::wstring ExtendedLengthPath(const std::filesystem::path& path)
{
    std::wstring text = std::filesystem::path(path).make_preferred().wstring();
    const auto normal = [](const std::wstring& rest) { return std::filesystem::path(rest).lexically_normal().wstring(); };
    const auto absolute = [](const std::wstring& candidate) {
        return candidate.size() >= 3 && candidate[1] == L':' && candidate[2] == L'\\';
    };
    // The extended form takes the path as it stands, so it must be normalized
    // first; the prefixes are looked at before normalizing, which folds "\\".
    if (text.rfind(LR"(\\)", 0) != 0 && !absolute(text)) {
        text = FullPath(text); // relative, or relative to a drive's current folder ("C:x", "\x")
    }
    if (text.rfind(LR"(\\?\)", 0) == 0 || text.rfind(LR"(\\.\)", 0) == 0) {
        return text; // already extended, or a device ("NUL" is "\\.\NUL" in full)
    }
    if (text.rfind(LR"(\\)", 0) == 0) {
        return LR"(\\?\UNC\)" + normal(text.substr(2));
    }
    if (absolute(text)) {
        return LR"(\\?\)" + normal(text);
    }
    return text;
}

Win32Error::Win32Error(const char* operation) : Win32Error(operation, ::GetLastError()) {}

Win32Error::Win32Error(const char* operation, unsigned long code)
    : WordedError(std::string("Cannot ") + operation + ": " + ErrorText(code)), code_(code)
{
}

} // namespace kestrin::win32
