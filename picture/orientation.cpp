#include "orientation.h"

namespace kestrin::texture {

namespace {

constexpr std::size_t kPixelBytes = 4;

/// Where each orientation takes its pixels from. Upright pixel (x, y) is
/// stored pixel (x, y), or (y, x) for a picture on its side; a stored column
/// counted from the right, a stored row from the bottom, where the row says
/// so. One row an orientation: the table is the definition.
struct Mapping {
    const char* words;
    bool onItsSide;
    bool columnFromRight;
    bool rowFromBottom;
};

constexpr Mapping kMappings[] = {
    /* 1 */ {"kept as it is", false, false, false},
    /* 2 */ {"mirrored left to right", false, true, false},
    /* 3 */ {"rotated 180 degrees", false, true, true},
    /* 4 */ {"mirrored top to bottom", false, false, true},
    /* 5 */ {"mirrored along its diagonal from the top left", true, false, false},
    /* 6 */ {"rotated 90 degrees clockwise", true, false, true},
    /* 7 */ {"mirrored along its diagonal from the top right", true, true, true},
    /* 8 */ {"rotated 90 degrees anticlockwise", true, true, false},
};

const Mapping& MappingOf(unsigned orientation)
{
    return kMappings[orientation >= 1 && orientation <= 8 ? orientation - 1 : 0];
}

} // namespace

bool TurnsOnItsSide(unsigned orientation)
{
    return MappingOf(orientation).onItsSide;
}

std::string UprightText(unsigned orientation)
{
    return MappingOf(orientation).words;
}

UprightPlacement::UprightPlacement(std::uint32_t storedWidth, std::uint32_t storedHeight, unsigned orientation)
    : storedWidth_(storedWidth), storedHeight_(storedHeight)
{
    const Mapping& mapping = MappingOf(orientation);
    onItsSide_ = mapping.onItsSide;
    columnFromRight_ = mapping.columnFromRight;
    rowFromBottom_ = mapping.rowFromBottom;
    width_ = onItsSide_ ? storedHeight : storedWidth;
    height_ = onItsSide_ ? storedWidth : storedHeight;
    // Along a stored row the upright picture is walked across, or, on its side, down.
    const auto along = static_cast<std::ptrdiff_t>(onItsSide_ ? std::size_t{width_} * kPixelBytes : kPixelBytes);
    step_ = columnFromRight_ ? -along : along;
}

std::size_t UprightPlacement::RowStart(std::uint32_t y) const
{
    // Stored pixel (0, y): its column and row counted from their ends where the mapping says so.
    const std::uint32_t column = columnFromRight_ ? storedWidth_ - 1 : 0;
    const std::uint32_t row = rowFromBottom_ ? storedHeight_ - 1 - y : y;
    const std::uint32_t x = onItsSide_ ? row : column;
    const std::uint32_t uprightY = onItsSide_ ? column : row;
    return (std::size_t{uprightY} * width_ + x) * kPixelBytes;
}

} // namespace kestrin::texture
