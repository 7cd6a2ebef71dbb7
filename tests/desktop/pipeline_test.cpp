#include "desktop/pipeline/pipeline.h"

#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "tests/desktop/fixtures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <climits>
#include <cmath>
#include <filesystem>

namespace ostrel {
namespace {

using testing::DataPath;
using testing::TempDir;

EncodeSettings Settings(std::int32_t target, std::int32_t maxHeight, std::int32_t maxWidth, bool search = false) {
    EncodeSettings settings;
    settings.targetBytes = target, settings.maxHeight = maxHeight, settings.maxWidth = maxWidth;
    settings.searchRate = search;
    return settings;
}

// A PNG of the given size with a colourful pattern, written into `dir`.
std::string WritePattern(const TempDir& dir, const std::string& name, int width, int height) {
    const Image image = testing::Pattern(width, height);
    testing::PngSpec shape;
    shape.width = width, shape.height = height, shape.colorType = PNG_COLOR_TYPE_RGB;
    shape.samples.assign(image.samples.begin(), image.samples.end());
    const std::string path = dir / name;
    testing::WriteFile(path, testing::MakePng(shape));
    return path;
}

TEST(PipelineFit, BoxFitAndRateTable) {
    const struct {
        PictureSize picture;
        std::int32_t target, maxHeight, maxWidth;
        PictureSize fitted;
        const char* rateOption;  // for the fitted picture at 24 bits
    } cases[] = {
        {{300, 400}, 1200, 137, 100, {100, 133}, "rate=0.033050"},
        {{200, 800}, 1200, 137, 100, {34, 137}, nullptr},
        {{161, 100}, 1200, 137, 100, {99, 62}, nullptr},  // 161 x (100/161) truncates to 99
        {{80, 120}, 1200, 137, 100, {80, 120}, nullptr},  // inside the box: never enlarged
        {{300, 400}, 1200, 0, 100, {0, 0}, nullptr},      // a zero side: the picture keeps its size
        {{300, 400}, 1200, 137, 0, {0, 0}, nullptr},
        {{300, 400}, 1200, -1, 100, {100, 133}, nullptr},  // a negative side sets no limit
        {{300, 400}, 1200, -1, -1, {300, 400}, nullptr},
        {{10, 10}, 1200, 137, 100, {10, 10}, "rate=1.000000"},
        {{300, 400}, -120, 137, 100, {100, 133}, "rate=0.000000"},
        {{300, 400}, -1120, 137, 100, {100, 133}, "rate=-0.025038"},  // passed on with its sign
        {{300, 400}, INT32_MAX, 137, 100, {100, 133}, "rate=1.000000"},  // no 32-bit wrap-around
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height) + " box " +
                     std::to_string(c.maxHeight) + "x" + std::to_string(c.maxWidth) + " target " +
                     std::to_string(c.target));
        const PictureSize fitted = FitIntoBox(c.picture, c.maxHeight, c.maxWidth);
        EXPECT_EQ(fitted, c.fitted);
        if (!c.rateOption) continue;
        Picture picture(PictureData{c.picture.width, c.picture.height, 24, {},
                                    testing::Pattern(c.picture.width, c.picture.height).samples});
        picture.Resample(fitted.width, fitted.height);
        EXPECT_EQ(RateOption(CompressionRate(c.target, picture.GetSize())), c.rateOption);
    }
    EXPECT_EQ(RateOption(CompressionRate(1200, 39940)), "rate=0.033050");
}

TEST(PipelineFit, UnknownExtensionsAreRefusedNamingTheCaseRule) {
    for (const char* path : {"photo.JPG", "photo.gif", "photo", "dir.d/photo"}) {
        try {
            RequireKnownExtension(path);
            ADD_FAILURE() << path;
        } catch (const Error& e) {
            EXPECT_EQ(e.file(), path);
            EXPECT_NE(e.reason().find("case-sensitive"), std::string::npos) << e.reason();
        }
    }
    EXPECT_EQ(RequireKnownExtension("a.jpeg"), PictureFormat::Jpeg);
}

