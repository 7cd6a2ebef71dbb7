#include "engine/j2k/packet.h"

#include "engine/error.h"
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

namespace {

[[noreturn]] void Damaged(const char* why) { throw Error("", why, ErrorKind::Damaged); }

// The number-of-passes codeword of Table B.4, read.
int ReadPassCount(HeaderBitReader& in) {
    if (!in.bit()) return 1;
    if (!in.bit()) return 2;
    const auto two = static_cast<int>(in.bits(2));
    if (two != 3) return 3 + two;
    const auto five = static_cast<int>(in.bits(5));
    if (five != 31) return 6 + five;
    return 37 + static_cast<int>(in.bits(7));
}

// One packet's header at `pos` (B.10.3 - B.10.7); returns the bytes of data it announces.
std::uint64_t ReadPacketHeader(const std::uint8_t* data, std::size_t& pos, std::size_t end,
                               const std::vector<PacketBand>& bands, std::vector<BlockContribution>& blocks) {
    HeaderBitReader in(data, pos, end);
    std::uint64_t body = 0;
    if (in.bit()) {  // B.10.3: a packet of 0 is empty
        for (const PacketBand& band : bands) {
            TagTreeDecoder inclusion(band.blocksWide, band.blocksHigh), zeroPlanes(band.blocksWide, band.blocksHigh);
            for (int y = 0; y < band.blocksHigh; ++y) {
                for (int x = 0; x < band.blocksWide; ++x) {
                    if (!inclusion.decode(x, y, 1, in)) continue;  // B.10.4: not in the one layer
                    BlockContribution& c = blocks[band.first + static_cast<std::size_t>(y) * band.blocksWide + x];
                    if (!zeroPlanes.decode(x, y, kMaxZeroBitPlanes, in, &c.zeroBitPlanes))
                        Damaged("a code-block with more missing bit-planes than a sample has");
                    c.passes = ReadPassCount(in);
                    // B.10.7.1: Lblock, raised by a run of 1 bits, then the length of the one
                    // codeword segment in Lblock + floor(log2 passes) bits.
                    int lblock = kInitialLblock;
                    while (in.bit())
                        if (++lblock > 32) Damaged("a code-block length of more than 32 bits");
                    const int bits = lblock + FloorLog2(static_cast<std::uint32_t>(c.passes));
                    if (bits > 32) Damaged("a code-block length of more than 32 bits");
                    c.length = in.bits(bits);
                    body += c.length;
                }
            }
        }
    }
    in.align();
    pos = in.position();
    return body;
}

}  // namespace

TileLayer ReadPackets(const std::uint8_t* data, std::size_t begin, std::size_t end, const TileGeometry& geometry) {
    TileLayer layer;
    layer.blocks.assign(geometry.blocks.size(), BlockContribution{});
    layer.dataOffsets.assign(geometry.blocks.size(), 0);
    std::size_t pos = begin;
    for (const std::vector<PacketBand>& packet : geometry.packets) {
        const std::uint64_t body = ReadPacketHeader(data, pos, end, packet, layer.blocks);
        if (body > end - pos)
            Damaged(
                "the packets announce more data than the tile-part holds (cut short, or a width or height "
                "the data does not describe)");
        for (const PacketBand& band : packet)
            for (std::size_t i = band.first;
                 i < band.first + static_cast<std::size_t>(band.blocksWide) * band.blocksHigh; ++i) {
                if (layer.blocks[i].passes == 0) continue;
                layer.dataOffsets[i] = pos;
                pos += layer.blocks[i].length;
            }
    }
    layer.end = pos;
    return layer;
}

}  // namespace ostrel::j2k
