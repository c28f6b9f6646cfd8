#pragma once
// Thin ownership for Win32 handles and system-allocated memory, so that
// nothing leaks when an exception passes. Windows only.

#include <windows.h>

#include <memory>
#include <type_traits>

namespace kestrin::win32 {

struct HandleDeleter {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
/// A kernel handle (file, process, event); INVALID_HANDLE_VALUE is never stored.
using KernelHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleDeleter>;

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
/// Memory that the system allocated for the caller with LocalAlloc
/// (FormatMessage, CommandLineToArgvW).
template <class T>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
template <class Handle>
using GdiObject = std::unique_ptr<std::remove_pointer_t<Handle>, GdiObjectDeleter>;

using Font = GdiObject<HFONT>;
using Brush = GdiObject<HBRUSH>;
using Bitmap = GdiObject<HBITMAP>;

struct MemoryDcDeleter {
    void operator()(HDC dc) const { ::DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDeleter>;

/// Selects an object into a DC for one scope.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~SelectedObject() { ::SelectObject(dc_, previous_); }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

} // namespace kestrin::win32
