#include "engine/compact_format.h"

#include "engine/byte_order.h"
#include "engine/error.h"
#include "engine/j2k/markers.h"

#include <algorithm>

namespace ostrel {

namespace {

// Width and height bytes are written in by FillSize; they are zero here.
#define OSTREL_COMMENT                                                                                                 \
    'C', 'r', 'e', 'a', 't', 'o', 'r', ':', ' ', 'J', 'a', 's', 'P', 'e', 'r', ' ', 'V', 'e', 'r', 's', 'i', 'o', 'n', \
        ' ', '1', '.', '7', '0', '0', '.', '2'
#define OSTREL_EXPONENTS 0x40, 0x48, 0x48, 0x50, 0x48, 0x48, 0x50, 0x48, 0x48, 0x50, 0x48, 0x48, 0x50, 0x48, 0x48, 0x50

constexpr std::size_t kCommentOffsetGray = 51;
constexpr std::size_t kCommentOffsetColor = 57;
constexpr std::size_t kCommentLength = 31;

const HeaderTemplate& TemplateFor(std::uint8_t kind) {
    return kind == kKindGray ? GrayHeaderTemplate : ColorHeaderTemplate;
}

void FillSize(std::uint8_t* prefix, std::uint8_t w1, std::uint8_t w0, std::uint8_t h1, std::uint8_t h0) {
    prefix[10] = prefix[26] = w1;
    prefix[11] = prefix[27] = w0;
    prefix[14] = prefix[30] = h1;
    prefix[15] = prefix[31] = h0;
}

bool IsSizeByte(std::size_t offset) {
    return (offset >= 10 && offset <= 11) || (offset >= 14 && offset <= 15) || (offset >= 26 && offset <= 27) ||
           (offset >= 30 && offset <= 31);
}

}  // namespace

// clang-format off
const HeaderTemplate GrayHeaderTemplate = {
    0xFF, 0x4F,                                      // SOC
    0xFF, 0x51, 0x00, 0x29, 0x00, 0x00,              // SIZ, Lsiz 41, Rsiz
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // Xsiz, Ysiz
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // XOsiz, YOsiz
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // XTsiz, YTsiz
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // XTOsiz, YTOsiz
    0x00, 0x01, 0x07, 0x01, 0x01,                    // Csiz 1; 8-bit unsigned, no subsampling
    0xFF, 0x64, 0x00, 0x23, 0x00, 0x01,              // COM, Lcom 35, Latin text
    OSTREL_COMMENT,
    0xFF, 0x52, 0x00, 0x0C,                          // COD, Lcod 12
    0x00, 0x00, 0x00, 0x01, 0x00,                    // Scod, LRCP, 1 layer, no colour transform
    0x05, 0x04, 0x04, 0x00, 0x01,                    // 5 levels, 64x64 blocks, no style, 5/3
    0xFF, 0x5C, 0x00, 0x13, 0x40,                    // QCD, Lqcd 19, no quantisation, 2 guard bits
    OSTREL_EXPONENTS,
    0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00,              // SOT, Lsot 10, tile 0
    0x00, 0x00,                                      // high half of Psot
};
// clang-format on

// clang-format off
const HeaderTemplate ColorHeaderTemplate = {
    0xFF, 0x4F,                                      // SOC
    0xFF, 0x51, 0x00, 0x2F, 0x00, 0x00,              // SIZ, Lsiz 47, Rsiz
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // Xsiz, Ysiz
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // XOsiz, YOsiz
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // XTsiz, YTsiz
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // XTOsiz, YTOsiz
    0x00, 0x03,                                      // Csiz 3
    0x07, 0x01, 0x01, 0x07, 0x01, 0x01, 0x07, 0x01, 0x01,
    0xFF, 0x64, 0x00, 0x23, 0x00, 0x01,              // COM, Lcom 35, Latin text
    OSTREL_COMMENT,
    0xFF, 0x52, 0x00, 0x0C,                          // COD, Lcod 12
    0x00, 0x00, 0x00, 0x01, 0x01,                    // Scod, LRCP, 1 layer, reversible colour transform
    0x05, 0x04, 0x04, 0x00, 0x01,                    // 5 levels, 64x64 blocks, no style, 5/3
    0xFF, 0x5C, 0x00, 0x13, 0x40,                    // QCD, Lqcd 19, no quantisation, 2 guard bits
    OSTREL_EXPONENTS,
    0xFF, 0x5D,                                      // QCC of component 1; its segment goes on in the body
};
// clang-format on

#undef OSTREL_COMMENT
#undef OSTREL_EXPONENTS

CompactHeader ReadCompactHeader(ByteView compact, const std::string& name) {
    if (compact.size() < kCompactHeaderSize)
        throw Error(name,
                    "not a compact codestream file: " + std::to_string(compact.size()) +
                        " bytes, shorter than its 5-byte header",
                    ErrorKind::NotCompact);
    if (compact[0] == kKindAv1Gray || compact[0] == kKindAv1Color)
        throw Error(
            name,
            "an AV1 compact file (kind byte " + std::to_string(compact[0]) + "), which has no JPEG-2000 codestream",
            ErrorKind::Unsupported);
    if (compact[0] != kKindGray && compact[0] != kKindColor)
        throw Error(name,
                    "not a compact codestream file: kind byte " + std::to_string(compact[0]) +
                        " is neither 41 (gray) nor 47 (colour)",
                    ErrorKind::NotCompact);
    return CompactHeaderFields(compact);
}

Bytes ShrinkCodestream(ByteView codestream, const std::string& name) {
    auto refuse = [&](const std::string& why) { return Error(name, "has no compact form: " + why); };
    if (codestream.size() < kTemplateSize)
        throw refuse(std::to_string(codestream.size()) + " bytes, shorter than the 125-byte header it replaces");
    const std::uint8_t kind = codestream[5];
    if (kind != kKindGray && kind != kKindColor)
        throw refuse("not a one- or three-component codestream of the expected form (Lsiz low byte " +
                     std::to_string(kind) + ")");
    if (codestream[8] != 0 || codestream[9] != 0 || codestream[12] != 0 || codestream[13] != 0)
        throw refuse("width or height of 65,536 or more");
    constexpr std::size_t kGrayPsot = kGrayMainHeaderSize + j2k::Sot::kPsotOffset;  // the gray SOT's Psot
    static_assert(kGrayPsot + 2 == kTemplateSize, "the gray prefix ends with Psot's high half");
    if (kind == kKindGray && (codestream[kGrayPsot] != 0 || codestream[kGrayPsot + 1] != 0))
        throw refuse("a one-component tile-part of 65,536 bytes or more");
    if (!std::equal(codestream.begin() + 10, codestream.begin() + 12, codestream.begin() + 26) ||
        !std::equal(codestream.begin() + 14, codestream.begin() + 16, codestream.begin() + 30))
        throw refuse("the tile does not cover the whole picture");

    const HeaderTemplate& expected = TemplateFor(kind);
    const std::size_t comment = kind == kKindGray ? kCommentOffsetGray : kCommentOffsetColor;
    for (std::size_t i = 0; i < kTemplateSize; ++i) {
        if (IsSizeByte(i) || (i >= comment && i < comment + kCommentLength)) continue;
        if (codestream[i] != expected[i])
            throw refuse("header byte " + std::to_string(i) + " differs from the fixed main header");
    }

    // Bytes 8-9 and 12-13 (the high halves of Xsiz and Ysiz) are zero, checked above.
    Bytes compact =
        CompactHeaderBytes(kind, static_cast<int>(GetBE16(codestream, 10)), static_cast<int>(GetBE16(codestream, 14)));
    compact.reserve(codestream.size() - kShrinkSavings);
    compact.insert(compact.end(), codestream.begin() + kTemplateSize, codestream.end());
    return compact;
}

Bytes RestoreCodestream(ByteView compact, const std::string& name) {
    const CompactHeader header = ReadCompactHeader(compact, name);
    Bytes codestream;
    codestream.reserve(compact.size() + kShrinkSavings);
    const HeaderTemplate& prefix = TemplateFor(header.kind);
    codestream.insert(codestream.end(), prefix.begin(), prefix.end());
    FillSize(codestream.data(), compact[1], compact[2], compact[3], compact[4]);
    codestream.insert(codestream.end(), compact.begin() + kCompactHeaderSize, compact.end());
    return codestream;
}

Bytes CodestreamMainHeader(int components, int width, int height) {
    Bytes header = RestoreCodestream(CompactHeaderBytes(components == 1 ? kKindGray : kKindColor, width, height));
    if (components == 1) {
        header.resize(kGrayMainHeaderSize);
        return header;
    }
    // Up to the QCC marker that the body continues, then the two QCC segments, each the QCD's
    // style and exponents for components 1 and 2.
    header.resize(kTemplateSize - 2);
    constexpr std::size_t kSpqcd = 107;
    for (std::uint8_t c = 1; c <= 2; ++c) {
        j2k::PutMarker(header, j2k::Marker::QCC);
        header.insert(header.end(), {0x00, 0x14, c, 0x40});
        header.insert(header.end(), ColorHeaderTemplate.begin() + kSpqcd, ColorHeaderTemplate.begin() + kSpqcd + 16);
    }
    return header;
}

void ShrinkCodestreamFile(const std::string& path) {
    WriteFileAtomically(path, ShrinkCodestream(ReadWholeFile(path), path));
}

void RestoreCodestreamFile(const std::string& path) {
    WriteFileAtomically(path, RestoreCodestream(ReadWholeFile(path), path));
}

}  // namespace ostrel
