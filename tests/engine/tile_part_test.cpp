// Compact decoding accepts exactly the format's body: one tile-part of tile 0 whose packets fill
// it. Hostile files are built here from valid ones.
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/tile_part.h"
#include "engine/transcode.h"
#include "tests/engine/test_support.h"
#include "tests/oracle/openjpeg_decode.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

using test::DataFile;
using test::MakePicture;

Bytes CompactOf(int w, int h, int components, double rate) {
    return ShrinkCodestream(
        EncodeCodestream(MakePicture(w, h, components, static_cast<unsigned>(w * h)), EncodeOptions{rate}));
}

// Offset of SOT's first byte in a compact file (before it lie the 5-byte header and, for colour,
// the rest of the main header).
std::size_t CompactSot(const Bytes& compact) { return compact[0] == kKindGray ? 0 : 42; }

void SetPsot(Bytes& compact, std::uint32_t psot) {
    if (compact[0] == kKindGray) {  // only the low half is in the body
        compact[5] = static_cast<std::uint8_t>(psot >> 8);
        compact[6] = static_cast<std::uint8_t>(psot);
        return;
    }
    const std::size_t at = 5 + CompactSot(compact) + 6;
    for (int i = 0; i < 4; ++i) compact[at + i] = static_cast<std::uint8_t>(psot >> (24 - 8 * i));
}

std::uint32_t GetPsot(const Bytes& compact) {
    if (compact[0] == kKindGray) return static_cast<std::uint32_t>(compact[5] << 8 | compact[6]);
    const std::size_t at = 5 + CompactSot(compact) + 6;
    return static_cast<std::uint32_t>(compact[at]) << 24 | compact[at + 1] << 16 | compact[at + 2] << 8 |
           compact[at + 3];
}

// Offset of SOD in a compact file without tile-part header markers.
std::size_t CompactSod(const Bytes& compact) { return compact[0] == kKindGray ? 9 : 5 + 42 + 12; }

// Inserts a marker segment between SOT and SOD and corrects Psot.
Bytes WithTilePartSegment(Bytes compact, const Bytes& segment) {
    compact.insert(compact.begin() + static_cast<std::ptrdiff_t>(CompactSod(compact)), segment.begin(), segment.end());
    SetPsot(compact, GetPsot(compact) + static_cast<std::uint32_t>(segment.size()));
    return compact;
}

void ExpectRefused(const Bytes& compact, const std::string& words, const std::string& label) {
    try {
        DecodeCompact(compact, "hostile.jpc");
        ADD_FAILURE() << label << ": accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.file(), "hostile.jpc") << label;
        EXPECT_EQ(e.kind(), ErrorKind::Damaged) << label << ": " << e.reason();
        EXPECT_NE(e.reason().find(words), std::string::npos) << label << ": " << e.reason();
    }
}

