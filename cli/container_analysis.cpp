/*
 * Inspects a decompressed face container by scanning it once, up to its texture magic, for old and
 * new size values, then inspecting the DDS texture found at the magic and judging whether the
 * container is ready. A packed file is recognised from its lead bytes, its header is read and its
 * contents are checked to the end; then those contents are inspected by the same routine, and the
 * packing details are attached to the result. Both paths fill one ContainerInspection, whose
 * problems and verdict give the judgement.
 */
#include "container_analysis.h"

#include "engine/container_scan.h"
#include "engine/file_error.h"

namespace kestrin::cli {

namespace {

void Note(const DwordMatch& match, Dword value, SizeValues& into)
{
    // Only the first kListedSizeValues matches keep their positions, but count goes on rising, so
    // a report can give the full total while listing a few.
    if (into.listed.size() < kListedSizeValues) {
        into.listed.push_back({match.position, value});
    }
    ++into.count;
}

/// One scan for old and new values alike: no size value can overlap another,
/// so each is found as a scan for it alone would find it.
void Scan(File& file, ContainerInspection& inspection)
{
    const std::vector<Dword> oldValues = OldSizeValues();
    std::vector<Dword> sought = oldValues;
    for (const Dword value : NewSizeValues()) {
        sought.push_back(value);
    }
    ContainerScan scan(file, inspection.length, sought, ScanUntil::TextureMagic);
    while (scan.NextBlock()) {
        while (const auto match = scan.NextMatch()) {
            // match->value is an index into `sought`; because the old values were put first, an
            // index below oldValues.size() is an old value. With two old values, indices 0 and 1
            // are old and 2 onward are new.
            const bool old = match->value < oldValues.size();
            Note(*match, sought[match->value], old ? inspection.oldSizeValues : inspection.newSizeValues);
        }
    }
    inspection.textureMagic = scan.TextureMagic();
}

void Judge(ContainerInspection& inspection)
{
    // Zero stands for no texture magic found. The checks run in order, so any old size value makes
    // the container ready to convert whatever its texture is like.
    if (inspection.textureMagic == 0) {
        inspection.problems.push_back(
            {"no_texture_magic", "no texture magic \"DDS \": not a face container, or not decompressed"});
    } else if (inspection.oldSizeValues.count > 0) {
        inspection.verdict = "ready to convert";
    } else if (inspection.newSizeValues.count == 0) {
        inspection.problems.push_back(
            {"no_size_fields", "holds neither an old nor a new size value in front of its texture"});
    } else if (inspection.texture && inspection.texture->Ready()) {
        inspection.verdict = "converted";
    } else {
        inspection.problems.push_back({"texture_not_ready", "converted, but the texture in it is not ready"});
    }
    // Whenever Ready() does not hold, the verdict is overwritten with "not ready", including the
    // ones set above.
    if (!inspection.Ready()) {
        inspection.verdict = "not ready";
    }
}

} // namespace

ContainerInspection InspectContainer(File& file)
{
    ContainerInspection inspection;
    inspection.length = file.Size();
    // Positions are signed 32-bit; the engine refuses larger files too.
    if (!FitsInPositions(inspection.length)) {
        inspection.problems.push_back({"too_large", kTooLargeReason});
        inspection.verdict = "not ready";
        return inspection;
    }
    Scan(file, inspection);
    inspection.scanned = true;
    // The texture is inspected only when the scan found its magic.
    if (inspection.textureMagic != 0) {
        inspection.texture = InspectDdsIn(file, inspection.textureMagic - 1);
    }
    Judge(inspection);
    return inspection;
}

ContainerInspection InspectPackedContainer(File& file, const std::filesystem::path& path)
{
    PackedInspection packed;
    packed.fileLength = file.Size();
    // The lead bytes decide the variant; an unrecognised lead is treated as the little-endian one.
    std::uint8_t lead[kPackedRecognisedEnd];
    file.ReadAt(0, lead, sizeof lead);
    packed.variant = RecognisePackedVariant(lead).value_or(PackedVariant::LittleEndian);
    packed.firstByte = lead[kPackedFirstByteOffset];

    ContainerInspection inspection;
    // A file too large for positions gets only the too_large problem; its header is never read.
    if (!FitsInPositions(packed.fileLength)) {
        inspection.problems.push_back({"too_large", kTooLargeReason});
    } else {
        try {
            packed.header = ReadPackedHeader(file, path);
            PackedContents contents(file, path);
            contents.CheckToEnd();
            inspection = InspectContainer(contents);
        } catch (const PackedFileError& error) {
            inspection.problems.push_back({"packed_damaged", "cannot be unpacked: " + error.Reason()});
        }
    }
    // Set only when empty, so a verdict from InspectContainer stands.
    if (!inspection.Ready() && inspection.verdict.empty()) {
        inspection.verdict = "not ready";
    }
    // Attached last, because the assignment from InspectContainer above replaces the whole
    // inspection.
    inspection.packed = packed;
    return inspection;
}

} // namespace kestrin::cli
