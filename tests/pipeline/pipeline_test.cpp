#include "pipeline/pipeline.h"

#include "pipeline/client.h"
#include "pipeline/output_group.h"

#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "tests/picture/fixtures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
        {{300, 400}, -1120, 137, 100, {100, 133}, "rate=-0.025038"},     // passed on with its sign
        {{300, 400}, INT32_MAX, 137, 100, {100, 133}, "rate=1.000000"},  // no 32-bit wrap-around
        // A side that would truncate to 0 keeps one pixel: the box still holds.
        {{1000, 1}, 1200, 137, 100, {100, 1}, nullptr},
        {{1, 1000}, 1200, 137, 100, {1, 137}, nullptr},
        {{70000, 10}, 1200, 137, 100, {100, 1}, nullptr},
        {{300, 400}, 1200, 1, 1, {1, 1}, nullptr},
        {{1000, 1}, 1200, 0, 100, {0, 0}, nullptr},  // but a zero box side still means no fit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height) + " box " +
                     std::to_string(c.maxHeight) + "x" + std::to_string(c.maxWidth) + " target " +
                     std::to_string(c.target));
        const PictureSize fitted = FitIntoBox(c.picture, c.maxHeight, c.maxWidth);
        EXPECT_EQ(fitted, c.fitted);
        if (!c.rateOption) continue;
        Picture picture(PictureData{
            c.picture.width, c.picture.height, 24, {}, testing::Pattern(c.picture.width, c.picture.height).samples});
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
        for (int x = 0; x < 40; ++x)
            shape.samples.insert(shape.samples.end(), {0, 0, 0, static_cast<std::uint16_t>(x < 20 ? 0 : 255)});
    testing::WriteFile(dir / "alpha.png", testing::MakePng(shape));
    const EncodeReport report = EncodeToCompact(dir / "alpha.png", dir / "comp.img", Settings(1200, 137, 100));
    EXPECT_EQ(ReadCompactHeader(report.compact).kind, kKindColor);
    EXPECT_EQ(report.picture.row(10)[0], 255);     // transparent black: white
    EXPECT_EQ(report.picture.row(10)[3 * 30], 0);  // opaque black stays black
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

// Thin pictures are fitted like any other: 70,000 pixels wide is more than a codestream holds,
// and 100 x 1 is what the box asks for.
TEST(PipelineEncode, ThinPicturesAreFittedIntoTheBox) {
    TempDir dir;
    const struct {
        PictureSize picture;
        std::int32_t maxHeight, maxWidth;
        PictureSize fitted;
    } cases[] = {
        {{70000, 10}, 137, 100, {100, 1}},
        {{1000, 1}, 137, 100, {100, 1}},
        {{300, 400}, 1, 1, {1, 1}},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height) + ".png";
        SCOPED_TRACE(name);
        const EncodeReport report = EncodeToCompact(WritePattern(dir, name, c.picture.width, c.picture.height),
                                                    dir / "comp.img", Settings(1200, c.maxHeight, c.maxWidth));
        EXPECT_EQ(report.fitted, c.fitted);
        const CompactHeader header = ReadCompactHeader(ReadWholeFile(dir / "comp.img"));
        EXPECT_EQ(header.width, c.fitted.width);
        EXPECT_EQ(header.height, c.fitted.height);
    }
}