TEST(TilePart, MarkersInTheTilePartHeaderAreRefusedBeforeDecoding) {
    const Bytes qcdExponents(16, 0x48);
    struct Case {
        const char* label;
        Bytes segment;
        const char* words;
    };
    auto seg = [](std::initializer_list<std::uint8_t> head, std::size_t fill = 0, std::uint8_t value = 0) {
        Bytes b(head);
        b.insert(b.end(), fill, value);
        return b;
    };
    const Case cases[] = {
        // 4x4 code-blocks: a decoder would build a structure for every one of them.
        {"COD 4x4 code-blocks",
         seg({0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01}), "COD"},
        {"COD 2x2 precincts",
         seg({0xFF, 0x52, 0x00, 0x0D, 0x01, 0x00, 0x00, 0x01, 0x00, 0x05, 0x04, 0x04, 0x00, 0x01, 0x11}), "COD"},
        {"COC", seg({0xFF, 0x53, 0x00, 0x09, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01}), "COC"},
        {"POC", seg({0xFF, 0x5F, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x06, 0x01, 0x00}), "POC"},
        {"PPT", seg({0xFF, 0x61, 0x00, 0x04, 0x00, 0x80}), "PPT"},
        {"RGN", seg({0xFF, 0x5E, 0x00, 0x05, 0x00, 0x00, 0x07}), "RGN"},
        {"COM", seg({0xFF, 0x64, 0x00, 0x05, 0x00, 0x01, 0x41}), "COM"},
        {"PLT", seg({0xFF, 0x58, 0x00, 0x04, 0x00, 0x01}), "PLT"},
        {"QCD scalar quantised", seg({0xFF, 0x5C, 0x00, 0x05, 0x42, 0x40, 0x00}), "QCD"},
        {"QCC for a missing component", seg({0xFF, 0x5D, 0x00, 0x14, 0x07, 0x40}, 16, 0x48), "component"},
        {"QCC twice",
         [] {
             Bytes b = {0xFF, 0x5D, 0x00, 0x14, 0x00, 0x40};
             b.insert(b.end(), 16, 0x48);
             Bytes twice = b;
             twice.insert(twice.end(), b.begin(), b.end());
             return twice;
         }(),
         "repeated"},
        {"no marker before SOD", seg({0x12, 0x34}), "marker expected"},
    };
    for (int components : {1, 3}) {
        for (auto [w, h] : {std::pair{64, 64}, {2048, 2048}}) {
            const Bytes valid = CompactOf(std::min(w, 64), std::min(h, 64), components, 0.2);
            Bytes base = valid;
            base[1] = static_cast<std::uint8_t>(w >> 8);
            base[2] = static_cast<std::uint8_t>(w);
            base[3] = static_cast<std::uint8_t>(h >> 8);
            base[4] = static_cast<std::uint8_t>(h);
            for (const Case& c : cases) {
                if (components == 1 && std::string(c.label) == "QCC twice") continue;  // one component
                ExpectRefused(WithTilePartSegment(w == 64 ? valid : base, c.segment), c.words,
                              std::string(c.label) + " " + std::to_string(w) + " x" + std::to_string(components));
            }
        }
    }
}

TEST(TilePart, QuantisationSegmentsOfTheFixedFormAreAccepted) {
    // Another encoder writes QCC segments of the fixed form into small colour pictures' tile-parts.
    for (int components : {1, 3}) {
        const Bytes valid = CompactOf(40, 30, components, 0.3);
        const Image expected = DecodeCompact(valid, "t");
        Bytes segments = {0xFF, 0x5C, 0x00, 0x13, 0x40};
        segments.insert(segments.end(), ColorHeaderTemplate.begin() + 107, ColorHeaderTemplate.begin() + 123);
        for (std::uint8_t c = 0; c < components; ++c) {
            segments.insert(segments.end(), {0xFF, 0x5D, 0x00, 0x14, c, 0x40});
            segments.insert(segments.end(), ColorHeaderTemplate.begin() + 107, ColorHeaderTemplate.begin() + 123);
        }
        EXPECT_EQ(DecodeCompact(WithTilePartSegment(valid, segments), "t").samples, expected.samples);
    }
}

// Exponents in the tile-part header decide the code-blocks' bit-planes (T.800 A.6.4, E.1), and the
// tile-part's QCC outranks its QCD whatever their order (A.6.5). Each case decodes as OpenJPEG
// decodes it, but for a QCC before the QCD: OpenJPEG lets the later QCD overwrite it, and we keep
// to A.6.5. Exponents that give a block more bit-planes than a sample can use are refused.
TEST(TilePart, QuantisationSegmentsOfTheTilePartSetTheBitPlanes) {
    auto qcd = [](int raise) {
        Bytes s = {0xFF, 0x5C, 0x00, 0x13, 0x40};
        for (int i = 0; i < 16; ++i) s.push_back(static_cast<std::uint8_t>(ColorHeaderTemplate[107 + i] + 8 * raise));
        return s;
    };
    auto qcc = [](std::uint8_t c, int raise) {
        Bytes s = {0xFF, 0x5D, 0x00, 0x14, c, 0x40};
        for (int i = 0; i < 16; ++i) s.push_back(static_cast<std::uint8_t>(ColorHeaderTemplate[107 + i] + 8 * raise));
        return s;
    };
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    for (int components : {1, 3}) {
        const Bytes valid = CompactOf(40, 30, components, 0.3);
        const Image plain = DecodeCompact(valid, "t");
        std::vector<std::pair<std::string, Bytes>> cases = {{"QCD +1", qcd(1)}, {"QCC 0 +1", qcc(0, 1)}};
        if (components == 3)
            cases.insert(cases.end(), {{"QCC 2 +1", qcc(2, 1)}, {"QCD +1, QCC 1 -1", join(qcd(1), qcc(1, -1))}});
        for (const auto& [label, segments] : cases) {
            SCOPED_TRACE(label + " x" + std::to_string(components));
            const Bytes file = WithTilePartSegment(valid, segments);
            const Image ours = DecodeCompact(file, "t");
            EXPECT_NE(ours.samples, plain.samples);
            EXPECT_EQ(ours.samples, oracle::OpenJpegDecodeCompact(file, "t").samples);
        }
        if (components == 3) {
            EXPECT_EQ(DecodeCompact(WithTilePartSegment(valid, join(qcc(1, -1), qcd(1))), "t").samples,
                      DecodeCompact(WithTilePartSegment(valid, join(qcd(1), qcc(1, -1))), "t").samples)
                << "the QCC holds before the QCD too";
        }
        ExpectRefused(WithTilePartSegment(valid, qcd(21)), "bit-planes", "exponents 29 to 31");
    }
}

