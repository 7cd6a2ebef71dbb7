#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "tests/engine/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace ostrel {
namespace {

using test::MakePicture;
using test::ScratchDir;

TEST(RateOption, BudgetFollowsTheRate) {
    const Image colour = MakePicture(100, 100, 3);  // raw 30,000 bytes
    EXPECT_EQ(CodestreamBudget(colour, 0.1), 3000u);
    EXPECT_EQ(CodestreamBudget(colour, 0.023), 690u);
    EXPECT_EQ(CodestreamBudget(colour, 1.0), 30000u);
    EXPECT_EQ(CodestreamBudget(colour, 1.5), 30001u);
    EXPECT_EQ(CodestreamBudget(colour, 0.0), 0u);
    EXPECT_EQ(CodestreamBudget(colour, -0.5), 0u);
    EXPECT_EQ(CodestreamBudget(MakePicture(240, 320, 3), 0.023), 5299u);
    EXPECT_EQ(CodestreamBudget(MakePicture(100, 100, 1), 0.1), 1000u);
}

TEST(RateOption, ParsesRateOrNothing) {
    EXPECT_FALSE(ParseEncodeOptions("").rate.has_value());
    EXPECT_DOUBLE_EQ(*ParseEncodeOptions("rate=0.023000").rate, 0.023);
    EXPECT_DOUBLE_EQ(*ParseEncodeOptions("rate=-1.000000").rate, -1.0);
    for (const char* bad : {"rate=", "rate=abc", "rate=0.1x", "mode=real", "rate=0.1 numrlvls=3", "rate=nan"})
        EXPECT_THROW(ParseEncodeOptions(bad), Error) << bad;
}

TEST(Encoding, StartsWithTheTemplateForEverySize) {
    for (int components : {1, 3}) {
        for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {31, 100}, {100, 1}, {300, 200}}) {
            const Bytes cs = EncodeCodestream(MakePicture(w, h, components), EncodeOptions{0.2});
            Bytes prefix(components == 1 ? GrayHeaderTemplate.begin() : ColorHeaderTemplate.begin(),
                         components == 1 ? GrayHeaderTemplate.end() : ColorHeaderTemplate.end());
            prefix[10] = prefix[26] = static_cast<std::uint8_t>(w >> 8);
            prefix[11] = prefix[27] = static_cast<std::uint8_t>(w);
            prefix[14] = prefix[30] = static_cast<std::uint8_t>(h >> 8);
            prefix[15] = prefix[31] = static_cast<std::uint8_t>(h);
            if (components == 1) std::copy_n(cs.begin() + 123, 2, prefix.begin() + 123);  // high half of Psot
            ASSERT_GE(cs.size(), 125u);
            EXPECT_EQ(Bytes(cs.begin(), cs.begin() + 125), prefix) << w << "x" << h << "x" << components;
            EXPECT_EQ(cs[cs.size() - 2], 0xFF);
            EXPECT_EQ(cs.back(), 0xD9);
        }
    }
}

TEST(Encoding, NeverExceedsTheBudgetAndDecodes) {
    const double rates[] = {0.0005, 0.002, 0.005, 0.01, 0.023, 0.05, 0.1, 0.3, 0.6};
    for (int components : {1, 3}) {
        for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {20, 17}, {100, 133}, {240, 320}, {1000, 800}}) {
            const Image picture = MakePicture(w, h, components, static_cast<unsigned>(w + h));
            const std::uint64_t smallest = (components == 1 ? 117u : 167u) + 14 + 6u * components + 2;
            for (double rate : rates) {
                const std::uint64_t budget = CodestreamBudget(picture, rate);
                const Bytes cs = EncodeCodestream(picture, EncodeOptions{rate});
                if (budget >= smallest)
                    EXPECT_LE(cs.size(), budget) << w << "x" << h << "x" << components << " rate " << rate;
                else EXPECT_EQ(cs.size(), smallest) << "an empty layer when nothing fits";
                const Image back = test::DecodeOwnCodestream(cs, "t");
                EXPECT_EQ(back.width, w);
                EXPECT_EQ(back.height, h);
                EXPECT_EQ(back.components, components);
            }
        }
    }
}

TEST(Encoding, LargerBudgetsGiveBetterPictures) {
    const Image picture = MakePicture(240, 320, 3);
    double previous = 0;
    for (double rate : {0.01, 0.023, 0.1, 0.3}) {
        const double psnr = PeakSignalToNoiseRatio(
            picture, test::DecodeOwnCodestream(EncodeCodestream(picture, EncodeOptions{rate}), "t"));
        EXPECT_GT(psnr, previous) << rate;
        previous = psnr;
    }
    EXPECT_GT(previous, 30.0);
}

