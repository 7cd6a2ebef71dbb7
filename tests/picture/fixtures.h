// Pictures built in memory for the desktop tests, written with libjpeg and libpng directly (not
// through the code under test), and folders that clean up after themselves.
#pragma once

#include "picture/picture.h"
#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::testing {

std::string DataPath(const std::string& name);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> Entries() const;  // sorted names

private:
    std::string path_;
};

// Runs the test inside a folder and comes back afterwards.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path);
    ~WorkingDirectory();

private:
    std::string previous_;
};

void WriteFile(const std::string& path, ByteView data);

// A colourful test picture: each pixel's colour is a function of its position.
Image Pattern(int width, int height, int components = 3);

// BMP bytes built field by field, so the reader meets every header form and depth.
struct BmpSpec {
    int width = 0;
    int height = 0;         // positive; `topDown` stores it negated
    int bitsPerPixel = 24;  // 1, 4, 8, 16, 24, 32
    bool topDown = false;
    std::uint32_t headerSize = 40;  // 12, 40, 108 or 124
    std::uint32_t compression = 0;  // 0 RGB, 1 RLE8, 2 RLE4, 3 bit fields
    std::vector<Rgb> palette;
    std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha for bit fields
    // Pixel values, top row first: palette indices, or 0xAARRGGBB / packed 16-bit values.
    std::vector<std::uint32_t> pixels;
    Bytes rle;  // pixel data as given, for RLE
};
Bytes MakeBmp(const BmpSpec& shape);

// PNG bytes through libpng: `samples` holds width*height*channels values of `bitDepth` bits.
struct PngSpec {
    int width = 0;
    int height = 0;
    int colorType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<std::uint16_t> samples;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> paletteAlpha;       // tRNS for palette pictures
    std::vector<std::uint16_t> transparentColor;  // tRNS for gray (1 value) or RGB (3 values)
};
Bytes MakePng(const PngSpec& shape);

// One scan of a progressive JPEG's script: one component, the spectral band ss..se and the
// successive-approximation bits ah, al (T.81 G.1.1).
struct JpegScan {
    int component = 0;
    int ss = 0, se = 0, ah = 0, al = 0;
};

// JPEG bytes through libjpeg: from a gray or RGB image, or from CMYK samples (4 per pixel,
// stored as given, with the Adobe marker libjpeg writes for CMYK).
struct JpegShape {
    int quality = 90;
    int hSampling = 2, vSampling = 2;  // luma sampling factors of a colour JPEG
    bool progressive = false;
    int restartRows = 0;
    // A gray JPEG normally declares 1x1; some tools keep the 2x2 of the colour file they came from.
    bool samplingOnGray = false;
    std::vector<JpegScan> scans = {};  // a scan script of one's own instead of libjpeg's, when not empty
    std::vector<Bytes> app1 = {};      // payloads of APP1 segments written after the JFIF header
};
Bytes MakeJpeg(const Image& image, const JpegShape& shape = {});
Bytes MakeCmykJpeg(int width, int height, const std::vector<std::uint8_t>& cmyk);
// A gray (1) or RGB (3) JPEG whose rows are made as libjpeg asks for them: `row(y, samples)` fills
// width * components samples. A picture of any size costs one row of memory besides the file.
using JpegRowFunction = std::function<void(int y, std::uint8_t* samples)>;
Bytes MakeJpeg(int width, int height, int components, const JpegRowFunction& row, const JpegShape& shape = {});

// The payload of an APP1 Exif segment as cameras write it: a TIFF header in either byte order
// and an IFD0 of three entries, the orientation tag (274) last, its value held as `type` with
// `count` values (a real one is SHORT, 3, and 1).
Bytes ExifPayload(int orientation, bool bigEndian = false, std::uint16_t type = 3, std::uint32_t count = 1);

// A full libjpeg-turbo decode with its defaults, for comparison: gray or RGB samples.
Image ReferenceJpegDecode(ByteView jpeg);

}  // namespace ostrel::testing
