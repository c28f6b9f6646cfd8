#pragma once
// What a face container holds in front of its texture, read without changing it.

#include "dds_analysis.h"

#include "engine/face_container.h"
#include "engine/file_system.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::cli {

struct SizeValueAt {
    Position position;
    Dword value;
};

/// The size values of one kind in front of the texture. A file may hold
/// millions of them; only the first few are listed, all are counted.
struct SizeValues {
    std::vector<SizeValueAt> listed;
    std::int64_t count = 0;
};

inline constexpr std::size_t kListedSizeValues = 16;

struct ContainerInspection {
    std::int64_t length = 0;
    /// The first texture magic, or 0.
    Position textureMagic = 0;
    /// Old and new values of the size fields in front of the magic (in the
    /// whole file when there is no magic).
    SizeValues oldSizeValues;
    SizeValues newSizeValues;
    /// The texture from the magic to the end of the file.
    std::optional<DdsInspection> texture;
    /// "ready to convert", "converted" or "not ready".
    std::string verdict;
    /// Why it is not ready.
    std::vector<Finding> problems;

    /// False for a file too large to look into: then nothing above is known.
    bool scanned = false;

    bool Ready() const { return problems.empty(); }
};

/// Reads the file once, up to its first texture magic, and then that texture's header.
ContainerInspection InspectContainer(File& file);

} // namespace kestrin::cli
