// The JPEG reader's walk through a file: markers and segments in the order
// they come (jpeg_markers), each scan's image data into coefficients
// (jpeg_entropy), and coefficients into pixels (jpeg_pixels), either as the
// scan goes (a frame coded in one interleaved scan) or after the last scan.

#include "jpeg_reader.h"

#include "jpeg_entropy.h"
#include "jpeg_format.h"
#include "jpeg_markers.h"
#include "jpeg_pixels.h"
#include "orientation.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::texture {

namespace {

using namespace jpeg;

// ---------------------------------------------------------------------------
// Before any image data: the work and the memory a picture will take.

// The work a picture may take, in blocks decoded over all its scans: this
// many for each block of the frame, and this many for each byte of the file.
// libjpeg's own progression decodes each luma block 6 times and each chroma
// block 4; the format allows a component almost 900 scans, each visiting
// every block in a few bytes of end-of-band runs, which would hold the
// reader for minutes.
constexpr std::uint64_t kBlockDecodingsPerBlock = 16;
constexpr std::uint64_t kBlockDecodingsPerByte = 8;

/// How many blocks a scan decodes: every block that holds a sample of its
/// one component, or every block of every unit of interleaved data.
std::uint64_t BlocksOfScan(const Frame& frame, const Scan& scan)
{
    if (scan.components.size() == 1) {
        const Component& component = frame.components[scan.components[0].index];
        return std::uint64_t{component.blocksWide} * component.blocksHigh;
    }
    std::uint64_t blocksPerUnit = 0;
    for (const ScanComponent& component : scan.components) {
        blocksPerUnit += frame.components[component.index].h * frame.components[component.index].v;
    }
    return std::uint64_t{frame.mcusWide} * frame.mcusHigh * blocksPerUnit;
}

/// What a frame's scans will take, counted from their headers before any
/// image data is decoded.
struct ScanWork {
    unsigned scans = 0;
    std::uint64_t blockDecodings = 0; // over all scans
    bool keepsCoefficients = false;   // until the last scan, rather than going straight into the picture
};

/// Takes the EXIF orientation of an APP1 segment, unless one came before.
void NoteOrientation(const Segment& segment, std::optional<unsigned>& orientation)
{
    if (segment.marker == kApplication1 && !orientation) {
        orientation = ReadExifOrientation(segment);
    }
}

/// Walks the scans behind the frame header, passing over their image data,
/// and takes an EXIF orientation from the segments before the first. It
/// never refuses: where a scan or a segment is damaged the decoder refuses
/// the picture in its own words, and the work counted so far stands.
ScanWork CountScanWork(Markers& markers, const Frame& frame, std::optional<unsigned>& orientation)
{
    ScanWork work;
    work.keepsCoefficients = frame.progressive;
    bool first = true;
    try {
        for (std::optional<std::uint8_t> marker = markers.Next(); marker && *marker != kEndOfImage;
             marker = markers.Next()) {
            if (*marker == kStartOfScan) {
                const Scan scan = ReadScan(markers.Read(*marker), frame);
                if (first && scan.components.size() != frame.components.size()) {
                    work.keepsCoefficients = true;
                }
                first = false;
                ++work.scans;
                work.blockDecodings += BlocksOfScan(frame, scan);
            } else if (*marker != kStartOfImage && *marker != kTemporary && !IsRestart(*marker)) {
                const Segment segment = markers.Read(*marker);
                if (first) {
                    NoteOrientation(segment, orientation);
                }
            }
        }
    } catch (const TextureError&) {
    }
    return work;
}

/// The memory decoding takes besides the file: the picture, the
/// coefficients kept until the last scan, the rows of samples, the tables.
std::uint64_t DecodingBytes(const Frame& frame, bool keepsCoefficients)
{
    constexpr std::uint64_t kTablesAndState = std::uint64_t{64} << 10;
    std::uint64_t bytes = std::uint64_t{frame.width} * frame.height * 4 + PixelRows::BytesFor(frame) + kTablesAndState;
    if (keepsCoefficients) {
        for (const Component& component : frame.components) {
            bytes += std::uint64_t{component.paddedWide} * component.paddedHigh * kBlockSize * sizeof(std::int16_t);
        }
    }
    return bytes;
}

/// Refuses, before any image data is decoded, a picture whose scans would
/// decode its blocks more often than its size and its file's length allow.
void CheckWork(const Frame& frame, const ScanWork& work, std::size_t size)
{
    std::uint64_t paddedBlocks = 0;
    for (const Component& component : frame.components) {
        paddedBlocks += std::uint64_t{component.paddedWide} * component.paddedHigh;
    }
    const std::uint64_t allowed = kBlockDecodingsPerBlock * paddedBlocks + kBlockDecodingsPerByte * size;
    if (work.blockDecodings > allowed) {
        throw TextureError("the JPEG picture needs too much work to decode: its " + std::to_string(work.scans) +
                           " scans would decode its " + std::to_string(paddedBlocks) + " blocks " +
                           std::to_string(work.blockDecodings) + " times in all, more than the " +
                           std::to_string(allowed) + " times allowed for a picture of its size and length");
    }
}

// ---------------------------------------------------------------------------
// Decoding.

constexpr std::uint8_t kAdobeUntransformed = 0; // three components are R, G and B

class Decoder {
public:
    Decoder(const std::uint8_t* bytes, std::size_t size, unsigned orientation)
        : bytes_(bytes), size_(size), orientation_(orientation)
    {
    }

