// The geometry of the profile's one tile, shared by the writer (encoder), the reader (decoder) and
// the compact-file checks: its resolutions and subbands (T.800 B.5), precincts (B.6), code-blocks
// (B.7) and the order of the packets in the single layer (LRCP, B.12).
//
// A tile at the origin makes every subband start at 0, so each subband's code-blocks are the band
// cut into 64x64 from its top-left corner. Maximal precincts (PPx = PPy = 15) are 2^15 samples of
// a resolution, 2^14 samples of each subband of a resolution above 0: one per resolution, or two
// along a side of more than 32,768 samples at the full resolution. A precinct's side in subband
// samples is a multiple of 64, so no code-block straddles two precincts.
#pragma once

#include "engine/j2k/block_coder.h"
#include "engine/j2k/wavelet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::j2k {

inline constexpr int kBlockSide = 64;         // xcb = ycb = 6 (COD SPcod 04 04)
inline constexpr int kPrecinctExponent = 15;  // PPx = PPy = 15
inline constexpr int kGuardBits = 2;          // Sqcd 0x40

// The exponent (epsilon_b, T.800 A.6.4) of each of the 16 subbands in the order of Subbands(); a
// subband has Mb = kGuardBits + exponent - 1 magnitude bit-planes (E.1).
using SubbandExponents = std::array<std::uint8_t, 16>;
// The fixed header's: 8 for the lowest band, then 9, 9, 10 at each level.
inline constexpr SubbandExponents kFixedExponents = {8, 9, 9, 10, 9, 9, 10, 9, 9, 10, 9, 9, 10, 9, 9, 10};

// Mb, the number of magnitude bit-planes the header allows a subband (T.800 E.1: guard bits +
// exponent - 1), with the profile's 2 guard bits and exponents 8 (LL), 9 (HL, LH), 10 (HH).
int MaxBitPlanes(Band band);

// One code-block: where its coefficients lie in its component's transformed samples (the layout
// InverseWavelet / ForwardWavelet work on) and what it is.
struct BlockPlace {
    int component = 0;
    int subband = 0;  // index into TileGeometry::subbands
    Band band = Band::LL;
    int level = 0;             // decomposition level of the subband
    int x0 = 0, y0 = 0;        // in the component's transformed samples
    int bandX = 0, bandY = 0;  // in the subband
    int width = 0, height = 0;
};

// A packet lists the subbands of its precinct that have samples there, each a run of
// blocksWide x blocksHigh blocks in raster order (B.7) starting at `first` in the block list.
struct PacketBand {
    int blocksWide = 0, blocksHigh = 0;
    std::size_t first = 0;
};
using PacketLayout = std::vector<std::vector<PacketBand>>;

struct PacketPlace {
    int resolution = 0, component = 0, precinctX = 0, precinctY = 0;
};

struct TileGeometry {
    int components = 0, width = 0, height = 0;
    std::vector<Subband> subbands;          // of one component, in the order of Subbands()
    std::vector<BlockPlace> blocks;         // in packet order, each packet's bands in turn
    PacketLayout packets;                   // in LRCP order: resolution, component, precinct
    std::vector<PacketPlace> packetPlaces;  // parallel to `packets`
};

// Precincts along a side of a resolution `size` samples long.
int PrecinctCount(int size);

// Packets of the single layer: one per resolution, component and precinct, without building the
// blocks.
std::uint64_t PacketCount(int components, int width, int height);

// The whole layout of a width x height tile (each side 1..65535) of 1 or 3 components.
TileGeometry MakeTileGeometry(int components, int width, int height);

}  // namespace ostrel::j2k
