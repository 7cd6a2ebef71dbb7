/*
 * Checks picture decoding, conversion, resizing and saving against results known by other means.
 * Small BMP, PNG and JPEG files are built in memory from specs, decoded, and compared with colours
 * computed from the pixel coordinates; BmpCases and PngCases pair a file shape with such a colour
 * function, and Decoded and ExpectPixels run the pair. JPEG output is held against a reference
 * decode, a full decode followed by a resample, or a flat colour within a tolerance. Oversized and
 * cut files have to end in Error. The resizing and conversion tests use tiny inputs worked out by
 * hand, or a slower calculation that reaches the same means by a different route.
 */
#include "picture/picture.h"

#include "engine/bmp.h"
#include "engine/error.h"
#include "tests/picture/fixtures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <functional>

namespace ostrel {
namespace {

using testing::DataPath;
using testing::TempDir;

// With the default format the decoder is told nothing about the file type and has to recognise it
// from the bytes. The result is widened to RGB, so palette, gray and direct pictures can share one
// kind of expectation. An Error from Decode passes straight through, which the tests for oversized
// and cut files depend on.
Image Decoded(ByteView bytes, PictureFormat format = PictureFormat::Unknown, const Limits& limits = {}) {
    Picture picture;
    picture.Decode(bytes, format, "test", limits);
    return picture.ToRgbImage();
}

// Works only on three-component images: the step of 3 would run past the row of a gray one.
// Neither x nor y is checked, so callers establish the size first or use coordinates they know to
// be inside.
Rgb At(const Image& image, int x, int y) {
    const std::uint8_t* p = image.row(y) + static_cast<std::size_t>(x) * 3;
    return Rgb{p[0], p[1], p[2]};
}

// Size and component count are asserted before the loop because At reads without bounds checks. A
// failed ASSERT returns from this function only, so the caller goes on with its next case, and a
// wrong picture reports its first bad pixel instead of all of them.
void ExpectPixels(const Image& image, int width, int height, const std::function<Rgb(int, int)>& expected) {
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    ASSERT_EQ(image.components, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb want = expected(x, y), got = At(image, x, y);
            ASSERT_EQ(got, want) << "pixel " << x << "," << y << ": got " << int(got.r) << " " << int(got.g) << " "
                                 << int(got.b) << ", want " << int(want.r) << " " << int(want.g) << " " << int(want.b);
        }
}

// The last row shows that a slash does not end the search: in "x.d/file" the last dot belongs to
// the directory, so the extension is "d/file", which matches no format. A path without a dot and
// one ending in a dot both give an empty extension.
TEST(PictureFormats, ExtensionsAreCaseSensitiveAndTakenAfterTheLastDot) {
    const struct {
        const char* path;
        const char* extension;
        PictureFormat format;
    } cases[] = {
        {"a.bmp", "bmp", PictureFormat::Bmp},     {"a.jpg", "jpg", PictureFormat::Jpeg},
        {"a.jpeg", "jpeg", PictureFormat::Jpeg},  {"dir/a.tar.png", "png", PictureFormat::Png},
        {"a.JPG", "JPG", PictureFormat::Unknown}, {"a.Png", "Png", PictureFormat::Unknown},
        {"a.gif", "gif", PictureFormat::Unknown}, {"noext", "", PictureFormat::Unknown},
        {"a.", "", PictureFormat::Unknown},       {"x.d/file", "d/file", PictureFormat::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtensionOf(c.path), c.extension) << c.path;
        EXPECT_EQ(FormatForExtension(ExtensionOf(c.path)), c.format) << c.path;
    }
}

// ---------------------------------------------------------------------------------------------
// BMP: every header form, depth and compression, against colours known independently.

Rgb PaletteColour(int i) {
    // Red wraps at 256 (entry 7 gives 280, stored as 24), but green falls by 13 from 255 to 8 over
    // entries 0 to 19, so colours stay distinct up to 20 entries. A wrong index therefore shows up
    // as a wrong colour. Going beyond 20 entries would make green wrap as well.
    return Rgb{static_cast<std::uint8_t>(i * 40), static_cast<std::uint8_t>(255 - i * 13),
               static_cast<std::uint8_t>(i * 7)};
}
std::vector<Rgb> MakePalette(int n) {
    std::vector<Rgb> p;
    for (int i = 0; i < n; ++i) p.push_back(PaletteColour(i));
    return p;
}
// On the 5 x 3 pictures no channel wraps: red is at most 200, green 160, and blue runs from 200
// down to 160. Red tells the column and green the row, so a flipped or shifted picture fails. Red
// and blue differ in each column, so swapped channels fail too.
Rgb DirectColour(int x, int y) {
    return Rgb{static_cast<std::uint8_t>(x * 50), static_cast<std::uint8_t>(y * 80),
               static_cast<std::uint8_t>(200 - x * 10)};
}

struct BmpCase {
    const char* name;
    // Describes the file handed to MakeBmp; the expected function below takes coordinates with row
    // 0 at the top, whichever way the file stores its rows.
    testing::BmpSpec shape;
    std::function<Rgb(int, int)> expected;
};

std::vector<BmpCase> BmpCases() {
    constexpr int W = 5, H = 3;  // odd width: every depth needs row padding
    // Builds a palette picture from a function giving the index at each position. Pixels are
    // listed top row first even when topDown is false, so the bottom-up and top-down cases can
    // share both the index function and the expectation.
    auto indexed = [](int bits, int colours, std::function<int(int, int)> index, std::uint32_t header = 40,
                      bool topDown = false) {
        testing::BmpSpec s;
        s.width = W, s.height = H, s.bitsPerPixel = bits, s.headerSize = header, s.topDown = topDown;
        s.palette = MakePalette(colours);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) s.pixels.push_back(static_cast<std::uint32_t>(index(x, y)));
        return s;
    };
    // The counterpart of indexed for pictures without a palette: value returns the whole pixel
    // word, with its channels already placed in their bits.
    auto direct = [](int bits, std::function<std::uint32_t(int, int)> value, bool topDown = false) {
        testing::BmpSpec s;
        s.width = W, s.height = H, s.bitsPerPixel = bits, s.topDown = topDown;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) s.pixels.push_back(value(x, y));
        return s;
    };
    // Leaves the top byte zero, so the 32-bit cases can OR padding or alpha into it without
    // disturbing the colour.
    auto packed = [](int x, int y) {
        const Rgb c = DirectColour(x, y);
        return static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b);
    };
    auto fromIndex = [](std::function<int(int, int)> index) {
        // The index function is captured by value because the returned function is called after
        // BmpCases has returned.
        return [index](int x, int y) { return PaletteColour(index(x, y)); };
    };
    // The three index functions stay inside their palettes: at most 1, 8 and 14 on a 5 x 3
    // picture. With y below 3, 3 * x + y gives each pixel its own index, so the 8-bit cases catch
    // any misplaced pixel.
    const auto i1 = [](int x, int y) { return (x + y) % 2; };
    const auto i4 = [](int x, int y) { return (x + 2 * y) % 16; };
    const auto i8 = [](int x, int y) { return (3 * x + y) % 20; };

    // New cases belong at the end: the test for damaged files picks the RLE8 case by its position,
    // 12.
    std::vector<BmpCase> cases;
    cases.push_back({"1-bit", indexed(1, 2, i1), fromIndex(i1)});
    cases.push_back({"4-bit", indexed(4, 16, i4), fromIndex(i4)});
    cases.push_back({"8-bit, 20 colours", indexed(8, 20, i8), fromIndex(i8)});
    cases.push_back({"8-bit top-down", indexed(8, 20, i8, 40, true), fromIndex(i8)});
    // This header form has three-byte palette entries where the others have four, and the colours
    // must still come out the same.
    cases.push_back({"8-bit OS/2 header", indexed(8, 20, i8, 12), fromIndex(i8)});
    cases.push_back({"24-bit", direct(24, packed), DirectColour});
    cases.push_back({"24-bit top-down", direct(24, packed, true), DirectColour});
    // The fourth byte of plain 32-bit rows is padding, whatever it holds.
    cases.push_back({"32-bit", direct(32, [&](int x, int y) { return packed(x, y) | 0x55000000u; }), DirectColour});

    // Red holds x, green holds y and blue is full, in five bits each. The expectation scales to
    // 255 with rounding: x = 4 gives (4 * 255 + 15) / 31 = 33, where shifting left by three bits
    // would give only 32.
    testing::BmpSpec rgb555 =
        direct(16, [](int x, int y) { return static_cast<std::uint32_t>(x << 10 | y << 5 | 31); });
    cases.push_back({"16-bit 5-5-5", rgb555, [](int x, int y) {
                         return Rgb{static_cast<std::uint8_t>((x * 255 + 15) / 31),
                                    static_cast<std::uint8_t>((y * 255 + 15) / 31), 255};
                     }});
    // Green has six bits here, so y * 20 reaches 40 of 63 and uses more than five bits could hold.
    // Row 1 must give (20 * 255 + 31) / 63 = 81; shifting 20 left by two would give 80.
    testing::BmpSpec rgb565 =
        direct(16, [](int x, int y) { return static_cast<std::uint32_t>(x << 11 | (y * 20) << 5); });
    rgb565.compression = 3;
    rgb565.masks[0] = 0xF800, rgb565.masks[1] = 0x07E0, rgb565.masks[2] = 0x001F;
    cases.push_back({"16-bit 5-6-5 bit fields", rgb565, [](int x, int y) {
                         return Rgb{static_cast<std::uint8_t>((x * 255 + 15) / 31),
                                    static_cast<std::uint8_t>((y * 20 * 255 + 31) / 63), 0};
                     }});

    // Version 5 header with an alpha mask: transparent pixels land on white.
    testing::BmpSpec alpha = direct(32, [&](int x, int y) {
        // Column 0 is fully transparent, column 1 about half, and the rest opaque. The outer
        // values are checked against plain white and the plain colour; only column 1 takes its
        // expected value from OverWhite.
        const std::uint32_t a = x == 0 ? 0 : x == 1 ? 128 : 255;
        return a << 24 | packed(x, y);
    });
    alpha.headerSize = 124, alpha.compression = 3;
    alpha.masks[0] = 0x00FF0000, alpha.masks[1] = 0x0000FF00, alpha.masks[2] = 0x000000FF, alpha.masks[3] = 0xFF000000;
    cases.push_back({"32-bit with alpha", alpha, [](int x, int y) {
                         const Rgb c = DirectColour(x, y);
                         if (x == 0) return Rgb{255, 255, 255};
                         if (x == 1) return Rgb{OverWhite(c.r, 128), OverWhite(c.g, 128), OverWhite(c.b, 128)};
                         return c;
                     }});
    // ... but an alpha channel that is 0 everywhere is a writer's omission, not invisibility.
    testing::BmpSpec zeroAlpha = alpha;
    // Only the alpha bits are cleared; the header and its alpha mask stay. In the case above,
    // alpha 0 in column 0 turned white because other pixels had alpha, whereas here the same value
    // has to be ignored and the colours kept.
    for (auto& p : zeroAlpha.pixels) p &= 0x00FFFFFF;
    cases.push_back({"32-bit with an all-zero alpha", zeroAlpha, DirectColour});

    // RLE8, rows bottom-up: a run, an end of line; a literal run, a run; a move, a run, the end.
    testing::BmpSpec rle8 = indexed(8, 10, [](int, int) { return 0; });
    rle8.compression = 1;
    // The pairs read: 5,3 draws five 3s; 0,0 ends the line; 0,3 announces three literal bytes 1 2
    // 4, followed by a 0 that pads them to an even count; 2,7 draws two 7s; 0,0 ends the line;
    // 0,2,2,0 moves two pixels right; 3,9 draws three 9s; 0,1 ends the bitmap.
    rle8.rle = {5, 3, 0, 0, 0, 3, 1, 2, 4, 0, 2, 7, 0, 0, 0, 2, 2, 0, 3, 9, 0, 1};
    // Written top row first, so the first line of the stream is the last row here. The two pixels
    // jumped over by the move are expected to be index 0.
    const int rle8Index[3][5] = {{0, 0, 9, 9, 9}, {1, 2, 4, 7, 7}, {3, 3, 3, 3, 3}};
    cases.push_back({"RLE8", rle8, [=](int x, int y) { return PaletteColour(rle8Index[y][x]); }});

    testing::BmpSpec rle4 = indexed(4, 16, [](int, int) { return 0; });
    rle4.height = 2, rle4.compression = 2;
    // A run alternates between the two halves of its byte: 5,0x12 draws 1 2 1 2 1. The literal run
    // 0,5 takes its five indices from 0x34 0x56 0x70 and leaves the last half-byte unused; the
    // next 0 pads three bytes to four, and 0,1 ends the bitmap.
    rle4.rle = {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1};
    const int rle4Index[2][5] = {{3, 4, 5, 6, 7}, {1, 2, 1, 2, 1}};
    cases.push_back({"RLE4", rle4, [=](int x, int y) { return PaletteColour(rle4Index[y][x]); }});
    return cases;
}

