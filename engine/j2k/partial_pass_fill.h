// The partial last pass, the last search after the allocation. It spends the bytes the allocation
// leaves: whole passes come in steps that can be far larger than what is left (a 64 x 64 block's
// low bit-planes), and a codeword cut inside a pass decodes wrong symbols after the cut, so it
// often loses. Here the block is coded again with its next pass ending early: every coefficient
// from a scan position on that the included passes leave at zero is set to zero, so the next pass
// codes nothing new from there and the codeword, terminated after it, decodes exactly. The passes
// before are unchanged (only bits below the ones they code differ). The scan position is the
// largest that fits; among a few blocks, the one whose exact decoded error falls most is taken,
// and again with what is then left. Internal to the encoder.
#pragma once

#include "engine/j2k/block_coder.h"
#include "engine/j2k/rate_control.h"
#include "engine/j2k/tile_coding.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace ostrel::j2k {

class PartialPassFill {
public:
    PartialPassFill(TileCoding& tile, const BlockErrorProbe& probe, std::uint64_t packetBudget);

    // Fills what `chosen` leaves of the packet budget, coding the blocks it extends again in
    // tile.coded. The fill is judged on the coefficients; with `judgeInPicture` also on the decoded
    // picture, and undone (blocks and allocation) unless that gains too.
    void Run(std::vector<BlockContribution>& chosen, bool judgeInPicture);

    // True when the last Run left a block coded again.
    bool ModifiedAny() const { return !modified_.empty(); }

private:
    using Candidate = std::pair<Weighted, std::size_t>;  // slope of the next pass, block

    void Fill(std::vector<BlockContribution>& chosen);
    std::vector<Candidate> Candidates(const std::vector<BlockContribution>& chosen) const;
    Weighted TryBlock(std::size_t b, const std::vector<BlockContribution>& chosen, std::size_t used, CodedBlock& out);
    PacketLayout PacketOf(std::size_t b) const;

    TileCoding& tile_;
    const BlockErrorProbe& probe_;
    std::uint64_t packetBudget_;
    std::set<std::size_t> modified_;
    CodeBlockEncoder encoder_;
    std::vector<std::int32_t> original_, decoded_, modifiedCoefficients_;
};

}  // namespace ostrel::j2k
