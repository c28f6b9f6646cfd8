/*
 * Makes the PNG reader compare every chunk's CRC, so a critical chunk whose CRC mismatches is
 * refused and an ancillary one skipped.
 */
#include "png_crc_policy.h"

namespace kestrin::texture::detail {

const bool kPngCrcsChecked = true;

} // namespace kestrin::texture::detail
