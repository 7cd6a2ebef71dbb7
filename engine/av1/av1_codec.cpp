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

// The planes libaom reads. Gray: Y only (the chroma planes are unused). Colour: Y, Cb, Cr at full
// resolution (the kind), Cb and Cr averaged over 2x2 (4:2:0), or G, B, R (RGB with the identity
// matrix, AV1's plane order).
struct ImageFree {
    void operator()(aom_image_t* image) const { aom_img_free(image); }
};

struct Planes {
    std::unique_ptr<aom_image_t, ImageFree> image;
    bool gray = false;
    ColourCoding coding = ColourCoding::Ycbcr444;
};

void FillPlanes(const Image& picture, ColourCoding coding, Planes& planes) {
    const bool gray = picture.components == 1;
    planes.gray = gray;
    planes.coding = gray ? ColourCoding::Ycbcr444 : coding;
    const bool half = planes.coding == ColourCoding::Ycbcr420;
    const auto w = static_cast<unsigned>(picture.width), h = static_cast<unsigned>(picture.height);
    planes.image.reset(aom_img_alloc(nullptr, half ? AOM_IMG_FMT_I420 : AOM_IMG_FMT_I444, w, h, 1));
    if (!planes.image) throw Error("", "AV1 encoder: out of memory", ErrorKind::OutOfMemory);
    aom_image_t& image = *planes.image;
    image.range = AOM_CR_FULL_RANGE;
    image.monochrome = gray ? 1 : 0;
    image.cp = AOM_CICP_CP_BT_709;
    image.tc = AOM_CICP_TC_SRGB;
    image.mc = gray ? AOM_CICP_MC_UNSPECIFIED : planes.coding == ColourCoding::Rgb ? AOM_CICP_MC_IDENTITY : AOM_CICP_MC_BT_601;
    const unsigned cw = half ? (w + 1) / 2 : w, ch = half ? (h + 1) / 2 : h;
    auto at = [&](int plane, unsigned x, unsigned y) -> std::uint8_t& {
        return image.planes[plane][static_cast<std::size_t>(y) * static_cast<std::size_t>(image.stride[plane]) + x];
    };
    for (unsigned y = 0; y < ch; ++y)
        for (unsigned x = 0; x < cw; ++x) at(AOM_PLANE_U, x, y) = at(AOM_PLANE_V, x, y) = 128;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (gray) {
                at(AOM_PLANE_Y, x, y) = picture.samples[i];
            } else if (planes.coding == ColourCoding::Rgb) {
                at(AOM_PLANE_Y, x, y) = picture.samples[i * 3 + 1];
                at(AOM_PLANE_U, x, y) = picture.samples[i * 3 + 2];
                at(AOM_PLANE_V, x, y) = picture.samples[i * 3];
            } else if (!half) {
                RgbToYcbcr(&picture.samples[i * 3], at(AOM_PLANE_Y, x, y), at(AOM_PLANE_U, x, y), at(AOM_PLANE_V, x, y));
            }
        }
    if (!half || gray) return;
    // 4:2:0: Cb and Cr averaged over each 2x2 block (the part of one inside the picture).
    for (unsigned cy = 0; cy < ch; ++cy)
        for (unsigned cx = 0; cx < cw; ++cx) {
            int sumCb = 0, sumCr = 0, n = 0;
            for (unsigned y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y)
                for (unsigned x = 2 * cx; x < std::min(w, 2 * cx + 2); ++x, ++n) {
                    std::uint8_t cb = 0, cr = 0;
                    RgbToYcbcr(&picture.samples[(static_cast<std::size_t>(y) * w + x) * 3], at(AOM_PLANE_Y, x, y), cb, cr);
                    sumCb += cb;
                    sumCr += cr;
                }
            at(AOM_PLANE_U, cx, cy) = static_cast<std::uint8_t>((sumCb + n / 2) / n);
            at(AOM_PLANE_V, cx, cy) = static_cast<std::uint8_t>((sumCr + n / 2) / n);
        }
}

// What one libaom run is given beyond the fixed settings. Each tool moves the file size at one
// quantizer a little (a quantizer step moves it by 5-15 %), which is how the search fills budgets
// that fall between two steps.
struct Tools {
    int level = 0;               // cq-level 0..63 (base qindex 4 x level, 255 at 63; 0 is lossless)
    int qm = -1;                 // quantisation-matrix level 0..15 (15 nearly flat); -1: no matrices
    bool sharp = false;          // sharpness 1: no end-of-block and skip optimisation (longer file)
    bool noTrellis = false;      // no trellis quantisation of the coefficients
};

