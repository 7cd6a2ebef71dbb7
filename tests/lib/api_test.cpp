// libostrel's C API: round trips, the byte target, the rate against ostrel-cli, hostile compact
// files, the pixel cap and bad arguments, each failure as a status with a message.
#include "lib/ostrel.h"

#include "engine/bmp.h"
#include "engine/file_io.h"
#include "ostrel_version.h"
#include "tests/engine/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {
namespace {

struct Free {
    void operator()(void* p) const { ostrel_free(p); }
};
using Held = std::unique_ptr<void, Free>;

// What one call gave: its status, its message, and the bytes it handed out.
struct Result {
    ostrel_status status = OSTREL_OK;
    std::string message;
    Bytes bytes;
    ostrel_header header{};
};

Result Encode(const Image& image, const ostrel_encode_options* options, std::size_t stride = 0,
              const std::uint8_t* pixels = nullptr) {
    Result r;
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    char* message = nullptr;
    r.status = ostrel_encode(pixels ? pixels : image.samples.data(), static_cast<std::uint32_t>(image.width),
                             static_cast<std::uint32_t>(image.height), static_cast<std::uint32_t>(image.components),
                             stride, options, &out, &size, &message);
    const Held heldOut(out), heldMessage(message);
    if (message) r.message = message;
    if (out) r.bytes.assign(out, out + size);
    EXPECT_EQ(r.status == OSTREL_OK, message == nullptr) << "a message exactly when the call fails";
    EXPECT_EQ(r.status == OSTREL_OK, out != nullptr) << "a file exactly when the call succeeds";
    return r;
}

Result Decode(ByteView data, std::uint64_t maxPixels = 0) {
    Result r;
    ostrel_decode_options options;
    ostrel_decode_options_init(&options);
    options.max_pixels = maxPixels;
    r.header.struct_size = sizeof r.header;
    std::uint8_t* pixels = nullptr;
    char* message = nullptr;
    r.status = ostrel_decode(data.data(), data.size(), &options, &pixels, &r.header, &message);
    const Held heldPixels(pixels), heldMessage(message);
    if (message) r.message = message;
    if (pixels) r.bytes.assign(pixels, pixels + std::size_t{r.header.width} * r.header.height * r.header.channels);
    EXPECT_EQ(r.status == OSTREL_OK, message == nullptr);
    EXPECT_EQ(r.status == OSTREL_OK, pixels != nullptr);
    return r;
}

ostrel_encode_options Options(double rate, std::uint64_t maxBytes = 0, std::uint32_t flags = 0) {
    ostrel_encode_options options;
    ostrel_encode_options_init(&options);
    options.rate = rate;
    options.max_bytes = maxBytes;
    options.flags = flags;
    return options;
}

Image ReadBmp(const std::string& name) {
    const std::string path = test::DataFile(name);
    return DecodeBmp(ReadWholeFile(path), path);
}

TEST(LibraryApi, VersionIsTheProjectVersion) {
    EXPECT_STREQ(ostrel_version(), OSTREL_VERSION);
    EXPECT_EQ(ostrel_version_number(),
              std::uint32_t{OSTREL_VERSION_MAJOR} * 10000 + OSTREL_VERSION_MINOR * 100 + OSTREL_VERSION_PATCH);
}

// Lossless (a byte target larger than any codestream of the picture) gives back every sample: the
// smallest pictures and real ones, gray and colour, through the header as well. (A gray file's
// tile-part stays under 65,536 bytes, so the gray picture is a small one.)
TEST(LibraryApi, LosslessRoundTrip) {
    const std::vector<Image> pictures = {Image{1, 1, 1, {77}}, Image{1, 1, 3, {1, 128, 255}},
                                         ReadBmp("imagemagick-rose-gray8.bmp"), ReadBmp("skimage-chelsea-rgb24.bmp")};
    for (const Image& picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height));
        const ostrel_encode_options options = Options(0, 1u << 24);
        const Result encoded = Encode(picture, &options);
        ASSERT_EQ(encoded.status, OSTREL_OK) << encoded.message;
        const Result decoded = Decode(encoded.bytes);
        ASSERT_EQ(decoded.status, OSTREL_OK) << decoded.message;
        EXPECT_EQ(decoded.header.kind, std::uint32_t{OSTREL_KIND_JPEG2000});
        EXPECT_EQ(decoded.header.channels, std::uint32_t(picture.components));
        EXPECT_EQ(decoded.header.width, std::uint32_t(picture.width));
        EXPECT_EQ(decoded.header.height, std::uint32_t(picture.height));
        EXPECT_EQ(decoded.bytes, picture.samples);

