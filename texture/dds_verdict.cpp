/*
 * Judges a DDS texture against the face texture. HeaderFault first checks the raw bytes in an
 * order that never reads past what is there. The DdsHead overload of InspectDds then decodes the
 * fields and lists each difference from the face's one shape: its side, legacy DXT5 and a single
 * level. MeasureSurfaces compares the file's length with the length the header describes. A fault
 * goes into `malformation` and stops the checks behind it, while a difference only joins
 * `differences`, so a file can be well-formed yet not Ready. TextureSummary turns the result into
 * a few words.
 */
#include "dds_verdict.h"

#include "face_texture.h"
#include "picture/picture_file.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace kestrin::texture {

namespace {

constexpr std::uint32_t kFaceSide = kFaceTextureSide;

// Turns the words Dxt5VariantOf gives into a finding; nothing when it finds no mark.
std::optional<Finding> Dxt5Variant(const dds::Header& header)
{
    if (auto what = Dxt5VariantOf(header)) {
        return Finding{"dxt5_variant", "labelled DXT5 but holds " + *what + ", not plain DXT5"};
    }
    return std::nullopt;
}

/// The differences that the header alone shows.
std::vector<Finding> HeaderDifferences(const dds::Header& header, const DdsFormat& format, std::uint32_t mipCount)
{
    const bool dx10 = HasDx10Header(header);
    std::vector<Finding> differences;
    // Each check stands on its own, so one file can collect several. mipCount already counts 0 as
    // 1, so a header of 0 or 1 levels adds nothing here.
    if (mipCount > 1) {
        differences.push_back(
            {"mip_maps", "mip maps are left on (" + std::to_string(mipCount) + " levels); export without mip maps"});
    }
    if (!format.dxt5) {
        differences.push_back({"format", format.name + " instead of DXT5"});
    }
    if (header.width != kFaceSide || header.height != kFaceSide) {
        differences.push_back(
            {"dimensions", SizeText(header.width, header.height) + " instead of " + SizeText(kFaceSide, kFaceSide)});
    }
    if (dx10) {
        differences.push_back({"dx10_header", "has a DX10 extended header, which older games can't read (sRGB "
                                              "exports from newer tools write one); export as legacy DXT5"});
    }
    // Variant marks are looked for only in legacy DXT5, the same rule FindDdsTopLevel keeps when
    // it reads the picture.
    if (format.dxt5 && !dx10) {
        if (auto variant = Dxt5Variant(header)) {
            differences.push_back(*variant);
        }
    }
    return differences;
}

/// Why decoded headers cannot be trusted: their own sizes are not the format's.
std::optional<Finding> SizeFieldFault(const dds::Header& header)
{
    if (header.size != dds::kHeaderSize) {
        return Finding{"header_size", "the header size is " + std::to_string(header.size) + ", not 124"};
    }
    if (header.pixelFormat.size != dds::kPixelFormatSize) {
        return Finding{"pixel_format_size",
                       "the pixel-format size is " + std::to_string(header.pixelFormat.size) + ", not 32"};
    }
    return std::nullopt;
}

/// Why the magic and headers cannot be trusted, checked in the order that
/// reads nothing unchecked: length, magic, sizes.
std::optional<Finding> HeaderFault(const std::uint8_t* head, std::int64_t readable, std::int64_t length)
{
    // `readable` is what can be read and `length` what the file holds. The checks use `readable`,
    // while the messages report `length`.
    if (readable < static_cast<std::int64_t>(kDdsMagicBytes)) {
        return Finding{"too_short", std::to_string(length) + " bytes are too few for a DDS texture"};
    }
    if (!IsDds(head, static_cast<std::size_t>(readable))) {
        return Finding{"not_dds", "not a DDS texture: it does not start with \"DDS \""};
    }
    // The header is decoded only once the magic and the plain header's bytes are known to be
    // there. The DX10 check needs the decoded FourCC, so it comes last.
    if (readable < static_cast<std::int64_t>(dds::kPlainSurfacesOffset)) {
        return Finding{"truncated_header", "the DDS header is cut off: " + std::to_string(length) + " bytes of " +
                                               std::to_string(dds::kPlainSurfacesOffset)};
    }
    const auto header = DecodeDdsHeader(head + dds::kHeaderOffset);
    if (auto fault = SizeFieldFault(header)) {
        return fault;
    }
    if (HasDx10Header(header) && readable < static_cast<std::int64_t>(dds::kDx10SurfacesOffset)) {
        return Finding{"truncated_header", "the DX10 extended header is cut off: " + std::to_string(length) +
                                               " bytes of " + std::to_string(dds::kDx10SurfacesOffset)};
    }
    return std::nullopt;
}

/// Why the surfaces the header describes cannot be there; sets the expected
/// length, and notes bytes left over behind the surfaces.
std::optional<Finding> MeasureSurfaces(const dds::Header& header, const DdsFormat& format, DdsInspection& inspection)
{
    // Checked first, so neither LongestMipChain nor DdsChainBytes is asked about a texture with an
    // empty side.
    if (header.width == 0 || header.height == 0) {
        return Finding{"zero_size", "the header gives a width or height of 0"};
    }
    const std::uint32_t longestChain = LongestMipChain(header.width, header.height);
    if (inspection.mipCount > longestChain) {
        return Finding{"mip_count", std::to_string(inspection.mipCount) + " mip levels are more than a " +
                                        SizeText(header.width, header.height) + " texture can have (" +
                                        std::to_string(longestChain) + ")"};
    }
    if (format.blockBytes == 0 && format.pixelBits == 0) {
        return std::nullopt; // an unknown layout: its surfaces cannot be measured
    }
    // The same offset DdsHead::SurfacesOffset gives, chosen by the FourCC alone.
    const std::uint64_t headerLength = HasDx10Header(header) ? dds::kDx10SurfacesOffset : dds::kPlainSurfacesOffset;
    inspection.expectedLength = DdsChainBytes(format, headerLength, header.width, header.height, inspection.mipCount);
    const auto actual = static_cast<std::uint64_t>(inspection.length);
    // An expected length beyond 64 bits counts as too short as well, since no file can hold it.
    if (!inspection.expectedLength || actual < *inspection.expectedLength) {
        const std::string described =
            inspection.expectedLength ? std::to_string(*inspection.expectedLength) : "more than any file can hold";
        return Finding{"truncated_surfaces", "the file is " + std::to_string(inspection.length) +
                                                 " bytes, too short for the surfaces its header describes (" +
                                                 described + ")"};
    }
    // Extra bytes are only a difference, not a fault: the texture stays well-formed.
    if (actual > *inspection.expectedLength) {
        inspection.differences.push_back({"leftover_bytes", std::to_string(actual - *inspection.expectedLength) +
                                                                " bytes left over behind the surfaces"});
    }
    return std::nullopt;
}

} // namespace

