// The picture layer against files built to hurt it: run-length counts that overflow, headers that
// promise more than the file holds, endless devices, thousands of JPEG scans, and pictures over
// the pixel cap that a fitted decode never holds whole. Every hostile file is built here.
#include "picture/picture.h"

#include "pipeline/pipeline.h"
#include "engine/error.h"
#include "engine/transcode.h"
#include "tests/picture/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

using testing::TempDir;

std::vector<Rgb> Palette(int n) {
    std::vector<Rgb> p;
    for (int i = 0; i < n; ++i)
        p.push_back(Rgb{static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 16),
                        static_cast<std::uint8_t>(i)});
    return p;
}

// A run-length BMP of width x height around `stream`, palette of 16 entries.
Bytes RleBmp(int width, int height, int bits, Bytes stream) {
    testing::BmpSpec s;
    s.width = width, s.height = height, s.bitsPerPixel = bits, s.compression = bits == 8 ? 1 : 2;
    s.palette = Palette(16);
    s.rle = std::move(stream);
    return testing::MakeBmp(s);
}

// Palette indices, top row first.
std::vector<std::uint8_t> Indices(const Bytes& bmp) {
    Picture picture;
    picture.Decode(bmp, PictureFormat::Bmp, "rle");
    return picture.Data().pixels;
}

std::string ReasonOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) { return e.reason(); }
    return "(accepted)";
}

// ---------------------------------------------------------------------------------------------
// Run-length BMP

// Counters that the old decoder kept in an int pass INT_MAX after 2^31 pixels' worth of runs or
// moves on one row; the pixels that follow must still land inside the row, or nowhere.
TEST(PictureHostileRle, CountsPastIntMaxNeverWriteOutsideThePicture) {
    constexpr int W = 4096, H = 4096;
    constexpr std::uint64_t kPast = (1ull << 31) + 4096;  // column steps beyond INT_MAX
    struct Case {
        const char* name;
        int bits;
        bool moves;  // by move escapes (4 bytes, 255 columns) rather than runs (2 bytes, 255 pixels)
    };
    for (const Case c : {Case{"RLE8 runs", 8, false}, Case{"RLE4 runs", 4, false}, Case{"RLE8 moves", 8, true},
                         Case{"RLE4 moves", 4, true}}) {
        SCOPED_TRACE(c.name);
        // The byte of a run of index i: RLE4 alternates two indices, both i here.
        const auto run = [&](int i) { return static_cast<std::uint8_t>(c.bits == 8 ? i : i * 17); };
        const Bytes step = c.moves ? Bytes{0, 2, 255, 0} : Bytes{255, run(5)};
        const std::size_t steps = (kPast + 254) / 255;
        Bytes stream = {3, run(7)};  // three pixels of 7 at the start of the bottom row
        stream.resize(2 + steps * step.size());
        for (std::size_t i = 0; i < steps; ++i)
            std::memcpy(stream.data() + 2 + i * step.size(), step.data(), step.size());
        // Wherever the old counter had wrapped to, this run would land before the row.
        stream.insert(stream.end(), {200, run(14), 0, 0, 2, run(9), 0, 1});
        const std::vector<std::uint8_t> pixels = Indices(RleBmp(W, H, c.bits, std::move(stream)));
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(W) * H);
        const std::uint8_t* bottom = pixels.data() + static_cast<std::size_t>(H - 1) * W;
        const std::uint8_t* second = bottom - W;
        EXPECT_EQ(bottom[0], 7);
        EXPECT_EQ(bottom[2], 7);
        const std::uint8_t runValue = c.moves ? 0 : 5;  // a run fills the rest of its row, a move skips it
        for (int x = 3; x < W; ++x) ASSERT_EQ(bottom[x], runValue) << "column " << x;
        EXPECT_EQ(second[0], 9);
        EXPECT_EQ(second[1], 9);
        EXPECT_EQ(second[2], 0);
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 14), 0);
    }
}