// The target bounds the file. The rate printed with six decimals rounds up on large pictures
// (968 x 726 at 600 bytes: 0.000342 would allow a 601-byte file), and a rate of at most 1 holds
// less than a tiny picture takes losslessly: both are bounded by the target itself.
TEST(PipelineEncode, TheTargetBoundsTheFileAndTinyPicturesComeOutLossless) {
    TempDir dir;
    const EncodeReport large =
        EncodeToCompact(WritePattern(dir, "large.png", 968, 726), dir / "large.img", Settings(600, -1, -1));
    EXPECT_EQ(large.rateOption, "rate=0.000342");
    EXPECT_LE(large.compact.size(), 600u);
    EXPECT_GE(large.compact.size(), 590u);  // and still filled

    const std::string tiny = WritePattern(dir, "tiny.png", 8, 8);
    for (const bool search : {false, true}) {
        SCOPED_TRACE(search ? "searched" : "one-shot");
        const EncodeReport report = EncodeToCompact(tiny, dir / "tiny.img", Settings(1200, 137, 100, search));
        EXPECT_LE(report.compact.size(), 1200u);
        const Image decoded = DecodeCompact(report.compact, "tiny.img");
        EXPECT_TRUE(decoded.samples == report.picture.samples) << report.compact.size() << " bytes";
    }
    EXPECT_EQ(EncodeToCompact(tiny, dir / "tiny.img", Settings(1200, 137, 100)).rateOption, "rate=1.000000");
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
        {"missing source", [&] { EncodeToCompact(dir / "missing.png", dir / "comp.img", 1200, 137, 100); },
         dir / "missing.png"},
        {"upper-case extension", [&] { EncodeToCompact(dir / "upper.JPG", dir / "comp.img", 1200, 137, 100); },
         dir / "upper.JPG"},
        {"truncated source", [&] { EncodeToCompact(dir / "cut.png", dir / "comp.img", 1200, 137, 100); },
         dir / "cut.png"},
        {"unwritable compact file", [&] { EncodeToCompact(good, dir / "no/such/dir/comp.img", 1200, 137, 100); },
         dir / "no/such/dir/comp.img"},
        {"gray copy of an unknown extension", [&] { MakeGrayscaleCopy(dir / "upper.JPG", dir / "copy.bmp"); },
         dir / "upper.JPG"},
        {"gray copy of a truncated source", [&] { MakeGrayscaleCopy(dir / "cut.png", dir / "copy.bmp"); },
         dir / "cut.png"},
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

CompressionRequest RequestIn(const TempDir& dir, const std::string& picture, std::int32_t maxHeight = 137,
                             std::int32_t maxWidth = 100) {
    CompressionRequest request;
    request.picturePath = picture;
    request.compactPath = dir / "comp.img";
    request.resultPath = dir / "compress.bmp";
    request.maxHeight = maxHeight, request.maxWidth = maxWidth;
    return request;
}

// The gray sequence as it used to run: a full-size 8-bit gray copy written as a BMP, read back
// fitted into the box, raised to 24 bits and encoded; then the decoded result.
std::pair<Bytes, Bytes> GrayByTheFullSizeCopy(const TempDir& scratch, const CompressionRequest& request) {
    Picture full;
    full.Load(request.picturePath, FormatForExtension(ExtensionOf(request.picturePath)));
    full.GrayScale();
    const std::string copy = scratch / "gray-copy.bmp";
    full.Save(copy, PictureFormat::Bmp);
    Picture fitted;
    fitted.LoadFitted(copy, PictureFormat::Bmp,
                      [&](PictureSize size) { return FitIntoBox(size, request.maxHeight, request.maxWidth); });
    fitted.IncreaseBpp(24);
    const std::string option = RateOption(CompressionRate(request.targetBytes, fitted.GetSize()));
    const Image image = fitted.ToRgbImage();
    EncodeOptions options = ParseEncodeOptions(option);
    options.budget = CappedBudget(request.targetBytes, CodestreamBudget(image, *options.rate),
                                  static_cast<std::uint64_t>(image.samples.size()));
    const Bytes compact = ShrinkCodestream(EncodeCodestream(image, options));
    return {compact, EncodeBmp(DecodeCompact(compact, "road"))};
}

// Fitting first and converting the fitted picture to gray gives the very files of the full-size
// gray copy: every kind of source, sizes from 1x1, boxes that shrink, keep and ignore.
TEST(PipelineGray, FittingFirstGivesTheFilesOfTheFullSizeGrayCopy) {
    TempDir dir, scratch;
    testing::BmpSpec palette;
    palette.width = 150, palette.height = 90, palette.bitsPerPixel = 8;
    for (int i = 0; i < 40; ++i)
        palette.palette.push_back(Rgb{static_cast<std::uint8_t>(i * 6), static_cast<std::uint8_t>(200 - i * 5), 90});
    for (int i = 0; i < 150 * 90; ++i) palette.pixels.push_back(static_cast<std::uint32_t>((i / 7 + i / 150) % 40));
    testing::WriteFile(dir / "palette8.bmp", testing::MakeBmp(palette));
    testing::BmpSpec nibble;
    nibble.width = 33, nibble.height = 21, nibble.bitsPerPixel = 4;
    for (int i = 0; i < 16; ++i)
        nibble.palette.push_back(Rgb{static_cast<std::uint8_t>(i * 16), 40, static_cast<std::uint8_t>(255 - i * 9)});
    for (int i = 0; i < 33 * 21; ++i) nibble.pixels.push_back(static_cast<std::uint32_t>((i * 7 / 5) % 16));
    testing::WriteFile(dir / "palette4.bmp", testing::MakeBmp(nibble));
    testing::PngSpec alpha;
    alpha.width = 40, alpha.height = 20, alpha.colorType = PNG_COLOR_TYPE_RGBA;
    for (int i = 0; i < 40 * 20; ++i)
        alpha.samples.insert(alpha.samples.end(),
                             {static_cast<std::uint16_t>(i % 256), 90, 200, static_cast<std::uint16_t>((i * 3) % 256)});
    testing::WriteFile(dir / "alpha.png", testing::MakePng(alpha));
    testing::WriteFile(dir / "pattern.jpg", testing::MakeJpeg(testing::Pattern(203, 150)));
    testing::JpegShape progressive;
    progressive.progressive = true, progressive.hSampling = 1, progressive.vSampling = 1;
    testing::WriteFile(dir / "progressive.jpg", testing::MakeJpeg(testing::Pattern(190, 121), progressive));
    testing::PngSpec grayPng;
    grayPng.width = 57, grayPng.height = 41, grayPng.colorType = PNG_COLOR_TYPE_GRAY, grayPng.interlaced = true;
    for (int i = 0; i < 57 * 41; ++i) grayPng.samples.push_back(static_cast<std::uint16_t>((i * 13) % 256));
    testing::WriteFile(dir / "gray-interlaced.png", testing::MakePng(grayPng));

    struct Box {
        std::int32_t height, width;
    };
    const Box everyBox[] = {{137, 100}, {-1, -1}, {0, 100}, {50, -1}, {1, 1}, {7, 300}};
    const struct {
        std::string picture;
        bool allBoxes;  // the large ones only at the default box
    } sources[] = {
        {WritePattern(dir, "1x1.png", 1, 1), true},
        {WritePattern(dir, "2x3.png", 2, 3), true},
        {WritePattern(dir, "161x100.png", 161, 100), true},
        {WritePattern(dir, "300x400.png", 300, 400), false},
        {dir / "palette8.bmp", true},
        {dir / "palette4.bmp", true},
        {dir / "alpha.png", true},
        {dir / "pattern.jpg", true},
        {dir / "progressive.jpg", true},
        {dir / "gray-interlaced.png", true},
        {DataPath("mate-FreshFlower.jpg"), false},
        {DataPath("jpegdec-tower_grayscale.jpg"), false},
        {DataPath("skimage-coins-gray8.bmp"), false},
        {DataPath("skimage-chelsea-rgb24.bmp"), false},
    };
    for (const auto& source : sources) {
        for (const Box& box : everyBox) {
            if (!source.allBoxes && (box.height != 137 || box.width != 100)) continue;
            SCOPED_TRACE(source.picture + " box " + std::to_string(box.height) + "x" + std::to_string(box.width));
            const CompressionRequest request = RequestIn(dir, source.picture, box.height, box.width);
            const CompressionReport report = CompressInGray(request);
            const auto [compact, decoded] = GrayByTheFullSizeCopy(scratch, request);
            EXPECT_TRUE(ReadWholeFile(request.compactPath) == compact);
            EXPECT_TRUE(ReadWholeFile(request.resultPath) == decoded);
            EXPECT_TRUE(report.encoding.compact == compact);
        }
    }
}

// Neither output may be the picture, under any name, nor may both outputs be one file: refused
// before anything is written, naming both files.
TEST(PipelineSequences, OutputsNeverReplaceThePictureOrEachOther) {
    TempDir dir;
    const std::string picture = dir / "photo.bmp";
    testing::WriteFile(picture, ReadWholeFile(DataPath("imagemagick-rose-rgb24.bmp")));
    const Bytes original = ReadWholeFile(picture);
    ASSERT_EQ(::link(picture.c_str(), (dir / "hard.bmp").c_str()), 0);
    std::filesystem::create_symlink("photo.bmp", dir / "soft.img");
    const Bytes old = {'o', 'l', 'd'};
    testing::WriteFile(dir / "comp.img", old);
    ASSERT_EQ(::link((dir / "comp.img").c_str(), (dir / "also-comp.bmp").c_str()), 0);

    const struct {
        const char* what;
        std::string compact, result, named;  // `named`: the output the error names
        std::string other;                   // the other file the message names
    } cases[] = {
        {"decoded is the picture", dir / "comp.img", picture, picture, ""},
        {"compact is the picture", picture, dir / "compress.bmp", picture, ""},
        {"decoded through ./", dir / "comp.img", dir.path() + "/./photo.bmp", dir.path() + "/./photo.bmp", picture},
        {"decoded through ..", dir / "comp.img",
         dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + "/photo.bmp", "", picture},
        {"decoded is a hard link of it", dir / "comp.img", dir / "hard.bmp", dir / "hard.bmp", picture},
        {"compact is a link to it", dir / "soft.img", dir / "compress.bmp", dir / "soft.img", picture},
        {"both outputs one name", dir / "out.x", dir / "out.x", dir / "out.x", ""},
        {"both outputs one file", dir / "comp.img", dir / "also-comp.bmp", dir / "also-comp.bmp", dir / "comp.img"},
        {"both outputs new, one through ./", dir / "new.img", dir.path() + "/./new.img", dir.path() + "/./new.img",
         dir / "new.img"},
    };
    for (const bool gray : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (gray ? ", gray" : ", colour"));
            CompressionRequest request = RequestIn(dir, picture);
            request.compactPath = c.compact, request.resultPath = c.result;
            try {
                gray ? CompressInGray(request) : CompressInColor(request);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                if (!c.named.empty()) { EXPECT_EQ(e.file(), c.named) << e.what(); }
                if (!c.other.empty()) { EXPECT_NE(e.reason().find(c.other), std::string::npos) << e.what(); }
            }
            EXPECT_TRUE(ReadWholeFile(picture) == original);
            EXPECT_TRUE(ReadWholeFile(dir / "comp.img") == old);
            EXPECT_EQ(dir.Entries(),
                      (std::vector<std::string>{"also-comp.bmp", "comp.img", "hard.bmp", "photo.bmp", "soft.img"}));
        }
    }
    EXPECT_THROW(EncodeToCompact(picture, dir / "hard.bmp", EncodeSettings{}), Error);
    EXPECT_THROW(MakeGrayscaleCopy(picture, dir.path() + "/./photo.bmp"), Error);
    EXPECT_TRUE(ReadWholeFile(picture) == original);
}

