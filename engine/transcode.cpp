#include "engine/transcode.h"

#include "engine/av1/av1_format.h"
#include "engine/bmp.h"
#include "engine/byte_order.h"
#ifdef OSTREL_HAVE_AV1
#include "engine/av1/av1_codec.h"
#endif
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/j2k/decoder.h"
#include "engine/j2k/encoder.h"
#include "engine/j2k/markers.h"
#include "engine/tile_part.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ostrel {

namespace {

// ---------------------------------------------------------------------------------------------
// Encoding: our own encoder (engine/j2k) writes the profile's codestream behind the fixed main
// header; our own decoder reads it back.

// A gray tile-part has to stay below 65,536 bytes: its length's high half is not kept.
constexpr std::uint64_t kGrayMaxCodestream = kGrayMainHeaderSize + 65535 + 2;

void PutBox(Bytes& out, const char (&type)[5], const Bytes& content) {
    const std::uint64_t length = 8 + content.size();
    if (length > 0xFFFFFFFFu) throw Error("", "picture too large for a JP2 file");
    PutBE32(out, static_cast<std::uint32_t>(length));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), content.begin(), content.end());
}

// A JP2 file (ISO/IEC 15444-1 Annex I) around a codestream: signature, file type, header (image
// header and an enumerated sRGB or greyscale colour box, "colr") and the codestream box.
Bytes WrapInJp2(const Image& image, const Bytes& codestream) {
    Bytes out = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    PutBox(out, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    Bytes ihdr, colr, header;
    PutBE32(ihdr, static_cast<std::uint32_t>(image.height));
    PutBE32(ihdr, static_cast<std::uint32_t>(image.width));
    PutBE16(ihdr, static_cast<std::uint32_t>(image.components));
    ihdr.insert(ihdr.end(), {0x07, 0x07, 0x00, 0x00});  // 8-bit unsigned, JPEG-2000, no IPR
    colr = {0x01, 0x00, 0x00};                           // enumerated colour space
    PutBE32(colr, image.components == 3 ? 16 : 17);  // sRGB / greyscale
    PutBox(header, "ihdr", ihdr);
    PutBox(header, "colr", colr);
    PutBox(out, "jp2h", header);
    PutBox(out, "jp2c", codestream);
    return out;
}

std::uint64_t RawSize(const Image& image) {
    return static_cast<std::uint64_t>(image.width) * image.height * image.components;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<Format> DetectFormat(ByteView data) {
    static constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                     0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    if (LooksLikeBmp(data)) return kFormatBmp;
    if (data.size() >= sizeof kJp2Signature && std::equal(std::begin(kJp2Signature), std::end(kJp2Signature), data.begin()))
        return kFormatJp2;
    if (j2k::IsMarkerAt(data, 0, j2k::Marker::SOC)) return kFormatCodestream;
    return std::nullopt;
}

EncodeOptions ParseEncodeOptions(const std::string& options) {
    EncodeOptions parsed;
    if (options.empty()) return parsed;
    static const std::string kRate = "rate=";
    if (options.compare(0, kRate.size(), kRate) != 0)
        throw Error("", "unknown encoder option \"" + options + "\" (only rate=<number> is understood)");
    const std::string number = options.substr(kRate.size());
    char* end = nullptr;
    errno = 0;
    const double rate = std::strtod(number.c_str(), &end);
    if (number.empty() || end != number.c_str() + number.size() || errno == ERANGE || !std::isfinite(rate))
        throw Error("", "encoder option \"" + options + "\": \"" + number + "\" is not a number");
    parsed.rate = rate;
    return parsed;
}

std::string RateOption(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "rate=%lf", rate);
    return text;
}

double PrintedRate(double rate) { return *ParseEncodeOptions(RateOption(rate)).rate; }

std::uint64_t CodestreamBudget(const Image& image, double rate) {
    const std::uint64_t raw = RawSize(image);
    if (rate < 0) return 0;
    if (rate > 1) return raw + 1;
    return static_cast<std::uint64_t>(std::floor(rate * static_cast<double>(raw)));
}

Bytes EncodeCodestream(const Image& image, const EncodeOptions& options) {
    if (image.components != 1 && image.components != 3)
        throw Error("", "only gray and RGB pictures can be encoded", ErrorKind::Unsupported);
    if (image.width <= 0 || image.height <= 0 || image.width > 0xFFFF || image.height > 0xFFFF)
        throw Error("", "picture size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                            " cannot be encoded (each side 1 to 65,535 pixels)", ErrorKind::Unsupported);
    std::uint64_t budget = options.budget ? *options.budget
                           : options.rate ? CodestreamBudget(image, *options.rate)
                                          : UINT64_MAX;
    if (image.components == 1) budget = std::min(budget, kGrayMaxCodestream);
    // The same allocator gives the empty layer (budget below any data), every lossy size, and
    // lossless coding (a budget that holds every coding pass).
    return j2k::EncodeCodestream(image, CodestreamMainHeader(image.components, image.width, image.height), budget);
}

// ---------------------------------------------------------------------------------------------
// Decoding.

namespace {

Image ReadBitmap(const std::string& path, const Limits& limits) {
    return DecodeBmp(ReadBitmapFile(path, limits), path, limits);
}

}  // namespace

Image DecodeCompact(ByteView compact, const std::string& name, const Limits& limits) {
    if (!compact.empty() && av1::IsKind(compact[0])) {
#ifdef OSTREL_HAVE_AV1
        return av1::DecodeCompact(compact, name, limits);
#else
        throw Error(name, "an AV1 compact file, which this build cannot decode", ErrorKind::Unsupported);
#endif
    }
    const CompactHeader header = ReadCompactHeader(compact, name);
    CheckPixelLimit(name.c_str(), header.width, header.height, limits);
    const Bytes codestream = RestoreCodestream(compact, name);
    const int nc = header.components();
    const TilePartLayout layout = CheckCompactTilePart(codestream, nc, header.width, header.height, name);
    Image image;
    image.width = header.width;
    image.height = header.height;
    image.components = nc;
    image.samples.resize(static_cast<std::size_t>(header.width) * header.height * static_cast<std::size_t>(nc));
    const std::size_t rowBytes = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(nc);
    try {
        j2k::DecodeTile(codestream.data(), j2k::MakeTileGeometry(nc, header.width, header.height), layout.layer,
                        layout.exponents, [&](int y, const std::uint8_t* samples) {
                            std::copy_n(samples, rowBytes, image.row(y));
                        });
    } catch (const Error& e) {
        throw Error(name, "damaged compact file: " + e.reason(), e.kind());
    }
    return image;
}

Bytes ReadBitmapFile(const std::string& path, const Limits& limits) {
    const std::uint64_t perPixel = 4, slack = 16u << 20;
    const std::uint64_t cap = limits.maxPixels > (UINT64_MAX - slack) / perPixel ? UINT64_MAX
                                                                              : slack + perPixel * limits.maxPixels;
    return ReadWholeFile(path, cap, 2, [&](ByteView head) {
        if (!LooksLikeBmp(head))
            throw Error(path, "not a BMP picture (only BMP files can be compressed)", ErrorKind::NotAPicture);
        return cap;
    });
}

Bytes ReadCompactFile(const std::string& path, const Limits& limits) {
    return ReadWholeFile(path, UINT64_MAX, kCompactHeaderSize, [&](ByteView head) {
        if (!head.empty() && av1::IsKind(head[0])) {
            const av1::Header header = av1::ReadHeader(head, path);
            CheckPixelLimit(path.c_str(), header.width, header.height, limits);
            return (std::uint64_t{1} << 20) +
                   2ull * header.width * header.height * static_cast<std::uint64_t>(header.components());
        }
        const CompactHeader header = ReadCompactHeader(head, path);
        CheckPixelLimit(path.c_str(), header.width, header.height, limits);
        return (std::uint64_t{1} << 20) +
               2ull * header.width * header.height * static_cast<std::uint64_t>(header.components());
    });
}

void TranscodeFile(const std::string& src, const std::string& dst, int format, const std::string& options,
                   const Limits& limits) {
    if (format != kFormatBmp && format != kFormatJp2 && format != kFormatCodestream)
        throw Error(dst, "unknown output format " + std::to_string(format) + " (0 BMP, 1 JP2, 2 codestream)");
    EncodeOptions parsed;
    try {
        parsed = ParseEncodeOptions(options);
    } catch (const Error& e) {
        throw Error(dst, e.reason(), e.kind());
    }

    const Image image = NamingOutOfMemory(src, [&] { return ReadBitmap(src, limits); });

    Bytes output;
    try {
        NamingOutOfMemory(src, [&] {
            if (format == kFormatBmp) {
                output = EncodeBmp(image);
            } else if (format == kFormatCodestream) {
                output = EncodeCodestream(image, parsed);
            } else {
                output = WrapInJp2(image, EncodeCodestream(image, parsed));
            }
        });
    } catch (const Error& e) {
        throw Error(src, e.reason(), e.kind());
    }
    WriteFileAtomically(dst, output);
}

void DecodeCompactToBitmap(const std::string& compact, const std::string& bitmap, const Limits& limits,
                           CompactDecoder decode) {
    NamingOutOfMemory(compact, [&] {
        const Image image = decode(ReadCompactFile(compact, limits), compact, limits);
        AtomicFile out(bitmap);
        EncodeBmp(image, [&out](ByteView piece) { out.write(piece); });
        out.commit();
    });
}

}  // namespace ostrel