// A run or a move past the end of its row is clipped there: the rest of the run is dropped, never
// wrapped into the next row; a move above the top row ends the picture.
TEST(PictureHostileRle, RunsAndMovesPastTheRowEndAreClipped) {
    constexpr int W = 5, H = 3;
    struct Case {
        const char* name;
        int bits;
        Bytes stream;
        std::vector<std::uint8_t> top_down;  // expected indices, top row first
    };
    const Case cases[] = {
        {"RLE8 run past the end", 8, {9, 4, 0, 0, 2, 6, 0, 1}, {0, 0, 0, 0, 0, 6, 6, 0, 0, 0, 4, 4, 4, 4, 4}},
        {"RLE4 run past the end", 4, {9, 0x12, 0, 0, 2, 0x33, 0, 1}, {0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 1, 2, 1, 2, 1}},
        {"RLE8 literal past the end",
         8,
         {0, 7, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5}},
        {"RLE4 literal past the end",
         4,
         {0, 7, 0x12, 0x34, 0x56, 0x70, 0, 0, 1, 0x88, 0, 1},
         {0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1, 2, 3, 4, 5}},
        {"move right past the end",
         8,
         {2, 4, 0, 2, 200, 0, 3, 5, 0, 0, 1, 6, 0, 1},
         {0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 4, 4, 0, 0, 0}},
        {"move above the top ends the picture",
         8,
         {2, 4, 0, 2, 1, 200, 3, 5, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 0, 0, 0}},
        {"move into the top row", 8, {0, 2, 1, 2, 3, 6, 0, 1}, {0, 6, 6, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"last row without an end of line", 8, {0, 2, 0, 2, 5, 3, 0, 1}, {3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Indices(RleBmp(W, H, c.bits, c.stream)), c.top_down);
    }
}

TEST(PictureHostileRle, DataThatCannotDescribeThePictureIsRefused) {
    // A file of about a thousand bytes that declares 8192 x 8192 pixels, skipping them with
    // moves: refused before any pixel memory is taken.
    Bytes skipping;
    for (int i = 0; i < 250; ++i) skipping.insert(skipping.end(), {0, 2, 255, 255});
    skipping.insert(skipping.end(), {0, 1});
    EXPECT_NE(ReasonOf([&] { Indices(RleBmp(8192, 8192, 8, skipping)); }).find("too short for 8192x8192"),
              std::string::npos);

    // Up to a million pixels, moves may skip as much as they like.
    EXPECT_EQ(Indices(RleBmp(1024, 1024, 4, skipping)).size(), 1024u * 1024);

    // A flat picture coded with the longest runs describes 127 pixels a byte and reads at any size.
    constexpr int W = 2048, H = 2048;
    Bytes flat;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; x += 255) flat.insert(flat.end(), {static_cast<std::uint8_t>(std::min(255, W - x)), 3});
        flat.insert(flat.end(), {0, 0});
    }
    flat.insert(flat.end(), {0, 1});
    const std::vector<std::uint8_t> pixels = Indices(RleBmp(W, H, 8, flat));
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 3), static_cast<std::ptrdiff_t>(W) * H);

    // Data that goes on past four bytes a pixel without ending is refused, not read to its end.
    Bytes endless;
    for (int i = 0; i < 1000; ++i) endless.insert(endless.end(), {0, 2, 0, 0});
    EXPECT_NE(ReasonOf([&] { Indices(RleBmp(4, 4, 8, endless)); }).find("goes on past"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Headers first

Bytes Bmp24(int width, int height) {
    testing::BmpSpec s;
    s.width = width, s.height = height;
    s.pixels.assign(static_cast<std::size_t>(width) * height, 0x204060);
    return testing::MakeBmp(s);
}

TEST(PictureHostileHeaders, APixelDataOffsetInsideTheHeadersIsRefused) {
    const Bytes good = Bmp24(3, 2);
    for (const std::uint32_t offset : {0u, 14u, 30u, 53u}) {
        SCOPED_TRACE(offset);
        Bytes bad = good;
        for (int k = 0; k < 4; ++k) bad[10 + k] = static_cast<std::uint8_t>(offset >> (8 * k));
        EXPECT_NE(ReasonOf([&] { Indices(bad); }).find("points inside the headers"), std::string::npos);
    }
    // With bit-field masks after a 40-byte header, the masks belong to the headers too.
    testing::BmpSpec masked;
    masked.width = 2, masked.height = 1, masked.bitsPerPixel = 16, masked.compression = 3;
    masked.masks[0] = 0xF800, masked.masks[1] = 0x07E0, masked.masks[2] = 0x001F;
    masked.pixels = {0xF800, 0x001F};
    Bytes maskedBmp = testing::MakeBmp(masked);
    maskedBmp[10] = 58;  // inside the masks
    EXPECT_NE(ReasonOf([&] { Indices(maskedBmp); }).find("points inside the headers"), std::string::npos);

    // A palette cut short by the pixel data keeps the entries before it.
    testing::BmpSpec indexed;
    indexed.width = 2, indexed.height = 1, indexed.bitsPerPixel = 8, indexed.palette = Palette(16);
    indexed.pixels = {1, 2};
    Bytes shortPalette = testing::MakeBmp(indexed);
    shortPalette[46] = 0;  // colours used: 0 declares all 256
    Picture picture;
    picture.Decode(shortPalette, PictureFormat::Bmp, "p");
    EXPECT_EQ(picture.Data().palette, Palette(16));
}

TEST(PictureHostileHeaders, HeadersThatPromiseMoreThanTheFileHoldsAreRefusedFromTheHeader) {
    TempDir dir;
    // 70 bytes declaring 8000 x 8000 pixels of 24 bits.
    Bytes bmp = Bmp24(4, 1);
    for (int at : {18, 22}) bmp[at] = 0x40, bmp[at + 1] = 0x1F, bmp[at + 2] = 0, bmp[at + 3] = 0;
    testing::WriteFile(dir / "big.bmp", bmp);
    const std::string reason = ReasonOf([&] { Picture().Load(dir / "big.bmp", PictureFormat::Bmp); });
    EXPECT_NE(reason.find("need 192000000 bytes"), std::string::npos) << reason;
    EXPECT_NE(reason.find("the file holds 12"), std::string::npos) << reason;

    // A 2 GB file (sparse) whose header is nothing we read.
    const std::string huge = dir / "huge.bmp";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "BM", 2), 2);
    ASSERT_EQ(::ftruncate(fd, 2'000'000'000), 0);
    ::close(fd);
    EXPECT_NE(ReasonOf([&] { Picture().Load(huge, PictureFormat::Bmp); }).find("header size 0"), std::string::npos);

    // A device that never ends.
    try {
        Picture().Load("/dev/zero", PictureFormat::Bmp);
        ADD_FAILURE() << "/dev/zero was accepted";
    } catch (const Error& e) { EXPECT_EQ(e.kind(), ErrorKind::NotAPicture) << e.what(); }
}

// PNG: the header is checked before libpng takes memory for a row, with libpng's own side limit
// back in place, and the file must be long enough to hold the declared rows at all.
TEST(PictureHostileHeaders, PngHeadersAreCheckedBeforeRowsAreAllocated) {
    auto png = [](std::uint32_t width, std::uint32_t height, int depth, int colorType) {
        Bytes b = testing::MakePng({1,
                                    1,
                                    colorType,
                                    depth,
                                    false,
                                    std::vector<std::uint16_t>(colorType == PNG_COLOR_TYPE_RGBA ? 4 : 1, 0),
                                    {},
                                    {},
                                    {}});
        for (int k = 0; k < 4; ++k) {
            b[16 + k] = static_cast<std::uint8_t>(width >> (24 - 8 * k));
            b[20 + k] = static_cast<std::uint8_t>(height >> (24 - 8 * k));
        }
        std::uint32_t crc = 0xFFFFFFFF;  // over the chunk type and data
        for (int i = 12; i < 29; ++i) {
            crc ^= b[i];
            for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
        }
        crc = ~crc;
        for (int k = 0; k < 4; ++k) b[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
        return b;
    };
    const Bytes wide = png(0x7FFFFFFF, 1, 8, PNG_COLOR_TYPE_GRAY);
    EXPECT_LE(wide.size(), 80u);
    EXPECT_NE(ReasonOf([&] { Indices(wide); }).find("exceeds user limit"), std::string::npos);
    // Within the pixel cap and libpng's limits, but 68 bytes cannot hold 512 MB of rows.
    const Bytes deep = png(8192, 8192, 16, PNG_COLOR_TYPE_RGBA);
    EXPECT_NE(ReasonOf([&] { Indices(deep); }).find("cannot hold 8192x8192"), std::string::npos);

    // The tightest a deflate stream gets: a flat picture at the best compression still reads.
    testing::PngSpec flat{4000, 4000, PNG_COLOR_TYPE_GRAY, 8, false, std::vector<std::uint16_t>(16'000'000, 0), {},
                          {},   {}};
    const Bytes flatPng = testing::MakePng(flat);
    Picture picture;
    picture.Decode(flatPng, PictureFormat::Png, "flat");
    EXPECT_EQ(picture.GetWidth(), 4000);
    EXPECT_EQ(std::count(picture.Data().pixels.begin(), picture.Data().pixels.end(), 0), 16'000'000);
}

// A picture followed by endless data through a pipe: the reader stops where the picture ends
// (for BMP, where the header says the rows end) instead of reading the stream to its end.
TEST(PictureHostileHeaders, ReadsOnlyWhatThePictureNeeds) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const std::vector<std::pair<std::string, Bytes>> pictures = {
        {"BMP", Bmp24(7, 5)},
        {"PNG", testing::MakePng({3, 2, PNG_COLOR_TYPE_GRAY, 8, false, {1, 2, 3, 4, 5, 6}, {}, {}, {}})},
        {"JPEG", testing::MakeJpeg(testing::Pattern(9, 9))},
    };
    for (const auto& [name, bytes] : pictures) {
        SCOPED_TRACE(name);
        const std::string fifo = dir / (name + ".fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::uint64_t written = 0;
        std::thread writer([&, bytes = bytes] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            std::vector<std::uint8_t> chunk(bytes);
            chunk.resize(65536, 0xAB);
            // The picture, then up to 64 MB more, until the reader closes its end.
            for (int i = 0; i < 1024; ++i) {
                const ssize_t n = ::write(fd, chunk.data(), chunk.size());
                if (n <= 0) break;
                written += static_cast<std::uint64_t>(n);
                std::fill(chunk.begin(), chunk.end(), 0xAB);
            }
            ::close(fd);
        });
        Picture picture;
        EXPECT_NO_THROW(picture.Load(fifo, PictureFormat::Unknown));
        writer.join();
        EXPECT_FALSE(picture.IsEmpty());
        // What the pipe buffers besides the picture and the reader's own buffer.
        EXPECT_LT(written, 4u << 20);
    }
}

// ---------------------------------------------------------------------------------------------
// JPEG

// A gray progressive JPEG of `scans` scans: one DC scan, then the 63 AC coefficients each in its
// own band, sent in as many successive-approximation steps as it takes to reach the count.
Bytes ProgressiveJpeg(int width, int height, int scans) {
    const int acScans = scans - 1;
    testing::JpegShape shape{.quality = 75};
    shape.scans.push_back({0, 0, 0, 0, 0});
    for (int k = 1; k <= 63; ++k) {
        const int steps = acScans / 63 + (k <= acScans % 63 ? 1 : 0);
        if (steps == 0) continue;
        shape.scans.push_back({0, k, k, 0, steps - 1});
        for (int a = steps - 1; a >= 1; --a) shape.scans.push_back({0, k, k, a, a - 1});
    }
    return testing::MakeJpeg(testing::Pattern(width, height, 1), shape);
}

TEST(PictureHostileJpeg, MoreThanFiveHundredScansAreRefused) {
    for (const int scans : {10, 500}) {
        SCOPED_TRACE(scans);
        const Bytes jpeg = ProgressiveJpeg(24, 16, scans);
        Picture picture;
        picture.Decode(jpeg, PictureFormat::Jpeg, "scans");
        EXPECT_EQ(picture.ToImage().samples, testing::ReferenceJpegDecode(jpeg).samples);
    }
    // Counted before decoding where the file can be read twice, stopped by the decoder's
    // progress monitor where it cannot (a pipe).
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    for (const int scans : {501, 690}) {
        SCOPED_TRACE(scans);
        const Bytes jpeg = ProgressiveJpeg(24, 16, scans);
        const std::string fifo = dir / ("scans" + std::to_string(scans));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (std::size_t at = 0; at < jpeg.size();) {
                const ssize_t n = ::write(fd, jpeg.data() + at, jpeg.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        const std::function<void()> fromMemory = [&] { Picture().Decode(jpeg, PictureFormat::Jpeg, "scans"); };
        const std::function<void()> fromPipe = [&] { Picture().Load(fifo, PictureFormat::Jpeg); };
        for (const auto& load : {fromMemory, fromPipe}) {
            try {
                load();
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                EXPECT_NE(e.reason().find("more than 500 scans"), std::string::npos) << e.what();
                EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
            }
        }
        writer.join();
    }
}

// The pixel cap counts what a decode holds: a single-scan JPEG decoded into a fitted picture
// holds that picture and one source row; a full decode, or a multi-scan JPEG (whose coefficients
// span the whole picture), holds the declared size.
TEST(PictureHostileJpeg, TheFittedDecodeIsCappedOnWhatItHolds) {
    const Limits limits{10'000};
    const FitFunction fit = [](PictureSize) { return PictureSize{50, 40}; };
    const Image source = testing::Pattern(300, 200);
    const Bytes sequential = testing::MakeJpeg(source, {90, 2, 2, false, 0});
    const Bytes progressive = testing::MakeJpeg(source, {90, 2, 2, true, 0});

    Picture fitted;
    fitted.Decode(sequential, PictureFormat::Jpeg, "s", limits, &fit);
    EXPECT_EQ(fitted.GetWidth(), 50);
    Picture expected;
    expected.Decode(sequential, PictureFormat::Jpeg, "s");
    expected.Resample(50, 40);
    EXPECT_EQ(fitted.Data().pixels, expected.Data().pixels);

    EXPECT_NE(ReasonOf([&] { Picture().Decode(sequential, PictureFormat::Jpeg, "s", limits); }).find("300x200"),
              std::string::npos);
    EXPECT_NE(ReasonOf([&] { Picture().Decode(progressive, PictureFormat::Jpeg, "p", limits, &fit); }).find("300x200"),
              std::string::npos);
    const FitFunction large = [](PictureSize) { return PictureSize{150, 100}; };
    EXPECT_NE(ReasonOf([&] { Picture().Decode(sequential, PictureFormat::Jpeg, "s", limits, &large); }).find("150x100"),
              std::string::npos);
}

// A baseline colour JPEG of one colour, written a row at a time: large pictures cost little.
Bytes FlatJpeg(int width, int height, Rgb colour) {
    const auto row = [&](int, std::uint8_t* samples) {
        for (int x = 0; x < width; ++x)
            samples[3 * x] = colour.r, samples[3 * x + 1] = colour.g, samples[3 * x + 2] = colour.b;
    };
    return testing::MakeJpeg(width, height, 3, row, testing::JpegShape{.quality = 75});
}

// An 8193 x 8192 photograph, one column over the cap, compresses into the default box.
TEST(PictureHostileJpeg, APictureOverTheCapCompressesIntoTheDefaultBox) {
    TempDir dir;
    testing::WriteFile(dir / "big.jpg", FlatJpeg(8193, 8192, Rgb{200, 40, 90}));
    EncodeToCompact(dir / "big.jpg", dir / "comp.img", 1200, 137, 100);
    const Image decoded = DecodeCompact(ReadWholeFile(dir / "comp.img"), "comp.img");
    const PictureSize fitted = FitIntoBox({8193, 8192}, 137, 100);
    EXPECT_EQ(decoded.width, fitted.width);
    EXPECT_EQ(decoded.height, fitted.height);
    ASSERT_EQ(decoded.components, 3);
    EXPECT_NEAR(decoded.samples[0], 200, 8);
    EXPECT_NEAR(decoded.samples[1], 40, 8);
    EXPECT_NEAR(decoded.samples[2], 90, 8);
    // The whole picture is still over the cap where it is decoded whole.
    EXPECT_NE(ReasonOf([&] { Picture().Load(dir / "big.jpg", PictureFormat::Jpeg); }).find("exceeds the limit"),
              std::string::npos);
}

// Exif is whatever the file's writer put there. A damaged orientation is no orientation: the
// picture is shown as stored, and nothing is read outside the segment (the sanitizer builds and
// fuzz_picture_load watch that). The base payload is valid and says "turn a quarter" (6), so a
// payload that is still believed shows the picture 16 x 24.
TEST(PictureHostileJpeg, DamagedExifLeavesThePictureAsStored) {
    const Bytes valid = testing::ExifPayload(6);
    const auto damaged = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes b = valid;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // Offsets in the payload: "Exif\0\0" 0-5, TIFF header 6-13, IFD0 count 14-15, then entries of
    // 12 bytes; the orientation entry is the third, at 40 (type 42, count 44, value 48).
    const Bytes orientationCut(valid.begin(), valid.begin() + 49);
    const struct {
        const char* what;
        std::vector<Bytes> app1;
        bool believed;
    } cases[] = {
        {"valid", {valid}, true},
        {"valid after an XMP segment", {Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0}, valid}, true},
        {"the first Exif segment wins", {testing::ExifPayload(1), valid}, false},
        {"no Exif signature", {damaged(0, {'E', 'x', 'i', 'x'})}, false},
        {"only the signature", {Bytes(valid.begin(), valid.begin() + 6)}, false},
        {"an empty segment", {Bytes{}}, false},
        {"unknown byte order", {damaged(6, {'I', 'M'})}, false},
        {"not TIFF (43)", {damaged(8, {43, 0})}, false},
        {"IFD0 past the end", {damaged(10, {0xF0, 0xFF, 0xFF, 0xFF})}, false},
        {"IFD0 at the last byte", {damaged(10, {static_cast<std::uint8_t>(valid.size() - 7), 0, 0, 0})}, false},
        {"65,535 entries, the segment holds 3", {damaged(14, {0xFF, 0xFF})}, true},
        {"entry count cut off before the orientation", {damaged(14, {2, 0})}, false},
        {"orientation value cut off", {orientationCut}, false},
        {"orientation as LONG", {testing::ExifPayload(6, false, 4)}, false},
        {"no values", {testing::ExifPayload(6, false, 3, 0)}, false},
        {"a million values", {testing::ExifPayload(6, true, 3, 1'000'000)}, false},
        {"orientation 65,535", {testing::ExifPayload(0xFFFF, true)}, false},
    };
    const Image stored = testing::Pattern(24, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::JpegShape shape;
        shape.app1 = c.app1;
        Picture picture;
        picture.Decode(testing::MakeJpeg(stored, shape), PictureFormat::Jpeg, "exif.jpg");
        EXPECT_EQ(picture.GetWidth(), c.believed ? 16 : 24);
        EXPECT_EQ(picture.GetHeight(), c.believed ? 24 : 16);
    }

    // A file that ends inside its Exif segment is a damaged JPEG, refused with the reason.
    testing::JpegShape shape;
    shape.app1 = {valid};
    const Bytes whole = testing::MakeJpeg(stored, shape);
    const std::size_t exifAt = static_cast<std::size_t>(
        std::search(whole.begin(), whole.end(), valid.begin(), valid.begin() + 6) - whole.begin());
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(exifAt + 20));
    EXPECT_NE(ReasonOf([&] { Picture().Decode(cut, PictureFormat::Jpeg, "cut.jpg"); }).find("bad JPEG"),
              std::string::npos);
}

}  // namespace
}  // namespace ostrel
