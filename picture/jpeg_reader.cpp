#include "jpeg_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <vector>

namespace kestrin::texture {

namespace {

// Markers: 0xFF (any number of them, the extra ones fill bytes) and a code.
constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStuffedZero = 0x00; // 0xFF 0x00 in image data is a data byte 0xFF
enum Marker : std::uint8_t {
    kTemporary = 0x01,
    kBaseline = 0xC0,
    kExtended = 0xC1,
    kProgressive = 0xC2,
    kLossless = 0xC3,
    kHuffmanTables = 0xC4,
    kArithmeticConditioning = 0xCC,
    kRestart0 = 0xD0,
    kRestart7 = 0xD7,
    kStartOfImage = 0xD8,
    kEndOfImage = 0xD9,
    kStartOfScan = 0xDA,
    kQuantisationTables = 0xDB,
    kNumberOfLines = 0xDC,
    kRestartInterval = 0xDD,
    kHierarchicalProgression = 0xDE,
    kExpandReference = 0xDF,
    kApplication0 = 0xE0,
    kAdobe = 0xEE, // APP14
    kApplication15 = 0xEF,
    kComment = 0xFE,
};
constexpr std::size_t kLengthBytes = 2; // every segment's length counts itself

constexpr unsigned kBlockSide = 8;
constexpr unsigned kBlockSize = kBlockSide * kBlockSide;
constexpr unsigned kTableIds = 4;        // Huffman and quantisation tables 0 to 3
constexpr unsigned kMostSampling = 4;    // sampling factors 1 to 4
constexpr unsigned kMostMcuBlocks = 10;  // blocks in one unit of interleaved data
constexpr unsigned kMostCodes = 256;
constexpr unsigned kLongestCode = 16;
constexpr unsigned kMostDcBits = 11;     // the largest DC difference of 8-bit samples
constexpr unsigned kMostAcBits = 10;     // the largest AC coefficient of 8-bit samples
constexpr unsigned kMostPointTransform = 13;

// The frame header: precision, height, width, component count, then per
// component its id, sampling factors (high and low nibble) and quantisation table.
constexpr std::size_t kFramePrecision = 0;
constexpr std::size_t kFrameHeight = 1;
constexpr std::size_t kFrameWidth = 3;
constexpr std::size_t kFrameComponentCount = 5;
constexpr std::size_t kFrameComponents = 6;
constexpr std::size_t kFrameComponentBytes = 3;

// Adobe's APP14 segment: "Adobe", version, two flag words, then the colour transform.
constexpr char kAdobeMark[] = {'A', 'd', 'o', 'b', 'e'};
constexpr std::size_t kAdobeTransform = 11;
constexpr std::size_t kAdobeBytes = 12;
constexpr std::uint8_t kAdobeUntransformed = 0; // three components are R, G and B

/// Block positions in the order the coefficients are coded: the zigzag
/// along the anti-diagonals from the top left.
constexpr std::array<std::uint8_t, kBlockSize> MakeZigzag()
{
    std::array<std::uint8_t, kBlockSize> order{};
    unsigned k = 0;
    for (unsigned diagonal = 0; diagonal < 2 * kBlockSide - 1; ++diagonal) {
        for (unsigned i = 0; i <= diagonal; ++i) {
            // Even diagonals run up and to the right, odd ones down and to the left.
            const unsigned row = diagonal % 2 == 0 ? diagonal - i : i;
            const unsigned column = diagonal - row;
            if (row < kBlockSide && column < kBlockSide) {
                order[k++] = static_cast<std::uint8_t>(row * kBlockSide + column);
            }
        }
    }
    return order;
}
constexpr std::array<std::uint8_t, kBlockSize> kZigzag = MakeZigzag();
static_assert(kZigzag[2] == 8 && kZigzag[3] == 16 && kZigzag[63] == 63, "the zigzag order");

[[noreturn]] void Damaged(const std::string& why)
{
    throw TextureError("the JPEG picture is damaged: " + why);
}

[[noreturn]] void CutOff(const std::string& why)
{
    throw TextureError("the JPEG picture is cut off: " + why);
}

[[noreturn]] void NotSupported(const std::string& kind)
{
    throw TextureError(kind + " JPEG pictures are not supported");
}

std::string Hex(std::uint8_t marker)
{
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("0xFF") + kDigits[marker >> 4] + kDigits[marker & 15];
}

std::uint32_t BigEndian16(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 8 | bytes[1];
}

std::uint32_t CeilDiv(std::uint32_t value, std::uint32_t divisor)
{
    return (value + divisor - 1) / divisor;
}

std::int16_t Clamp16(std::int32_t value)
{
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -32768, 32767));
}

bool IsRestart(std::uint8_t marker)
{
    return marker >= kRestart0 && marker <= kRestart7;
}

/// Refuses the frame kinds that are JPEG but not decoded here, by name.
void RefuseKind(std::uint8_t marker)
{
    switch (marker) {
    case kLossless:
        NotSupported("lossless");
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case kHierarchicalProgression:
    case kExpandReference:
        NotSupported("hierarchical");
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCD:
    case 0xCE:
    case 0xCF:
    case kArithmeticConditioning:
        NotSupported("arithmetic-coded");
    default:
        return;
    }
}

struct Segment {
    std::uint8_t marker;
    const std::uint8_t* data; // behind the length
    std::size_t length;       // of the data
};

/// The markers and segments of a JPEG one after the other, each segment
/// checked to lie within the file.
class Markers {
public:
    Markers(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size)
    {
        while (at_ < size_ && bytes_[at_] == kMarkerPrefix) {
            ++at_;
        }
        if (at_ == 0 || at_ >= size_ || bytes_[at_] != kStartOfImage) {
            throw TextureError("not a JPEG picture: its start-of-image marker is missing");
        }
        ++at_;
    }

    /// The next marker's code; none at the end of the file. Bytes that are no
    /// marker between segments and behind image data are passed over.
    std::optional<std::uint8_t> Next()
    {
        for (;;) {
            while (at_ < size_ && bytes_[at_] != kMarkerPrefix) {
                ++at_;
            }
            while (at_ < size_ && bytes_[at_] == kMarkerPrefix) {
                ++at_;
            }
            if (at_ >= size_) {
                return std::nullopt;
            }
            const std::uint8_t code = bytes_[at_++];
            if (code != kStuffedZero) {
                return code;
            }
        }
    }

    /// The segment of the marker just read; the read position moves behind it.
    Segment Read(std::uint8_t marker)
    {
        if (size_ - at_ < kLengthBytes) {
            CutOff("it ends in its " + Hex(marker) + " segment");
        }
        const std::size_t length = BigEndian16(bytes_ + at_);
        if (length < kLengthBytes) {
            Damaged("its " + Hex(marker) + " segment gives a length of " + std::to_string(length));
        }
        if (length > size_ - at_) {
            CutOff("its " + Hex(marker) + " segment of " + std::to_string(length) +
                   " bytes runs past the end of the file");
        }
        const Segment segment{marker, bytes_ + at_ + kLengthBytes, length - kLengthBytes};
        at_ += length;
        return segment;
    }

