#include "bench/openjpeg_reference.h"

#include "bench/openjpeg_memory.h"

#include "engine/compact_format.h"
#include "engine/error.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::bench {

namespace {

constexpr int kResolutions = 6;
constexpr OPJ_UINT32 kMinTileSide = 1u << (kResolutions - 1);
constexpr std::uint64_t kTilePartOverhead = 16;  // SOT 12, SOD 2, EOC 2
constexpr std::uint64_t kOpenJpegMinData = 30;   // its rate control aims no lower

// One run of OpenJPEG's encoder on a fresh library image (it takes over a single-tile image's
// buffers). `ratio` 0 means lossless.
Bytes Run(const Image& picture, float ratio) {
    OpjImage image = OpjImageOf(picture);
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    cp.numresolution = kResolutions;
    cp.cblockw_init = cp.cblockh_init = 64;
    cp.prog_order = OPJ_LRCP;
    cp.irreversible = 0;
    cp.tcp_mct = picture.components == 3 ? 1 : 0;
    cp.cp_disto_alloc = 1;
    cp.tcp_rates[0] = ratio;
    std::string comment = "Creator: JasPer Version 1.700.2";
    cp.cp_comment = comment.data();
    if (image->x1 < kMinTileSide || image->y1 < kMinTileSide) {
        cp.tile_size_on = OPJ_TRUE;
        cp.cp_tdx = static_cast<int>(std::max(image->x1, kMinTileSide));
        cp.cp_tdy = static_cast<int>(std::max(image->y1, kMinTileSide));
    }
    const Bytes own = OpjCompress(cp, image.get());

    // OpenJPEG's main header -> the fixed one (same SIZ, COD, QCD; COM order and QCC differ).
    std::size_t at = 2;
    while (at + 4 <= own.size() && !(own[at] == 0xFF && own[at + 1] == 0x90))
        at += 2 + (static_cast<std::size_t>(own[at + 2]) << 8 | own[at + 3]);
    Bytes out = CodestreamMainHeader(picture.components, picture.width, picture.height);
    out.insert(out.end(), own.begin() + static_cast<std::ptrdiff_t>(at), own.end());
    return out;
}

Bytes EmptyLayer(const Image& image) {
    Bytes out = CodestreamMainHeader(image.components, image.width, image.height);
    const auto packets = static_cast<std::uint32_t>(kResolutions * image.components);
    const std::uint32_t psot = 14 + packets;
    out.insert(out.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, static_cast<std::uint8_t>(psot >> 24),
                           static_cast<std::uint8_t>(psot >> 16), static_cast<std::uint8_t>(psot >> 8),
                           static_cast<std::uint8_t>(psot), 0x00, 0x01, 0xFF, 0x93});
    out.insert(out.end(), packets, 0x80);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// OpenJPEG's data limit from a ratio, in its single-precision arithmetic; its own header is 117
// bytes gray and 123 colour with our comment.
std::int64_t DataLimit(double raw, float ratio, double header) {
    return static_cast<std::int64_t>(
        std::ceil(static_cast<float>(raw / static_cast<double>(ratio)) - static_cast<float>(header)));
}

float RatioFor(double raw, std::uint64_t data, double header) {
    float ratio = static_cast<float>(raw / (static_cast<double>(data) + header - 0.5));
    const auto want = static_cast<std::int64_t>(data);
    for (int i = 0; i < 64 && DataLimit(raw, ratio, header) > want; ++i) ratio = std::nextafter(ratio, INFINITY);
    for (int i = 0; i < 64; ++i) {
        const float lower = std::nextafter(ratio, 0.0f);
        if (DataLimit(raw, lower, header) > want) break;
        ratio = lower;
    }
    return std::max(ratio, std::nextafter(1.0f, 2.0f));
}

}  // namespace

Bytes OpenJpegReferenceEncode(const Image& image, std::uint64_t budget) {
    const int nc = image.components;
    const std::uint64_t raw = static_cast<std::uint64_t>(image.width) * image.height * static_cast<std::uint64_t>(nc);
    if (budget >= raw) {
        Bytes lossless = Run(image, 0.0f);
        if (lossless.size() <= budget) return lossless;
    }
    const std::uint64_t overhead = (nc == 1 ? kGrayMainHeaderSize : kColorMainHeaderSize) + kTilePartOverhead;
    if (budget < overhead + kOpenJpegMinData) return EmptyLayer(image);
    std::uint64_t data = budget - overhead;
    const double header = nc == 1 ? 117.0 : 123.0;
    for (int attempt = 0; attempt < 4 && data >= kOpenJpegMinData; ++attempt) {
        Bytes stream = Run(image, RatioFor(static_cast<double>(raw), data, header));
        if (stream.size() <= budget) return stream;
        const std::uint64_t excess = stream.size() - budget;
        data = data > excess ? data - excess : 0;
    }
    return EmptyLayer(image);
}

}  // namespace ostrel::bench
