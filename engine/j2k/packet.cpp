#include "engine/j2k/packet.h"

#include "engine/j2k/tag_tree.h"

#include <algorithm>

namespace ostrel::j2k {

namespace {

// Lblock starts at 3 for a code-block's first inclusion (B.10.7.1).
constexpr int kInitialLblock = 3;
// Zero bit-planes of a block the layer leaves out are never sent; a value no included block can
// have keeps them from lowering the tree's inner nodes, which would cost the included blocks bits.
constexpr int kNeverSent = 1 << 10;

int FloorLog2(std::uint32_t v) {
    int l = 0;
    while (v > 1) {
        v >>= 1;
        ++l;
    }
    return l;
}

}  // namespace

PassCountCode PassCountCodeword(int passes) {
    if (passes == 1) return {0b0, 1};
    if (passes == 2) return {0b10, 2};
    if (passes <= 5) return {0b1100u | static_cast<std::uint32_t>(passes - 3), 4};
    if (passes <= 36) return {0b111100000u | static_cast<std::uint32_t>(passes - 6), 9};
    return {0xFF80u | static_cast<std::uint32_t>(passes - 37), 16};
}

void WritePacketHeader(const std::vector<PrecinctBand>& bands, std::vector<std::uint8_t>& out) {
    HeaderBitWriter bits(out);
    const bool any = std::any_of(bands.begin(), bands.end(), [](const PrecinctBand& b) {
        return std::any_of(b.blocks, b.blocks + static_cast<std::ptrdiff_t>(b.blocksWide) * b.blocksHigh,
                           [](const BlockContribution& c) { return c.passes > 0; });
    });
    bits.put(any ? 1 : 0);
    if (any) {
        for (const PrecinctBand& band : bands) {
            if (band.blocksWide == 0 || band.blocksHigh == 0) continue;
            TagTree inclusion(band.blocksWide, band.blocksHigh), zeroPlanes(band.blocksWide, band.blocksHigh);
            for (int y = 0; y < band.blocksHigh; ++y)
                for (int x = 0; x < band.blocksWide; ++x) {
                    const BlockContribution& c = band.blocks[y * band.blocksWide + x];
                    inclusion.setValue(x, y, c.passes > 0 ? 0 : 1);  // first included in layer 0, or later
                    zeroPlanes.setValue(x, y, c.passes > 0 ? c.zeroBitPlanes : kNeverSent);
                }
            for (int y = 0; y < band.blocksHigh; ++y)
                for (int x = 0; x < band.blocksWide; ++x) {
                    const BlockContribution& c = band.blocks[y * band.blocksWide + x];
                    inclusion.encode(bits, x, y, 1);  // B.10.4: included up to layer 0?
                    if (c.passes == 0) continue;
                    zeroPlanes.encode(bits, x, y, c.zeroBitPlanes + 1);  // B.10.5: the whole value
                    const PassCountCode code = PassCountCodeword(c.passes);
                    bits.put(code.value, code.bits);
                    // B.10.7.1: one codeword segment; its length takes Lblock + floor(log2 passes)
                    // bits, Lblock first raised by as many 1 bits (ended by a 0) as the length needs.
                    const int have = kInitialLblock + FloorLog2(static_cast<std::uint32_t>(c.passes));
                    const int need = c.length == 0 ? 0 : FloorLog2(c.length) + 1;
                    const int increment = std::max(0, need - have);
                    for (int i = 0; i < increment; ++i) bits.put(1);
                    bits.put(0);
                    bits.put(c.length, have + increment);
                }
        }
    }
    bits.flush();
}

}  // namespace ostrel::j2k