    std::size_t Position() const { return at_; }
    void MoveTo(std::size_t at) { at_ = at; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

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

Frame ReadFrame(const Segment& segment)
{
    RefuseKind(segment.marker);
    if (segment.length < kFrameComponents) {
        Damaged("its frame header of " + std::to_string(segment.length) + " bytes is too short");
    }
    const std::uint8_t* data = segment.data;
    const unsigned precision = data[kFramePrecision];
    if (precision == 12 || precision == 16) {
        NotSupported(std::to_string(precision) + "-bit");
    }
    if (precision != 8) {
        Damaged("its frame header gives " + std::to_string(precision) + " bits a sample");
    }
    const unsigned count = data[kFrameComponentCount];
    if (count == 4) {
        NotSupported("CMYK (four-component)");
    }
    if (count != 1 && count != 3) {
        if (count == 0) {
            Damaged("its frame header gives no components");
        }
        NotSupported(std::to_string(count) + "-component");
    }
    if (segment.length != kFrameComponents + count * kFrameComponentBytes) {
        Damaged("its frame header holds " + std::to_string(segment.length) + " bytes, not " +
                std::to_string(kFrameComponents + count * kFrameComponentBytes) + " for " + std::to_string(count) +
                " components");
    }
    Frame frame;
    frame.progressive = segment.marker == kProgressive;
    frame.height = BigEndian16(data + kFrameHeight);
    frame.width = BigEndian16(data + kFrameWidth);
    if (frame.height == 0) {
        throw TextureError("JPEG pictures that give their height after their image data (DNL) are not supported");
    }
    unsigned mcuBlocks = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t* at = data + kFrameComponents + i * kFrameComponentBytes;
        Component component;
        component.id = at[0];
        component.h = at[1] >> 4;
        component.v = at[1] & 15;
        component.quantTable = at[2];
        const std::string name = "component " + std::to_string(component.id);
        if (component.h < 1 || component.h > kMostSampling || component.v < 1 || component.v > kMostSampling) {
            Damaged(name + " has sampling factors " + std::to_string(component.h) + " x " +
                    std::to_string(component.v) + "; 1 to 4 are allowed");
        }
        if (component.quantTable >= kTableIds) {
            Damaged(name + " uses quantisation table " + std::to_string(component.quantTable) +
                    "; there are only 0 to 3");
        }
        for (const Component& other : frame.components) {
            if (other.id == component.id) {
                Damaged("two components have the id " + std::to_string(component.id));
            }
        }
        mcuBlocks += component.h * component.v;
        frame.components.push_back(component);
    }
    if (count == 1) {
        // One component alone is coded block by block whatever its sampling factors say.
        frame.components[0].h = frame.components[0].v = 1;
    } else if (mcuBlocks > kMostMcuBlocks) {
        Damaged("a unit of its image data holds " + std::to_string(mcuBlocks) + " blocks, more than " +
                std::to_string(kMostMcuBlocks));
    }
    for (const Component& component : frame.components) {
        frame.hMax = std::max(frame.hMax, component.h);
        frame.vMax = std::max(frame.vMax, component.v);
    }
    frame.mcusWide = CeilDiv(frame.width, kBlockSide * frame.hMax);
    frame.mcusHigh = CeilDiv(frame.height, kBlockSide * frame.vMax);
    for (Component& component : frame.components) {
        component.width = CeilDiv(frame.width * component.h, frame.hMax);
        component.height = CeilDiv(frame.height * component.v, frame.vMax);
        component.blocksWide = CeilDiv(component.width, kBlockSide);
        component.blocksHigh = CeilDiv(component.height, kBlockSide);
        component.paddedWide = frame.mcusWide * component.h;
        component.paddedHigh = frame.mcusHigh * component.v;
    }
    return frame;
}

/// A Huffman table: a lookup of the codes up to kFastBits long, and for the
/// longer ones the largest code of each length.
class HuffmanTable {
public:
    static constexpr unsigned kFastBits = 9;

    /// From a DHT segment's code counts (for lengths 1 to 16) and values.
    void Define(const std::uint8_t* counts, const std::uint8_t* values, std::size_t total)
    {
        fast_.fill(0);
        std::copy(values, values + total, values_.begin());
        total_ = total;
        std::uint32_t code = 0;
        std::size_t index = 0;
        for (unsigned length = 1; length <= kLongestCode; ++length) {
            firstIndex_[length] = static_cast<std::int32_t>(index) - static_cast<std::int32_t>(code);
            for (unsigned i = 0; i < counts[length - 1]; ++i, ++code, ++index) {
                if (code >= 1u << length) {
                    Damaged("a Huffman table's code lengths do not make a code");
                }
                if (length <= kFastBits) {
                    const unsigned spare = kFastBits - length;
                    for (std::uint32_t tail = 0; tail < 1u << spare; ++tail) {
                        fast_[code << spare | tail] = static_cast<std::uint16_t>(length << 8 | values_[index]);
                    }
                }
            }
            largestCode_[length] = counts[length - 1] != 0 ? static_cast<std::int32_t>(code) - 1 : -1;
            code <<= 1;
        }
        defined_ = true;
    }

    bool Defined() const { return defined_; }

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
        Damaged("its image data holds a code that its Huffman table does not have");
    }

private:
    std::array<std::uint16_t, 1u << kFastBits> fast_{}; // length << 8 | value; 0 for longer codes
    std::array<std::int32_t, kLongestCode + 1> largestCode_{};
    std::array<std::int32_t, kLongestCode + 1> firstIndex_{}; // a code plus this is its value's index
    std::array<std::uint8_t, kMostCodes> values_{};
    std::size_t total_ = 0;
    bool defined_ = false;
};

