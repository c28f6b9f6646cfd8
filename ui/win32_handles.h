#pragma once
// Thin ownership for Win32 handles, and the one error type for a failed Win32
// call. Windows only.

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

namespace kestrin::ui {

/// A failed Win32 call: what was being done, with the system's own words for
/// GetLastError() at the moment of the failure.
class Win32Error : public std::runtime_error {
public:
    explicit Win32Error(const char* operation);
    Win32Error(const char* operation, unsigned long code);

    unsigned long Code() const noexcept { return code_; }

private:
    unsigned long code_;
};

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

struct HandleDeleter {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using KernelHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleDeleter>;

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

} // namespace kestrin::ui
