// The encoder's one tile once its blocks are coded: the transformed coefficients, the coded blocks
// and their rate-control view, which the allocation and the searches after it (picture_domain_pick,
// coefficient_choice, partial_pass_fill) all read, and the block operations they share. Internal to
// the encoder.
#pragma once

#include "engine/image.h"
#include "engine/j2k/block_coder.h"
#include "engine/j2k/geometry.h"
#include "engine/j2k/packet.h"
#include "engine/j2k/rate_control.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::j2k {

struct TileCoding {
    const Image& image;
    int nc, w, h;
    std::size_t pixels;
    std::vector<std::int32_t> coefficients;  // one plane per component, transformed
    std::int32_t* planes[3] = {};
    TileGeometry geometry;
    // The blocks as they are coded now, in the order of geometry.blocks; the searches may code some
    // again. Each rate block points at its coded block.
    std::vector<CodedBlock> coded;
    std::vector<RateBlock> rateBlocks;
    bool anyClipped = false;  // some block's magnitudes were clipped to what the header carries

    const std::vector<BlockPlace>& places() const { return geometry.blocks; }
    const PacketLayout& packets() const { return geometry.packets; }
    // The first coefficient of block `p`; its rows are `w` apart.
    std::int32_t* At(const BlockPlace& p) const {
        return planes[p.component] + static_cast<std::size_t>(p.y0) * static_cast<std::size_t>(w) + p.x0;
    }
};

// 2^Mb - 1: the largest magnitude the header lets a block of `band` carry.
std::int32_t MagnitudeLimit(Band band);

// The coefficients of block `p` as they are coded: each clipped to the band's MagnitudeLimit, into
// `out` with rows `stride` apart. True when any was clipped.
bool CopyClipped(const TileCoding& tile, const BlockPlace& p, std::int32_t* out, std::size_t stride);

// What a decoder makes of block `p` from `passes` passes in the first `length` bytes of `cb`, into
// `out` with rows `stride` apart.
void DecodeBlock(const CodedBlock& cb, int passes, std::uint32_t length, const BlockPlace& p, std::int32_t* out,
                 std::size_t stride);

// The picture a decoder reconstructs from the chosen contributions, into `planes` (zeroed
// beforehand by the caller, or holding nothing the decoded blocks do not overwrite) and `samples`.
// With `skipEmpty` the blocks without passes are not decoded (they are zero in zeroed planes).
void Reconstruct(const TileCoding& tile, const std::vector<BlockContribution>& chosen, std::int32_t* const* planes,
                 bool skipEmpty, std::uint8_t* samples);

// Sum of the squared differences of a[0, n) and b[0, n).
template <class T>
std::int64_t SquaredDifference(const T* a, const T* b, std::size_t n) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t d = static_cast<std::int64_t>(a[i]) - static_cast<std::int64_t>(b[i]);
        sum += d * d;
    }
    return sum;
}

// The bit-plane that pass `pass` (1-based: the cleanup of the top plane is pass 1) of a block of
// `bitPlanes` codes; plane 0 holds the least significant bits.
constexpr int PassBitPlane(int bitPlanes, int pass) { return bitPlanes - 1 - (pass + 1) / 3; }

// True for a magnitude refinement pass (pass 1-based): every third from pass 3 on.
constexpr bool IsRefinementPass(int pass) { return pass % 3 == 0; }

// True when `c` ends inside a pass of `cb` rather than where one of its passes ends.
bool CutInsidePass(const BlockContribution& c, const CodedBlock& cb);

// The weighted error decrease of pass `pass` (1-based) of `cb` for a block of weight `weight`.
Weighted PassGain(const CodedBlock& cb, int pass, std::int64_t weight);

// Code-blocks of one subband of a packet: band.first and those after it.
constexpr std::size_t BlockCount(const PacketBand& band) {
    return static_cast<std::size_t>(band.blocksWide) * static_cast<std::size_t>(band.blocksHigh);
}

}  // namespace ostrel::j2k
