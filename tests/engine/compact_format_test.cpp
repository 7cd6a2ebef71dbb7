#include "engine/compact_format.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "tests/engine/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>

namespace ostrel {
namespace {

using test::ScratchDir;

Bytes Hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes Slice(const HeaderTemplate& t, std::size_t from, std::size_t count) {
    return Bytes(t.begin() + from, t.begin() + from + count);
}

const std::string kComment = "Creator: JasPer Version 1.700.2";

// Each row: offset, expected bytes, as the format's header tables give them.
struct TemplateRow {
    std::size_t offset;
    const char* hex;
};

TEST(HeaderTemplates, GrayMatchesTheFormatByteForByte) {
    const TemplateRow rows[] = {{0, "FF4F FF51 0029 0000"},
                                {8, "00000000 00000000 00000000 00000000"},
                                {24, "00000000 00000000 00000000 00000000"},
                                {40, "0001 070101"},
                                {45, "FF64 0023 0001"},
                                {82, "FF52 000C 00 00 0001 00 05 04 04 00 01"},
                                {96, "FF5C 0013 40 40484850 48485048 48504848 50484850"},
                                {117, "FF90 000A 0000 0000"}};
    for (const auto& row : rows) {
        const Bytes want = Hex(row.hex);
        EXPECT_EQ(Slice(GrayHeaderTemplate, row.offset, want.size()), want) << "offset " << row.offset;
    }
    EXPECT_EQ(std::string(GrayHeaderTemplate.begin() + 51, GrayHeaderTemplate.begin() + 82), kComment);
}

TEST(HeaderTemplates, ColorMatchesTheFormatByteForByte) {
    const TemplateRow rows[] = {{0, "FF4F FF51 002F 0000"},
                                {40, "0003 070101 070101 070101"},
                                {51, "FF64 0023 0001"},
                                {88, "FF52 000C 00 00 0001 01 05 04 04 00 01"},
                                {102, "FF5C 0013 40 40484850 48485048 48504848 50484850"},
                                {123, "FF5D"}};
    for (const auto& row : rows) {
        const Bytes want = Hex(row.hex);
        EXPECT_EQ(Slice(ColorHeaderTemplate, row.offset, want.size()), want) << "offset " << row.offset;
    }
    EXPECT_EQ(std::string(ColorHeaderTemplate.begin() + 57, ColorHeaderTemplate.begin() + 88), kComment);
    EXPECT_EQ(Slice(ColorHeaderTemplate, 6, 34), Slice(GrayHeaderTemplate, 6, 34));
}

TEST(CompactFile, HeaderAloneRestoresToTheTemplateWithTheSizeWrittenIn) {
    // A gray picture 300 wide and 200 high.
    const Bytes compact = Hex("29 012C 00C8");
    const Bytes codestream = RestoreCodestream(compact);
    ASSERT_EQ(codestream.size(), 125u);
    Bytes expected(GrayHeaderTemplate.begin(), GrayHeaderTemplate.end());
    for (std::size_t at : {8u, 24u}) std::copy_n(Hex("0000012C").begin(), 4, expected.begin() + at);
    for (std::size_t at : {12u, 28u}) std::copy_n(Hex("000000C8").begin(), 4, expected.begin() + at);
    EXPECT_EQ(codestream, expected);
    EXPECT_EQ(ShrinkCodestream(codestream), compact);
}

TEST(CompactFile, EncoderOutputShrinksAndRestoresExactly) {
    for (int components : {1, 3}) {
        const Image picture = test::MakePicture(300, 200, components);
        const Bytes codestream = EncodeCodestream(picture, EncodeOptions{0.05});
        const Bytes compact = ShrinkCodestream(codestream);
        EXPECT_EQ(compact.size(), codestream.size() - 120);
        EXPECT_EQ(Bytes(compact.begin(), compact.begin() + 5), Hex(components == 1 ? "29 012C 00C8" : "2F 012C 00C8"));
        EXPECT_EQ(RestoreCodestream(compact), codestream);
        EXPECT_EQ(ShrinkCodestream(RestoreCodestream(compact)), compact);
        if (components == 1) {
            // The gray body starts with the low half of Psot; its high half comes back as zero.
            const Bytes restored = RestoreCodestream(compact);
            EXPECT_EQ(restored[123], 0);
            EXPECT_EQ(restored[124], 0);
            EXPECT_EQ(restored[125], compact[5]);
            EXPECT_EQ(restored[126], compact[6]);
        }
    }
}

TEST(CompactFile, RestoredCodestreamCarriesTheFixedCommentWhateverWasThere) {
    Bytes codestream = EncodeCodestream(test::MakePicture(40, 40, 1), EncodeOptions{0.2});
    const std::string other = "Made by some other program ....";
    std::copy(other.begin(), other.end(), codestream.begin() + 51);
    const Bytes restored = RestoreCodestream(ShrinkCodestream(codestream));
    EXPECT_EQ(std::string(restored.begin() + 51, restored.begin() + 82), kComment);
}

TEST(CompactFile, ShrinkRefusesCodestreamsWithoutACompactForm) {
    const Bytes good = EncodeCodestream(test::MakePicture(64, 48, 1), EncodeOptions{0.3});
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"shorter than 125 bytes", [](Bytes& b) { b.resize(124); }},
        {"Lsiz of neither kind", [](Bytes& b) { b[5] = 44; }},
        {"width of 65,536 or more",
         [](Bytes& b) {
             b[9] = 1;
             b[25] = 1;
         }},
        {"height of 65,536 or more",
         [](Bytes& b) {
             b[13] = 1;
             b[29] = 1;
         }},
        {"gray tile-part of 65,536 bytes or more", [](Bytes& b) { b[124] = 1; }},
        {"tile smaller than the picture", [](Bytes& b) { b[27] = static_cast<std::uint8_t>(b[27] - 1); }},
        {"other coding style", [](Bytes& b) { b[91] = 4; }},
        {"not a codestream at all",
         [](Bytes& b) {
             b[0] = 'B';
             b[1] = 'M';
         }},
    };
    for (const auto& c : cases) {
        Bytes bad = good;
        c.damage(bad);
        EXPECT_THROW(ShrinkCodestream(bad, "x.jpc"), Error) << c.what;
    }
    try {
        ShrinkCodestream(Bytes(10, 0), "named.jpc");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.file(), "named.jpc");
        EXPECT_NE(e.reason().find("125"), std::string::npos);
    }
}

