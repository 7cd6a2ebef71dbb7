#include "engine/bmp.h"
#include "engine/error.h"
#include "tests/engine/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace ostrel {
namespace {

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A hand-made BMP: 8-bit pixels hold (x + 3y) mod the palette size, 24-bit pixels a pattern.
struct BmpSpec {
    int width = 5;  // odd, so rows need padding
    int height = 3;
    bool topDown = false;
    int bits = 8;
    std::uint32_t paletteEntries = 256;  // entries written to the file
    std::uint32_t colorsUsed = 0;        // the header's count (0: all)
    std::function<std::array<std::uint8_t, 3>(std::uint32_t)> color = [](std::uint32_t i) {
        const auto v = static_cast<std::uint8_t>(255 - i);
        return std::array<std::uint8_t, 3>{v, v, v};  // inverted gray ramp: levels differ from indices
    };
};

std::uint8_t Index(const BmpSpec& s, int x, int y) {
    const std::uint32_t n = s.colorsUsed ? s.colorsUsed : s.paletteEntries;
    return static_cast<std::uint8_t>((x + 3 * y) % n);
}

Bytes MakeBmp(const BmpSpec& s) {
    const std::uint32_t rowBytes = ((s.width * s.bits + 31) / 32) * 4;
    const std::uint32_t paletteBytes = s.bits == 8 ? 4 * s.paletteEntries : 0;
    const std::uint32_t offset = 54 + paletteBytes;
    Bytes b(offset + rowBytes * s.height, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    Put32(b, 10, offset);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<std::uint32_t>(s.width));
    Put32(b, 22, static_cast<std::uint32_t>(s.topDown ? -s.height : s.height));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<std::uint32_t>(s.bits));
    Put32(b, 46, s.colorsUsed);
    for (std::uint32_t i = 0; i < (s.bits == 8 ? s.paletteEntries : 0); ++i) {
        const auto c = s.color(i);
        b[54 + 4 * i] = c[2];
        b[55 + 4 * i] = c[1];
        b[56 + 4 * i] = c[0];
    }
    for (int y = 0; y < s.height; ++y) {
        const int fileRow = s.topDown ? y : s.height - 1 - y;
        std::uint8_t* row = b.data() + offset + rowBytes * fileRow;
        for (int x = 0; x < s.width; ++x) {
            if (s.bits == 8) {
                row[x] = Index(s, x, y);
            } else {
                row[3 * x] = static_cast<std::uint8_t>(10 * x);      // blue
                row[3 * x + 1] = static_cast<std::uint8_t>(20 * y);  // green
                row[3 * x + 2] = static_cast<std::uint8_t>(x + y);   // red
            }
        }
    }
    return b;
}

TEST(BmpReading, AcceptedForms) {
    struct Case {
        const char* what;
        BmpSpec shape;
        int components;
    };
    BmpSpec colourPalette;
    colourPalette.color = [](std::uint32_t i) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(i == 7 ? 9 : i)};
    };
    BmpSpec shortPalette;
    shortPalette.paletteEntries = shortPalette.colorsUsed = 16;
    BmpSpec topDown8;
    topDown8.topDown = true;
    BmpSpec rgb;
    rgb.bits = 24;
    BmpSpec rgbTopDown = rgb;
    rgbTopDown.topDown = true;
    const Case cases[] = {
        {"8-bit gray palette, count 0 meaning 256", BmpSpec{}, 1},
        {"8-bit gray palette of 16 entries", shortPalette, 1},
        {"8-bit gray palette, top-down", topDown8, 1},
        {"8-bit colour palette", colourPalette, 3},
        {"24-bit bottom-up", rgb, 3},
        {"24-bit top-down", rgbTopDown, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = DecodeBmp(MakeBmp(c.shape), "t.bmp");
        ASSERT_EQ(image.components, c.components);
        ASSERT_EQ(image.width, c.shape.width);
        ASSERT_EQ(image.height, c.shape.height);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const std::uint8_t* px = image.row(y) + x * image.components;
                if (c.shape.bits == 24) {
                    EXPECT_EQ(px[0], x + y);
                    EXPECT_EQ(px[1], 20 * y);
                    EXPECT_EQ(px[2], 10 * x);
                } else {
                    const auto want = c.shape.color(Index(c.shape, x, y));
                    for (int k = 0; k < image.components; ++k) EXPECT_EQ(px[k], want[k]) << x << "," << y;
                }
            }
        }
    }
}