        ostrel_header header;
        header.struct_size = sizeof header;
        ASSERT_EQ(ostrel_read_header(encoded.bytes.data(), encoded.bytes.size(), &header, nullptr), OSTREL_OK);
        EXPECT_EQ(header.width, decoded.header.width);
        EXPECT_EQ(header.height, decoded.header.height);
        EXPECT_EQ(header.channels, decoded.header.channels);
    }
}

// The byte target is the largest compact file: never passed, and filled to within a few bytes on
// a real picture. A target below the smallest file is refused, or gives that file when asked.
TEST(LibraryApi, ByteTargetIsTheLargestFile) {
    const Image chelsea = ReadBmp("skimage-chelsea-rgb24.bmp");
    for (const std::uint64_t target : {100u, 300u, 1200u, 5000u}) {
        const ostrel_encode_options options = Options(0, target);
        const Result r = Encode(chelsea, &options);
        ASSERT_EQ(r.status, OSTREL_OK) << target << ": " << r.message;
        EXPECT_LE(r.bytes.size(), target);
        EXPECT_GE(r.bytes.size() * 100, target * 99) << "a file well under its target " << target;
        EXPECT_EQ(Decode(r.bytes).status, OSTREL_OK);
    }
    const ostrel_encode_options tooSmall = Options(0, 20);
    const Result refused = Encode(chelsea, &tooSmall);
    EXPECT_EQ(refused.status, OSTREL_ERROR_TARGET_TOO_SMALL);
    EXPECT_NE(refused.message.find("20 bytes"), std::string::npos) << refused.message;
    const ostrel_encode_options smallest = Options(0, 20, OSTREL_ENCODE_SMALLEST_IF_NONE_FITS);
    const Result empty = Encode(chelsea, &smallest);
    ASSERT_EQ(empty.status, OSTREL_OK) << empty.message;
    EXPECT_GT(empty.bytes.size(), 20u);
    EXPECT_EQ(Decode(empty.bytes).status, OSTREL_OK);
}

// Rows `stride` bytes apart give the file of the same picture packed tightly.
TEST(LibraryApi, StrideSkipsPadding) {
    const Image picture = test::MakePicture(13, 7, 3);
    const std::size_t row = 13 * 3, stride = row + 5;
    std::vector<std::uint8_t> padded(stride * 7, 0xEE);
    for (int y = 0; y < 7; ++y)
        std::copy_n(picture.row(y), row, padded.begin() + static_cast<std::ptrdiff_t>(y * stride));
    const ostrel_encode_options options = Options(0.3);
    EXPECT_EQ(Encode(picture, &options, stride, padded.data()).bytes, Encode(picture, &options).bytes);
}