TEST(Encoding, LosslessWhenItFits) {
    for (int components : {1, 3}) {
        const Image picture = MakePicture(70, 46, components);
        for (const EncodeOptions& options : {EncodeOptions{}, EncodeOptions{1.0}, EncodeOptions{2.5}}) {
            const Bytes cs = EncodeCodestream(picture, options);
            EXPECT_EQ(test::DecodeOwnCodestream(cs, "t").samples, picture.samples);
        }
    }
    // A flat picture compresses to almost nothing: lossless even at a small rate.
    Image flat = MakePicture(64, 64, 3);
    std::fill(flat.samples.begin(), flat.samples.end(), 200);
    EXPECT_EQ(test::DecodeOwnCodestream(EncodeCodestream(flat, EncodeOptions{0.02}), "t").samples, flat.samples);
}

TEST(Encoding, EmptyLayerWhenNoDataFits) {
    for (int components : {1, 3}) {
        const Image picture = MakePicture(60, 40, components);
        for (double rate : {-1.0, 0.0, 0.001}) {
            const Bytes cs = EncodeCodestream(picture, EncodeOptions{rate});
            EXPECT_EQ(cs.size(), components == 1 ? 139u : 201u);
            const Image back = test::DecodeOwnCodestream(cs, "t");
            EXPECT_TRUE(std::all_of(back.samples.begin(), back.samples.end(), [](auto v) { return v == 128; }));
        }
    }
}

TEST(Encoding, GrayTilePartStaysShrinkable) {
    // Noise does not compress: lossless would need far more than 65,536 bytes.
    const Image noise = MakePicture(400, 300, 1);
    Image random = noise;
    unsigned state = 12345;
    for (auto& v : random.samples) v = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
    const Bytes cs = EncodeCodestream(random, EncodeOptions{1.0});
    EXPECT_LE(cs.size(), 117u + 65535 + 2);
    EXPECT_NO_THROW(ShrinkCodestream(cs));
}

TEST(Decoding, RefusesPicturesOverThePixelCapBeforeDecoding) {
    // A 5-byte header claiming 65535 x 65535 and an empty layer: 201 bytes of codestream.
    Bytes compact = {kKindColor, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes empty = EncodeCodestream(MakePicture(40, 40, 3), EncodeOptions{0.0});
    compact.insert(compact.end(), empty.begin() + 125, empty.end());
    try {
        DecodeCompact(compact, "bomb.jpc");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.file(), "bomb.jpc");
        EXPECT_NE(e.reason().find(std::to_string(kDefaultMaxPixels)), std::string::npos) << e.reason();
    }
    Limits limits;
    limits.maxPixels = 1000;
    EXPECT_THROW(
        DecodeCompact(ShrinkCodestream(EncodeCodestream(MakePicture(40, 40, 1), EncodeOptions{0.1})), "t", limits),
        Error);
}

TEST(Decoding, DamagedInputGivesErrors) {
    const Bytes cs = EncodeCodestream(MakePicture(64, 64, 3), EncodeOptions{0.1});
    for (std::size_t keep : {std::size_t{3}, std::size_t{60}, std::size_t{170}}) {
        EXPECT_THROW(test::DecodeOwnCodestream(Bytes(cs.begin(), cs.begin() + keep), "t"), Error) << keep;
    }
    EXPECT_THROW(DecodeCompact(Bytes{47, 0, 1}, "t"), Error);
    EXPECT_THROW(DecodeCompact(Bytes{47, 0, 0, 0, 0}, "t"), Error) << "no pixels";
}

class TranscodeFileTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string bmp = dir.path("picture.bmp");
    std::string jpc = dir.path("picture.jpc");
    void SetUp() override { WriteFileAtomically(bmp, EncodeBmp(MakePicture(240, 320, 3))); }
};

TEST_F(TranscodeFileTest, CompressesAtTheHandheldRateAndDecodesBack) {
    TranscodeFile(bmp, jpc, kFormatCodestream, "rate=0.023000");
    ShrinkCodestreamFile(jpc);
    const Bytes compact = ReadWholeFile(jpc);
    EXPECT_LE(compact.size(), 5179u);
    EXPECT_EQ(compact[0], kKindColor);

    const std::string out = dir.path("picture1.bmp");
    chmod(jpc.c_str(), 0444);  // decoding only reads the compact file
    DecodeCompactToBitmap(jpc, out);
    EXPECT_EQ(ReadWholeFile(jpc), compact);
    const Image decoded = DecodeBmp(ReadWholeFile(out), out);
    EXPECT_EQ(decoded.width, 240);
    EXPECT_EQ(decoded.height, 320);
    EXPECT_GT(PeakSignalToNoiseRatio(MakePicture(240, 320, 3), decoded), 20.0);
}

TEST_F(TranscodeFileTest, GrayPaletteGivesGrayAndDecodesToAGrayBmp) {
    const std::string gray = test::DataFile("imagemagick-rose-gray8.bmp");
    TranscodeFile(gray, jpc, kFormatCodestream, "rate=0.5");
    ShrinkCodestreamFile(jpc);
    EXPECT_EQ(ReadWholeFile(jpc)[0], kKindGray);
    const std::string out = dir.path("rose.bmp");
    DecodeCompactToBitmap(jpc, out);
    const Bytes written = ReadWholeFile(out);
    EXPECT_EQ(written[28], 8);
    EXPECT_EQ(DecodeBmp(written, out).components, 1);
}

