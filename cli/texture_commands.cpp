/*
 * Runs the make and extract texture commands on RunBatch. PlanJobs pairs inputs with outputs, and
 * RunJobs builds each output whole in memory through the command's maker, then writes it with the
 * batch's write mode. Make turns a picture into a face texture or another picture format. Extract
 * finds the DDS texture in a container, reading a packed one through its unpacked contents, and
 * writes it as it is or re-encoded.
 */
#include "texture_commands.h"

#include "commands.h"
#include "container_analysis.h"
#include "dds_analysis.h"
#include "output_file.h"

#include "engine/file_error.h"
#include "engine/packed_container.h"
#include "engine/whole_file.h"
#include "texture/face_texture.h"
#include "texture/any_picture.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrin::cli {

namespace {

/// One job, with the kind of output that its output's extension chooses.
struct Job {
    std::filesystem::path input;
    std::filesystem::path output;
    OutputKind kind;
};

/// One output per input: the output file itself, or FOLDER/NAME.EXT for each
/// input when the output is an existing folder. Throws FileError when the
/// output cannot be looked at.
BatchPlan PlanJobs(const TextureCommandOptions& options, OutputKind folderDefault, FileSystem& fileSystem)
{
    BatchPlan plan;
    const std::filesystem::path output = std::filesystem::u8path(options.output);
    // --format is one of the known extensions when given: the command line's parser sees to that.
    const OutputKind format = OutputKindOf(options.format).value_or(folderDefault);
    if (fileSystem.Kind(output) == PathKind::Folder) {
        for (const std::string& input : options.inputs) {
            const std::filesystem::path path = std::filesystem::u8path(input);
            plan.jobs.push_back({path, OutputInFolder(output, path, ExtensionOf(format))});
        }
        return plan;
    }
    if (options.inputs.size() > 1) {
        plan.usageError = SeveralInputsNeedAFolder(output);
        return plan;
    }
    // A file output's kind comes from its own extension, e.g. out.PNG gives Png since OutputKindOf
    // lowercases it.
    const std::optional<OutputKind> kind = OutputKindOf(output.extension().u8string());
    if (!kind) {
        plan.usageError = PathText(output) + ": unknown output extension \"" + output.extension().u8string() +
                          "\"; give one of " + KnownOutputExtensions() + ", or an existing folder";
    } else if (!options.format.empty() && format != *kind) {
        plan.usageError = "--format " + options.format + " contradicts the output " + PathText(output);
    } else {
        plan.jobs.push_back({std::filesystem::u8path(options.inputs.front()), output});
    }
    return plan;
}

using MakeOutput = std::function<std::vector<std::uint8_t>(const Job&, Diagnostics&, FileSystem&)>;

/// Every job's output made whole in memory by `make` (pictures and textures
/// are), then written.
int RunJobs(const TextureCommandOptions& options, OutputKind folderDefault, const Console& console,
            FileSystem& fileSystem, const MakeOutput& make)
{
    return RunBatch([&] { return PlanJobs(options, folderDefault, fileSystem); }, options.force, options.verbose,
                    console, fileSystem,
                    [&](const BatchJob& planned, WriteMode mode, Diagnostics& diagnostics, FileSystem& files) {
                        // Planned with a known extension.
                        const Job job{planned.input, planned.output, *OutputKindOf(planned.output.extension().u8string())};
                        const std::vector<std::uint8_t> bytes = make(job, diagnostics, files);
                        WriteWholeFile(files, job.output, bytes, mode);
                        // The byte count returned is the size written.
                        return static_cast<std::int64_t>(bytes.size());
                    });
}

bool IsReadyFaceTexture(const std::vector<std::uint8_t>& bytes)
{
    const auto length = static_cast<std::int64_t>(bytes.size());
    return InspectDds(bytes.data(), bytes.size(), length).Ready();
}

texture::PictureKind PictureKindOf(OutputKind kind)
{
    switch (kind) {
    case OutputKind::Tga:
        return texture::PictureKind::Tga;
    case OutputKind::Bmp:
        return texture::PictureKind::Bmp;
    // Png, and any kind not listed, including Dds, which neither caller of PictureFile passes.
    default:
        return texture::PictureKind::Png;
    }
}

/// The picture at its own size, as a file of that kind.
std::vector<std::uint8_t> PictureFile(const std::vector<std::uint8_t>& picture, OutputKind kind)
{
    // Decoding first lets any format ReadPicture accepts come out as Png, Tga or Bmp at unchanged
    // size.
    const texture::Picture decoded = texture::ReadPicture(picture.data(), picture.size());
    return texture::EncodePicture(decoded.image, PictureKindOf(kind));
}

/// A .dds output is a face texture; any other the picture at its own size.
std::vector<std::uint8_t> MakeFromPicture(const std::vector<std::uint8_t>& picture, const Job& job,
                                          Diagnostics& diagnostics)
{
    if (job.kind == OutputKind::Dds) {
        // A picture that is already a ready face texture passes through byte for byte.
        if (IsReadyFaceTexture(picture)) {
            return picture; // decoding and encoding again would only lose detail
        }
        // Anything else, including a DDS that is not ready, is rebuilt as a face texture with its
        // notes as warnings.
        return MakeFaceTextureWithWarnings(picture, job.input, diagnostics);
    }
    return PictureFile(picture, job.kind);
}

} // namespace