/// The bits of a scan's image data, most significant first, with stuffed
/// zeros taken out. It stops at a marker or the end of the file, and a
/// decoder that takes bits beyond that gets an error, not made-up bits.
class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::size_t size, std::size_t at) : bytes_(bytes), size_(size), at_(at) {}

    std::uint32_t Peek16()
    {
        Fill(16);
        return static_cast<std::uint32_t>(bits_ >> (count_ - 16)) & 0xFFFF;
    }

    void Skip(unsigned n)
    {
        count_ -= n;
        if (count_ < padding_) {
            Overrun();
        }
    }

    /// The next n bits (0 to 16) as a number.
    std::uint32_t Bits(unsigned n)
    {
        if (n == 0) {
            return 0;
        }
        Fill(n);
        const auto value = static_cast<std::uint32_t>(bits_ >> (count_ - n)) & ((1u << n) - 1);
        Skip(n);
        return value;
    }

    bool Bit() { return Bits(1) != 0; }

    /// An n-bit number that codes a signed value: with its first bit clear it is negative.
    std::int32_t Signed(unsigned n)
    {
        if (n == 0) {
            return 0;
        }
        const auto value = static_cast<std::int32_t>(Bits(n));
        return value < (1 << (n - 1)) ? value - (1 << n) + 1 : value;
    }

    /// Leaves the bits of the interval that ends here and passes the restart
    /// marker that must follow, RSTn with n = `number`.
    void Restart(unsigned number)
    {
        bits_ = 0;
        count_ = 0;
        padding_ = 0;
        stopped_ = false;
        while (at_ < size_ && bytes_[at_] != kMarkerPrefix) {
            ++at_;
        }
        while (at_ < size_ && StuffedZeroBehind(at_) != 0) {
            // Image data of the interval that its blocks did not need.
            for (at_ = StuffedZeroBehind(at_) + 1; at_ < size_ && bytes_[at_] != kMarkerPrefix; ++at_) {
            }
        }
        while (at_ < size_ && bytes_[at_] == kMarkerPrefix) {
            ++at_;
        }
        if (at_ >= size_) {
            CutOff("its image data ends early");
        }
        if (bytes_[at_] != kRestart0 + number) {
            Damaged("restart marker RST" + std::to_string(number) + " is missing; " + Hex(bytes_[at_]) +
                    " stands in its place");
        }
        ++at_;
    }

    /// Where the bytes not yet read start.
    std::size_t Position() const { return at_; }

private:
    void Fill(int n)
    {
        while (count_ < n || count_ <= 56) {
            std::uint8_t byte = 0;
            if (!stopped_) {
                if (at_ < size_ && bytes_[at_] != kMarkerPrefix) {
                    byte = bytes_[at_++];
                } else if (const std::size_t zero = StuffedZeroBehind(at_); zero != 0) {
                    byte = kMarkerPrefix;
                    at_ = zero + 1;
                } else {
                    stopped_ = true; // a marker, or the end of the file
                }
            }
            if (stopped_) {
                padding_ += 8;
            }
            bits_ = bits_ << 8 | byte;
            count_ += 8;
        }
    }

    /// Where the stuffed zero stands that makes the 0xFF at `at` a data
    /// byte, fill bytes between them passed over as other decoders do; 0
    /// when a marker or the end of the file follows.
    std::size_t StuffedZeroBehind(std::size_t at) const
    {
        while (at < size_ && bytes_[at] == kMarkerPrefix) {
            ++at;
        }
        return at < size_ && bytes_[at] == kStuffedZero ? at : 0;
    }

    [[noreturn]] void Overrun() const
    {
        std::size_t at = at_;
        while (at < size_ && bytes_[at] == kMarkerPrefix) {
            ++at;
        }
        if (at >= size_) {
            CutOff("its image data ends early");
        }
        Damaged("a scan's image data ends before its last block");
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_;
    std::uint64_t bits_ = 0;
    int count_ = 0;   // bits held, the last `padding_` of them made up
    int padding_ = 0;
    bool stopped_ = false;
};

// ---------------------------------------------------------------------------
// The inverse DCT, in integers: each 8-point transform splits into its even
// and odd halves (the even half once more), with the cosines scaled by 2^12.

constexpr int kCosineBits = 12;
constexpr std::int32_t kCos1 = 4017; // cos(k pi / 16) * 2^12
constexpr std::int32_t kCos2 = 3784;
constexpr std::int32_t kCos3 = 3406;
constexpr std::int32_t kCos4 = 2896;
constexpr std::int32_t kCos5 = 2276;
constexpr std::int32_t kCos6 = 1567;
constexpr std::int32_t kCos7 = 799;
constexpr int kPass1Bits = 2; // fraction bits kept between the column and the row pass

/// Twice the 8-point inverse DCT of in[0], in[step], ..., times 2^12. With
/// inputs within 16 bits every sum stays within 30 bits.
void InverseDct8(const std::int32_t* in, std::size_t step, std::int32_t* out)
{
    const std::int32_t f0 = in[0], f1 = in[step], f2 = in[2 * step], f3 = in[3 * step];
    const std::int32_t f4 = in[4 * step], f5 = in[5 * step], f6 = in[6 * step], f7 = in[7 * step];
    const std::int32_t sum04 = (f0 + f4) * kCos4;
    const std::int32_t difference04 = (f0 - f4) * kCos4;
    const std::int32_t even26 = f2 * kCos2 + f6 * kCos6;
    const std::int32_t odd26 = f2 * kCos6 - f6 * kCos2;
    const std::int32_t even[4] = {sum04 + even26, difference04 + odd26, difference04 - odd26, sum04 - even26};
    const std::int32_t odd[4] = {
        f1 * kCos1 + f3 * kCos3 + f5 * kCos5 + f7 * kCos7,
        f1 * kCos3 - f3 * kCos7 - f5 * kCos1 - f7 * kCos5,
        f1 * kCos5 - f3 * kCos1 + f5 * kCos7 + f7 * kCos3,
        f1 * kCos7 - f3 * kCos5 + f5 * kCos3 - f7 * kCos1,
    };
    for (int x = 0; x < 4; ++x) {
        out[x] = even[x] + odd[x];
        out[7 - x] = even[x] - odd[x];
    }
}

std::int32_t Descale(std::int32_t value, int bits)
{
    return (value + (1 << (bits - 1))) >> bits;
}

/// The 8 x 8 samples of dequantised coefficients (natural order, each within
/// 16 bits), level-shifted and clamped to 0..255.
void InverseDct(const std::int32_t* coefficients, std::uint8_t* out, std::size_t stride)
{
    std::int32_t columns[kBlockSize];
    std::int32_t line[kBlockSide];
    for (unsigned x = 0; x < kBlockSide; ++x) {
        const std::int32_t* in = coefficients + x;
        bool acZero = true;
        for (unsigned y = 1; y < kBlockSide && acZero; ++y) {
            acZero = in[y * kBlockSide] == 0;
        }
        if (acZero) {
            const std::int32_t value = Descale(in[0] * kCos4, kCosineBits + 1 - kPass1Bits);
            for (unsigned y = 0; y < kBlockSide; ++y) {
                columns[y * kBlockSide + x] = value;
            }
            continue;
        }
        InverseDct8(in, kBlockSide, line);
        for (unsigned y = 0; y < kBlockSide; ++y) {
            // Only hostile coefficients come near the clamp; it keeps the row pass within 32 bits.
            columns[y * kBlockSide + x] = Clamp16(Descale(line[y], kCosineBits + 1 - kPass1Bits));
        }
    }
    for (unsigned y = 0; y < kBlockSide; ++y, out += stride) {
        const std::int32_t* in = columns + y * kBlockSide;
        if (std::all_of(in + 1, in + kBlockSide, [](std::int32_t value) { return value == 0; })) {
            // The same sums as the whole transform's when only in[0] is there.
            std::fill_n(line, kBlockSide, in[0] * kCos4);
        } else {
            InverseDct8(in, 1, line);
        }
        for (unsigned x = 0; x < kBlockSide; ++x) {
            const std::int32_t sample = Descale(line[x], kCosineBits + 1 + kPass1Bits) + 128;
            out[x] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(sample, 0, 255));
        }
    }
}

