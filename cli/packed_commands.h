#pragma once
// kestrin-cli unpack and pack: the game's packed face containers to face
// containers and back, one input or many at once.

#include "batch.h"

#include "engine/file_system.h"

#include <string>
#include <vector>

namespace kestrin::cli {

struct PackedCommandOptions {
    std::vector<std::string> inputs;
    /// A file, or an existing folder that gets FOLDER/NAME.unzlib (.bin) for each input.
    std::string output;
    /// pack: the console variant instead of the PC one.
    bool bigEndian = false;
    bool force = false;
    bool verbose = false;
};

/// unpack: the face container inside each packed file.
int UnpackContainers(const PackedCommandOptions& options, const Console& console, FileSystem& fileSystem);

/// pack: each face container packed as the game keeps it.
int PackContainers(const PackedCommandOptions& options, const Console& console, FileSystem& fileSystem);

} // namespace kestrin::cli
