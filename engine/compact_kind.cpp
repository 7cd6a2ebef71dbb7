#include "engine/compact_kind.h"

#include "engine/av1/av1_format.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/j2k/decoder.h"
#include "engine/tile_part.h"
#include "engine/codestream.h"
#ifdef OSTREL_HAVE_AV1
#include "engine/av1/av1_codec.h"
#endif

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

[[noreturn]] void ThrowTargetTooSmall(std::uint64_t maxBytes, std::size_t smallest, const char* what) {
    throw Error("",
                std::string("no ") + what + " of this picture fits in " + std::to_string(maxBytes) +
                    " bytes (the smallest is " + std::to_string(smallest) + ")",
                ErrorKind::TargetTooSmall);
}

// ---------------------------------------------------------------------------------------------
// JPEG-2000: our encoder behind the templates' main header, shrunk; our decoder after restoring.

CompactHeader ReadJpeg2000Header(ByteView compact, const std::string& name);
Bytes ShrinkJpeg2000(ByteView codestream, const std::string& name);

Bytes EncodeJpeg2000(const Image& image, const CompactEncodeRequest& request, CompactEncodeReport* report) {
    RequireEncodable(image);
    const std::uint64_t budget =
        request.maxBytes > UINT64_MAX - kShrinkSavings ? UINT64_MAX : request.maxBytes + kShrinkSavings;
    EncodeOptions options;
    options.budget = budget;
    Bytes compact = ShrinkCodestream(EncodeCodestream(image, options));
    if (compact.size() > request.maxBytes && !request.smallestIfNoneFits)
        ThrowTargetTooSmall(request.maxBytes, compact.size(), "compact file");
    if (report) {
        const double raw = static_cast<double>(image.width) * image.height * image.components;
        report->setting = RateOption(request.rate ? *request.rate : static_cast<double>(budget) / raw);
        report->qindex = -1;
    }
    return compact;
}

Image DecodeJpeg2000(ByteView compact, const std::string& name, const Limits& limits) {
    const CompactHeader header = ReadJpeg2000Header(compact, name);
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
                        layout.exponents,
                        [&](int y, const std::uint8_t* samples) { std::copy_n(samples, rowBytes, image.row(y)); });
    } catch (const Error& e) { throw Error(name, "damaged compact file: " + e.reason(), e.kind()); }
    return image;
}

bool LooksLikeCodestream(ByteView head) { return DetectFormat(head) == kFormatCodestream; }

CompactHeader ReadJpeg2000RestoredHead(ByteView head, const std::string& name) {
    return ReadCompactHeader(ShrinkJpeg2000(head.first(std::min(head.size(), kTemplateSize)), name), name);
}

std::uint64_t Jpeg2000RestoredSize(const CompactHeader&, std::uint64_t compactSize) {
    return compactSize + kShrinkSavings;
}

std::uint64_t Jpeg2000CompactSize(ByteView head, std::uint64_t restoredSize, const std::string& name) {
    ReadJpeg2000RestoredHead(head, name);
    return restoredSize - kShrinkSavings;  // the head holds the 125-byte prefix
}

// Bytes that reach the JPEG-2000 entry without being its kind (the table's default for bytes of
// no kind) are refused in words that say what they are: another kind's file, or none of them.
[[noreturn]] void RefuseAsNoCompactFile(ByteView bytes, const std::string& name);
void RequireJpeg2000Kind(ByteView compact, const std::string& name) {
    if (compact.size() >= kCompactHeaderSize && compact[0] != kKindGray && compact[0] != kKindColor &&
        compact[0] != kKindAv1Gray && compact[0] != kKindAv1Color)
        RefuseAsNoCompactFile(compact, name);
}

CompactHeader ReadJpeg2000Header(ByteView compact, const std::string& name) {
    RequireJpeg2000Kind(compact, name);
    return ReadCompactHeader(compact, name);
}

Bytes RestoreJpeg2000(ByteView compact, const std::string& name) {
    RequireJpeg2000Kind(compact, name);
    return RestoreCodestream(compact, name);
}

// Shrink takes a codestream; a compact file (of either kind) or other bytes say so.
Bytes ShrinkJpeg2000(ByteView codestream, const std::string& name) {
    if (!LooksLikeCodestream(codestream)) {
        const std::string what = InputKindWords(codestream);
        throw Error(name, "has no compact form: " +
                              (what.empty() ? std::string("neither a JPEG-2000 codestream nor an AVIF file")
                                            : "it is " + what + " already"));
    }
    return ShrinkCodestream(codestream, name);
}

// ---------------------------------------------------------------------------------------------
// AV1: libaom and dav1d where the build has them; the file format either way.

#ifdef OSTREL_HAVE_AV1
constexpr bool kHaveAv1 = true;

Bytes EncodeAv1(const Image& image, const CompactEncodeRequest& request, CompactEncodeReport* report) {
    av1::EncodeReport searched;
    Bytes compact = av1::EncodeCompact(image, request.maxBytes, &searched, request.effort);
    if (report) {
        report->setting = "AV1 base qindex " + std::to_string(searched.qindex);
        report->qindex = searched.qindex;
    }
    return compact;
}

Image DecodeAv1(ByteView compact, const std::string& name, const Limits& limits) {
    return av1::DecodeCompact(compact, name, limits);
}
#else
constexpr bool kHaveAv1 = false;

