#pragma once
// EXIF's orientations: how a photograph's pixels are stored against how it
// is meant to be seen (a camera held on its side stores the scene turned),
// and where each stored pixel goes in the upright picture, as picture
// viewers show it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrin::texture {

/// EXIF orientation 1: stored as it is seen.
inline constexpr unsigned kUpright = 1;

/// Whether orientation (1 to 8) swaps the picture's width and height.
bool TurnsOnItsSide(unsigned orientation);

/// What turning upright does to a picture of this orientation, in words:
/// "rotated 90 degrees clockwise".
std::string UprightText(unsigned orientation);

/// Where the pixels of a picture stored in EXIF orientation 1 to 8 go in
/// the upright picture (8-bit RGBA, rows top to bottom): 2 mirrored left to
/// right, 3 turned half round, 4 mirrored top to bottom, 5 mirrored along the
/// diagonal from its top left, 6 turned a quarter clockwise, 7 mirrored along
/// the other diagonal, 8 turned a quarter anticlockwise. A decoder writes
/// each stored row straight to its place, so turning takes no memory.
class UprightPlacement {
public:
    UprightPlacement(std::uint32_t storedWidth, std::uint32_t storedHeight, unsigned orientation);

    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }
    /// Where stored row y's first pixel goes, in bytes from the upright picture's first.
    std::size_t RowStart(std::uint32_t y) const;
    /// From one pixel of a stored row to the next, in bytes of the upright picture.
    std::ptrdiff_t Step() const { return step_; }

private:
    std::uint32_t storedWidth_, storedHeight_;
    std::uint32_t width_, height_; // upright
    bool onItsSide_, columnFromRight_, rowFromBottom_;
    std::ptrdiff_t step_;
};

} // namespace kestrin::texture
