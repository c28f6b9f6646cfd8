#include "png_reader.h"
#include "png_crc_policy.h"

#include "common/byte_order.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::texture {

namespace {

constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kSignatureBytes = sizeof kSignature;

// A chunk: the length of its data, its type, the data, a CRC of type and data.
constexpr std::size_t kChunkTypeOffset = 4;
constexpr std::size_t kChunkDataOffset = 8;
constexpr std::size_t kChunkTypeBytes = 4;
constexpr std::size_t kCrcBytes = 4;
constexpr std::size_t kChunkFrameBytes = kChunkDataOffset + kCrcBytes;
constexpr std::uint32_t kLargestLength = 0x7FFFFFFF; // lengths and sides are 31-bit numbers
static_assert(kChunkFrameBytes == 12, "length, type and CRC");

// IHDR's data.
constexpr std::size_t kWidthOffset = 0;
constexpr std::size_t kHeightOffset = 4;
constexpr std::size_t kBitDepthOffset = 8;
constexpr std::size_t kColourTypeOffset = 9;
constexpr std::size_t kCompressionOffset = 10;
constexpr std::size_t kFilterMethodOffset = 11;
constexpr std::size_t kInterlaceOffset = 12;
constexpr std::uint32_t kIhdrBytes = 13;

enum ColourType : std::uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

struct ColourTypeInfo {
    std::uint8_t code;
    const char* name;
    unsigned samples; // per pixel
    unsigned depths;  // the bit depths allowed, each its own bit (1, 2, 4, 8, 16)
};

constexpr ColourTypeInfo kColourTypes[] = {
    {kGrey, "grey", 1, 1 | 2 | 4 | 8 | 16},
    {kRgb, "RGB", 3, 8 | 16},
    {kPalette, "paletted", 1, 1 | 2 | 4 | 8},
    {kGreyAlpha, "grey and alpha", 2, 8 | 16},
    {kRgba, "RGBA", 4, 8 | 16},
};

const ColourTypeInfo* FindColourType(std::uint8_t code)
{
    for (const ColourTypeInfo& type : kColourTypes) {
        if (type.code == code) {
            return &type;
        }
    }
    return nullptr;
}

/// Where the pixels of one interlacing pass lie: from (x0, y0), every dx-th
/// column of every dy-th row. A picture that is not interlaced is one pass.
struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
constexpr Pass kWholePicture[] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::uint32_t PassSide(std::uint32_t side, std::uint32_t start, std::uint32_t step)
{
    return side > start ? (side - start + step - 1) / step : 0;
}

/// Bytes of inflated image data the header calls for: each row of each pass
/// with its filter type's byte; the largest 64-bit number where they are more.
std::uint64_t FilteredBytes(const PngHeader& header)
{
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t bitsPerPixel = std::uint64_t{FindColourType(header.colourType)->samples} * header.bitDepth;
    const Pass* passes = header.interlaced ? kAdam7 : kWholePicture;
    const std::size_t passCount = header.interlaced ? std::size(kAdam7) : std::size(kWholePicture);
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < passCount; ++p) {
        const std::uint64_t width = PassSide(header.width, passes[p].x0, passes[p].dx);
        const std::uint64_t height = PassSide(header.height, passes[p].y0, passes[p].dy);
        if (width == 0 || height == 0) {
            continue;
        }
        const std::uint64_t rowBytes = (width * bitsPerPixel + 7) / 8 + 1; // sides are 31-bit, samples 64 bits at most
        if (rowBytes > kMost / height || height * rowBytes > kMost - total) {
            return kMost;
        }
        total += height * rowBytes;
    }
    return total;
}

/// Deflate makes at most 1032 bytes of each byte it reads: a match of 258
/// bytes in two codes of one bit each.
constexpr std::uint64_t kLargestInflation = 1032;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

[[noreturn]] void ThrowDamaged(const std::string& why)
{
    throw TextureError("the PNG picture is damaged: " + why);
}

