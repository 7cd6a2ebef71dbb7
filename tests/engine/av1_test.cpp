// The AV1 kinds of compact file: budgets, round trips, the rebuilt sequence header, the AVIF that
// restore writes (opened by libavif, an independent reader), and hostile files.
#include "engine/av1/av1_trial.h"
#include "engine/av1/av1_format.h"
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "tests/engine/test_support.h"

#include <avif/avif.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace ostrel {
namespace {

using test::MakePicture;

// Every encode goes through ShrinkObus, which refuses a sequence header other than the rebuilt
// one, so these sizes also check the template against libaom (levels, field widths, gray/colour).
// The template depends on the size alone, not on the effort: most sizes are coded at effort 1,
// whose search is the default's first part, so that the test stays quick under emulation (the
// efforts themselves are HigherEffortsFitAndAreNeverFarther's); two at the default.
TEST(Av1Compact, StaysWithinTheBudgetFillsItAndRoundTrips) {
    struct Case {
        int width, height, components;
        std::uint64_t budget;
        double minPsnr;
        int effort = kFastestEffort;
    };
    const Case cases[] = {
        {137, 100, 3, 300, 18, kDefaultEffort},
        {100, 66, 3, 1200, 24},
        {100, 75, 1, 600, 22, kDefaultEffort},
        {137, 100, 1, 2400, 28},
        {1, 1, 3, 40, 0},
        {17, 3, 1, 60, 0},
        {600, 20, 3, 3000, 20},
        {390, 380, 1, 1500, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.components) +
                     " in " + std::to_string(c.budget));
        const Image picture = MakePicture(c.width, c.height, c.components, 7);
        av1::EncodeReport report;
        const Bytes compact = av1::EncodeCompact(picture, c.budget, &report, c.effort);
        ASSERT_LE(compact.size(), c.budget);
        EXPECT_EQ(compact[0], c.components == 1 ? kKindAv1Gray : kKindAv1Color);
        EXPECT_EQ(av1::EncodeCompact(picture, c.budget, nullptr, c.effort), compact) << "the same bytes again";

        const Image decoded = DecodeCompact(compact, "t.img");  // through the engine's one entry
        ASSERT_EQ(decoded.width, c.width);
        ASSERT_EQ(decoded.height, c.height);
        ASSERT_EQ(decoded.components, c.components);
        EXPECT_GE(PeakSignalToNoiseRatio(picture, decoded), c.minPsnr);
    }
}

// Between libaom's 64 fixed quantizer steps the search reaches every base qindex through its rate
// control; those files must stay in the kind's template too, and together they fill the budget.
// The AV1 level table's edges: the largest picture, width and height of levels 2.0 to 6.0, and 31
// beyond them, on both sides of each edge. The sizes past the edges from level 4.0 up, where the
// side limits are no longer 4 times the nominal size, are also encoded, which checks the rebuilt
// sequence header against libaom's, and decoded (gray and colour in turn; 1-pixel strips are slow
// to code, so the lower edges, unchanged, are checked on the level alone; at effort 1, as the
// sequence header depends on the size alone).
TEST(Av1Compact, EveryLevelEdgeEncodesAndDecodes) {
    struct Case {
        int width, height, level;
        bool encode;
    };
    const Case cases[] = {
        {2048, 1, 0, false},     {2049, 1, 1, false},     {2816, 1, 1, false},     {2817, 1, 4, false},
        {4352, 1, 4, false},     {4353, 1, 5, false},     {5504, 1, 5, false},     {5505, 1, 8, false},
        {6144, 1, 8, false},     {6145, 1, 12, true},     {8192, 1, 12, false},    {8193, 1, 16, true},
        {16384, 1, 16, false},   {16385, 1, 31, true},    {65535, 1, 31, false},   {1, 1152, 0, false},
        {1, 1153, 1, false},     {1, 1584, 1, false},     {1, 1585, 4, false},     {1, 2448, 4, false},
        {1, 2449, 5, false},     {1, 3096, 5, false},     {1, 3097, 8, false},     {1, 3456, 8, false},
        {1, 3457, 12, true},     {1, 4352, 12, false},    {1, 4353, 16, true},     {1, 8704, 16, false},
        {1, 8705, 31, true},     {1, 65535, 31, false},   {384, 384, 0, false},    {385, 384, 1, true},
        {528, 528, 1, false},    {528, 529, 4, false},    {816, 816, 4, false},    {817, 816, 5, false},
        {1032, 1032, 5, false},  {1033, 1032, 8, false},  {1536, 1536, 8, false},  {1537, 1536, 12, false},
        {2985, 2985, 12, false}, {2986, 2985, 16, false}, {5970, 5971, 16, false}, {5971, 5971, 31, false},
        {6400, 300, 12, true},
    };
    int components = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(av1::SequenceLevel(c.width, c.height), c.level);
        if (!c.encode) continue;
        Image flat{c.width, c.height, components, {}};
        flat.samples.assign(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) *
                                static_cast<std::size_t>(components),
                            90);
        const Image decoded = DecodeCompact(av1::EncodeCompact(flat, 2000, nullptr, kFastestEffort), "edge.img");
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.components, components);
        components = 4 - components;
    }
}

