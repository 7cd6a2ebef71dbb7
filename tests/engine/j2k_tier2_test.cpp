// Tier-2 at the bit level: bit stuffing, tag trees, pass-count codewords and whole packet headers,
// each against bits worked by hand from T.800 B.10.
#include "engine/error.h"
#include "engine/j2k/packet.h"
#include "engine/j2k/tag_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <string>

namespace ostrel::j2k {
namespace {

// Bytes as a string of bits, for readable expectations.
std::string Bits(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += (b >> i & 1) ? '1' : '0';
    return s;
}

TEST(HeaderBits, StuffsAZeroBitAfterFF) {
    std::vector<std::uint8_t> out;
    HeaderBitWriter w(out);
    w.put(0xFF, 8);
    w.put(1);  // lands in bit 6 of the next byte: bit 7 is the stuffed 0
    w.flush();
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFF, 0x40}));

    out.clear();
    HeaderBitWriter full(out);
    full.put(0x7FFF, 15);  // 0xFF, then seven 1 bits: 0x7F, which is not 0xFF
    full.put(1);           // a plain byte again
    full.flush();
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFF, 0x7F, 0x80}));

    // A header that ends on 0xFF is followed by the stuffed byte.
    out.clear();
    HeaderBitWriter last(out);
    last.put(0xFF, 8);
    last.flush();
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xFF, 0x00}));
}

TEST(TagTree, CodesValuesAsWorkedByHand) {
    // Leaves 1 3 / 2 1: the root holds 1. Full values, in raster order:
    //   (0,0)=1: root 0 then 1 (root is 1); leaf 1 (not above the root)  -> 011
    //   (1,0)=3: root known; leaf from 1: 0 0 1                          -> 001
    //   (0,1)=2: 0 1                                                     -> 01
    //   (1,1)=1: 1                                                       -> 1
    std::vector<std::uint8_t> out;
    HeaderBitWriter w(out);
    TagTree tree(2, 2);
    const int values[2][2] = {{1, 3}, {2, 1}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) tree.setValue(x, y, values[y][x]);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) tree.encode(w, x, y, values[y][x] + 1);
    w.flush();
    EXPECT_EQ(Bits(out), "0110010110000000");
}

TEST(TagTree, ThresholdStopsAtWhatTheDecoderNeeds) {
    // Inclusion in layer 0 of a 3x1 row with values 0 1 1 (threshold 1). The root (over all three,
    // through a 2x1 level) is 0.
    //   leaf 0: root 1, middle node 1, leaf 1   -> 111
    //   leaf 1: leaf 0                          -> 0
    //   leaf 2: middle node (over leaf 2 alone) 0; nothing below it is sent -> 0
    std::vector<std::uint8_t> out;
    HeaderBitWriter w(out);
    TagTree tree(3, 1);
    tree.setValue(0, 0, 0);
    tree.setValue(1, 0, 1);
    tree.setValue(2, 0, 1);
    for (int x = 0; x < 3; ++x) tree.encode(w, x, 0, 1);
    w.flush();
    EXPECT_EQ(Bits(out), "11100000");
}

TEST(PacketHeader, PassCountCodewordsOfTableB4) {
    const std::pair<int, std::string> table[] = {{1, "0"},
                                                 {2, "10"},
                                                 {3, "1100"},
                                                 {4, "1101"},
                                                 {5, "1110"},
                                                 {6, "111100000"},
                                                 {7, "111100001"},
                                                 {36, "111111110"},
                                                 {37, "1111111110000000"},
                                                 {164, "1111111111111111"}};
    for (const auto& [passes, bits] : table) {
        const PassCountCode code = PassCountCodeword(passes);
        std::string s;
        for (int i = code.bits - 1; i >= 0; --i) s += (code.value >> i & 1) ? '1' : '0';
        EXPECT_EQ(s, bits) << passes;
    }
}