using QuantisationTable = std::array<std::uint16_t, kBlockSize>; // natural order

/// Dequantises a block's coefficients (natural order) and writes its samples.
void WriteBlock(const std::int16_t* coefficients, const QuantisationTable& table, std::uint8_t* out,
                std::size_t stride)
{
    std::int32_t dequantised[kBlockSize];
    for (unsigned i = 0; i < kBlockSize; ++i) {
        dequantised[i] = Clamp16(coefficients[i] * static_cast<std::int32_t>(table[i]));
    }
    InverseDct(dequantised, out, stride);
}

// ---------------------------------------------------------------------------
// From component samples to RGBA rows.

enum class ColourModel { Grey, YCbCr, Rgb };

/// Where a sample of the output falls between two samples of a component
/// subsampled by `factor` of `largest`: centre on centre, with the edge samples
/// repeated beyond the edges. `farWeight` is in units of 1 / (2 * largest).
struct Taps {
    std::uint32_t near = 0, far = 0;
    std::uint32_t farWeight = 0;
};

Taps TapsAt(std::uint32_t out, unsigned factor, unsigned largest, std::uint32_t samples)
{
    const std::int64_t position = (2 * std::int64_t{out} + 1) * factor - largest;
    Taps taps;
    if (position > 0) {
        taps.near = static_cast<std::uint32_t>(position / (2 * largest));
        taps.farWeight = static_cast<std::uint32_t>(position % (2 * largest));
    }
    taps.far = std::min(taps.near + 1, samples - 1);
    taps.near = std::min(taps.near, samples - 1);
    return taps;
}

/// Per component, the samples of the current row of units and the last few
/// sample rows of the one before; output rows are upsampled and converted to
/// RGBA into the picture as soon as the component rows they need are there.
class PixelRows {
public:
    PixelRows(const Frame& frame, ColourModel model, Image& image) : frame_(frame), model_(model), image_(image)
    {
        for (const Component& component : frame.components) {
            Window window;
            window.stride = std::size_t{component.paddedWide} * kBlockSide;
            window.samples.resize(window.stride * (component.v * kBlockSide + kRowsKept));
            window.subsampled = component.h != frame.hMax || component.v != frame.vMax;
            if (window.subsampled) {
                window.columns.resize(frame.width);
                for (std::uint32_t x = 0; x < frame.width; ++x) {
                    window.columns[x] = TapsAt(x, component.h, frame.hMax, component.width);
                }
                window.blended.resize(component.width);
                window.upsampled.resize(frame.width);
            }
            windows_.push_back(std::move(window));
        }
    }

    /// Where block (bx, row) of the current row of units goes, row counted in blocks from its top.
    std::uint8_t* Block(std::size_t component, std::uint32_t bx, unsigned row)
    {
        Window& window = windows_[component];
        return window.samples.data() + (kRowsKept + std::size_t{row} * kBlockSide) * window.stride +
               std::size_t{bx} * kBlockSide;
    }
    std::size_t Stride(std::size_t component) const { return windows_[component].stride; }

    void FinishUnitRow()
    {
        const bool last = ++unitRowsDone_ == frame_.mcusHigh;
        for (; nextRow_ < image_.height && (last || Ready(nextRow_)); ++nextRow_) {
            Emit(nextRow_);
        }
        for (std::size_t c = 0; c < windows_.size(); ++c) {
            Window& window = windows_[c];
            const unsigned rows = frame_.components[c].v * kBlockSide;
            std::memcpy(window.samples.data(), window.samples.data() + rows * window.stride,
                        kRowsKept * window.stride);
            window.base += rows;
        }
    }

private:
    // Output rows wait for the next row of units while the far tap of a
    // subsampled component lies there: at most half a subsampling step (2 of
    // 4) and one row more, which reach back at most this many rows of any
    // component. Keeping fewer lost rows when luma was sampled 4 high.
    static constexpr unsigned kRowsKept = kMostSampling;
    static_assert(kRowsKept <= kBlockSide, "the rows kept are copied from the last block row");

    struct Window {
        std::vector<std::uint8_t> samples; // row 0 is component row base - kRowsKept
        std::size_t stride = 0;
        std::uint32_t base = 0;
        bool subsampled = false;
        std::vector<Taps> columns;
        std::vector<std::uint16_t> blended; // one sample row, the two nearest rows blended
        std::vector<std::uint8_t> upsampled;
    };

    Taps RowTaps(std::size_t c, std::uint32_t y) const
    {
        const Component& component = frame_.components[c];
        return TapsAt(y, component.v, frame_.vMax, component.height);
    }

    bool Ready(std::uint32_t y) const
    {
        for (std::size_t c = 0; c < windows_.size(); ++c) {
            if (RowTaps(c, y).far >= windows_[c].base + frame_.components[c].v * kBlockSide) {
                return false;
            }
        }
        return true;
    }

    const std::uint8_t* Row(std::size_t c, std::uint32_t row) const
    {
        const Window& window = windows_[c];
        const std::int64_t at = std::int64_t{row} + kRowsKept - window.base;
        if (at < 0 || static_cast<std::uint64_t>(at) * window.stride >= window.samples.size()) {
            throw std::logic_error("a JPEG sample row was needed after it was dropped");
        }
        return window.samples.data() + static_cast<std::size_t>(at) * window.stride;
    }

    /// Component c's samples for output row y, one per output pixel: the two
    /// nearest rows blended first, then the two nearest columns of that blend.
    const std::uint8_t* Upsampled(std::size_t c, std::uint32_t y)
    {
        Window& window = windows_[c];
        const Taps rows = RowTaps(c, y);
        if (!window.subsampled) {
            return Row(c, rows.near);
        }
        const std::uint32_t across = 2 * frame_.hMax;
        const std::uint32_t down = 2 * frame_.vMax;
        const std::uint8_t* near = Row(c, rows.near);
        const std::uint8_t* far = Row(c, rows.far);
        const std::uint32_t samples = frame_.components[c].width;
        for (std::uint32_t i = 0; i < samples; ++i) {
            window.blended[i] = static_cast<std::uint16_t>(near[i] * (down - rows.farWeight) + far[i] * rows.farWeight);
        }
        const std::uint32_t scale = across * down;
        const std::uint32_t half = scale / 2;
        const auto blendColumns = [&](const Taps& taps) {
            return window.blended[taps.near] * (across - taps.farWeight) + window.blended[taps.far] * taps.farWeight +
                   half;
        };
        if ((scale & (scale - 1)) == 0) {
            // Sampling factors of 1, 2 and 4, nearly every picture's: a shift does.
            unsigned shift = 0;
            while (1u << shift != scale) {
                ++shift;
            }
            for (std::uint32_t x = 0; x < frame_.width; ++x) {
                window.upsampled[x] = static_cast<std::uint8_t>(blendColumns(window.columns[x]) >> shift);
            }
        } else {
            for (std::uint32_t x = 0; x < frame_.width; ++x) {
                window.upsampled[x] = static_cast<std::uint8_t>(blendColumns(window.columns[x]) / scale);
            }
        }
        return window.upsampled.data();
    }