TEST(TilePart, LengthsMustMatchTheFile) {
    for (int components : {1, 3}) {
        for (double rate : {0.0, 0.05, 0.5}) {
            const Bytes valid = CompactOf(70, 45, components, rate);
            const Image expected = DecodeCompact(valid, "t");
            const std::string label = std::to_string(components) + " rate " + std::to_string(rate);

            // Cut short anywhere: refused, except a file that lacks only its final EOC.
            for (std::size_t keep = 5; keep < valid.size(); ++keep) {
                const Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(keep));
                if (keep == valid.size() - 2) {
                    EXPECT_EQ(DecodeCompact(cut, "t").samples, expected.samples) << label << " without EOC";
                } else {
                    EXPECT_THROW(DecodeCompact(cut, "t"), Error) << label << " cut to " << keep;
                }
            }
            // Bytes after EOC, a second tile-part, a second EOC.
            for (const Bytes& tail :
                 {Bytes{0x00}, Bytes{0xFF, 0xD9}, Bytes{0xFF, 0x90, 0x00, 0x0A, 0, 0, 0, 0, 0, 14, 1, 2, 0xFF, 0x93}}) {
                Bytes longer = valid;
                longer.insert(longer.end(), tail.begin(), tail.end());
                ExpectRefused(longer, "after the tile-part", label + " with a tail");
            }
            // Psot 0: the tile-part runs to EOC.
            Bytes open = valid;
            SetPsot(open, 0);
            EXPECT_EQ(DecodeCompact(open, "t").samples, expected.samples) << label << " Psot 0";
            // Psot too small, too large, one off either way.
            for (std::int64_t delta : {-1, 1, 1000}) {
                Bytes wrong = valid;
                SetPsot(wrong, static_cast<std::uint32_t>(GetPsot(valid) + delta));
                EXPECT_THROW(DecodeCompact(wrong, "t"), Error) << label << " Psot " << delta;
            }
            Bytes tiny = valid;
            SetPsot(tiny, 13);
            ExpectRefused(tiny, "tile-part length", label);
            // Tile index, part index and number of parts.
            const std::size_t sot = 5 + CompactSot(valid) - (components == 1 ? 8 : 0);
            struct Field {
                std::size_t offset;
                std::uint8_t value;
                const char* words;
            };
            for (const Field& f :
                 {Field{sot + 5, 1, "tile 0"}, Field{sot + 10, 1, "TPsot"}, Field{sot + 11, 0, "TNsot"},
                  Field{sot + 11, 2, "TNsot"}, Field{sot + 3, 0x0B, "SOT"}}) {
                if (f.offset < 5) continue;  // part of the fixed gray header
                Bytes wrong = valid;
                wrong[f.offset] = f.value;
                ExpectRefused(wrong, f.words, label + " field at " + std::to_string(f.offset));
            }
        }
    }
}

