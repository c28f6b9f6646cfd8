#include "binary_file.h"
#include "conversion.h"
#include "dword_scan.h"

namespace kestrin {

void PatchSizeField(FileSystem& fileSystem, const std::filesystem::path& container, Dword sought,
                    Dword written)
{
    BinaryFile file(fileSystem, container);
    detail::ScanForDword(file, 1, sought, [&](Position position) {
        file.WriteDword(position, written);
        return detail::AfterMatch::SkipPast;
    });
}

} // namespace kestrin