TEST(CompactFile, RestoreRefusesFilesThatAreNotCompact) {
    EXPECT_THROW(RestoreCodestream(Hex("29 0001 00")), Error);
    EXPECT_THROW(RestoreCodestream(Hex("FF 4F FF 51 00 29")), Error);
    EXPECT_THROW(RestoreCodestream(Bytes{}), Error);
}

TEST(CompactFile, FileOperationsWorkInPlaceAndLeaveRefusedFilesUntouched) {
    ScratchDir dir;
    const std::string path = dir.path("picture.jpc");
    const Bytes codestream = EncodeCodestream(test::MakePicture(50, 30, 3), EncodeOptions{0.1});
    WriteFileAtomically(path, codestream);
    ShrinkCodestreamFile(path);
    EXPECT_EQ(ReadWholeFile(path), ShrinkCodestream(codestream));
    RestoreCodestreamFile(path);
    EXPECT_EQ(ReadWholeFile(path), codestream);

    // A compact file is no codestream, and a codestream is no compact file: both stay as they are.
    ShrinkCodestreamFile(path);
    const Bytes compact = ReadWholeFile(path);
    EXPECT_THROW(ShrinkCodestreamFile(path), Error);
    EXPECT_EQ(ReadWholeFile(path), compact);
    const std::string text = dir.path("notes.txt");
    WriteFileAtomically(text, Hex("48 65 6C 6C 6F 21"));
    EXPECT_THROW(RestoreCodestreamFile(text), Error);
    EXPECT_EQ(ReadWholeFile(text), Hex("48 65 6C 6C 6F 21"));
    EXPECT_EQ(dir.fileCount(), 2u) << "no temporary file is left behind";

    try {
        RestoreCodestreamFile(dir.path("missing.jpc"));
        FAIL();
    } catch (const Error& e) { EXPECT_EQ(e.file(), dir.path("missing.jpc")); }
}

