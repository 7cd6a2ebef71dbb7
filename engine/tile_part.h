// The one tile-part of a compact file's codestream, checked before any decoder sees it.
//
// The fixed main header is the whole parameter set of a compact file: one tile, one layer, LRCP,
// five decomposition levels (six resolutions), 64x64 code-blocks without style flags, maximal
// precincts, no SOP or EPH markers. Its body may therefore hold exactly one tile-part of tile 0:
//
//   SOT (Lsot 10, Isot 0, TPsot 0, TNsot 1), optionally QCD/QCC segments of the fixed form
//   (reversible, no quantisation, two guard bits, 16 exponents; another encoder writes such QCC
//   segments for small colour pictures), SOD, the packets, then EOC.
//
// Everything else is refused: coding-style, progression, region or packed-header markers in the
// tile-part header (they change the structures a decoder builds, up to gigabytes for a few bytes),
// a second tile-part, a Psot that the file cannot hold, bytes after EOC.
//
// The packets are read as T.800 B.10 defines their headers: one packet per layer, resolution,
// component and precinct, each header giving inclusion, zero bit-planes, coding passes and the
// length of every included code-block's data. The headers and the data they announce must fill
// the tile-part exactly. Width and height decide the number of packets and code-blocks, so a size
// that the tile-part cannot describe (a flipped size byte, a body cut short or padded) almost
// always breaks this equality and is refused. The reading (j2k::ReadPackets, on the geometry the
// writer and the decoder share) costs time and memory in proportion to the picture's code-blocks,
// 1/4096 of its samples, reads nothing beyond the tile-part, and its result is what the decoder
// decodes from (TilePartLayout::layer).
#pragma once

#include "engine/file_io.h"
#include "engine/j2k/packet.h"

#include <array>

#include <cstdint>
#include <string>

namespace ostrel {

struct TilePartLayout {
    std::size_t sot = 0;        // offset of SOT in the codestream
    std::size_t dataBegin = 0;  // first byte after SOD
    std::size_t dataEnd = 0;    // end of the tile-part
    bool hasEoc = false;        // EOC follows the tile-part
    // Each component's exponent (epsilon_b, T.800 A.6.4) of the 16 subbands, in the order of
    // j2k::Subbands: those of the fixed header unless the tile-part header gives others.
    std::array<j2k::SubbandExponents, 3> exponents = {j2k::kFixedExponents, j2k::kFixedExponents, j2k::kFixedExponents};
    j2k::TileLayer layer;  // what the packets give every code-block
};

// Checks the codestream restored from a compact file of `components` (1 or 3) and the given size
// and returns where its parts lie. Psot 0 (the tile-part runs to EOC) is accepted; a missing EOC
// after a complete tile-part is accepted (nothing of the picture is missing). Throws
// Error(name, reason, ErrorKind::Damaged) for anything else.
TilePartLayout CheckCompactTilePart(ByteView codestream, int components, int width, int height,
                                    const std::string& name);

}  // namespace ostrel