TEST(PacketHeader, EmptyPacketIsOneZeroByte) {
    const BlockContribution none[4] = {};
    std::vector<std::uint8_t> out;
    WritePacketHeader({{2, 2, none}, {0, 0, nullptr}}, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00}));
    out.clear();
    WritePacketHeader({}, out);  // a resolution whose bands are all empty
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00}));
}

TEST(PacketHeader, OneBlockAsWorkedByHand) {
    // Present 1; inclusion 1; zero bit-planes 2: 0 0 1; one pass: 0; length 5 in Lblock 3 bits:
    // no increment 0, then 101.  1 1 001 0 0 101 -> 11001001 01000000
    const BlockContribution block{1, 5, 2};
    std::vector<std::uint8_t> out;
    WritePacketHeader({{1, 1, &block}}, out);
    EXPECT_EQ(Bits(out), "1100100101000000");

    // Three passes, 300 bytes: 9 bits needed, Lblock + floor(log2 3) = 4 available, so Lblock goes
    // up by 5: 11111 0, then 300 in 9 bits. Zero bit-planes 0: 1.
    //   1 | 1 | 1 | 1100 | 111110 | 100101100
    const BlockContribution big{3, 300, 0};
    out.clear();
    WritePacketHeader({{1, 1, &big}}, out);
    EXPECT_EQ(Bits(out),
              "1111100111110100101100"
              "00");
}

TEST(PacketHeader, SkipsEmptyBandsAndLeavesOutBlocks) {
    // Band A empty (no blocks); band B 2x1 with only its second block included (1 pass, 2 bytes,
    // zero bit-planes 1). Inclusion tree over 0 1... values 1 0: root 0.
    //   present 1
    //   block 0: root 1 (value 0); leaf 0 (value 1 > 0)             -> 1 0
    //   block 1: root known; leaf 1                                 -> 1
    //            zero planes: root of that tree is 1 (the left-out block does not lower it):
    //            root 0 1; leaf known equal: 1                      -> 0 1 1
    //            passes 0; Lblock: 0, 2 in 3 bits 010              -> 0 0 010
    const BlockContribution blocks[2] = {{0, 0, 0}, {1, 2, 1}};
    std::vector<std::uint8_t> out;
    WritePacketHeader({{0, 0, nullptr}, {2, 1, blocks}}, out);
    EXPECT_EQ(Bits(out), "1101011000100000");
}

// The reader recovers what the writer wrote, over geometries with empty bands, several blocks per
// band and two precincts along a side; lengths up to a few thousand bytes make long Lblock runs
// and 0xFF bytes in the headers (bit stuffing).
TEST(PacketReader, ReadsBackWhatTheWriterWrote) {
    const std::tuple<int, int, int> sizes[] = {{1, 1, 1}, {3, 2, 5}, {1, 200, 130}, {3, 33, 65}, {1, 40000, 2}};
    for (auto [components, w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(components));
        const TileGeometry g = MakeTileGeometry(components, w, h);
        std::mt19937 gen(static_cast<unsigned>(w * 7 + h));
        std::vector<BlockContribution> written(g.blocks.size());
        for (BlockContribution& c : written) {
            if (gen() % 3 == 0) continue;  // left out of the layer
            c.passes = 1 + static_cast<int>(gen() % 40);
            c.length = gen() % 4 == 0 ? 0 : static_cast<std::uint32_t>(gen() % 3000);
            c.zeroBitPlanes = static_cast<int>(gen() % 12);
        }
        std::vector<std::uint8_t> stream = {0xAB};  // the packets need not start at 0
        std::vector<std::size_t> offsets(g.blocks.size(), 0);
        for (const auto& packet : g.packets) {
            std::vector<PrecinctBand> bands;
            for (const PacketBand& band : packet)
                bands.push_back({band.blocksWide, band.blocksHigh, &written[band.first]});
            WritePacketHeader(bands, stream);
            for (const PacketBand& band : packet)
                for (std::size_t i = band.first;
                     i < band.first + static_cast<std::size_t>(band.blocksWide) * band.blocksHigh; ++i) {
                    offsets[i] = stream.size();
                    stream.insert(stream.end(), written[i].length, static_cast<std::uint8_t>(i));
                }
        }
        const TileLayer layer = ReadPackets(stream.data(), 1, stream.size(), g);
        EXPECT_EQ(layer.end, stream.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            if (written[i].passes == 0) {
                EXPECT_EQ(layer.blocks[i].passes, 0) << "block " << i;
                continue;
            }
            EXPECT_EQ(layer.blocks[i], written[i]) << "block " << i;
            EXPECT_EQ(layer.dataOffsets[i], offsets[i]) << "block " << i;
        }
        // Cut anywhere inside the last packet with data, the stream is refused, never read past.
        for (std::size_t cut : {stream.size() - 1, stream.size() / 2, std::size_t{2}}) {
            try {
                const TileLayer partial = ReadPackets(stream.data(), 1, cut, g);
                EXPECT_LE(partial.end, cut);
                EXPECT_LT(partial.end, stream.size());
            } catch (const Error& e) { EXPECT_EQ(e.kind(), ErrorKind::Damaged); }
        }
    }
}