[[noreturn]] void ThrowCutOff(const std::string& why)
{
    throw TextureError("the PNG picture is cut off: " + why);
}

struct Chunk {
    std::string type;
    const std::uint8_t* data;
    std::uint32_t length;
    /// Its CRC matches its type and data.
    bool intact = true;

    bool Is(const char* name) const { return type == name; }
    /// Critical chunks (upper-case first letter) must be understood; the others may be skipped.
    bool Critical() const { return (type[0] & 0x20) == 0; }
};

/// The chunks of a PNG one after the other, each checked to lie within the
/// file and against its CRC before anything is made of it: a critical
/// chunk that fails its CRC damages the picture, an ancillary one is skipped.
class Chunks {
public:
    Chunks(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    Chunk Next()
    {
        for (;;) {
            const Chunk chunk = Read();
            if (chunk.intact) {
                return chunk;
            }
            if (chunk.Critical()) {
                ThrowDamaged("the CRC of its " + chunk.type + " chunk does not match its contents");
            }
            // A damaged ancillary chunk is left out, as if it were not there.
        }
    }

private:
    /// The chunk at the read position, checked to lie within the file; the
    /// read position moves behind it.
    Chunk Read()
    {
        if (size_ - at_ < kChunkDataOffset) {
            ThrowCutOff("it ends before its IEND chunk");
        }
        const std::uint8_t* start = bytes_ + at_;
        const std::uint32_t length = Be32At(start);
        for (std::size_t i = 0; i < kChunkTypeBytes; ++i) {
            const char letter = static_cast<char>(start[kChunkTypeOffset + i] | 0x20);
            if (letter < 'a' || letter > 'z') {
                ThrowDamaged("a chunk's type at byte " + std::to_string(at_ + kChunkTypeOffset) +
                             " is not four letters");
            }
        }
        Chunk chunk{std::string(reinterpret_cast<const char*>(start + kChunkTypeOffset), kChunkTypeBytes),
                    start + kChunkDataOffset, length};
        if (length > kLargestLength) {
            ThrowDamaged("its " + chunk.type + " chunk claims " + std::to_string(length) +
                         " bytes, more than PNG allows");
        }
        if (length > size_ - at_ - kChunkDataOffset || size_ - at_ - kChunkDataOffset - length < kCrcBytes) {
            ThrowCutOff("its " + chunk.type + " chunk of " + std::to_string(length) +
                        " bytes runs past the end of the file");
        }
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), start + kChunkTypeOffset,
                                static_cast<uInt>(kChunkTypeBytes + length));
        chunk.intact = !detail::kPngCrcsChecked || crc == Be32At(chunk.data + length);
        at_ += kChunkFrameBytes + length;
        return chunk;
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = kSignatureBytes;
};

/// The most bytes of compressed image data the file can hold: the IDAT
/// chunks' data added up, and from a chunk that does not fit the file on,
/// all that is left of it. Faults are named when the chunks are read in earnest.
std::uint64_t ImageDataBytes(const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t total = 0;
    std::size_t at = std::min(size, kSignatureBytes);
    while (size - at >= kChunkFrameBytes) {
        const std::uint32_t length = Be32At(bytes + at);
        if (length > size - at - kChunkFrameBytes) {
            break;
        }
        const std::uint8_t* type = bytes + at + kChunkTypeOffset;
        if (std::memcmp(type, "IEND", kChunkTypeBytes) == 0) {
            return total;
        }
        if (std::memcmp(type, "IDAT", kChunkTypeBytes) == 0) {
            total += length;
        }
        at += kChunkFrameBytes + length;
    }
    return total + (size - at);
}

/// What turns samples into RGBA besides the samples: the palette and the
/// transparent colour, as the PLTE and tRNS chunks give them.
struct Colours {
    std::array<std::uint8_t, 256 * 4> palette{}; // RGBA, opaque unless tRNS says otherwise
    std::size_t paletteEntries = 0;
    bool transparencyGiven = false;
    /// Grey or RGB pictures: the samples (at the picture's bit depth) of the one transparent colour.
    std::optional<std::array<std::uint16_t, 3>> key;
};

