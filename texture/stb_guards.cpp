#include "stb_guards.h"

#include <cstring>

namespace kestrin::texture {

// stb_image 2.27 builds a JPEG Huffman table from the code counts of a DHT
// segment without checking that they add up to at most 256, and writes past
// the table when they do not. The segments are checked here first, walking
// the markers as stb_image does.
namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStuffedZero = 0x00;
constexpr std::uint8_t kRestartFirst = 0xD0;
constexpr std::uint8_t kRestartLast = 0xD7;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kHuffmanTables = 0xC4;
constexpr std::uint8_t kTemporary = 0x01; // a marker without a length
constexpr std::size_t kCodeLengths = 16;
constexpr std::size_t kMostCodes = 256;

/// Every table of the DHT segment whose declared length is `length` and whose
/// tables start at `at` holds at most 256 codes. Like stb_image, reads tables
/// while the declared length lasts, whatever the file's length.
bool TablesFit(const std::uint8_t* bytes, std::size_t size, std::size_t at, long length)
{
    auto byteAt = [&](std::size_t i) { return i < size ? bytes[i] : 0; };
    while (length > 0) {
        std::size_t codes = 0;
        for (std::size_t i = 0; i < kCodeLengths; ++i) {
            codes += byteAt(at + 1 + i);
        }
        if (codes > kMostCodes) {
            return false;
        }
        at += 1 + kCodeLengths + codes;
        length -= static_cast<long>(1 + kCodeLengths + codes);
    }
    return true;
}

} // namespace

std::size_t JpegStartOfImageEnd(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t at = 0;
    while (at < size && bytes[at] == kMarkerPrefix) {
        ++at;
    }
    return at > 0 && at < size && bytes[at] == kStartOfImage ? at + 1 : 0;
}

bool JpegHuffmanTablesFit(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t at = JpegStartOfImageEnd(bytes, size);
    if (at == 0) {
        return true; // not a JPEG to stb_image
    }
    bool inScan = false;
    while (at + 1 < size) {
        if (inScan) {
            // Entropy-coded data: 0xFF is data when a zero or a restart marker follows.
            const std::uint8_t next = bytes[at + 1];
            if (bytes[at] != kMarkerPrefix || next == kStuffedZero || (next >= kRestartFirst && next <= kRestartLast)) {
                at += bytes[at] == kMarkerPrefix ? 2 : 1;
                continue;
            }
            inScan = false;
        }
        if (bytes[at] != kMarkerPrefix) {
            ++at; // stb_image passes over padding between segments
            continue;
        }
        while (at < size && bytes[at] == kMarkerPrefix) {
            ++at;
        }
        if (at + 2 >= size) {
            return true;
        }
        const std::uint8_t marker = bytes[at++];
        if (marker == kEndOfImage) {
            return true;
        }
        if (marker == kTemporary || (marker >= kRestartFirst && marker <= kRestartLast)) {
            continue;
        }
        const long length = bytes[at] << 8 | bytes[at + 1];
        if (marker == kHuffmanTables && !TablesFit(bytes, size, at + 2, length - 2)) {
            return false;
        }
        at += static_cast<std::size_t>(length);
        inScan = marker == kStartOfScan;
    }
    return true;
}

} // namespace kestrin::texture