// One libaom run: the temporal unit it writes.
Bytes EncodeOnce(const Planes& planes, const Tools& tools) {
    const bool gray = planes.gray;
    aom_codec_iface_t* iface = aom_codec_av1_cx();
    aom_codec_enc_cfg_t cfg;
    if (aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_ALL_INTRA) != AOM_CODEC_OK)
        throw Error("", "AV1 encoder: no all-intra configuration");
    cfg.g_w = planes.image->d_w;
    cfg.g_h = planes.image->d_h;
    cfg.g_threads = 1;
    cfg.g_limit = 1;  // one frame: a still picture with the reduced sequence header
    cfg.g_lag_in_frames = 0;
    // Profile 0 holds monochrome and 4:2:0, profile 1 4:4:4.
    cfg.g_profile = gray || planes.coding == ColourCoding::Ycbcr420 ? 0 : 1;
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
    control(AOME_SET_CQ_LEVEL, tools.level);
    control(AV1E_SET_ROW_MT, 0);
    control(AV1E_SET_SUPERBLOCK_SIZE, AOM_SUPERBLOCK_SIZE_64X64);
    control(AV1E_SET_ENABLE_RESTORATION, kSpeed < 5 ? 1 : 0);
    control(AV1E_SET_ENABLE_CDEF, 1);
    control(AV1E_SET_DELTAQ_MODE, 0);
    if (tools.qm >= 0) {
        control(AV1E_SET_ENABLE_QM, 1);
        control(AV1E_SET_QM_MIN, tools.qm);
        control(AV1E_SET_QM_MAX, tools.qm);
    }
    if (tools.sharp) control(AOME_SET_SHARPNESS, 1);
    if (tools.noTrellis) control(AV1E_SET_DISABLE_TRELLIS_QUANT, 1);
    control(AV1E_SET_COLOR_RANGE, AOM_CR_FULL_RANGE);
    control(AV1E_SET_COLOR_PRIMARIES, AOM_CICP_CP_BT_709);
    control(AV1E_SET_TRANSFER_CHARACTERISTICS, AOM_CICP_TC_SRGB);
    control(AV1E_SET_MATRIX_COEFFICIENTS, static_cast<int>(planes.image->mc));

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
    collect(planes.image.get());
    collect(nullptr);  // flush
    return out;
}

// ---------------------------------------------------------------------------------------------
// Decoding of a temporal unit (the compact file's, rebuilt, or libaom's during the search).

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

Image DecodeUnit(ByteView obus, const std::string& name, int width, int height, bool gray, ColourCoding coding) {
    auto damaged = [&](const std::string& why) { return Error(name, "damaged AV1 data: " + why, ErrorKind::Damaged); };
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    settings.n_threads = 1;
    settings.max_frame_delay = 1;
    settings.frame_size_limit = static_cast<unsigned>(width) * static_cast<unsigned>(height);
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

    const bool half = !gray && coding == ColourCoding::Ycbcr420;
    const Dav1dPictureParameters& p = decoded.picture.p;
    const Dav1dPixelLayout layout = gray ? DAV1D_PIXEL_LAYOUT_I400 : half ? DAV1D_PIXEL_LAYOUT_I420 : DAV1D_PIXEL_LAYOUT_I444;
    if (p.w != width || p.h != height || p.bpc != 8 || p.layout != layout)
        throw damaged("a picture other than the header's");

    Image image;
    image.width = width;
    image.height = height;
    image.components = gray ? 1 : 3;
    image.samples.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * static_cast<std::size_t>(image.components));
    const auto* yPlane = static_cast<const std::uint8_t*>(decoded.picture.data[0]);
    const auto* cbPlane = static_cast<const std::uint8_t*>(decoded.picture.data[1]);
    const auto* crPlane = static_cast<const std::uint8_t*>(decoded.picture.data[2]);
    const std::ptrdiff_t yStride = decoded.picture.stride[0], cStride = decoded.picture.stride[1];
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* out = image.row(y);
        const std::uint8_t* ys = yPlane + y * yStride;
        if (gray) {
            std::memcpy(out, ys, static_cast<std::size_t>(image.width));
            continue;
        }
        const std::uint8_t* cbs = cbPlane + (half ? y / 2 : y) * cStride;
        const std::uint8_t* crs = crPlane + (half ? y / 2 : y) * cStride;
        for (int x = 0; x < image.width; ++x) {
            const int cx = half ? x / 2 : x;
            if (coding == ColourCoding::Rgb) {
                out[3 * x] = crs[cx];
                out[3 * x + 1] = ys[x];
                out[3 * x + 2] = cbs[cx];
            } else {
                YcbcrToRgb(ys[x], cbs[cx], crs[cx], out + 3 * x);
            }
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
// The search. libaom 3.6 takes the quantizer in 64 steps (a base qindex every 4), too coarse to
// fill a budget: one step moves the file size by 5-15 %. So the search first bisects for the
// finest step that fits, then tries a few tool settings that land between that step and the one
// above it, and keeps the file within the budget whose decoded picture is closest to the
// original (least squared error, as the encoder itself sees it), not merely the longest.

std::uint64_t SquaredError(const Image& a, const Image& b) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const int d = int(a.samples[i]) - int(b.samples[i]);
        sum += static_cast<std::uint64_t>(d * d);
    }
    return sum;
}

struct Search {
    const Image& picture;
    const Planes& planes;
    std::uint64_t maxBytes;
    std::uint8_t kind;
    Bytes best;            // the compact file (or, for a colour coding that is no kind, its equivalent)
    Bytes bestUnit;        // libaom's temporal unit of it
    std::uint64_t bestError = UINT64_MAX;
    int bestLevel = -1;
    std::uint64_t smallest = UINT64_MAX;
    int encodes = 0;

