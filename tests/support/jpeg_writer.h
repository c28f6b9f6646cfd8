#pragma once
// A small JPEG writer for the tests: baseline or progressive (spectral
// selection only), 1 or 3 components with any sampling factors, restart
// intervals, a JFIF segment, EXIF's orientation, Adobe's colour transform
// flag. It writes given quantised coefficients, or a picture through a
// floating-point DCT. Its Huffman tables are fixed and hold codes of 2 to 16
// bits, so that every length a decoder looks up is used.

#include "picture/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrin::testing {

struct JpegComponentShape {
    std::uint8_t id;
    unsigned h, v; // sampling factors
};

struct JpegShape {
    std::uint32_t width = 0, height = 0;
    std::vector<JpegComponentShape> components = {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}};
    std::uint16_t quantiser = 2; // every entry of the one quantisation table
    unsigned restartInterval = 0;
    bool progressive = false;
    bool jfif = false; // a JFIF segment (APP0) first
    std::optional<unsigned> exifOrientation; // an EXIF segment (APP1) with this Orientation tag
    bool exifBigEndian = false;             // its TIFF data in Motorola's byte order, else Intel's
    std::optional<std::uint8_t> adobeTransform;

    static JpegShape Grey(std::uint32_t width, std::uint32_t height)
    {
        JpegShape shape;
        shape.width = width;
        shape.height = height;
        shape.components = {{1, 1, 1}};
        return shape;
    }
    static JpegShape Colour(std::uint32_t width, std::uint32_t height, unsigned lumaH, unsigned lumaV)
    {
        JpegShape shape;
        shape.width = width;
        shape.height = height;
        shape.components = {{1, lumaH, lumaV}, {2, 1, 1}, {3, 1, 1}};
        return shape;
    }
};

using JpegBlock = std::array<std::int16_t, 64>; // quantised, row by row

/// Where the blocks of each component lie: the grid of whole units of
/// interleaved data, as a decoder allocates it.
struct JpegLayout {
    explicit JpegLayout(const JpegShape& shape) : shape(shape)
    {
        for (const JpegComponentShape& c : shape.components) {
            hMax = std::max(hMax, shape.components.size() == 1 ? 1u : c.h);
            vMax = std::max(vMax, shape.components.size() == 1 ? 1u : c.v);
        }
        mcusWide = (shape.width + 8 * hMax - 1) / (8 * hMax);
        mcusHigh = (shape.height + 8 * vMax - 1) / (8 * vMax);
    }
    unsigned H(std::size_t c) const { return shape.components.size() == 1 ? 1 : shape.components[c].h; }
    unsigned V(std::size_t c) const { return shape.components.size() == 1 ? 1 : shape.components[c].v; }
    std::uint32_t SamplesWide(std::size_t c) const { return (shape.width * H(c) + hMax - 1) / hMax; }
    std::uint32_t SamplesHigh(std::size_t c) const { return (shape.height * V(c) + vMax - 1) / vMax; }
    std::uint32_t BlocksWide(std::size_t c) const { return mcusWide * H(c); }
    std::uint32_t BlocksHigh(std::size_t c) const { return mcusHigh * V(c); }

    const JpegShape& shape;
    unsigned hMax = 1, vMax = 1;
    std::uint32_t mcusWide = 0, mcusHigh = 0;
};

namespace jpeg_writer_detail {

inline std::array<std::uint8_t, 64> Zigzag()
{
    std::array<std::uint8_t, 64> order{};
    unsigned k = 0;
    for (unsigned d = 0; d < 15; ++d) {
        for (unsigned i = 0; i <= d; ++i) {
            const unsigned row = d % 2 == 0 ? d - i : i;
            if (row < 8 && d - row < 8) {
                order[k++] = static_cast<std::uint8_t>(row * 8 + d - row);
            }
        }
    }
    return order;
}

struct Code {
    std::uint16_t bits = 0;
    std::uint8_t length = 0;
};

/// A canonical Huffman table: its DHT counts and values, and each value's code.
struct Table {
    std::array<std::uint8_t, 16> counts{};
    std::vector<std::uint8_t> values;
    std::array<Code, 256> codes{};