// The picture goes to the coder in memory; the result must be the file that the road through a
// temporary 24-bit BMP and TranscodeFile gives.
TEST(PipelineEncode, MatchesTheRoadThroughATemporaryBitmap) {
    TempDir dir;
    testing::BmpSpec palette;
    palette.width = 150, palette.height = 90, palette.bitsPerPixel = 8;
    for (int i = 0; i < 40; ++i)
        palette.palette.push_back(Rgb{static_cast<std::uint8_t>(i * 6), static_cast<std::uint8_t>(200 - i * 5), 90});
    for (int i = 0; i < 150 * 90; ++i) palette.pixels.push_back(static_cast<std::uint32_t>((i / 7 + i / 150) % 40));
    testing::WriteFile(dir / "palette.bmp", testing::MakeBmp(palette));

    const std::string sources[] = {WritePattern(dir, "p300x400.png", 300, 400), dir / "palette.bmp",
                                   DataPath("mate-FreshFlower.jpg"), DataPath("skimage-coins-gray8.bmp"),
                                   DataPath("jpegdec-tower_grayscale.jpg")};
    for (const std::string& src : sources) {
        SCOPED_TRACE(src);
        const EncodeReport report = EncodeToCompact(src, dir / "comp.img", EncodeSettings{});

        Picture picture;
        picture.Load(src, FormatForExtension(ExtensionOf(src)));
        const PictureSize fitted = FitIntoBox({picture.GetWidth(), picture.GetHeight()}, 137, 100);
        picture.Resample(fitted.width, fitted.height);
        picture.IncreaseBpp(24);
        picture.Save(dir / "temporary.bmp", PictureFormat::Bmp);
        const std::string option = RateOption(CompressionRate(1200, picture.GetSize()));
        TranscodeFile(dir / "temporary.bmp", dir / "road.img", kFormatCodestream, option);
        ShrinkCodestreamFile(dir / "road.img");

        EXPECT_EQ(report.rateOption, option);
        EXPECT_TRUE(ReadWholeFile(dir / "comp.img") == ReadWholeFile(dir / "road.img"));
        const CompactHeader header = ReadCompactHeader(ReadWholeFile(dir / "comp.img"));
        EXPECT_EQ(header.kind, kKindColor);  // always three components, gray pictures too
        EXPECT_EQ(header.width, picture.GetWidth());
        EXPECT_EQ(header.height, picture.GetHeight());
    }
}

TEST(PipelineEncode, ReportsTheFitTheRateAndWhatWasWritten) {
    TempDir dir;
    const EncodeReport r = EncodeToCompact(WritePattern(dir, "p.png", 300, 400), dir / "c.img", EncodeSettings{});
    EXPECT_EQ(r.original, (PictureSize{300, 400}));
    EXPECT_EQ(r.fitted, (PictureSize{100, 133}));
    EXPECT_EQ(r.bitmapSize, 39940u);
    EXPECT_EQ(r.rateOption, "rate=0.033050");
    EXPECT_LE(r.compact.size(), 1200u);
    EXPECT_TRUE(ReadWholeFile(dir / "c.img") == r.compact);

    // A zero box side: encoded at the size it was read with.
    const EncodeReport whole = EncodeToCompact(dir / "p.png", dir / "c.img", Settings(1200, 0, 100));
    EXPECT_EQ(whole.fitted, (PictureSize{300, 400}));
}

// Transparency is flattened over white before the coder, which only ever sees three components.
TEST(PipelineEncode, TransparentPicturesAreEncodedOverWhite) {
    TempDir dir;
    testing::PngSpec shape;
    shape.width = 40, shape.height = 20, shape.colorType = PNG_COLOR_TYPE_RGBA;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) shape.samples.insert(shape.samples.end(), {0, 0, 0, static_cast<std::uint16_t>(x < 20 ? 0 : 255)});
    testing::WriteFile(dir / "alpha.png", testing::MakePng(shape));
    const EncodeReport report = EncodeToCompact(dir / "alpha.png", dir / "comp.img", Settings(1200, 137, 100));
    EXPECT_EQ(ReadCompactHeader(report.compact).kind, kKindColor);
    EXPECT_EQ(report.picture.row(10)[0], 255);       // transparent black: white
    EXPECT_EQ(report.picture.row(10)[3 * 30], 0);    // opaque black stays black
}

