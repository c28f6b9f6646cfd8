/*
 * Turns a scan's Huffman-coded image data into 8×8 blocks of coefficients. DecodeScanData walks
 * the scan's units row by row and passes restart markers between intervals. DecodeUnit hands each
 * block to a BlockDecoder, which reads its bits from a BitReader. BlockDecoder picks sequential,
 * DC first, DC refining, AC first or AC refining decoding from the scan header. It writes either
 * into PixelRows, through a zeroed array and WriteBlock, or into the component's kept
 * coefficients. DC predictions and the end-of-band run carry from block to block and are reset at
 * each restart. CheckProgression separately checks a progressive scan against lowestBit and
 * records what it sends.
 */
#include "jpeg_entropy.h"

#include <string>

namespace kestrin::texture::jpeg {

namespace {

/// The bits of a scan's image data, most significant first, with stuffed
/// zeros taken out. It stops at a marker or the end of the file, and a
/// decoder that takes bits beyond that gets an error, not made-up bits.
class BitReader {
public:
    // `at` is the first byte of image data; the bit buffer starts empty.
    BitReader(const std::uint8_t* bytes, std::size_t size, std::size_t at) : bytes_(bytes), size_(size), at_(at) {}

    // Looks at the next 16 bits without using them; with Skip, a caller can look ahead and then
    // take only the bits it used.
    std::uint32_t Peek16()
    {
        Fill(16);
        // The held bits sit in the low `count_` bits of bits_, oldest highest, so the oldest 16
        // are those above the remaining count_ - 16.
        return static_cast<std::uint32_t>(bits_ >> (count_ - 16)) & 0xFFFF;
    }

    void Skip(unsigned n)
    {
        // Skip does not fill, so `n` must not exceed the bits Peek16 or Bits just made sure of.
        count_ -= n;
        // Made-up bits are the newest held, so dropping below `padding_` means some were used.
        // With 20 bits held, 16 of them padding, 4 can be skipped; skipping 5 leaves 15 < 16 and
        // fails.
        if (count_ < padding_) {
            Overrun();
        }
    }

    /// The next n bits (0 to 16) as a number.
    std::uint32_t Bits(unsigned n)
    {
        // A zero-size value reads no bits at all.
        if (n == 0) {
            return 0;
        }
        Fill(n);
        const auto value = static_cast<std::uint32_t>(bits_ >> (count_ - n)) & ((1u << n) - 1);
        Skip(n);
        return value;
    }

    bool Bit() { return Bits(1) != 0; }

    /// An n-bit number that codes a signed value: with its first bit clear it is negative.
    std::int32_t Signed(unsigned n)
    {
        if (n == 0) {
            return 0;
        }
        const auto value = static_cast<std::int32_t>(Bits(n));
        // Values below 2^(n-1) map to -(2^n - 1) + value. For n = 3, bits 010 give 2 - 8 + 1 = -5;
        // bits 110 give 6.
        return value < (1 << (n - 1)) ? value - (1 << n) + 1 : value;
    }

    /// Leaves the bits of the interval that ends here and passes the restart
    /// marker that must follow, RSTn with n = `number`.
    void Restart(unsigned number)
    {
        // The bits still held belong to the interval that ends here and are dropped.
        bits_ = 0;
        count_ = 0;
        padding_ = 0;
        stopped_ = false;
        while (at_ < size_ && bytes_[at_] != kMarkerPrefix) {
            ++at_;
        }
        // A 0xFF that a stuffed zero makes a data byte is not a marker, so the search resumes
        // after that zero.
        while (at_ < size_ && StuffedZeroBehind(at_) != 0) {
            // Image data of the interval that its blocks did not need.
            for (at_ = StuffedZeroBehind(at_) + 1; at_ < size_ && bytes_[at_] != kMarkerPrefix; ++at_) {
            }
        }
        // Fill bytes of 0xFF before the marker code are passed.
        while (at_ < size_ && bytes_[at_] == kMarkerPrefix) {
            ++at_;
        }
        if (at_ >= size_) {
            ThrowCutOff("its image data ends early");
        }
        // `number` cycles 0 to 7, so the marker must be exactly the next RSTn in turn.
        if (bytes_[at_] != kRestart0 + number) {
            ThrowDamaged("restart marker RST" + std::to_string(number) + " is missing; " + Hex(bytes_[at_]) +
                    " stands in its place");
        }
        // Steps past the code so that decoding resumes at the new interval's first data byte.
        ++at_;
    }

