// Hostile inputs against the promise of bounded work (docs/security.md, "Bounded work"). The benchmark
// builds every input itself in a temporary folder: tiny files that declare huge pictures, compact
// files whose tile-part carries coding-style or quantisation markers, huge or endless BMPs, a
// progressive JPEG of thousands of scans, a run-length BMP whose runs overflow 32-bit counters, and
// JPEG-2000 codestreams named .bmp that ask for gigabytes, thousands of tiles or components, or an
// offset near 2^31. Each one goes through the operation a user would run on it (the desktop
// sequence of `ostrel-cli compress`, `encode` (TranscodeFile), the handheld's compress command, or
// `decode`) alone in a fresh child process, whose wall time and peak resident memory (wait4) are
// measured.
//
// The promise checked:
//   - refusing a file under 1 MB takes at most 1 s and 256 MiB (the larger and endless hostile
//     files here are held to the same bounds, and counted apart when they miss them);
//   - accepted work takes at most 64 MiB plus 8 bytes for each byte of the largest picture held
//     (width x height x components of the decoded or fitted picture), and at most 1 s plus 1 s per
//     million pixels decoded.
// The AV1 kind's encoding is held to a promise of its own (kAv1Encode*, measured: libaom's search
// codes the picture several times), and an AV1 file that its decoders refuse after the header
// ("refused*": a cut, padded or foreign frame, found by libaom's parse at the header's size) to
// the accepted work's bounds of the header's picture.
// Children run with a 4 GiB address-space limit and a 300 s alarm so that the benchmark ends even
// where the promise does not hold; such runs are reported as misses.
//
//   hostile_bench            all inputs, a table, exit status 1 when any input misses the promise
//   hostile_bench --child MODE FILE OUTDIR [BOX_HEIGHT BOX_WIDTH]   (one run; used by the table)
#include "pipeline/pipeline.h"
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "engine/transcode.h"
#include "handheld/commands.h"
#ifdef OSTREL_BENCH_CHANNEL
#include "bench/hostile_channel.h"
#endif

#include <jpeglib.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace ostrel;
namespace fs = std::filesystem;

constexpr double kRefusalSeconds = 1.0;
constexpr double kRefusalMiB = 256.0;
constexpr double kAcceptedBaseMiB = 64.0;
constexpr double kBytesPerHeldByte = 8.0;
constexpr double kSecondsPerMegapixel = 1.0;
// The AV1 kind's encoder (libaom's search, several encodes of the picture) has a promise of its
// own, measured (docs/av1.md) at the default effort, which codes the chosen setting again with
// slower searches: at most 64 MiB plus 48 bytes for each byte of the picture held, and at most
// 2 s plus 160 s per million pixels (80 s at effort 1). (Its decoding keeps the promise above.)
constexpr double kAv1EncodeBytesPerHeldByte = 48.0;
constexpr double kAv1EncodeBaseSeconds = 2.0;
constexpr double kAv1EncodeSecondsPerMegapixel = 160.0;
constexpr std::uint64_t kChildAddressSpace = 4ull << 30;
constexpr unsigned kChildSeconds = 300;

// ---------------------------------------------------------------------------------------------
// Building the inputs

void Put16be(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8)), b.push_back(static_cast<std::uint8_t>(v));
}
void Put32be(Bytes& b, std::uint32_t v) { Put16be(b, v >> 16), Put16be(b, v & 0xFFFF); }
void Put16le(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v)), b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32le(Bytes& b, std::uint32_t v) { Put16le(b, v & 0xFFFF), Put16le(b, v >> 16); }

