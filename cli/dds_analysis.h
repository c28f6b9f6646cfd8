#pragma once
// The texture library's verdict on a DDS texture, for a texture read from a
// file: on its own or embedded in a face container.

#include "engine/file_system.h"
#include "texture/dds_verdict.h"

#include <cstdint>

namespace kestrin::cli {

using texture::DdsInspection;
using texture::Finding;
using texture::InspectDds;
using texture::kDdsHeadBytes;
using texture::TextureSummary;

/// Inspects the texture that starts `offset` bytes into `file` and runs to its end.
DdsInspection InspectDdsIn(File& file, std::int64_t offset = 0);

} // namespace kestrin::cli