    /// Where the bytes not yet read start.
    std::size_t Position() const { return at_; }

private:
    void Fill(int n)
    {
        // Tops the buffer up to 57 to 64 bits, whole bytes at a time. Since count_ is at most 56
        // before a byte is added, it never passes 64: 50 bits become 58.
        while (count_ < n || count_ <= 56) {
            std::uint8_t byte = 0;
            if (!stopped_) {
                if (at_ < size_ && bytes_[at_] != kMarkerPrefix) {
                    byte = bytes_[at_++];
                } else if (const std::size_t zero = StuffedZeroBehind(at_); zero != 0) {
                    byte = kMarkerPrefix;
                    at_ = zero + 1;
                } else {
                    // From here on, zero bytes are fed and counted as padding. A look-ahead past
                    // the end then still works, and only using those bits fails, in Skip.
                    stopped_ = true; // a marker, or the end of the file
                }
            }
            if (stopped_) {
                padding_ += 8;
            }
            // The shift cannot lose a held bit, because at most 64 are ever held.
            bits_ = bits_ << 8 | byte;
            count_ += 8;
        }
    }

    /// Where the stuffed zero stands that makes the 0xFF at `at` a data
    /// byte, fill bytes between them passed over as other decoders do; 0
    /// when a marker or the end of the file follows.
    std::size_t StuffedZeroBehind(std::size_t at) const
    {
        while (at < size_ && bytes_[at] == kMarkerPrefix) {
            ++at;
        }
        // A zero at the position behind the 0xFF run marks stuffing; anything else is a marker
        // code or the end.
        return at < size_ && bytes_[at] == kStuffedZero ? at : 0;
    }

    [[noreturn]] void Overrun() const
    {
        std::size_t at = at_;
        while (at < size_ && bytes_[at] == kMarkerPrefix) {
            ++at;
        }
        // Nothing but 0xFF bytes up to the end means the file stops mid-scan; a marker code there
        // means the data itself is short.
        if (at >= size_) {
            ThrowCutOff("its image data ends early");
        }
        ThrowDamaged("a scan's image data ends before its last block");
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_;
    std::uint64_t bits_ = 0;
    int count_ = 0;   // bits held, the last `padding_` of them made up
    int padding_ = 0;
    bool stopped_ = false;
};

const HuffmanTable& DefinedTable(const std::array<HuffmanTable, kTableIds>& tables, unsigned id, const char* kind)
{
    // Refusing an undefined table here keeps the decoder from ever decoding with an empty table.
    if (!tables[id].Defined()) {
        ThrowDamaged(std::string("a scan uses ") + kind + " Huffman table " + std::to_string(id) +
                     ", which is not defined");
    }
    return tables[id];
}

/// Decodes one block of a scan, of whatever kind the scan is, into the
/// picture's rows or into the block's kept coefficients.
class BlockDecoder {
public:
    BlockDecoder(const ScanTarget& target, const Scan& scan) : target_(target), scan_(scan)
    {
        const bool progressive = target.frame.progressive;
        const bool dc = scan.spectralStart == 0;
        const bool refining = scan.approximationHigh != 0;
        for (const ScanComponent& component : scan.components) {
            // Progressive DC refinement reads raw bits and needs no table; progressive DC scans
            // need no AC table and AC scans no DC table. Unneeded tables stay null, so leaving
            // them undefined is no error.
            const bool needsDc = !progressive || (dc && !refining);
            const bool needsAc = !progressive || !dc;
            dcTables_.push_back(needsDc ? &DefinedTable(target.tables.dc, component.dcTable, "DC") : nullptr);
            acTables_.push_back(needsAc ? &DefinedTable(target.tables.ac, component.acTable, "AC") : nullptr);
        }
    }

    // An end-of-band run never carries across a restart marker.
    void Restart() { endOfBandRun_ = 0; }

