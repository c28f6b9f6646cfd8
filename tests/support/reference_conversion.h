/*
 * Applies the size-field passes in turn to an in-memory container, then cuts it at the first
 * texture magic and appends the new texture, giving an outcome and bytes that the engine's result
 * can be compared with.
 */
#pragma once
// The conversion written plainly, one Position at a time, on bytes in memory:
// the model that the engine's fast file-based version must agree with.

#include "test_files.h"

#include "engine/conversion.h"

namespace kestrin::testing {

inline Dword ReferenceDwordAt(const Bytes& bytes, std::size_t index)
{
    return static_cast<Dword>(bytes[index]) | static_cast<Dword>(bytes[index + 1]) << 8 |
           static_cast<Dword>(bytes[index + 2]) << 16 | static_cast<Dword>(bytes[index + 3]) << 24;
}

inline Bytes ReferencePass(Bytes bytes, Dword sought, Dword written)
{
    std::size_t index = 0;
    while (index + 4 <= bytes.size()) {
        if (ReferenceDwordAt(bytes, index) == sought) {
            for (int i = 0; i < 4; ++i) {
                // The new value is written little-endian, just as the old one was read. A match at
                // index 1 of six bytes rewrites bytes 1 to 4, and the scan resumes at 5, so
                // matches never overlap and written bytes are never rescanned.
                bytes[index + i] = static_cast<std::uint8_t>(written >> (8 * i));
            }
            index += 4;
        } else {
            index += 1;
        }
    }
    return bytes;
}

inline Bytes ReferencePasses(Bytes bytes)
{
    for (const SizeField& field : kSizeFields) {
        bytes = ReferencePass(std::move(bytes), field.oldValue, field.newValue);
    }
    return bytes;
}

struct ReferenceResult {
    ConversionOutcome outcome;
    Bytes container;
};

inline ReferenceResult ReferenceConvert(const Bytes& container, const Bytes& texture)
{
    Bytes patched = ReferencePasses(container);
    // The magic is sought in the already patched bytes. With an empty texture, the first magic
    // ends the search, and the result is NotFound with those patched bytes.
    for (std::size_t index = 0; index + 4 <= patched.size(); ++index) {
        if (ReferenceDwordAt(patched, index) == kDdsMagic) {
            if (texture.empty()) {
                break;
            }
            Bytes converted(patched.begin(), patched.begin() + static_cast<std::ptrdiff_t>(index));
            converted.insert(converted.end(), texture.begin(), texture.end());
            return {ConversionOutcome::Finished, converted};
        }
    }
    return {ConversionOutcome::NotFound, patched};
}

} // namespace kestrin::testing