Bytes EncodeAv1(const Image&, const CompactEncodeRequest&, CompactEncodeReport*) {
    throw Error("", "the AV1 kind is not available in this build", ErrorKind::Unsupported);
}

Image DecodeAv1(ByteView, const std::string& name, const Limits&) {
    throw Error(name, "an AV1 compact file, which this build cannot decode", ErrorKind::Unsupported);
}
#endif

CompactHeader ReadAv1Header(ByteView compact, const std::string& name) { return av1::ReadHeader(compact, name); }
CompactHeader ReadAvifHead(ByteView head, const std::string& name) { return av1::ReadAvifHead(head, name); }

const std::array<CompactCodec, 2> kCodecs = {{
    {
        .id = CompactKind::Jpeg2000,
        .name = "JPEG-2000",
        .key = "jpeg2000",
        .grayKind = kKindGray,
        .colorKind = kKindColor,
        .restoredName = "codestream",
        .compactWords = "a JPEG-2000 compact file",
        .restoredWords = "a JPEG-2000 codestream",
        .available = true,
        .headBytes = kTemplateSize,
        .fillsTargetItself = false,
        .encode = EncodeJpeg2000,
        .readHeader = ReadJpeg2000Header,
        .decode = DecodeJpeg2000,
        .restore = RestoreJpeg2000,
        .shrink = ShrinkJpeg2000,
        .looksRestored = LooksLikeCodestream,
        .readRestoredHead = ReadJpeg2000RestoredHead,
        .restoredSize = Jpeg2000RestoredSize,
        .compactSize = Jpeg2000CompactSize,
    },
    {
        .id = CompactKind::Av1,
        .name = "AV1",
        .key = "av1",
        .grayKind = kKindAv1Gray,
        .colorKind = kKindAv1Color,
        .restoredName = "AVIF",
        .compactWords = "an AV1 compact file",
        .restoredWords = "an AVIF file",
        .available = kHaveAv1,
        .headBytes = 0,
        .fillsTargetItself = true,
        .encode = EncodeAv1,
        .readHeader = ReadAv1Header,
        .decode = DecodeAv1,
        .restore = av1::RestoreAvif,
        .shrink = av1::ShrinkAvif,
        .looksRestored = av1::LooksLikeAvif,
        .readRestoredHead = ReadAvifHead,
        .restoredSize = av1::RestoredAvifSize,
        .compactSize = av1::CompactSizeOfAvif,
    },
}};
static_assert(kInfoHeadBytes >= kTemplateSize && kInfoHeadBytes >= av1::kHeadBytes && kInfoHeadBytes >= kKindHeadBytes);

void RefuseAsNoCompactFile(ByteView bytes, const std::string& name) {
    for (const CompactCodec& codec : kCodecs)
        if (codec.looksRestored(bytes))
            throw Error(name,
                        std::string("not a compact file but ") + codec.restoredWords +
                            "; shrink turns one that restore wrote into its compact file",
                        ErrorKind::NotCompact);
    std::string kinds;
    for (const CompactCodec& codec : kCodecs)
        kinds += std::string(kinds.empty() ? "" : " or ") + std::to_string(codec.grayKind) + " and " +
                 std::to_string(codec.colorKind) + " (" + codec.name + ")";
    throw Error(name, "not a compact file: kind byte " + std::to_string(bytes[0]) + " is none of " + kinds,
                ErrorKind::NotCompact);
}

}  // namespace

std::uint64_t LargestCompactFileOf(const CompactHeader& header) {
    return (std::uint64_t{1} << 20) +
           2ull * header.width * header.height * static_cast<std::uint64_t>(header.components());
}

std::uint64_t LargestFileOf(const CompactHeader& header) { return LargestCompactFileOf(header) + kInfoHeadBytes; }

std::string InputKindWords(ByteView head) {
    for (const CompactCodec& codec : kCodecs) {
        if (codec.looksRestored(head)) return codec.restoredWords;
        if (head.size() >= kCompactHeaderSize && (head[0] == codec.grayKind || head[0] == codec.colorKind))
            return codec.compactWords;
    }
    return {};
}

std::span<const CompactCodec> CompactCodecs() { return kCodecs; }

const CompactCodec& CodecOf(CompactKind kind) {
    for (const CompactCodec& codec : kCodecs)
        if (codec.id == kind) return codec;
    return kCodecs[0];
}

const CompactCodec* CodecNamed(std::string_view key) {
    for (const CompactCodec& codec : kCodecs)
        if (key == codec.key) return &codec;
    return nullptr;
}

const CompactCodec& CodecOfCompact(ByteView compact) {
    if (!compact.empty())
        for (const CompactCodec& codec : kCodecs)
            if (compact[0] == codec.grayKind || compact[0] == codec.colorKind) return codec;
    return kCodecs[0];
}

const CompactCodec* CodecOfRestored(ByteView head) {
    for (const CompactCodec& codec : kCodecs)
        if (codec.looksRestored(head)) return &codec;
    return nullptr;
}

CompactHeader ReadAnyCompactHeader(ByteView compact, const std::string& name) {
    return CodecOfCompact(compact).readHeader(compact, name);
}

}  // namespace ostrel