void ReadPalette(const Chunk& chunk, Colours& colours)
{
    constexpr std::uint32_t kEntryBytes = 3;
    if (colours.paletteEntries != 0) {
        ThrowDamaged("it has two PLTE chunks");
    }
    if (chunk.length == 0 || chunk.length % kEntryBytes != 0 || chunk.length > 256 * kEntryBytes) {
        ThrowDamaged("its PLTE chunk of " + std::to_string(chunk.length) + " bytes is not 1 to 256 colours");
    }
    colours.paletteEntries = chunk.length / kEntryBytes;
    for (std::size_t i = 0; i < colours.paletteEntries; ++i) {
        std::memcpy(&colours.palette[i * 4], chunk.data + i * kEntryBytes, kEntryBytes);
        colours.palette[i * 4 + 3] = 255;
    }
}

void ReadTransparency(const Chunk& chunk, const PngHeader& header, Colours& colours)
{
    if (colours.transparencyGiven) {
        ThrowDamaged("it has two tRNS chunks");
    }
    colours.transparencyGiven = true;
    const auto sampleAt = [&](std::size_t i) {
        return static_cast<std::uint16_t>(chunk.data[2 * i] << 8 | chunk.data[2 * i + 1]);
    };
    switch (header.colourType) {
    case kPalette:
        if (colours.paletteEntries == 0) {
            ThrowDamaged("its tRNS chunk comes before its palette");
        }
        if (chunk.length > colours.paletteEntries) {
            ThrowDamaged("its tRNS chunk gives " + std::to_string(chunk.length) + " alphas for a palette of " +
                         std::to_string(colours.paletteEntries) + " colours");
        }
        for (std::size_t i = 0; i < chunk.length; ++i) {
            colours.palette[i * 4 + 3] = chunk.data[i];
        }
        return;
    case kGrey:
    case kRgb: {
        const std::uint32_t samples = header.colourType == kGrey ? 1 : 3;
        if (chunk.length != samples * 2) {
            ThrowDamaged("its tRNS chunk holds " + std::to_string(chunk.length) + " bytes, not " +
                         std::to_string(samples * 2));
        }
        std::array<std::uint16_t, 3> key{};
        for (std::size_t i = 0; i < samples; ++i) {
            key[i] = sampleAt(i);
        }
        colours.key = key;
        return;
    }
    default:
        ThrowDamaged("its tRNS chunk is in a picture that has alpha already");
    }
}

/// One sample of a row of unfiltered data, at bit depth Depth.
template <unsigned Depth>
std::uint16_t SampleAt(const std::uint8_t* row, std::size_t index)
{
    if constexpr (Depth == 16) {
        return static_cast<std::uint16_t>(row[2 * index] << 8 | row[2 * index + 1]);
    } else if constexpr (Depth == 8) {
        return row[index];
    } else {
        constexpr unsigned kPerByte = 8 / Depth;
        const unsigned shift = 8 - Depth * (1 + static_cast<unsigned>(index % kPerByte));
        return static_cast<std::uint16_t>(row[index / kPerByte] >> shift & ((1u << Depth) - 1));
    }
}

/// A sample at bit depth Depth as an 8-bit value: low depths scaled up to
/// fill 0 to 255, 16 bits rounded to the nearest 8-bit value, not cut.
template <unsigned Depth>
std::uint8_t To8Bits(std::uint16_t sample)
{
    if constexpr (Depth == 16) {
        return EightBitsOf(sample);
    } else {
        return static_cast<std::uint8_t>(sample * (255u / ((1u << Depth) - 1)));
    }
}

