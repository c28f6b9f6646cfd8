/*
 * Renders a FileInspection either as indented text lines or as an ordered JSON object. Both take
 * the same branches: a texture or a container (packed or not), and, for JSON only, the read error.
 * The text helpers write straight to the stream, while each JSON helper builds and returns a value
 * that ContainerJson and JsonReport assemble. Most optional facts come out as JSON null rather
 * than being left out.
 */
#include "report.h"

#include "engine/file_error.h"

namespace kestrin::cli {

namespace {

using json = nlohmann::ordered_json;

std::string Plural(std::uint64_t count, const char* one, const char* many)
{
    // E.g. Plural(1, "byte", "bytes") gives "1 byte", and a count of 0 gives "0 bytes".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string SizeValuesText(const SizeValues& values)
{
    // A zero count means there are none of this kind at all, since listed only ever holds some of
    // the counted ones.
    if (values.count == 0) {
        return "none";
    }
    std::string text;
    for (const SizeValueAt& value : values.listed) {
        text += (text.empty() ? "" : ", ") + std::to_string(value.value) + " at " + std::to_string(value.position);
    }
    // E.g. 20 counted and 16 listed prints the 16 as "value at position", then " and 4 more".
    const auto unlisted = values.count - static_cast<std::int64_t>(values.listed.size());
    if (unlisted > 0) {
        text += " and " + std::to_string(unlisted) + " more";
    }
    return text;
}

std::string LengthText(const DdsInspection& texture)
{
    std::string text = Plural(static_cast<std::uint64_t>(texture.length), "byte", "bytes");
    // Shown only when the header described a length, which can differ from the bytes held.
    if (texture.expectedLength) {
        text += " (its header describes " + std::to_string(*texture.expectedLength) + ")";
    }
    return text;
}

void WriteFindings(std::ostream& out, const DdsInspection& texture, const char* prefix)
{
    // The single malformation is an error and each difference is a warning. The prefix marks lines
    // about a container's texture.
    if (texture.malformation) {
        out << "  " << prefix << "error: " << texture.malformation->message << '\n';
    }
    for (const Finding& difference : texture.differences) {
        out << "  " << prefix << "warning: " << difference.message << '\n';
    }
}

void WriteTexture(std::ostream& out, const std::string& name, const DdsInspection& texture)
{
    // The summary comes from the texture library, and the verdict here is only ready or not ready.
    out << name << ": " << TextureSummary(texture) << '\n';
    out << "  length: " << LengthText(texture) << '\n';
    WriteFindings(out, texture, "");
    out << "  verdict: " << (texture.Ready() ? "ready" : "not ready") << '\n';
}

std::string VariantText(const PackedInspection& packed)
{
    return std::string(FormOfVariant(packed.variant).name) + " variant";
}

void WritePacked(std::ostream& out, const std::string& name, const ContainerInspection& container)
{
    const PackedInspection& packed = *container.packed;
    out << name << ": packed face container (" << VariantText(packed) << "), "
        << Plural(static_cast<std::uint64_t>(packed.fileLength), "byte", "bytes") << '\n';
    // Without a header no stream lengths are known, so only the first line is written.
    if (!packed.header) {
        return; // the error says that it ends inside its header
    }
    const std::string lengths = "a zlib stream of " + Plural(packed.header->streamLength, "byte", "bytes") +
                                " that unpacks to " + Plural(packed.header->unpackedLength, "byte", "bytes");
    // Unscanned, the lengths are only what the header claims, so they are worded that way.
    out << "  packed: " << (container.scanned ? lengths : "its header gives " + lengths) << '\n';
}

void WriteContainer(std::ostream& out, const std::string& name, const ContainerInspection& container)
{
    if (container.packed) {
        WritePacked(out, name, container);
    } else {
        out << name << ": face container, " << Plural(static_cast<std::uint64_t>(container.length), "byte", "bytes")
            << '\n';
    }
    // Position 0 stands for no magic. The counts then cover the whole file and are worded without
    // "in front of it". An unscanned container shows no counts.
    if (container.textureMagic != 0) {
        out << "  texture magic at Position " << container.textureMagic << '\n';
        out << "  old size values in front of it: " << SizeValuesText(container.oldSizeValues) << '\n';
        out << "  new size values in front of it: " << SizeValuesText(container.newSizeValues) << '\n';
    } else if (container.scanned) {
        out << "  old size values: " << SizeValuesText(container.oldSizeValues) << '\n';
        out << "  new size values: " << SizeValuesText(container.newSizeValues) << '\n';
    }
    if (container.texture) {
        out << "  texture: " << TextureSummary(*container.texture) << ", " << LengthText(*container.texture) << '\n';
        // The texture of a container still to be converted is replaced; only a converted one's counts.
        if (container.oldSizeValues.count == 0) {
            WriteFindings(out, *container.texture, "texture ");
        }
    }
    for (const Finding& problem : container.problems) {
        out << "  error: " << problem.message << '\n';
    }
    out << "  verdict: " << container.verdict << '\n';
}

json FindingJson(const Finding& finding)
{
    return {{"code", finding.code}, {"message", finding.message}};
}

json FindingsJson(const std::vector<Finding>& findings)
{
    json list = json::array();
    for (const Finding& finding : findings) {
        list.push_back(FindingJson(finding));
    }
    return list;
}

json TextureJson(const DdsInspection& texture)
{
    // expected_length is null, not absent, when the header gives no length.
    json result = {{"length", texture.length},
                   {"expected_length", texture.expectedLength ? json(*texture.expectedLength) : json(nullptr)}};
    // Dimension and format keys appear only once the header was decoded; otherwise they are left
    // out.
    if (texture.headerDecoded) {
        result["width"] = texture.width;
        result["height"] = texture.height;
        result["format"] = texture.format;
        result["four_cc"] = texture.fourCc.empty() ? json(nullptr) : json(texture.fourCc);
        result["dxgi_format"] = texture.dxgiFormat ? json(*texture.dxgiFormat) : json(nullptr);
        result["mip_count"] = texture.mipCount;
    }
    result["well_formed"] = texture.WellFormed();
    result["malformation"] = texture.malformation ? FindingJson(*texture.malformation) : json(nullptr);
    result["warnings"] = FindingsJson(texture.differences);
    result["ready"] = texture.Ready();
    return result;
}

json SizeValuesJson(const SizeValues& values)
{
    json listed = json::array();
    for (const SizeValueAt& value : values.listed) {
        listed.push_back({{"position", value.position}, {"value", value.value}});
    }
    return {{"count", values.count}, {"listed", listed}};
}

json PackedJson(const PackedInspection& packed)
{
    const std::optional<PackedHeader>& header = packed.header;
    // Both header lengths are null together when the file ends inside its header.
    return {
        {"variant", FormOfVariant(packed.variant).name},
        {"first_byte", packed.firstByte},
        {"file_length", packed.fileLength},
        {"stream_length", header ? json(header->streamLength) : json(nullptr)},
        {"unpacked_length", header ? json(header->unpackedLength) : json(nullptr)},
    };
}

json ContainerJson(const ContainerInspection& container)
{
    // The length of a packed file's container is known only once it unpacks.
    const bool lengthKnown = container.scanned || !container.packed;
    return {
        {"packed", container.packed ? PackedJson(*container.packed) : json(nullptr)},
        {"length", lengthKnown ? json(container.length) : json(nullptr)},
        {"texture_magic", container.textureMagic != 0 ? json(container.textureMagic) : json(nullptr)},
        {"old_size_values", SizeValuesJson(container.oldSizeValues)},
        {"new_size_values", SizeValuesJson(container.newSizeValues)},
        {"texture", container.texture ? TextureJson(*container.texture) : json(nullptr)},
        {"verdict", container.verdict},
        {"problems", FindingsJson(container.problems)},
    };
}

} // namespace

void WriteTextReport(std::ostream& out, const FileInspection& inspection)
{
    // A file that cannot be read is the caller's to report, on the error stream.
    const std::string name = PathText(inspection.path);
    if (inspection.texture) {
        WriteTexture(out, name, *inspection.texture);
    } else if (inspection.container) {
        WriteContainer(out, name, *inspection.container);
    }
}

json JsonReport(const FileInspection& inspection)
{
    // ready is set before the kind branches, so an unreadable file reports false next to its
    // error.
    json result = {{"path", PathText(inspection.path)}, {"ready", inspection.Ready()}};
    if (inspection.error) {
        // An unreadable file gets a null kind and neither a texture nor a container key.
        result["kind"] = nullptr;
        result["error"] = *inspection.error;
    } else if (inspection.texture) {
        result["kind"] = "texture";
        result["texture"] = TextureJson(*inspection.texture);
    } else if (inspection.container) {
        result["kind"] = "container";
        result["container"] = ContainerJson(*inspection.container);
    }
    return result;
}

std::string JsonText(const nlohmann::ordered_json& json)
{
    // Uses a two-space indent. The replace handler puts U+FFFD for invalid UTF-8 instead of
    // throwing, and with ensure_ascii off other text stays UTF-8.
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace kestrin::cli