TEST(PictureBmp, ReadsEveryDepthHeaderAndCompression) {
    for (const BmpCase& c : BmpCases()) {
        SCOPED_TRACE(c.name);
        const Image image = Decoded(testing::MakeBmp(c.shape));
        ExpectPixels(image, c.shape.width, c.shape.height, c.expected);
    }
}

// Other BMP cases look only at final colours; this one looks at the stored form. Depth 4 has to be
// reported as 4 and not widened to 8, and all 16 palette entries have to survive although the
// pixels use just six.
TEST(PictureBmp, KeepsPaletteAndDepthAsRead) {
    testing::BmpSpec s;
    s.width = 3, s.height = 2, s.bitsPerPixel = 4, s.palette = MakePalette(16);
    s.pixels = {0, 1, 2, 3, 4, 5};
    Picture picture;
    picture.Decode(testing::MakeBmp(s), PictureFormat::Bmp, "p");
    EXPECT_EQ(picture.GetBpp(), 4);
    EXPECT_EQ(picture.Data().palette, MakePalette(16));
}

// ---------------------------------------------------------------------------------------------
// PNG: every colour type and depth, palettes and transparency.

struct PngCase {
    // Not unique: the low-depth gray and the palette cases repeat one name for several depths, so
    // the test adds the depth to its trace.
    const char* name;
    testing::PngSpec shape;
    std::function<Rgb(int, int)> expected;
};