    // The file as it would be stored: the 5-byte header and the frame OBU's payload. Only the
    // kind's own coding is checked against its sequence header template.
    Bytes Stored(const Bytes& unit) const {
        const int w = static_cast<int>(planes.image->d_w), h = static_cast<int>(planes.image->d_h);
        if (planes.coding == ColourCoding::Ycbcr444) return ShrinkObus(unit, kind, w, h);
        const ByteView frame = FramePayload(unit);
        Bytes stored = {kind, static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w),
                        static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h)};
        stored.insert(stored.end(), frame.begin(), frame.end());
        return stored;
    }

    // Encodes with `tools`; returns the stored size. A file within the budget is decoded and
    // kept when it is closer to the picture than the best so far.
    std::uint64_t Try(const Tools& tools) {
        Bytes unit = EncodeOnce(planes, tools);
        ++encodes;
        Bytes stored = Stored(unit);
        const std::uint64_t size = stored.size();
        smallest = std::min(smallest, size);
        if (size > maxBytes) return size;
        const std::uint64_t error = SquaredError(
            picture, DecodeUnit(unit, "", picture.width, picture.height, planes.gray, planes.coding));
        if (error < bestError || (error == bestError && size < best.size())) {
            best = std::move(stored);
            bestUnit = std::move(unit);
            bestError = error;
            bestLevel = tools.level;
        }
        return size;
    }
};

struct Result {
    Bytes stored;
    Bytes unit;
    EncodeReport report;
};

Result SearchBudget(const Image& image, std::uint64_t maxBytes, ColourCoding coding) {
    if (image.components != 1 && image.components != 3)
        throw Error("", "only gray and RGB pictures can be encoded", ErrorKind::Unsupported);
    if (image.width <= 0 || image.height <= 0 || image.width > 0xFFFF || image.height > 0xFFFF)
        throw Error("", "picture size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                            " cannot be encoded (each side 1 to 65,535 pixels)", ErrorKind::Unsupported);
    Planes planes;
    FillPlanes(image, coding, planes);
    Search search{image, planes, maxBytes, image.components == 1 ? kKindGray : kKindColor, {}, {}, UINT64_MAX, -1,
                  UINT64_MAX, 0};
    // File size falls as the level rises (nearly always; a step the other way only costs fill):
    // bisect for the lowest level that fits.
    int fits = 64, over = -1;
    while (fits - over > 1) {
        const int middle = (fits + over) / 2;
        Tools tools;
        tools.level = middle;
        if (search.Try(tools) <= maxBytes) fits = middle;
        else over = middle;
    }
    // Between the step that fits and the one above: at the step that fits, tools that lengthen the
    // file; at the one above, tools that shorten it. Lossless (level 0) needs none of them.
    if (fits < 64 && over >= 0) {
        const auto at = [](int level, int qm, bool sharp, bool noTrellis) {
            Tools t;
            t.level = level;
            t.qm = qm;
            t.sharp = sharp;
            t.noTrellis = noTrellis;
            return t;
        };
        for (const Tools& tools : {at(fits, -1, true, false), at(fits, -1, false, true), at(fits, -1, true, true),
                                   at(over, -1, false, true), at(over, 12, false, false), at(over, 12, false, true),
                                   at(over, 8, false, false), at(over, 14, false, false)})
            search.Try(tools);
    }
    if (search.best.empty())
        throw Error("", "no AV1 file of this picture fits in " + std::to_string(maxBytes) + " bytes (the smallest is " +
                            std::to_string(search.smallest) + ")");
    return {std::move(search.best), std::move(search.bestUnit), {search.bestLevel, search.encodes}};
}

}  // namespace

Bytes EncodeCompact(const Image& image, std::uint64_t maxBytes, EncodeReport* report) {
    Result result = SearchBudget(image, maxBytes, ColourCoding::Ycbcr444);
    if (report) *report = result.report;
    return std::move(result.stored);
}

CodingTrial EncodeTrial(const Image& image, std::uint64_t maxBytes, ColourCoding coding) {
    Result result = SearchBudget(image, maxBytes, coding);
    CodingTrial trial;
    trial.bytes = result.stored.size();
    trial.report = result.report;
    trial.unit = std::move(result.unit);
    trial.width = image.width;
    trial.height = image.height;
    trial.gray = image.components == 1;
    trial.coding = coding;
    return trial;
}

Image DecodeTrial(const CodingTrial& trial) {
    return DecodeUnit(trial.unit, "trial", trial.width, trial.height, trial.gray, trial.coding);
}

Image DecodeCompact(ByteView compact, const std::string& name, const Limits& limits) {
    const Header header = ReadHeader(compact, name);
    CheckPixelLimit(name.c_str(), header.width, header.height, limits);
    return DecodeUnit(RestoreObus(compact, name), name, header.width, header.height, header.kind == kKindGray,
                      ColourCoding::Ycbcr444);
}

}  // namespace ostrel::av1
