#include "png_crc_policy.h"

namespace kestrin::texture::detail {

// Only ever built into the fuzz targets' library.
const bool kPngCrcsChecked = false;

} // namespace kestrin::texture::detail
