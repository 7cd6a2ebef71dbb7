// Compact files of both kinds through QR codes and back: written as PNG, degraded as a phone photo
// or left as a screenshot, read with zxing-cpp and zbar, joined and compared byte for byte; and
// structured-append sets read in any order, read twice, incomplete or mixed.
#include "channel/qr_code.h"
#include "channel/qr_scan.h"

#include "engine/compact_kind.h"
#include "engine/error.h"
#include "picture/picture.h"
#include "tests/channel/degrade.h"
#include "tests/engine/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// A compact file of at most `bytes` bytes of a detailed picture, of the codec's kind.
Bytes CompactOf(const CompactCodec& codec, std::uint64_t bytes) {
    CompactEncodeRequest request;
    request.maxBytes = bytes;
    const Bytes file = codec.encode(test::MakePicture(200, 150, 3, 5), request, nullptr);
    EXPECT_GT(file.size(), bytes * 9 / 10) << codec.name << " fills less of " << bytes << " bytes than expected";
    return file;
}

// The QR picture as ostrel-cli writes it: rendered, through the picture layer's PNG and back.
Image QrPicture(std::span<const qr::Symbol> symbols) {
    const Bytes png = qr::RenderPng(symbols, qr::ModulePixelsFor(symbols), "qr.png");
    Picture back;
    back.Decode(png, PictureFormat::Png, "qr.png");
    back.GrayScale();
    return back.ToImage();
}

// What scanning the picture gives, or the reason it gave nothing.
std::vector<Bytes> Scan(const Image& picture, std::string* why) {
    try {
        return qr::JoinSymbols(qr::ReadSymbols(picture, "photo"), "photo");
    } catch (const Error& e) {
        *why = e.reason();
        return {};
    }
}

std::vector<const CompactCodec*> AvailableCodecs() {
    std::vector<const CompactCodec*> codecs;
    for (const CompactCodec& codec : CompactCodecs())
        if (codec.available) codecs.push_back(&codec);
    return codecs;
}

// Every single-symbol file up to 1,200 bytes at level M from the test's photo profile at 800 to
// 1,200 pixels wide, each try a different rotation and noise.
TEST(QrRoundTrip, SingleSymbolsFromDegradedPhotos) {
    for (const CompactCodec* codec : AvailableCodecs()) {
        for (const std::uint64_t size : {300u, 600u, 1200u}) {
            const Bytes compact = CompactOf(*codec, size);
            const std::vector<qr::Symbol> symbols = qr::Encode(compact, qr::Level::M);
            ASSERT_EQ(symbols.size(), 1u) << size;
            const Image clean = QrPicture(symbols);
            std::uint32_t seed = static_cast<std::uint32_t>(size);
            for (const int width : {800, 1000, 1200}) {
                const Image photo = test::Degrade(clean, test::PhotoProfile(width, ++seed));
                std::string why;
                const std::vector<Bytes> files = Scan(photo, &why);
                ASSERT_EQ(files.size(), 1u) << codec->name << " " << size << " B at " << width << " px: " << why;
                EXPECT_EQ(files[0], compact) << codec->name << " " << size << " B at " << width << " px";
            }
        }
    }
}

// Every size up to 2,400 bytes at level L from the picture as written (a screenshot), and 2,400
// bytes at M, which needs two symbols side by side.
TEST(QrRoundTrip, EverySizeFromScreenshots) {
    for (const CompactCodec* codec : AvailableCodecs()) {
        for (const std::uint64_t size : {300u, 600u, 1200u, 2400u}) {
            const Bytes compact = CompactOf(*codec, size);
            for (const qr::Level level : {qr::Level::L, qr::Level::M}) {
                if (level == qr::Level::M && size != 2400) continue;
                const std::vector<qr::Symbol> symbols = qr::Encode(compact, level);
                EXPECT_EQ(symbols.size(), level == qr::Level::L ? 1u : 2u) << size;
                std::string why;
                const std::vector<Bytes> files = Scan(QrPicture(symbols), &why);
                ASSERT_EQ(files.size(), 1u)
                    << codec->name << " " << size << " B at " << qr::LevelLetter(level) << ": " << why;
                EXPECT_EQ(files[0], compact) << codec->name << " " << size;
            }
        }
    }
}