std::vector<std::uint8_t> EmbeddedTexture(File& container, const std::filesystem::path& path, Diagnostics& diagnostics)
{
    const ContainerInspection inspection = InspectContainer(container);
    if (!inspection.scanned) {
        // An unscanned container has no known magic or length, so extraction stops with a
        // too-large error.
        throw TooLargeError("read", path);
    }
    if (inspection.textureMagic == 0) {
        throw texture::TextureError("no texture magic \"DDS \" in it, so no texture to extract");
    }
    // textureMagic counts from 1 and 0 means none, so magic at Position 1 starts at offset 0.
    const std::int64_t start = inspection.textureMagic - 1;
    // Bytes from the magic to the container's end: a 1000-byte container with magic at Position
    // 101 leaves 900.
    const std::int64_t available = inspection.length - start;
    std::int64_t length = available;
    const std::optional<DdsInspection>& texture = inspection.texture;
    // A cut-off texture is still extracted, from the magic to the end, but only if its described
    // length fits a face container. Otherwise the header is treated as damaged and the job fails.
    if (texture && texture->malformation && texture->malformation->code == "truncated_surfaces") {
        // Compared as the header gives it: a header may describe up to 2^64 - 1 bytes.
        const std::optional<std::uint64_t> described = texture->expectedLength;
        if (!described || *described > static_cast<std::uint64_t>(kLargestFileLength)) {
            const std::string what = described ? std::to_string(*described) + " bytes, more than a face container can hold"
                                               : std::string("more bytes than 64 bits can count");
            throw texture::TextureError("its texture's header describes " + what + ": the header is damaged");
        }
        diagnostics.Warn(path, "the texture is cut off: its header describes " + std::to_string(*described) +
                                   " bytes, the file holds " + std::to_string(available));
    } else if (texture && texture->expectedLength) {
        length = static_cast<std::int64_t>(*texture->expectedLength); // no more than the file holds, as checked
    }
    // Capped so that an oversized texture is refused before it is read into memory.
    if (length > kLargestPictureFile) {
        throw FileError("read", path,
                        "its texture is " + std::to_string(length) + " bytes long, more than the " +
                            std::to_string(kLargestPictureFile) + " bytes read at most");
    }
    return ReadRange(container, start, static_cast<std::size_t>(length));
}

std::vector<std::uint8_t> MakeFaceTextureWithWarnings(const std::vector<std::uint8_t>& picture,
                                                      const std::filesystem::path& path, Diagnostics& diagnostics)
{
    texture::FaceTexture face = texture::MakeFaceTextureFromPicture(picture.data(), picture.size());
    // Each note becomes a warning against the input's path, which counts as an error under
    // --strict.
    if (const std::optional<std::string> upright = texture::UprightNote(face.sourceOrientation)) {
        diagnostics.Warn(path, *upright);
    }
    for (const std::string& note : texture::ResizeNotes(face.sourceWidth, face.sourceHeight)) {
        diagnostics.Warn(path, note);
    }
    return std::move(face.bytes);
}

int MakeTextures(const TextureCommandOptions& options, const Console& console, FileSystem& fileSystem)
{
    // make reads the input whole, with kLargestPictureFile as the limit.
    return RunJobs(options, OutputKind::Dds, console, fileSystem,
                   [](const Job& job, Diagnostics& diagnostics, FileSystem& files) {
                       return MakeFromPicture(ReadWholeFile(files, job.input, kLargestPictureFile), job, diagnostics);
                   });
}

int ExtractTextures(const TextureCommandOptions& options, const Console& console, FileSystem& fileSystem)
{
    return RunJobs(options, OutputKind::Png, console, fileSystem,
                   [](const Job& job, Diagnostics& diagnostics, FileSystem& files) {
                       const std::unique_ptr<File> file = files.OpenReadOnly(job.input);
                       std::vector<std::uint8_t> embedded;
                       if (IsPacked(*file)) {
                           // Read through PackedContents, so the inspection and range read see
                           // unpacked bytes.
                           PackedContents container(*file, job.input);
                           container.CheckToEnd(); // a damaged file gives no texture, however much of it looks whole
                           embedded = EmbeddedTexture(container, job.input, diagnostics);
                       } else {
                           embedded = EmbeddedTexture(*file, job.input, diagnostics);
                       }
                       // A .dds output gets the embedded bytes unchanged, while other kinds decode
                       // and re-encode them.
                       return job.kind == OutputKind::Dds ? embedded : PictureFile(embedded, job.kind);
                   });
}

} // namespace kestrin::cli
