#pragma once
// Packed face containers made for tests as the format's description makes
// them, with zlib directly and not through the engine: a header of 16 bytes,
// then one zlib stream.

#include "test_files.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace kestrin::testing {

enum class ByteOrder { Little, Big };

inline void Put32(std::uint8_t* at, std::uint32_t value, ByteOrder order)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = order == ByteOrder::Little ? 8 * i : 8 * (3 - i);
        at[i] = static_cast<std::uint8_t>(value >> shift);
    }
}

/// The zlib stream of `data` at `level`.
inline Bytes ZlibStream(const Bytes& data, int level = Z_DEFAULT_COMPRESSION)
{
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes stream(length);
    if (compress2(stream.data(), &length, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
        throw std::runtime_error("zlib could not compress the test data");
    }
    stream.resize(length);
    return stream;
}

/// The header of a packed file: `first` as byte 0, the variant's byte 1, 0x01, "WESYS", the two lengths.
inline Bytes PackedHeaderBytes(std::uint32_t streamLength, std::uint32_t unpackedLength,
                               ByteOrder order = ByteOrder::Little, std::uint8_t first = 0x00)
{
    Bytes header = Join({Bytes{first, order == ByteOrder::Little ? std::uint8_t{0x10} : std::uint8_t{0x01}, 0x01},
                         Text("WESYS"), Bytes(8, 0)});
    Put32(header.data() + 8, streamLength, order);
    Put32(header.data() + 12, unpackedLength, order);
    return header;
}

/// `stream` behind a header that declares it and `unpackedLength`.
inline Bytes PackedAround(const Bytes& stream, std::uint32_t unpackedLength, ByteOrder order = ByteOrder::Little,
                          std::uint8_t first = 0x00)
{
    return Join({PackedHeaderBytes(static_cast<std::uint32_t>(stream.size()), unpackedLength, order, first), stream});
}

/// The packed file of `container`.
inline Bytes Packed(const Bytes& container, ByteOrder order = ByteOrder::Little, std::uint8_t first = 0x00,
                    int level = Z_DEFAULT_COMPRESSION)
{
    return PackedAround(ZlibStream(container, level), static_cast<std::uint32_t>(container.size()), order, first);
}

/// What zlib gives back from a packed file's stream, checked against the
/// length its header declares in the given byte order.
inline Bytes UnpackedByZlib(const Bytes& packed, ByteOrder order)
{
    if (packed.size() < 16) {
        throw std::runtime_error("no packed header");
    }
    std::uint32_t declared = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = order == ByteOrder::Little ? 8 * i : 8 * (3 - i);
        declared |= static_cast<std::uint32_t>(packed[12 + i]) << shift;
    }
    Bytes data(declared);
    uLongf length = declared;
    const int status = uncompress(data.data(), &length, packed.data() + 16, static_cast<uLong>(packed.size() - 16));
    if (status != Z_OK || length != declared) {
        throw std::runtime_error("zlib cannot read the packed file's stream back");
    }
    return data;
}

} // namespace kestrin::testing
