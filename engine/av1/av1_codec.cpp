#include "engine/av1/av1_trial.h"

#include "engine/av1/av1_format.h"
#include "engine/compact_header.h"
#include "engine/error.h"

#include <aom/aom_decoder.h>
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <aom/aomdx.h>
#include <dav1d/dav1d.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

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

// The encoder settings that ship. Tools are fixed, so that the sequence header is the kind's
// template whatever the picture (libaom would otherwise choose the superblock size and loop
// restoration from the resolution); the speed and the screen-content tools, which the effort
// chooses, only move the encoder's choices inside the frame.
constexpr int kSpeed = 4;

// How libaom searches one coding. Screen-content tools let the frame use palettes (intra block
// copy stays off: it turns off the loop filters for the whole frame); their switch is in the frame
// header, so files made with them keep the kind's sequence header.
struct Pass {
    int speed = kSpeed;
    bool screen = false;
};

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
    image.mc = gray                                 ? AOM_CICP_MC_UNSPECIFIED
               : planes.coding == ColourCoding::Rgb ? AOM_CICP_MC_IDENTITY
                                                    : AOM_CICP_MC_BT_601;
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
                RgbToYcbcr(&picture.samples[i * 3], at(AOM_PLANE_Y, x, y), at(AOM_PLANE_U, x, y),
                           at(AOM_PLANE_V, x, y));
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
                    RgbToYcbcr(&picture.samples[(static_cast<std::size_t>(y) * w + x) * 3], at(AOM_PLANE_Y, x, y), cb,
                               cr);
                    sumCb += cb;
                    sumCr += cr;
                }
            at(AOM_PLANE_U, cx, cy) = static_cast<std::uint8_t>((sumCb + n / 2) / n);
            at(AOM_PLANE_V, cx, cy) = static_cast<std::uint8_t>((sumCr + n / 2) / n);
        }
}

// What one libaom run is given beyond the fixed settings. Each tool moves the file size at one
// quantizer a little, which is how the search fills budgets that fall between two quantizers.
struct Tools {
    int qindex = 0;          // base quantizer index 0..255 (0 is lossless)
    int qm = -1;             // quantisation-matrix level 0..15 (15 nearly flat); -1: no matrices
    bool sharp = false;      // sharpness 1: no end-of-block and skip optimisation (longer file)
    bool noTrellis = false;  // no trellis quantisation of the coefficients
    // One more libaom control, {0, 0} for none. Only controls that move the encoder's choices and
    // leave the sequence header (the kind's template) alone.
    int control = 0, value = 0;
};

// libaom 3.6 takes a fixed quantizer only as a cq-level, 0..63, which is base qindex 4 x level
// (255 at 63): one step moves the file size by 5-15 %. Every other qindex is reached through its
// constant-bit-rate control, which picks the first frame's qindex from the asked frame size, the
// frame's dimensions and the allowed range alone: not from what the picture holds. The asked size
// that gives a wanted qindex is therefore found on a flat picture of the same dimensions, which
// codes several times faster, and the picture is then coded at that size.
bool FixedLevel(int qindex) { return qindex % 4 == 0 || qindex == 255; }
int LevelOf(int qindex) { return qindex == 255 ? 63 : qindex / 4; }
int QindexOfLevel(int level) { return level == 63 ? 255 : 4 * level; }

struct RateControl {
    unsigned askedBits = 0;  // 0: the fixed quantizer LevelOf(qindex)
    int minLevel = 0, maxLevel = 63;
};

// One libaom run: the temporal unit it writes and the base qindex it chose.
struct Unit {
    Bytes bytes;
    int qindex = 0;
};