TEST(Av1Compact, FillsTheBudgetOfAPhotoInColourAndGray) {
    const Image photo = DecodeBmp(ReadWholeFile(test::DataFile("skimage-chelsea-rgb24.bmp")), "chelsea");
    Image crop{137, 100, 3, {}}, gray{137, 100, 1, {}};
    for (int y = 0; y < crop.height; ++y)
        crop.samples.insert(crop.samples.end(), photo.row(y + 50), photo.row(y + 50) + 3 * crop.width);
    for (std::size_t i = 0; i < crop.samples.size(); i += 3) gray.samples.push_back(crop.samples[i + 1]);
    int betweenSteps = 0;
    for (const Image* picture : {&crop, &gray})
        for (std::uint64_t budget : {300, 600, 1200, 2400}) {
            SCOPED_TRACE(std::to_string(picture->components) + " components in " + std::to_string(budget));
            av1::EncodeReport report;
            const Bytes compact = av1::EncodeCompact(*picture, budget, &report);
            EXPECT_LE(compact.size(), budget);
            EXPECT_GE(compact.size() * 100, budget * 97);
            const Image decoded = DecodeCompact(compact, "c.img");
            EXPECT_GT(PeakSignalToNoiseRatio(*picture, decoded), 20.0);
            if (report.qindex % 4 != 0 && report.qindex != 255) ++betweenSteps;
        }
    EXPECT_GT(betweenSteps, 0) << "no file came from a qindex between the fixed steps";
}

// The search keeps the file closest to the picture, not merely the longest: a flat picture (gray
// levels, which the colour conversion keeps exactly) is coded without loss in a few bytes.
TEST(Av1Compact, KeepsTheClosestFileWithinTheBudget) {
    for (int components : {1, 3}) {
        Image flat{57, 31, components, {}};
        flat.samples.assign(static_cast<std::size_t>(57 * 31 * components), 90);
        const Bytes compact = av1::EncodeCompact(flat, 200);
        EXPECT_EQ(DecodeCompact(compact, "f.img").samples, flat.samples) << components;
    }
}

// The colour codings the benchmark measures beside the kind's: the same search and budget, and a
// decoded picture of the coding that was asked for.
TEST(Av1Compact, OtherColourCodingsStayWithinTheBudget) {
    const Image picture = MakePicture(75, 41, 3, 4);
    const std::uint64_t budget = 900;
    // At effort 1, as the quality benchmark measures them.
    const double kind = PeakSignalToNoiseRatio(
        picture, DecodeCompact(av1::EncodeCompact(picture, budget, nullptr, kFastestEffort), "k.img"));
    for (av1::ColourCoding coding :
         {av1::ColourCoding::Ycbcr444, av1::ColourCoding::Ycbcr420, av1::ColourCoding::Rgb}) {
        SCOPED_TRACE(static_cast<int>(coding));
        const av1::CodingTrial trial = av1::EncodeTrial(picture, budget, coding, kFastestEffort);
        EXPECT_LE(trial.bytes, budget);
        const Image decoded = av1::DecodeTrial(trial);
        ASSERT_EQ(decoded.samples.size(), picture.samples.size());
        const double psnr = PeakSignalToNoiseRatio(picture, decoded);
        if (coding == av1::ColourCoding::Ycbcr444) EXPECT_EQ(psnr, kind) << "the kind's own coding";
        else EXPECT_NEAR(psnr, kind, 4.0) << "a decoded picture of the same scene";
    }
}

