#include "texture_commands.h"

#include "commands.h"
#include "container_analysis.h"
#include "dds_analysis.h"
#include "output_file.h"

#include "engine/file_error.h"
#include "engine/whole_file.h"
#include "texture/face_texture.h"
#include "texture/any_picture.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

namespace kestrin::cli {

namespace {

struct Job {
    std::filesystem::path input;
    std::filesystem::path output;
    OutputKind kind;
};

struct Plan {
    std::vector<Job> jobs;
    /// Why the command line cannot be carried out; nothing when it can.
    std::optional<std::string> usageError;
};

/// One output per input: the output file itself, or FOLDER/NAME.EXT for each
/// input when the output is an existing folder. Throws FileError when the
/// output cannot be looked at.
Plan PlanJobs(const TextureCommandOptions& options, OutputKind folderDefault, FileSystem& fileSystem)
{
    Plan plan;
    const std::filesystem::path output = std::filesystem::u8path(options.output);
    // --format is one of the known extensions when given: the command line's parser sees to that.
    const OutputKind format = OutputKindOf(options.format).value_or(folderDefault);
    if (fileSystem.Kind(output) == PathKind::Folder) {
        for (const std::string& input : options.inputs) {
            const std::filesystem::path path = std::filesystem::u8path(input);
            std::filesystem::path named = path.stem();
            named += std::string(".") + ExtensionOf(format);
            plan.jobs.push_back({path, output / named, format});
        }
        return plan;
    }
    if (options.inputs.size() > 1) {
        plan.usageError = "several inputs need -o to name an existing folder; " + PathText(output) + " is none";
        return plan;
    }
    const std::optional<OutputKind> kind = OutputKindOf(output.extension().u8string());
    if (!kind) {
        plan.usageError = PathText(output) + ": unknown output extension \"" + output.extension().u8string() +
                          "\"; give one of " + KnownOutputExtensions() + ", or an existing folder";
    } else if (!options.format.empty() && format != *kind) {
        plan.usageError = "--format " + options.format + " contradicts the output " + PathText(output);
    } else {
        plan.jobs.push_back({std::filesystem::u8path(options.inputs.front()), output, *kind});
    }
    return plan;
}

/// "3 of 10 files done" on one line that is written over, on a terminal only.
class Progress {
public:
    Progress(std::ostream& err, bool shown, std::size_t total) : err_(err), shown_(shown && total > 1), total_(total) {}

