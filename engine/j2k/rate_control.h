// Rate control for the single layer: which coding passes of each code-block, and how many bytes of
// its codeword, go into the layer so that the packets fit a byte budget with the least weighted
// distortion (post-compression rate-distortion optimisation, T.800 J.14.1 / J.14.2).
//
// Every decision is made on integers: distortions from the code-block coder are whole numbers of
// squared coefficient units, weights are exact fixed-point energy gains, and slopes are compared by
// 128-bit cross-multiplication, so the result is the same on every processor.
#pragma once

#include "engine/j2k/block_coder.h"
#include "engine/j2k/geometry.h"
#include "engine/j2k/packet.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ostrel::j2k {

__extension__ typedef __int128 Weighted;  // GCC and Clang on 64-bit targets

struct RateBlock {
    const CodedBlock* coded = nullptr;
    // Weight of a unit of this block's coefficient error in the picture's squared error: the
    // synthesis energy gain of its subband times the colour transform's weight of its component,
    // in fixed point (see SubbandWeight).
    std::int64_t weight = 0;
    // Mb - coded bit-planes; negative when the block has more bit-planes than the header allows
    // (it is then never included).
    int zeroBitPlanes = 0;
};

// Squared error over a block's coefficients (unweighted) when a decoder gets `passes` passes from
// the first `length` bytes of its codeword. Used to weigh truncation points inside a pass.
using BlockErrorProbe = std::function<std::int64_t(std::size_t block, int passes, std::uint32_t length)>;

// Weight of subband `band` of decomposition level `level` (1..5; the LL band has the level of the
// lowest resolution) in component `component` of `components` (1, or 3 with the reversible colour
// transform): the L2 energy of its 5/3 synthesis basis functions (T.800 F.3.8 filters, cascaded)
// times 3 for Y and 11/16 for U and V, scaled by 2^32 / 16 and exact.
std::int64_t SubbandWeight(Band band, int level, int component, int components);

struct AllocationStats {
    std::size_t thresholdBytes = 0;  // packet bytes after the slope threshold
    std::size_t filledBytes = 0;     // after filling with whole passes
    std::size_t finalBytes = 0;      // after truncation inside passes
    int truncatedBlocks = 0;         // blocks that end inside a pass
};

// The stages after the slope threshold, each of which can be left out to measure what it brings.
struct AllocationChoices {
    bool fill = true;                  // add whole passes that still fit, best slope first
    bool truncateInsidePasses = true;  // then the part of a pass that fits, when it helps
    bool exchange = true;              // after filling: give back a pass when others then gain more
    // Small pictures: among the allocations for the budget and a few bytes less, the one whose
    // decoded picture has the smallest error (see picture_domain_pick.h).
    bool pickInPictureDomain = true;
    // With the exchange: a large pass in place of the smaller ones that took its room.
    bool swapIn = true;
    // Last: the bytes left to one block's next pass ending early, coded again to decode exactly
    // (see partial_pass_fill.h).
    bool fillWithPartialPass = true;
    // Small pictures: isolated coefficients that cost more than they give set to zero where the
    // coding stops above bit-plane 0, kept when the decoded picture gains (see coefficient_choice.h).
    bool chooseCoefficients = true;
};

// Chooses every block's contribution so that the packets (headers as WritePacketHeader writes
// them, plus the codeword bytes) take at most `budget` bytes. `budget` below the empty layer's
// size (one byte per packet) gives the empty layer. `probe` may be empty (no in-pass truncation).
std::vector<BlockContribution> AllocateLayer(const std::vector<RateBlock>& blocks, const PacketLayout& packets,
                                             std::uint64_t budget, const BlockErrorProbe& probe,
                                             AllocationStats* stats = nullptr, const AllocationChoices& choices = {});

// Bytes of the packets for the given contributions.
std::size_t PacketBytes(const std::vector<BlockContribution>& contributions, const PacketLayout& packets);

}  // namespace ostrel::j2k