Unit EncodeOnce(const Planes& planes, const Tools& tools, const RateControl& rate, const Pass& pass) {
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
    if (rate.askedBits > 0) {
        // Constant bit rate: the first frame is given half the initial buffer, so a buffer of
        // 2 ms at N kbit/s asks for a frame of N bits (in bytes, the coarser steps would skip
        // some qindex near the top). The frame rate stays libaom's: it sets the level in the
        // sequence header, which the compact file leaves out.
        cfg.rc_end_usage = AOM_CBR;
        cfg.rc_target_bitrate = rate.askedBits;
        cfg.rc_buf_initial_sz = 2;
        cfg.rc_buf_optimal_sz = 2;
        cfg.rc_buf_sz = 1000;
        cfg.rc_undershoot_pct = 100;
        cfg.rc_overshoot_pct = 100;
        cfg.rc_min_quantizer = static_cast<unsigned>(rate.minLevel);
        cfg.rc_max_quantizer = static_cast<unsigned>(rate.maxLevel);
        cfg.kf_max_dist = 0;
    }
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
    control(AOME_SET_CPUUSED, pass.speed);
    if (rate.askedBits == 0) control(AOME_SET_CQ_LEVEL, LevelOf(tools.qindex));
    control(AV1E_SET_ROW_MT, 0);
    control(AV1E_SET_SUPERBLOCK_SIZE, AOM_SUPERBLOCK_SIZE_64X64);
    control(AV1E_SET_ENABLE_RESTORATION, 1);  // the template's (libaom leaves it off from speed 5)
    if (pass.screen) {
        control(AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN);
        control(AV1E_SET_ENABLE_PALETTE, 1);
        control(AV1E_SET_ENABLE_INTRABC, 0);
    }
    control(AV1E_SET_ENABLE_CDEF, 1);
    control(AV1E_SET_DELTAQ_MODE, 0);
    if (tools.qm >= 0) {
        control(AV1E_SET_ENABLE_QM, 1);
        control(AV1E_SET_QM_MIN, tools.qm);
        control(AV1E_SET_QM_MAX, tools.qm);
    }
    if (tools.sharp) control(AOME_SET_SHARPNESS, 1);
    if (tools.noTrellis) control(AV1E_SET_DISABLE_TRELLIS_QUANT, 1);
    if (tools.control != 0) control(tools.control, tools.value);
    control(AV1E_SET_COLOR_RANGE, AOM_CR_FULL_RANGE);
    control(AV1E_SET_COLOR_PRIMARIES, AOM_CICP_CP_BT_709);
    control(AV1E_SET_TRANSFER_CHARACTERISTICS, AOM_CICP_TC_SRGB);
    control(AV1E_SET_MATRIX_COEFFICIENTS, static_cast<int>(planes.image->mc));

    Unit out;
    auto collect = [&](const aom_image_t* frame) {
        if (aom_codec_encode(codec.get(), frame, 0, 1, 0) != AOM_CODEC_OK)
            throw Error("", std::string("AV1 encoder: ") + (aom_codec_error_detail(codec.get())
                                                                ? aom_codec_error_detail(codec.get())
                                                                : aom_codec_error(codec.get())));
        aom_codec_iter_t iter = nullptr;
        while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(codec.get(), &iter)) {
            if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
            const auto* data = static_cast<const std::uint8_t*>(packet->data.frame.buf);
            out.bytes.insert(out.bytes.end(), data, data + packet->data.frame.sz);
        }
    };
    collect(planes.image.get());
    collect(nullptr);  // flush
    if (aom_codec_control(codec.get(), AOME_GET_LAST_QUANTIZER, &out.qindex) != AOM_CODEC_OK)
        throw Error("", "AV1 encoder: no quantizer reported");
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
    const Dav1dPixelLayout layout = gray   ? DAV1D_PIXEL_LAYOUT_I400
                                    : half ? DAV1D_PIXEL_LAYOUT_I420
                                           : DAV1D_PIXEL_LAYOUT_I444;
    if (p.w != width || p.h != height || p.bpc != 8 || p.layout != layout)
        throw damaged("a picture other than the header's");

    Image image;
    image.width = width;
    image.height = height;
    image.components = gray ? 1 : 3;
    image.samples.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                         static_cast<std::size_t>(image.components));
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
// The end of a compact file is the end of its frame's tile data, which nothing else marks: the
// frame OBU's size is rebuilt from the file's length. AV1 ends the data of each tile with the
// symbol decoder's exit process (8.2.4): after the last symbol, one bit 1, then zero bits up to
// the tile's end. libaom's decoder checks exactly that (dav1d does not), so the frame is parsed
// by it as well, without the loop filters, which the check does not need.
//
// Zero bytes after that bit would still be conformant padding, so the compact file adds its own
// rule: the bit 1 lies in the file's last byte, as in every frame libaom writes (the encoder
// flushes its arithmetic coder to the shortest such ending). A padded file then fails one rule
// or the other, and a cut one unless its last bytes happen to end the symbols where the cut
// falls (tests/engine/av1_test.cpp and bench/av1_ends.cpp measure how often).
//
// libaom's parse keeps about 13 bytes a pixel, so it runs after dav1d has decoded the picture
// (garbage is refused by dav1d as cheaply as before) and only up to kTileEndCheckPixels: a few
// hundred bytes claiming 8192 x 8192 pixels must not cost a gigabyte to refuse. Larger pictures
// are held to the last-byte rule alone.
constexpr std::uint64_t kTileEndCheckPixels = std::uint64_t{1} << 22;  // 4,194,304: at most ~55 MiB

