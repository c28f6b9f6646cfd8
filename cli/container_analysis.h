#pragma once
// What a face container holds in front of its texture, read without changing it.

#include "dds_analysis.h"

#include "engine/face_container.h"
#include "engine/file_system.h"
#include "engine/packed_container.h"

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

/// What a packed file's header says. Whether the data confirms it is a
/// problem of the container when it does not ("packed_damaged").
struct PackedInspection {
    PackedVariant variant = PackedVariant::LittleEndian;
    std::uint8_t firstByte = 0;
    /// The packed file's own length.
    std::int64_t fileLength = 0;
    /// Nothing when the file ends inside its header.
    std::optional<PackedHeader> header;
};

struct ContainerInspection {
    /// When the container is packed: its packed file. Everything else is of
    /// the container inside, which is looked into only when the whole file
    /// unpacks as its header says.
    std::optional<PackedInspection> packed;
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

/// Inspects the container inside a packed file (one that IsPacked): it is
/// inflated once to check it whole, and once more as far as InspectContainer
/// reads. A file that cannot be unpacked is not ready, with the reason.
ContainerInspection InspectPackedContainer(File& file, const std::filesystem::path& path);

} // namespace kestrin::cli