std::vector<PngCase> PngCases() {
    constexpr int W = 9, H = 7;  // enough for every interlace pass
    // Samples go in row by row with the channels of a pixel next to each other, so channels has to
    // match what colorType implies. Width 9 also leaves spare bits at the end of each row at
    // depths 1, 2 and 4, where a reader must skip to the next whole byte.
    auto shape = [](int colorType, int depth, int channels, std::function<std::uint16_t(int, int, int)> sample) {
        testing::PngSpec s;
        s.width = W, s.height = H, s.colorType = colorType, s.bitDepth = depth;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < channels; ++c) s.samples.push_back(sample(x, y, c));
        return s;
    };
    auto gray = [](std::uint8_t v) { return Rgb{v, v, v}; };
    // At most 8 * 25 + 6 * 3 = 218, so gray levels never wrap. The colour function below can: x =
    // 8, y = 6, c = 2 gives 334, stored as 78. That does no harm, because samples and expectations
    // come from the same function.
    const auto level = [](int x, int y) { return static_cast<std::uint8_t>(x * 25 + y * 3); };
    const auto colour = [](int x, int y, int c) { return static_cast<std::uint8_t>(x * 20 + y * 9 + c * 60); };
    const auto alphaAt = [](int x, int) { return static_cast<std::uint8_t>(x == 0 ? 0 : x == 1 ? 100 : 255); };

    std::vector<PngCase> cases;
    for (const int depth : {1, 2, 4}) {
        // The maximum sample is 1, 3 or 15, and each divides 255 exactly, so levels rise in steps
        // of 255, 85 or 17 and the expectation involves no rounding.
        const int max = (1 << depth) - 1;
        cases.push_back(
            {"gray, low depth",
             shape(PNG_COLOR_TYPE_GRAY, depth, 1,
                   [=](int x, int y, int) { return static_cast<std::uint16_t>((x + y) % (max + 1)); }),
             [=](int x, int y) { return gray(static_cast<std::uint8_t>((x + y) % (max + 1) * 255 / max)); }});
    }
    cases.push_back({"gray 8", shape(PNG_COLOR_TYPE_GRAY, 8, 1, [&](int x, int y, int) { return level(x, y); }),
                     [&](int x, int y) { return gray(level(x, y)); }});
    // Multiplying by 257 puts the same value in both bytes: 25 becomes 0x1919. Dropping the low
    // byte and scaling by 255 / 65535 then both return the original value, so the case doesn't
    // depend on which of them the decoder does.
    cases.push_back({"gray 16",
                     shape(PNG_COLOR_TYPE_GRAY, 16, 1,
                           [&](int x, int y, int) { return static_cast<std::uint16_t>(level(x, y) * 257); }),
                     [&](int x, int y) { return gray(level(x, y)); }});
    cases.push_back({"gray with alpha",
                     shape(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2,
                           [&](int x, int y, int c) { return c == 0 ? level(x, y) : alphaAt(x, y); }),
                     [&](int x, int y) { return gray(OverWhite(level(x, y), alphaAt(x, y))); }});
    cases.push_back({"RGB 8", shape(PNG_COLOR_TYPE_RGB, 8, 3, colour), [&](int x, int y) {
                         return Rgb{colour(x, y, 0), colour(x, y, 1), colour(x, y, 2)};
                     }});
    cases.push_back({"RGB 16",
                     shape(PNG_COLOR_TYPE_RGB, 16, 3,
                           [&](int x, int y, int c) { return static_cast<std::uint16_t>(colour(x, y, c) * 257); }),
                     [&](int x, int y) {
                         return Rgb{colour(x, y, 0), colour(x, y, 1), colour(x, y, 2)};
                     }});
    // Alpha is the fourth channel and varies by column only: 0, 100, then 255, so a single picture
    // covers hidden, blended and untouched pixels.
    auto rgba = [&](int x, int y, int c) { return c == 3 ? alphaAt(x, y) : colour(x, y, c); };
    auto overWhite = [&](int x, int y) {
        const std::uint8_t a = alphaAt(x, y);
        return Rgb{OverWhite(colour(x, y, 0), a), OverWhite(colour(x, y, 1), a), OverWhite(colour(x, y, 2), a)};
    };
    cases.push_back({"RGBA 8", shape(PNG_COLOR_TYPE_RGBA, 8, 4, rgba), overWhite});
    cases.push_back({"RGBA 16",
                     shape(PNG_COLOR_TYPE_RGBA, 16, 4,
                           [&](int x, int y, int c) { return static_cast<std::uint16_t>(rgba(x, y, c) * 257); }),
                     overWhite});
    // Same samples and same expected colours as the RGB 8 case; only the order in which the file
    // stores them differs.
    testing::PngSpec interlaced = shape(PNG_COLOR_TYPE_RGB, 8, 3, colour);
    interlaced.interlaced = true;
    cases.push_back({"RGB interlaced", interlaced, [&](int x, int y) {
                         return Rgb{colour(x, y, 0), colour(x, y, 1), colour(x, y, 2)};
                     }});

    // Palettes of every depth, the first two entries partly or wholly transparent.
    for (const int depth : {1, 2, 4, 8}) {
        // Gives 2, 4, 16 and 20 entries. The low depths fill their whole index range, while depth
        // 8 has a palette much shorter than the 256 indices it could address; the modulo below
        // keeps each index inside it.
        const int entries = std::min(1 << depth, 20);
        testing::PngSpec s = shape(PNG_COLOR_TYPE_PALETTE, depth, 1, [=](int x, int y, int) {
            return static_cast<std::uint16_t>((x + 3 * y) % entries);
        });
        s.palette = MakePalette(entries);
        // Shorter than the palette except at depth 1. Entries without a value of their own count
        // as opaque, which is why the expectation uses 255 from entry 2 on.
        s.paletteAlpha = {0, 100};
        cases.push_back({"palette with transparency", s, [=](int x, int y) {
                             const int i = (x + 3 * y) % entries;
                             const Rgb c = PaletteColour(i);
                             const std::uint8_t a = i == 0 ? 0 : i == 1 ? 100 : 255;
                             return Rgb{OverWhite(c.r, a), OverWhite(c.g, a), OverWhite(c.b, a)};
                         }});
    }
    // One colour marked transparent, in gray and in RGB.
    testing::PngSpec grayKey = shape(PNG_COLOR_TYPE_GRAY, 8, 1, [&](int x, int y, int) { return level(x, y); });
    // The level is 53. The pixels directly above and below it in that column have 50 and 56 and
    // must stay opaque, so the match has to be exact.
    grayKey.transparentColor = {level(2, 1)};
    cases.push_back({"gray with a transparent level", grayKey,
                     [&](int x, int y) { return level(x, y) == level(2, 1) ? gray(255) : gray(level(x, y)); }});
    // All three channels hold x * 20, so the transparent colour 40, 40, 40 is exactly column 2.
    // That column is expected white, and the others keep their gray.
    testing::PngSpec rgbKey =
        shape(PNG_COLOR_TYPE_RGB, 8, 3, [](int x, int, int) { return static_cast<std::uint16_t>(x * 20); });
    rgbKey.transparentColor = {40, 40, 40};
    cases.push_back({"RGB with a transparent colour", rgbKey, [](int x, int) {
                         const auto v = static_cast<std::uint8_t>(x == 2 ? 255 : x * 20);
                         return Rgb{v, v, v};
                     }});
    return cases;
}