// Every effort writes a file of the kind within the budget (ShrinkObus refuses any sequence header
// but the kind's), and a higher effort is never farther from the picture than a lower one: the
// default keeps a coding again only when it is closer, the best keeps the default's file when
// that is closer. Photo crops, where the slower searches and the screen-content tools find
// something; at least one of them must be closer.
TEST(Av1Compact, HigherEffortsFitAndAreNeverFarther) {
    const Image photo = DecodeBmp(ReadWholeFile(test::DataFile("skimage-chelsea-rgb24.bmp")), "chelsea");
    struct Case {
        int x, y, width, height, components;
        std::uint64_t budget;
    };
    const Case cases[] = {{40, 60, 48, 36, 3, 300}, {120, 30, 40, 40, 1, 250}, {0, 0, 64, 40, 3, 700}};
    int closer = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.components) +
                     " in " + std::to_string(c.budget));
        Image crop{c.width, c.height, c.components, {}};
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint8_t* p = photo.row(c.y + y) + 3 * (c.x + x);
                if (c.components == 1) crop.samples.push_back(p[1]);
                else crop.samples.insert(crop.samples.end(), p, p + 3);
            }
        double fast = 0, lower = 0;
        for (int effort : {kFastestEffort, kDefaultEffort, kBestEffort}) {
            const Bytes compact = av1::EncodeCompact(crop, c.budget, nullptr, effort);
            ASSERT_LE(compact.size(), c.budget) << "effort " << effort;
            EXPECT_EQ(compact[0], c.components == 1 ? kKindAv1Gray : kKindAv1Color);
            const double psnr = PeakSignalToNoiseRatio(crop, DecodeCompact(compact, "e.img"));
            if (effort == kFastestEffort) fast = psnr;
            EXPECT_GE(psnr, lower) << "effort " << effort << " farther than the one below";
            if (psnr > fast) ++closer;
            lower = psnr;
        }
    }
    EXPECT_GT(closer, 0) << "no higher effort found a closer file";
    for (int effort : {0, 4, -1}) EXPECT_THROW(av1::EncodeCompact(MakePicture(8, 8, 3), 300, nullptr, effort), Error);
}

TEST(Av1Compact, MoreBytesGiveMoreQualityAndTooFewAreRefused) {
    const Image picture = MakePicture(137, 100, 3, 3);
    double last = 0;
    for (std::uint64_t budget : {300, 600, 1200, 2400}) {
        const double psnr = PeakSignalToNoiseRatio(
            picture, DecodeCompact(av1::EncodeCompact(picture, budget, nullptr, kFastestEffort), "t"));
        EXPECT_GT(psnr, last) << budget;
        last = psnr;
    }
    try {
        av1::EncodeCompact(picture, 20);
        FAIL() << "20 bytes hold no AV1 file of this picture";
    } catch (const Error& e) { EXPECT_NE(e.reason().find("no AV1 file"), std::string::npos) << e.reason(); }
}

TEST(Av1Compact, JpegTwoThousandFunctionsRefuseItByName) {
    const Bytes compact = av1::EncodeCompact(MakePicture(40, 30, 3), 400, nullptr, kFastestEffort);
    for (auto call :
         {+[](ByteView b) { ReadCompactHeader(b, "a.img"); }, +[](ByteView b) { RestoreCodestream(b, "a.img"); }}) {
        try {
            call(compact);
            FAIL();
        } catch (const Error& e) { EXPECT_NE(e.reason().find("AV1"), std::string::npos) << e.reason(); }
    }
}

