#include "file_system.h"

namespace kestrin {

const std::uint8_t* File::View(std::int64_t offset, std::size_t count)
{
    viewBuffer_.resize(count);
    ReadAt(offset, viewBuffer_.data(), count);
    return viewBuffer_.data();
}

} // namespace kestrin
