#pragma once
// What the picture reader refuses bytes for, in its own words, so that a
// test can hold each damaged file to its reason.

#include "texture/any_picture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::testing {

/// Why ReadPicture refuses the bytes, or "(no error)".
inline std::string PictureError(const std::vector<std::uint8_t>& bytes, const texture::PictureLimits& limits = {})
{
    try {
        texture::ReadPicture(bytes.data(), bytes.size(), limits);
    } catch (const texture::TextureError& error) {
        return error.what();
    }
    return "(no error)";
}

/// Why ReadPictureHeader refuses the bytes, or "(no error)".
inline std::string PictureHeaderError(const std::vector<std::uint8_t>& bytes,
                                      const texture::PictureLimits& limits = {})
{
    try {
        texture::ReadPictureHeader(bytes.data(), bytes.size(), limits);
    } catch (const texture::TextureError& error) {
        return error.what();
    }
    return "(no error)";
}

/// Whether the decoding-memory limit counts at least `taken` bytes (what
/// reading the picture was seen to allocate) besides the file, and at most
/// `slack` more: the picture must be refused with a limit a byte short of
/// the file and `taken`, and read with `slack` to spare. An empty string
/// when it holds; else what went wrong.
inline std::string CheckDecodingLimitCounts(const std::vector<std::uint8_t>& bytes, std::size_t taken,
                                            std::size_t slack)
{
    texture::PictureLimits limits;
    limits.maxDecodingBytes = bytes.size() + taken - 1;
    const std::string shortError = PictureHeaderError(bytes, limits);
    if (shortError.find("MiB to decode") == std::string::npos) {
        return "a byte short of what it takes: " + shortError;
    }
    limits.maxDecodingBytes = bytes.size() + taken + slack;
    const std::string spareError = PictureError(bytes, limits);
    if (spareError != "(no error)") {
        return "with " + std::to_string(slack) + " bytes to spare: " + spareError;
    }
    return {};
}

} // namespace kestrin::testing