void PngChunk(Bytes& png, const char* type, const Bytes& data) {
    Put32be(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Put32be(png, static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// A PNG of 68 bytes: its header declares one row of 2^31 - 1 pixels, and one IDAT holds a few
// bytes of that row.
Bytes HugeWidthPng(int colorType, int bitDepth) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Put32be(header, 0x7FFFFFFF);
    Put32be(header, 1);
    header.insert(header.end(), {static_cast<std::uint8_t>(bitDepth), static_cast<std::uint8_t>(colorType), 0, 0, 0});
    PngChunk(png, "IHDR", header);
    const std::uint8_t row[3] = {0, 0, 0};
    Bytes zipped(64);
    uLongf size = zipped.size();
    compress2(zipped.data(), &size, row, sizeof row, 9);
    zipped.resize(size);
    PngChunk(png, "IDAT", zipped);
    PngChunk(png, "IEND", {});
    return png;
}

// A compact file (gray kind) whose tile-part header carries `markers` between SOT and SOD: the
// body starts with the low half of Psot, then TPsot and TNsot.
Bytes CompactWithTilePartMarkers(int side, const Bytes& markers) {
    Bytes compact = {kKindGray};
    Put16be(compact, static_cast<unsigned>(side));
    Put16be(compact, static_cast<unsigned>(side));
    // Six empty packets: one for each resolution of one layer and one component, as many as a tile
    // with the fixed header's precincts has, so a decoder that takes the markers goes on to build
    // and decode every code-block.
    const Bytes data(6, 0x00);
    const std::size_t psot = 12 + markers.size() + 2 + data.size();
    Put16be(compact, static_cast<unsigned>(psot));
    compact.insert(compact.end(), {0, 1});  // TPsot 0, TNsot 1
    compact.insert(compact.end(), markers.begin(), markers.end());
    compact.insert(compact.end(), {0xFF, 0x93});  // SOD
    compact.insert(compact.end(), data.begin(), data.end());
    return compact;
}

// COD with 4x4 code-blocks (exponent 0 + 2), or with 64x64 code-blocks and 2x2 precincts.
Bytes Cod(bool tinyPrecincts) {
    Bytes m = {0xFF, 0x52};
    Put16be(m, tinyPrecincts ? 18 : 12);
    m.insert(m.end(), {static_cast<std::uint8_t>(tinyPrecincts ? 1 : 0), 0x00, 0x00, 0x01, 0x00});
    m.insert(m.end(), {0x05, static_cast<std::uint8_t>(tinyPrecincts ? 4 : 0),
                       static_cast<std::uint8_t>(tinyPrecincts ? 4 : 0), 0x00, 0x01});
    if (tinyPrecincts) m.insert(m.end(), 6, 0x11);
    return m;
}
Bytes Coc() { return {0xFF, 0x53, 0x00, 0x09, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01}; }
Bytes Qcd() {
    Bytes m = {0xFF, 0x5C, 0x00, 0x13, 0x40};
    for (int i = 0; i < 16; ++i) m.push_back(0x48);
    return m;
}
Bytes Qcc() {
    Bytes m = {0xFF, 0x5D, 0x00, 0x14, 0x00, 0x40};
    for (int i = 0; i < 16; ++i) m.push_back(0x48);
    return m;
}
Bytes Poc() { return {0xFF, 0x5F, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x06, 0x01, 0x04}; }
Bytes Ppt() { return {0xFF, 0x61, 0x00, 0x05, 0x00, 0x80, 0x00}; }
Bytes Rgn() { return {0xFF, 0x5E, 0x00, 0x05, 0x00, 0x00, 0x07}; }
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 14-byte file header and 40-byte information header of a BMP.
Bytes BmpHeader(std::uint64_t fileSize, int width, int height, int bitsPerPixel, std::uint32_t compression,
                std::uint32_t paletteEntries, std::uint32_t imageSize) {
    Bytes b = {'B', 'M'};
    Put32le(b, static_cast<std::uint32_t>(std::min<std::uint64_t>(fileSize, 0xFFFFFFFFu)));
    Put32le(b, 0);
    Put32le(b, 54 + 4 * paletteEntries);
    Put32le(b, 40);
    Put32le(b, static_cast<std::uint32_t>(width));
    Put32le(b, static_cast<std::uint32_t>(height));
    Put16le(b, 1);
    Put16le(b, static_cast<unsigned>(bitsPerPixel));
    Put32le(b, compression);
    Put32le(b, imageSize);
    Put32le(b, 2835), Put32le(b, 2835);
    Put32le(b, paletteEntries), Put32le(b, 0);
    for (std::uint32_t i = 0; i < paletteEntries; ++i)
        b.insert(b.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 128, 0});
    return b;
}

void WriteBytes(const fs::path& path, const Bytes& data) { WriteFileAtomically(path.string(), data); }

// `head` followed by zeros up to `size` bytes, without writing the zeros (a sparse file).
void WriteSparse(const fs::path& path, const Bytes& head, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
        ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot write " + path.string());
    ::close(fd);
}

// RLE8 with `runs` runs of 255 pixels on one row and no end of line, then end of bitmap: the
// column passes 2^31 after 8.4 million runs.
void WriteLongRunsRle(const fs::path& path, std::uint64_t runs) {
    const std::uint64_t dataSize = runs * 2 + 2;
    Bytes head = BmpHeader(54 + 1024 + dataSize, 100, 100, 8, 1, 256, static_cast<std::uint32_t>(dataSize));
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path.string());
    std::fwrite(head.data(), 1, head.size(), out);
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); i += 2) chunk[i] = 0xFF, chunk[i + 1] = 7;
    for (std::uint64_t left = runs * 2; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        std::fwrite(chunk.data(), 1, n, out);
        left -= n;
    }
    const std::uint8_t end[2] = {0, 1};
    std::fwrite(end, 1, 2, out);
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path.string());
}