// A sequence that fails at its last step, or anywhere before, replaces no output: the compact file
// and the decoded picture of an earlier run both stay, and no temporary file is left.
TEST(PipelineSequences, AFailedSequenceReplacesNoOutput) {
    TempDir dir;
    const Bytes oldCompact = {'o', 'l', 'd', '1'}, oldResult = {'o', 'l', 'd', '2'};
    testing::WriteFile(dir / "comp.img", oldCompact);
    testing::WriteFile(dir / "compress.bmp", oldResult);
    testing::WriteFile(dir / "file", Bytes{'x'});  // a regular file where a folder is needed
    std::filesystem::create_directory(dir / "folder");
    Bytes cut = ReadWholeFile(DataPath("skimage-coffee.png"));
    cut.resize(cut.size() * 3 / 4);
    testing::WriteFile(dir / "cut.png", cut);
    const std::string good = DataPath("skimage-coffee.png");

    const struct {
        const char* what;
        std::string picture, compact, result, named;
        std::uint64_t maxPixels = Limits{}.maxPixels;
    } cases[] = {
        // The decoded picture is written last: these used to fail after the compact file was replaced.
        {"decoded picture in a file, not a folder", good, dir / "comp.img", dir / "file/compress.bmp",
         dir / "file/compress.bmp"},
        {"a folder named as the decoded picture", good, dir / "comp.img", dir / "folder", dir / "folder"},
        // The gray copy used to be written first: these left it in place of the earlier result.
        {"compact file in a file, not a folder", good, dir / "file/comp.img", dir / "compress.bmp",
         dir / "file/comp.img"},
        {"a folder named as the compact file", good, dir / "folder", dir / "compress.bmp", dir / "folder"},
        {"truncated picture", dir / "cut.png", dir / "comp.img", dir / "compress.bmp", dir / "cut.png"},
        {"picture over the pixel cap", good, dir / "comp.img", dir / "compress.bmp", good, 1000},
    };
    for (const bool gray : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (gray ? ", gray" : ", colour"));
            CompressionRequest request = RequestIn(dir, c.picture);
            request.compactPath = c.compact, request.resultPath = c.result;
            request.limits.maxPixels = c.maxPixels;
            try {
                gray ? CompressInGray(request) : CompressInColor(request);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) { EXPECT_EQ(e.file(), c.named) << e.what(); }
            EXPECT_TRUE(ReadWholeFile(dir / "comp.img") == oldCompact);
            EXPECT_TRUE(ReadWholeFile(dir / "compress.bmp") == oldResult);
            EXPECT_EQ(dir.Entries(),
                      (std::vector<std::string>{"comp.img", "compress.bmp", "cut.png", "file", "folder"}));
            EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
        }
    }
}