/// The pixels of one unfiltered row as RGBA, `count` of them written `step` bytes apart from `out`.
template <unsigned Depth>
void ConvertRow(const std::uint8_t* row, std::uint32_t count, std::uint8_t colourType, const Colours& colours,
                std::uint8_t* out, std::size_t step)
{
    const auto& key = colours.key;
    for (std::uint32_t i = 0; i < count; ++i, out += step) {
        switch (colourType) {
        case kGrey: {
            const std::uint16_t grey = SampleAt<Depth>(row, i);
            out[0] = out[1] = out[2] = To8Bits<Depth>(grey);
            out[3] = key && grey == (*key)[0] ? 0 : 255;
            break;
        }
        case kRgb: {
            const std::uint16_t red = SampleAt<Depth>(row, 3 * std::size_t{i});
            const std::uint16_t green = SampleAt<Depth>(row, 3 * std::size_t{i} + 1);
            const std::uint16_t blue = SampleAt<Depth>(row, 3 * std::size_t{i} + 2);
            out[0] = To8Bits<Depth>(red);
            out[1] = To8Bits<Depth>(green);
            out[2] = To8Bits<Depth>(blue);
            out[3] = key && red == (*key)[0] && green == (*key)[1] && blue == (*key)[2] ? 0 : 255;
            break;
        }
        case kPalette: {
            const std::uint16_t index = SampleAt<Depth>(row, i);
            if (index >= colours.paletteEntries) {
                ThrowDamaged("a pixel is colour " + std::to_string(index) + " of a palette of " +
                             std::to_string(colours.paletteEntries));
            }
            std::memcpy(out, &colours.palette[index * 4u], 4);
            break;
        }
        case kGreyAlpha:
            out[0] = out[1] = out[2] = To8Bits<Depth>(SampleAt<Depth>(row, 2 * std::size_t{i}));
            out[3] = To8Bits<Depth>(SampleAt<Depth>(row, 2 * std::size_t{i} + 1));
            break;
        default: // RGBA
            for (std::size_t c = 0; c < 4; ++c) {
                out[c] = To8Bits<Depth>(SampleAt<Depth>(row, 4 * std::size_t{i} + c));
            }
            break;
        }
    }
}

using RowConverter = void (*)(const std::uint8_t* row, std::uint32_t count, std::uint8_t colourType,
                              const Colours& colours, std::uint8_t* out, std::size_t step);

/// ConvertRow for one of the bit depths a header may give: 1, 2, 4, 8 or 16.
RowConverter RowConverterFor(unsigned bitDepth)
{
    switch (bitDepth) {
    case 1:
        return ConvertRow<1>;
    case 2:
        return ConvertRow<2>;
    case 4:
        return ConvertRow<4>;
    case 8:
        return ConvertRow<8>;
    default:
        return ConvertRow<16>;
    }
}

std::uint8_t Paeth(std::uint8_t left, std::uint8_t above, std::uint8_t aboveLeft)
{
    const int estimate = left + above - aboveLeft;
    const int toLeft = estimate > left ? estimate - left : left - estimate;
    const int toAbove = estimate > above ? estimate - above : above - estimate;
    const int toAboveLeft = estimate > aboveLeft ? estimate - aboveLeft : aboveLeft - estimate;
    if (toLeft <= toAbove && toLeft <= toAboveLeft) {
        return left;
    }
    return toAbove <= toAboveLeft ? above : aboveLeft;
}

/// Undoes a row's filter in place; `prior` is the row above, unfiltered
/// (zeros for a pass's first row); `left` the bytes of one whole pixel (at least 1).
void Unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes, std::size_t left)
{
    switch (filter) {
    case kNone:
        break;
    case kSub:
        for (std::size_t i = left; i < bytes; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + row[i - left]);
        }
        break;
    case kUp:
        for (std::size_t i = 0; i < bytes; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        }
        break;
    case kAverage:
        for (std::size_t i = 0; i < bytes; ++i) {
            const unsigned before = i >= left ? row[i - left] : 0;
            row[i] = static_cast<std::uint8_t>(row[i] + ((before + prior[i]) >> 1));
        }
        break;
    case kPaeth:
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::uint8_t before = i >= left ? row[i - left] : 0;
            const std::uint8_t aboveBefore = i >= left ? prior[i - left] : 0;
            row[i] = static_cast<std::uint8_t>(row[i] + Paeth(before, prior[i], aboveBefore));
        }
        break;
    }
}