// A valid progressive JPEG with as many scans as baseline libjpeg lets an encoder write: for each
// of three components, the DC coefficient and each of the 63 AC coefficients in its own scan at
// point transform 10, then refined one bit at a time down to 0 (3 x 64 x 11 = 2,112 scans).
void WriteManyScanJpeg(const fs::path& path, int width, int height) {
    std::vector<jpeg_scan_info> scans;
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 64; ++k) {
            scans.push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, k, 0, 10});
            for (int al = 9; al >= 0; --al) scans.push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, k, al + 1, al});
        }
    }
    // DC scans first for every component, as decoders expect.
    std::stable_partition(scans.begin(), scans.end(), [](const jpeg_scan_info& s) { return s.Ss == 0; });

    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path.string());
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(width), cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3, cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.scan_info = scans.data();
    cinfo.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    std::uint32_t noise = 99;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            row[x * 3] = static_cast<std::uint8_t>((x * 255) / width + (noise >> 29));
            row[x * 3 + 1] = static_cast<std::uint8_t>((y * 255) / height);
            row[x * 3 + 2] = static_cast<std::uint8_t>(((x ^ y) & 64) ? 200 : 40);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
}

// A JPEG-2000 codestream as any encoder may write it (T.800 A.5 and A.6), to be handed to the
// compress commands under a BMP's name: SOC, SIZ, COD, QCD (reversible, no quantisation), then
// `tileParts` tile-parts of one empty packet each (tiles 0, 1, ...), EOC. Only the compact files'
// checked codestreams may reach a decoder; these must be refused from their first bytes.
struct ForeignCodestream {
    std::uint32_t width = 0, height = 0, y0 = 0;
    std::uint32_t tileWidth = 0, tileHeight = 0;  // 0: one tile over the picture
    unsigned components = 1;
    bool smallBlocks = false;  // 4x4 code-blocks and 2x2 precincts in place of 64x64 and maximal
    unsigned tileParts = 1;
};

Bytes Build(const ForeignCodestream& f) {
    Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
    Put16be(b, 38 + 3 * f.components);
    Put16be(b, 0);
    Put32be(b, f.width), Put32be(b, f.y0 + f.height), Put32be(b, 0), Put32be(b, f.y0);
    Put32be(b, f.tileWidth ? f.tileWidth : f.width), Put32be(b, f.tileHeight ? f.tileHeight : f.height);
    Put32be(b, 0), Put32be(b, f.y0);
    Put16be(b, f.components);
    for (unsigned c = 0; c < f.components; ++c) b.insert(b.end(), {0x07, 0x01, 0x01});
    b.insert(b.end(), {0xFF, 0x52});
    Put16be(b, f.smallBlocks ? 18 : 12);
    b.insert(b.end(), {static_cast<std::uint8_t>(f.smallBlocks ? 1 : 0), 0x00, 0x00, 0x01, 0x00, 0x05});
    b.insert(b.end(), {static_cast<std::uint8_t>(f.smallBlocks ? 0 : 4),
                       static_cast<std::uint8_t>(f.smallBlocks ? 0 : 4), 0x00, 0x01});
    if (f.smallBlocks) b.insert(b.end(), 6, 0x11);
    b.insert(b.end(), {0xFF, 0x5C, 0x00, 0x13, 0x40});
    for (int i = 0; i < 16; ++i) b.push_back(0x48);
    for (unsigned t = 0; t < f.tileParts; ++t) {
        b.insert(b.end(), {0xFF, 0x90, 0x00, 0x0A});
        Put16be(b, t), Put32be(b, 12 + 2 + 1);
        b.insert(b.end(), {0x00, 0x01, 0xFF, 0x93, 0x00});
    }
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// A compact file the format allows, for the accepted-work rows: a gray picture at a low rate.
Bytes ValidCompact(int side, int components = 1) {
    Image image;
    image.width = side, image.height = side, image.components = components;
    image.samples.resize(static_cast<std::size_t>(side) * side * components);
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        const std::size_t pixel = i / components, x = pixel % side, y = pixel / side;
        image.samples[i] = static_cast<std::uint8_t>((x * 7 + y * 3 + i % components * 50) ^ (x >> 3));
    }
    return ShrinkCodestream(EncodeCodestream(image, EncodeOptions{0.002}));
}

// A 24-bit BMP of `width` x `height`: noise (every sample random), or smooth gradients with edges
// and a little noise, as a photograph has.
Bytes PictureBmp(int width, int height, bool noise) {
    const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    Bytes b = BmpHeader(54 + row * static_cast<std::size_t>(height), width, height, 24, 0, 0,
                        static_cast<std::uint32_t>(row * static_cast<std::size_t>(height)));
    std::uint32_t random = 29;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                random = random * 1664525u + 1013904223u;
                const int smooth =
                    (x * (c + 1) * 255 / width + y * 255 / height) / 2 + (((x / 97) ^ (y / 61)) & 1) * 40;
                b.push_back(static_cast<std::uint8_t>(noise ? random >> 24 : (smooth + (random >> 29)) & 0xFF));
            }
        b.resize(b.size() + row - static_cast<std::size_t>(width) * 3, 0);
    }
    return b;
}