// --- The AVIF that restore writes -----------------------------------------------------------

struct AvifDecoderDeleter {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};

// libavif's own reading of an AVIF file, as 8-bit RGB or gray.
Image ReadWithLibavif(const Bytes& avif, int components) {
    std::unique_ptr<avifDecoder, AvifDecoderDeleter> decoder(avifDecoderCreate());
    avifImage* image = avifImageCreateEmpty();
    const avifResult result = avifDecoderReadMemory(decoder.get(), image, avif.data(), avif.size());
    Image out;
    if (result == AVIF_RESULT_OK) {
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, image);
        rgb.format = AVIF_RGB_FORMAT_RGB;
        rgb.depth = 8;
        avifRGBImageAllocatePixels(&rgb);
        if (avifImageYUVToRGB(image, &rgb) == AVIF_RESULT_OK) {
            out = Image{static_cast<int>(rgb.width), static_cast<int>(rgb.height), components, {}};
            for (std::uint32_t y = 0; y < rgb.height; ++y)
                for (std::uint32_t x = 0; x < rgb.width; ++x)
                    for (int c = 0; c < components; ++c)
                        out.samples.push_back(rgb.pixels[y * rgb.rowBytes + 3 * x + c]);
        }
        avifRGBImageFreePixels(&rgb);
    }
    avifImageDestroy(image);
    if (result != AVIF_RESULT_OK) ADD_FAILURE() << "libavif: " << avifResultToString(result);
    return out;
}

TEST(Av1Avif, RestoredFileOpensInLibavifAndShrinksBack) {
    for (int components : {1, 3}) {
        SCOPED_TRACE(components);
        const Image picture = MakePicture(71, 45, components, 5);
        const Bytes compact = av1::EncodeCompact(picture, 900, nullptr, kFastestEffort);
        const Bytes avif = av1::RestoreAvif(compact, "a.img");
        EXPECT_TRUE(av1::LooksLikeAvif(avif));
        EXPECT_EQ(av1::ShrinkAvif(avif, "a.avif"), compact);

        const Image ours = DecodeCompact(compact, "a.img");
        const Image theirs = ReadWithLibavif(avif, components);
        ASSERT_EQ(theirs.samples.size(), ours.samples.size());
        int worst = 0;
        for (std::size_t i = 0; i < ours.samples.size(); ++i)
            worst = std::max(worst, std::abs(ours.samples[i] - theirs.samples[i]));
        EXPECT_LE(worst, 2) << "the colour conversion the file declares is the one we apply";
    }
}

TEST(Av1Avif, ShrinkRefusesAnythingButTheMinimalForm) {
    const Bytes compact = av1::EncodeCompact(MakePicture(30, 20, 3), 300);
    const Bytes avif = av1::RestoreAvif(compact);
    // Any byte of the boxes or the sequence header changed, the file cut short, or bytes added.
    for (std::size_t at :
         {std::size_t{3}, std::size_t{20}, std::size_t{60}, std::size_t{150}, avif.size() - compact.size()}) {
        Bytes changed = avif;
        changed[at] ^= 0x10;
        EXPECT_THROW(av1::ShrinkAvif(changed, "x.avif"), Error) << at;
    }
    EXPECT_THROW(av1::ShrinkAvif(Bytes(avif.begin(), avif.end() - 1), "x.avif"), Error);
    Bytes longer = avif;
    longer.push_back(0);
    EXPECT_THROW(av1::ShrinkAvif(longer, "x.avif"), Error);
    EXPECT_THROW(av1::ShrinkAvif(compact, "x.avif"), Error);
}

// --- Hostile compact files -------------------------------------------------------------------