    Image Decode()
    {
        Markers markers(bytes_, size_);
        bool ended = false;
        while (!ended) {
            const std::optional<std::uint8_t> marker = markers.Next();
            if (!marker) {
                break; // the end of the file stands for the end of the image
            }
            ended = *marker == kEndOfImage;
            if (!ended) {
                Take(*marker, markers);
            }
        }
        return Finish(ended);
    }

private:
    /// Takes the segment (or the scan) of one marker.
    void Take(std::uint8_t marker, Markers& markers)
    {
        switch (marker) {
        case kBaseline:
        case kExtended:
        case kProgressive:
            if (frame_) {
                ThrowDamaged("it has two frame headers");
            }
            StartFrame(markers.Read(marker));
            return;
        case kHuffmanTables:
            ReadHuffmanTables(markers.Read(marker), tables_);
            return;
        case kQuantisationTables:
            ReadQuantisationTables(markers.Read(marker), tables_);
            return;
        case kRestartInterval:
            ReadRestartInterval(markers.Read(marker), tables_);
            return;
        case kApplication0:
        case kAdobe: {
            const Segment segment = markers.Read(marker);
            if (!scanSeen_) {
                ReadColourMark(segment, colourMarks_);
            }
            return;
        }
        case kStartOfScan: {
            const Segment segment = markers.Read(marker);
            if (!frame_) {
                ThrowDamaged("its image data comes before its frame header");
            }
            scanSeen_ = true;
            const Scan scan = ReadScan(segment, *frame_);
            if (frame_->progressive) {
                CheckProgression(*frame_, scan, states_);
            }
            markers.MoveTo(DecodeScan(scan, markers.Position()));
            return;
        }
        case kStartOfImage:
            ThrowDamaged("it has a second start-of-image marker");
        case kTemporary:
            return;
        default:
            RefuseKind(marker);
            if (IsRestart(marker)) {
                return; // outside a scan it marks nothing
            }
            if ((marker >= kApplication0 && marker <= kApplication15) || marker == kComment ||
                marker == kNumberOfLines) {
                markers.Read(marker);
                return;
            }
            ThrowDamaged("it holds marker " + Hex(marker) + ", which does not exist");
        }
    }

