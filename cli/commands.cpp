/*
 * Parses a command line with CLI11 into one options struct per subcommand, then hands the one
 * chosen subcommand to its handler. convert and inspect are carried out here; texture, extract,
 * unpack and pack go to batch handlers, which get a Console that also says whether stderr is a
 * terminal. convert first opens the container and checks the output may be written, then prepares
 * the texture, then converts through the engine with a callback that may warn and, under --strict,
 * decline. inspect reports every file, as text or as one JSON document, and turns unreadable and
 * not-ready files into the exit status.
 */
#include "commands.h"

#include "diagnostics.h"
#include "file_analysis.h"
#include "output_file.h"
#include "packed_commands.h"
#include "report.h"
#include "texture_commands.h"

#include "engine/conversion.h"
#include "engine/file_error.h"
#include "engine/memory_file.h"
#include "engine/packed_container.h"
#include "engine/whole_file.h"
#include "picture/image.h"

#include "kestrin_version.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>

namespace kestrin::cli {

namespace {

// Filled by CLI11 from convert's positional arguments and flags; the three paths stay UTF-8 text
// until Convert turns them into paths with u8path.
struct ConvertOptions {
    std::string container;
    std::string texture;
    std::string output;
    bool force = false;
    bool strict = false;
    bool remake = false;
    bool verbose = false;
};

// The FILE arguments in command-line order; json chooses one JSON document over a text report per
// file.
struct InspectOptions {
    std::vector<std::string> files;
    bool json = false;
};

// Only warns, never errs: under --strict it is the caller's later StrictStop check that turns
// these warnings into a refusal. A malformed texture gets one warning, then each recorded
// difference gets its own.
void WarnAboutTexture(Diagnostics& diagnostics, const std::filesystem::path& path, const DdsInspection& texture)
{
    if (texture.malformation) {
        diagnostics.Warn(path, "not a well-formed DDS texture: " + texture.malformation->message);
    }
    for (const Finding& difference : texture.differences) {
        diagnostics.Warn(path, difference.message);
    }
}

/// The face texture that convert places, made in memory from a picture, or
/// from a DDS texture that is not ready under --remake; nothing when TEXTURE
/// is placed as it is, after a warning for each way it differs from a face
/// texture.
std::vector<std::uint8_t> TextureMadeToPlace(const std::filesystem::path& path, bool remake, FileSystem& fileSystem,
                                             Diagnostics& diagnostics)
{
    // The same open handle is classified, inspected and, when a texture is made, read whole again
    // below.
    const std::unique_ptr<File> file = fileSystem.OpenReadOnly(path);
    // Whatever is not taken for a DDS texture is treated as a picture and always made into a face
    // texture, with or without --remake.
    if (!TakenForTexture(*file, path)) {
        return MakeFaceTextureWithWarnings(ReadWholeFile(*file, path, kLargestPictureFile), path, diagnostics);
    }
    const DdsInspection texture = InspectDdsIn(*file);
    if (texture.length == 0) {
        return {}; // the conversion refuses an empty texture in so many words
    }
    // Only under --remake is a DDS texture that is not Ready rebuilt; a ready one is placed as it
    // is even with --remake, and without --remake a not-ready one only draws warnings.
    if (remake && !texture.Ready()) {
        return MakeFaceTextureWithWarnings(ReadWholeFile(*file, path, kLargestPictureFile), path, diagnostics);
    }
    WarnAboutTexture(diagnostics, path, texture);
    return {};
}

/// Converts with the texture made in memory, or with TEXTURE's own bytes
/// when nothing was made. A container without old size values is warned of
/// before the output takes its place, so that --strict still stops it.
ConvertToFileResult ConvertWithTexture(const ConversionFiles& files, const std::vector<std::uint8_t>& made,
                                       WriteMode mode, FileSystem& fileSystem, Diagnostics& diagnostics)
{
    // The engine calls this once it has found where the texture goes; a false return declines the
    // write, and ExitStatusFor reports that Declined outcome with the --strict message.
    const AcceptConversion accept = [&](const ConvertToFileResult& found) {
        // Zero means nothing was raised because no old size value was found before the texture; it
        // is only a warning, so without --strict the output is still written.
        if (found.sizeFieldsRaised == 0) {
            diagnostics.Warn(files.container,
                             "holds neither old size value (" + std::to_string(kTextureSizeField.oldValue) + ", " +
                                 std::to_string(kTextureBlockSizeField.oldValue) +
                                 ") in front of its texture, so no size field is raised");
        }
        return !diagnostics.StrictStop();
    };
    // An empty `made` means TEXTURE's own bytes are placed; otherwise the made bytes are handed
    // over as a MemoryFile that carries TEXTURE's path.
    if (made.empty()) {
        return ConvertToFile(files, mode, fileSystem, accept);
    }
    MemoryFile madeFile(made.data(), made.size(), files.texture);
    return ConvertToFile(files, madeFile, mode, fileSystem, accept);
}

/// "face-hd.unzlib: written, ..." for --verbose.
void SayWritten(std::ostream& out, const ConversionFiles& files, const ConvertToFileResult& result)
{
    out << PathText(files.output) << ": written, ";
    // For a packed output the size on disk is the header length plus the stream length, widened to
    // 64 bits before the add, while outputLength is the container held inside it.
    if (result.packedOutput) {
        const PackedHeader& packed = *result.packedOutput;
        out << "packed (" << FormOfVariant(packed.variant).name << "), "
            << kPackedHeaderLength + std::uint64_t{packed.streamLength} << " bytes holding " << result.outputLength
            << " bytes";
    } else {
        out << result.outputLength << " bytes";
    }
    // The noun follows the count: 1 gives "1 size field raised", 0 or 2 give "size fields raised".
    out << "; texture placed at Position " << result.textureMagic << ", " << result.sizeFieldsRaised
        << (result.sizeFieldsRaised == 1 ? " size field" : " size fields") << " raised\n";
}

/// The exit status for the conversion's outcome, with the error that says why nothing was written.
int ExitStatusFor(const ConvertToFileResult& result, const ConversionFiles& files, const ConvertOptions& options,
                  std::ostream& out, Diagnostics& diagnostics)
{
    // Every outcome except Written gives kNotDone; Declined leaves the switch and takes the shared
    // --strict message below.
    switch (result.outcome) {
    case ConvertToFileOutcome::Written:
        if (options.verbose) {
            SayWritten(out, files, result);
        }
        return kSuccess;
    case ConvertToFileOutcome::NoTextureMagic:
        diagnostics.Error(files.container, "no texture magic \"DDS \" in it; nothing written");
        return kNotDone;
    case ConvertToFileOutcome::EmptyTexture:
        diagnostics.Error(files.texture, "the texture is empty; nothing written");
        return kNotDone;
    case ConvertToFileOutcome::Declined:
        break;
    }
    diagnostics.Error("nothing written: --strict makes every warning an error");
    return kNotDone;
}

int Convert(const ConvertOptions& options, std::ostream& out, std::ostream& err, FileSystem& fileSystem)
{
    // The arguments arrive as UTF-8; u8path keeps non-ASCII names intact where the native path
    // encoding differs.
    const ConversionFiles files{std::filesystem::u8path(options.container), std::filesystem::u8path(options.texture),
                                std::filesystem::u8path(options.output)};
    Diagnostics diagnostics(err, options.strict);
    try {
        fileSystem.OpenReadOnly(files.container); // refused at once, before any warning about the texture
        // The container and texture are passed as the run's inputs, so OUTPUT is checked against
        // both before anything is read from the texture.
        if (const auto refusal = OutputRefusal(fileSystem, files.output, {files.container, files.texture}, options.force)) {
            diagnostics.Error(files.output, *refusal);
            return kNotDone;
        }
        // The texture is prepared before anything is written; its warnings are counted by
        // diagnostics, so under --strict the check just after stops here without the container
        // being converted.
        const std::vector<std::uint8_t> made = TextureMadeToPlace(files.texture, options.remake, fileSystem, diagnostics);
        if (diagnostics.StrictStop()) {
            diagnostics.Error("nothing written: --strict makes every warning an error");
            return kNotDone;
        }
        // The write mode follows --force as the refusal check above does; ExitStatusFor maps the
        // engine's outcome to the status and prints the error for each refusal.
        return ExitStatusFor(ConvertWithTexture(files, made, OutputWriteMode(options.force), fileSystem, diagnostics),
                             files, options, out, diagnostics);
    } catch (...) {
        // The container is read a block at a time; what takes memory is the texture.
        diagnostics.Error(CurrentFailureWords(files.texture) + "; nothing written");
    }
    // Reached only from the catch, since every path through the try returns.
    return kNotDone;
}

int Inspect(const InspectOptions& options, std::ostream& out, std::ostream& err, FileSystem& fileSystem)
{
    Diagnostics diagnostics(err, false);
    // Kept apart because they lead to different statuses: any unreadable file gives kTrouble even
    // when others are not ready. With one unreadable file and one ready file, the result is 2;
    // with all readable and one not ready, it is 1.
    bool unreadable = false;
    bool allReady = true;
    nlohmann::ordered_json reports = nlohmann::ordered_json::array();
    for (std::size_t index = 0; index < options.files.size(); ++index) {
        const FileInspection inspection = InspectFile(fileSystem, std::filesystem::u8path(options.files[index]));
        if (inspection.error) {
            diagnostics.Error(*inspection.error);
            unreadable = true;
        }
        // Folded over every file, including those whose read failed.
        allReady = allReady && inspection.Ready();
        if (options.json) {
            // With --json every file gets an entry, unreadable ones too, so entries follow the
            // command line; in text mode an unreadable file prints no report, since its error
            // already went to err.
            reports.push_back(JsonReport(inspection));
        } else if (!inspection.error) {
            // A blank line goes before every report but the one for the first FILE; with files a
            // (unreadable) and b, b's report starts with a blank line.
            out << (index > 0 ? "\n" : "");
            WriteTextReport(out, inspection);
        }
    }
    if (options.json) {
        // Printed once, after the loop, holding every report under "files" and the overall
        // readiness under "ready".
        out << JsonText({{"files", reports}, {"ready", allReady}}) << '\n';
    }
    // Unreadable outranks not ready, which outranks success.
    return unreadable ? kTrouble : allReady ? kSuccess : kNotDone;
}

// Set as CLI11's failure message, so parse errors start with the program name as other errors do
// and point to --help.
std::string FailureMessage(const CLI::App*, const CLI::Error& error)
{
    return std::string(kProgram) + ": error: " + error.what() + "\nRun with --help for more information.\n";
}

/// The options texture and extract share: inputs, one output file or a folder, and its kind.
void AddTextureCommandOptions(CLI::App& command, TextureCommandOptions& options, const std::string& inputs,
                              const std::string& folderDefault)
{
    command.add_option("INPUT", options.inputs, inputs)->required();
    command
        .add_option("-o,--output", options.output,
                    "the output file, whose extension (" + KnownOutputExtensions() +
                        ") chooses what is made; or an existing folder, to get FOLDER/NAME.EXT for each INPUT")
        ->required();
    // The --format choices come from kOutputKinds, so the check accepts exactly the known
    // extensions, in any case (DDS as well as dds).
    std::vector<std::string> extensions;
    for (const OutputKindName& known : kOutputKinds) {
        extensions.push_back(known.extension);
    }
    // folderDefault only fills the help text here.
    command
        .add_option("--format", options.format,
                    "EXT of the outputs when OUTPUT is a folder (default: " + folderDefault + ")")
        ->check(CLI::IsMember(extensions, CLI::ignore_case));
    // -f, -y and --force are three spellings of the same flag.
    command.add_flag("-f,-y,--force", options.force, "replace outputs that exist");
    command.add_flag("-v,--verbose", options.verbose, "say what was written");
    command.footer("Exit status: 0 written, 1 refused or failed for some INPUT (nothing written for it; the others "
                   "go on), 2 bad usage.");
}

/// The options unpack and pack share.
void AddPackedCommandOptions(CLI::App& command, PackedCommandOptions& options, const std::string& inputs,
                             const std::string& output, const std::string& extension)
{
    // The extension only shapes the help text of -o here.
    command.add_option("INPUT", options.inputs, inputs)->required();
    command
        .add_option("-o,--output", options.output,
                    output + "; or an existing folder, to get FOLDER/NAME." + extension + " for each INPUT")
        ->required();
    command.add_flag("-f,-y,--force", options.force, "replace outputs that exist");
    command.add_flag("-v,--verbose", options.verbose, "say what was written");
    command.footer("Exit status: 0 written, 1 refused or failed for some INPUT (nothing written for it; the others "
                   "go on), 2 bad usage.");
}

} // namespace

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, FileSystem& fileSystem,
        bool errIsTerminal)
{
    CLI::App app("Converts face containers to their HD variant, makes and checks their textures, unpacks and packs "
                 "them.",
                 kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + KESTRIN_VERSION);
    // Exactly one subcommand must be given; none or two is a parse error, reported through
    // FailureMessage.
    app.require_subcommand(1);
    app.failure_message(FailureMessage);

    // Each options struct lives until Run returns, since CLI11 writes into it during parse and the
    // handlers read it afterwards.
    ConvertOptions convert;
    CLI::App* convertCommand = app.add_subcommand(
        "convert", "Writes the HD variant of CONTAINER, with TEXTURE in it, to OUTPUT, packed as CONTAINER is when "
                   "it is packed; never writes CONTAINER or TEXTURE.");
    convertCommand
        ->add_option("CONTAINER", convert.container, "the face container (.unzlib), or the game's packed face file")
        ->required();
    convertCommand
        ->add_option("TEXTURE", convert.texture,
                     "the 1024 x 1024 DXT5 texture (.dds), or a picture (PNG, JPEG, TGA, BMP, PSD, GIF) to make it from")
        ->required();
    convertCommand->add_option("-o,--output", convert.output, "where the converted container goes")->required();
    convertCommand->add_flag("-f,-y,--force", convert.force, "replace OUTPUT when it exists");
    convertCommand->add_flag("--strict", convert.strict, "treat every warning as an error and write nothing");
    convertCommand->add_flag("--remake", convert.remake,
                             "make the face texture from a DDS TEXTURE that is not one, instead of warning");
    convertCommand->add_flag("-v,--verbose", convert.verbose, "say what was written");
    convertCommand->footer("Exit status: 0 written, 1 refused or failed (nothing written), 2 bad usage.");

    InspectOptions inspect;
    CLI::App* inspectCommand = app.add_subcommand(
        "inspect", "Tells what each file is and whether it is ready: a DDS texture, or a face container.");
    inspectCommand->add_option("FILE", inspect.files, "textures (.dds) and face containers")->required();
    inspectCommand->add_flag("--json", inspect.json, "print the same as JSON, for scripts");
    inspectCommand->footer("Exit status: 0 every file ready, 1 some file not ready, 2 bad usage or a file that "
                           "cannot be read.");

    TextureCommandOptions texture;
    CLI::App* textureCommand = app.add_subcommand(
        "texture", "Makes the face texture (.dds) from each INPUT, a picture or a DDS texture, or the picture at its "
                   "own size (.png, .tga, .bmp); never writes INPUT.");
    AddTextureCommandOptions(*textureCommand, texture, "pictures (PNG, JPEG, TGA, BMP, PSD, GIF) and DDS textures",
                             "dds");

    // extract shares texture's option layout in its own struct; only the input help and the folder
    // default (png rather than dds) differ.
    TextureCommandOptions extract;
    CLI::App* extractCommand = app.add_subcommand(
        "extract", "Takes the texture out of each face container INPUT: as it is (.dds) or as a picture (.png, .tga, "
                   ".bmp); never writes INPUT.");
    AddTextureCommandOptions(*extractCommand, extract, "face containers (.unzlib, or packed)", "png");

    PackedCommandOptions unpack;
    CLI::App* unpackCommand = app.add_subcommand(
        "unpack", "Unpacks each of the game's packed face files INPUT into the face container it holds (.unzlib); "
                  "never writes INPUT.");
    AddPackedCommandOptions(*unpackCommand, unpack, "packed face files (as the game keeps them)",
                            "the face container to write", "unzlib");

    PackedCommandOptions pack;
    CLI::App* packCommand = app.add_subcommand(
        "pack", "Packs each face container INPUT as the game keeps it (.bin), the PC variant unless --big-endian; "
                "never writes INPUT.");
    AddPackedCommandOptions(*packCommand, pack, "face containers (.unzlib)", "the packed file to write", "bin");
    // Added after the shared options; only pack has it.
    packCommand->add_flag("--big-endian", pack.bigEndian, "the console variant, with big-endian lengths");

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend()); // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // app.exit also prints --help and --version output and returns 0 for those, which become
        // kSuccess; every other parse error becomes kTrouble.
        return app.exit(error, out, err) == 0 ? kSuccess : kTrouble;
    }
    // convert gets the plain streams; the batch commands get a Console that also carries
    // errIsTerminal for their progress line.
    if (*convertCommand) {
        return Convert(convert, out, err, fileSystem);
    }
    const Console console{out, err, errIsTerminal};
    if (*textureCommand) {
        return MakeTextures(texture, console, fileSystem);
    }
    if (*extractCommand) {
        return ExtractTextures(extract, console, fileSystem);
    }
    if (*unpackCommand) {
        return UnpackContainers(unpack, console, fileSystem);
    }
    if (*packCommand) {
        return PackContainers(pack, console, fileSystem);
    }
    // With exactly one subcommand required and every other one tested above, what is left is
    // inspect.
    return Inspect(inspect, out, err, fileSystem);
}

} // namespace kestrin::cli