TEST(PipelineEncode, AJpegNamedBmpIsCompressed) {
    TempDir dir;
    testing::WriteFile(dir / "tower.bmp", ReadWholeFile(DataPath("jpegdec-tower.jpg")));
    EncodeToCompact(dir / "tower.bmp", dir / "comp.img", 1200, 137, 100);
    const CompactHeader header = ReadCompactHeader(ReadWholeFile(dir / "comp.img"));
    EXPECT_EQ(header.kind, kKindColor);
    EXPECT_EQ(header.width, 100);
    EXPECT_EQ(header.height, 100);
}

TEST(PipelineEncode, SearchedRateLandsCloserUnderTheTarget) {
    TempDir dir;
    for (const std::int32_t target : {300, 1200, 4000}) {
        SCOPED_TRACE(target);
        const EncodeReport formula =
            EncodeToCompact(DataPath("skimage-chelsea.png"), dir / "a.img", Settings(target, 137, 100));
        const EncodeReport searched =
            EncodeToCompact(DataPath("skimage-chelsea.png"), dir / "b.img", Settings(target, 137, 100, true));
        EXPECT_LE(searched.compact.size(), static_cast<std::size_t>(target));
        EXPECT_GE(searched.compact.size(), formula.compact.size());
        EXPECT_TRUE(ReadWholeFile(dir / "b.img") == searched.compact);
    }
    // Below what the headers take: the smallest file there is, not a failure.
    const EncodeReport tiny =
        EncodeToCompact(DataPath("skimage-chelsea.png"), dir / "c.img", Settings(10, 137, 100, true));
    EXPECT_FALSE(tiny.compact.empty());
}

// Every failure names its file and leaves what was there before untouched.
TEST(PipelineFailures, LeaveEveryFileAsItWas) {
    TempDir dir, work;
    testing::WorkingDirectory cwd(work.path());
    const Bytes before = {'o', 'l', 'd'};
    testing::WriteFile(dir / "comp.img", before);
    testing::WriteFile(dir / "copy.bmp", before);
    testing::WriteFile(dir / "upper.JPG", ReadWholeFile(DataPath("jpegdec-tower.jpg")));
    Bytes cut = ReadWholeFile(DataPath("imagemagick-rose.png"));
    cut.resize(cut.size() / 2);
    testing::WriteFile(dir / "cut.png", cut);
    const std::string good = DataPath("imagemagick-rose.png");

    const struct {
        const char* what;
        std::function<void()> run;
        std::string file;  // the file the error must name
    } failures[] = {
        {"missing source", [&] { EncodeToCompact(dir / "missing.png", dir / "comp.img", 1200, 137, 100); }, dir / "missing.png"},
        {"upper-case extension", [&] { EncodeToCompact(dir / "upper.JPG", dir / "comp.img", 1200, 137, 100); }, dir / "upper.JPG"},
        {"truncated source", [&] { EncodeToCompact(dir / "cut.png", dir / "comp.img", 1200, 137, 100); }, dir / "cut.png"},
        {"unwritable compact file", [&] { EncodeToCompact(good, dir / "no/such/dir/comp.img", 1200, 137, 100); }, dir / "no/such/dir/comp.img"},
        {"gray copy of an unknown extension", [&] { MakeGrayscaleCopy(dir / "upper.JPG", dir / "copy.bmp"); }, dir / "upper.JPG"},
        {"gray copy of a truncated source", [&] { MakeGrayscaleCopy(dir / "cut.png", dir / "copy.bmp"); }, dir / "cut.png"},
        {"gray copy to gif", [&] { MakeGrayscaleCopy(good, dir / "copy.gif"); }, dir / "copy.gif"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        try {
            f.run();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.file(), f.file) << e.what();
            EXPECT_FALSE(e.reason().empty());
        }
        EXPECT_TRUE(ReadWholeFile(dir / "comp.img") == before);
        EXPECT_TRUE(ReadWholeFile(dir / "copy.bmp") == before);
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"comp.img", "copy.bmp", "cut.png", "upper.JPG"}));
    EXPECT_TRUE(work.Entries().empty());  // nothing in the working folder, success or failure
    EncodeToCompact(good, dir / "comp.img", 1200, 137, 100);
    EXPECT_TRUE(work.Entries().empty());
}

