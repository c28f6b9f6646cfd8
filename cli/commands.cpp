#include "commands.h"

#include "file_analysis.h"
#include "report.h"

#include "engine/conversion.h"
#include "engine/file_error.h"

#include "kestrin_version.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>

namespace kestrin::cli {

namespace {

constexpr char kProgram[] = "kestrin-cli";

struct ConvertOptions {
    std::string container;
    std::string texture;
    std::string output;
    bool force = false;
    bool strict = false;
    bool verbose = false;
};

struct InspectOptions {
    std::vector<std::string> files;
    bool json = false;
};

/// Writes "kestrin-cli: LEVEL: SUBJECT: MESSAGE" lines, the form that names
/// the file a message is about.
class Diagnostics {
public:
    Diagnostics(std::ostream& err, bool strict) : err_(err), strict_(strict) {}

    void Error(const std::string& message) { err_ << kProgram << ": error: " << message << '\n'; }
    void Error(const std::filesystem::path& subject, const std::string& message)
    {
        Error(PathText(subject) + ": " + message);
    }
    /// A warning, or an error under --strict; counted either way.
    void Warn(const std::filesystem::path& subject, const std::string& message)
    {
        err_ << kProgram << ": " << (strict_ ? "error" : "warning") << ": " << PathText(subject) << ": " << message
             << '\n';
        ++warnings_;
    }
    bool StrictStop() const { return strict_ && warnings_ > 0; }

private:
    std::ostream& err_;
    bool strict_;
    int warnings_ = 0;
};

/// Why OUTPUT may not be written, if it may not.
std::optional<std::string> OutputRefusal(const ConversionFiles& files, bool force)
{
    std::error_code ignored;
    const auto status = std::filesystem::status(files.output, ignored);
    if (!std::filesystem::exists(status)) {
        return std::nullopt;
    }
    if (std::filesystem::is_directory(status)) {
        return "it is a folder, not a file";
    }
    for (const auto& input : {files.container, files.texture}) {
        if (std::filesystem::equivalent(files.output, input, ignored)) {
            return "it is one of the input files, which are never written";
        }
    }
    if (!force) {
        return "it exists already; give --force (-f, -y) to replace it";
    }
    return std::nullopt;
}

void WarnAboutTexture(Diagnostics& diagnostics, const std::filesystem::path& path, const DdsInspection& texture)
{
    if (texture.malformation) {
        diagnostics.Warn(path, "not a well-formed DDS texture: " + texture.malformation->message);
    }
    for (const Finding& difference : texture.differences) {
        diagnostics.Warn(path, difference.message);
    }
}

int Convert(const ConvertOptions& options, std::ostream& out, std::ostream& err, FileSystem& fileSystem)
{
    const ConversionFiles files{std::filesystem::u8path(options.container), std::filesystem::u8path(options.texture),
                                std::filesystem::u8path(options.output)};
    Diagnostics diagnostics(err, options.strict);
    try {
        fileSystem.OpenReadOnly(files.container); // refused at once, before any warning about the texture
        if (const auto refusal = OutputRefusal(files, options.force)) {
            diagnostics.Error(files.output, *refusal);
            return kNotDone;
        }

        const DdsInspection texture = InspectDdsIn(*fileSystem.OpenReadOnly(files.texture));
        if (texture.length > 0) { // an empty texture is refused below, in so many words
            WarnAboutTexture(diagnostics, files.texture, texture);
        }
        if (diagnostics.StrictStop()) {
            diagnostics.Error("nothing written: --strict makes every warning an error");
            return kNotDone;
        }

        const ConvertToFileResult result = ConvertToFile(files, fileSystem, [&](const ConvertToFileResult& found) {
            if (found.sizeFieldsRaised == 0) {
                diagnostics.Warn(files.container,
                                 "holds neither old size value (" + std::to_string(kTextureSizeField.oldValue) + ", " +
                                     std::to_string(kTextureBlockSizeField.oldValue) +
                                     ") in front of its texture, so no size field is raised");
            }
            return !diagnostics.StrictStop();
        });
        switch (result.outcome) {
        case ConvertToFileOutcome::Written:
            if (options.verbose) {
                out << PathText(files.output) << ": written, " << result.outputLength << " bytes; texture placed at Position "
                    << result.textureMagic << ", " << result.sizeFieldsRaised
                    << (result.sizeFieldsRaised == 1 ? " size field" : " size fields") << " raised\n";
            }
            return kSuccess;
        case ConvertToFileOutcome::NoTextureMagic:
            diagnostics.Error(files.container, "no texture magic \"DDS \" in it; nothing written");
            return kNotDone;
        case ConvertToFileOutcome::EmptyTexture:
            diagnostics.Error(files.texture, "the texture is empty; nothing written");
            return kNotDone;
        case ConvertToFileOutcome::Declined:
            diagnostics.Error("nothing written: --strict makes every warning an error");
            return kNotDone;
        }
    } catch (const FileError& error) {
        diagnostics.Error(std::string(error.what()) + "; nothing written");
    }
    return kNotDone;
}

int Inspect(const InspectOptions& options, std::ostream& out, std::ostream& err, FileSystem& fileSystem)
{
    Diagnostics diagnostics(err, false);
    bool unreadable = false;
    bool allReady = true;
    nlohmann::ordered_json reports = nlohmann::ordered_json::array();
    for (std::size_t index = 0; index < options.files.size(); ++index) {
        const FileInspection inspection = InspectFile(fileSystem, std::filesystem::u8path(options.files[index]));
        if (inspection.error) {
            diagnostics.Error(*inspection.error);
            unreadable = true;
        }
        allReady = allReady && inspection.Ready();
        if (options.json) {
            reports.push_back(JsonReport(inspection));
        } else if (!inspection.error) {
            out << (index > 0 ? "\n" : "");
            WriteTextReport(out, inspection);
        }
    }
    if (options.json) {
        out << JsonText({{"files", reports}, {"ready", allReady}}) << '\n';
    }
    return unreadable ? kTrouble : allReady ? kSuccess : kNotDone;
}

std::string FailureMessage(const CLI::App*, const CLI::Error& error)
{
    return std::string(kProgram) + ": error: " + error.what() + "\nRun with --help for more information.\n";
}

} // namespace

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, FileSystem& fileSystem)
{
    CLI::App app("Converts face containers to their HD variant and checks their textures.", kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + KESTRIN_VERSION);
    app.require_subcommand(1);
    app.failure_message(FailureMessage);

    ConvertOptions convert;
    CLI::App* convertCommand = app.add_subcommand(
        "convert", "Writes the HD variant of CONTAINER, with TEXTURE in it, to OUTPUT; never writes CONTAINER or TEXTURE.");
    convertCommand->add_option("CONTAINER", convert.container, "the face container (.unzlib)")->required();
    convertCommand->add_option("TEXTURE", convert.texture, "the 1024 x 1024 DXT5 texture (.dds)")->required();
    convertCommand->add_option("-o,--output", convert.output, "where the converted container goes")->required();
    convertCommand->add_flag("-f,-y,--force", convert.force, "replace OUTPUT when it exists");
    convertCommand->add_flag("--strict", convert.strict, "treat every warning as an error and write nothing");
    convertCommand->add_flag("-v,--verbose", convert.verbose, "say what was written");
    convertCommand->footer("Exit status: 0 written, 1 refused or failed (nothing written), 2 bad usage.");

    InspectOptions inspect;
    CLI::App* inspectCommand = app.add_subcommand(
        "inspect", "Tells what each file is and whether it is ready: a DDS texture, or a face container.");
    inspectCommand->add_option("FILE", inspect.files, "textures (.dds) and face containers")->required();
    inspectCommand->add_flag("--json", inspect.json, "print the same as JSON, for scripts");
    inspectCommand->footer("Exit status: 0 every file ready, 1 some file not ready, 2 bad usage or a file that "
                           "cannot be read.");

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend()); // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return app.exit(error, out, err) == 0 ? kSuccess : kTrouble;
    }
    if (*convertCommand) {
        return Convert(convert, out, err, fileSystem);
    }
    return Inspect(inspect, out, err, fileSystem);
}

} // namespace kestrin::cli
