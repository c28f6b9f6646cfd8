/*
 * Walks a JPEG's bytes marker by marker and turns the segments it is handed into checked values:
 * the frame with each component's layout, the Huffman and quantisation tables, the restart
 * interval, the colour marks, the EXIF orientation and the scan headers. Markers holds the only
 * read position. Next finds a marker code, and Read must follow it directly, because Read takes
 * the two bytes at that position as the segment's length. The readers throw on bad or unsupported
 * input, while ReadColourMark and ReadExifOrientation only answer nothing. ReadFrame has to come
 * before ReadScan, which looks its component ids up in the frame.
 */
#include "jpeg_markers.h"

#include "common/byte_order.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kestrin::texture::jpeg {

namespace {

// The frame header: precision, height, width, component count, then per
// component its id, sampling factors (high and low nibble) and quantisation table.
constexpr std::size_t kFramePrecision = 0;
// These are offsets into the SOF data behind the length field. Height and width are two big-endian
// bytes each, so width sits at 3 and the count at 5, and the components start at 6 at three bytes
// apiece.
constexpr std::size_t kFrameHeight = 1;
constexpr std::size_t kFrameWidth = 3;
constexpr std::size_t kFrameComponentCount = 5;
constexpr std::size_t kFrameComponents = 6;
constexpr std::size_t kFrameComponentBytes = 3;

// Adobe's APP14 segment: "Adobe", version, two flag words, then the colour transform.
constexpr char kAdobeMark[] = {'A', 'd', 'o', 'b', 'e'};
// The transform byte sits at 11, behind five mark bytes and three two-byte words, so a segment
// needs 12 bytes to reach it.
constexpr std::size_t kAdobeTransform = 11;
constexpr std::size_t kAdobeBytes = 12;

// JFIF's APP0 segment: "JFIF" and a zero, version, density units and
// density, thumbnail size; a shorter one is not taken for JFIF's.
constexpr char kJfifMark[] = {'J', 'F', 'I', 'F', '\0'};
// Five mark bytes, two of version, one of units, four of density and two of thumbnail size make
// 14.
constexpr std::size_t kJfifBytes = 14;

/// The frame's components, each checked, sampling factors as the frame gives them.
std::vector<Component> ReadComponents(const std::uint8_t* data, unsigned count)
{
    // Reads count three-byte entries. ReadFrame has already checked that the segment holds exactly
    // that many.
    std::vector<Component> components;
    // mcuBlocks sums h * v over the components, which is the number of blocks one interleaved unit
    // holds. For example, factors 2x2, 1x1 and 1x1 give 6.
    unsigned mcuBlocks = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t* at = data + kFrameComponents + i * kFrameComponentBytes;
        Component component;
        component.id = at[0];
        // The sampling byte holds h in its high nibble and v in its low one, so 0x21 gives h 2 and
        // v 1.
        component.h = at[1] >> 4;
        component.v = at[1] & 15;
        component.quantTable = at[2];
        const std::string name = "component " + std::to_string(component.id);
        if (component.h < 1 || component.h > kMostSampling || component.v < 1 || component.v > kMostSampling) {
            ThrowDamaged(name + " has sampling factors " + std::to_string(component.h) + " x " +
                         std::to_string(component.v) + "; 1 to 4 are allowed");
        }
        if (component.quantTable >= kTableIds) {
            ThrowDamaged(name + " uses quantisation table " + std::to_string(component.quantTable) +
                         "; there are only 0 to 3");
        }
        // This is a linear search over the components read so far. It stays short because
        // ReadFrame lets only one or three components through.
        for (const Component& other : components) {
            if (other.id == component.id) {
                ThrowDamaged("two components have the id " + std::to_string(component.id));
            }
        }
        mcuBlocks += component.h * component.v;
        components.push_back(component);
    }
    // A single component's factors are range-checked above but not held to the unit limit, since
    // its unit becomes one block below.
    if (count == 1) {
        // One component alone is coded block by block whatever its sampling factors say.
        components[0].h = components[0].v = 1;
    } else if (mcuBlocks > kMostMcuBlocks) {
        ThrowDamaged("a unit of its image data holds " + std::to_string(mcuBlocks) + " blocks, more than " +
                     std::to_string(kMostMcuBlocks));
    }
    return components;
}