/// Takes the inflated image data row by row, into a row of its own, and
/// writes each row's pixels into the image as soon as the row is whole.
class Rows {
public:
    Rows(const PngHeader& header, const Colours& colours, Image& image)
        : header_(header), colours_(colours), image_(image), convertRow_(RowConverterFor(header.bitDepth))
    {
        const ColourTypeInfo& type = *FindColourType(header.colourType);
        bitsPerPixel_ = type.samples * header.bitDepth;
        pixelBytes_ = bitsPerPixel_ >= 8 ? bitsPerPixel_ / 8 : 1;
        if (header.interlaced) {
            passes_ = kAdam7;
            passCount_ = std::size(kAdam7);
        }
        const std::size_t widest = RowBytes(header.width) + 1;
        current_.resize(widest);
        previous_.resize(widest);
        for (std::size_t p = 0; p < passCount_; ++p) {
            const Pass& pass = passes_[p];
            if (PassSide(header.width, pass.x0, pass.dx) != 0) {
                rowsInAll_ += PassSide(header.height, pass.y0, pass.dy);
            }
        }
        StartPass(0);
    }

    bool Done() const { return pass_ == passCount_; }
    std::uint8_t* Space() { return current_.data() + filled_; }
    std::size_t SpaceLeft() const { return rowBytes_ - filled_; }

    void Filled(std::size_t bytes)
    {
        filled_ += bytes;
        if (filled_ == rowBytes_) {
            FinishRow();
        }
    }

    std::uint64_t RowsDone() const { return rowsDone_; }
    std::uint64_t RowsInAll() const { return rowsInAll_; }

private:
    std::size_t RowBytes(std::uint32_t pixels) const
    {
        return static_cast<std::size_t>((std::uint64_t{pixels} * bitsPerPixel_ + 7) / 8);
    }

    /// The first pass from `first` on that holds pixels.
    void StartPass(std::size_t first)
    {
        for (pass_ = first; pass_ < passCount_; ++pass_) {
            const Pass& pass = passes_[pass_];
            passWidth_ = PassSide(header_.width, pass.x0, pass.dx);
            passHeight_ = PassSide(header_.height, pass.y0, pass.dy);
            if (passWidth_ != 0 && passHeight_ != 0) {
                break;
            }
        }
        rowInPass_ = 0;
        filled_ = 0;
        rowBytes_ = Done() ? 0 : RowBytes(passWidth_) + 1;
        std::fill(previous_.begin(), previous_.end(), std::uint8_t{0});
    }

    void FinishRow()
    {
        const std::uint8_t filter = current_[0];
        if (filter > kPaeth) {
            ThrowDamaged("row " + std::to_string(rowsDone_) + " of its image data has filter type " +
                         std::to_string(filter) + ", which does not exist");
        }
        Unfilter(filter, current_.data() + 1, previous_.data() + 1, rowBytes_ - 1, pixelBytes_);

        const Pass& pass = passes_[pass_];
        const std::uint32_t y = pass.y0 + rowInPass_ * pass.dy;
        std::uint8_t* out = image_.Pixel(pass.x0, y);
        const std::size_t step = std::size_t{pass.dx} * 4;
        convertRow_(current_.data() + 1, passWidth_, header_.colourType, colours_, out, step);

        ++rowsDone_;
        filled_ = 0;
        std::swap(current_, previous_);
        if (++rowInPass_ == passHeight_) {
            StartPass(pass_ + 1);
        }
    }