    void Emit(std::uint32_t y)
    {
        std::uint8_t* out = image_.Pixel(0, y);
        if (model_ == ColourModel::Grey) {
            const std::uint8_t* grey = Upsampled(0, y);
            for (std::uint32_t x = 0; x < frame_.width; ++x, out += 4) {
                out[0] = out[1] = out[2] = grey[x];
                out[3] = 255;
            }
            return;
        }
        const std::uint8_t* first = Upsampled(0, y);
        const std::uint8_t* second = Upsampled(1, y);
        const std::uint8_t* third = Upsampled(2, y);
        if (model_ == ColourModel::Rgb) {
            for (std::uint32_t x = 0; x < frame_.width; ++x, out += 4) {
                out[0] = first[x];
                out[1] = second[x];
                out[2] = third[x];
                out[3] = 255;
            }
            return;
        }
        // JFIF's YCbCr to RGB, the factors scaled by 2^16.
        constexpr std::int32_t kCrToRed = 91881;    // 1.402
        constexpr std::int32_t kCbToGreen = 22554;  // 0.344136
        constexpr std::int32_t kCrToGreen = 46802;  // 0.714136
        constexpr std::int32_t kCbToBlue = 116130;  // 1.772
        constexpr std::int32_t kHalf = 1 << 15;
        auto clamp = [](std::int32_t value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); };
        for (std::uint32_t x = 0; x < frame_.width; ++x, out += 4) {
            const std::int32_t luma = first[x];
            const std::int32_t cb = second[x] - 128;
            const std::int32_t cr = third[x] - 128;
            out[0] = clamp(luma + ((kCrToRed * cr + kHalf) >> 16));
            out[1] = clamp(luma + ((-kCbToGreen * cb - kCrToGreen * cr + kHalf) >> 16));
            out[2] = clamp(luma + ((kCbToBlue * cb + kHalf) >> 16));
            out[3] = 255;
        }
    }

    const Frame& frame_;
    ColourModel model_;
    Image& image_;
    std::vector<Window> windows_;
    std::uint32_t unitRowsDone_ = 0;
    std::uint32_t nextRow_ = 0;
};

// ---------------------------------------------------------------------------
// Scans.

struct ScanComponent {
    std::size_t index; // in the frame
    unsigned dcTable, acTable;
};

struct Scan {
    std::vector<ScanComponent> components;
    unsigned spectralStart = 0, spectralEnd = 63;
    unsigned approximationHigh = 0, approximationLow = 0;
};

/// What is known of one component while its scans are decoded.
struct ComponentState {
    std::int32_t dcPrediction = 0;
    QuantisationTable quantisation{};     // taken when its first scan starts
    bool scanned = false;
    std::vector<std::int16_t> coefficients; // natural order, block by block; when kept
    std::array<std::int8_t, kBlockSize> lowestBit; // progressive: the last point transform sent, -1 for none
};