    Table(const std::vector<std::pair<unsigned, unsigned>>& lengthsAndCounts, std::vector<std::uint8_t> order)
        : values(std::move(order))
    {
        for (const auto& [length, count] : lengthsAndCounts) {
            counts[length - 1] = static_cast<std::uint8_t>(count);
        }
        unsigned code = 0;
        std::size_t index = 0;
        for (unsigned length = 1; length <= 16; ++length, code <<= 1) {
            for (unsigned i = 0; i < counts[length - 1]; ++i, ++code, ++index) {
                codes[values[index]] = {static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(length)};
            }
        }
    }
};

inline const Table& DcTable()
{
    static const Table table({{3, 4}, {5, 4}, {12, 4}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    return table;
}

inline const Table& AcTable()
{
    static const Table table = [] {
        std::vector<std::uint8_t> order = {0x00, 0xF0};
        for (unsigned size = 1; size <= 10; ++size) {
            for (unsigned run = 0; run < 16; ++run) {
                order.push_back(static_cast<std::uint8_t>(run << 4 | size));
            }
        }
        return Table({{2, 1}, {8, 100}, {16, 61}}, order);
    }();
    return table;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void Put(std::uint32_t bits, unsigned length)
    {
        for (unsigned i = length; i-- > 0;) {
            byte_ = static_cast<std::uint8_t>(byte_ << 1 | (bits >> i & 1));
            if (++filled_ == 8) {
                out_.push_back(byte_);
                if (byte_ == 0xFF) {
                    out_.push_back(0x00);
                }
                byte_ = 0;
                filled_ = 0;
            }
        }
    }
    void Put(const Code& code) { Put(code.bits, code.length); }
    /// A value as its size category and its bits.
    void PutValue(const Table& table, unsigned run, int value)
    {
        const unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
        unsigned size = 0;
        while (magnitude >> size != 0) {
            ++size;
        }
        Put(table.codes[run << 4 | size]);
        Put(static_cast<std::uint32_t>(value < 0 ? value + (1 << size) - 1 : value), size);
    }
    void Flush()
    {
        while (filled_ != 0) {
            Put(1, 1);
        }
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint8_t byte_ = 0;
    unsigned filled_ = 0;
};

inline void Segment(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::vector<std::uint8_t>& data)
{
    const std::size_t length = data.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.insert(out.end(), data.begin(), data.end());
}

/// An APP1 segment's EXIF data: a TIFF header in either byte order and a
/// first directory of two entries, a camera maker's name and the orientation.
inline std::vector<std::uint8_t> ExifData(unsigned orientation, bool bigEndian)
{
    std::vector<std::uint8_t> data = {'E', 'x', 'i', 'f', 0, 0};
    auto put = [&](std::uint32_t value, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) {
            const unsigned shift = 8 * (bigEndian ? bytes - 1 - i : i);
            data.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    data.insert(data.end(), 2, bigEndian ? 'M' : 'I');
    put(42, 2);
    put(8, 4); // the first directory right behind the header
    put(2, 2);
    put(0x010F, 2); // the maker: ASCII, four bytes, held in the entry itself
    put(2, 2);
    put(4, 4);
    data.insert(data.end(), {'K', 'e', 's', 0});
    put(0x0112, 2); // the orientation: one SHORT
    put(3, 2);
    put(1, 4);
    put(orientation, 2);
    put(0, 2);
    put(0, 4); // no next directory
    return data;
}

inline void HuffmanSegment(std::vector<std::uint8_t>& out, std::uint8_t classAndId, const Table& table)
{
    std::vector<std::uint8_t> data = {classAndId};
    data.insert(data.end(), table.counts.begin(), table.counts.end());
    data.insert(data.end(), table.values.begin(), table.values.end());
    Segment(out, 0xC4, data);
}

/// The AC coefficients from..to of a block, as runs and values, with an end of block.
inline void PutAc(BitWriter& bits, const JpegBlock& block, unsigned from, unsigned to)
{
    static const std::array<std::uint8_t, 64> zigzag = Zigzag();
    unsigned run = 0;
    for (unsigned k = from; k <= to; ++k) {
        const int value = block[zigzag[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        for (; run >= 16; run -= 16) {
            bits.Put(AcTable().codes[0xF0]);
        }
        bits.PutValue(AcTable(), run, value);
        run = 0;
    }
    if (run != 0) {
        bits.Put(AcTable().codes[0x00]);
    }
}

} // namespace jpeg_writer_detail

/// A JPEG of the given coefficients: `block(c, bx, by)` gives component c's
/// block at (bx, by) of the layout's grid.
inline std::vector<std::uint8_t> WriteJpeg(const JpegShape& shape,
                                           const std::function<JpegBlock(std::size_t, std::uint32_t, std::uint32_t)>& block)
{
    using namespace jpeg_writer_detail;
    const JpegLayout layout(shape);
    const std::size_t count = shape.components.size();
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    if (shape.jfif) {
        // Version 1.01, no density units, a density of 1 x 1, no thumbnail.
        Segment(out, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    }
    if (shape.exifOrientation) {
        Segment(out, 0xE1, ExifData(*shape.exifOrientation, shape.exifBigEndian));
    }
    if (shape.adobeTransform) {
        Segment(out, 0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, *shape.adobeTransform});
    }
    // 8-bit entries in a baseline picture; 16-bit ones need the extended frame.
    const bool wide = shape.quantiser > 255;
    std::vector<std::uint8_t> quantisation = {static_cast<std::uint8_t>(wide ? 0x10 : 0x00)};
    for (int i = 0; i < 64; ++i) {
        if (wide) {
            quantisation.push_back(static_cast<std::uint8_t>(shape.quantiser >> 8));
        }
        quantisation.push_back(static_cast<std::uint8_t>(shape.quantiser));
    }
    Segment(out, 0xDB, quantisation);
    std::vector<std::uint8_t> frame = {8, static_cast<std::uint8_t>(shape.height >> 8), static_cast<std::uint8_t>(shape.height),
                                       static_cast<std::uint8_t>(shape.width >> 8), static_cast<std::uint8_t>(shape.width),
                                       static_cast<std::uint8_t>(count)};
    for (const JpegComponentShape& c : shape.components) {
        frame.insert(frame.end(), {c.id, static_cast<std::uint8_t>(c.h << 4 | c.v), 0});
    }
    Segment(out, shape.progressive ? 0xC2 : wide ? 0xC1 : 0xC0, frame);
    HuffmanSegment(out, 0x00, DcTable());
    HuffmanSegment(out, 0x10, AcTable());
    if (shape.restartInterval != 0) {
        Segment(out, 0xDD, {static_cast<std::uint8_t>(shape.restartInterval >> 8),
                            static_cast<std::uint8_t>(shape.restartInterval)});
    }

    // One scan: its components, its band, and what each block of it codes.
    auto scan = [&](const std::vector<std::size_t>& components, unsigned from, unsigned to,
                    const std::function<void(BitWriter&, std::size_t, const JpegBlock&, int&)>& code) {
        std::vector<std::uint8_t> header = {static_cast<std::uint8_t>(components.size())};
        for (std::size_t c : components) {
            header.insert(header.end(), {shape.components[c].id, 0x00});
        }
        header.insert(header.end(), {static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), 0});
        Segment(out, 0xDA, header);
        BitWriter bits(out);
        std::vector<int> predictions(count, 0);
        const bool single = components.size() == 1;
        const std::uint32_t wide = single ? (layout.SamplesWide(components[0]) + 7) / 8 : layout.mcusWide;
        const std::uint32_t high = single ? (layout.SamplesHigh(components[0]) + 7) / 8 : layout.mcusHigh;
        std::uint32_t unit = 0;
        for (std::uint32_t uy = 0; uy < high; ++uy) {
            for (std::uint32_t ux = 0; ux < wide; ++ux, ++unit) {
                if (shape.restartInterval != 0 && unit != 0 && unit % shape.restartInterval == 0) {
                    bits.Flush();
                    out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + (unit / shape.restartInterval - 1) % 8)});
                    std::fill(predictions.begin(), predictions.end(), 0);
                }
                for (std::size_t c : components) {
                    const unsigned across = single ? 1 : layout.H(c);
                    const unsigned down = single ? 1 : layout.V(c);
                    for (unsigned by = 0; by < down; ++by) {
                        for (unsigned bx = 0; bx < across; ++bx) {
                            code(bits, c, block(c, ux * across + bx, uy * down + by), predictions[c]);
                        }
                    }
                }
            }
        }
        bits.Flush();
    };
    auto dc = [](BitWriter& bits, std::size_t, const JpegBlock& b, int& prediction) {
        bits.PutValue(DcTable(), 0, b[0] - prediction);
        prediction = b[0];
    };
    std::vector<std::size_t> all(count);
    for (std::size_t c = 0; c < count; ++c) {
        all[c] = c;
    }
    if (!shape.progressive) {
        scan(all, 0, 63, [&](BitWriter& bits, std::size_t c, const JpegBlock& b, int& prediction) {
            dc(bits, c, b, prediction);
            PutAc(bits, b, 1, 63);
        });
    } else {
        scan(all, 0, 0, dc);
        for (std::size_t c = 0; c < count; ++c) {
            // Two bands, so that a band that does not start at 1 is read too.
            scan({c}, 1, 9, [](BitWriter& bits, std::size_t, const JpegBlock& b, int&) { PutAc(bits, b, 1, 9); });
            scan({c}, 10, 63, [](BitWriter& bits, std::size_t, const JpegBlock& b, int&) { PutAc(bits, b, 10, 63); });
        }
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

/// Whether a decoder reads the three components of a JPEG of this shape as
/// R, G and B, as libjpeg decides: never with a JFIF segment, else by
/// Adobe's transform, else by the components' names.
inline bool ReadAsRgb(const JpegShape& shape)
{
    if (shape.components.size() != 3 || shape.jfif) {
        return false;
    }
    if (shape.adobeTransform) {
        return *shape.adobeTransform == 0;
    }
    return shape.components[0].id == 'R' && shape.components[1].id == 'G' && shape.components[2].id == 'B';
}

/// A JPEG of the picture (its colour, alpha left out): JFIF's YCbCr (or RGB
/// when the shape says so), chroma averaged down to its sampling, a
/// floating-point DCT.
inline std::vector<std::uint8_t> EncodeJpeg(const texture::Image& image, const JpegShape& shape)
{
    const JpegLayout layout(shape);
    const bool grey = shape.components.size() == 1;
    const bool rgb = ReadAsRgb(shape);
    auto sampleAt = [&](std::size_t c, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = image.Pixel(std::min(x, image.width - 1), std::min(y, image.height - 1));
        if (rgb) {
            return static_cast<double>(p[c]);
        }
        const double r = p[0], g = p[1], b = p[2];
        const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
        if (grey || c == 0) {
            return luma;
        }
        return c == 1 ? 128 - 0.168736 * r - 0.331264 * g + 0.5 * b : 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
    };
    // A component's sample: the mean of the pixels it covers, the edge repeated beyond the picture.
    auto componentSample = [&](std::size_t c, std::uint32_t sx, std::uint32_t sy) {
        const unsigned across = layout.hMax / layout.H(c);
        const unsigned down = layout.vMax / layout.V(c);
        sx = std::min(sx, layout.SamplesWide(c) - 1);
        sy = std::min(sy, layout.SamplesHigh(c) - 1);
        double sum = 0;
        for (unsigned j = 0; j < down; ++j) {
            for (unsigned i = 0; i < across; ++i) {
                sum += sampleAt(c, sx * across + i, sy * down + j);
            }
        }
        return sum / (across * down);
    };
    const double pi = std::acos(-1.0);
    return WriteJpeg(shape, [&](std::size_t c, std::uint32_t bx, std::uint32_t by) {
        double samples[8][8];
        for (unsigned y = 0; y < 8; ++y) {
            for (unsigned x = 0; x < 8; ++x) {
                samples[y][x] = componentSample(c, bx * 8 + x, by * 8 + y) - 128;
            }
        }
        JpegBlock block{};
        for (unsigned v = 0; v < 8; ++v) {
            for (unsigned u = 0; u < 8; ++u) {
                double sum = 0;
                for (unsigned y = 0; y < 8; ++y) {
                    for (unsigned x = 0; x < 8; ++x) {
                        sum += samples[y][x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
                    }
                }
                const double scale = (u == 0 ? std::sqrt(0.5) : 1.0) * (v == 0 ? std::sqrt(0.5) : 1.0) / 4;
                block[v * 8 + u] = static_cast<std::int16_t>(std::lround(sum * scale / shape.quantiser));
            }
        }
        return block;
    });
}

/// A grey progressive JPEG of side x side pixels, all of one grey, that
/// sends every scan the format allows: its DC coefficients at once, then for
/// each of the 63 AC coefficients a first scan of bit 13 and a refinement for
/// each lower bit, 883 scans in all. Every AC scan visits every block in a
/// few bytes of end-of-band runs, so the file stays small (about 200 KB for
/// 8192 x 8192) while a decoder visits each block 883 times.
inline std::vector<std::uint8_t> ManyScanJpeg(std::uint32_t side)
{
    using namespace jpeg_writer_detail;
    constexpr unsigned kTopBit = 13;
    // DC: a difference of 0 in one bit. AC: an end-of-band run of 2^14 or
    // more in one bit, the shorter runs in five.
    static const Table dc({{1, 1}}, {0x00});
    static const Table ac = [] {
        std::vector<std::uint8_t> order = {0xE0};
        for (unsigned n = 0; n < 14; ++n) {
            order.push_back(static_cast<std::uint8_t>(n << 4));
        }
        return Table({{1, 1}, {5, 14}}, order);
    }();
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    std::vector<std::uint8_t> quantisation(65, 1);
    quantisation[0] = 0x00;
    Segment(out, 0xDB, quantisation);
    Segment(out, 0xC2, {8, static_cast<std::uint8_t>(side >> 8), static_cast<std::uint8_t>(side),
                        static_cast<std::uint8_t>(side >> 8), static_cast<std::uint8_t>(side), 1, 1, 0x11, 0});
    HuffmanSegment(out, 0x00, dc);
    HuffmanSegment(out, 0x10, ac);
    const std::uint64_t blocks = std::uint64_t{(side + 7) / 8} * ((side + 7) / 8);
    auto scan = [&](unsigned from, unsigned to, unsigned high, unsigned low) {
        Segment(out, 0xDA, {1, 1, 0x00, static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to),
                            static_cast<std::uint8_t>(high << 4 | low)});
    };
    scan(0, 0, 0, 0);
    {
        BitWriter bits(out);
        for (std::uint64_t block = 0; block < blocks; ++block) {
            bits.Put(dc.codes[0]);
        }
        bits.Flush();
    }
    // Every block of an AC scan in end-of-band runs of at most 32767.
    auto endOfBands = [&] {
        BitWriter bits(out);
        for (std::uint64_t left = blocks; left > 0;) {
            const std::uint64_t run = std::min<std::uint64_t>(left, 32767);
            unsigned n = 0;
            while (run >> (n + 1) != 0) {
                ++n;
            }
            bits.Put(ac.codes[n << 4]);
            bits.Put(static_cast<std::uint32_t>(run - (std::uint64_t{1} << n)), n);
            left -= run;
        }
        bits.Flush();
    };
    for (unsigned k = 1; k < 64; ++k) {
        scan(k, k, 0, kTopBit);
        endOfBands();
        for (unsigned high = kTopBit; high >= 1; --high) {
            scan(k, k, high, high - 1);
            endOfBands();
        }
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

/// A photograph as a camera held on its side stores it: 24 x 16 pixels of
/// colour with EXIF orientation 6, 16 x 24 when turned upright.
inline std::vector<std::uint8_t> SidewaysPhotoJpeg()
{
    texture::Image image;
    image.width = 24;
    image.height = 16;
    image.rgba.resize(24 * 16 * 4);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 24; ++x) {
            std::uint8_t* pixel = image.Pixel(x, y);
            pixel[0] = static_cast<std::uint8_t>(40 + 8 * x);
            pixel[1] = static_cast<std::uint8_t>(200 - 10 * y);
            pixel[2] = 90;
            pixel[3] = 255;
        }
    }
    JpegShape shape = JpegShape::Colour(24, 16, 2, 2);
    shape.jfif = true;
    shape.exifOrientation = 6;
    return EncodeJpeg(image, shape);
}

/// A block of +-1000 in one of three patterns: where inverse DCTs that
/// round differently part.
inline JpegBlock ExtremeBlock(unsigned pattern)
{
    JpegBlock block{};
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned row = i / 8, column = i % 8;
        const bool positive = pattern % 3 == 0 ? i % 2 == 0 : pattern % 3 == 1 ? (row + column) % 2 == 0 : row < column;
        block[i] = static_cast<std::int16_t>(positive ? 1000 : -1000);
    }
    return block;
}

/// A 48 x 32 4:2:0 picture of extreme blocks, quantiser 1.
inline std::vector<std::uint8_t> ExtremeJpeg()
{
    JpegShape shape = JpegShape::Colour(48, 32, 2, 2);
    shape.quantiser = 1;
    return WriteJpeg(shape, [](std::size_t c, std::uint32_t bx, std::uint32_t by) {
        return ExtremeBlock(static_cast<unsigned>(c + bx + 2 * by));
    });
}

} // namespace kestrin::testing