    const PngHeader& header_;
    const Colours& colours_;
    Image& image_;
    RowConverter convertRow_;
    unsigned bitsPerPixel_ = 0;
    std::size_t pixelBytes_ = 1;
    const Pass* passes_ = kWholePicture;
    std::size_t passCount_ = 1;
    std::size_t pass_ = 0;
    std::uint32_t passWidth_ = 0;
    std::uint32_t passHeight_ = 0;
    std::uint32_t rowInPass_ = 0;
    std::size_t rowBytes_ = 0; // the filter type's byte and the row's data
    std::size_t filled_ = 0;
    std::uint64_t rowsDone_ = 0;
    std::uint64_t rowsInAll_ = 0;
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> previous_;
};

/// zlib's inflate state, ended whatever happens.
class Inflater {
public:
    Inflater()
    {
        if (inflateInit(&stream_) != Z_OK) {
            throw std::bad_alloc(); // with the zlib it was built with, only memory can be lacking
        }
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    /// Inflates one IDAT chunk's data into the rows, as far as they need it.
    void Feed(const Chunk& chunk, Rows& rows)
    {
        stream_.next_in = const_cast<Bytef*>(chunk.data); // zlib does not write its input
        stream_.avail_in = chunk.length;
        while (stream_.avail_in > 0 && !rows.Done() && !ended_) {
            stream_.next_out = rows.Space();
            stream_.avail_out = static_cast<uInt>(rows.SpaceLeft());
            const uInt before = stream_.avail_out;
            const int result = inflate(&stream_, Z_NO_FLUSH);
            if (result == Z_MEM_ERROR) {
                throw std::bad_alloc();
            }
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                ThrowDamaged("its compressed image data is corrupt"); // zlib's own text names its internals
            }
            rows.Filled(before - stream_.avail_out);
            ended_ = result == Z_STREAM_END;
            if (result == Z_BUF_ERROR) {
                break; // no progress possible: never loop on it
            }
        }
    }

private:
    z_stream stream_{};
    bool ended_ = false;
};

} // namespace

bool IsPng(const std::uint8_t* bytes, std::size_t size)
{
    return size >= kSignatureBytes && std::memcmp(bytes, kSignature, kSignatureBytes) == 0;
}

PngHeader ReadPngHeader(const std::uint8_t* bytes, std::size_t size)
{
    if (!IsPng(bytes, size)) {
        throw TextureError("not a PNG picture: its signature is missing");
    }
    if (size < kSignatureBytes + kChunkFrameBytes + kIhdrBytes) {
        ThrowCutOff("it ends in its header");
    }
    const Chunk chunk = Chunks(bytes, size).Next();
    if (!chunk.Is("IHDR")) {
        ThrowDamaged("it starts with a " + chunk.type + " chunk, not IHDR");
    }
    if (chunk.length != kIhdrBytes) {
        ThrowDamaged("its IHDR chunk holds " + std::to_string(chunk.length) + " bytes, not " +
                     std::to_string(kIhdrBytes));
    }
    PngHeader header;
    header.width = Be32At(chunk.data + kWidthOffset);
    header.height = Be32At(chunk.data + kHeightOffset);
    header.bitDepth = chunk.data[kBitDepthOffset];
    header.colourType = chunk.data[kColourTypeOffset];
    if (header.width > kLargestLength || header.height > kLargestLength) {
        ThrowDamaged("its header gives a size of " + std::to_string(header.width) + " x " +
                     std::to_string(header.height) + ", more than PNG allows");
    }
    const ColourTypeInfo* type = FindColourType(header.colourType);
    if (type == nullptr) {
        ThrowDamaged("its header gives colour type " + std::to_string(header.colourType) + ", which does not exist");
    }
    const unsigned depth = header.bitDepth;
    if (depth == 0 || (depth & (depth - 1)) != 0 || (type->depths & depth) == 0) {
        ThrowDamaged("its header gives " + std::to_string(depth) + " bits a sample, which " + type->name +
                     " pictures cannot have");
    }
    if (chunk.data[kCompressionOffset] != 0 || chunk.data[kFilterMethodOffset] != 0) {
        ThrowDamaged("its header gives a compression or filter method that does not exist");
    }
    if (chunk.data[kInterlaceOffset] > 1) {
        ThrowDamaged("its header gives interlace method " + std::to_string(chunk.data[kInterlaceOffset]) +
                     ", which does not exist");
    }
    header.interlaced = chunk.data[kInterlaceOffset] == 1;
    return header;
}