TEST(PipelineGrayCopy, WritesAnEightBitGrayBmpOfTheFullPicture) {
    TempDir dir;
    const std::string src = WritePattern(dir, "p.png", 31, 17);
    MakeGrayscaleCopy(src, dir / "gray.bmp");
    const Bytes bmp = ReadWholeFile(dir / "gray.bmp");
    EXPECT_EQ(bmp[28], 8);
    const Image gray = DecodeBmp(bmp, "gray.bmp");
    ASSERT_EQ(gray.components, 1);
    ASSERT_EQ(gray.width, 31);
    ASSERT_EQ(gray.height, 17);
    const Image colour = testing::Pattern(31, 17);
    for (std::size_t i = 0; i < gray.samples.size(); ++i) {
        const std::uint8_t* c = colour.samples.data() + 3 * i;
        ASSERT_EQ(gray.samples[i], (306 * c[0] + 601 * c[1] + 117 * c[2]) >> 10) << i;
    }
}

// After either sequence the compact file holds the fitted picture (three components) and the
// result file its decoded picture, not the gray copy.
TEST(PipelineSequences, ColourAndGrayLeaveTheCompactFileAndItsDecodedPicture) {
    for (const bool gray : {false, true}) {
        SCOPED_TRACE(gray ? "gray" : "colour");
        TempDir dir;
        CompressionRequest request;
        request.picturePath = DataPath("skimage-coffee.png");
        request.compactPath = dir / "comp.img";
        request.resultPath = dir / "compress.bmp";
        const CompressionReport report = gray ? CompressInGray(request) : CompressInColor(request);

        const Bytes compact = ReadWholeFile(dir / "comp.img");
        EXPECT_EQ(ReadCompactHeader(compact).kind, kKindColor);
        const Image decoded = DecodeBmp(ReadWholeFile(dir / "compress.bmp"), "compress.bmp");
        EXPECT_EQ(decoded.width, 100);
        EXPECT_EQ(decoded.height, 66);
        EXPECT_TRUE(decoded.samples == DecodeCompact(compact, "comp.img").samples);
        EXPECT_TRUE(decoded.samples == report.decoded.samples);
        EXPECT_GT(PeakSignalToNoiseRatio(report.encoding.picture, report.decoded), 20.0);
        if (gray) {
            const Image& fitted = report.encoding.picture;
            for (std::size_t i = 0; i < fitted.samples.size(); i += 3) {
                ASSERT_EQ(fitted.samples[i], fitted.samples[i + 1]);
                ASSERT_EQ(fitted.samples[i], fitted.samples[i + 2]);
            }
        }
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"comp.img", "compress.bmp"}));
    }
}

TEST(PipelinePsnr, ComparesSamples) {
    Image a = testing::Pattern(4, 4), b = a;
    EXPECT_TRUE(std::isinf(PeakSignalToNoiseRatio(a, b)));
    for (auto& s : b.samples) s = static_cast<std::uint8_t>(s ^ 1);  // every sample off by one
    EXPECT_NEAR(PeakSignalToNoiseRatio(a, b), 48.13, 0.01);
    b.width = 2;
    EXPECT_THROW(PeakSignalToNoiseRatio(a, b), Error);
}

}  // namespace
}  // namespace ostrel