#ifdef OSTREL_CLI
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The library's file for a rate, and for a byte target, is the one ostrel-cli encode writes for
// that rate (the byte target as the rate whose budget is the target plus 120).
TEST(LibraryApi, SameFilesAsOstrelCli) {
    test::ScratchDir scratch;
    for (const std::string name : {"skimage-coins-gray8.bmp", "skimage-chelsea-rgb24.bmp"}) {
        const Image picture = ReadBmp(name);
        const double raw = static_cast<double>(picture.width) * picture.height * picture.components;
        struct Case {
            double rate;
            std::uint64_t maxBytes;
        };
        const Case cases[] = {{0.023, 0}, {0.2, 0}, {-1, 0}, {(900 + 120 + 0.5) / raw, 900}};
        for (const Case& c : cases) {
            char rate[64];
            std::snprintf(rate, sizeof rate, "%.17g", c.rate);
            SCOPED_TRACE(name + " at rate " + rate);
            const std::string out = scratch.path("cli.jpc");
            const std::string command = std::string(OSTREL_CLI) + " encode -q " + Quoted(test::DataFile(name)) +
                                        " -o " + Quoted(out) + " --rate=" + rate;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            const ostrel_encode_options options = Options(c.maxBytes ? 0.0 : c.rate, c.maxBytes);
            const Result r = Encode(picture, &options);
            ASSERT_EQ(r.status, OSTREL_OK) << r.message;
            EXPECT_EQ(r.bytes, ReadWholeFile(out));
            if (c.maxBytes) { EXPECT_LE(r.bytes.size(), c.maxBytes); }
        }
    }
}
#endif