TEST(PicturePng, ReadsEveryColourTypeAndDepthOverWhite) {
    for (const PngCase& c : PngCases()) {
        SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(c.shape.bitDepth));
        ExpectPixels(Decoded(testing::MakePng(c.shape)), c.shape.width, c.shape.height, c.expected);
    }
}

// ToRgbImage would hide whether a picture was stored as gray or palette, so this test uses ToImage
// and Data. Gray has to come back with one component.
TEST(PicturePng, GrayPicturesStayGrayAndPalettesStayPalettes) {
    // Picked by position after the three low-depth cases, so inserting a case before it in
    // PngCases would change what is tested here.
    const PngCase gray = PngCases()[3];  // gray 8
    Picture picture;
    picture.Decode(testing::MakePng(gray.shape), PictureFormat::Png, "gray");
    EXPECT_TRUE(picture.HasGrayRampPalette());
    EXPECT_EQ(picture.ToImage().components, 1);

    testing::PngSpec s;
    s.width = 2, s.height = 1, s.colorType = PNG_COLOR_TYPE_PALETTE, s.bitDepth = 4, s.samples = {0, 1};
    s.palette = MakePalette(2);
    // Decodes into the picture that already holds the gray result, so depth and palette must be
    // replaced and not merged. The palette is expected with the two entries the file has, not
    // filled up to the 16 that four bits allow.
    picture.Decode(testing::MakePng(s), PictureFormat::Png, "palette");
    EXPECT_EQ(picture.GetBpp(), 4);
    EXPECT_EQ(picture.Data().palette, MakePalette(2));
}

// ---------------------------------------------------------------------------------------------
// JPEG

TEST(PictureJpeg, DecodesAsLibjpegTurboDoes) {
    for (const char* name : {"jpegdec-tower.jpg", "jpegdec-tower_grayscale.jpg", "mate-FreshFlower.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = ReadWholeFile(DataPath(name));
        Picture picture;
        picture.Decode(bytes, PictureFormat::Jpeg, name);
        // The match has to be exact, sample for sample. ToImage is compared instead of ToRgbImage
        // so that the component counts can be compared too.
        const Image reference = testing::ReferenceJpegDecode(bytes);
        EXPECT_EQ(picture.ToImage().components, reference.components);
        EXPECT_TRUE(picture.ToImage().samples == reference.samples);
    }
}

TEST(PictureJpeg, ConvertsAdobeCmykToRgb) {
    // Adobe stores ink inverted: 255 is no ink. Four flat 16x16 blocks: red, green, blue, black.
    const std::uint8_t inks[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 0}};
    const Rgb colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
    std::vector<std::uint8_t> cmyk;
    // x / 16 selects the ink for the column, so each row is four runs of 16 equal pixels in C, M,
    // Y, K order. In the stored inverted form, 255, 0, 0, 255 means full magenta and yellow with
    // no cyan or black, which is red.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) cmyk.insert(cmyk.end(), inks[x / 16], inks[x / 16] + 4);
    const Image image = Decoded(testing::MakeCmykJpeg(64, 16, cmyk));
    for (int block = 0; block < 4; ++block) {
        // Reads the middle of each block, away from the borders where lossy compression can mix
        // neighbouring colours; the tolerance of 3 takes up the rest.
        const Rgb got = At(image, block * 16 + 8, 8);
        EXPECT_NEAR(got.r, colours[block].r, 3) << block;
        EXPECT_NEAR(got.g, colours[block].g, 3) << block;
        EXPECT_NEAR(got.b, colours[block].b, 3) << block;
    }
}