class Decoder {
public:
    Decoder(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    Image Decode()
    {
        Markers markers(bytes_, size_);
        bool ended = false;
        while (!ended) {
            const std::optional<std::uint8_t> marker = markers.Next();
            if (!marker) {
                break; // the end of the file stands for the end of the image
            }
            switch (*marker) {
            case kEndOfImage:
                ended = true;
                break;
            case kBaseline:
            case kExtended:
            case kProgressive:
                if (frame_) {
                    Damaged("it has two frame headers");
                }
                StartFrame(markers.Read(*marker));
                break;
            case kHuffmanTables:
                ReadHuffmanTables(markers.Read(*marker));
                break;
            case kQuantisationTables:
                ReadQuantisationTables(markers.Read(*marker));
                break;
            case kRestartInterval:
                ReadRestartInterval(markers.Read(*marker));
                break;
            case kAdobe:
                ReadAdobe(markers.Read(*marker));
                break;
            case kStartOfScan: {
                const Segment segment = markers.Read(*marker);
                if (!frame_) {
                    Damaged("its image data comes before its frame header");
                }
                markers.MoveTo(DecodeScan(ReadScan(segment), markers.Position()));
                break;
            }
            case kStartOfImage:
                Damaged("it has a second start-of-image marker");
            case kTemporary:
                break;
            default:
                RefuseKind(*marker);
                if (IsRestart(*marker)) {
                    break; // outside a scan it marks nothing
                }
                if ((*marker >= kApplication0 && *marker <= kApplication15) || *marker == kComment ||
                    *marker == kNumberOfLines) {
                    markers.Read(*marker);
                    break;
                }
                Damaged("it holds marker " + Hex(*marker) + ", which does not exist");
            }
        }
        return Finish(ended);
    }

private:
    void StartFrame(const Segment& segment)
    {
        frame_ = ReadFrame(segment);
        // Every block takes at least a bit of image data (its DC difference)
        // in a progressive picture and two (and its end-of-block) in any other:
        // a picture whose file cannot hold that much is refused before its
        // memory is taken.
        std::uint64_t blocks = 0;
        for (const Component& component : frame_->components) {
            blocks += std::uint64_t{component.blocksWide} * component.blocksHigh;
        }
        const std::uint64_t bitsPerBlock = frame_->progressive ? 1 : 2;
        if (blocks * bitsPerBlock > std::uint64_t{size_} * 8) {
            CutOff("its " + std::to_string(size_) + " bytes cannot hold the image data of " +
                   std::to_string(frame_->width) + " x " + std::to_string(frame_->height) + " pixels");
        }
        states_.resize(frame_->components.size());
        for (ComponentState& state : states_) {
            state.lowestBit.fill(-1);
        }
    }

    void ReadHuffmanTables(const Segment& segment)
    {
        constexpr std::size_t kCounts = kLongestCode;
        std::size_t at = 0;
        while (at < segment.length) {
            if (segment.length - at < 1 + kCounts) {
                Damaged("its DHT segment is shorter than its Huffman tables");
            }
            const unsigned tableClass = segment.data[at] >> 4;
            const unsigned id = segment.data[at] & 15;
            if (tableClass > 1 || id >= kTableIds) {
                Damaged("it defines Huffman table " + std::to_string(tableClass) + "/" + std::to_string(id) +
                        ", which does not exist");
            }
            const std::uint8_t* counts = segment.data + at + 1;
            std::size_t total = 0;
            for (std::size_t i = 0; i < kCounts; ++i) {
                total += counts[i];
            }
            if (total > kMostCodes) {
                Damaged("a Huffman table holds more than 256 codes");
            }
            if (segment.length - at - 1 - kCounts < total) {
                Damaged("its DHT segment is shorter than its Huffman tables");
            }
            (tableClass == 0 ? dcTables_ : acTables_)[id].Define(counts, counts + kCounts, total);
            at += 1 + kCounts + total;
        }
    }

    void ReadQuantisationTables(const Segment& segment)
    {
        std::size_t at = 0;
        while (at < segment.length) {
            const unsigned wide = segment.data[at] >> 4;
            const unsigned id = segment.data[at] & 15;
            if (wide > 1 || id >= kTableIds) {
                Damaged("it defines quantisation table " + std::to_string(id) + " of precision " +
                        std::to_string(wide) + ", which does not exist");
            }
            const std::size_t valueBytes = wide + 1;
            if (segment.length - at - 1 < kBlockSize * valueBytes) {
                Damaged("its DQT segment is shorter than its quantisation tables");
            }
            const std::uint8_t* values = segment.data + at + 1;
            QuantisationTable& table = quantisation_[id];
            for (unsigned k = 0; k < kBlockSize; ++k) {
                table[kZigzag[k]] = static_cast<std::uint16_t>(wide ? BigEndian16(values + 2 * k) : values[k]);
            }
            quantisationDefined_[id] = true;
            at += 1 + kBlockSize * valueBytes;
        }
    }

    void ReadRestartInterval(const Segment& segment)
    {
        if (segment.length != 2) {
            Damaged("its DRI segment holds " + std::to_string(segment.length) + " bytes, not 2");
        }
        restartInterval_ = BigEndian16(segment.data);
    }

    void ReadAdobe(const Segment& segment)
    {
        if (segment.length >= kAdobeBytes && std::memcmp(segment.data, kAdobeMark, sizeof kAdobeMark) == 0) {
            adobeTransform_ = segment.data[kAdobeTransform];
        }
    }

    Scan ReadScan(const Segment& segment)
    {
        const Frame& frame = *frame_;
        if (segment.length < 1) {
            Damaged("its scan header is empty");
        }
        const unsigned count = segment.data[0];
        if (count < 1 || count > frame.components.size() || segment.length != 1 + 2 * count + 3) {
            Damaged("a scan header of " + std::to_string(segment.length) + " bytes gives " + std::to_string(count) +
                    " components, of a frame of " + std::to_string(frame.components.size()));
        }
        Scan scan;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint8_t id = segment.data[1 + 2 * i];
            const auto found = std::find_if(frame.components.begin(), frame.components.end(),
                                            [&](const Component& component) { return component.id == id; });
            if (found == frame.components.end()) {
                Damaged("a scan names component " + std::to_string(id) + ", which its frame does not have");
            }
            const auto index = static_cast<std::size_t>(found - frame.components.begin());
            for (const ScanComponent& other : scan.components) {
                if (other.index == index) {
                    Damaged("a scan names component " + std::to_string(id) + " twice");
                }
            }
            const unsigned tables = segment.data[2 + 2 * i];
            if (tables >> 4 >= kTableIds || (tables & 15) >= kTableIds) {
                Damaged("a scan uses Huffman tables " + std::to_string(tables >> 4) + " and " +
                        std::to_string(tables & 15) + "; there are only 0 to 3");
            }
            scan.components.push_back({index, tables >> 4, tables & 15u});
        }
        const std::uint8_t* tail = segment.data + 1 + 2 * count;
        scan.spectralStart = tail[0];
        scan.spectralEnd = tail[1];
        scan.approximationHigh = tail[2] >> 4;
        scan.approximationLow = tail[2] & 15;
        if (frame.progressive) {
            CheckProgression(scan);
        }
        return scan;
    }

    void CheckProgression(const Scan& scan)
    {
        const unsigned start = scan.spectralStart;
        const unsigned end = scan.spectralEnd;
        const bool dc = start == 0;
        if ((dc && end != 0) || (!dc && (end < start || end >= kBlockSize || scan.components.size() != 1))) {
            Damaged("a scan of coefficients " + std::to_string(start) + " to " + std::to_string(end) + " of " +
                    std::to_string(scan.components.size()) + " components cannot be part of a progressive picture");
        }
        if (scan.approximationLow > kMostPointTransform ||
            (scan.approximationHigh != 0 && scan.approximationHigh != scan.approximationLow + 1)) {
            Damaged("a scan's successive approximation goes from bit " + std::to_string(scan.approximationHigh) +
                    " to bit " + std::to_string(scan.approximationLow));
        }
        for (const ScanComponent& component : scan.components) {
            ComponentState& state = states_[component.index];
            const std::string name = "component " + std::to_string(frame_->components[component.index].id);
            if (!dc && state.lowestBit[0] < 0) {
                Damaged("a scan of " + name + "'s AC coefficients comes before its DC coefficients");
            }
            for (unsigned k = start; k <= end; ++k) {
                const int sent = state.lowestBit[k];
                if (scan.approximationHigh == 0 ? sent >= 0 : sent != static_cast<int>(scan.approximationHigh)) {
                    Damaged("a scan of " + name + " does not follow on the scans before it");
                }
                state.lowestBit[k] = static_cast<std::int8_t>(scan.approximationLow);
            }
        }
    }

    const HuffmanTable& Table(const std::array<HuffmanTable, kTableIds>& tables, unsigned id, const char* kind) const
    {
        if (!tables[id].Defined()) {
            Damaged(std::string("a scan uses ") + kind + " Huffman table " + std::to_string(id) +
                    ", which is not defined");
        }
        return tables[id];
    }