DdsInspection InspectDds(const std::uint8_t* head, std::size_t available, std::int64_t length)
{
    // Only bytes that lie within both the buffer and the file are read, so a buffer longer than
    // the file lends no bytes the file lacks.
    const std::int64_t readable = std::min<std::int64_t>(static_cast<std::int64_t>(available), length);
    if (auto fault = HeaderFault(head, readable, length)) {
        DdsInspection inspection;
        // On a fault nothing is decoded: headerDecoded stays false, and only the length and the
        // finding are set.
        inspection.length = length;
        inspection.malformation = std::move(fault);
        return inspection;
    }
    // The checks above leave the headers readable.
    return InspectDds(ReadDdsHead(head, static_cast<std::size_t>(readable)), length);
}

DdsInspection InspectDds(const DdsHead& dds, std::int64_t length)
{
    DdsInspection inspection;
    inspection.length = length;
    // Checked again here because this overload is also called directly, with headers that
    // ReadDdsHead read leniently and whose size fields are unchecked.
    inspection.malformation = SizeFieldFault(dds.header);
    if (inspection.malformation) {
        return inspection;
    }
    const dds::Header& header = dds.header;
    const DdsFormat format = DescribeDdsFormat(dds);
    inspection.headerDecoded = true;
    inspection.width = header.width;
    inspection.height = header.height;
    inspection.mipCount = std::max<std::uint32_t>(header.mipMapCount, 1);
    inspection.format = format.name;
    if ((header.pixelFormat.flags & dds::kPixelFourCc) != 0) {
        inspection.fourCc = FourCcText(header.pixelFormat.fourCc);
    }
    if (dds.dx10) {
        inspection.dxgiFormat = dds.dx10->dxgiFormat;
    }
    // Runs before MeasureSurfaces because it assigns the whole vector. MeasureSurfaces then
    // appends leftover_bytes, which would be overwritten if the order were reversed.
    inspection.differences = HeaderDifferences(header, format, inspection.mipCount);
    inspection.malformation = MeasureSurfaces(header, format, inspection);
    return inspection;
}

std::string TextureSummary(const DdsInspection& texture)
{
    if (!texture.headerDecoded) {
        // Both InspectDds overloads set a malformation whenever headerDecoded stays false. Only
        // too_short and not_dds mean the magic is absent; every other code was found behind a DDS
        // magic.
        const bool dds = texture.malformation && texture.malformation->code != "not_dds" &&
                         texture.malformation->code != "too_short";
        return dds ? "DDS texture with a broken header" : "not a DDS texture";
    }
    return "DDS texture, " + SizeText(texture.width, texture.height) + ", " + texture.format + ", " +
           std::to_string(texture.mipCount) + (texture.mipCount == 1 ? " mip level" : " mip levels");
}

} // namespace kestrin::texture
