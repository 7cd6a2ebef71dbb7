#include "engine/av1/av1_codec.h"

#include "engine/av1/av1_format.h"
#include "engine/error.h"

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <dav1d/dav1d.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ostrel::av1 {

namespace {

// ---------------------------------------------------------------------------------------------
// Colour: BT.601 YCbCr at full range, in 16-bit fixed point so that every machine decodes the
// same samples (dav1d itself is bit-exact).

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

void RgbToYcbcr(const std::uint8_t* rgb, std::uint8_t& y, std::uint8_t& cb, std::uint8_t& cr) {
    const int r = rgb[0], g = rgb[1], b = rgb[2];
    y = Clamp((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    cb = Clamp((-11059 * r - 21709 * g + 32768 * b + (128 << 16) + 32768) >> 16);
    cr = Clamp((32768 * r - 27439 * g - 5329 * b + (128 << 16) + 32768) >> 16);
}

void YcbcrToRgb(int y, int cb, int cr, std::uint8_t* rgb) {
    cb -= 128;
    cr -= 128;
    rgb[0] = Clamp(y + ((91881 * cr + 32768) >> 16));
    rgb[1] = Clamp(y + ((-22554 * cb - 46802 * cr + 32768) >> 16));
    rgb[2] = Clamp(y + ((116130 * cb + 32768) >> 16));
}

// ---------------------------------------------------------------------------------------------
// Encoding.

struct EncoderDeleter {
    void operator()(aom_codec_ctx_t* c) const {
        aom_codec_destroy(c);
        delete c;
    }
};
using EncoderPtr = std::unique_ptr<aom_codec_ctx_t, EncoderDeleter>;

// The encoder settings that ship. Speed and tools are fixed, so that the sequence header is the
// kind's template whatever the picture (libaom would otherwise choose the superblock size and
// loop restoration from the resolution).
constexpr int kSpeed = 4;

// The planes libaom reads: Y, Cb, Cr at full resolution (gray: Y only, chroma planes unused).
struct Planes {
    aom_image_t image{};
    Bytes buffer;
};

void FillPlanes(const Image& picture, Planes& planes) {
    const bool gray = picture.components == 1;
    const auto w = static_cast<unsigned>(picture.width), h = static_cast<unsigned>(picture.height);
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    planes.buffer.assign(plane * 3, 128);
    if (!aom_img_wrap(&planes.image, AOM_IMG_FMT_I444, w, h, 1, planes.buffer.data()))
        throw Error("", "AV1 encoder: cannot describe the picture");
    planes.image.range = AOM_CR_FULL_RANGE;
    planes.image.monochrome = gray ? 1 : 0;
    planes.image.cp = AOM_CICP_CP_BT_709;
    planes.image.tc = AOM_CICP_TC_SRGB;
    planes.image.mc = gray ? AOM_CICP_MC_UNSPECIFIED : AOM_CICP_MC_BT_601;
    std::uint8_t* y = planes.buffer.data();
    std::uint8_t* cb = y + plane;
    std::uint8_t* cr = cb + plane;
    for (std::size_t i = 0; i < plane; ++i) {
        if (gray) y[i] = picture.samples[i];
        else RgbToYcbcr(&picture.samples[i * 3], y[i], cb[i], cr[i]);
    }
}

// One libaom run at quantizer `cqLevel` (0..63): the temporal unit it writes.
// `qmLevel` 0..15 turns on libaom's quantisation matrices at that level (AV1 bitstream syntax, 7.12.2; 15 is
// nearly flat, lower levels weight high frequencies ever more coarsely); -1 leaves them off.
Bytes EncodeOnce(const Planes& planes, bool gray, int cqLevel, int qmLevel = -1) {
    aom_codec_iface_t* iface = aom_codec_av1_cx();
    aom_codec_enc_cfg_t cfg;
    if (aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_ALL_INTRA) != AOM_CODEC_OK)
        throw Error("", "AV1 encoder: no all-intra configuration");
    cfg.g_w = planes.image.d_w;
    cfg.g_h = planes.image.d_h;
    cfg.g_threads = 1;
    cfg.g_limit = 1;  // one frame: a still picture with the reduced sequence header
    cfg.g_lag_in_frames = 0;
    cfg.g_profile = gray ? 0 : 1;
    cfg.monochrome = gray ? 1 : 0;
    cfg.g_bit_depth = AOM_BITS_8;
    cfg.g_input_bit_depth = 8;
    cfg.rc_end_usage = AOM_Q;
    cfg.rc_min_quantizer = 0;
    cfg.rc_max_quantizer = 63;
    cfg.full_still_picture_hdr = 0;

    EncoderPtr codec(new aom_codec_ctx_t{});
    if (aom_codec_enc_init(codec.get(), iface, &cfg, 0) != AOM_CODEC_OK) {
        delete codec.release();
        throw Error("", "AV1 encoder: cannot start");
    }
    auto control = [&](int id, int value) {
        if (aom_codec_control(codec.get(), id, value) != AOM_CODEC_OK)
            throw Error("", "AV1 encoder: setting " + std::to_string(id) + " refused");
    };
    control(AOME_SET_CPUUSED, kSpeed);
    control(AOME_SET_CQ_LEVEL, cqLevel);
    control(AV1E_SET_ROW_MT, 0);
    control(AV1E_SET_SUPERBLOCK_SIZE, AOM_SUPERBLOCK_SIZE_64X64);
    control(AV1E_SET_ENABLE_RESTORATION, kSpeed < 5 ? 1 : 0);
    control(AV1E_SET_ENABLE_CDEF, 1);
    control(AV1E_SET_DELTAQ_MODE, 0);
    if (qmLevel >= 0) {
        control(AV1E_SET_ENABLE_QM, 1);
        control(AV1E_SET_QM_MIN, qmLevel);
        control(AV1E_SET_QM_MAX, qmLevel);
    }
    control(AV1E_SET_COLOR_RANGE, AOM_CR_FULL_RANGE);
    control(AV1E_SET_COLOR_PRIMARIES, AOM_CICP_CP_BT_709);
    control(AV1E_SET_TRANSFER_CHARACTERISTICS, AOM_CICP_TC_SRGB);
    control(AV1E_SET_MATRIX_COEFFICIENTS, gray ? AOM_CICP_MC_UNSPECIFIED : AOM_CICP_MC_BT_601);

    Bytes out;
    auto collect = [&](const aom_image_t* frame) {
        if (aom_codec_encode(codec.get(), frame, 0, 1, 0) != AOM_CODEC_OK)
            throw Error("", std::string("AV1 encoder: ") + (aom_codec_error_detail(codec.get())
                                                                  ? aom_codec_error_detail(codec.get())
                                                                  : aom_codec_error(codec.get())));
        aom_codec_iter_t iter = nullptr;
        while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(codec.get(), &iter)) {
            if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
            const auto* data = static_cast<const std::uint8_t*>(packet->data.frame.buf);
            out.insert(out.end(), data, data + packet->data.frame.sz);
        }
    };
    collect(&planes.image);
    collect(nullptr);  // flush
    return out;
}


// The encoder settings that ship are searched in cq-level steps (libaom's 64 quantizer steps, each
// a base qindex), and the largest file within the budget is kept.
struct Search {
    const Planes& planes;
    bool gray;
    std::uint64_t maxBytes;
    Bytes best;
    int bestLevel = -1;
    std::uint64_t smallest = UINT64_MAX;
    int encodes = 0;

    // Encodes at `level` (and quantisation-matrix level `qm`); true when the file fits.
    bool Try(int level, int qm = -1) {
        const Bytes unit = EncodeOnce(planes, gray, level, qm);
        ++encodes;
        Bytes compact = ShrinkObus(unit, gray ? kKindGray : kKindColor, static_cast<int>(planes.image.d_w),
                                   static_cast<int>(planes.image.d_h));
        smallest = std::min<std::uint64_t>(smallest, compact.size());
        if (compact.size() > maxBytes) return false;
        if (compact.size() > best.size()) {
            best = std::move(compact);
            bestLevel = level;
        }
        return true;
    }
};

}  // namespace

Bytes EncodeCompact(const Image& image, std::uint64_t maxBytes, EncodeReport* report) {
    if (image.components != 1 && image.components != 3)
        throw Error("", "only gray and RGB pictures can be encoded", ErrorKind::Unsupported);
    if (image.width <= 0 || image.height <= 0 || image.width > 0xFFFF || image.height > 0xFFFF)
        throw Error("", "picture size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                            " cannot be encoded (each side 1 to 65,535 pixels)", ErrorKind::Unsupported);
    Planes planes;
    FillPlanes(image, planes);
    Search search{planes, image.components == 1, maxBytes, {}, -1, UINT64_MAX, 0};
    // File size falls as the level rises (nearly always; a step the other way only costs fill):
    // bisect for the lowest level that fits.
    int fits = 64, over = -1;
    while (fits - over > 1) {
        const int middle = (fits + over) / 2;
        if (search.Try(middle)) fits = middle;
        else over = middle;
    }
    // A level step changes the size by several per cent. When the level that fits leaves more than
    // 3 % of the budget unused, the quantisation matrices at the level below take the file size
    // down in finer steps (a higher matrix level is closer to flat and gives a longer file): bisect
    // for the highest that fits. They cost some PSNR at equal size, so they are the fallback.
    if (over >= 0 && !search.best.empty() && search.best.size() * 100 < maxBytes * 97) {
        int qmFits = -1, qmOver = 16;
        while (qmOver - qmFits > 1) {
            const int middle = (qmFits + qmOver) / 2;
            if (search.Try(over, middle)) qmFits = middle;
            else qmOver = middle;
        }
    }
    if (search.best.empty())
        throw Error("", "no AV1 file of this picture fits in " + std::to_string(maxBytes) + " bytes (the smallest is " +
                            std::to_string(search.smallest) + ")");
    if (report) {
        report->level = search.bestLevel;
        report->encodes = search.encodes;
    }
    return std::move(search.best);
}

// ---------------------------------------------------------------------------------------------
// Decoding.

namespace {

struct Dav1dCloser {
    void operator()(Dav1dContext* c) const { dav1d_close(&c); }
};

struct PictureHolder {
    Dav1dPicture picture{};
    ~PictureHolder() { dav1d_picture_unref(&picture); }
};

struct DataHolder {
    Dav1dData data{};
    ~DataHolder() { dav1d_data_unref(&data); }
};

void Quiet(void*, const char*, va_list) {}

}  // namespace

Image DecodeCompact(ByteView compact, const std::string& name, const Limits& limits) {
    const Header header = ReadHeader(compact, name);
    CheckPixelLimit(name.c_str(), header.width, header.height, limits);
    const Bytes obus = RestoreObus(compact, name);
    auto damaged = [&](const std::string& why) { return Error(name, "damaged AV1 data: " + why, ErrorKind::Damaged); };

    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    settings.n_threads = 1;
    settings.max_frame_delay = 1;
    settings.frame_size_limit = static_cast<unsigned>(header.width) * header.height;
    settings.all_layers = 0;
    settings.logger.callback = Quiet;
    Dav1dContext* raw = nullptr;
    if (dav1d_open(&raw, &settings) < 0) throw Error(name, "AV1 decoder unavailable", ErrorKind::OutOfMemory);
    const std::unique_ptr<Dav1dContext, Dav1dCloser> decoder(raw);

    DataHolder data;
    std::uint8_t* buffer = dav1d_data_create(&data.data, obus.size());
    if (!buffer) throw Error(name, "out of memory", ErrorKind::OutOfMemory);
    std::memcpy(buffer, obus.data(), obus.size());
    PictureHolder decoded;
    int got = DAV1D_ERR(EAGAIN);
    // One temporal unit in, one picture out; a stream that holds none is damaged.
    while (data.data.sz > 0) {
        const int sent = dav1d_send_data(decoder.get(), &data.data);
        if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) throw damaged("the decoder refused the data");
        got = dav1d_get_picture(decoder.get(), &decoded.picture);
        if (got == 0) break;
        if (got != DAV1D_ERR(EAGAIN)) throw damaged("the decoder refused the data");
        if (sent == DAV1D_ERR(EAGAIN)) throw damaged("the decoder takes no more data");
    }
    if (got != 0) got = dav1d_get_picture(decoder.get(), &decoded.picture);
    if (got != 0) throw damaged("no picture");

    const Dav1dPictureParameters& p = decoded.picture.p;
    const Dav1dPixelLayout layout = header.kind == kKindGray ? DAV1D_PIXEL_LAYOUT_I400 : DAV1D_PIXEL_LAYOUT_I444;
    if (p.w != header.width || p.h != header.height || p.bpc != 8 || p.layout != layout)
        throw damaged("a picture other than the header's");

    Image image;
    image.width = header.width;
    image.height = header.height;
    image.components = header.components();
    image.samples.resize(static_cast<std::size_t>(image.width) * image.height * image.components);
    const auto* yPlane = static_cast<const std::uint8_t*>(decoded.picture.data[0]);
    const auto* cbPlane = static_cast<const std::uint8_t*>(decoded.picture.data[1]);
    const auto* crPlane = static_cast<const std::uint8_t*>(decoded.picture.data[2]);
    const std::ptrdiff_t yStride = decoded.picture.stride[0], cStride = decoded.picture.stride[1];
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* out = image.row(y);
        const std::uint8_t* ys = yPlane + y * yStride;
        if (image.components == 1) {
            std::memcpy(out, ys, static_cast<std::size_t>(image.width));
            continue;
        }
        const std::uint8_t* cbs = cbPlane + y * cStride;
        const std::uint8_t* crs = crPlane + y * cStride;
        for (int x = 0; x < image.width; ++x) YcbcrToRgb(ys[x], cbs[x], crs[x], out + 3 * x);
    }
    return image;
}

}  // namespace ostrel::av1
