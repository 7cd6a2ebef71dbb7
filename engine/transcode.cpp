#include "engine/transcode.h"

#include "engine/bmp.h"
#include "engine/byte_order.h"
#include "engine/compact_kind.h"
#include "engine/error.h"

namespace ostrel {

namespace {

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
    colr = {0x01, 0x00, 0x00};                          // enumerated colour space
    PutBE32(colr, image.components == 3 ? 16 : 17);     // sRGB / greyscale
    PutBox(header, "ihdr", ihdr);
    PutBox(header, "colr", colr);
    PutBox(out, "jp2h", header);
    PutBox(out, "jp2c", codestream);
    return out;
}

Image ReadBitmap(const std::string& path, const Limits& limits) {
    return DecodeBmp(ReadBitmapFile(path, limits), path, limits);
}

}  // namespace

Image DecodeCompact(ByteView compact, const std::string& name, const Limits& limits) {
    return CodecOfCompact(compact).decode(compact, name, limits);
}

Bytes ReadBitmapFile(const std::string& path, const Limits& limits) {
    const std::uint64_t perPixel = 4, slack = 16u << 20;
    const std::uint64_t cap =
        limits.maxPixels > (UINT64_MAX - slack) / perPixel ? UINT64_MAX : slack + perPixel * limits.maxPixels;
    return ReadWholeFile(path, cap, 2, [&](ByteView head) {
        if (!LooksLikeBmp(head))
            throw Error(path, "not a BMP picture (only BMP files can be compressed)", ErrorKind::NotAPicture);
        return cap;
    });
}

Bytes ReadCompactFile(const std::string& path, const Limits& limits) {
    return ReadWholeFile(path, UINT64_MAX, kKindHeadBytes, [&](ByteView head) {
        const CompactHeader header = ReadAnyCompactHeader(head, path);
        CheckPixelLimit(path.c_str(), header.width, header.height, limits);
        return LargestCompactFileOf(header);
    });
}

void TranscodeFile(const std::string& src, const std::string& dst, int format, const std::string& options,
                   const Limits& limits) {
    if (format != kFormatBmp && format != kFormatJp2 && format != kFormatCodestream)
        throw Error(dst, "unknown output format " + std::to_string(format) + " (0 BMP, 1 JP2, 2 codestream)");
    EncodeOptions parsed;
    try {
        parsed = ParseEncodeOptions(options);
    } catch (const Error& e) { throw Error(dst, e.reason(), e.kind()); }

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
    } catch (const Error& e) { throw Error(src, e.reason(), e.kind()); }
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