    void Block(BitReader& bits, std::size_t s, std::uint32_t x, std::uint32_t y, unsigned rowInUnit)
    {
        const ScanComponent& component = scan_.components[s];
        ComponentState& state = target_.states[component.index];
        // Straight to pixels: each block is decoded into a fresh zeroed array and written at once;
        // nothing is kept.
        if (target_.rows != nullptr) {
            std::array<std::int16_t, kBlockSize> coefficients{};
            Sequential(bits, s, state, coefficients.data());
            WriteBlock(coefficients.data(), state.quantisation, target_.rows->Block(component.index, x, rowInUnit),
                       target_.rows->Stride(component.index));
            return;
        }
        const Component& frameComponent = target_.frame.components[component.index];
        // Kept blocks lie row by row in units of 64 coefficients, `paddedWide` blocks to a row.
        std::int16_t* block =
            state.coefficients.data() + (std::size_t{y} * frameComponent.paddedWide + x) * kBlockSize;
        if (!target_.frame.progressive) {
            Sequential(bits, s, state, block);
        } else if (scan_.spectralStart == 0) {
            if (scan_.approximationHigh == 0) {
                // A first DC scan stores the value shifted up by the point transform: with
                // approximationLow 1, a DC of 5 is kept as 10.
                block[0] = Clamp16(Dc(bits, s, state) * (1 << scan_.approximationLow));
            } else if (bits.Bit()) {
                // A DC refinement sends one raw bit per block, set into bit approximationLow.
                block[0] = static_cast<std::int16_t>(block[0] | 1 << scan_.approximationLow);
            }
        } else if (scan_.approximationHigh == 0) {
            AcFirst(bits, s, block);
        } else {
            AcRefine(bits, s, block);
        }
    }

private:
    std::int32_t Dc(BitReader& bits, std::size_t s, ComponentState& state)
    {
        const unsigned size = dcTables_[s]->Decode(bits);
        if (size > kMostDcBits) {
            ThrowDamaged("a DC difference of " + std::to_string(size) + " bits, more than 8-bit samples can have");
        }
        // The prediction carries from block to block of a component and is checked in 32 bits
        // before it is stored in 16.
        state.dcPrediction += bits.Signed(size);
        if (state.dcPrediction < -32768 || state.dcPrediction > 32767) {
            ThrowDamaged("a DC coefficient goes beyond 16 bits");
        }
        return state.dcPrediction;
    }

    /// The size and run of an AC coefficient's code, the size checked.
    std::uint8_t AcCode(BitReader& bits, std::size_t s)
    {
        const std::uint8_t code = acTables_[s]->Decode(bits);
        // The code's low four bits are the coefficient's size; the high four are the run of zeros
        // before it.
        if ((code & 15) > kMostAcBits) {
            ThrowDamaged("an AC coefficient of " + std::to_string(code & 15) +
                         " bits, more than 8-bit samples can have");
        }
        return code;
    }

    [[noreturn]] static void PastBand()
    {
        ThrowDamaged("a block's coefficients run past the end of their band");
    }

    void Sequential(BitReader& bits, std::size_t s, ComponentState& state, std::int16_t* block)
    {
        block[0] = static_cast<std::int16_t>(Dc(bits, s, state));
        for (unsigned k = 1; k < kBlockSize;) {
            const std::uint8_t code = AcCode(bits, s);
            const unsigned run = code >> 4;
            const unsigned size = code & 15;
            if (size == 0) {
                // Size 0 with run 15 stands for sixteen zeros; any other size-0 code ends the
                // block.
                if (run != 15) {
                    break; // end of block
                }
                k += 16; // sixteen zeros
                continue;
            }
            k += run;
            if (k >= kBlockSize) {
                PastBand();
            }
            // `k` counts in zigzag order; kZigzag puts the coefficient in natural order.
            block[kZigzag[k++]] = static_cast<std::int16_t>(bits.Signed(size));
        }
    }

    void AcFirst(BitReader& bits, std::size_t s, std::int16_t* block)
    {
        // An end-of-band run still pending means this block has no coefficients in the band.
        if (endOfBandRun_ > 0) {
            --endOfBandRun_;
            return;
        }
        const std::int32_t scale = 1 << scan_.approximationLow;
        for (unsigned k = scan_.spectralStart; k <= scan_.spectralEnd;) {
            const std::uint8_t code = AcCode(bits, s);
            const unsigned run = code >> 4;
            const unsigned size = code & 15;
            if (size == 0) {
                if (run != 15) {
                    // The run counts the blocks after this one: with run 2 and extra bits 01 it is
                    // 4 - 1 + 1 = 4 further blocks, five with this one.
                    endOfBandRun_ = (1u << run) - 1 + bits.Bits(run);
                    return;
                }
                k += 16;
                continue;
            }
            k += run;
            if (k > scan_.spectralEnd) {
                PastBand();
            }
            block[kZigzag[k++]] = Clamp16(bits.Signed(size) * scale);
        }
    }