    void StartFrame(const Segment& segment)
    {
        frame_ = ReadFrame(segment);
        // Every block takes at least a bit of image data (its DC difference)
        // in a progressive picture and two (and its end-of-block) in any other:
        // a picture whose file cannot hold that much is refused before its
        // memory is taken.
        std::uint64_t blocks = 0;
        for (const Component& component : frame_->components) {
            blocks += std::uint64_t{component.blocksWide} * component.blocksHigh;
        }
        const std::uint64_t bitsPerBlock = frame_->progressive ? 1 : 2;
        if (blocks * bitsPerBlock > std::uint64_t{size_} * 8) {
            ThrowCutOff("its " + std::to_string(size_) + " bytes cannot hold the image data of " +
                        std::to_string(frame_->width) + " x " + std::to_string(frame_->height) + " pixels");
        }
        states_.resize(frame_->components.size());
        for (ComponentState& state : states_) {
            state.lowestBit.fill(-1);
        }
    }

    /// Decodes the scan whose image data starts at `at`; the position behind it.
    std::size_t DecodeScan(const Scan& scan, std::size_t at)
    {
        const Frame& frame = *frame_;
        // A frame coded in one interleaved scan goes straight into the
        // picture; any other keeps its coefficients until its last scan.
        const bool firstScan = !streamed_ && std::none_of(states_.begin(), states_.end(),
                                                          [](const ComponentState& state) { return state.scanned; });
        streamed_ = !frame.progressive && firstScan && scan.components.size() == frame.components.size();
        for (const ScanComponent& component : scan.components) {
            ComponentState& state = states_[component.index];
            const Component& frameComponent = frame.components[component.index];
            if (!frame.progressive && state.scanned) {
                ThrowDamaged("component " + std::to_string(frameComponent.id) + " has image data in two scans");
            }
            if (!state.scanned) {
                StartComponent(frameComponent, state);
            }
        }
        if (streamed_) {
            AllocateImage();
            rows_ = std::make_unique<PixelRows>(frame, Model(), *placement_, image_);
        }
        return DecodeScanData(bytes_, size_, at, scan, {frame, tables_, states_, streamed_ ? rows_.get() : nullptr});
    }

    /// A component's first scan: its quantisation table is taken as it is
    /// now, and its coefficients are kept unless they go straight into the picture.
    void StartComponent(const Component& component, ComponentState& state)
    {
        if (!tables_.quantisationDefined[component.quantTable]) {
            ThrowDamaged("component " + std::to_string(component.id) + " uses quantisation table " +
                         std::to_string(component.quantTable) + ", which is not defined");
        }
        state.quantisation = tables_.quantisation[component.quantTable];
        state.scanned = true;
        if (!streamed_) {
            state.coefficients.assign(std::size_t{component.paddedWide} * component.paddedHigh * kBlockSize, 0);
        }
    }

    /// What three components hold, decided as libjpeg decides it, from the
    /// segments before the first scan: a JFIF segment means YCbCr, whatever
    /// else the file says; otherwise Adobe's segment decides (transform 0 is
    /// RGB, any other YCbCr); otherwise components named R, G and B are RGB,
    /// and any others YCbCr.
    ColourModel Model() const
    {
        if (frame_->components.size() == 1) {
            return ColourModel::Grey;
        }
        if (colourMarks_.jfif) {
            return ColourModel::YCbCr;
        }
        if (colourMarks_.adobeTransform) {
            return *colourMarks_.adobeTransform == kAdobeUntransformed ? ColourModel::Rgb : ColourModel::YCbCr;
        }
        const auto& c = frame_->components;
        return c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B' ? ColourModel::Rgb : ColourModel::YCbCr;
    }

    /// The picture, upright as its EXIF orientation says.
    void AllocateImage()
    {
        placement_.emplace(frame_->width, frame_->height, orientation_);
        image_.width = placement_->Width();
        image_.height = placement_->Height();
        image_.rgba.resize(std::size_t{frame_->width} * frame_->height * 4);
    }

