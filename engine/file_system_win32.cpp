// The file layer on Windows: wide-character Win32 handles with positioned
// (OVERLAPPED-offset) transfers, so paths in any script and of any length work.
#include "file_error.h"
#include "file_system.h"
#include "file_transfer.h"

#include "platform/file_identity.h"
#include "platform/win32_handles.h"
#include "platform/win32_support.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace kestrin {

namespace {

// Takes the error code from GetLastError at the moment of the throw, so a caller that makes other
// calls in between must save the code first and put it back with SetLastError, as the functions
// below do.
[[noreturn]] void ThrowLastError(const char* operation, const std::filesystem::path& path)
{
    throw FileError(operation, path, win32::ErrorText(::GetLastError()));
}

// Splits a 64-bit offset into the two 32-bit halves an OVERLAPPED carries: 4294967312
// (0x100000010) gives Offset 0x10 and OffsetHigh 1. Each call returns a zeroed structure, so no
// event handle or earlier result rides along, and the transfer starts at this offset rather than
// at the handle's file pointer.
OVERLAPPED At(std::int64_t offset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

// ReadFile and WriteFile take a DWORD count; stay well inside it.
constexpr std::size_t kMaxTransfer = 64u << 20;

// Owns its handle through win32::KernelHandle and keeps the path only to name the file in errors;
// every transfer names its position through At, so no call depends on where the previous one left
// the file pointer.
class Win32File final : public File {
public:
    Win32File(win32::KernelHandle handle, std::filesystem::path path) : handle_(std::move(handle)), path_(std::move(path)) {}

    // Asks the system on every call, so bytes that WriteAt has put past the old end count at once.
    std::int64_t Size() override
    {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(handle_.get(), &size)) {
            ThrowLastError("get the size of", path_);
        }
        return size.QuadPart;
    }

    void ReadAt(std::int64_t offset, std::uint8_t* into, std::size_t count) override
    {
        TransferWhole(TransferKind::Read, path_, offset, into, count, [&](std::int64_t at, std::uint8_t* bytes, std::size_t left) {
            OVERLAPPED position = At(at);
            DWORD got = 0;
            // Each step asks for at most kMaxTransfer bytes, which keeps the DWORD cast exact; a
            // 100 MiB read becomes steps of 64 MiB and 36 MiB, and TransferWhole asks again for
            // whatever a step leaves.
            if (!::ReadFile(handle_.get(), bytes, static_cast<DWORD>(std::min(left, kMaxTransfer)), &got, &position)) {
                // A read at or past the end can fail with ERROR_HANDLE_EOF instead of returning 0
                // bytes; turning it into 0 lets TransferWhole report the early end in its own
                // words rather than as a system error.
                if (::GetLastError() != ERROR_HANDLE_EOF) {
                    ThrowLastError("read", path_);
                }
                got = 0;
            }
            return static_cast<std::size_t>(got);
        });
    }

    void WriteAt(std::int64_t offset, const std::uint8_t* from, std::size_t count) override
    {
        TransferWhole(TransferKind::Write, path_, offset, from, count,
                      [&](std::int64_t at, const std::uint8_t* bytes, std::size_t left) {
                          OVERLAPPED position = At(at);
                          DWORD put = 0;
                          // Capped like ReadAt; a write has no end-of-file case, so every failure
                          // is thrown with the system's reason.
                          if (!::WriteFile(handle_.get(), bytes, static_cast<DWORD>(std::min(left, kMaxTransfer)), &put,
                                           &position)) {
                              ThrowLastError("write", path_);
                          }
                          return static_cast<std::size_t>(put);
                      });
    }

    void Flush() override
    {
        if (!::FlushFileBuffers(handle_.get())) {
            ThrowLastError("flush", path_);
        }
    }

private:
    win32::KernelHandle handle_;
    std::filesystem::path path_;
};

/// Opens with CreateFileW; a failure names the file and the system's reason.
win32::KernelHandle OpenHandle(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags)
{
    // FILE_SHARE_READ lets others read the file while this handle is open but not write, delete or
    // rename it. Every path goes through win32::ExtendedLengthPath before it reaches a
    // wide-character call.
    const HANDLE handle = ::CreateFileW(win32::ExtendedLengthPath(path).c_str(), access, FILE_SHARE_READ, nullptr,
                                        disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ThrowLastError("open", path);
    }
    return win32::KernelHandle(handle);
}

// Both codes count, so a path through a missing folder is Missing, as FileSystem::Kind promises,
// rather than an error.
bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

/// The attributes of `path`; nothing when it is missing.
std::optional<DWORD> AttributesIfExists(const std::filesystem::path& path, const char* operation)
{
    const DWORD attributes = ::GetFileAttributesW(win32::ExtendedLengthPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (IsMissing(error)) {
            return std::nullopt;
        }
        ::SetLastError(error);
        ThrowLastError(operation, path);
    }
    return attributes;
}

/// Who a file is (win32::FileIdentity); nothing when it is missing.
std::optional<win32::FileIdentity> Identity(const std::filesystem::path& path)
{
    // No access asked, and every sharing allowed: this only looks at the file.
    // Backup semantics let a folder open, too.
    const HANDLE handle = ::CreateFileW(win32::ExtendedLengthPath(path).c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (IsMissing(error)) {
            return std::nullopt;
        }
        ::SetLastError(error);
        ThrowLastError("look at", path);
    }
    // Closes the handle on every way out of this function, including the throw below.
    const win32::KernelHandle owned(handle);
    std::optional<win32::FileIdentity> identity = win32::IdentityOf(handle);
    // IdentityOf gives nothing when it fails, and the error it leaves behind is the one reported.
    if (!identity) {
        ThrowLastError("look at", path);
    }
    return identity;
}

// What a replaced file passes on to the file that takes its place, as
// ReplaceFileW would; MoveFileExW alone passes on nothing. A read-only file
// is not replaced at all.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Each operation maps onto one or two Win32 calls on extended-length paths; system failures become
// FileError, while a name that is taken and a path that is no regular file get NameTakenError and
// NotARegularFileError.
class Win32FileSystem final : public FileSystem {
public:
    std::unique_ptr<File> OpenReadWrite(const std::filesystem::path& path) override
    {
        // OPEN_ALWAYS creates a missing file and opens an existing one without truncating it, as
        // OpenReadWrite promises.
        return std::make_unique<Win32File>(
            OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL), path);
    }