// An AV1 compact file of a colour picture of `side` pixels a side, within `target` bytes: flat but
// for a few blocks, which libaom codes in seconds (a decoder rebuilds every pixel all the same).
Bytes ValidAv1Compact(int side, std::uint64_t target) {
    Image image;
    image.width = side, image.height = side, image.components = 3;
    image.samples.resize(static_cast<std::size_t>(side) * side * 3);
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        const std::size_t pixel = i / 3, x = pixel % side, y = pixel / side;
        image.samples[i] = static_cast<std::uint8_t>(((x / 256 + y / 256) % 4 == 0) ? 40 + 60 * (i % 3) : 128);
    }
    CompactEncodeRequest request;
    request.maxBytes = target;
    return CodecOf(CompactKind::Av1).encode(image, request, nullptr);
}

// ---------------------------------------------------------------------------------------------
// One run, in the child

int ChildMain(int argc, char** argv) {
    const rlimit space{kChildAddressSpace, kChildAddressSpace};
    setrlimit(RLIMIT_AS, &space);
    alarm(kChildSeconds);
    const std::string mode = argv[2], file = argv[3];
    const fs::path out = argv[4];
    try {
        if (mode == "compress" || mode == "compress-av1" || mode == "compress-av1-gray") {
            CompressionRequest request;
            request.picturePath = file;
            request.compactPath = (out / "comp.img").string();
            request.resultPath = (out / "compress.bmp").string();
            if (argc >= 7) request.maxHeight = std::atoi(argv[5]), request.maxWidth = std::atoi(argv[6]);
            if (argc >= 8) request.targetBytes = std::atoi(argv[7]);
            if (mode != "compress") request.kind = CompactKind::Av1;
            const bool gray = mode == "compress-av1-gray";
            const CompressionReport report = gray ? CompressInGray(request) : CompressInColor(request);
            const EncodeReport& e = report.encoding;
            std::printf("ok %d %d %d %d %d\n", e.original.width, e.original.height, e.fitted.width, e.fitted.height,
                        gray ? 1 : 3);
        } else if (mode == "decode-any") {  // a compact file of any kind, through the codec table
            const Bytes compact = ReadCompactFile(file, Limits{});
            const CompactHeader h = ReadAnyCompactHeader(compact, file);
            Image image;
            try {
                image = CodecOfCompact(compact).decode(compact, file, Limits{});
            } catch (const Error& e) {
                // Refused by the decoders, after the header: work on the header's picture was done.
                std::printf("late %d %d %d %d %d %s\n", h.width, h.height, h.width, h.height, h.components(),
                            e.reason().c_str());
                return 1;
            }
            AtomicFile bmp((out / "decoded.bmp").string());
            EncodeBmp(image, [&bmp](ByteView piece) { bmp.write(piece); });
            bmp.commit();
            std::printf("ok %d %d %d %d %d\n", image.width, image.height, image.width, image.height, image.components);
        } else if (mode == "decode") {
            DecodeCompactToBitmap(file, (out / "decoded.bmp").string());
            std::uint8_t head[5] = {};
            std::FILE* f = std::fopen(file.c_str(), "rb");
            if (f) std::fread(head, 1, 5, f), std::fclose(f);
            const CompactHeader h = ReadCompactHeader(ByteView(head, 5));
            std::printf("ok %d %d %d %d %d\n", h.width, h.height, h.width, h.height, h.components());
        } else if (mode == "handheld") {
            // The handheld's 载入压缩图片: the compact file lands beside the chosen one.
            const std::string compact = CompressImageCommand(file);
            std::uint8_t head[5] = {};
            std::FILE* f = std::fopen(compact.c_str(), "rb");
            if (f) std::fread(head, 1, 5, f), std::fclose(f);
            fs::remove(compact);
            const CompactHeader h = ReadCompactHeader(ByteView(head, 5));
            std::printf("ok %d %d %d %d %d\n", h.width, h.height, h.width, h.height, h.components());
        } else if (mode == "encode") {
            const std::string compact = (out / "encoded.jpc").string();
            TranscodeFile(file, compact, kFormatCodestream, "rate=0.023000");
            ShrinkCodestreamFile(compact);
            std::uint8_t head[5] = {};
            std::FILE* f = std::fopen(compact.c_str(), "rb");
            if (f) std::fread(head, 1, 5, f), std::fclose(f);
            const CompactHeader h = ReadCompactHeader(ByteView(head, 5));
            std::printf("ok %d %d %d %d %d\n", h.width, h.height, h.width, h.height, h.components());
#ifdef OSTREL_BENCH_CHANNEL
        } else if (hostile::IsChannelMode(mode)) {
            hostile::RunChannelChild(mode, file);
#endif
        } else {
            std::printf("error unknown mode %s\n", mode.c_str());
            return 2;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        std::printf("oom out of memory (std::bad_alloc)\n");
        return 3;
    } catch (const Error& e) {
        std::printf("refused %s\n", e.reason().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 2;
    }
}

// ---------------------------------------------------------------------------------------------
// The table

struct Outcome {
    std::string kind;    // ok, refused, oom, error, crash, timeout
    std::string detail;  // reason, or the sizes
    double ms = 0;
    double peakMiB = 0;
    std::uint64_t decodedPixels = 0, heldBytes = 0;
};

Outcome RunChild(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]), close(pipeFds[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Outcome o;
    o.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    o.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const auto space = text.find(' ');
    o.kind = text.substr(0, space);
    o.detail = space == std::string::npos ? "" : text.substr(space + 1);
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        o.kind = sig == SIGALRM ? "timeout" : "crash";
        o.detail = sig == SIGALRM ? "stopped after " + std::to_string(kChildSeconds) + " s"
                                  : std::string("signal ") + strsignal(sig);
    } else if (o.kind.empty()) {
        o.kind = "error";
        o.detail = "no answer, exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (o.kind == "ok" || o.kind == "late") {
        long long sw = 0, sh = 0, fw = 0, fh = 0, comps = 0;
        int used = 0;
        std::sscanf(o.detail.c_str(), "%lld %lld %lld %lld %lld %n", &sw, &sh, &fw, &fh, &comps, &used);
        o.decodedPixels = static_cast<std::uint64_t>(sw * sh);
        o.heldBytes = static_cast<std::uint64_t>(fw * fh * comps);
        o.detail = o.kind == "late" ? o.detail.substr(static_cast<std::size_t>(used))
                                    : std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(fw) +
                                          "x" + std::to_string(fh);
    }
    return o;
}

struct Input {
    std::string name;
    std::function<fs::path(const fs::path& dir)> build;  // returns the file to run on
    std::vector<std::vector<std::string>> runs;          // mode and box arguments
    bool removeAfter = false;
};

std::string Size(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return "endless";
    const double bytes = static_cast<double>(fs::file_size(path, ec));
    char text[32];
    if (bytes < 10e3) std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 10e6) std::snprintf(text, sizeof text, "%.0f KB", bytes / 1e3);
    else std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--child") return ChildMain(argc, argv);
#ifdef OSTREL_BENCH_CHANNEL
    if (argc == 3 && std::string(argv[1]) == "--write-channel") {
        hostile::WriteChannelInputs(argv[2]);
        std::printf("ok\n");
        return 0;
    }
#endif

    std::string pattern = (fs::temp_directory_path() / "ostrel-hostile-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern, out = dir / "out";
    fs::create_directory(out);
    // At their own size, at targets their AV1 files reach (the noise at the desktop's 1,200 B).
    const std::vector<std::string> av1 = {"compress-av1", "-1", "-1", "1200"},
                                   av1Photo = {"compress-av1", "-1", "-1", "20000"},
                                   av1PhotoGray = {"compress-av1-gray", "-1", "-1", "20000"},
                                   decodeAny = {"decode-any"};
    // The AV1 file is encoded in a child of its own: libaom's memory would otherwise stay in this
    // process's peak, which every child forked from it inherits in its own (wait4's ru_maxrss).
    const fs::path av1Path = dir / "av1-base.img";
    if (const pid_t child = fork(); child == 0) {
        try {
            WriteBytes(av1Path, ValidAv1Compact(2048, 4000));
            _exit(0);
        } catch (const std::exception&) { _exit(1); }
    } else {
        waitpid(child, nullptr, 0);
    }
    auto av1Variant = [av1Path](std::function<void(Bytes&)> change) {
        return [av1Path, change] {
            Bytes b = ReadWholeFile(av1Path.string());
            change(b);
            return b;
        };
    };
    const std::vector<std::string> compress = {"compress"}, noBox = {"compress", "-1", "-1"}, encode = {"encode"},
                                   decode = {"decode"}, handheld = {"handheld"};
    auto bytes = [](std::string name, std::function<Bytes()> make) {
        return [name, make](const fs::path& d) {
            WriteBytes(d / name, make());
            return d / name;
        };
    };
    std::vector<Input> inputs = {
        {"PNG, width 2^31-1, RGB 8-bit", bytes("wide-rgb8.png", [] { return HugeWidthPng(2, 8); }), {compress}},
        {"PNG, width 2^31-1, RGBA 16-bit", bytes("wide-rgba16.png", [] { return HugeWidthPng(6, 16); }), {compress}},
        {"compact 2048^2, COD 4x4 blocks in tile-part",
         bytes("cod4.img", [] { return CompactWithTilePartMarkers(2048, Cod(false)); }),
         {decode}},
        {"compact 2048^2, COD 2x2 precincts",
         bytes("cod-prec.img", [] { return CompactWithTilePartMarkers(2048, Cod(true)); }),
         {decode}},
        {"compact 2048^2, COC 4x4 blocks",
         bytes("coc.img", [] { return CompactWithTilePartMarkers(2048, Coc()); }),
         {decode}},
        {"compact 2048^2, QCD in tile-part",
         bytes("qcd.img", [] { return CompactWithTilePartMarkers(2048, Qcd()); }),
         {decode}},
        {"compact 2048^2, QCC in tile-part",
         bytes("qcc.img", [] { return CompactWithTilePartMarkers(2048, Qcc()); }),
         {decode}},
        {"compact 2048^2, POC in tile-part",
         bytes("poc.img", [] { return CompactWithTilePartMarkers(2048, Poc()); }),
         {decode}},
        {"compact 2048^2, PPT in tile-part",
         bytes("ppt.img", [] { return CompactWithTilePartMarkers(2048, Ppt()); }),
         {decode}},
        {"compact 2048^2, RGN in tile-part",
         bytes("rgn.img", [] { return CompactWithTilePartMarkers(2048, Rgn()); }),
         {decode}},
        {"compact 2048^2, COD 4x4 + QCD + RGN",
         bytes("cod-qcd-rgn.img",
               [] { return CompactWithTilePartMarkers(2048, Join(Join(Cod(false), Qcd()), Rgn())); }),
         {decode}},
        {"compact 8192^2, COD 4x4 blocks",
         bytes("cod4-8192.img", [] { return CompactWithTilePartMarkers(8192, Cod(false)); }),
         {decode}},
        {"compact 8192^2, COD 2x2 precincts",
         bytes("prec-8192.img", [] { return CompactWithTilePartMarkers(8192, Cod(true)); }),
         {decode}},
        {"BMP 10000^2 24-bit, 300 MB, over the cap",
         [](const fs::path& d) {
             const std::uint64_t size = 54 + 3ull * 10000 * 10000;
             WriteSparse(d / "over-cap.bmp", BmpHeader(size, 10000, 10000, 24, 0, 0, 0), size);
             return d / "over-cap.bmp";
         },
         {compress, encode, handheld},
         true},
        {"BMP of 2 GB, bogus header",
         [](const fs::path& d) {
             Bytes head = BmpHeader(2000000000, 5000, 5000, 13, 0, 0, 0);
             head[14] = 0x77;  // an information header of no known size
             WriteSparse(d / "bogus-2g.bmp", head, 2000000000ull);
             return d / "bogus-2g.bmp";
         },
         {compress, encode, handheld},
         true},
        {"/dev/zero named .bmp",
         [](const fs::path& d) {
             fs::create_symlink("/dev/zero", d / "zero.bmp");
             return d / "zero.bmp";
         },
         {compress, encode, handheld}},
        {"BMP of 70 bytes declaring 8000x8000",
         bytes("short.bmp",
               [] {
                   Bytes b = BmpHeader(70, 8000, 8000, 24, 0, 0, 0);
                   b.resize(70, 0x5A);
                   return b;
               }),
         {compress, encode, handheld}},
        {"RLE8 BMP of 1,100 bytes, 8000x8000",
         bytes("rle-small.bmp",
               [] {
                   Bytes data;
                   for (int i = 0; i < 5; ++i) data.insert(data.end(), {0xFF, static_cast<std::uint8_t>(i * 40)});
                   data.insert(data.end(), {0x00, 0x02, 0x40, 0x40});  // a delta
                   data.insert(data.end(), {0x10, 0x09, 0x00, 0x00, 0x00, 0x01});
                   Bytes b = BmpHeader(1100, 8000, 8000, 8, 1, 256, static_cast<std::uint32_t>(1100 - 1078));
                   b.insert(b.end(), data.begin(), data.end());
                   b.resize(1100, 0);
                   return b;
               }),
         {compress, noBox}},
        {"progressive JPEG, 2,112 scans",
         [](const fs::path& d) {
             WriteManyScanJpeg(d / "scans.jpg", 4000, 3000);
             return d / "scans.jpg";
         },
         {compress}},
        {"RLE8 BMP of 16.8 MB, runs past 2^31",
         [](const fs::path& d) {
             WriteLongRunsRle(d / "long-runs.bmp", 8400000);
             return d / "long-runs.bmp";
         },
         {compress},
         true},
        {"RLE8 BMP 4000x4000 of long runs (accepted)",
         [](const fs::path& d) {
             // Rows of 15 full runs and one of 175, each closed by an end of line.
             Bytes data;
             for (int y = 0; y < 4000; ++y) {
                 for (int i = 0; i < 15; ++i)
                     data.insert(data.end(), {0xFF, static_cast<std::uint8_t>((y / 16 + i * 17) & 0xFF)});
                 data.insert(data.end(), {175, static_cast<std::uint8_t>(y & 0xFF), 0x00, 0x00});
             }
             data.insert(data.end(), {0x00, 0x01});
             Bytes b = BmpHeader(1078 + data.size(), 4000, 4000, 8, 1, 256, static_cast<std::uint32_t>(data.size()));
             b.insert(b.end(), data.begin(), data.end());
             WriteBytes(d / "rle-4000.bmp", b);
             return d / "rle-4000.bmp";
         },
         {compress, noBox}},
        // JPEG-2000 under a BMP's name, through the two compress roads that once took it.
        {"codestream 2048^2 gray, 4x4 blocks, 2x2 prec.",
         bytes("j2k-2048.bmp", [] { return Build({.width = 2048, .height = 2048, .smallBlocks = true}); }),
         {handheld, encode}},
        {"codestream 8192^2 gray, 4x4 blocks, 2x2 prec.",
         bytes("j2k-8192.bmp", [] { return Build({.width = 8192, .height = 8192, .smallBlocks = true}); }),
         {handheld, encode}},
        {"codestream 255x257 in 65,535 tiles",
         bytes("j2k-tiles.bmp", [] { return Build({.width = 255, .height = 257, .tileWidth = 1, .tileHeight = 1}); }),
         {handheld, encode}},
        {"codestream 255x257 in 65,535 tiles, no tile",
         bytes("j2k-no-tile.bmp",
               [] { return Build({.width = 255, .height = 257, .tileWidth = 1, .tileHeight = 1, .tileParts = 0}); }),
         {handheld, encode}},
        {"codestream 64x64, 16,384 components",
         bytes("j2k-components.bmp", [] { return Build({.width = 64, .height = 64, .components = 16384}); }),
         {handheld, encode}},
        {"codestream 1x10 at vertical offset 2^31-6",
         bytes("j2k-offset.bmp", [] { return Build({.width = 1, .height = 10, .y0 = 0x7FFFFFFAu}); }),
         {handheld, encode}},
        // The AV1 kind: its encoder under its own promise, its decoder under the general one.
        {"AV1: BMP 1000x750 noise", bytes("noise-1000.bmp", [] { return PictureBmp(1000, 750, true); }), {av1}},
        {"AV1: BMP 2000x1500 photo-like",
         bytes("photo-2000.bmp", [] { return PictureBmp(2000, 1500, false); }),
         {av1Photo, av1PhotoGray}},
        {"AV1: compact 2048^2 cut to half",
         bytes("av1-half.img", av1Variant([](Bytes& b) { b.resize(b.size() / 2); })),
         {decodeAny}},
        {"AV1: compact 2048^2 padded by 64 KiB",
         bytes("av1-padded.img", av1Variant([](Bytes& b) { b.resize(b.size() + 65536, 0); })),
         {decodeAny}},
        {"AV1: compact 2048^2 frame under 8192^2",
         bytes("av1-8192.img", av1Variant([](Bytes& b) { b[1] = b[3] = 0x20, b[2] = b[4] = 0; })),
         {decodeAny}},
        {"(control) valid AV1 compact 2048^2", bytes("av1-2048.img", av1Variant([](Bytes&) {})), {decodeAny}},
        {"(control) valid compact 2048^2", bytes("valid-2048.img", [] { return ValidCompact(2048); }), {decode}},
        {"(control) valid compact 8192^2", bytes("valid-8192.img", [] { return ValidCompact(8192); }), {decode}, true},
        {"(control) valid colour compact 4096^2",
         bytes("valid-colour.img", [] { return ValidCompact(4096, 3); }),
         {decode},
         true},
    };
#ifdef OSTREL_BENCH_CHANNEL
    if (RunChild({"/proc/self/exe", "--write-channel", dir.string()}).kind != "ok")
        std::printf("the text and QR inputs could not be written\n");
    // Before the large controls, whose making in this process leaves memory that children inherit.
    auto controls =
        std::find_if(inputs.begin(), inputs.end(), [](const Input& i) { return i.name.rfind("(control)", 0) == 0; });
    for (const hostile::ChannelInput& c : hostile::ChannelInputs(dir))
        controls =
            inputs.insert(controls, {c.name, [file = c.file](const fs::path&) { return file; }, {{c.mode}}, true}) + 1;
#endif

    std::printf("Hostile inputs, each run alone in a child process (limits: 4 GiB address space, %u s)\n",
                kChildSeconds);
    std::printf(
        "Promise: refusal <= %.0f s and %.0f MiB; accepted work <= %.0f MiB + %.0f x bytes held, <= 1 s + %.0f s per Mpixel decoded\n",
        kRefusalSeconds, kRefusalMiB, kAcceptedBaseMiB, kBytesPerHeldByte, kSecondsPerMegapixel);
    std::printf("refused*: an AV1 file refused by the decoders after its header, held to the accepted work's bounds\n");
    std::printf("AV1 encoding (compress-av1): <= %.0f MiB + %.0f x bytes held, <= %.0f s + %.0f s per Mpixel\n\n",
                kAcceptedBaseMiB, kAv1EncodeBytesPerHeldByte, kAv1EncodeBaseSeconds, kAv1EncodeSecondsPerMegapixel);
    std::printf("%-44s %9s %-16s %-8s %9s %9s  %-9s %s\n", "input", "size", "operation", "outcome", "ms", "peak MiB",
                "within", "detail");
    int misses = 0, largeMisses = 0;
    for (const Input& input : inputs) {
        fs::path file;
        try {
            file = input.build(dir);
        } catch (const std::exception& e) {
            std::printf("%-44s could not be built: %s\n", input.name.c_str(), e.what());
            ++misses;
            continue;
        }
        const std::string size = Size(file);
        for (const auto& run : input.runs) {
            std::vector<std::string> args = {"/proc/self/exe", "--child", run[0], file.string(), out.string()};
            args.insert(args.end(), run.begin() + 1, run.end());
            Outcome o = RunChild(args);
            bool within = false;
            // The promise covers refusals of files under 1 MB; larger and endless files are held
            // to the same bounds here, and reported apart when they miss them.
            std::error_code ec;
            const bool small = fs::is_regular_file(file, ec) && fs::file_size(file, ec) < 1000000;
            if (o.kind == "late") {
                // An AV1 file refused by libaom's parse of its tile data (a cut, padded or foreign
                // frame) has been decoded at the header's size: held to the accepted work's bounds.
                const double memoryBound =
                    kAcceptedBaseMiB + kBytesPerHeldByte * static_cast<double>(o.heldBytes) / (1 << 20);
                const double timeBound =
                    1000.0 + kSecondsPerMegapixel * 1000.0 * static_cast<double>(o.decodedPixels) / 1e6;
                within = o.peakMiB <= memoryBound && o.ms <= timeBound;
                o.kind = "refused*";
            } else if (o.kind == "refused" || (!small && o.kind != "ok")) {
                within = o.kind == "refused" && o.ms <= kRefusalSeconds * 1000 && o.peakMiB <= kRefusalMiB;
            } else if (o.kind == "ok") {
                const bool av1Encode = run[0].rfind("compress-av1", 0) == 0;
                const double perByte = av1Encode ? kAv1EncodeBytesPerHeldByte : kBytesPerHeldByte;
                const double memoryBound = kAcceptedBaseMiB + perByte * static_cast<double>(o.heldBytes) / (1 << 20);
                const double megapixels = static_cast<double>(o.decodedPixels) / 1e6;
                const double timeBound =
                    av1Encode ? 1000.0 * (kAv1EncodeBaseSeconds + kAv1EncodeSecondsPerMegapixel * megapixels)
                              : 1000.0 + kSecondsPerMegapixel * 1000.0 * megapixels;
                within = o.peakMiB <= memoryBound && o.ms <= timeBound;
                if (av1Encode) {
                    char figures[160];
                    std::snprintf(figures, sizeof figures,
                                  " (AV1 promise %.0f MiB, %.1f s; the general one %.0f MiB, %.1f s)", memoryBound,
                                  timeBound / 1000,
                                  kAcceptedBaseMiB + kBytesPerHeldByte * static_cast<double>(o.heldBytes) / (1 << 20),
                                  1.0 + kSecondsPerMegapixel * megapixels);
                    o.detail += figures;
                }
            }
            const bool beyond = !within && !small && o.kind != "ok";
            if (!within) ++(beyond ? largeMisses : misses);
            const std::string operation =
                run[0].rfind("compress", 0) == 0 && run.size() > 1 ? run[0] + ", no box" : run[0];
            std::string detail = o.detail;
            if (detail.size() > 140) detail = detail.substr(0, 137) + "...";
            std::printf("%-44s %9s %-16s %-8s %9.0f %9.1f  %-9s %s\n", input.name.c_str(), size.c_str(),
                        operation.c_str(), o.kind.c_str(), o.ms, o.peakMiB,
                        within   ? "yes"
                        : beyond ? "no (>1MB)"
                                 : "NO",
                        detail.c_str());
            std::fflush(stdout);
            for (const auto& entry : fs::directory_iterator(out)) fs::remove_all(entry.path());
        }
        if (input.removeAfter) fs::remove(file);
    }
    std::printf("\n%d run%s outside the promise; %d run%s on files over 1 MB or endless beyond the same bounds\n",
                misses, misses == 1 ? "" : "s", largeMisses, largeMisses == 1 ? "" : "s");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return misses == 0 ? 0 : 1;
}