/// Each component's size in samples and blocks, from the frame's size and the largest sampling factors.
void LayOut(Frame& frame)
{
    // hMax and vMax start at 1 in Frame and grow to the largest factors, so every division below
    // has a divisor of at least 1.
    for (const Component& component : frame.components) {
        frame.hMax = std::max(frame.hMax, component.h);
        frame.vMax = std::max(frame.vMax, component.v);
    }
    // Unit counts round up so that a partial unit at the edge still counts. For example, 100 x 75
    // with Y at 2x2 and chroma at 1x1 gives 16-sample units, 7 wide and 5 high.
    frame.mcusWide = CeilDiv(frame.width, kBlockSide * frame.hMax);
    frame.mcusHigh = CeilDiv(frame.height, kBlockSide * frame.vMax);
    for (Component& component : frame.components) {
        // A component's size is the frame's size scaled by its share and rounded up. In that 100 x
        // 75 frame, chroma is 50 x 38 samples, 7 x 5 blocks and padded to 7 x 5. Y is 100 x 75
        // samples, 13 x 10 blocks and padded to 14 x 10.
        component.width = CeilDiv(frame.width * component.h, frame.hMax);
        component.height = CeilDiv(frame.height * component.v, frame.vMax);
        component.blocksWide = CeilDiv(component.width, kBlockSide);
        component.blocksHigh = CeilDiv(component.height, kBlockSide);
        component.paddedWide = frame.mcusWide * component.h;
        component.paddedHigh = frame.mcusHigh * component.v;
    }
}

// EXIF's APP1 segment: "Exif", two zeros, then TIFF data: a byte order
// ("II" little-endian, "MM" big-endian), 42, the offset of the first image
// file directory (from the TIFF data's start); a directory is a count and
// 12-byte entries of tag, type, count and value.
constexpr char kExifMark[] = {'E', 'x', 'i', 'f', '\0', '\0'};
// These are offsets inside the TIFF data. The magic number is at 2 and the first directory's
// offset at 4, behind the two byte-order bytes. Within a 12-byte entry, the type is at 2, the
// count at 4 and the value at 8.
constexpr std::size_t kTiffMagic = 2;
constexpr std::size_t kTiffFirstDirectory = 4;
constexpr std::size_t kTiffHeaderBytes = 8;
constexpr std::size_t kTiffEntryBytes = 12;
constexpr std::size_t kTiffEntryType = 2;
constexpr std::size_t kTiffEntryCount = 4;
constexpr std::size_t kTiffEntryValue = 8;
constexpr std::uint16_t kTiffOrientationTag = 0x0112;
constexpr std::uint16_t kTiffShort = 3;

/// TIFF data in its own byte order, every read checked to lie within it.
class TiffData {
public:
    // Reads through this view answer nothing instead of throwing, so a bad EXIF block can only
    // lose the orientation.
    TiffData(const std::uint8_t* bytes, std::size_t size, bool bigEndian)
        : bytes_(bytes), size_(size), bigEndian_(bigEndian)
    {
    }

    std::optional<std::uint32_t> U16(std::size_t at) const
    {
        // Testing at > size_ first keeps size_ - at from wrapping when an offset taken from the
        // file points past the end.
        if (at > size_ || size_ - at < 2) {
            return std::nullopt;
        }
        return bigEndian_ ? Be16At(bytes_ + at) : Le16At(bytes_ + at);
    }

    std::optional<std::uint32_t> U32(std::size_t at) const
    {
        if (at > size_ || size_ - at < 4) {
            return std::nullopt;
        }
        return bigEndian_ ? Be32At(bytes_ + at) : Le32At(bytes_ + at);
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    bool bigEndian_;
};

} // namespace

// ---------------------------------------------------------------------------
// Markers and segments.