std::uint64_t PngDecodingBytes(const PngHeader& header)
{
    // zlib's inflate state and window, the palette and the rest.
    constexpr std::uint64_t kInflateAndColours = std::uint64_t{64} << 10;
    const std::uint64_t bitsPerPixel = std::uint64_t{FindColourType(header.colourType)->samples} * header.bitDepth;
    const std::uint64_t filteredRow = (header.width * bitsPerPixel + 7) / 8 + 1;
    return std::uint64_t{header.width} * header.height * 4 + 2 * filteredRow + kInflateAndColours;
}

Image DecodePng(const std::uint8_t* bytes, std::size_t size, const PngHeader& header)
{
    const std::uint64_t filteredBytes = FilteredBytes(header);
    constexpr std::uint64_t kAddressable = std::numeric_limits<std::size_t>::max() / 2;
    if (std::uint64_t{header.width} * header.height * 4 > kAddressable || filteredBytes > kAddressable) {
        throw TextureError("the PNG picture is too large to decode here");
    }
    // Before the picture takes its memory: the data must be there to fill it.
    const std::uint64_t imageDataBytes = ImageDataBytes(bytes, size);
    if (imageDataBytes == 0) {
        ThrowDamaged("it holds no image data");
    }
    if ((filteredBytes + kLargestInflation - 1) / kLargestInflation > imageDataBytes) {
        throw TextureError("the PNG picture is cut off or damaged: its " + std::to_string(imageDataBytes) +
                           " bytes of image data are too few for " + std::to_string(header.width) + " x " +
                           std::to_string(header.height) + " pixels");
    }
    Image image;
    image.width = header.width;
    image.height = header.height;
    image.rgba.resize(static_cast<std::size_t>(header.width) * header.height * 4);

    Colours colours;
    Rows rows(header, colours, image);
    Inflater inflater;
    bool imageDataSeen = false;
    Chunks chunks(bytes, size);
    chunks.Next(); // IHDR, read already
    for (Chunk chunk = chunks.Next(); !chunk.Is("IEND"); chunk = chunks.Next()) {
        if (chunk.Is("IDAT")) {
            if (header.colourType == kPalette && colours.paletteEntries == 0) {
                ThrowDamaged("it is paletted but has no palette before its image data");
            }
            imageDataSeen = true;
            inflater.Feed(chunk, rows);
        } else if (chunk.Is("PLTE") || chunk.Is("tRNS")) {
            // Both change how the pixels already written would have looked.
            if (imageDataSeen) {
                ThrowDamaged("its " + chunk.type + " chunk comes after its image data");
            }
            if (chunk.Is("PLTE")) {
                ReadPalette(chunk, colours);
            } else {
                ReadTransparency(chunk, header, colours);
            }
        } else if (chunk.Is("IHDR")) {
            ThrowDamaged("it has two IHDR chunks");
        } else if (chunk.Critical()) {
            ThrowDamaged("it has a " + chunk.type +
                         " chunk, which is not known here and which it cannot be read without");
        }
        // Other ancillary chunks (gamma, colour profiles, text, ...) are left out.
    }
    if (!imageDataSeen) {
        ThrowDamaged("it holds no image data");
    }
    if (!rows.Done()) {
        ThrowDamaged("too little image data: it ends after " + std::to_string(rows.RowsDone()) + " of its " +
                     std::to_string(rows.RowsInAll()) + " rows");
    }
    return image;
}

} // namespace kestrin::texture
