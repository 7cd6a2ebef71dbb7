// Packet headers (ITU-T T.800 B.10) for the profile's single layer and one precinct per resolution
// and component: zero-length packet bit, code-block inclusion and zero bit-planes tag trees,
// number of coding passes (Table B.4), Lblock and codeword lengths (B.10.7.1), bit stuffing.
#pragma once

#include <cstdint>
#include <vector>

namespace ostrel::j2k {

// What a code-block contributes to the layer.
struct BlockContribution {
    int passes = 0;             // coding passes included; 0: the block is not included
    std::uint32_t length = 0;   // bytes of its codeword included
    int zeroBitPlanes = 0;      // Mb - coded bit-planes (B.10.5); read only when included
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
struct PassCountCode { std::uint32_t value; int bits; };
PassCountCode PassCountCodeword(int passes);

}  // namespace ostrel::j2k
