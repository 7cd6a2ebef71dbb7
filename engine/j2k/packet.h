// Packet headers (ITU-T T.800 B.10) for the profile's single layer and one precinct per resolution
// and component: zero-length packet bit, code-block inclusion and zero bit-planes tag trees,
// number of coding passes (Table B.4), Lblock and codeword lengths (B.10.7.1), bit stuffing; written
// by the encoder and read back by the decoder and the compact-file checks.
#pragma once

#include "engine/j2k/geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::j2k {

// What a code-block contributes to the layer.
struct BlockContribution {
    int passes = 0;            // coding passes included; 0: the block is not included
    std::uint32_t length = 0;  // bytes of its codeword included
    int zeroBitPlanes = 0;     // Mb - coded bit-planes (B.10.5); read only when included
    friend bool operator==(const BlockContribution&, const BlockContribution&) = default;
};

// The code-blocks of one subband of the precinct, in raster order (B.7), blocksWide x blocksHigh.
// A subband without samples has no code-blocks (0 x 0) and adds nothing to the header.
struct PrecinctBand {
    int blocksWide = 0, blocksHigh = 0;
    const BlockContribution* blocks = nullptr;
};

// Appends the header of the precinct's packet in the first (only) layer. A packet that includes
// no code-block is the single bit 0 (one byte, B.10.3).
void WritePacketHeader(const std::vector<PrecinctBand>& bands, std::vector<std::uint8_t>& out);

// The number-of-passes codeword of Table B.4 for 1..164 passes: its bits (value) and length.
struct PassCountCode {
    std::uint32_t value;
    int bits;
};
PassCountCode PassCountCodeword(int passes);

// Largest zero bit-plane count the reader takes (B.10.5): far above what a component of up to 38
// bits can need, so that a tag tree cannot make it count without end.
inline constexpr int kMaxZeroBitPlanes = 64;

// The packets of the layer as they lie in a tile-part: for every block of the geometry what the
// layer gives it and, when it is included, where its bytes start.
struct TileLayer {
    std::vector<BlockContribution> blocks;
    std::vector<std::size_t> dataOffsets;  // into the codestream; meaningful where passes > 0
    std::size_t end = 0;                   // first byte after the last packet
};

// Reads every packet of `geometry` in order from data[begin, end): each header (B.10) and then
// the bytes it announces. Throws Error("", reason, ErrorKind::Damaged) when a header or its data
// runs past `end`, or a header holds what no packet header can (a zero bit-plane count over
// kMaxZeroBitPlanes, a length of more than 32 bits). Costs time in proportion to the blocks of
// the packets it reads; leaves `end` - result bytes unread when the packets end before it.
TileLayer ReadPackets(const std::uint8_t* data, std::size_t begin, std::size_t end, const TileGeometry& geometry);

}  // namespace ostrel::j2k