Markers::Markers(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size)
{
    // Any run of marker prefixes may stand before the start-of-image code, but there must be at
    // least one.
    while (at_ < size_ && bytes_[at_] == kMarkerPrefix) {
        ++at_;
    }
    // at_ == 0 means the first byte was not a prefix, and at_ >= size_ means the file holds
    // nothing but prefixes.
    if (at_ == 0 || at_ >= size_ || bytes_[at_] != kStartOfImage) {
        throw TextureError("not a JPEG picture: its start-of-image marker is missing");
    }
    // Leaves the position just behind the start-of-image code, which is where Next starts looking.
    ++at_;
}

std::optional<std::uint8_t> Markers::Next()
{
    for (;;) {
        // Passes over bytes that are not prefixes, such as a scan's entropy-coded data or stray
        // bytes between segments.
        while (at_ < size_ && bytes_[at_] != kMarkerPrefix) {
            ++at_;
        }
        // A run of prefixes is fill, and only the byte after the last of them is the code.
        while (at_ < size_ && bytes_[at_] == kMarkerPrefix) {
            ++at_;
        }
        if (at_ >= size_) {
            return std::nullopt;
        }
        const std::uint8_t code = bytes_[at_++];
        // A prefix followed by the stuffed zero is a data byte inside entropy-coded data, not a
        // marker, so the search carries on behind it.
        if (code != kStuffedZero) {
            return code;
        }
    }
}

Segment Markers::Read(std::uint8_t marker)
{
    if (size_ - at_ < kLengthBytes) {
        ThrowCutOff("it ends in its " + Hex(marker) + " segment");
    }
    // The big-endian length counts its own two bytes. A length of 18 gives 16 data bytes, 2 gives
    // an empty segment, and anything less is damage.
    const std::size_t length = Be16At(bytes_ + at_);
    if (length < kLengthBytes) {
        ThrowDamaged("its " + Hex(marker) + " segment gives a length of " + std::to_string(length));
    }
    // The length is compared with what is left from the length field onward, because the length
    // includes that field.
    if (length > size_ - at_) {
        ThrowCutOff("its " + Hex(marker) + " segment of " + std::to_string(length) +
                    " bytes runs past the end of the file");
    }
    const Segment segment{marker, bytes_ + at_ + kLengthBytes, length - kLengthBytes};
    // Moves past the whole segment, so the next call to Next starts at whatever follows it.
    at_ += length;
    return segment;
}

// Makes the same test as the constructor but answers instead of throwing, so bytes can be checked
// without starting a read.
bool StartsWithStartOfImage(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t at = 0;
    while (at < size && bytes[at] == kMarkerPrefix) {
        ++at;
    }
    return at > 0 && at < size && bytes[at] == kStartOfImage;
}

