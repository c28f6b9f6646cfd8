/*
 * Rewrites 32-bit values in a container file in place: each match that detail::ScanForDwords
 * reports is overwritten through the same BinaryFile being scanned, and the callback asks the scan
 * to skip past it.
 */
#include "binary_file.h"
#include "conversion.h"
#include "dword_scan.h"

#include <iterator>

namespace kestrin {

void PatchSizeField(FileSystem& fileSystem, const std::filesystem::path& container, Dword sought,
                    Dword written)
{
    BinaryFile file(fileSystem, container);
    // A one-element list, so the match index the scan passes is always 0 and goes unused.
    const Dword values[] = {sought};
    detail::ScanForDwords(file, 1, values, [&](Position position, std::size_t) {
        file.WriteDword(position, written);
        return detail::AfterMatch::SkipPast;
    });
}

void PatchSizeFields(FileSystem& fileSystem, const std::filesystem::path& container)
{
    BinaryFile file(fileSystem, container);
    Dword oldValues[std::size(kSizeFields)] = {};
    for (std::size_t field = 0; field < std::size(kSizeFields); ++field) {
        oldValues[field] = kSizeFields[field].oldValue;
    }
    // The reported index is the position in oldValues, filled in kSizeFields order, so it selects
    // that field's newValue.
    detail::ScanForDwords(file, 1, oldValues, [&](Position position, std::size_t field) {
        file.WriteDword(position, kSizeFields[field].newValue);
        return detail::AfterMatch::SkipPast;
    });
}

} // namespace kestrin
