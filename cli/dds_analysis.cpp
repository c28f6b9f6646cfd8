/*
 * Reads at most kDdsHeadBytes from the offset and passes them, with the bytes left to the end, to
 * the library's verdict.
 */
#include "dds_analysis.h"


#include <algorithm>

namespace kestrin::cli {

DdsInspection InspectDdsIn(File& file, std::int64_t offset)
{
    // An offset past the end gives length 0, so nothing is read.
    const std::int64_t length = std::max<std::int64_t>(file.Size() - offset, 0);
    std::uint8_t head[kDdsHeadBytes] = {};
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(length, kDdsHeadBytes));
    if (count > 0) {
        file.ReadAt(offset, head, count);
    }
    return InspectDds(head, count, length);
}

} // namespace kestrin::cli