void RefuseKind(std::uint8_t marker)
{
    // Any code not listed falls to the default and returns, which leaves the caller to judge it.
    switch (marker) {
    case kLossless:
        ThrowNotSupported("lossless");
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case kHierarchicalProgression:
    case kExpandReference:
        ThrowNotSupported("hierarchical");
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCD:
    case 0xCE:
    case 0xCF:
    case kArithmeticConditioning:
        ThrowNotSupported("arithmetic-coded");
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// The frame.

Frame ReadFrame(const Segment& segment)
{
    // RefuseKind runs first, so an unsupported kind is reported by name before its header is
    // judged.
    RefuseKind(segment.marker);
    // Six bytes are enough to reach the component count at offset 5, which the exact length check
    // below depends on.
    if (segment.length < kFrameComponents) {
        ThrowDamaged("its frame header of " + std::to_string(segment.length) + " bytes is too short");
    }
    const std::uint8_t* data = segment.data;
    const unsigned precision = data[kFramePrecision];
    // The precisions 12 and 16 are refused as unsupported, and any value other than 8 is treated
    // as damage.
    if (precision == 12 || precision == 16) {
        ThrowNotSupported(std::to_string(precision) + "-bit");
    }
    if (precision != 8) {
        ThrowDamaged("its frame header gives " + std::to_string(precision) + " bits a sample");
    }
    const unsigned count = data[kFrameComponentCount];
    if (count == 4) {
        ThrowNotSupported("CMYK (four-component)");
    }
    // Zero components is damage, while 2 or more than 4 are refused as unsupported.
    if (count != 1 && count != 3) {
        if (count == 0) {
            ThrowDamaged("its frame header gives no components");
        }
        ThrowNotSupported(std::to_string(count) + "-component");
    }
    // The length must match the count exactly, so three components need 6 + 9 = 15 bytes.
    if (segment.length != kFrameComponents + count * kFrameComponentBytes) {
        ThrowDamaged("its frame header holds " + std::to_string(segment.length) + " bytes, not " +
                     std::to_string(kFrameComponents + count * kFrameComponentBytes) + " for " +
                     std::to_string(count) + " components");
    }
    Frame frame;
    // Only the progressive marker sets this flag, so any other marker that reaches here is decoded
    // as sequential.
    frame.progressive = segment.marker == kProgressive;
    frame.height = Be16At(data + kFrameHeight);
    frame.width = Be16At(data + kFrameWidth);
    // A zero height here means the height is given later, in a DNL segment.
    if (frame.height == 0) {
        throw TextureError("JPEG pictures that give their height after their image data (DNL) are not supported");
    }
    frame.components = ReadComponents(data, count);
    // LayOut needs the components already read, because it takes the largest sampling factors from
    // them.
    LayOut(frame);
    return frame;
}

// ---------------------------------------------------------------------------
// Tables.

void HuffmanTable::Define(const std::uint8_t* counts, const std::uint8_t* values, std::size_t total)
{
    // Clearing fast_ matters when a later DHT redefines this table, since entries for the old
    // codes would otherwise survive.
    fast_.fill(0);
    std::copy(values, values + total, values_.begin());
    total_ = total;
    // The codes are canonical. Within one length they count up by one, and moving to the next
    // length doubles the running code.
    std::uint32_t code = 0;
    std::size_t index = 0;
    for (unsigned length = 1; length <= kLongestCode; ++length) {
        // A code of this length plus firstIndex_ gives its value's index in values_. For the
        // length's first code, that is the number of codes before it.
        firstIndex_[length] = static_cast<std::int32_t>(index) - static_cast<std::int32_t>(code);
        for (unsigned i = 0; i < counts[length - 1]; ++i, ++code, ++index) {
            // A length has room for only 2^length codes, so counts that need more make no prefix
            // code. For example, three codes of length 1 overflow at the third.
            if (code >= 1u << length) {
                ThrowDamaged("a Huffman table's code lengths do not make a code");
            }
            // A short code fills every fast_ slot whose top bits match it. A 2-bit code 01 fills
            // slots 128 to 255, each holding length << 8 | value, which is never 0 because length
            // is at least 1.
            if (length <= kFastBits) {
                const unsigned spare = kFastBits - length;
                for (std::uint32_t tail = 0; tail < 1u << spare; ++tail) {
                    fast_[code << spare | tail] = static_cast<std::uint16_t>(length << 8 | values_[index]);
                }
            }
        }
        // -1 marks a length with no codes, so Decode's test code <= largestCode_ fails for it
        // whatever the peeked bits are.
        largestCode_[length] = counts[length - 1] != 0 ? static_cast<std::int32_t>(code) - 1 : -1;
        // The doubling makes the next length's first code one bit longer and places it just past
        // every code so far.
        code <<= 1;
    }
    defined_ = true;
}

void ReadHuffmanTables(const Segment& segment, Tables& tables)
{
    // Each table is one class and id byte, then 16 counts, then as many values as the counts add
    // up to.
    constexpr std::size_t kCounts = kLongestCode;
    std::size_t at = 0;
    while (at < segment.length) {
        // Checks that the class byte and all 16 counts are present before any count is read.
        if (segment.length - at < 1 + kCounts) {
            ThrowDamaged("its DHT segment is shorter than its Huffman tables");
        }
        const unsigned tableClass = segment.data[at] >> 4;
        const unsigned id = segment.data[at] & 15;
        // Class 0 fills tables.dc and class 1 fills tables.ac, and the id must be below kTableIds.
        if (tableClass > 1 || id >= kTableIds) {
            ThrowDamaged("it defines Huffman table " + std::to_string(tableClass) + "/" + std::to_string(id) +
                         ", which does not exist");
        }
        const std::uint8_t* counts = segment.data + at + 1;
        std::size_t total = 0;
        for (std::size_t i = 0; i < kCounts; ++i) {
            total += counts[i];
        }
        // values_ holds at most 256 values, so this check must come before Define copies them.
        if (total > kMostCodes) {
            ThrowDamaged("a Huffman table holds more than 256 codes");
        }
        // The test is written as remaining bytes minus 17 against total, so no sum can wrap. For
        // example, counts adding up to 12 need 29 bytes.
        if (segment.length - at - 1 - kCounts < total) {
            ThrowDamaged("its DHT segment is shorter than its Huffman tables");
        }
        (tableClass == 0 ? tables.dc : tables.ac)[id].Define(counts, counts + kCounts, total);
        // A segment may hold several tables back to back, and each one replaces the table with its
        // class and id.
        at += 1 + kCounts + total;
    }
}

void ReadQuantisationTables(const Segment& segment, Tables& tables)
{
    std::size_t at = 0;
    while (at < segment.length) {
        // The high nibble gives the precision, 0 for one-byte values and 1 for two-byte big-endian
        // ones. The low nibble is the id.
        const unsigned wide = segment.data[at] >> 4;
        const unsigned id = segment.data[at] & 15;
        if (wide > 1 || id >= kTableIds) {
            ThrowDamaged("it defines quantisation table " + std::to_string(id) + " of precision " +
                         std::to_string(wide) + ", which does not exist");
        }
        const std::size_t valueBytes = wide + 1;
        // The loop only runs while at < length, so length - at - 1 never wraps. A table needs 65
        // bytes with one-byte values and 129 with two-byte values.
        if (segment.length - at - 1 < kBlockSize * valueBytes) {
            ThrowDamaged("its DQT segment is shorter than its quantisation tables");
        }
        const std::uint8_t* values = segment.data + at + 1;
        QuantisationTable& table = tables.quantisation[id];
        for (unsigned k = 0; k < kBlockSize; ++k) {
            // The values arrive in zigzag order, and kZigzag[k] gives each one's natural position.
            // The table is therefore stored in the natural order that WriteBlock multiplies by.
            table[kZigzag[k]] = wide ? Be16At(values + 2 * k) : values[k];
        }
        tables.quantisationDefined[id] = true;
        at += 1 + kBlockSize * valueBytes;
    }
}

void ReadRestartInterval(const Segment& segment, Tables& tables)
{
    // The segment must be exactly the two-byte interval, and a 0 is stored as it stands.
    if (segment.length != 2) {
        ThrowDamaged("its DRI segment holds " + std::to_string(segment.length) + " bytes, not 2");
    }
    tables.restartInterval = Be16At(segment.data);
}

void ReadColourMark(const Segment& segment, ColourMarks& marks)
{
    // The mark is compared only after the length check passes. JFIF's mark is five bytes including
    // its zero, and a segment must have at least 14 bytes to count.
    if (segment.marker == kApplication0 && segment.length >= kJfifBytes &&
        std::memcmp(segment.data, kJfifMark, sizeof kJfifMark) == 0) {
        marks.jfif = true;
    }
    if (segment.marker == kAdobe && segment.length >= kAdobeBytes &&
        std::memcmp(segment.data, kAdobeMark, sizeof kAdobeMark) == 0) {
        // Each Adobe segment overwrites the value before it.
        marks.adobeTransform = segment.data[kAdobeTransform];
    }
}

std::optional<unsigned> ReadExifOrientation(const Segment& segment)
{
    // The mark and the eight-byte TIFF header must both fit before either is read.
    if (segment.length < sizeof kExifMark + kTiffHeaderBytes ||
        std::memcmp(segment.data, kExifMark, sizeof kExifMark) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* tiff = segment.data + sizeof kExifMark;
    const std::size_t size = segment.length - sizeof kExifMark;
    // The byte order must be two equal bytes, either 'I' or 'M'. Anything else is not TIFF.
    if (tiff[0] != tiff[1] || (tiff[0] != 'I' && tiff[0] != 'M')) {
        return std::nullopt;
    }
    const TiffData data(tiff, size, tiff[0] == 'M');
    const std::optional<std::uint32_t> directory = data.U32(kTiffFirstDirectory);
    // A magic number that cannot be read compares unequal to 42, so a cut-off header also returns
    // none here.
    if (data.U16(kTiffMagic) != 42u || !directory) {
        return std::nullopt;
    }
    // The directory offset counts from the TIFF start. If its entry count cannot be read, the loop
    // never runs.
    const std::optional<std::uint32_t> entries = data.U16(*directory);
    for (std::uint32_t i = 0; entries && i < *entries; ++i) {
        // The offset is widened to size_t before the additions so it cannot wrap. Entry i lies 2 +
        // 12i bytes behind the directory's start.
        const std::size_t entry = std::size_t{*directory} + 2 + i * kTiffEntryBytes;
        const std::optional<std::uint32_t> tag = data.U16(entry);
        if (!tag) {
            return std::nullopt; // the directory runs past the segment
        }
        // Only the first directory is searched, and the first Orientation entry found in it
        // decides the result.
        if (*tag != kTiffOrientationTag) {
            continue;
        }
        const std::optional<std::uint32_t> value = data.U16(entry + kTiffEntryValue);
        // The tag counts only as a single SHORT. Its value sits in the first two bytes of the
        // value field, read in the TIFF byte order.
        if (data.U16(entry + kTiffEntryType) != kTiffShort || data.U32(entry + kTiffEntryCount) != 1u || !value ||
            *value < 1 || *value > 8) {
            return std::nullopt;
        }
        return *value;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Scan headers.

Scan ReadScan(const Segment& segment, const Frame& frame)
{
    // The layout is a count byte, then two bytes per component (an id, then a byte of DC and AC
    // table nibbles), then three bytes of band and approximation.
    if (segment.length < 1) {
        ThrowDamaged("its scan header is empty");
    }
    const unsigned count = segment.data[0];
    // A scan of 3 components must be 1 + 6 + 3 = 10 bytes long.
    if (count < 1 || count > frame.components.size() || segment.length != 1 + 2 * count + 3) {
        ThrowDamaged("a scan header of " + std::to_string(segment.length) + " bytes gives " +
                     std::to_string(count) + " components, of a frame of " +
                     std::to_string(frame.components.size()));
    }
    Scan scan;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t id = segment.data[1 + 2 * i];
        const auto found = std::find_if(frame.components.begin(), frame.components.end(),
                                        [&](const Component& component) { return component.id == id; });
        if (found == frame.components.end()) {
            ThrowDamaged("a scan names component " + std::to_string(id) + ", which its frame does not have");
        }
        // The scan records the component's index in frame.components, not its id.
        const auto index = static_cast<std::size_t>(found - frame.components.begin());
        for (const ScanComponent& other : scan.components) {
            if (other.index == index) {
                ThrowDamaged("a scan names component " + std::to_string(id) + " twice");
            }
        }
        const unsigned tables = segment.data[2 + 2 * i];
        // The high nibble picks the DC table and the low nibble the AC table, and both must be
        // below kTableIds.
        if (tables >> 4 >= kTableIds || (tables & 15) >= kTableIds) {
            ThrowDamaged("a scan uses Huffman tables " + std::to_string(tables >> 4) + " and " +
                         std::to_string(tables & 15) + "; there are only 0 to 3");
        }
        scan.components.push_back({index, tables >> 4, tables & 15u});
    }
    const std::uint8_t* tail = segment.data + 1 + 2 * count;
    // The band and approximation values are stored as the header gives them.
    scan.spectralStart = tail[0];
    scan.spectralEnd = tail[1];
    scan.approximationHigh = tail[2] >> 4;
    scan.approximationLow = tail[2] & 15;
    return scan;
}

} // namespace kestrin::texture::jpeg