// Every kind byte of the table reads back as its codec's, with the right number of components;
// any other byte is no compact file.
TEST(CodecTable, KindBytesNameTheirCodecAndComponents) {
    std::vector<std::uint8_t> seen;
    for (const CompactCodec& codec : CompactCodecs()) {
        EXPECT_EQ(&CodecOf(codec.id), &codec);
        EXPECT_EQ(CodecNamed(codec.key), &codec);
        for (int components : {1, 3}) {
            const std::uint8_t kind = KindByte(codec, components);
            seen.push_back(kind);
            const Bytes header = CompactHeaderBytes(kind, 300, 2);
            EXPECT_EQ(&CodecOfCompact(header), &codec) << int(kind);
            const CompactHeader read = ReadAnyCompactHeader(header, "h.img");
            EXPECT_EQ(read.components(), components) << int(kind);
            EXPECT_EQ(read.codec(), codec.id) << int(kind);
            EXPECT_EQ(read.width, 300);
            EXPECT_EQ(read.height, 2);
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a kind byte in two places";
    for (int kind = 0; kind < 256; ++kind) {
        if (std::find(seen.begin(), seen.end(), kind) != seen.end()) continue;
        try {
            ReadAnyCompactHeader(CompactHeaderBytes(static_cast<std::uint8_t>(kind), 1, 1), "x.img");
            ADD_FAILURE() << "kind byte " << kind << " was read";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::NotCompact) << kind;
            EXPECT_EQ(e.file(), "x.img");
        }
    }
    EXPECT_THROW(ReadAnyCompactHeader(Bytes{}, "empty.img"), Error);
    EXPECT_EQ(CodecOfRestored(Bytes{}), nullptr);
}

// Each codec of this build encodes within the budget, decodes what it wrote, and restores to a
// standard file that it recognises and shrinks back to the same bytes; a codec the build lacks
// refuses to encode as unsupported.
TEST(CodecTable, EveryCodecRoundTripsThroughItsStandardFile) {
    for (const CompactCodec& codec : CompactCodecs()) {
        for (int components : {1, 3}) {
            SCOPED_TRACE(std::string(codec.name) + (components == 1 ? " gray" : " colour"));
            const Image picture = test::MakePicture(37, 23, components);
            CompactEncodeRequest request;
            request.maxBytes = 600;
            if (!codec.available) {
                try {
                    codec.encode(picture, request, nullptr);
                    ADD_FAILURE() << "encoded without the codec";
                } catch (const Error& e) { EXPECT_EQ(e.kind(), ErrorKind::Unsupported); }
                continue;
            }
            CompactEncodeReport report;
            const Bytes compact = codec.encode(picture, request, &report);
            ASSERT_LE(compact.size(), 600u);
            EXPECT_EQ(compact[0], KindByte(codec, components));
            EXPECT_FALSE(report.setting.empty());
            EXPECT_EQ(report.qindex >= 0, codec.fillsTargetItself) << report.setting;
            const Image decoded = codec.decode(compact, "c.img", Limits{});
            EXPECT_EQ(decoded.width, 37);
            EXPECT_EQ(decoded.height, 23);
            EXPECT_EQ(decoded.components, components);
            EXPECT_GT(PeakSignalToNoiseRatio(picture, decoded), 10.0);

            const Bytes restored = codec.restore(compact, "c.img");
            EXPECT_TRUE(codec.looksRestored(restored));
            EXPECT_EQ(CodecOfRestored(restored), &codec);
            EXPECT_FALSE(codec.looksRestored(compact));
            EXPECT_EQ(codec.shrink(restored, "c.jp2"), compact);
            // info's sizes and headers from the first kInfoHeadBytes bytes and the length alone.
            const CompactHeader header = codec.readHeader(compact, "c.img");
            const ByteView restoredHead(restored.data(), std::min(restored.size(), kInfoHeadBytes));
            EXPECT_EQ(codec.restoredSize(header, compact.size()), restored.size());
            EXPECT_EQ(codec.compactSize(restoredHead, restored.size(), "c.jp2"), compact.size());
            const CompactHeader fromRestored = codec.readRestoredHead(restoredHead, "c.jp2");
            EXPECT_EQ(fromRestored.kind, header.kind);
            EXPECT_EQ(fromRestored.width, header.width);
            EXPECT_EQ(fromRestored.height, header.height);
            EXPECT_LE(restored.size(), LargestFileOf(header));
            if (codec.headBytes != 0) {
                // The head alone restores and shrinks the same way: the rest is carried as it is.
                const ByteView head(compact.data(), std::min(compact.size(), codec.headBytes));
                EXPECT_EQ(codec.restore(head, "c.img").size() - head.size(), restored.size() - compact.size());
            }
        }
    }
}

// Below the smallest JPEG-2000 file a byte target is refused as too small, unless the caller
// takes the smallest file; the setting names the rate the budget was derived from.
TEST(CodecTable, JpegTwoThousandTargetsAndSettings) {
    const CompactCodec& codec = CodecOf(CompactKind::Jpeg2000);
    const Image picture = test::MakePicture(64, 64, 3);
    CompactEncodeRequest request;
    request.maxBytes = 10;
    try {
        codec.encode(picture, request, nullptr);
        ADD_FAILURE() << "a 10-byte file";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::TargetTooSmall);
        EXPECT_NE(e.reason().find("fits in 10 bytes"), std::string::npos) << e.reason();
    }
    request.smallestIfNoneFits = true;
    request.rate = 0.023;
    CompactEncodeReport report;
    const Bytes smallest = codec.encode(picture, request, &report);
    EXPECT_GT(smallest.size(), 10u);
    EXPECT_EQ(report.setting, "rate=0.023000");
    EXPECT_EQ(smallest, ShrinkCodestream(EncodeCodestream(picture, EncodeOptions{0.0})));
}

}  // namespace
}  // namespace ostrel