    /// Adds the next bit to a coefficient that is not zero.
    void Refine(BitReader& bits, std::int16_t& coefficient) const
    {
        const std::int32_t bit = 1 << scan_.approximationLow;
        // The bit is read for every non-zero coefficient, whether or not it changes it; a set bit
        // adds 2^approximationLow to the magnitude and keeps the sign, unless that bit is set
        // already.
        if (bits.Bit() && (coefficient & bit) == 0) {
            coefficient = Clamp16(coefficient + (coefficient >= 0 ? bit : -bit));
        }
    }

    void AcRefine(BitReader& bits, std::size_t s, std::int16_t* block)
    {
        const std::int32_t bit = 1 << scan_.approximationLow;
        unsigned k = scan_.spectralStart;
        const unsigned end = scan_.spectralEnd;
        if (endOfBandRun_ == 0) {
            for (; k <= end; ++k) {
                const std::uint8_t code = AcCode(bits, s);
                unsigned zeros = code >> 4;
                const unsigned size = code & 15;
                std::int32_t value = 0;
                if (size != 0) {
                    // A refining scan adds new coefficients only of magnitude 2^approximationLow,
                    // with their sign in the next bit.
                    if (size != 1) {
                        ThrowDamaged("a refining scan gives a new coefficient of " + std::to_string(size) + " bits");
                    }
                    value = bits.Bit() ? bit : -bit;
                } else if (zeros != 15) {
                    // Unlike AcFirst, this run includes the current block: the rest of its band is
                    // refined below, where the run is counted down.
                    endOfBandRun_ = (1u << zeros) + bits.Bits(zeros);
                    break;
                }
                // Skip `zeros` coefficients that are zero (a 15 with no value: sixteen),
                // refining those that are not on the way.
                for (; k <= end; ++k) {
                    std::int16_t& coefficient = block[kZigzag[k]];
                    if (coefficient != 0) {
                        Refine(bits, coefficient);
                    } else if (zeros == 0) {
                        break;
                    } else {
                        --zeros;
                    }
                }
                if (value != 0) {
                    // A new value with the band used up cannot be placed.
                    if (k > end) {
                        PastBand();
                    }
                    block[kZigzag[k]] = static_cast<std::int16_t>(value);
                }
            }
        }
        // Reached after an end-of-band code in this block or with a run pending from earlier ones;
        // `k` still points at the first coefficient not yet handled.
        if (endOfBandRun_ > 0) {
            // The rest of the band has no new coefficients: only refinements.
            for (; k <= end; ++k) {
                std::int16_t& coefficient = block[kZigzag[k]];
                if (coefficient != 0) {
                    Refine(bits, coefficient);
                }
            }
            --endOfBandRun_;
        }
    }