// The group puts its files in place only on Commit, all of them; a folder at a target's name is
// refused before anything is replaced; a rename that fails after another says what was replaced.
TEST(OutputGroup, ReplacesAllOrNoneAndSaysWhatWasReplaced) {
    TempDir dir;
    const Bytes a0 = {'a', '0'}, b0 = {'b', '0'}, a1 = {'a', '1'}, b1 = {'b', '1'};
    const auto reset = [&] {
        testing::WriteFile(dir / "a", a0);
        testing::WriteFile(dir / "b", b0);
    };
    reset();
    {
        OutputGroup group;
        group.Open(dir / "a").write(a1);
        group.Open(dir / "b").write(b1);
    }  // never committed
    EXPECT_TRUE(ReadWholeFile(dir / "a") == a0);
    EXPECT_TRUE(ReadWholeFile(dir / "b") == b0);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a", "b"}));

    {
        OutputGroup group;
        group.Open(dir / "a").write(a1);
        group.Open(dir / "b").write(b1);
        group.Commit();
    }
    EXPECT_TRUE(ReadWholeFile(dir / "a") == a1);
    EXPECT_TRUE(ReadWholeFile(dir / "b") == b1);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a", "b"}));

    // A folder appears at the second target's name while the group is being written.
    reset();
    {
        OutputGroup group;
        group.Open(dir / "a").write(a1);
        group.Open(dir / "c").write(b1);
        std::filesystem::create_directory(dir / "c");
        try {
            group.Commit();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.file(), dir / "c");
            EXPECT_NE(e.reason().find("nothing was replaced"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(ReadWholeFile(dir / "a") == a0);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a", "b", "c"}));

    // The second target's folder disappears: the first is already in place, and the error says so.
    reset();
    std::filesystem::create_directory(dir / "sub");
    {
        OutputGroup group;
        group.Open(dir / "a").write(a1);
        group.Open(dir / "sub/b").write(b1);
        std::filesystem::remove_all(dir / "sub");
        try {
            group.Commit();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.file(), dir / "sub/b");
            EXPECT_NE(e.reason().find("already replaced: " + dir / "a"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(ReadWholeFile(dir / "a") == a1);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a", "b", "c"}));
}

// kill -9 at any moment of a sequence leaves both earlier outputs, both new ones, or (only when it
// lands between the two renames) the new compact file beside the earlier decoded picture; never
// an earlier compact file beside a new picture, a gray copy, or a partial file.
TEST(PipelineSequences, KillNineLeavesNoHalfDoneOutputs) {
    TempDir reference;
    for (const bool gray : {false, true}) {
        SCOPED_TRACE(gray ? "gray" : "colour");
        const std::string picture = DataPath("skimage-coffee.png");
        CompressionRequest alone = RequestIn(reference, picture, -1, -1);
        const auto start = std::chrono::steady_clock::now();
        gray ? CompressInGray(alone) : CompressInColor(alone);
        const auto duration = std::chrono::steady_clock::now() - start;
        const Bytes newCompact = ReadWholeFile(alone.compactPath), newResult = ReadWholeFile(alone.resultPath);
        const Bytes oldCompact = {'o', 'l', 'd', '1'}, oldResult = {'o', 'l', 'd', '2'};

        constexpr int kKills = 12;
        for (int k = 0; k < kKills; ++k) {
            TempDir dir;
            testing::WriteFile(dir / "comp.img", oldCompact);
            testing::WriteFile(dir / "compress.bmp", oldResult);
            const CompressionRequest request = RequestIn(dir, picture, -1, -1);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                try {
                    gray ? CompressInGray(request) : CompressInColor(request);
                } catch (...) { _exit(1); }
                _exit(0);
            }
            std::this_thread::sleep_for(duration * k / (kKills - 2));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            const Bytes compact = ReadWholeFile(dir / "comp.img"), result = ReadWholeFile(dir / "compress.bmp");
            const bool bothOld = compact == oldCompact && result == oldResult;
            const bool bothNew = compact == newCompact && result == newResult;
            const bool compactFirst = compact == newCompact && result == oldResult;
            EXPECT_TRUE(bothOld || bothNew || compactFirst)
                << "kill " << k << ": compact " << compact.size() << " bytes, result " << result.size() << " bytes";
        }
    }
}

// Gray sequences running at once in one folder, sharing the decoded picture's name: each compact
// file holds its own picture, byte for byte what the sequence gives when it runs alone.
TEST(PipelineSequences, ParallelGrayRunsNeverMixPictures) {
    TempDir dir, alone;
    constexpr int kRuns = 8;
    std::vector<std::string> pictures;
    std::vector<Bytes> expected;
    for (int i = 0; i < kRuns; ++i) {
        pictures.push_back(WritePattern(dir, "p" + std::to_string(i) + ".png", 150 + 37 * i, 120 + 23 * i));
        CompressInGray(RequestIn(alone, pictures.back()));
        expected.push_back(ReadWholeFile(alone / "comp.img"));
    }
    for (int round = 0; round < 4; ++round) {
        std::vector<std::string> errors(kRuns);
        {
            std::vector<std::jthread> runs;
            for (int i = 0; i < kRuns; ++i) {
                runs.emplace_back([&, i] {
                    CompressionRequest request = RequestIn(dir, pictures[i]);
                    request.compactPath = dir / ("p" + std::to_string(i) + ".img");
                    try {
                        CompressInGray(request);
                    } catch (const std::exception& e) { errors[i] = e.what(); }
                });
            }
        }
        for (int i = 0; i < kRuns; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", picture " + std::to_string(i));
            EXPECT_EQ(errors[i], "");
            EXPECT_TRUE(ReadWholeFile(dir / ("p" + std::to_string(i) + ".img")) == expected[i]);
        }
        // The shared name holds one run's decoded picture, whole.
        const Image shared = DecodeBmp(ReadWholeFile(dir / "compress.bmp"), "compress.bmp");
        bool ofOneRun = false;
        for (const Bytes& compact : expected)
            ofOneRun = ofOneRun || DecodeCompact(compact, "p").samples == shared.samples;
        EXPECT_TRUE(ofOneRun);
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

// Placeholder sizes at the edges of the input space: a single pixel and thin pictures keep their
// aspect in the chosen box, the file fits, and the shown picture is the fit into the shown box,
// the decoded file enlarged.
TEST(PipelinePlaceholder, TinyAndThinPicturesGetABoxOfTheirShape) {
    if (!CodecOf(CompactKind::Av1).available) GTEST_SKIP() << "no AV1 encoder in this build";
    TempDir dir;
    for (const PictureSize size : {PictureSize{1, 1}, PictureSize{2, 300}, PictureSize{300, 2}, PictureSize{7, 5}}) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        CompressionRequest request;
        request.picturePath = WritePattern(dir, name + ".png", size.width, size.height);
        request.compactPath = dir / (name + ".img");
        request.resultPath = dir / (name + ".bmp");
        request.shownPath = dir / (name + ".shown.bmp");
        request.targetBytes = 40;
        request.kind = CompactKind::Av1;
        request.autoBox = true;
        const CompressionReport report = CompressInColor(request);
        const Bytes compact = ReadWholeFile(request.compactPath);
        EXPECT_LE(compact.size(), 40u);
        EXPECT_EQ(compact, report.encoding.compact);
        const PictureSize box = report.encoding.fitted;
        const int side = std::max(box.width, box.height);
        EXPECT_EQ(FitIntoBox(size, side, side), box);
        EXPECT_EQ(report.encoding.shownSize, FitIntoBox(size, 137, 100));
        const Image shown = DecodeBmp(ReadWholeFile(request.shownPath), "shown");
        EXPECT_EQ((PictureSize{shown.width, shown.height}), report.encoding.shownSize);
        EXPECT_EQ(shown.samples, SmoothResize(client::DecodePixels(compact, "c"), shown.width, shown.height).samples);
    }
}

}  // namespace
}  // namespace ostrel
