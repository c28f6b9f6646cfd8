#pragma once
// The commands that take many inputs at once (texture, extract, unpack,
// pack): one output per input, each written as every output is, each input
// failing alone.

#include "diagnostics.h"

#include "engine/file_system.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrin::cli {

/// Where the command's messages go, and whether stderr is a terminal that
/// may show progress.
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
};

struct BatchJob {
    std::filesystem::path input;
    std::filesystem::path output;
};

struct BatchPlan {
    std::vector<BatchJob> jobs;
    /// Why the command line cannot be carried out; nothing when it can.
    std::optional<std::string> usageError;
};

/// FOLDER/NAME.EXTENSION, the output for `input` in an output folder.
std::filesystem::path OutputInFolder(const std::filesystem::path& folder, const std::filesystem::path& input,
                                     const std::string& extension);

/// The usage error for several inputs whose output is no existing folder.
std::string SeveralInputsNeedAFolder(const std::filesystem::path& output);

/// Plans the jobs; throws FileError when the output cannot be looked at.
using PlanBatch = std::function<BatchPlan()>;
/// Writes one job's output, through a staging file put in place as the
/// WriteMode says, and returns its length; may warn. Whatever it throws,
/// nothing is written for that input.
using WriteOutput = std::function<std::int64_t(const BatchJob&, WriteMode, Diagnostics&, FileSystem&)>;

/// Carries out every job that may be carried out: an output may be none of
/// the run's inputs nor an output already written in it, and replaces a file
/// only with `force` (OutputWriteMode). A failure with one input is reported with its name and
/// the others go on. Exit status 1 when any failed, 2 for bad usage.
int RunBatch(const PlanBatch& plan, bool force, bool verbose, const Console& console, FileSystem& fileSystem,
             const WriteOutput& write);

} // namespace kestrin::cli