// Fitting while decoding skips rows; the pixels must be those of a full decode and a resample.
TEST(PictureJpeg, FittedDecodeEqualsFullDecodeThenResample) {
    std::vector<std::pair<std::string, Bytes>> jpegs;
    for (const char* name : {"jpegdec-tower.jpg", "jpegdec-tower_grayscale.jpg", "mate-FreshFlower.jpg"})
        jpegs.emplace_back(name, ReadWholeFile(DataPath(name)));
    // Neither 333 nor 251 is a multiple of 8 or 16, so the right and bottom edges end in partly
    // filled blocks at each sampling. Those edges and the chroma rows shared between lines are
    // where skipping rows could go wrong.
    const Image odd = testing::Pattern(333, 251);
    jpegs.emplace_back("4:2:0", testing::MakeJpeg(odd, {90, 2, 2, false, 0}));
    jpegs.emplace_back("4:2:2", testing::MakeJpeg(odd, {90, 2, 1, false, 0}));
    jpegs.emplace_back("4:4:0", testing::MakeJpeg(odd, {90, 1, 2, false, 0}));
    jpegs.emplace_back("4:4:4", testing::MakeJpeg(odd, {90, 1, 1, false, 0}));
    jpegs.emplace_back("progressive", testing::MakeJpeg(odd, {80, 2, 2, true, 0}));
    jpegs.emplace_back("restart markers", testing::MakeJpeg(odd, {80, 2, 2, false, 1}));
    jpegs.emplace_back("gray", testing::MakeJpeg(testing::Pattern(333, 251, 1)));
    jpegs.emplace_back("gray declaring 1x2",
                       testing::MakeJpeg(testing::Pattern(333, 251, 1), {90, 1, 2, false, 0, true}));
    jpegs.emplace_back("gray declaring 2x2",
                       testing::MakeJpeg(testing::Pattern(333, 251, 1), {90, 2, 2, false, 0, true}));
    std::vector<std::uint8_t> cmyk(64 * 48 * 4);
    // A row is 256 bytes and the values repeat after 251, so each row is shifted against the one
    // before. Reading from a wrong row would therefore change the pixels.
    for (std::size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<std::uint8_t>(i * 7 % 251);
    jpegs.emplace_back("CMYK", testing::MakeCmykJpeg(64, 48, cmyk));
    // Turned and mirrored by their Exif orientation: the fit sees the picture as shown.
    for (int orientation = 2; orientation <= 8; ++orientation) {
        testing::JpegShape shape;
        // Even orientations are written big-endian and odd ones little-endian, which covers both
        // byte orders without doubling the number of files.
        shape.app1.push_back(testing::ExifPayload(orientation, orientation % 2 == 0));
        jpegs.emplace_back("Exif orientation " + std::to_string(orientation), testing::MakeJpeg(odd, shape));
    }

    for (const auto& [name, bytes] : jpegs) {
        Picture full;
        full.Decode(bytes, PictureFormat::Jpeg, name);
        // Taken after the full decode, so for orientations 5 to 8 width and height are already
        // exchanged compared with the stored file.
        const PictureSize size{full.GetWidth(), full.GetHeight()};
        // Besides ordinary shrinking, the targets cover a single pixel, one pixel less on each
        // side, shrinking along one side only, enlarging, a zero width and the unchanged size. For
        // the zero width Resample fails, and the fitted decode must end with the same size, pixels
        // and palette as that failed call leaves.
        const PictureSize targets[] = {{100, 75},
                                       {37, 41},
                                       {1, 1},
                                       {size.width - 1, size.height - 1},
                                       {size.width, size.height / 3},
                                       {size.width / 3, size.height},
                                       {size.width * 2, size.height + 5},
                                       {0, 10},
                                       size};
        for (const PictureSize target : targets) {
            SCOPED_TRACE(name + " to " + std::to_string(target.width) + "x" + std::to_string(target.height));
            // Each target starts again from the full decode, not from the result of the previous
            // target, since resampling twice would pick other pixels.
            Picture expected(full.Data());
            expected.Resample(target.width, target.height);
            Picture fitted;
            // The size passed in has to equal what a full decode reports, orientation included.
            // The function refers to target and size in this scope and is passed by address, so it
            // must stay alive until Decode returns.
            const FitFunction fit = [&](PictureSize read) {
                EXPECT_EQ(read, size);
                return target;
            };
            fitted.Decode(bytes, PictureFormat::Jpeg, name, {}, &fit);
            EXPECT_EQ(fitted.GetWidth(), expected.GetWidth());
            EXPECT_EQ(fitted.GetHeight(), expected.GetHeight());
            EXPECT_TRUE(fitted.Data().pixels == expected.Data().pixels);
            EXPECT_EQ(fitted.Data().palette, expected.Data().palette);
        }
    }
}

// A phone stores a portrait photograph as the sensor read it and says in Exif how to turn it.
// Stored, the picture is a grid of 8 x 8 blocks of flat colours A B C over D E F; each
// orientation must show the grid the way TIFF 6.0 describes it, in either byte order.
TEST(PictureJpeg, ShowsThePictureAsItsExifOrientationSays) {
    const Rgb colours[] = {{230, 30, 30}, {30, 200, 30}, {30, 30, 230}, {230, 230, 30}, {30, 230, 230}, {230, 30, 230}};
    Image stored;
    stored.width = 24, stored.height = 16, stored.components = 3;
    stored.samples.resize(24 * 16 * 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            // Numbers the blocks row by row, matching the letters: x = 17, y = 9 gives 1 * 3 + 2 =
            // 5, which is F.
            const Rgb c = colours[y / 8 * 3 + x / 8];
            std::uint8_t* p = stored.row(y) + x * 3;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    // Letters name the stored blocks and a slash starts a new row. Orientation 6 reads "DA/EB/FC":
    // the stored left column, A over D, becomes the top row D A, a quarter turn clockwise.
    // Orientations 5 to 8 turn three columns and two rows into two columns and three rows.
    const struct {
        int orientation;
        const char* shown;  // rows of blocks, top first
    } cases[] = {
        {1, "ABC/DEF"},  {2, "CBA/FED"},  {3, "FED/CBA"},  {4, "DEF/ABC"}, {5, "AD/BE/CF"},
        {6, "DA/EB/FC"}, {7, "FC/EB/DA"}, {8, "CF/BE/AD"}, {0, "ABC/DEF"}, {9, "ABC/DEF"},  // out of range: as stored
    };
    for (const auto& c : cases)
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(c.orientation) +
                         (bigEndian ? " big-endian" : " little-endian"));
            testing::JpegShape shape;
            // With no chroma subsampling each flat 8 x 8 colour fills exactly one coded block, so
            // neighbours cannot bleed into it. Sampling of 2 x 2 would average the chroma of
            // adjacent colours and break the tolerance of 6.
            shape.quality = 100, shape.hSampling = 1, shape.vSampling = 1;
            shape.app1 = {testing::ExifPayload(c.orientation, bigEndian)};
            const Image shown = Decoded(testing::MakeJpeg(stored, shape), PictureFormat::Jpeg);
            const std::string layout = c.shown;
            // The expected size comes from the string: "DA/EB/FC" has two slashes, hence three
            // rows, and its first slash is at position 2, hence two columns, which makes 16 x 24
            // pixels.
            const int blockRows = static_cast<int>(std::count(layout.begin(), layout.end(), '/')) + 1;
            const int blockColumns = static_cast<int>(layout.find('/'));
            ASSERT_EQ(shown.width, blockColumns * 8);
            ASSERT_EQ(shown.height, blockRows * 8);
            for (int by = 0; by < blockRows; ++by)
                for (int bx = 0; bx < blockColumns; ++bx) {
                    // The extra 1 in the row step skips the slash. In "DA/EB/FC", row 1 and column
                    // 1 give position 1 * 3 + 1 = 4, the letter B, which is colour 1.
                    const Rgb want = colours[layout[static_cast<std::size_t>(by * (blockColumns + 1) + bx)] - 'A'];
                    const Rgb got = At(shown, bx * 8 + 4, by * 8 + 4);
                    EXPECT_NEAR(got.r, want.r, 6) << "block " << bx << "," << by;
                    EXPECT_NEAR(got.g, want.g, 6) << "block " << bx << "," << by;
                    EXPECT_NEAR(got.b, want.b, 6) << "block " << bx << "," << by;
                }
        }
}

