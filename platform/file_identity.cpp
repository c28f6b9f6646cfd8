/*
 * Takes a snapshot of an open file: volume serial, 64-bit file index, size, last write time and,
 * when the system gives it, the 128-bit FileIdInfo. Two snapshots are then compared to tell
 * whether they are the same, unchanged file.
 */
#include "file_identity.h"

#include <cstring>

namespace kestrin::win32 {

std::optional<FileIdentity> IdentityOf(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information)) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.volumeSerial = information.dwVolumeSerialNumber;
    // The high half is widened before the shift, so its bits are not lost.
    identity.index = (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.size = (static_cast<ULONGLONG>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    identity.lastWrite = information.ftLastWriteTime;
    FILE_ID_INFO id{};
    // A failure here is not an error; id stays empty and comparison falls back to the 64-bit
    // index.
    if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
        identity.id = id;
    }
    return identity;
}

bool SameIdentity(const FileIdentity& one, const FileIdentity& other)
{
    // The 128-bit id is used only when both snapshots have it; otherwise volume serial and index
    // decide.
    const bool sameFile =
        one.id && other.id
            ? one.id->VolumeSerialNumber == other.id->VolumeSerialNumber &&
                  std::memcmp(one.id->FileId.Identifier, other.id->FileId.Identifier, sizeof one.id->FileId.Identifier) == 0
            : one.volumeSerial == other.volumeSerial && one.index == other.index;
    // A rewritten file with the same identity still differs by size or last write time.
    return sameFile && one.size == other.size && ::CompareFileTime(&one.lastWrite, &other.lastWrite) == 0;
}

} // namespace kestrin::win32
