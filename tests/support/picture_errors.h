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

} // namespace kestrin::testing
