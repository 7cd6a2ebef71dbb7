#include "bench/openjpeg_reference.h"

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

struct Sink {
    Bytes out;
    std::uint64_t pos = 0;
};

OPJ_SIZE_T Write(void* buffer, OPJ_SIZE_T size, void* user) {
    auto* s = static_cast<Sink*>(user);
    if (s->out.size() < s->pos + size) s->out.resize(s->pos + size);
    std::memcpy(s->out.data() + s->pos, buffer, size);
    s->pos += size;
    return size;
}
OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
    auto* s = static_cast<Sink*>(user);
    s->pos += static_cast<std::uint64_t>(count);
    return count;
}
OPJ_BOOL Seek(OPJ_OFF_T offset, void* user) {
    static_cast<Sink*>(user)->pos = static_cast<std::uint64_t>(offset);
    return OPJ_TRUE;
}
void Quiet(const char*, void*) {}

constexpr int kResolutions = 6;
constexpr OPJ_UINT32 kMinTileSide = 1u << (kResolutions - 1);
constexpr std::uint64_t kTilePartOverhead = 16;  // SOT 12, SOD 2, EOC 2
constexpr std::uint64_t kOpenJpegMinData = 30;   // its rate control aims no lower

// One run of OpenJPEG's encoder on a fresh library image (it takes over a single-tile image's
// buffers). `ratio` 0 means lossless.
Bytes Run(const Image& picture, float ratio) {
    std::vector<opj_image_cmptparm_t> params(static_cast<std::size_t>(picture.components));
    for (auto& p : params) {
        p = {};
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(picture.width);
        p.h = static_cast<OPJ_UINT32>(picture.height);
        p.prec = 8;
    }
    std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(
        opj_image_create(static_cast<OPJ_UINT32>(picture.components), params.data(),
                         picture.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY),
        opj_image_destroy);
    if (!image) throw Error("", "out of memory");
    image->x1 = static_cast<OPJ_UINT32>(picture.width);
    image->y1 = static_cast<OPJ_UINT32>(picture.height);
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    for (int c = 0; c < picture.components; ++c)
        for (std::size_t i = 0; i < pixels; ++i)
            image->comps[c].data[i] = picture.samples[i * static_cast<std::size_t>(picture.components) + static_cast<std::size_t>(c)];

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
    std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_compress(OPJ_CODEC_J2K), opj_destroy_codec);
    opj_set_error_handler(codec.get(), Quiet, nullptr);
    opj_set_warning_handler(codec.get(), Quiet, nullptr);
    opj_set_info_handler(codec.get(), Quiet, nullptr);
    Sink sink;
    std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_create(64 * 1024, OPJ_FALSE),
                                                                   opj_stream_destroy);
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), Write);
    opj_stream_set_skip_function(stream.get(), Skip);
    opj_stream_set_seek_function(stream.get(), Seek);
    if (!opj_setup_encoder(codec.get(), &cp, image.get()) || !opj_start_compress(codec.get(), image.get(), stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
        throw Error("", "OpenJPEG encoding failed");
    sink.out.resize(sink.pos);

    // OpenJPEG's main header -> the fixed one (same SIZ, COD, QCD; COM order and QCC differ).
    std::size_t at = 2;
    while (at + 4 <= sink.out.size() && !(sink.out[at] == 0xFF && sink.out[at + 1] == 0x90))
        at += 2 + (static_cast<std::size_t>(sink.out[at + 2]) << 8 | sink.out[at + 3]);
    Bytes out = CodestreamMainHeader(picture.components, picture.width, picture.height);
    out.insert(out.end(), sink.out.begin() + static_cast<std::ptrdiff_t>(at), sink.out.end());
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
    return static_cast<std::int64_t>(std::ceil(static_cast<float>(raw / static_cast<double>(ratio)) - static_cast<float>(header)));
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