// ---------------------------------------------------------------------------------------------
// Untrusted files

TEST(PictureLoad, ChoosesTheFormatByContentWhenTheNameLies) {
    TempDir dir;
    const std::string path = dir / "really-a-jpeg.bmp";
    testing::WriteFile(path, ReadWholeFile(DataPath("jpegdec-tower.jpg")));
    Picture picture;
    // Both the file name and the format argument say BMP, yet the JPEG content has to decide.
    picture.Load(path, PictureFormat::Bmp);
    EXPECT_EQ(picture.GetWidth(), 512);
    EXPECT_EQ(picture.GetHeight(), 512);
}

// The CRC-32 that PNG chunks carry, one bit at a time: it starts from all ones, handles the lowest
// bit first and is complemented at the end. Needed because changing a header by hand invalidates
// its stored checksum.
std::uint32_t Crc(const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// Small files that claim enormous pictures: refused from the header, before any pixel memory.
TEST(PictureLoad, RefusesPicturesOverThePixelCapFromTheHeader) {
    Bytes png = testing::MakePng({1, 1, PNG_COLOR_TYPE_GRAY, 8, false, {0}, {}, {}, {}});
    // Width is at byte 16 and height at 20, after the 8-byte signature and the chunk's length and
    // type. PNG numbers are big-endian, so 100000, or 0x000186A0, is written high byte first.
    for (int at : {16, 20}) png[at] = 0, png[at + 1] = 1, png[at + 2] = 0x86, png[at + 3] = 0xA0;  // 100000
    // The checksum covers the chunk type and its 13 data bytes, 17 in all from byte 12, and is
    // stored at byte 29. With the old value left in place, the file could be refused as damaged
    // and the size check would go untested.
    const std::uint32_t crc = Crc(png.data() + 12, 17);
    for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));

    Bytes jpeg = testing::MakeJpeg(testing::Pattern(16, 16));
    const std::uint8_t sofMarker[] = {0xFF, 0xC0};
    const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(sofMarker), std::end(sofMarker));
    ASSERT_NE(sof, jpeg.end());
    // Past the two-byte marker come a two-byte length and one byte of precision, so height is at 5
    // and width at 7. These fields have 16 bits, too few for the 100000 used in the other two
    // files.
    for (int k : {5, 7}) sof[k] = 0xEA, sof[k + 1] = 0x60;  // 60000

    testing::BmpSpec bmpSpec;
    bmpSpec.width = 1, bmpSpec.height = 1, bmpSpec.pixels = {0};
    Bytes bmp = testing::MakeBmp(bmpSpec);
    // Width is at byte 18 and height at 22, low byte first, so the bytes run the opposite way from
    // the PNG ones.
    for (int at : {18, 22}) bmp[at] = 0xA0, bmp[at + 1] = 0x86, bmp[at + 2] = 1, bmp[at + 3] = 0;  // 100000

    for (const Bytes* bytes : {&png, &jpeg, &bmp}) {
        try {
            Decoded(*bytes);
            ADD_FAILURE() << "an oversized picture was accepted";
        } catch (const Error& e) {
            // The reason is checked as well as the exception, since a picture refused as damaged
            // would otherwise pass for one refused by size.
            EXPECT_NE(std::string(e.reason()).find("exceeds the limit"), std::string::npos) << e.what();
        }
    }
    // The caller's own cap counts too.
    EXPECT_THROW(Decoded(ReadWholeFile(DataPath("imagemagick-rose.png")), PictureFormat::Png, Limits{100}), Error);
}

TEST(PictureLoad, TruncatedOrDamagedFilesFailWithAReason) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const char* name : {"imagemagick-rose.png", "jpegdec-tower.jpg", "imagemagick-rose-rgb24.bmp"})
        files.emplace_back(name, ReadWholeFile(DataPath(name)));
    for (const BmpCase& c : BmpCases()) files.emplace_back(c.name, testing::MakeBmp(c.shape));
    testing::PngSpec interlaced = PngCases()[9].shape;
    files.emplace_back("interlaced PNG", testing::MakePng(interlaced));

    for (const auto& [name, whole] : files) {
        // Spreads the cuts over the file, or tries each byte when it is very small: 100 bytes give
        // a step of 4 and cuts at 0, 4, up to 96. The loop condition leaves at least two bytes
        // missing from each cut, and size 0 covers the empty input.
        const std::size_t step = std::max<std::size_t>(1, whole.size() / 23);
        for (std::size_t size = 0; size + 1 < whole.size(); size += step) {
            SCOPED_TRACE(name + " cut to " + std::to_string(size) + " bytes");
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            try {
                Decoded(cut);
                // Reached only if Decoded returned normally. Only Error is caught, so any other
                // exception type also fails the test.
                ADD_FAILURE() << "a truncated picture was accepted";
            } catch (const Error& e) { EXPECT_FALSE(e.reason().empty()); }
        }
    }
    const Bytes notAPicture = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    EXPECT_THROW(Decoded(notAPicture), Error);
    EXPECT_THROW(Decoded(Bytes{}), Error);
    // Here the stream loses its final 0,1 before the file is built, unlike the cuts above. Its
    // runs have already reached the end of the top row by then, so the missing end marker alone
    // has to be enough for a refusal.
    testing::BmpSpec badRle = BmpCases()[12].shape;  // RLE8
    badRle.rle.resize(badRle.rle.size() - 2);        // no end of bitmap
    EXPECT_THROW(Decoded(testing::MakeBmp(badRle)), Error);
    // A failed Load on an empty picture must leave it empty.
    Picture untouched;
    EXPECT_THROW(untouched.Load("/nonexistent/picture.png", PictureFormat::Png), Error);
    EXPECT_TRUE(untouched.IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Resample, depth, gray, size

TEST(PictureResample, NearestPixelInSinglePrecision) {
    // 11 x 26/22 is 13 exactly, but 26/22 rounded to single precision puts target 11 on
    // source 12; 11 x 30/22 is 15, which double precision would floor to 14.
    EXPECT_EQ(NearestSourcePositions(26, 22)[11], 12);
    EXPECT_EQ(NearestSourcePositions(30, 22)[11], 15);
    // Positions are i * from / to rounded down, with no half-pixel shift: 4 to 2 picks 0 and 2,
    // where sampling at pixel centres would pick 1 and 3. Enlarging repeats sources in the same
    // way.
    EXPECT_EQ(NearestSourcePositions(4, 2), (std::vector<int>{0, 2}));
    EXPECT_EQ(NearestSourcePositions(2, 4), (std::vector<int>{0, 0, 1, 1}));

    // Three bytes per pixel, all equal, so the result shows which pixels were taken. From 3 x 2 to
    // 2 x 1 the columns are 0 and 1.5 rounded down to 1, both from row 0, giving pixels 1 and 2.
    Picture picture(PictureData{3, 2, 24, {}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}});
    ASSERT_TRUE(picture.Resample(2, 1));
    EXPECT_EQ(picture.Data().pixels, (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2}));
}