    const ScanTarget& target_;
    const Scan& scan_;
    std::vector<const HuffmanTable*> dcTables_;
    std::vector<const HuffmanTable*> acTables_;
    // Shared by the scan's blocks; Restart clears it.
    std::uint32_t endOfBandRun_ = 0;
};

/// Decodes the blocks of unit (ux, uy) of a scan: a block of a scan of one
/// component, every component's blocks of a unit of interleaved data.
void DecodeUnit(BlockDecoder& decode, BitReader& bits, const Scan& scan, const Frame& frame, std::uint32_t ux,
                std::uint32_t uy)
{
    // A scan of one component codes one block per unit and ignores sampling factors. An
    // interleaved scan codes h × v blocks of each component per unit: with h = v = 2, unit (3, 1)
    // gives blocks x 6 to 7, y 2 to 3.
    const bool single = scan.components.size() == 1;
    for (std::size_t s = 0; s < scan.components.size(); ++s) {
        const Component& frameComponent = frame.components[scan.components[s].index];
        const unsigned across = single ? 1 : frameComponent.h;
        const unsigned down = single ? 1 : frameComponent.v;
        for (unsigned by = 0; by < down; ++by) {
            for (unsigned bx = 0; bx < across; ++bx) {
                const std::uint32_t x = ux * across + bx;
                const std::uint32_t y = uy * down + by;
                // `by` is the block's row within its unit, which PixelRows uses to place it.
                decode.Block(bits, s, x, y, by);
            }
        }
    }
}

} // namespace

void CheckProgression(const Frame& frame, const Scan& scan, std::vector<ComponentState>& states)
{
    const unsigned start = scan.spectralStart;
    const unsigned end = scan.spectralEnd;
    const bool dc = start == 0;
    // DC scans cover only coefficient 0 and may interleave components; AC scans take one component
    // and a band within 1 to 63.
    if ((dc && end != 0) || (!dc && (end < start || end >= kBlockSize || scan.components.size() != 1))) {
        ThrowDamaged("a scan of coefficients " + std::to_string(start) + " to " + std::to_string(end) + " of " +
                     std::to_string(scan.components.size()) +
                     " components cannot be part of a progressive picture");
    }
    if (scan.approximationLow > kMostPointTransform ||
        (scan.approximationHigh != 0 && scan.approximationHigh != scan.approximationLow + 1)) {
        ThrowDamaged("a scan's successive approximation goes from bit " + std::to_string(scan.approximationHigh) +
                     " to bit " + std::to_string(scan.approximationLow));
    }
    for (const ScanComponent& component : scan.components) {
        ComponentState& state = states[component.index];
        const std::string name = "component " + std::to_string(frame.components[component.index].id);
        // lowestBit[0] below zero means no DC scan of the component has come yet.
        if (!dc && state.lowestBit[0] < 0) {
            ThrowDamaged("a scan of " + name + "'s AC coefficients comes before its DC coefficients");
        }
        for (unsigned k = start; k <= end; ++k) {
            const int sent = state.lowestBit[k];
            // A first scan needs nothing sent before; a refinement needs the last point transform
            // to equal its approximationHigh. After a DC scan with approximationLow 1, a
            // refinement from 1 to 0 passes; a second one from 1 fails, as 0 is recorded.
            if (scan.approximationHigh == 0 ? sent >= 0 : sent != static_cast<int>(scan.approximationHigh)) {
                ThrowDamaged("a scan of " + name + " does not follow on the scans before it");
            }
            state.lowestBit[k] = static_cast<std::int8_t>(scan.approximationLow);
        }
    }
}

std::size_t DecodeScanData(const std::uint8_t* bytes, std::size_t size, std::size_t at, const Scan& scan,
                           const ScanTarget& target)
{
    const Frame& frame = target.frame;
    for (const ScanComponent& component : scan.components) {
        // DC prediction starts at zero in every scan.
        target.states[component.index].dcPrediction = 0;
    }
    BlockDecoder decode(target, scan);
    BitReader bits(bytes, size, at);
    // A scan of one component codes the blocks that hold its samples; an
    // interleaved one whole units.
    const bool single = scan.components.size() == 1;
    // Used only when the scan has one component: its own block counts cover its samples, while
    // interleaved scans use the frame's unit counts.
    const Component& only = frame.components[scan.components[0].index];
    const std::uint32_t unitsWide = single ? only.blocksWide : frame.mcusWide;
    const std::uint32_t unitsHigh = single ? only.blocksHigh : frame.mcusHigh;
    const std::uint32_t restartInterval = target.tables.restartInterval;
    std::uint64_t unit = 0;
    unsigned nextRestart = 0;
    for (std::uint32_t uy = 0; uy < unitsHigh; ++uy) {
        for (std::uint32_t ux = 0; ux < unitsWide; ++ux, ++unit) {
            // Units are counted across rows. With an interval of 4, markers come before units 4,
            // 8, 12 and so on, expected as RST0, RST1, through RST7 and then RST0 again.
            if (restartInterval != 0 && unit != 0 && unit % restartInterval == 0) {
                bits.Restart(nextRestart);
                nextRestart = (nextRestart + 1) % 8;
                decode.Restart();
                for (const ScanComponent& component : scan.components) {
                    target.states[component.index].dcPrediction = 0;
                }
            }
            DecodeUnit(decode, bits, scan, frame, ux, uy);
        }
        // After each row of units, PixelRows can finish the pixels of that row.
        if (target.rows != nullptr) {
            target.rows->FinishUnitRow();
        }
    }
    // The reader's byte position, which includes bytes taken ahead into the bit buffer.
    return bits.Position();
}

} // namespace kestrin::texture::jpeg
