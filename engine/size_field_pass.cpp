#include "binary_file.h"
#include "conversion.h"
#include "dword_scan.h"

#include <iterator>

namespace kestrin {

namespace {

constexpr std::uint8_t ByteOf(Dword value, int index)
{
    return static_cast<std::uint8_t>(value >> (8 * index));
}

/// True when the last `overlap` bytes of `first` are the first `overlap` bytes of `second`.
constexpr bool Overlaps(Dword first, Dword second, int overlap)
{
    for (int i = 0; i < overlap; ++i) {
        if (ByteOf(first, 4 - overlap + i) != ByteOf(second, i)) {
            return false;
        }
    }
    return true;
}

/// One scan over all fields equals one pass per field when no occurrence of an
/// old value can overlap another, and a written new value can never form an
/// old value with its neighbours, whatever they are.
constexpr bool FieldsCanShareOneScan()
{
    for (const SizeField& a : kSizeFields) {
        for (const SizeField& b : kSizeFields) {
            for (int overlap = 1; overlap <= 3; ++overlap) {
                if (Overlaps(a.oldValue, b.oldValue, overlap) || Overlaps(a.newValue, b.oldValue, overlap) ||
                    Overlaps(b.oldValue, a.newValue, overlap)) {
                    return false;
                }
            }
            if (a.newValue == b.oldValue) {
                return false;
            }
        }
    }
    return true;
}
static_assert(FieldsCanShareOneScan());

} // namespace

void PatchSizeField(FileSystem& fileSystem, const std::filesystem::path& container, Dword sought,
                    Dword written)
{
    BinaryFile file(fileSystem, container);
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
    detail::ScanForDwords(file, 1, oldValues, [&](Position position, std::size_t field) {
        file.WriteDword(position, kSizeFields[field].newValue);
        return detail::AfterMatch::SkipPast;
    });
}

} // namespace kestrin