TEST_F(TranscodeFileTest, FailuresLeaveTheDestinationAsItWas) {
    const Bytes previous = {'o', 'l', 'd'};
    WriteFileAtomically(jpc, previous);
    const std::string text = dir.path("notes.txt");
    WriteFileAtomically(text, Bytes{'h', 'i'});
    struct Case {
        std::string src;
        int format;
        std::string options;
        std::string blamed;
    };
    const Case cases[] = {
        {dir.path("missing.bmp"), kFormatCodestream, "", dir.path("missing.bmp")},
        {text, kFormatCodestream, "", text},
        {bmp, kFormatCodestream, "quality=9", jpc},
        {bmp, 7, "", jpc},
    };
    for (const auto& c : cases) {
        try {
            TranscodeFile(c.src, jpc, c.format, c.options);
            ADD_FAILURE() << c.src << " " << c.options;
        } catch (const Error& e) { EXPECT_EQ(e.file(), c.blamed); }
        EXPECT_EQ(ReadWholeFile(jpc), previous);
    }
    EXPECT_EQ(dir.fileCount(), 3u) << "no temporary file is left behind";
}

TEST_F(TranscodeFileTest, WritesJp2AndBmpAndReadsThemBack) {
    const std::string jp2 = dir.path("picture.jp2");
    TranscodeFile(bmp, jp2, kFormatJp2, "");
    const Bytes file = ReadWholeFile(jp2);
    EXPECT_EQ(DetectFormat(file), kFormatJp2);
    // The last box, "jp2c", holds the codestream that format 2 writes for the same picture.
    const std::string cs = dir.path("picture.j2c");
    TranscodeFile(bmp, cs, kFormatCodestream, "");
    const Bytes codestream = ReadWholeFile(cs);
    ASSERT_GT(file.size(), codestream.size() + 8);
    EXPECT_EQ(Bytes(file.end() - static_cast<std::ptrdiff_t>(codestream.size()), file.end()), codestream);
    EXPECT_EQ(Bytes(file.end() - static_cast<std::ptrdiff_t>(codestream.size()) - 4,
                    file.end() - static_cast<std::ptrdiff_t>(codestream.size())),
              (Bytes{'j', 'p', '2', 'c'}));
    EXPECT_EQ(test::DecodeOwnCodestream(codestream, cs).samples, MakePicture(240, 320, 3).samples) << "lossless";

    const std::string back = dir.path("back.bmp");
    TranscodeFile(bmp, back, kFormatBmp, "");
    EXPECT_EQ(ReadWholeFile(back), ReadWholeFile(bmp));
}

// JPEG-2000 is no input: a codestream or JP2 file reaching OpenJPEG without the compact file's
// checks is how a 103-byte file could ask for gigabytes. Refused from the first bytes, whatever
// the name, as any other file that is not a BMP.
TEST_F(TranscodeFileTest, RefusesEveryInputButBmpFromItsFirstBytes) {
    const Bytes codestream = EncodeCodestream(MakePicture(64, 48, 3), EncodeOptions{0.2});
    const std::string jp2 = dir.path("real.jp2");
    TranscodeFile(bmp, jp2, kFormatJp2, "rate=0.2");
    const std::pair<const char*, Bytes> inputs[] = {
        {"codestream.bmp", codestream}, {"jp2.bmp", ReadWholeFile(jp2)}, {"compact.bmp", ShrinkCodestream(codestream)},
        {"empty.bmp", Bytes{}},         {"B.bmp", Bytes{'B'}},
    };
    const Bytes previous = {'o', 'l', 'd'};
    WriteFileAtomically(jpc, previous);
    for (const auto& [name, bytes] : inputs) {
        const std::string src = dir.path(name);
        WriteFileAtomically(src, bytes);
        for (int format : {kFormatBmp, kFormatJp2, kFormatCodestream}) {
            try {
                TranscodeFile(src, jpc, format, "");
                ADD_FAILURE() << name << " was read as a picture";
            } catch (const Error& e) {
                EXPECT_EQ(e.file(), src);
                EXPECT_EQ(e.kind(), ErrorKind::NotAPicture) << name << ": " << e.what();
            }
            EXPECT_EQ(ReadWholeFile(jpc), previous);
        }
    }
}

TEST(Concurrency, ParallelCallsGiveTheSameResultsAsSerialOnes) {
    std::vector<Image> pictures;
    std::vector<Bytes> expected;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(MakePicture(90 + 10 * i, 70, i % 2 ? 3 : 1, static_cast<unsigned>(i)));
        expected.push_back(EncodeCodestream(pictures.back(), EncodeOptions{0.05}));
    }
    std::vector<Bytes> got(pictures.size());
    std::vector<std::vector<std::uint8_t>> decoded(pictures.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                got[i] = EncodeCodestream(pictures[i], EncodeOptions{0.05});
                decoded[i] = DecodeCompact(ShrinkCodestream(got[i]), "t").samples;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(got[i], expected[i]) << i;
        EXPECT_EQ(decoded[i], test::DecodeOwnCodestream(expected[i], "t").samples) << i;
    }
}

}  // namespace
}  // namespace ostrel