TEST(PictureResample, ZeroSideFailsAndUnchangedSizeSucceedsWithoutWork) {
    // Palette pictures hold one index per byte here, so 4 x 3 needs 12 bytes; index 5 lies inside
    // the 20 entries.
    const PictureData original{4, 3, 8, MakePalette(20), std::vector<std::uint8_t>(12, 5)};
    Picture picture(original);
    EXPECT_FALSE(picture.Resample(0, 2));
    EXPECT_FALSE(picture.Resample(2, 0));
    EXPECT_TRUE(picture.Resample(4, 3));
    EXPECT_EQ(picture.GetWidth(), 4);
    EXPECT_TRUE(picture.Resample(2, 2));
    EXPECT_EQ(picture.GetBpp(), 8);  // the palette survives resampling
    EXPECT_EQ(picture.Data().palette, original.palette);
}

TEST(PictureConvert, GrayScaleWeightsAndPaletteEntries) {
    Picture colour(PictureData{5, 1, 24, {}, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 10, 20, 30}});
    ASSERT_TRUE(colour.GrayScale());
    // Fits the usual weights 0.299, 0.587 and 0.114 with the fraction dropped: pure green is
    // 149.685 and gives 149. The fraction may go only after summing, since 76 + 149 + 29 is 254
    // while white has to stay 255.
    EXPECT_EQ(colour.Data().pixels, (std::vector<std::uint8_t>{76, 149, 29, 255, 18}));
    EXPECT_TRUE(colour.HasGrayRampPalette());
    EXPECT_EQ(colour.Data().palette.size(), 256u);

    Picture indexed(PictureData{2, 1, 1, {Rgb{255, 0, 0}, Rgb{0, 0, 255}}, {1, 0}});
    ASSERT_TRUE(indexed.GrayScale());
    EXPECT_EQ(indexed.GetBpp(), 8);
    // The pixels now hold gray levels, not the old indices: index 1 was blue and becomes 29, index
    // 0 was red and becomes 76. That is why the depth has to grow from 1 to 8.
    EXPECT_EQ(indexed.Data().pixels, (std::vector<std::uint8_t>{29, 76}));
    EXPECT_FALSE(Picture().GrayScale());
}

