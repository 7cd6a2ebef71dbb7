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
    throw Error("", std::string("no ") + what + " of this picture fits in " + std::to_string(maxBytes) +
                        " bytes (the smallest is " + std::to_string(smallest) + ")",
                ErrorKind::TargetTooSmall);
}

// ---------------------------------------------------------------------------------------------
// JPEG-2000: our encoder behind the templates' main header, shrunk; our decoder after restoring.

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

bool LooksLikeCodestream(ByteView head) { return DetectFormat(head) == kFormatCodestream; }

// ---------------------------------------------------------------------------------------------
// AV1: libaom and dav1d where the build has them; the file format either way.

#ifdef OSTREL_HAVE_AV1
constexpr bool kHaveAv1 = true;

Bytes EncodeAv1(const Image& image, const CompactEncodeRequest& request, CompactEncodeReport* report) {
    av1::EncodeReport searched;
    Bytes compact = av1::EncodeCompact(image, request.maxBytes, &searched);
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

const std::array<CompactCodec, 2> kCodecs = {{
    {CompactKind::Jpeg2000, "JPEG-2000", "jpeg2000", kKindGray, kKindColor, "codestream", true, kTemplateSize, false,
     EncodeJpeg2000,
     ReadCompactHeader, DecodeJpeg2000, RestoreCodestream, ShrinkCodestream, LooksLikeCodestream},
    {CompactKind::Av1, "AV1", "av1", kKindAv1Gray, kKindAv1Color, "AVIF", kHaveAv1, 0, true, EncodeAv1,
     ReadAv1Header,
     DecodeAv1, av1::RestoreAvif, av1::ShrinkAvif, av1::LooksLikeAvif},
}};

}  // namespace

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