TEST(Av1Hostile, DecoderSeesOnlyWhatTheHeaderAllows) {
    const Bytes good = av1::EncodeCompact(MakePicture(64, 48, 3, 9), 700, nullptr, kFastestEffort);
    // Header width or height other than the frame's: the rebuilt sequence header gives the frame
    // the header's size, so the result is a picture of that size or an error, never another size.
    for (auto [w, h] : {std::pair{65, 48}, {64, 47}, {1, 1}, {640, 480}}) {
        Bytes wrong = good;
        wrong[1] = static_cast<std::uint8_t>(w >> 8), wrong[2] = static_cast<std::uint8_t>(w);
        wrong[3] = static_cast<std::uint8_t>(h >> 8), wrong[4] = static_cast<std::uint8_t>(h);
        try {
            const Image image = DecodeCompact(wrong, "w.img");
            EXPECT_EQ(image.width, w);
            EXPECT_EQ(image.height, h);
        } catch (const Error& e) { EXPECT_EQ(e.file(), "w.img"); }
    }
    Bytes gray = good;
    gray[0] = kKindAv1Gray;  // a 4:4:4 frame read under the monochrome header
    try {
        EXPECT_EQ(DecodeCompact(gray, "g.img").components, 1);
    } catch (const Error&) {}
    for (std::size_t keep : {std::size_t{5}, std::size_t{6}, good.size() / 2}) {
        try {
            const Image image =
                DecodeCompact(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)), "cut.img");
            EXPECT_EQ(image.width, 64);
        } catch (const Error& e) { EXPECT_EQ(e.file(), "cut.img"); }
    }
    EXPECT_THROW(DecodeCompact(Bytes{kKindAv1Color, 0, 0, 0, 9, 1, 2}, "z.img"), Error) << "no pixels";
}

// A frame's tile data ends with one bit 1 and zero bits to its end, and libaom puts that bit in
// the last byte: a padded file (zeros or not) breaks one rule or the other, and a cut one all but
// never ends its symbols where the cut falls (bench/av1_ends measures 1 in 25,368 cuts that does).
TEST(Av1Hostile, CutOrPaddedFilesAreRefused) {
    struct Case {
        int width, height, components;
        std::uint64_t budget;
    };
    const Case cases[] = {{17, 3, 1, 40}, {40, 30, 3, 150}, {64, 48, 1, 400}, {137, 100, 3, 1200}};
    std::size_t cuts = 0, cutsRefused = 0;
    for (const Case& c : cases) {
        const Bytes whole =
            av1::EncodeCompact(MakePicture(c.width, c.height, c.components, 3), c.budget, nullptr, kFastestEffort);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(whole.size()) +
                     " B");
        ASSERT_NO_THROW(DecodeCompact(whole, "whole.img"));
        for (std::size_t length = 0; length < whole.size(); ++length, ++cuts) {
            try {
                DecodeCompact(ByteView(whole).first(length), "cut.img");
            } catch (const Error& e) {
                EXPECT_EQ(e.file(), "cut.img");
                ++cutsRefused;
            }
        }
        for (const std::size_t n : {1, 2, 1000, 65536})
            for (const int fill : {0x00, 0x01, 0x80, 0xFF}) {
                Bytes padded = whole;
                padded.insert(padded.end(), n, static_cast<std::uint8_t>(fill));
                try {
                    DecodeCompact(padded, "padded.img");
                    ADD_FAILURE() << "padded by " << n << " bytes of " << fill;
                } catch (const Error& e) { EXPECT_EQ(e.kind(), ErrorKind::Damaged) << e.what(); }
            }
    }
    EXPECT_GE(double(cutsRefused), 0.99 * double(cuts)) << cutsRefused << " of " << cuts << " cuts refused";
}

TEST(Av1Hostile, PixelCapIsCheckedFromTheHeader) {
    Bytes bomb = {kKindAv1Color, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00};
    Limits limits;
    limits.maxPixels = 1u << 20;
    try {
        DecodeCompact(bomb, "bomb.img", limits);
        FAIL();
    } catch (const Error& e) { EXPECT_EQ(e.kind(), ErrorKind::TooLarge) << e.what(); }
}

}  // namespace
}  // namespace ostrel