    void Show(std::size_t done)
    {
        if (shown_) {
            Clear();
            line_ = std::string(kProgram) + ": " + std::to_string(done) + " of " + std::to_string(total_) + " files done";
            err_ << line_ << std::flush;
        }
    }
    /// Empties the line, so that messages start at its beginning.
    void Clear()
    {
        if (shown_ && !line_.empty()) {
            err_ << '\r' << std::string(line_.size(), ' ') << '\r' << std::flush;
            line_.clear();
        }
    }

private:
    std::ostream& err_;
    bool shown_;
    std::size_t total_;
    std::string line_;
};

/// Whether `output` is one of the files written in this run. Asked of the
/// file system, not of the names' text: on a file system that ignores case,
/// out/A.dds and out/a.dds are one file.
bool WrittenAlready(FileSystem& fileSystem, const std::vector<std::filesystem::path>& written,
                    const std::filesystem::path& output)
{
    return std::any_of(written.begin(), written.end(),
                       [&](const std::filesystem::path& file) { return fileSystem.SameFile(output, file); });
}

/// Makes one output's bytes from its input; may warn. Whatever it throws,
/// nothing is written for that input.
using MakeOutput = std::function<std::vector<std::uint8_t>(const Job&, Diagnostics&, FileSystem&)>;

/// Carries out every job, reporting a failure with one and going on with the
/// others; exit status 1 when any failed.
int RunJobs(const TextureCommandOptions& options, OutputKind folderDefault, const Console& console,
            FileSystem& fileSystem, const MakeOutput& make)
{
    Plan plan;
    try {
        plan = PlanJobs(options, folderDefault, fileSystem);
    } catch (const FileError& error) {
        Diagnostics(console.err, false).Error(std::string(error.what()) + "; nothing written");
        return kNotDone;
    }
    if (plan.usageError) {
        Diagnostics(console.err, false).Error(*plan.usageError);
        return kTrouble;
    }
    // An output may land on no input of the run, not only its own: a later
    // job would otherwise write over a file that an earlier one only read.
    std::vector<std::filesystem::path> inputs;
    for (const Job& job : plan.jobs) {
        inputs.push_back(job.input);
    }
    Progress progress(console.err, console.errIsTerminal, plan.jobs.size());
    progress.Show(0);
    std::vector<std::filesystem::path> written;
    bool failed = false;
    for (std::size_t done = 0; done < plan.jobs.size(); ++done) {
        const Job& job = plan.jobs[done];
        // Gathered first, so that they never break into the progress line.
        std::ostringstream messages;
        Diagnostics diagnostics(messages, false);
        try {
            if (WrittenAlready(fileSystem, written, job.output)) {
                diagnostics.Error(job.output, "another input was written there in this run; nothing written for " +
                                                  PathText(job.input));
                failed = true;
            } else if (const auto refusal = OutputRefusal(fileSystem, job.output, inputs, options.force)) {
                diagnostics.Error(job.output, *refusal);
                failed = true;
            } else {
                const std::vector<std::uint8_t> bytes = make(job, diagnostics, fileSystem);
                WriteWholeFile(fileSystem, job.output, bytes);
                written.push_back(job.output);
                if (options.verbose) {
                    console.out << PathText(job.output) << ": written, " << bytes.size() << " bytes\n";
                }
            }
        } catch (...) {
            // Whatever failed, it failed for this input alone.
            diagnostics.Error(CurrentFailure(job.input) + "; nothing written");
            failed = true;
        }
        progress.Clear();
        console.err << messages.str();
        progress.Show(done + 1);
    }
    progress.Clear();
    return failed ? kNotDone : kSuccess;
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
    default:
        return texture::PictureKind::Png;
    }
}

/// The picture at its own size, as a file of that kind.
std::vector<std::uint8_t> PictureFile(const std::vector<std::uint8_t>& picture, OutputKind kind)
{
    const texture::Picture decoded = texture::ReadPicture(picture.data(), picture.size());
    return texture::EncodePicture(decoded.image, PictureKindOf(kind));
}

/// A .dds output is a face texture; any other the picture at its own size.
std::vector<std::uint8_t> MakeFromPicture(const std::vector<std::uint8_t>& picture, const Job& job,
                                          Diagnostics& diagnostics)
{
    if (job.kind == OutputKind::Dds) {
        if (IsReadyFaceTexture(picture)) {
            return picture; // decoding and encoding again would only lose detail
        }
        return MakeFaceTextureWithWarnings(picture, job.input, diagnostics);
    }
    return PictureFile(picture, job.kind);
}

} // namespace

std::vector<std::uint8_t> EmbeddedTexture(File& container, const std::filesystem::path& path, Diagnostics& diagnostics)
{
    const ContainerInspection inspection = InspectContainer(container);
    if (!inspection.scanned) {
        throw TooLargeError("read", path);
    }
    if (inspection.textureMagic == 0) {
        throw texture::TextureError("no texture magic \"DDS \" in it, so no texture to extract");
    }
    const std::int64_t start = inspection.textureMagic - 1;
    const std::int64_t available = inspection.length - start;
    std::int64_t length = available;
    const std::optional<DdsInspection>& texture = inspection.texture;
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
    return RunJobs(options, OutputKind::Dds, console, fileSystem,
                   [](const Job& job, Diagnostics& diagnostics, FileSystem& files) {
                       return MakeFromPicture(ReadWholeFile(files, job.input, kLargestPictureFile), job, diagnostics);
                   });
}

int ExtractTextures(const TextureCommandOptions& options, const Console& console, FileSystem& fileSystem)
{
    return RunJobs(options, OutputKind::Png, console, fileSystem,
                   [](const Job& job, Diagnostics& diagnostics, FileSystem& files) {
                       std::vector<std::uint8_t> embedded =
                           EmbeddedTexture(*files.OpenReadOnly(job.input), job.input, diagnostics);
                       return job.kind == OutputKind::Dds ? embedded : PictureFile(embedded, job.kind);
                   });
}

} // namespace kestrin::cli