// A set split over several pictures: read in a shuffled order with one picture twice, joined;
// with one picture left out, refused naming the part.
TEST(QrRoundTrip, StructuredAppendAcrossPictures) {
    const Bytes compact = CompactOf(CompactCodecs()[0], 1200);
    const std::vector<qr::Symbol> symbols = qr::Encode(compact, qr::Level::M, 10);
    ASSERT_GE(symbols.size(), 4u);
    std::vector<std::vector<qr::FoundSymbol>> pictures;
    for (const qr::Symbol& symbol : symbols) {
        pictures.push_back(qr::ReadSymbols(QrPicture(std::span<const qr::Symbol>(&symbol, 1)), "part.png"));
        ASSERT_EQ(pictures.back().size(), 1u);
        EXPECT_EQ(pictures.back()[0].count, static_cast<int>(symbols.size()));
    }
    std::vector<std::size_t> order(pictures.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    order.push_back(order[1]);
    std::vector<qr::FoundSymbol> read;
    for (const std::size_t i : order) read.push_back(pictures[i][0]);
    const std::vector<Bytes> files = qr::JoinSymbols(read, "parts");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], compact);

    // The third part left out, wherever it was read.
    std::vector<qr::FoundSymbol> partial;
    for (const qr::FoundSymbol& s : read)
        if (s.index != 2) partial.push_back(s);
    try {
        qr::JoinSymbols(partial, "parts");
        ADD_FAILURE() << "an incomplete set was joined";
    } catch (const Error& e) {
        EXPECT_EQ(e.reason(), "a set of " + std::to_string(symbols.size()) + " QR codes lacks part 3");
    }
    // A part of another file in its place: the parity tells.
    std::vector<qr::FoundSymbol> mixed = read;
    mixed[0].bytes[0] ^= 0x40;
    EXPECT_THROW(qr::JoinSymbols(mixed, "parts"), Error);
    // Two different parts claiming one place.
    mixed = read;
    mixed.push_back(read[0]);
    mixed.back().bytes.push_back(0);
    EXPECT_THROW(qr::JoinSymbols(mixed, "parts"), Error);
}

// Several separate files in one picture are each read; a picture of no code is refused.
TEST(QrRoundTrip, SeveralFilesInOnePicture) {
    const Bytes a = CompactOf(CompactCodecs()[0], 300), b = CompactOf(CompactCodecs()[0], 400);
    std::vector<qr::Symbol> both = qr::Encode(a, qr::Level::M);
    both.push_back(qr::Encode(b, qr::Level::M).front());
    std::string why;
    std::vector<Bytes> files = Scan(QrPicture(both), &why);
    std::sort(files.begin(), files.end(), [](const Bytes& x, const Bytes& y) { return x.size() < y.size(); });
    ASSERT_EQ(files.size(), 2u) << why;
    EXPECT_EQ(files[0], a);
    EXPECT_EQ(files[1], b);
    EXPECT_TRUE(Scan(test::MakePicture(300, 200, 1), &why).empty());
    EXPECT_EQ(why, "no QR code found");
}

// The writer's limits: the fewest symbols, and a file needing more than 16 refused naming the
// --max-version that fits.
TEST(QrRoundTrip, SymbolCountsAndTheirLimit) {
    const Bytes data(2400, 0xA5);
    EXPECT_EQ(qr::Encode(data, qr::Level::L).size(), 1u);
    EXPECT_EQ(qr::Encode(data, qr::Level::M).size(), 2u);
    // 600 bytes take version 19 at M: four symbols of 19, or five of 480 bytes within 18.
    EXPECT_EQ(qr::Encode(data, qr::Level::M, 19).size(), 4u);
    const std::vector<qr::Symbol> small = qr::Encode(data, qr::Level::M, 18);
    EXPECT_EQ(small.size(), 5u);
    for (const qr::Symbol& s : small) EXPECT_LE(s.version, 18);
    try {
        qr::Encode(data, qr::Level::M, 5);
        ADD_FAILURE() << "2400 bytes fit in 16 symbols of version 5";
    } catch (const Error& e) {
        EXPECT_NE(e.reason().find("the smallest --max-version that fits is "), std::string::npos) << e.reason();
        const int named = std::stoi(e.reason().substr(e.reason().rfind(' ') + 1));
        EXPECT_LE(qr::Encode(data, qr::Level::M, named).size(), 16u);
        EXPECT_THROW(qr::Encode(data, qr::Level::M, named - 1), Error);
    }
    EXPECT_THROW(qr::Encode(Bytes(16 * 3000, 1), qr::Level::H), Error);
}

}  // namespace
}  // namespace ostrel