// Every kind of broken input is a status with a message naming the cause; nothing crashes.
TEST(LibraryApi, HostileCompactFilesAreRefused) {
    const ostrel_encode_options options = Options(0.2);
    const Bytes good = Encode(test::MakePicture(40, 30, 3), &options).bytes;
    ASSERT_GT(good.size(), 40u);
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes padded = good;
    padded.insert(padded.end(), {0x12, 0x34, 0x56});
    Bytes wider = good;
    wider[2] ^= 0x01;  // width + 1, a size the tile-part cannot describe...
    wider[1] ^= 0x01;  // ...nor + 256
    struct Case {
        const char* what;
        Bytes data;
        ostrel_status status;
    };
    const Case cases[] = {
        {"empty", {}, OSTREL_ERROR_NOT_COMPACT},
        {"one byte", {41}, OSTREL_ERROR_NOT_COMPACT},
        {"unknown kind", {0x00, 0x00, 0x10, 0x00, 0x10, 0xFF, 0x90}, OSTREL_ERROR_NOT_COMPACT},
        {"header alone", {47, 0x00, 0x10, 0x00, 0x10}, OSTREL_ERROR_DAMAGED},
        {"no pixels", {41, 0x00, 0x00, 0x00, 0x10, 0xFF, 0x93}, OSTREL_ERROR_DAMAGED},
        {"65535 x 65535 in 8 bytes", {47, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x90}, OSTREL_ERROR_TOO_LARGE},
        {"AV1 65535 x 65535", {161, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}, OSTREL_ERROR_TOO_LARGE},
        {"cut in half", cut, OSTREL_ERROR_DAMAGED},
        {"bytes after the end", padded, OSTREL_ERROR_DAMAGED},
        {"width changed", wider, OSTREL_ERROR_DAMAGED},
    };
    for (const Case& c : cases) {
        const Result r = Decode(c.data);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.message;
        EXPECT_FALSE(r.message.empty()) << c.what;
    }
    // Garbage behind an AV1 header: refused by the decoder, or by this build, which has none.
    const Result av1 = Decode(Bytes{161, 0x00, 0x10, 0x00, 0x10, 0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(av1.status, ostrel_has_av1() ? OSTREL_ERROR_DAMAGED : OSTREL_ERROR_UNSUPPORTED) << av1.message;
}

TEST(LibraryApi, PixelCapIsTheCallers) {
    const Image picture = test::MakePicture(10, 10, 1);
    ostrel_encode_options options = Options(0.5);
    options.max_pixels = 99;
    const Result refused = Encode(picture, &options);
    EXPECT_EQ(refused.status, OSTREL_ERROR_TOO_LARGE);
    EXPECT_NE(refused.message.find("99 pixels"), std::string::npos) << refused.message;
    options.max_pixels = 100;
    const Result encoded = Encode(picture, &options);
    ASSERT_EQ(encoded.status, OSTREL_OK) << encoded.message;

    EXPECT_EQ(Decode(encoded.bytes, 99).status, OSTREL_ERROR_TOO_LARGE);
    EXPECT_EQ(Decode(encoded.bytes, 100).status, OSTREL_OK);
}

TEST(LibraryApi, BadArgumentsAreRefused) {
    const Image picture = test::MakePicture(8, 8, 3);
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(&out);  // must come back NULL
    std::size_t size = 1;
    char* message = nullptr;
    const auto encode = [&](const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h, std::uint32_t channels,
                            std::size_t stride, const ostrel_encode_options* options) {
        const ostrel_status status = ostrel_encode(pixels, w, h, channels, stride, options, &out, &size, &message);
        const Held held(message);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(message && *message);
        return status;
    };
    const std::uint8_t* p = picture.samples.data();
    EXPECT_EQ(encode(nullptr, 8, 8, 3, 0, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);
    for (const std::uint32_t channels : {0u, 2u, 4u})
        EXPECT_EQ(encode(p, 8, 8, channels, 0, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(encode(p, 0, 8, 3, 0, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(encode(p, 8, 65536, 3, 0, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(encode(p, 8, 8, 3, 23, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);
    ostrel_encode_options options = Options(0.1, 0, 0x80);
    EXPECT_EQ(encode(p, 8, 8, 3, 0, &options), OSTREL_ERROR_INVALID_ARGUMENT);
    options = Options(std::nan(""));
    EXPECT_EQ(encode(p, 8, 8, 3, 0, &options), OSTREL_ERROR_INVALID_ARGUMENT);
    options = Options(0.1);
    options.struct_size = 0;
    EXPECT_EQ(encode(p, 8, 8, 3, 0, &options), OSTREL_ERROR_INVALID_ARGUMENT);
    options = Options(0.1);
    options.effort = 4;
    EXPECT_EQ(encode(p, 8, 8, 3, 0, &options), OSTREL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ostrel_encode(p, 8, 8, 3, 0, nullptr, nullptr, &size, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);

    std::uint8_t* pixels = nullptr;
    EXPECT_EQ(ostrel_decode(nullptr, 10, nullptr, &pixels, nullptr, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);
    const std::uint8_t five[] = {41, 0, 1, 0, 1};
    EXPECT_EQ(ostrel_decode(five, 5, nullptr, nullptr, nullptr, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);
    ostrel_header header{};
    header.struct_size = 2;  // not even its own size field
    EXPECT_EQ(ostrel_read_header(five, 5, &header, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ostrel_read_header(five, 5, nullptr, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);
    ostrel_free(nullptr);
    EXPECT_STRNE(ostrel_status_text(12345), "");
}

// A stride whose last row lies past the end of memory (past size_t, or past the address space from
// where the pixels are) is refused before a row is read; one row needs no stride at all.
TEST(LibraryApi, StridePastMemoryIsRefused) {
    const Image picture = test::MakePicture(8, 8, 3);
    const std::uint8_t* p = picture.samples.data();
    const std::size_t row = 8 * 3, address = reinterpret_cast<std::uintptr_t>(p);
    ostrel_encode_options options = Options(0.5);
    struct Case {
        const char* what;
        std::size_t stride;
    };
    const Case refused[] = {
        {"2^63", std::size_t{1} << (sizeof(std::size_t) * 8 - 1)},
        {"-1 as size_t", static_cast<std::size_t>(-1)},
        {"-24 as size_t (rows bottom up)", static_cast<std::size_t>(-static_cast<std::ptrdiff_t>(row))},
        {"the first past size_t", (SIZE_MAX - row) / 7 + 1},
        {"the first past the address space", (SIZE_MAX - address - row + 1) / 7 + 1},
    };
    for (const Case& c : refused) {
        const Result r = Encode(picture, &options, c.stride);
        EXPECT_EQ(r.status, OSTREL_ERROR_INVALID_ARGUMENT) << c.what;
        EXPECT_NE(r.message.find("stride"), std::string::npos) << c.what << ": " << r.message;
    }
    // A stride that keeps the last row inside memory is followed, and a single row ignores it.
    std::vector<std::uint8_t> padded(7 * 1000 + row);
    for (int y = 0; y < 8; ++y) std::copy_n(picture.row(y), row, padded.begin() + y * 1000);
    EXPECT_EQ(Encode(picture, &options, 1000, padded.data()).bytes, Encode(picture, &options).bytes);
    Image one = test::MakePicture(8, 1, 3);
    EXPECT_EQ(Encode(one, &options, static_cast<std::size_t>(-1)).bytes, Encode(one, &options).bytes);
}

// A caller built against an older, shorter ostrel_header gets the fields it knows, and nothing is
// written past its structure.
TEST(LibraryApi, ShorterHeaderIsFilledUpToItsSize) {
    const Image picture = test::MakePicture(30, 20, 1);
    const Result r = Encode(picture, nullptr);
    ASSERT_EQ(r.status, OSTREL_OK) << r.message;
    struct {
        ostrel_header header;
        std::uint32_t guard;
    } shorter;
    std::memset(&shorter, 0xAB, sizeof shorter);
    shorter.header.struct_size = offsetof(ostrel_header, width);
    ASSERT_EQ(ostrel_read_header(r.bytes.data(), r.bytes.size(), &shorter.header, nullptr), OSTREL_OK);
    EXPECT_EQ(shorter.header.struct_size, offsetof(ostrel_header, width)) << "the caller's size stays";
    EXPECT_EQ(shorter.header.kind, static_cast<std::uint32_t>(OSTREL_KIND_JPEG2000));
    EXPECT_EQ(shorter.header.channels, 1u);
    EXPECT_EQ(shorter.header.width, 0xABABABABu) << "beyond the caller's structure";
    EXPECT_EQ(shorter.guard, 0xABABABABu);

    std::uint8_t* pixels = nullptr;
    ASSERT_EQ(ostrel_decode(r.bytes.data(), r.bytes.size(), nullptr, &pixels, &shorter.header, nullptr), OSTREL_OK);
    ostrel_free(pixels);
    EXPECT_EQ(shorter.header.channels, 1u);
    EXPECT_EQ(shorter.header.width, 0xABABABABu);
}

// The report says what the coder was set to: the rate given, or the rate a byte target's budget
// stands for, and the kind written.
TEST(LibraryApi, EncodeReportNamesTheSetting) {
    const Image picture = test::MakePicture(30, 20, 3);
    ostrel_encode_report report;
    report.struct_size = sizeof report;
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    const auto encode = [&](const ostrel_encode_options& options) {
        std::memset(report.setting, 'x', sizeof report.setting);
        const ostrel_status status =
            ostrel_encode_with_report(picture.samples.data(), 30, 20, 3, 0, &options, &out, &size, &report, nullptr);
        ostrel_free(out);
        return status;
    };
    ASSERT_EQ(encode(Options(0.1)), OSTREL_OK);
    EXPECT_STREQ(report.setting, "rate=0.100000");
    EXPECT_EQ(report.kind, static_cast<std::uint32_t>(OSTREL_KIND_JPEG2000));
    EXPECT_EQ(report.qindex, -1);
    ASSERT_EQ(encode(Options(0.1, 480)), OSTREL_OK);  // a codestream budget of 600 bytes for 1800 samples
    EXPECT_STREQ(report.setting, "rate=0.333333");
    report.struct_size = 1;
    EXPECT_EQ(encode(Options(0.1)), OSTREL_ERROR_INVALID_ARGUMENT);
}

// A caller built against a shorter options structure (struct_size up to `rate`) gets the defaults
// for the fields it lacks.
TEST(LibraryApi, ShorterOptionsTakeDefaults) {
    const Image picture = test::MakePicture(30, 20, 1);
    ostrel_encode_options shorter = Options(0.2, 10, 0);  // max_bytes beyond the caller's structure
    shorter.struct_size = offsetof(ostrel_encode_options, max_bytes);
    const ostrel_encode_options full = Options(0.2);
    const Result r = Encode(picture, &shorter);
    ASSERT_EQ(r.status, OSTREL_OK) << r.message;
    EXPECT_EQ(r.bytes, Encode(picture, &full).bytes);
}

// The effort: a caller built before it (struct_size up to max_pixels) and one that leaves it 0 get
// the default effort's file; effort 1 is another search, still within the target. The JPEG-2000
// kind takes every effort alike.
TEST(LibraryApi, EffortDefaultsForOldCallersAndZero) {
    const Image picture = ReadBmp("skimage-chelsea-rgb24.bmp");
    Image crop{48, 36, 3, {}};
    for (int y = 0; y < crop.height; ++y)
        crop.samples.insert(crop.samples.end(), picture.row(60 + y) + 120, picture.row(60 + y) + 120 + 3 * crop.width);
    for (const std::uint32_t flags : {0u, std::uint32_t{OSTREL_ENCODE_AV1}}) {
        if (flags && !ostrel_has_av1()) continue;
        SCOPED_TRACE(flags);
        ostrel_encode_options old = Options(0, 300, flags);
        old.effort = OSTREL_EFFORT_FAST;  // beyond the old caller's structure: not read
        old.struct_size = offsetof(ostrel_encode_options, effort);
        ostrel_encode_options zero = Options(0, 300, flags);
        zero.effort = 0;
        const ostrel_encode_options defaults = Options(0, 300, flags);
        ostrel_encode_options fastest = defaults;
        fastest.effort = OSTREL_EFFORT_FAST;
        const Result byDefault = Encode(crop, &defaults), fromOld = Encode(crop, &old), fromZero = Encode(crop, &zero),
                     fastOne = Encode(crop, &fastest);
        ASSERT_EQ(byDefault.status, OSTREL_OK) << byDefault.message;
        EXPECT_EQ(fromOld.bytes, byDefault.bytes);
        EXPECT_EQ(fromZero.bytes, byDefault.bytes);
        ASSERT_EQ(fastOne.status, OSTREL_OK) << fastOne.message;
        EXPECT_LE(fastOne.bytes.size(), 300u);
        if (!flags) { EXPECT_EQ(fastOne.bytes, byDefault.bytes) << "JPEG-2000 has one search"; }
    }
}

// The AV1 kind: a byte target and a decoder here, or a clear refusal in a build without AV1.
TEST(LibraryApi, Av1Kind) {
    const Image picture = test::MakePicture(48, 32, 3);
    const ostrel_encode_options options = Options(0, 400, OSTREL_ENCODE_AV1);
    const Result r = Encode(picture, &options);
    if (!ostrel_has_av1()) {
        EXPECT_EQ(r.status, OSTREL_ERROR_UNSUPPORTED) << r.message;
        return;
    }
    ASSERT_EQ(r.status, OSTREL_OK) << r.message;
    EXPECT_LE(r.bytes.size(), 400u);
    const Result decoded = Decode(r.bytes);
    ASSERT_EQ(decoded.status, OSTREL_OK) << decoded.message;
    EXPECT_EQ(decoded.header.kind, std::uint32_t{OSTREL_KIND_AV1});
    EXPECT_EQ(decoded.header.channels, 3u);
    EXPECT_EQ(decoded.header.width, 48u);
    EXPECT_EQ(decoded.header.height, 32u);

    const ostrel_encode_options noTarget = Options(0.2, 0, OSTREL_ENCODE_AV1);
    EXPECT_EQ(Encode(picture, &noTarget).status, OSTREL_ERROR_INVALID_ARGUMENT);
    const ostrel_encode_options tooSmall = Options(0, 8, OSTREL_ENCODE_AV1);
    const Result refused = Encode(picture, &tooSmall);
    EXPECT_EQ(refused.status, OSTREL_ERROR_TARGET_TOO_SMALL) << refused.message;
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The text and link forms through the C API: a compact file there and back, a link, the text a
// phone gives back cut in pieces, and the refusals a text message can cause.
TEST(LibraryApi, TextFormRoundTripAndRefusals) {
    const ostrel_encode_options options = Options(0.1);
    const Bytes compact = Encode(test::MakePicture(40, 30, 3), &options).bytes;
    ASSERT_FALSE(compact.empty());
    const auto toText = [&](const char* base, std::string* text, std::uint32_t form = OSTREL_TEXT_BASE64URL) {
        char* out = nullptr;
        char* message = nullptr;
        std::size_t length = 0;
        const ostrel_status status =
            ostrel_to_text(compact.data(), compact.size(), form, base, &out, &length, &message);
        const Held heldOut(out), heldMessage(message);
        if (out) *text = std::string(out, length);
        EXPECT_EQ(out != nullptr, status == OSTREL_OK);
        if (out) { EXPECT_EQ(std::strlen(out), length); }
        return status;
    };
    const auto fromText = [](const std::string& text, Bytes* bytes, std::string* message) {
        std::uint8_t* out = nullptr;
        std::size_t size = 0;
        char* said = nullptr;
        const ostrel_status status = ostrel_from_text(text.data(), text.size(), &out, &size, &said);
        const Held heldOut(out), heldMessage(said);
        if (out) bytes->assign(out, out + size);
        if (said) *message = said;
        EXPECT_EQ(said == nullptr, status == OSTREL_OK);
        return status;
    };
    std::string text, link, message;
    ASSERT_EQ(toText(nullptr, &text), OSTREL_OK);
    ASSERT_EQ(toText("https://example.org/", &link), OSTREL_OK);
    EXPECT_EQ(text.rfind("ostrel:", 0), 0u);
    EXPECT_EQ(link, "https://example.org/#" + text);
    for (const std::string& form : {text, link, text.substr(0, 20) + "\r\n" + text.substr(20) + "\n"}) {
        Bytes back;
        ASSERT_EQ(fromText(form, &back, &message), OSTREL_OK) << message;
        EXPECT_EQ(back, compact);
        EXPECT_EQ(Decode(back).status, OSTREL_OK);
    }
    // The Base32768 form reads back the same way; it has no link form.
    std::string text32k, unused;
    ASSERT_EQ(toText(nullptr, &text32k, OSTREL_TEXT_BASE32768), OSTREL_OK);
    EXPECT_EQ(text32k.rfind("ostrel32k:", 0), 0u);
    Bytes back32k;
    ASSERT_EQ(fromText(text32k + "\n", &back32k, &message), OSTREL_OK) << message;
    EXPECT_EQ(back32k, compact);
    EXPECT_EQ(toText("https://example.org/", &unused, OSTREL_TEXT_BASE32768), OSTREL_ERROR_INVALID_ARGUMENT);
    // Cut short by one character: whatever the text reader lets through, the decoder refuses.
    Bytes cut;
    const ostrel_status cutStatus = fromText(text.substr(0, text.size() - 1), &cut, &message);
    EXPECT_TRUE(cutStatus == OSTREL_ERROR_DAMAGED || Decode(cut).status == OSTREL_ERROR_DAMAGED) << message;
    Bytes none;
    EXPECT_EQ(fromText(text.substr(0, 20) + "\xc3\xa9" + text.substr(20), &none, &message), OSTREL_ERROR_DAMAGED);
    EXPECT_NE(message.find("U+00E9 at character offset 20"), std::string::npos) << message;
    EXPECT_EQ(fromText("a picture", &none, &message), OSTREL_ERROR_NOT_COMPACT);
    // Bytes that are no compact file get no text form; bad arguments are refused.
    char* out = nullptr;
    const std::uint8_t junk[] = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(ostrel_to_text(junk, sizeof junk, OSTREL_TEXT_BASE64URL, nullptr, &out, nullptr, nullptr),
              OSTREL_ERROR_NOT_COMPACT);
    EXPECT_EQ(ostrel_to_text(compact.data(), compact.size(), 7, nullptr, &out, nullptr, nullptr),
              OSTREL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ostrel_to_text(compact.data(), compact.size(), OSTREL_TEXT_BASE64URL, "a#b", &out, nullptr, nullptr),
              OSTREL_ERROR_FAILED);
    EXPECT_EQ(out, nullptr);
    std::size_t size = 1;
    EXPECT_EQ(ostrel_from_text(nullptr, 3, nullptr, &size, nullptr), OSTREL_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace ostrel