    /// Decodes the scan whose image data starts at `at`; the position behind it.
    std::size_t DecodeScan(const Scan& scan, std::size_t at)
    {
        const Frame& frame = *frame_;
        const bool firstScan = !streamed_ && std::none_of(states_.begin(), states_.end(),
                                                          [](const ComponentState& state) { return state.scanned; });
        streamed_ = !frame.progressive && firstScan && scan.components.size() == frame.components.size();
        for (const ScanComponent& component : scan.components) {
            ComponentState& state = states_[component.index];
            const Component& frameComponent = frame.components[component.index];
            if (!frame.progressive && state.scanned) {
                Damaged("component " + std::to_string(frameComponent.id) + " has image data in two scans");
            }
            if (!state.scanned) {
                if (!quantisationDefined_[frameComponent.quantTable]) {
                    Damaged("component " + std::to_string(frameComponent.id) + " uses quantisation table " +
                            std::to_string(frameComponent.quantTable) + ", which is not defined");
                }
                state.quantisation = quantisation_[frameComponent.quantTable];
                state.scanned = true;
                if (!streamed_) {
                    state.coefficients.assign(
                        std::size_t{frameComponent.paddedWide} * frameComponent.paddedHigh * kBlockSize, 0);
                }
            }
            state.dcPrediction = 0;
        }
        if (streamed_) {
            AllocateImage();
            rows_ = std::make_unique<PixelRows>(frame, Model(), image_);
        }

        BlockDecoder decode(*this, scan);
        BitReader bits(bytes_, size_, at);
        const bool single = scan.components.size() == 1;
        const Component& only = frame.components[scan.components[0].index];
        const std::uint32_t unitsWide = single ? only.blocksWide : frame.mcusWide;
        const std::uint32_t unitsHigh = single ? only.blocksHigh : frame.mcusHigh;
        std::uint64_t unit = 0;
        unsigned nextRestart = 0;
        for (std::uint32_t uy = 0; uy < unitsHigh; ++uy) {
            for (std::uint32_t ux = 0; ux < unitsWide; ++ux, ++unit) {
                if (restartInterval_ != 0 && unit != 0 && unit % restartInterval_ == 0) {
                    bits.Restart(nextRestart);
                    nextRestart = (nextRestart + 1) % 8;
                    decode.Restart();
                    for (const ScanComponent& component : scan.components) {
                        states_[component.index].dcPrediction = 0;
                    }
                }
                for (std::size_t s = 0; s < scan.components.size(); ++s) {
                    const ScanComponent& component = scan.components[s];
                    const Component& frameComponent = frame.components[component.index];
                    const unsigned across = single ? 1 : frameComponent.h;
                    const unsigned down = single ? 1 : frameComponent.v;
                    for (unsigned by = 0; by < down; ++by) {
                        for (unsigned bx = 0; bx < across; ++bx) {
                            const std::uint32_t x = ux * across + bx;
                            const std::uint32_t y = uy * down + by;
                            decode.Block(bits, s, x, y, by);
                        }
                    }
                }
            }
            if (streamed_) {
                rows_->FinishUnitRow();
            }
        }
        return bits.Position();
    }

    /// Decodes one block of a scan, of whatever kind the scan is, into the
    /// picture's rows or into the block's kept coefficients.
    class BlockDecoder {
    public:
        BlockDecoder(Decoder& decoder, const Scan& scan) : decoder_(decoder), scan_(scan)
        {
            const bool progressive = decoder.frame_->progressive;
            const bool dc = scan.spectralStart == 0;
            const bool refining = scan.approximationHigh != 0;
            for (const ScanComponent& component : scan.components) {
                const bool needsDc = !progressive || (dc && !refining);
                const bool needsAc = !progressive || !dc;
                dcTables_.push_back(needsDc ? &decoder.Table(decoder.dcTables_, component.dcTable, "DC") : nullptr);
                acTables_.push_back(needsAc ? &decoder.Table(decoder.acTables_, component.acTable, "AC") : nullptr);
            }
        }

        void Restart() { endOfBandRun_ = 0; }

        void Block(BitReader& bits, std::size_t s, std::uint32_t x, std::uint32_t y, unsigned rowInUnit)
        {
            const ScanComponent& component = scan_.components[s];
            ComponentState& state = decoder_.states_[component.index];
            if (decoder_.streamed_) {
                std::array<std::int16_t, kBlockSize> coefficients{};
                Sequential(bits, s, state, coefficients.data());
                WriteBlock(coefficients.data(), state.quantisation, decoder_.rows_->Block(component.index, x, rowInUnit),
                           decoder_.rows_->Stride(component.index));
                return;
            }
            const Component& frameComponent = decoder_.frame_->components[component.index];
            std::int16_t* block =
                state.coefficients.data() + (std::size_t{y} * frameComponent.paddedWide + x) * kBlockSize;
            if (!decoder_.frame_->progressive) {
                Sequential(bits, s, state, block);
            } else if (scan_.spectralStart == 0) {
                if (scan_.approximationHigh == 0) {
                    block[0] = Clamp16(Dc(bits, s, state) * (1 << scan_.approximationLow));
                } else if (bits.Bit()) {
                    block[0] = static_cast<std::int16_t>(block[0] | 1 << scan_.approximationLow);
                }
            } else if (scan_.approximationHigh == 0) {
                AcFirst(bits, s, block);
            } else {
                AcRefine(bits, s, block);
            }
        }

    private:
        std::int32_t Dc(BitReader& bits, std::size_t s, ComponentState& state)
        {
            const unsigned size = dcTables_[s]->Decode(bits);
            if (size > kMostDcBits) {
                Damaged("a DC difference of " + std::to_string(size) + " bits, more than 8-bit samples can have");
            }
            state.dcPrediction += bits.Signed(size);
            if (state.dcPrediction < -32768 || state.dcPrediction > 32767) {
                Damaged("a DC coefficient goes beyond 16 bits");
            }
            return state.dcPrediction;
        }

        /// The size and run of an AC coefficient's code, the size checked.
        std::uint8_t AcCode(BitReader& bits, std::size_t s)
        {
            const std::uint8_t code = acTables_[s]->Decode(bits);
            if ((code & 15) > kMostAcBits) {
                Damaged("an AC coefficient of " + std::to_string(code & 15) + " bits, more than 8-bit samples can have");
            }
            return code;
        }

        [[noreturn]] static void PastBand()
        {
            Damaged("a block's coefficients run past the end of their band");
        }

        void Sequential(BitReader& bits, std::size_t s, ComponentState& state, std::int16_t* block)
        {
            block[0] = static_cast<std::int16_t>(Dc(bits, s, state));
            for (unsigned k = 1; k < kBlockSize;) {
                const std::uint8_t code = AcCode(bits, s);
                const unsigned run = code >> 4;
                const unsigned size = code & 15;
                if (size == 0) {
                    if (run != 15) {
                        break; // end of block
                    }
                    k += 16; // sixteen zeros
                    continue;
                }
                k += run;
                if (k >= kBlockSize) {
                    PastBand();
                }
                block[kZigzag[k++]] = static_cast<std::int16_t>(bits.Signed(size));
            }
        }

        void AcFirst(BitReader& bits, std::size_t s, std::int16_t* block)
        {
            if (endOfBandRun_ > 0) {
                --endOfBandRun_;
                return;
            }
            const std::int32_t scale = 1 << scan_.approximationLow;
            for (unsigned k = scan_.spectralStart; k <= scan_.spectralEnd;) {
                const std::uint8_t code = AcCode(bits, s);
                const unsigned run = code >> 4;
                const unsigned size = code & 15;
                if (size == 0) {
                    if (run != 15) {
                        endOfBandRun_ = (1u << run) - 1 + bits.Bits(run);
                        return;
                    }
                    k += 16;
                    continue;
                }
                k += run;
                if (k > scan_.spectralEnd) {
                    PastBand();
                }
                block[kZigzag[k++]] = Clamp16(bits.Signed(size) * scale);
            }
        }

