#include "engine/tile_part.h"

#include "engine/byte_order.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/j2k/geometry.h"
#include "engine/j2k/markers.h"
#include "engine/j2k/packet.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace ostrel {

namespace {

using j2k::Marker;
using j2k::MarkerCode;

// The smallest tile-part: SOT and SOD.
constexpr std::size_t kEmptyTilePart = j2k::Sot::kBytes + j2k::kMarkerBytes;

[[noreturn]] void Refuse(const std::string& name, const std::string& why) {
    throw Error(name, "damaged compact file: " + why, ErrorKind::Damaged);
}

std::string MarkerName(std::uint8_t code) {
    switch (code) {
    case MarkerCode(Marker::COD): return "a coding-style marker (COD)";
    case MarkerCode(Marker::COC): return "a component coding-style marker (COC)";
    case MarkerCode(Marker::QCD): return "a quantisation marker (QCD)";
    case MarkerCode(Marker::QCC): return "a component quantisation marker (QCC)";
    case MarkerCode(Marker::RGN): return "a region-of-interest marker (RGN)";
    case MarkerCode(Marker::POC): return "a progression-order marker (POC)";
    case MarkerCode(Marker::PLT): return "a packet-length marker (PLT)";
    case MarkerCode(Marker::PPT): return "a packed packet-header marker (PPT)";
    case MarkerCode(Marker::COM): return "a comment marker (COM)";
    case MarkerCode(Marker::SOT): return "a second tile-part (SOT)";
    case MarkerCode(Marker::EOC): return "an end-of-codestream marker (EOC)";
    default: {
        static const char* digits = "0123456789ABCDEF";
        return std::string("marker FF") + digits[code >> 4] + digits[code & 15];
    }
    }
}

// The QCD/QCC segments another encoder writes into the tile-part header: reversible, no
// quantisation, two guard bits, one exponent per sub-band of five levels. They change nothing but
// the bit-plane counts of the tile's code-blocks.
// Their exponents go into `exponents` (per component, T.800 A.6.4 / A.6.5: a tile-part QCC
// outranks the tile-part QCD, which outranks everything in the main header).
void CheckQuantisation(ByteView cs, std::size_t at, std::size_t end, int components, unsigned& seen,
                       std::array<j2k::SubbandExponents, 3>& exponents, const std::string& name) {
    const std::uint8_t code = cs[at + 1];
    const bool qcc = code == MarkerCode(Marker::QCC);
    if (at + 4 > end) Refuse(name, "the tile-part header is cut short");
    const std::size_t length = GetBE16(cs, at + 2);
    const std::size_t expected = qcc ? 20 : 19;
    if (length != expected || at + 2 + length > end)
        Refuse(name, MarkerName(code) + " of an unexpected length in the tile-part header");
    unsigned bit = 1;  // QCD
    std::size_t style = at + 4;
    if (qcc) {
        if (cs[at + 4] >= components) Refuse(name, "a quantisation marker for a component the picture lacks");
        bit = 2u << cs[at + 4];
        style = at + 5;
    }
    if (seen & bit) Refuse(name, "a repeated quantisation marker in the tile-part header");
    seen |= bit;
    if (cs[style] != 0x40) Refuse(name, MarkerName(code) + " with quantisation other than the fixed reversible one");
    j2k::SubbandExponents read{};
    for (std::size_t i = 0; i < read.size(); ++i) read[i] = static_cast<std::uint8_t>(cs[style + 1 + i] >> 3);
    for (int c = 0; c < components; ++c)
        if (qcc ? c == cs[at + 4] : (seen & (2u << c)) == 0) exponents[static_cast<std::size_t>(c)] = read;
}

// The colour header goes on in the body with the two QCC segments of the fixed header.
void CheckColourQuantisation(ByteView cs, const std::string& name) {
    const std::size_t exponents = 107;  // in the colour template
    for (std::uint8_t c = 1; c <= 2; ++c) {
        const std::size_t at = kTemplateSize - 2 + (c - 1) * 22u;  // 123, 145
        const std::uint8_t segment[] = {0x00, 0x14, c, 0x40};      // Lqcc 20, component c, reversible
        if (!j2k::IsMarkerAt(cs, at, Marker::QCC) ||
            !std::equal(std::begin(segment), std::end(segment), cs.begin() + static_cast<std::ptrdiff_t>(at + 2)) ||
            !std::equal(ColorHeaderTemplate.begin() + exponents, ColorHeaderTemplate.begin() + exponents + 16,
                        cs.begin() + static_cast<std::ptrdiff_t>(at + 6)))
            Refuse(name,
                   "the main header's quantisation of component " + std::to_string(c) + " differs from the fixed one");
    }
}

// The end of the one tile-part, whose SOT starts at `sot`: by its Psot, or at EOC for Psot 0.
std::size_t TilePartEnd(ByteView cs, std::size_t sot, const std::string& name) {
    const std::optional<j2k::Sot> segment = j2k::Sot::Read(cs, sot);
    if (!segment) Refuse(name, "no tile-part header (SOT, Lsot 10) after the main header");
    if (segment->isot != 0) Refuse(name, "the tile-part is not of tile 0");
    if (segment->tpsot != 0 || segment->tnsot != 1)
        Refuse(name, "not a single tile-part (TPsot " + std::to_string(segment->tpsot) + ", TNsot " +
                         std::to_string(segment->tnsot) + ")");
    const std::uint32_t psot = segment->psot;
    const bool endsWithEoc = cs.size() >= sot + kEmptyTilePart + j2k::kMarkerBytes &&
                             j2k::IsMarkerAt(cs, cs.size() - j2k::kMarkerBytes, Marker::EOC);
    // Psot 0: the last tile-part, running to EOC.
    if (psot == 0) return cs.size() - (endsWithEoc ? j2k::kMarkerBytes : 0);
    if (psot < kEmptyTilePart) Refuse(name, "a tile-part length of " + std::to_string(psot) + " bytes");
    if (psot > cs.size() - sot)
        Refuse(name, "the tile-part claims " + std::to_string(psot) + " bytes, the file holds " +
                         std::to_string(cs.size() - sot) + " (cut short?)");
    const std::size_t end = sot + psot;
    const std::size_t after = cs.size() - end;
    if (after != 0 && !(after == j2k::kMarkerBytes && endsWithEoc))
        Refuse(name, std::to_string(after) + " bytes after the tile-part where only EOC belongs");
    return end;
}

// The tile-part header from `at` up to SOD, which holds only quantisation segments of the fixed
// form (their exponents go into `layout`); returns the first byte after SOD.
std::size_t TilePartDataBegin(ByteView cs, std::size_t at, std::size_t end, int components, TilePartLayout& layout,
                              const std::string& name) {
    unsigned seen = 0;
    for (;;) {
        if (at + 2 > end) Refuse(name, "the tile-part ends before its data (no SOD)");
        if (cs[at] != 0xFF) Refuse(name, "a marker expected in the tile-part header");
        const std::uint8_t code = cs[at + 1];
        if (code == MarkerCode(Marker::SOD)) return at + j2k::kMarkerBytes;
        if (code != MarkerCode(Marker::QCD) && code != MarkerCode(Marker::QCC))
            Refuse(name, MarkerName(code) + " in the tile-part header");
        CheckQuantisation(cs, at, end, components, seen, layout.exponents, name);
        at += 2 + GetBE16(cs, at + 2);
    }
}

}  // namespace