TEST(BmpReading, RefusedForms) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
    };
    const Case cases[] = {
        {"no BM signature", [](Bytes& b) { b[1] = 'A'; }},
        {"reserved field set", [](Bytes& b) { b[6] = 1; }},
        {"two planes", [](Bytes& b) { Put16(b, 26, 2); }},
        {"32 bits per pixel", [](Bytes& b) { Put16(b, 28, 32); }},
        {"4 bits per pixel", [](Bytes& b) { Put16(b, 28, 4); }},
        {"RLE8 compression", [](Bytes& b) { Put32(b, 30, 1); }},
        {"zero width", [](Bytes& b) { Put32(b, 18, 0); }},
        {"negative width", [](Bytes& b) { Put32(b, 18, static_cast<std::uint32_t>(-5)); }},
        {"truncated pixel data", [](Bytes& b) { b.resize(b.size() - 1); }},
        {"truncated header", [](Bytes& b) { b.resize(30); }},
        {"palette past the end", [](Bytes& b) { b.resize(54 + 100); }},
        {"more than 256 palette entries", [](Bytes& b) { Put32(b, 46, 300); }},
        {"pixel offset past the end", [](Bytes& b) { Put32(b, 10, 0x7FFFFFFF); }},
        {"huge claimed size",
         [](Bytes& b) {
             Put32(b, 18, 100000);
             Put32(b, 22, 100000);
         }},
    };
    for (const auto& c : cases) {
        Bytes b = MakeBmp(BmpSpec{});
        c.change(b);
        EXPECT_THROW(DecodeBmp(b, "t.bmp"), Error) << c.what;
    }
}

TEST(BmpReading, PixelCapIsCheckedBeforeReadingPixels) {
    BmpSpec shape;
    shape.width = 40;
    shape.height = 30;
    Limits small;
    small.maxPixels = 1000;
    try {
        DecodeBmp(MakeBmp(shape), "big.bmp", small);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.file(), "big.bmp");
        EXPECT_NE(e.reason().find("1000"), std::string::npos) << e.reason();
    }
    small.maxPixels = 1200;
    EXPECT_NO_THROW(DecodeBmp(MakeBmp(shape), "big.bmp", small));
}

TEST(BmpWriting, RoundTripsAndUsesTheGrayRampForOneComponent) {
    for (int components : {1, 3}) {
        for (int width : {1, 2, 3, 5, 8}) {
            const Image picture = test::MakePicture(width, 4, components);
            const Bytes bmp = EncodeBmp(picture);
            const int bits = components == 1 ? 8 : 24;
            EXPECT_EQ(bmp[28], bits);
            EXPECT_EQ(bmp.size(), 54u + (components == 1 ? 1024u : 0u) + ((width * bits + 31) / 32) * 4 * 4);
            for (int i = 0; components == 1 && i < 256; ++i) {
                EXPECT_TRUE(bmp[54 + 4 * i] == i && bmp[55 + 4 * i] == i && bmp[56 + 4 * i] == i);
            }
            const Image back = DecodeBmp(bmp, "t.bmp");
            EXPECT_EQ(back.components, components);
            EXPECT_EQ(back.samples, picture.samples) << "width " << width;
        }
    }
}

TEST(BmpReading, BundledPictures) {
    const Image gray = DecodeBmp(ReadWholeFile(test::DataFile("skimage-coins-gray8.bmp")), "coins");
    EXPECT_EQ(gray.components, 1);
    EXPECT_EQ(gray.width, 384);
    EXPECT_EQ(gray.height, 303);
    const Image colour = DecodeBmp(ReadWholeFile(test::DataFile("skimage-chelsea-rgb24.bmp")), "chelsea");
    EXPECT_EQ(colour.components, 3);
    EXPECT_EQ(colour.width, 451);
}

}  // namespace
}  // namespace ostrel