// More passes than any block has (a corrupt stream; OpenJPEG reads a second length after 109
// passes): with code-block style 0 every pass of the packet is in one codeword segment, so one
// length of Lblock + floor(log2 passes) bits follows (B.10.7.1), never a length per 109 passes.
TEST(PacketReader, ReadsOneLengthForAnyPassCount) {
    // Present 1; inclusion 1; zero bit-planes 0: 1; 162 passes: 1111111111111101 (Table B.4);
    // 100 bytes need 7 bits of the 3 + 7 available: no increment 0, then 0001100100. After the
    // first byte, 0xFF, a 0 bit is stuffed (B.10.1).
    //   11111111 | 0 1111111 | 1101 0 000 | 1100100 0
    const BlockContribution block{162, 100, 0};
    std::vector<std::uint8_t> stream;
    WritePacketHeader({{1, 1, &block}}, stream);
    EXPECT_EQ(Bits(stream),
              "11111111"
              "01111111"
              "11010000"
              "11001000");

    // A 1x1 picture: its one block is in the first packet, the five others are empty.
    const TileGeometry g = MakeTileGeometry(1, 1, 1);
    ASSERT_EQ(g.packets.size(), 6u);
    const std::size_t header = stream.size();
    stream.insert(stream.end(), block.length, 0x5A);
    stream.insert(stream.end(), 5, 0x00);
    const TileLayer layer = ReadPackets(stream.data(), 0, stream.size(), g);
    EXPECT_EQ(layer.blocks[0], block);
    EXPECT_EQ(layer.dataOffsets[0], header);
    EXPECT_EQ(layer.end, stream.size());
}

// Headers that no writer can produce: a zero bit-plane count that never ends, a length of more
// than 32 bits.
TEST(PacketReader, RefusesImpossibleHeaders) {
    const TileGeometry g = MakeTileGeometry(1, 1, 1);
    // Present, included, then zero bit-plane bits all 0: the count runs past 64.
    std::vector<std::uint8_t> endless = {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Present, included, zero planes 0 (1), one pass (0), then 34 Lblock increments.
    std::vector<std::uint8_t> longLength = {0xEF, 0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::pair<std::vector<std::uint8_t>, const char*> cases[] = {{endless, "bit-planes"},
                                                                       {longLength, "32 bits"}};
    for (const auto& [stream, words] : cases) {
        try {
            ReadPackets(stream.data(), 0, stream.size(), g);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Damaged);
            EXPECT_NE(e.reason().find(words), std::string::npos) << e.reason();
        }
    }
}

}  // namespace
}  // namespace ostrel::j2k