    Image Finish(bool ended)
    {
        CheckWhole(ended);
        if (streamed_) {
            return std::move(image_);
        }
        // The kept coefficients, a row of units at a time.
        AllocateImage();
        PixelRows rows(*frame_, Model(), *placement_, image_);
        for (std::uint32_t uy = 0; uy < frame_->mcusHigh; ++uy) {
            for (std::size_t c = 0; c < states_.size(); ++c) {
                const Component& component = frame_->components[c];
                const ComponentState& state = states_[c];
                for (unsigned by = 0; by < component.v; ++by) {
                    const std::size_t blockRow = std::size_t{uy} * component.v + by;
                    for (std::uint32_t bx = 0; bx < component.paddedWide; ++bx) {
                        const std::int16_t* block =
                            state.coefficients.data() + (blockRow * component.paddedWide + bx) * kBlockSize;
                        WriteBlock(block, state.quantisation, rows.Block(c, bx, by), rows.Stride(c));
                    }
                }
            }
            rows.FinishUnitRow();
        }
        return std::move(image_);
    }

    /// Refuses a picture that ended (at its end-of-image marker, or at the
    /// end of the file) before its frame header or before every component's image data.
    void CheckWhole(bool ended) const
    {
        if (!frame_) {
            if (!ended) {
                ThrowCutOff("it ends before its frame header");
            }
            ThrowDamaged("it has no frame header");
        }
        for (std::size_t c = 0; c < states_.size(); ++c) {
            const ComponentState& state = states_[c];
            if (!state.scanned || (frame_->progressive && state.lowestBit[0] < 0)) {
                if (!ended) {
                    ThrowCutOff("it ends before its image data is whole");
                }
                ThrowDamaged("component " + std::to_string(frame_->components[c].id) + " has no image data");
            }
        }
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    unsigned orientation_;
    std::optional<UprightPlacement> placement_;
    Tables tables_;
    ColourMarks colourMarks_;
    bool scanSeen_ = false; // markers behind the first scan say nothing of colour
    std::optional<Frame> frame_;
    std::vector<ComponentState> states_;
    bool streamed_ = false;
    Image image_;
    std::unique_ptr<PixelRows> rows_;
};

} // namespace

bool IsJpeg(const std::uint8_t* bytes, std::size_t size)
{
    return StartsWithStartOfImage(bytes, size);
}

JpegHeader ReadJpegHeader(const std::uint8_t* bytes, std::size_t size)
{
    Markers markers(bytes, size);
    std::optional<unsigned> orientation;
    for (;;) {
        const std::optional<std::uint8_t> marker = markers.Next();
        if (!marker || *marker == kEndOfImage) {
            ThrowCutOff("it ends before its frame header");
        }
        if (*marker == kStartOfScan) {
            ThrowDamaged("its image data comes before its frame header");
        }
        RefuseKind(*marker);
        if (*marker == kBaseline || *marker == kExtended || *marker == kProgressive) {
            const Frame frame = ReadFrame(markers.Read(*marker));
            const ScanWork work = CountScanWork(markers, frame, orientation);
            CheckWork(frame, work, size);
            JpegHeader header;
            header.width = frame.width;
            header.height = frame.height;
            header.components = static_cast<unsigned>(frame.components.size());
            header.progressive = frame.progressive;
            header.orientation = orientation.value_or(kUpright);
            header.decodingBytes = DecodingBytes(frame, work.keepsCoefficients);
            return header;
        }
        if (*marker != kStartOfImage && *marker != kTemporary && !IsRestart(*marker)) {
            NoteOrientation(markers.Read(*marker), orientation);
        }
    }
}

Image DecodeJpeg(const std::uint8_t* bytes, std::size_t size, const JpegHeader& header)
{
    Image image = Decoder(bytes, size, header.orientation).Decode();
    const UprightPlacement upright(header.width, header.height, header.orientation);
    if (image.width != upright.Width() || image.height != upright.Height()) {
        throw TextureError("the JPEG picture was read with another header than its own");
    }
    return image;
}

} // namespace kestrin::texture