TEST(TilePart, ColourMainHeaderQuantisationIsFixed) {
    Bytes valid = CompactOf(40, 40, 3, 0.3);
    for (std::size_t at :
         {std::size_t{5}, std::size_t{8}, std::size_t{9}, std::size_t{20}, std::size_t{31}, std::size_t{46}}) {
        Bytes wrong = valid;
        wrong[at] ^= 0x08;
        ExpectRefused(wrong, "quantisation", "main header byte " + std::to_string(at));
    }
}

// Pictures wider or higher than 32,768 pixels have two precincts at the full resolution, so more
// packets than six per component.
TEST(TilePart, WidePicturesHaveAPacketPerPrecinct) {
    EXPECT_EQ(j2k::PacketCount(1, 1, 1), 6u);
    EXPECT_EQ(j2k::PacketCount(3, 32768, 10), 18u);
    EXPECT_EQ(j2k::PacketCount(3, 32769, 10), 21u);
    EXPECT_EQ(j2k::PacketCount(1, 65535, 65535), 5u + 4u);  // 2x2 precincts at the full resolution
    for (int components : {1, 3}) {
        for (auto [w, h] : {std::pair{40000, 2}, {3, 33000}}) {
            const Image picture = MakePicture(w, h, components);
            for (double rate : {0.0, 0.2}) {
                const Bytes compact = ShrinkCodestream(EncodeCodestream(picture, EncodeOptions{rate}));
                const Image back = DecodeCompact(compact, "t");
                EXPECT_EQ(back.width, w);
                EXPECT_EQ(back.height, h);
                if (rate > 0) { EXPECT_GT(PeakSignalToNoiseRatio(picture, back), 20.0) << w << "x" << h; }
            }
        }
    }
}

// Every byte of a few files replaced by others: nothing crashes, every file cut short or given a
// size its data cannot describe is refused. The figures go to the test log.
TEST(TilePart, FlippedBytesAreRefusedOrDecodeWithoutHarm) {
    struct Sample {
        std::string label;
        Bytes compact;
    };
    std::vector<Sample> samples = {
        {"ours 33x33 colour 0.3", CompactOf(33, 33, 3, 0.3)},
        {"ours 100x37 gray 0.5", CompactOf(100, 37, 1, 0.5)},
        {"ours 64x48 colour 0.05", CompactOf(64, 48, 3, 0.05)},
        {"jasper rose gray 0.1", ReadWholeFile(DataFile("vectors/imagemagick-rose-gray8_r0.1.jpc"))},
        {"jasper 10x10 lossless", ReadWholeFile(DataFile("vectors/crop10x10_r1.0.jpc"))},
    };
    std::size_t total = 0, refused = 0;
    for (const Sample& s : samples) {
        std::size_t fileTotal = 0, fileRefused = 0, sizeFlips = 0, sizeRefused = 0;
        for (std::size_t at = 0; at < s.compact.size(); ++at) {
            for (std::uint8_t mask : {std::uint8_t{0xFF}, std::uint8_t{0x01}, std::uint8_t{0x10}}) {
                Bytes flipped = s.compact;
                flipped[at] ^= mask;
                ++fileTotal;
                bool accepted = true;
                try {
                    const Image image = DecodeCompact(flipped, "t");
                    EXPECT_EQ(image.samples.size(),
                              static_cast<std::size_t>(image.width) * image.height * image.components);
                } catch (const Error&) {
                    accepted = false;
                    ++fileRefused;
                }
                if (at >= 1 && at <= 4) {
                    ++sizeFlips;
                    if (!accepted) ++sizeRefused;
                }
                // A size 256 pixels or more away changes the code-block grid of every resolution
                // that holds data: the packets no longer fill the tile-part.
                if (at == 1 || at == 3) { EXPECT_FALSE(accepted) << s.label << ": size high byte ^ " << int{mask}; }
            }
        }
        std::printf("%s: %zu of %zu flips refused; size bytes: %zu of %zu\n", s.label.c_str(), fileRefused, fileTotal,
                    sizeRefused, sizeFlips);
        total += fileTotal;
        refused += fileRefused;
    }
    std::printf("all: %zu of %zu flips refused\n", refused, total);
    ::testing::Test::RecordProperty("flips", static_cast<int>(total));
    ::testing::Test::RecordProperty("refused", static_cast<int>(refused));
}

}  // namespace
}  // namespace ostrel
