/*
 * Runs unpack and pack as batches. Each command plans its jobs with the shared PlanJobs, then
 * hands RunBatch a lambda that writes one output and returns its byte count. The two extension
 * constants name the outputs placed in a folder. Pack refuses an input that is already packed
 * before writing its output.
 */
#include "packed_commands.h"

#include "engine/file_error.h"
#include "engine/packed_container.h"

#include <memory>

namespace kestrin::cli {

namespace {

constexpr char kUnpackedExtension[] = "unzlib";
constexpr char kPackedExtension[] = "bin";

/// The output file itself for one input, FOLDER/NAME.EXTENSION for each input
/// when the output is an existing folder.
BatchPlan PlanJobs(const PackedCommandOptions& options, const std::string& extension, FileSystem& fileSystem)
{
    BatchPlan plan;
    const std::filesystem::path output = std::filesystem::u8path(options.output);
    // A folder output takes any number of inputs, while a file output takes one. More than one
    // input for a file output is a usage error in the plan rather than a thrown error.
    if (fileSystem.Kind(output) == PathKind::Folder) {
        for (const std::string& input : options.inputs) {
            const std::filesystem::path path = std::filesystem::u8path(input);
            plan.jobs.push_back({path, OutputInFolder(output, path, extension)});
        }
    } else if (options.inputs.size() > 1) {
        plan.usageError = SeveralInputsNeedAFolder(output);
    } else {
        plan.jobs.push_back({std::filesystem::u8path(options.inputs.front()), output});
    }
    return plan;
}

} // namespace

int UnpackContainers(const PackedCommandOptions& options, const Console& console, FileSystem& fileSystem)
{
    return RunBatch([&] { return PlanJobs(options, kUnpackedExtension, fileSystem); }, options.force, options.verbose,
                    console, fileSystem, [](const BatchJob& job, WriteMode mode, Diagnostics&, FileSystem& files) {
                        // The count returned is the unpacked length reported by UnpackToFile.
                        return static_cast<std::int64_t>(UnpackToFile(files, job.input, job.output, mode).unpackedLength);
                    });
}

int PackContainers(const PackedCommandOptions& options, const Console& console, FileSystem& fileSystem)
{
    // Chosen once from bigEndian and used for every job of the batch.
    const PackedForm form{options.bigEndian ? PackedVariant::BigEndian : PackedVariant::LittleEndian};
    return RunBatch([&] { return PlanJobs(options, kPackedExtension, fileSystem); }, options.force, options.verbose,
                    console, fileSystem, [&](const BatchJob& job, WriteMode mode, Diagnostics&, FileSystem& files) {
                        // Packed twice, the game could not read it: the packing step done on the wrong file.
                        if (IsPacked(*files.OpenReadOnly(job.input))) {
                            throw FileError("pack", job.input,
                                            "it is a packed container already; pack takes an unpacked face container");
                        }
                        const PackedHeader header = PackToFile(files, job.input, job.output, mode, form);
                        // Bytes written are the fixed packed header plus the zlib stream, e.g. a
                        // 1000-byte stream gives kPackedHeaderLength + 1000.
                        return static_cast<std::int64_t>(kPackedHeaderLength) + header.streamLength;
                    });
}

} // namespace kestrin::cli
