#include "engine/j2k/geometry.h"

#include <algorithm>

namespace ostrel::j2k {

int PrecinctCount(int size) {
    constexpr int side = 1 << kPrecinctExponent;
    return (size + side - 1) / side;
}

std::uint64_t PacketCount(int components, int width, int height) {
    std::uint64_t perComponent = 0;
    for (int r = 0; r <= kLevels; ++r)
        perComponent += static_cast<std::uint64_t>(PrecinctCount(ResolutionSize(width, kLevels, r))) *
                        static_cast<std::uint64_t>(PrecinctCount(ResolutionSize(height, kLevels, r)));
    return perComponent * static_cast<std::uint64_t>(components);
}

TileGeometry MakeTileGeometry(int components, int width, int height) {
    TileGeometry g;
    g.components = components;
    g.width = width;
    g.height = height;
    g.subbands = Subbands(width, height);
    for (int r = 0; r <= kLevels; ++r) {
        const int precinctsWide = PrecinctCount(ResolutionSize(width, kLevels, r));
        const int precinctsHigh = PrecinctCount(ResolutionSize(height, kLevels, r));
        // The precinct's side in subband samples (B.6: PPx - 1 above resolution 0).
        const int side = r == 0 ? 1 << kPrecinctExponent : 1 << (kPrecinctExponent - 1);
        for (int c = 0; c < components; ++c) {
            for (int py = 0; py < precinctsHigh; ++py) {
                for (int px = 0; px < precinctsWide; ++px) {
                    std::vector<PacketBand> packet;
                    for (std::size_t s = 0; s < g.subbands.size(); ++s) {
                        const Subband& band = g.subbands[s];
                        if (band.resolution != r) continue;
                        // The part of the band inside this precinct.
                        const int bx0 = std::min(band.width, px * side), bx1 = std::min(band.width, (px + 1) * side);
                        const int by0 = std::min(band.height, py * side), by1 = std::min(band.height, (py + 1) * side);
                        if (bx0 == bx1 || by0 == by1) continue;
                        PacketBand pb;
                        pb.blocksWide = (bx1 - bx0 + kBlockSide - 1) / kBlockSide;
                        pb.blocksHigh = (by1 - by0 + kBlockSide - 1) / kBlockSide;
                        pb.first = g.blocks.size();
                        for (int y = by0; y < by1; y += kBlockSide)
                            for (int x = bx0; x < bx1; x += kBlockSide) {
                                BlockPlace b;
                                b.component = c;
                                b.subband = static_cast<int>(s);
                                b.band = band.band;
                                b.level = band.level;
                                b.x0 = band.x0 + x;
                                b.y0 = band.y0 + y;
                                b.bandX = x;
                                b.bandY = y;
                                b.width = std::min(kBlockSide, bx1 - x);
                                b.height = std::min(kBlockSide, by1 - y);
                                g.blocks.push_back(b);
                            }
                        packet.push_back(pb);
                    }
                    g.packets.push_back(std::move(packet));
                    g.packetPlaces.push_back({r, c, px, py});
                }
            }
        }
    }
    return g;
}

int MaxBitPlanes(Band band) { return kGuardBits + kFixedExponents[static_cast<std::size_t>(band)] - 1; }

}  // namespace ostrel::j2k