TEST(PictureConvert, IncreaseBppTakesPaletteColoursAndGetSizeCountsPaddedRows) {
    Picture picture(PictureData{10, 10, 8, MakePalette(20), std::vector<std::uint8_t>(100, 3)});
    // Counts a 40-byte header, four bytes for each palette entry and rows padded to a multiple of
    // four: 40 + 80 + 10 * 12 = 240 more precisely 40 + 80 + 120 = 240.
    EXPECT_EQ(picture.GetSize(), 40u + 20 * 4 + 10 * 12);
    ASSERT_TRUE(picture.IncreaseBpp(24));
    EXPECT_EQ(picture.GetBpp(), 24);
    EXPECT_EQ(At(picture.ToRgbImage(), 9, 9), PaletteColour(3));
    EXPECT_EQ(picture.GetSize(), 360u);  // 40 + 10 rows of 32 bytes
    ASSERT_TRUE(picture.Resample(100, 133));
    // At 100 pixels a row takes 300 bytes, already a multiple of four, so there is no padding: 40
    // + 133 * 300 = 39940. An empty picture counts as 0, without even the header.
    EXPECT_EQ(picture.GetSize(), 39940u);
    EXPECT_EQ(Picture().GetSize(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(PictureSave, WritesGrayBmpPngAndJpegThatReadBack) {
    TempDir dir;
    // Width 7 makes an 8-bit BMP row need one byte of padding, so the read-back also covers
    // skipping it.
    Picture gray(PictureData{7, 5, 24, {}, testing::Pattern(7, 5).samples});
    gray.GrayScale();

    gray.Save(dir / "g.bmp", PictureFormat::Bmp);
    const Bytes bmp = ReadWholeFile(dir / "g.bmp");
    EXPECT_EQ(bmp[28], 8);  // bits per pixel
    for (int i : {0, 1, 128, 255}) {
        // The palette follows a 14-byte file header and a 40-byte info header, four bytes per
        // entry, blue first and red third. Entry 128 is therefore at 566, and both bytes must be
        // 128 for a gray ramp.
        const std::size_t entry = 54 + 4 * static_cast<std::size_t>(i);
        EXPECT_EQ(bmp[entry], i);
        EXPECT_EQ(bmp[entry + 2], i);
    }
    for (const auto& [name, format] : {std::pair{"g.bmp", PictureFormat::Bmp}, {"g.png", PictureFormat::Png}}) {
        // The BMP was already saved above, so only the PNG is written here. Both formats are
        // lossless, and the pixels must come back identical.
        if (format == PictureFormat::Png) gray.Save(dir / name, format);
        Picture back;
        back.Load(dir / name, format);
        EXPECT_EQ(back.Data().pixels, gray.Data().pixels) << name;
        EXPECT_TRUE(back.HasGrayRampPalette()) << name;
    }

    gray.Save(dir / "g.jpg", PictureFormat::Jpeg);
    Picture jpeg;
    jpeg.Load(dir / "g.jpg", PictureFormat::Jpeg);
    // JPEG is lossy, so only the width and the fact that it is still gray are checked, not the
    // pixels.
    EXPECT_EQ(jpeg.GetWidth(), 7);
    EXPECT_TRUE(jpeg.HasGrayRampPalette());

    Picture colour(PictureData{3, 1, 4, MakePalette(16), {1, 2, 3}});
    colour.Save(dir / "c.png", PictureFormat::Png);
    Picture back;
    back.Load(dir / "c.png", PictureFormat::Png);
    EXPECT_EQ(back.Data().palette, MakePalette(16));
    EXPECT_EQ(back.Data().pixels, colour.Data().pixels);
}

TEST(PictureSave, AnEmptyPictureOrUnknownFormatWritesNothing) {
    TempDir dir;
    // Both calls have to fail without leaving a file behind, not even an empty or partial one, as
    // the directory listing at the end confirms.
    EXPECT_THROW(Picture().Save(dir / "e.bmp", PictureFormat::Bmp), Error);
    Picture one(PictureData{1, 1, 24, {}, {1, 2, 3}});
    EXPECT_THROW(one.Save(dir / "e.gif", PictureFormat::Unknown), Error);
    EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Samples run row by row from the top with components side by side. The caller has to supply width
// * height * components of them; the length is not checked.
Image Samples(int width, int height, int components, std::vector<std::uint8_t> samples) {
    return Image{width, height, components, std::move(samples)};
}

// The mean of each output pixel's area computed another way: every source pixel repeated newWidth
// times across and newHeight times down, so each output pixel is a whole block of width x height
// of that grid.
Image AreaByRepetition(const Image& in, int newWidth, int newHeight) {
    Image out{newWidth, newHeight, in.components,
              std::vector<std::uint8_t>(static_cast<std::size_t>(newWidth) * newHeight * in.components)};
    // The number of grid cells under one output pixel, and so the divisor of its mean. It must not
    // be zero, so the input needs at least one pixel.
    const std::uint64_t block = static_cast<std::uint64_t>(in.width) * in.height;
    for (int y = 0; y < newHeight; ++y)
        for (int x = 0; x < newWidth; ++x)
            for (int c = 0; c < in.components; ++c) {
                std::uint64_t sum = 0;
                // The grid is never stored: dividing gx by newWidth and gy by newHeight leads back
                // to the source pixel. For 0, 90, 255 reduced to two columns the grid is six wide;
                // output 0 covers cells 0 to 2, sources 0, 0, 1, with mean 30, and output 1 covers
                // sources 1, 2, 2, with mean 200.
                for (int gy = y * in.height; gy < (y + 1) * in.height; ++gy)
                    for (int gx = x * in.width; gx < (x + 1) * in.width; ++gx)
                        sum += in.row(gy / newHeight)[static_cast<std::size_t>(gx / newWidth) * in.components + c];
                // Integer division that rounds to nearest, halves upwards: sum 1 over 2 cells
                // gives (2 + 2) / 4 = 1, and 765 over 4 gives 1534 / 8 = 191.
                out.row(y)[static_cast<std::size_t>(x) * in.components + c] =
                    static_cast<std::uint8_t>((2 * sum + block) / (2 * block));
            }
    return out;
}

TEST(PictureAreaAverage, ExactMeansOfSmallCases) {
    struct Case {
        Image in;
        int width, height;
        std::vector<std::uint8_t> want;
    };
    const std::vector<Case> cases = {
        {Samples(1, 1, 1, {77}), 1, 1, {77}},
        {Samples(1, 1, 3, {1, 2, 3}), 2, 1, {1, 2, 3, 1, 2, 3}},       // a pixel only repeats
        {Samples(2, 2, 1, {0, 255, 255, 255}), 1, 1, {191}},           // 191.25
        {Samples(2, 1, 1, {0, 1}), 1, 1, {1}},                         // 0.5 rounds up
        {Samples(3, 1, 1, {0, 90, 255}), 2, 1, {30, 200}},             // 2/3 and 1/3 of the middle
        {Samples(1, 3, 1, {0, 90, 255}), 1, 2, {30, 200}},             // the same down a column
        {Samples(4, 2, 3, {0, 0, 0,  10, 20, 30, 50, 60, 70, 0, 0, 0,  //
                           4, 8, 12, 10, 20, 30, 0,  0,  0,  1, 2, 3}),
         2,
         1,
         {6, 12, 18, 13, 16, 18}},  // (24,48,72)/4 and (51,62,73)/4
    };
    for (const Case& c : cases) {
        const Image out = AreaAverage(c.in, c.width, c.height);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.components, c.in.components);
        EXPECT_EQ(out.samples, c.want) << c.in.width << "x" << c.in.height << " to " << c.width << "x" << c.height;
    }
}

TEST(PictureAreaAverage, EqualsTheMeanOverARepeatedGridAtEverySize) {
    // The target widths and heights include equal, smaller and larger values, some of them without
    // a common factor, so output pixels often cut through source pixels. Shrinking one way while
    // enlarging the other is covered too.
    const Image colour = testing::Pattern(23, 17);
    const Image gray = testing::Pattern(9, 31, 1);
    for (const Image* in : {&colour, &gray})
        for (int w : {1, 2, 5, 7, 11, 23, 30})
            for (int h : {1, 3, 8, 17, 40}) {
                const Image want = AreaByRepetition(*in, w, h);
                ASSERT_EQ(AreaAverage(*in, w, h).samples, want.samples) << w << "x" << h;
            }
    // A zero side or an empty image throws here, whereas Picture::Resample answers a zero side by
    // returning false.
    EXPECT_THROW(AreaAverage(colour, 0, 5), Error);
    EXPECT_THROW(AreaAverage(Image{}, 5, 5), Error);
}

TEST(PictureSmoothResize, KeepsSizesConstantsAndRampsAndNeverLeavesTheRange) {
    const Image pattern = testing::Pattern(13, 7);
    EXPECT_EQ(SmoothResize(pattern, 13, 7).samples, pattern.samples);  // the cubic is 1 at 0 and 0 at 1, 2
    const Image dot = SmoothResize(Samples(1, 1, 3, {9, 200, 54}), 6, 4);
    // With a single source pixel all neighbours lie outside the image, so the result stays
    // constant only if the edge pixel is repeated or the weights are normalised over what exists.
    // i % 3 selects the component.
    for (std::size_t i = 0; i < dot.samples.size(); ++i) EXPECT_EQ(dot.samples[i], (std::vector{9, 200, 54})[i % 3]);
    // The cubic reproduces a straight line away from the edges: 0, 40, ... 200 doubled in width
    // has its pixel centres at a quarter of a step either side of the old ones.
    const Image ramp = SmoothResize(Samples(6, 1, 1, {0, 40, 80, 120, 160, 200}), 12, 1);
    // Output x has its centre at source position (x + 0.5) / 2 - 0.5, so x = 3 falls on 1.25 and
    // gives 50. Columns 3 to 8 are those whose four source neighbours all exist; x = 2 would need
    // source -1 and x = 9 would need source 6.
    for (int x = 3; x < 9; ++x) EXPECT_EQ(ramp.samples[static_cast<std::size_t>(x)], 20 * x - 10) << x;
    // A sharp edge overshoots in the cubic; the overshoot is clamped.
    const Image edge = SmoothResize(Samples(4, 1, 1, {0, 0, 255, 255}), 16, 3);
    EXPECT_EQ(*std::min_element(edge.samples.begin(), edge.samples.end()), 0);
    EXPECT_EQ(*std::max_element(edge.samples.begin(), edge.samples.end()), 255);
    EXPECT_THROW(SmoothResize(pattern, 4, 0), Error);
}

}  // namespace
}  // namespace ostrel
