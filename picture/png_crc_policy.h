#pragma once
// Whether the PNG reader checks chunk CRCs. It always does, but in the fuzz
// build: there a mutated chunk could hardly get past its CRC to the decoder
// behind it. The two answers are two files, one of which CMake builds.

namespace kestrin::texture::detail {

extern const bool kPngCrcsChecked;

} // namespace kestrin::texture::detail