Error CutOrPadded(const std::string& name) {
    return Error(name,
                 "damaged AV1 compact file: its tile data does not end at the end of the file (cut short or padded)",
                 ErrorKind::Damaged);
}

// The compact file's own rule: its last byte holds the tile data's final bit 1.
void CheckLastByte(ByteView compact, const std::string& name) {
    if (compact.size() <= 5 || compact.back() == 0) throw CutOrPadded(name);
}

struct DecoderDeleter {
    void operator()(aom_codec_ctx_t* c) const {
        aom_codec_destroy(c);
        delete c;
    }
};

void CheckTileDataEnds(ByteView obus, const std::string& name) {
    aom_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    cfg.allow_lowbitdepth = 1;
    std::unique_ptr<aom_codec_ctx_t, DecoderDeleter> decoder(new aom_codec_ctx_t{});
    if (aom_codec_dec_init(decoder.get(), aom_codec_av1_dx(), &cfg, 0) != AOM_CODEC_OK) {
        delete decoder.release();
        throw Error(name, "AV1 decoder unavailable", ErrorKind::OutOfMemory);
    }
    aom_codec_control(decoder.get(), AV1_SET_SKIP_LOOP_FILTER, 1);
    if (aom_codec_decode(decoder.get(), obus.data(), obus.size(), nullptr) != AOM_CODEC_OK) throw CutOrPadded(name);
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

struct Result {
    Bytes stored;
    Bytes unit;
    EncodeReport report;
};

// The asked sizes that give each base qindex, found on a flat picture of the picture's dimensions
// and format (see RateControl). The qindex falls as the asked size rises, nearly exponentially.
class AskedSizes {
public:
    AskedSizes(const Planes& planes, Pass pass) : planes_(planes), pass_(pass) {}

    // An asked frame size, in bits, at which libaom picks `qindex`, or 0 when none was found in a
    // few runs (the rate control can step over a qindex).
    unsigned For(int qindex) {
        if (!flat_.image) {  // made on the first ask: a search that ends at a fixed level needs none
            Image flat{
                static_cast<int>(planes_.image->d_w), static_cast<int>(planes_.image->d_h), planes_.gray ? 1 : 3, {}};
            flat.samples.assign(static_cast<std::size_t>(flat.width) * static_cast<std::size_t>(flat.height) *
                                    static_cast<std::size_t>(flat.components),
                                128);
            FillPlanes(flat, planes_.coding, flat_);
        }
        for (int run = 0; run < 12; ++run) {
            // The closest known asked sizes on either side of the wanted qindex.
            const Point* coarser = nullptr;  // picks a larger qindex: ask more
            const Point* finer = nullptr;    // picks a smaller qindex: ask less
            for (const Point& p : known_) {
                if (p.qindex == qindex) return p.asked;
                if (p.qindex > qindex && (!coarser || p.asked > coarser->asked)) coarser = &p;
                if (p.qindex < qindex && (!finer || p.asked < finer->asked)) finer = &p;
            }
            if ((coarser && finer && finer->asked - coarser->asked <= 1) || (finer && finer->asked <= 1) ||
                (coarser && coarser->asked >= kMostAsked))
                return 0;
            // Interpolated in the logarithm of the size. Outside the known points, extrapolated
            // along the two nearest (a qindex step is about 1.5 % of the size at first), a little
            // beyond, so that the next run brackets the wanted qindex.
            double logAsked = std::log(8000.0);
            if (coarser && finer) {
                const double t = double(coarser->qindex - qindex) / double(coarser->qindex - finer->qindex);
                logAsked = std::log(double(coarser->asked)) +
                           t * (std::log(double(finer->asked)) - std::log(double(coarser->asked)));
            } else if (const Point* p = coarser ? coarser : finer) {
                double slope = 0.015;         // of the logarithm, per qindex step
                const Point* next = nullptr;  // the nearest to p beyond it
                for (const Point& q : known_)
                    if (std::abs(q.qindex - qindex) > std::abs(p->qindex - qindex) &&
                        (!next || std::abs(q.qindex - p->qindex) < std::abs(next->qindex - p->qindex)))
                        next = &q;
                if (next)
                    slope = std::clamp(
                        (std::log(double(next->asked)) - std::log(double(p->asked))) / double(p->qindex - next->qindex),
                        0.005, 0.5);
                logAsked = std::log(double(p->asked)) + 1.25 * slope * double(p->qindex - qindex);
            }
            auto asked = static_cast<unsigned>(std::clamp(std::exp(logAsked), 1.0, double(kMostAsked)));
            if (coarser) asked = std::max(asked, coarser->asked + 1);
            if (finer) asked = std::min(asked, finer->asked - 1);
            known_.push_back({asked, EncodeOnce(flat_, Tools{.qindex = qindex}, {asked, 0, 63}, pass_).qindex});
        }
        return 0;
    }

private:
    static constexpr unsigned kMostAsked = 1u << 30;
    struct Point {
        unsigned asked;
        int qindex;
    };
    const Planes& planes_;
    Pass pass_;
    Planes flat_;
    std::vector<Point> known_;
};

struct Search {
    Search(const Image& picture_, const Planes& planes_, std::uint64_t maxBytes_, Pass pass_)
        : picture(picture_),
          planes(planes_),
          maxBytes(maxBytes_),
          kind(planes_.gray ? kKindAv1Gray : kKindAv1Color),
          pass(pass_),
          asked(planes_, pass_) {}

    const Image& picture;
    const Planes& planes;
    std::uint64_t maxBytes;
    std::uint8_t kind;
    Pass pass;  // how every coding of the search is made
    AskedSizes asked;
    // The closest file to the picture among those that fill at least kFull of the budget, and
    // among all that fit: the first is chosen when there is one. (A file a few per cent shorter
    // is now and then a little closer; the budget is what the user asked to be used.)
    static constexpr double kFull = 0.97;
    struct Candidate {
        Bytes stored;  // the compact file (or, for a colour coding that is no kind, its equivalent)
        Bytes unit;    // libaom's temporal unit of it
        std::uint64_t error = UINT64_MAX;
        int qindex = -1;
        Tools tools;  // how it was coded
        RateControl rate;
        Pass pass;
    };
    Candidate full, any;
    const Candidate& Chosen() const { return full.stored.empty() ? any : full; }

    // The chosen file; throws when none fits.
    Result Outcome() const;
    std::uint64_t smallest = UINT64_MAX;
    int encodes = 0;

    // The file as it would be stored: the 5-byte header and the frame OBU's payload. Only the
    // kind's own coding is checked against its sequence header template.
    Bytes Stored(const Bytes& unit) const {
        const int w = static_cast<int>(planes.image->d_w), h = static_cast<int>(planes.image->d_h);
        if (planes.coding == ColourCoding::Ycbcr444) return ShrinkObus(unit, kind, w, h);
        const ByteView frame = FramePayload(unit);
        Bytes stored = CompactHeaderBytes(kind, w, h);
        stored.insert(stored.end(), frame.begin(), frame.end());
        return stored;
    }

    // Encodes with `tools`; returns the stored size, or nothing when the qindex cannot be asked
    // for. A file within the budget is decoded and kept when it is closer to the picture than the
    // best so far.
    std::optional<std::uint64_t> Try(const Tools& tools) {
        RateControl rate;  // the fixed level, or the rate control kept to the levels around the qindex
        if (!FixedLevel(tools.qindex)) {
            rate = {asked.For(tools.qindex), tools.qindex / 4, std::min(63, tools.qindex / 4 + 1)};
            if (rate.askedBits == 0) return std::nullopt;
        }
        return Code(tools, rate, pass);
    }

    // The chosen file's setting coded again, searched by libaom as `again` says: at the chosen
    // qindex, then, while that is over the budget, at up to kSteps coarser ones, or, while it
    // fits, at up to kSteps finer ones (a slower search or the screen-content tools move the file
    // size at one qindex, now up, now down). Each file is kept only when it fits and is closer.
    // The rate control is asked as during the search: it looks at the asked size and the
    // dimensions, not at how libaom searches.
    void Recode(Pass again) {
        const Candidate& chosen = Chosen();
        if (chosen.stored.empty() || chosen.qindex <= 0) return;
        Tools tools = chosen.tools;
        const int start = chosen.qindex;
        constexpr int kSteps = 3;
        const auto code = [&](int q) -> std::optional<std::uint64_t> {
            tools.qindex = q;
            RateControl rate;
            if (!FixedLevel(q)) {
                rate = {asked.For(q), q / 4, std::min(63, q / 4 + 1)};
                if (rate.askedBits == 0) return std::nullopt;
            }
            return Code(tools, rate, again, true);
        };
        const std::optional<std::uint64_t> first = code(start);
        const bool fits = first && *first <= maxBytes;
        for (int step = 1; step <= kSteps; ++step) {
            const int q = fits ? start - step : start + step;
            if (q <= 0 || q > 255) break;
            const std::optional<std::uint64_t> size = code(q);
            if (size && (*size <= maxBytes) != fits) break;
        }
    }

    // `onlyCloser`: the file is kept only when it is closer than the chosen one, so that it cannot
    // make a farther file with a fuller budget the chosen one.
    std::uint64_t Code(const Tools& tools, const RateControl& rate, const Pass& how, bool onlyCloser = false) {
        Unit unit = EncodeOnce(planes, tools, rate, how);
        ++encodes;
        Bytes stored = Stored(unit.bytes);
        const std::uint64_t size = stored.size();
        smallest = std::min(smallest, size);
        if (size > maxBytes) return size;
        const std::uint64_t error = SquaredError(
            picture, DecodeUnit(unit.bytes, "", picture.width, picture.height, planes.gray, planes.coding));
        if (onlyCloser && error >= Chosen().error) return size;
        for (Candidate* c : {&full, &any}) {
            if (c == &full && double(size) < kFull * double(maxBytes)) continue;
            if (error < c->error || (error == c->error && size < c->stored.size()))
                *c = {stored, unit.bytes, error, unit.qindex, tools, rate, how};
        }
        return size;
    }
};

Result Search::Outcome() const {
    const Candidate& chosen = Chosen();
    if (chosen.stored.empty())
        throw Error("",
                    "no AV1 file of this picture fits in " + std::to_string(maxBytes) + " bytes (the smallest is " +
                        std::to_string(smallest) + ")",
                    ErrorKind::TargetTooSmall);
    return {chosen.stored, chosen.unit, {chosen.qindex, encodes}};
}

// The default effort's final codings of the chosen setting, in this order: libaom's speed 1, then
// the screen-content tools at speed 2. Decided on the quality benchmark's tuning half at the
// desktop box: both pay in colour and in gray, no picture worse; a third at speed 4 with the
// screen-content tools, between them, changed no file there.
constexpr Pass kFinalPasses[] = {{1, false}, {2, true}};

// The search of the quantizer and the tools, its codings made as search.pass says.
void SearchSettings(Search& search) {
    const std::uint64_t maxBytes = search.maxBytes;
    const auto at = [](int qindex) { return Tools{.qindex = qindex}; };
    const auto with = [](int qindex, int control, int value) {
        return Tools{.qindex = qindex, .control = control, .value = value};
    };
    // File size falls as the quantizer rises (nearly always; a step the other way only costs
    // fill): bisect the 64 fixed levels for the lowest that fits.
    int fits = 64, over = -1;
    while (fits - over > 1) {
        const int middle = (fits + over) / 2;
        if (search.Try(at(QindexOfLevel(middle))).value() <= maxBytes) fits = middle;  // a fixed level is always coded
        else over = middle;
    }
    // Lossless (level 0) fits: nothing between. Otherwise every qindex between the level that
    // fits and the one above (file sizes there are not monotonic: each is tried).
    if (fits == 64 || over < 0) return;
    const int coarse = QindexOfLevel(fits), fine = QindexOfLevel(over);
    int finest = coarse;
    std::vector<int> reached;  // the qindex values libaom could be asked for, coarsest first
    for (int q = coarse - 1; q > fine; --q)
        if (const auto size = search.Try(at(q))) {
            reached.push_back(q);
            if (*size <= maxBytes) finest = q;
        }
    reached.push_back(fine);
    // The next two finer qindex values than the finest that fits (the rate control may miss one
    // now and then; lossless is none of them), 0 for none.
    std::vector<int> finer;
    for (int q : reached)
        if (q < finest && q > 0) finer.push_back(q);
    const int finer1 = finer.size() > 0 ? finer[0] : 0, finer2 = finer.size() > 1 ? finer[1] : 0;

    // Until the chosen file fills kEnough of the budget: tools that lengthen the file a little at
    // the finest qindex that fits, or shorten it a little at the next finer ones, cheapest in
    // picture first (measured on the benchmark's tuning half).
    constexpr double kEnough = 0.985;
    const auto enough = [&] { return double(search.Chosen().stored.size()) >= kEnough * double(maxBytes); };
    // After kPatience of these tries it stops as soon as some file fills at least kFull (on the
    // tuning half: about a third less time at the desktop defaults for 0.004 dB less, 0.05 dB
    // the most at 300 B).
    constexpr int kPatience = 5;
    int tried = 0;
    const Tools noTrellis{.qindex = finest, .noTrellis = true}, sharp{.qindex = finest, .sharp = true};
    for (const Tools& tools :
         {with(finest, AV1E_SET_QUANT_B_ADAPT, 1), with(finer1, AV1E_SET_ENABLE_CFL_INTRA, 0),
          with(finer1, AV1E_SET_ENABLE_PAETH_INTRA, 0), with(finest, AV1E_SET_ENABLE_TX_SIZE_SEARCH, 0),
          with(finer1, AOME_SET_TUNING, AOM_TUNE_SSIM), noTrellis, with(finer1, AV1E_SET_INTRA_DCT_ONLY, 1),
          with(finest, AV1E_SET_ENABLE_SMOOTH_INTRA, 0), sharp, with(finer2, AOME_SET_TUNING, AOM_TUNE_SSIM)}) {
        if (enough() || (tried >= kPatience && !search.full.stored.empty())) return;
        if (tools.qindex > 0 && search.Try(tools)) ++tried;
    }
    // Quantisation matrices one qindex finer: the lower the level, the shorter the file. Bisect
    // for the flattest level that fits.
    if (finer1 > 0) {
        int fitsQm = -1, overQm = 16;
        for (int step = 0;
             step < 4 && overQm - fitsQm > 1 && !enough() && (tried < kPatience || search.full.stored.empty());
             ++step, ++tried) {
            const Tools tools{.qindex = finer1,
                              .qm = fitsQm >= 0    ? (fitsQm + overQm) / 2
                                    : overQm == 16 ? 12
                                                   : std::max(0, overQm - 4)};
            if (const auto size = search.Try(tools); size && *size <= maxBytes) fitsQm = tools.qm;
            else overQm = tools.qm;
        }
    }
}

Result SearchBudget(const Image& image, std::uint64_t maxBytes, ColourCoding coding, int effort) {
    RequireEncodable(image);
    if (!ValidEffort(effort)) throw Error("", "AV1 encoder: no effort " + std::to_string(effort) + " (1 to 3)");
    Planes planes;
    FillPlanes(image, coding, planes);
    Search search(image, planes, maxBytes, Pass{});
    SearchSettings(search);
    if (effort == kFastestEffort) return search.Outcome();
    for (const Pass& again : kFinalPasses) search.Recode(again);
    if (effort == kDefaultEffort) return search.Outcome();
    // The best effort searches everything again at libaom's slowest speed with the screen-content
    // tools. That finds a closer file than the default effort's most often, not always (on the
    // tuning half a few were up to 0.2 dB farther than even effort 1's): the default effort's file
    // is kept when it is the closer one, so that no effort is farther than a lower one.
    Search best(image, planes, maxBytes, Pass{0, true});
    SearchSettings(best);
    const bool bestCloser = !best.Chosen().stored.empty() &&
                            (search.Chosen().stored.empty() || best.Chosen().error < search.Chosen().error);
    Result result = (bestCloser ? best : search).Outcome();
    result.report.encodes = search.encodes + best.encodes;
    return result;
}

}  // namespace

Bytes EncodeCompact(const Image& image, std::uint64_t maxBytes, EncodeReport* report, int effort) {
    Result result = SearchBudget(image, maxBytes, ColourCoding::Ycbcr444, effort);
    if (report) *report = result.report;
    return std::move(result.stored);
}

CodingTrial EncodeTrial(const Image& image, std::uint64_t maxBytes, ColourCoding coding, int effort) {
    Result result = SearchBudget(image, maxBytes, coding, effort);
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
    const CompactHeader header = ReadHeader(compact, name);
    CheckPixelLimit(name.c_str(), header.width, header.height, limits);
    CheckLastByte(compact, name);
    const Bytes obus = RestoreObus(compact, name);
    Image image =
        DecodeUnit(obus, name, header.width, header.height, header.kind == kKindAv1Gray, ColourCoding::Ycbcr444);
    if (static_cast<std::uint64_t>(header.width) * header.height <= kTileEndCheckPixels) CheckTileDataEnds(obus, name);
    return image;
}

}  // namespace ostrel::av1
