#pragma once
// Who a file is, as Windows tells it: two names are one file when the
// identities of the files they open agree. Windows only.

#include <windows.h>

#include <optional>

namespace kestrin::win32 {

struct FileIdentity {
    /// The 32-bit volume serial and 64-bit file index, which every Windows gives.
    DWORD volumeSerial = 0;
    ULONGLONG index = 0;
    /// The 64-bit volume serial and 128-bit file id, where Windows gives them
    /// (8 and later; 7 refuses the question): ReFS ids do not fit 64 bits,
    /// and some network shares give an index of 0 or one reused.
    std::optional<FILE_ID_INFO> id;
    /// Compared too, so that two files whose ids collide are still told apart.
    ULONGLONG size = 0;
    FILETIME lastWrite{};
};

/// The identity of an open file; nothing when the system cannot say (GetLastError() says why).
std::optional<FileIdentity> IdentityOf(HANDLE file);

/// Whether two identities are one file: by the 128-bit ids where both have
/// them, by the 64-bit indexes otherwise, and by size and last write time.
bool SameIdentity(const FileIdentity& one, const FileIdentity& other);

} // namespace kestrin::win32
