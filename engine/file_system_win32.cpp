// The file layer on Windows: wide-character Win32 handles with positioned
// (OVERLAPPED-offset) transfers, so paths in any script and of any length work.
#include "file_error.h"
#include "file_system.h"
#include "win32_support.h"

#include <windows.h>

#include <algorithm>

namespace kestrin {

namespace {

[[noreturn]] void ThrowLastError(const char* operation, const std::filesystem::path& path)
{
    throw FileError(operation, path, win32::ErrorText(::GetLastError()));
}

OVERLAPPED At(std::int64_t offset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

// ReadFile and WriteFile take a DWORD count; stay well inside it.
constexpr std::size_t kMaxTransfer = 64u << 20;

class Win32File final : public File {
public:
    Win32File(HANDLE handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    ~Win32File() override { ::CloseHandle(handle_); }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    std::int64_t Size() override
    {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(handle_, &size)) {
            ThrowLastError("get the size of", path_);
        }
        return size.QuadPart;
    }

    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override
    {
        while (count > 0) {
            OVERLAPPED at = At(offset);
            DWORD got = 0;
            const DWORD asked = static_cast<DWORD>(std::min(count, kMaxTransfer));
            if (!::ReadFile(handle_, into, asked, &got, &at)) {
                if (::GetLastError() == ERROR_HANDLE_EOF) {
                    got = 0;
                } else {
                    ThrowLastError("read", path_);
                }
            }
            if (got == 0) {
                throw FileError("read", path_, "the file ended before the expected bytes");
            }
            into += got;
            offset += got;
            count -= got;
        }
    }

    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override
    {
        while (count > 0) {
            OVERLAPPED at = At(offset);
            DWORD put = 0;
            const DWORD asked = static_cast<DWORD>(std::min(count, kMaxTransfer));
            if (!::WriteFile(handle_, from, asked, &put, &at)) {
                ThrowLastError("write", path_);
            }
            from += put;
            offset += put;
            count -= put;
        }
    }

    void Flush() override
    {
        if (!::FlushFileBuffers(handle_)) {
            ThrowLastError("flush", path_);
        }
    }

private:
    HANDLE handle_;
    std::filesystem::path path_;
};

class Win32FileSystem final : public FileSystem {
public:
    std::unique_ptr<File> OpenReadWrite(const std::filesystem::path& path) override
    {
        const HANDLE handle = ::CreateFileW(win32::ExtendedLengthPath(path).c_str(),
                                           GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            ThrowLastError("open", path);
        }
        return std::make_unique<Win32File>(handle, path);
    }

    std::unique_ptr<File> OpenReadOnly(const std::filesystem::path& path) override
    {
        // Opening a folder fails with "access denied", which misleads: say what it is.
        const DWORD attributes = ::GetFileAttributesW(win32::ExtendedLengthPath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw NotARegularFileError(path, true);
        }
        const HANDLE handle = ::CreateFileW(win32::ExtendedLengthPath(path).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            ThrowLastError("open", path);
        }
        auto file = std::make_unique<Win32File>(handle, path);
        // Devices (NUL, CON, COM1) and pipes open like files but are none.
        if (::GetFileType(handle) != FILE_TYPE_DISK) {
            throw NotARegularFileError(path, false);
        }
        return file;
    }

    std::optional<std::int64_t> SizeIfExists(const std::filesystem::path& path) override
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(win32::ExtendedLengthPath(path).c_str(), GetFileExInfoStandard,
                                    &data)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return std::nullopt;
            }
            ::SetLastError(error);
            ThrowLastError("get the size of", path);
        }
        return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    void Remove(const std::filesystem::path& path) override
    {
        if (!::DeleteFileW(win32::ExtendedLengthPath(path).c_str())) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return;
            }
            ::SetLastError(error);
            ThrowLastError("delete", path);
        }
    }

    void Replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        if (!::MoveFileExW(win32::ExtendedLengthPath(from).c_str(),
                           win32::ExtendedLengthPath(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            ThrowLastError("replace", to);
        }
    }
};

} // namespace

FileSystem& NativeFileSystem()
{
    static Win32FileSystem fileSystem;
    return fileSystem;
}

} // namespace kestrin
