// The header/packet split the quality benchmark compares encoders on, checked on codestreams of
// both encoders and on hand-made ones whose parts are known byte by byte.
#include "bench/quality/codestream_parts.h"

#include "bench/openjpeg_memory.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/transcode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::quality {
namespace {

Image Gradient(int width, int height, int components) {
    Image image;
    image.width = width, image.height = height, image.components = components;
    image.samples.resize(std::size_t(width) * height * components);
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = std::uint8_t(std::lround(127 + 100 * std::sin(double(i) * 0.37) * std::cos(double(i / 97))));
    return image;
}

Bytes OpenJpeg(const Image& picture, bool irreversible) {
    bench::OpjImage image = bench::OpjImageOf(picture);
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    cp.numresolution = 6;
    cp.irreversible = irreversible ? 1 : 0;
    cp.tcp_mct = picture.components == 3 ? 1 : 0;
    cp.cp_disto_alloc = 1;
    cp.tcp_rates[0] = 20;
    char noComment[] = "";
    cp.cp_comment = noComment;
    return bench::OpjCompress(cp, image.get());
}

TEST(CodestreamParts, OurHeaderIsTheFormatsMainHeaderAndOneTilePartHeader) {
    for (int components : {1, 3}) {
        const Image picture = Gradient(64, 48, components);
        const Bytes codestream = EncodeCodestream(picture, EncodeOptions{0.2});
        const CodestreamParts parts = SplitCodestream(codestream);
        const std::size_t main = components == 3 ? kColorMainHeaderSize : kGrayMainHeaderSize;
        EXPECT_EQ(parts.header, main + 12 + 2) << components;  // SOT segment and SOD
        EXPECT_EQ(parts.header + parts.packets + 2, codestream.size()) << components;
        EXPECT_GT(parts.packets, 0u) << components;
    }
}

TEST(CodestreamParts, OpenJpegsNineSevenHeaderHoldsTwoBytesASubbandWhereFiveThreeHoldsOne) {
    // Five levels: 16 subbands, each with a one-byte exponent (5/3) or a two-byte step (9/7) in
    // QCD; nothing else in the headers differs, so the parser must find exactly 16 bytes more.
    for (int components : {1, 3}) {
        const Image picture = Gradient(96, 80, components);
        const Bytes reversible = OpenJpeg(picture, false), irreversible = OpenJpeg(picture, true);
        const CodestreamParts a = SplitCodestream(reversible), b = SplitCodestream(irreversible);
        EXPECT_EQ(b.header, a.header + 16) << components;
        EXPECT_EQ(a.header + a.packets + 2, reversible.size()) << components;
        EXPECT_EQ(b.header + b.packets + 2, irreversible.size()) << components;
    }
}

// SOC, a SIZ-like segment of `mainBody` bytes, then tile-parts, then EOC.
struct Builder {
    Bytes bytes;
    Builder() { bytes.push_back(0xFF), bytes.push_back(0x4F); }
    void Segment(std::uint8_t marker, std::size_t body) {
        bytes.insert(bytes.end(), {0xFF, marker, std::uint8_t((body + 2) >> 8), std::uint8_t(body + 2)});
        bytes.insert(bytes.end(), body, 0x11);
    }
    // A tile-part with an extra segment of `extra` body bytes in its header (none when 0) and
    // `data` packet bytes; `lengthZero` writes Psot = 0 (to the end of the codestream).
    void TilePart(std::size_t extra, std::size_t data, bool lengthZero = false) {
        const std::size_t length = 12 + (extra ? extra + 4 : 0) + 2 + data;
        const std::uint32_t psot = lengthZero ? 0 : std::uint32_t(length);
        bytes.insert(bytes.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, std::uint8_t(psot >> 24),
                                   std::uint8_t(psot >> 16), std::uint8_t(psot >> 8), std::uint8_t(psot), 0x00, 0x01});
        if (extra) Segment(0x58, extra);  // PLT
        bytes.insert(bytes.end(), {0xFF, 0x93});
        bytes.insert(bytes.end(), data, 0x80);
    }
    void End() { bytes.insert(bytes.end(), {0xFF, 0xD9}); }
};

TEST(CodestreamParts, TilePartsAddTheirHeadersAndTheirData) {
    Builder b;
    b.Segment(0x51, 41);  // 2 + 45 bytes of main header
    b.Segment(0x52, 10);  // + 14
    b.TilePart(7, 300);   // 12 + 11 + 2 header, 300 data
    b.TilePart(0, 55, true);
    b.End();
    const CodestreamParts parts = SplitCodestream(b.bytes);
    EXPECT_EQ(parts.header, 2u + 45 + 14 + (12 + 11 + 2) + (12 + 2));
    EXPECT_EQ(parts.packets, 355u);
    EXPECT_EQ(parts.header + parts.packets + 2, b.bytes.size());
}

TEST(CodestreamParts, RefusesCodestreamsWhoseMarkersDoNotHoldTogether) {
    Builder b;
    b.Segment(0x51, 41);
    b.TilePart(0, 100);
    b.End();
    ASSERT_NO_THROW(SplitCodestream(b.bytes));

    Bytes cut = b.bytes;
    cut.pop_back();
    EXPECT_THROW(SplitCodestream(cut), Error);  // EOC cut in half

    Bytes trailing = b.bytes;
    trailing.insert(trailing.end() - 2, 0x80);  // a byte more than the tile-part says
    EXPECT_THROW(SplitCodestream(trailing), Error);

    Bytes longer = b.bytes;
    longer[2 + 45 + 9] += 5;  // Psot past the end
    EXPECT_THROW(SplitCodestream(longer), Error);

    Bytes noSoc = b.bytes;
    noSoc[1] = 0x4E;
    EXPECT_THROW(SplitCodestream(noSoc), Error);

    Builder noSod;
    noSod.Segment(0x51, 41);
    noSod.bytes.insert(noSod.bytes.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x01});
    noSod.bytes.insert(noSod.bytes.end(), 20, 0x00);  // data where the header's segments should be
    noSod.End();
    EXPECT_THROW(SplitCodestream(noSod.bytes), Error);
}

}  // namespace
}  // namespace ostrel::quality
