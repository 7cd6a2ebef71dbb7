// The SOT segment as the encoder writes it and the compact-file checks read it: its bytes laid out
// as ITU-T T.800 gives them, read back field for field, and refused where the marker, Lsot or the
// bytes themselves are missing.
#include "engine/compact_format.h"
#include "engine/j2k/encoder.h"
#include "engine/j2k/markers.h"
#include "tests/engine/test_support.h"

#include <gtest/gtest.h>

namespace ostrel::j2k {
namespace {

TEST(Markers, SotWritesTheFieldsBigEndianAndReadsThemBack) {
    struct Case {
        Sot sot;
        Bytes bytes;
    };
    const Case cases[] = {
        {{0, 14, 0, 1}, {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x01}},
        {{0x1234, 0x89ABCDEF, 7, 9}, {0xFF, 0x90, 0x00, 0x0A, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x07, 0x09}},
        {{0xFFFF, 0, 0xFF, 0}, {0xFF, 0x90, 0x00, 0x0A, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes written = {0x01, 0x02, 0x03};  // appended after what is there
        c.sot.Write(written);
        ASSERT_EQ(written.size(), 3 + Sot::kBytes);
        EXPECT_EQ(Bytes(written.begin() + 3, written.end()), c.bytes);
        EXPECT_EQ(Sot::Read(written, 3), c.sot);
        EXPECT_EQ(Sot::Read(c.bytes, 0), c.sot);
    }
}

TEST(Markers, SotReadRefusesWhatIsNoWholeSegment) {
    const Bytes valid = {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x01};
    ASSERT_TRUE(Sot::Read(valid, 0));
    struct Case {
        const char* label;
        std::size_t at, value;  // byte `at` set to `value`
    };
    for (const Case& c : {Case{"SOD in place of SOT", 1, 0x93}, Case{"no 0xFF", 0, 0xFE}, Case{"Lsot 11", 3, 0x0B},
                          Case{"Lsot 266", 2, 0x01}}) {
        Bytes wrong = valid;
        wrong[c.at] = static_cast<std::uint8_t>(c.value);
        EXPECT_FALSE(Sot::Read(wrong, 0)) << c.label;
    }
    for (std::size_t keep = 0; keep < valid.size(); ++keep)
        EXPECT_FALSE(Sot::Read(ByteView(valid).first(keep), 0)) << "cut to " << keep;
    EXPECT_FALSE(Sot::Read(valid, 1)) << "one byte in";
    EXPECT_FALSE(Sot::Read(valid, valid.size() + 5)) << "past the end";
}

TEST(Markers, MarkersAreFoundOnlyWhereBothBytesAre) {
    const Bytes bytes = {0xFF, 0x4F, 0xFF, 0x51, 0xFF};
    EXPECT_TRUE(IsMarkerAt(bytes, 0, Marker::SOC));
    EXPECT_FALSE(IsMarkerAt(bytes, 0, Marker::SIZ));
    EXPECT_TRUE(IsMarkerAt(bytes, 2, Marker::SIZ));
    EXPECT_FALSE(IsMarkerAt(bytes, 1, Marker::SIZ)) << "0x4F 0xFF";
    EXPECT_FALSE(IsMarkerAt(bytes, 4, Marker::SOC)) << "one byte left";
    EXPECT_FALSE(IsMarkerAt(bytes, 9, Marker::SOC)) << "past the end";
    Bytes out;
    PutMarker(out, Marker::EOC);
    EXPECT_EQ(out, (Bytes{0xFF, 0xD9}));
    EXPECT_EQ(MarkerCode(Marker::QCC), 0x5D);
}

// The encoder's tile-part, byte by byte: SOT of tile 0 with Psot over SOT, SOD and the packets,
// its one part of one, then SOD right after it and EOC at the end.
TEST(Markers, TheEncodersTilePartStartsWithSotAndSodAndEndsWithEoc) {
    for (int components : {1, 3}) {
        const Image image = test::MakePicture(37, 21, components, 3);
        const Bytes header = CodestreamMainHeader(components, image.width, image.height);
        for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{400}, UINT64_MAX}) {
            SCOPED_TRACE(std::to_string(components) + " components, budget " + std::to_string(budget));
            const Bytes stream = EncodeCodestream(image, header, budget);
            ASSERT_GE(stream.size(), header.size() + 16);
            const std::size_t psot = stream.size() - header.size() - 2;
            // The bytes in their segments: SOT (marker, Lsot, Isot, Psot, TPsot, TNsot), then SOD.
            const std::uint8_t p0 = static_cast<std::uint8_t>(psot >> 24), p1 = static_cast<std::uint8_t>(psot >> 16),
                               p2 = static_cast<std::uint8_t>(psot >> 8), p3 = static_cast<std::uint8_t>(psot);
            const Bytes sot = {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, p0, p1, p2, p3, 0x00, 0x01, 0xFF, 0x93};
            EXPECT_EQ(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(header.size()),
                            stream.begin() + static_cast<std::ptrdiff_t>(header.size() + sot.size())),
                      sot);
            EXPECT_EQ(Bytes(stream.end() - 2, stream.end()), (Bytes{0xFF, 0xD9}));
        }
    }
}

}  // namespace
}  // namespace ostrel::j2k
