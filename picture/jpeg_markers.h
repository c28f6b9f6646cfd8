#pragma once
// The first stage of the JPEG reader: the file as markers and segments, and
// what the segments say — the frame, the Huffman and quantisation tables,
// the restart interval, Adobe's colour transform, each scan's header. All
// checked here, so that the later stages meet only values they can decode.

#include "jpeg_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrin::texture::jpeg {

struct Segment {
    std::uint8_t marker;
    const std::uint8_t* data; // behind the length
    std::size_t length;       // of the data
};

/// The markers and segments of a JPEG one after the other, each segment
/// checked to lie within the file.
class Markers {
public:
    /// Throws TextureError when the bytes do not start with a start-of-image marker.
    Markers(const std::uint8_t* bytes, std::size_t size);

    /// The next marker's code; none at the end of the file. Bytes that are no
    /// marker between segments and behind image data are passed over.
    std::optional<std::uint8_t> Next();

    /// The segment of the marker just read; the read position moves behind it.
    Segment Read(std::uint8_t marker);

    std::size_t Position() const { return at_; }
    void MoveTo(std::size_t at) { at_ = at; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

/// True when the bytes start with a start-of-image marker.
bool StartsWithStartOfImage(const std::uint8_t* bytes, std::size_t size);

/// Refuses the frame kinds that are JPEG but not decoded here, by name.
void RefuseKind(std::uint8_t marker);

struct Component {
    std::uint8_t id = 0;
    unsigned h = 1, v = 1; // sampling factors
    unsigned quantTable = 0;
    std::uint32_t width = 0, height = 0;           // in samples
    std::uint32_t blocksWide = 0, blocksHigh = 0;  // holding samples: a scan of it alone codes these
    std::uint32_t paddedWide = 0, paddedHigh = 0;  // filling whole units of interleaved data
};

struct Frame {
    bool progressive = false;
    std::uint32_t width = 0, height = 0;
    std::vector<Component> components;
    unsigned hMax = 1, vMax = 1;
    std::uint32_t mcusWide = 0, mcusHigh = 0;
};

/// The frame header (SOF0, SOF1 or SOF2), checked, with each component's
/// size in samples and blocks worked out.
Frame ReadFrame(const Segment& segment);

/// A Huffman table: a lookup of the codes up to kFastBits long, and for the
/// longer ones the largest code of each length.
class HuffmanTable {
public:
    static constexpr unsigned kFastBits = 9;

    /// From a DHT segment's code counts (for lengths 1 to 16) and values.
    void Define(const std::uint8_t* counts, const std::uint8_t* values, std::size_t total);

    bool Defined() const { return defined_; }

    /// The next value in `bits`, which offers Peek16() and Skip(n). Inline:
    /// it runs for every coefficient.
    template <typename Bits>
    std::uint8_t Decode(Bits& bits) const
    {
        const std::uint32_t peek = bits.Peek16();
        const std::uint16_t fast = fast_[peek >> (kLongestCode - kFastBits)];
        if (fast != 0) {
            bits.Skip(fast >> 8);
            return static_cast<std::uint8_t>(fast);
        }
        for (unsigned length = kFastBits + 1; length <= kLongestCode; ++length) {
            const auto code = static_cast<std::int32_t>(peek >> (kLongestCode - length));
            if (code <= largestCode_[length]) {
                const std::int32_t index = code + firstIndex_[length];
                if (index < 0 || static_cast<std::size_t>(index) >= total_) {
                    break;
                }
                bits.Skip(length);
                return values_[static_cast<std::size_t>(index)];
            }
        }
        ThrowDamaged("its image data holds a code that its Huffman table does not have");
    }

private:
    std::array<std::uint16_t, 1u << kFastBits> fast_{}; // length << 8 | value; 0 for longer codes
    std::array<std::int32_t, kLongestCode + 1> largestCode_{};
    std::array<std::int32_t, kLongestCode + 1> firstIndex_{}; // a code plus this is its value's index
    std::array<std::uint8_t, kMostCodes> values_{};
    std::size_t total_ = 0;
    bool defined_ = false;
};

/// The tables the segments before a scan defined; a later segment replaces a table.
struct Tables {
    std::array<HuffmanTable, kTableIds> dc;
    std::array<HuffmanTable, kTableIds> ac;
    std::array<QuantisationTable, kTableIds> quantisation{};
    std::array<bool, kTableIds> quantisationDefined{};
    std::uint32_t restartInterval = 0;
};

void ReadHuffmanTables(const Segment& segment, Tables& tables);
void ReadQuantisationTables(const Segment& segment, Tables& tables);
void ReadRestartInterval(const Segment& segment, Tables& tables);

/// What the application segments before the first scan say of a frame's
/// colours: a JFIF segment (APP0) and Adobe's colour transform (APP14).
struct ColourMarks {
    bool jfif = false;
    std::optional<std::uint8_t> adobeTransform; // the last one given
};

/// Takes what an APP0 or APP14 segment says of colours into `marks`; any
/// other segment, or one of another application, says nothing.
void ReadColourMark(const Segment& segment, ColourMarks& marks);

/// The orientation (1 to 8) an APP1 segment of EXIF data gives its picture
/// in TIFF's Orientation tag; none when the segment is no EXIF, gives none,
/// or cannot be read: a picture is never refused for its EXIF data.
std::optional<unsigned> ReadExifOrientation(const Segment& segment);

struct ScanComponent {
    std::size_t index; // in the frame
    unsigned dcTable, acTable;
};

struct Scan {
    std::vector<ScanComponent> components;
    unsigned spectralStart = 0, spectralEnd = 63;
    unsigned approximationHigh = 0, approximationLow = 0;
};

/// A scan header, checked against the frame: the components it names and
/// their tables, its band and its successive approximation. Whether a
/// progressive scan follows on those before it is the entropy stage's check.
Scan ReadScan(const Segment& segment, const Frame& frame);

} // namespace kestrin::texture::jpeg