TilePartLayout CheckCompactTilePart(ByteView cs, int components, int width, int height, const std::string& name) {
    TilePartLayout layout;
    const std::size_t mainHeader = components == 1 ? kGrayMainHeaderSize : kColorMainHeaderSize;
    if (cs.size() < mainHeader + kEmptyTilePart) Refuse(name, "the body is shorter than a tile-part header");
    if (components == 3) CheckColourQuantisation(cs, name);

    layout.sot = mainHeader;
    const std::size_t end = TilePartEnd(cs, layout.sot, name);
    layout.dataEnd = end;
    layout.hasEoc = end + j2k::kMarkerBytes == cs.size();
    layout.dataBegin = TilePartDataBegin(cs, layout.sot + j2k::Sot::kBytes, end, components, layout, name);

    // The packets, in LRCP order with one layer: resolution, component, precinct.
    try {
        layout.layer =
            j2k::ReadPackets(cs.data(), layout.dataBegin, end, j2k::MakeTileGeometry(components, width, height));
    } catch (const Error& e) { Refuse(name, e.reason()); }
    if (layout.layer.end != end)
        Refuse(name, std::to_string(end - layout.layer.end) +
                         " bytes of the tile-part belong to no packet (a width or height the data does not describe?)");
    return layout;
}

}  // namespace ostrel