        /// Adds the next bit to a coefficient that is not zero.
        void Refine(BitReader& bits, std::int16_t& coefficient) const
        {
            const std::int32_t bit = 1 << scan_.approximationLow;
            if (bits.Bit() && (coefficient & bit) == 0) {
                coefficient = Clamp16(coefficient + (coefficient >= 0 ? bit : -bit));
            }
        }

        void AcRefine(BitReader& bits, std::size_t s, std::int16_t* block)
        {
            const std::int32_t bit = 1 << scan_.approximationLow;
            unsigned k = scan_.spectralStart;
            const unsigned end = scan_.spectralEnd;
            if (endOfBandRun_ == 0) {
                for (; k <= end; ++k) {
                    const std::uint8_t code = AcCode(bits, s);
                    unsigned zeros = code >> 4;
                    const unsigned size = code & 15;
                    std::int32_t value = 0;
                    if (size != 0) {
                        if (size != 1) {
                            Damaged("a refining scan gives a new coefficient of " + std::to_string(size) + " bits");
                        }
                        value = bits.Bit() ? bit : -bit;
                    } else if (zeros != 15) {
                        endOfBandRun_ = (1u << zeros) + bits.Bits(zeros);
                        break;
                    }
                    // Skip `zeros` coefficients that are zero (a 15 with no value: sixteen),
                    // refining those that are not on the way.
                    for (; k <= end; ++k) {
                        std::int16_t& coefficient = block[kZigzag[k]];
                        if (coefficient != 0) {
                            Refine(bits, coefficient);
                        } else if (zeros == 0) {
                            break;
                        } else {
                            --zeros;
                        }
                    }
                    if (value != 0) {
                        if (k > end) {
                            PastBand();
                        }
                        block[kZigzag[k]] = static_cast<std::int16_t>(value);
                    }
                }
            }
            if (endOfBandRun_ > 0) {
                // The rest of the band has no new coefficients: only refinements.
                for (; k <= end; ++k) {
                    std::int16_t& coefficient = block[kZigzag[k]];
                    if (coefficient != 0) {
                        Refine(bits, coefficient);
                    }
                }
                --endOfBandRun_;
            }
        }

        Decoder& decoder_;
        const Scan& scan_;
        std::vector<const HuffmanTable*> dcTables_;
        std::vector<const HuffmanTable*> acTables_;
        std::uint32_t endOfBandRun_ = 0;
    };

    ColourModel Model() const
    {
        if (frame_->components.size() == 1) {
            return ColourModel::Grey;
        }
        if (adobeTransform_) {
            return *adobeTransform_ == kAdobeUntransformed ? ColourModel::Rgb : ColourModel::YCbCr;
        }
        // Without Adobe's word, components named R, G and B are what they say.
        const auto& c = frame_->components;
        return c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B' ? ColourModel::Rgb : ColourModel::YCbCr;
    }

    void AllocateImage()
    {
        image_.width = frame_->width;
        image_.height = frame_->height;
        image_.rgba.resize(std::size_t{frame_->width} * frame_->height * 4);
    }

    Image Finish(bool ended)
    {
        if (!frame_) {
            if (!ended) {
                CutOff("it ends before its frame header");
            }
            Damaged("it has no frame header");
        }
        for (std::size_t c = 0; c < states_.size(); ++c) {
            const ComponentState& state = states_[c];
            if (!state.scanned || (frame_->progressive && state.lowestBit[0] < 0)) {
                if (!ended) {
                    CutOff("it ends before its image data is whole");
                }
                Damaged("component " + std::to_string(frame_->components[c].id) + " has no image data");
            }
        }
        if (streamed_) {
            return std::move(image_);
        }
        // The kept coefficients, a row of units at a time.
        AllocateImage();
        PixelRows rows(*frame_, Model(), image_);
        for (std::uint32_t uy = 0; uy < frame_->mcusHigh; ++uy) {
            for (std::size_t c = 0; c < states_.size(); ++c) {
                const Component& component = frame_->components[c];
                const ComponentState& state = states_[c];
                for (unsigned by = 0; by < component.v; ++by) {
                    const std::size_t blockRow = std::size_t{uy} * component.v + by;
                    for (std::uint32_t bx = 0; bx < component.paddedWide; ++bx) {
                        const std::int16_t* block =
                            state.coefficients.data() + (blockRow * component.paddedWide + bx) * kBlockSize;
                        WriteBlock(block, state.quantisation, rows.Block(c, bx, by), rows.Stride(c));
                    }
                }
            }
            rows.FinishUnitRow();
        }
        return std::move(image_);
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::array<HuffmanTable, kTableIds> dcTables_;
    std::array<HuffmanTable, kTableIds> acTables_;
    std::array<QuantisationTable, kTableIds> quantisation_{};
    std::array<bool, kTableIds> quantisationDefined_{};
    std::uint32_t restartInterval_ = 0;
    std::optional<std::uint8_t> adobeTransform_;
    std::optional<Frame> frame_;
    std::vector<ComponentState> states_;
    bool streamed_ = false;
    Image image_;
    std::unique_ptr<PixelRows> rows_;
};

} // namespace

bool IsJpeg(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t at = 0;
    while (at < size && bytes[at] == kMarkerPrefix) {
        ++at;
    }
    return at > 0 && at < size && bytes[at] == kStartOfImage;
}

JpegHeader ReadJpegHeader(const std::uint8_t* bytes, std::size_t size)
{
    Markers markers(bytes, size);
    for (;;) {
        const std::optional<std::uint8_t> marker = markers.Next();
        if (!marker || *marker == kEndOfImage) {
            CutOff("it ends before its frame header");
        }
        if (*marker == kStartOfScan) {
            Damaged("its image data comes before its frame header");
        }
        RefuseKind(*marker);
        if (*marker == kBaseline || *marker == kExtended || *marker == kProgressive) {
            const Frame frame = ReadFrame(markers.Read(*marker));
            return {frame.width, frame.height, static_cast<unsigned>(frame.components.size()), frame.progressive};
        }
        if (*marker != kStartOfImage && *marker != kTemporary && !IsRestart(*marker)) {
            markers.Read(*marker);
        }
    }
}

Image DecodeJpeg(const std::uint8_t* bytes, std::size_t size, const JpegHeader& header)
{
    Image image = Decoder(bytes, size).Decode();
    if (image.width != header.width || image.height != header.height) {
        throw TextureError("the JPEG picture was read with another header than its own");
    }
    return image;
}

} // namespace kestrin::texture