    std::unique_ptr<File> CreateExclusive(const std::filesystem::path& path) override
    {
        const HANDLE handle = ::CreateFileW(win32::ExtendedLengthPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            // CREATE_NEW refuses an existing name; either code is taken to mean that the name is
            // taken.
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                throw NameTakenError(path, win32::ErrorText(error));
            }
            ::SetLastError(error);
            ThrowLastError("create", path);
        }
        return std::make_unique<Win32File>(win32::KernelHandle(handle), path);
    }

    std::unique_ptr<File> OpenReadOnly(const std::filesystem::path& path) override
    {
        // Opening a folder fails with "access denied", which misleads: say what it is.
        const DWORD attributes = ::GetFileAttributesW(win32::ExtendedLengthPath(path).c_str());
        // Only a clearer message: when the attributes cannot be read, OpenHandle below reports
        // whatever the system says.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw NotARegularFileError(path, true);
        }
        win32::KernelHandle handle =
            OpenHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
        // Devices (NUL, CON, COM1) and pipes open like files but are none.
        if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
            // false: it is no folder, only a device or pipe.
            throw NotARegularFileError(path, false);
        }
        return std::make_unique<Win32File>(std::move(handle), path);
    }

    std::optional<std::int64_t> SizeIfExists(const std::filesystem::path& path) override
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(win32::ExtendedLengthPath(path).c_str(), GetFileExInfoStandard,
                                    &data)) {
            const DWORD error = ::GetLastError();
            if (IsMissing(error)) {
                return std::nullopt;
            }
            ::SetLastError(error);
            ThrowLastError("get the size of", path);
        }
        // The two 32-bit halves form one length: nFileSizeHigh 1 and nFileSizeLow 16 give
        // 4294967312.
        return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    PathKind Kind(const std::filesystem::path& path) override
    {
        const auto attributes = AttributesIfExists(path, "look at");
        if (!attributes) {
            return PathKind::Missing;
        }
        // Every existing path without FILE_ATTRIBUTE_DIRECTORY is File, whatever else its
        // attributes say.
        return (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
    }

    bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second) override
    {
        // Each Identity throws on any failure other than a missing file, so false means one of the
        // two is missing or they differ.
        const auto one = Identity(first);
        const auto other = Identity(second);
        return one && other && win32::SameIdentity(*one, *other);
    }

    void Remove(const std::filesystem::path& path) override
    {
        if (!::DeleteFileW(win32::ExtendedLengthPath(path).c_str())) {
            const DWORD error = ::GetLastError();
            if (IsMissing(error)) {
                // Missing means nothing to delete, which Remove treats as done.
                return;
            }
            ::SetLastError(error);
            ThrowLastError("delete", path);
        }
    }

    void Replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        const std::wstring target = win32::ExtendedLengthPath(to);
        const std::wstring source = win32::ExtendedLengthPath(from);
        // Only the bits in kKeptAttributes pass on, and only when the old file has one of them;
        // SetFileAttributesW sets the attributes as a whole, so the staged file ends with exactly
        // the old file's kept bits.
        if (const auto old = AttributesIfExists(to, "replace"); old && (*old & kKeptAttributes) != 0) {
            if (!::SetFileAttributesW(source.c_str(), *old & kKeptAttributes)) {
                ThrowLastError("replace", to);
            }
        }
        // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
        if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            ThrowLastError("replace", to);
        }
    }

    void MoveIfAbsent(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target in the same step as the move.
        if (!::MoveFileExW(win32::ExtendedLengthPath(from).c_str(), win32::ExtendedLengthPath(to).c_str(),
                           MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = ::GetLastError();
            // Either code means a file already has the name `to`; the refused move leaves both
            // files as they were.
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
                throw NameTakenError("write", to, kNameTakenReason);
            }
            ::SetLastError(error);
            ThrowLastError("write", to);
        }
    }
};

} // namespace

// A function-local static: built once on the first call, even when several threads make it at
// once, and shared by every caller after that.
FileSystem& NativeFileSystem()
{
    static Win32FileSystem fileSystem;
    return fileSystem;
}

} // namespace kestrin
