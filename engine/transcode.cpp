#include "engine/transcode.h"

#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/tile_part.h"

#include <openjpeg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ostrel {

namespace {

// ---------------------------------------------------------------------------------------------
// OpenJPEG plumbing: memory streams, owned handles, messages collected for our errors.

// No C++ exception may unwind through OpenJPEG's frames: the callbacks catch everything, record
// it here, report failure to the library, and the caller throws once the library has returned.
struct MemoryStream {
    ByteView input;      // decoding
    Bytes* output;       // encoding
    std::uint64_t pos = 0;
    bool outOfMemory = false;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T size, void* user) noexcept {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->pos >= s->input.size()) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::uint64_t>(size, s->input.size() - s->pos);
    std::memcpy(buffer, s->input.data() + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_SIZE_T StreamWrite(void* buffer, OPJ_SIZE_T size, void* user) noexcept {
    auto* s = static_cast<MemoryStream*>(user);
    try {
        if (s->output->size() < s->pos + size) s->output->resize(s->pos + size);
    } catch (...) {
        s->outOfMemory = true;
        return static_cast<OPJ_SIZE_T>(-1);
    }
    std::memcpy(s->output->data() + s->pos, buffer, size);
    s->pos += size;
    return size;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* user) noexcept {
    auto* s = static_cast<MemoryStream*>(user);
    const std::uint64_t limit = s->output ? UINT64_MAX / 2 : s->input.size();
    if (count < 0 && static_cast<std::uint64_t>(-count) > s->pos) return -1;
    const std::uint64_t target = s->pos + static_cast<std::uint64_t>(count);
    s->pos = std::min(target, limit);
    return count;
}

OPJ_BOOL StreamSeek(OPJ_OFF_T offset, void* user) noexcept {
    auto* s = static_cast<MemoryStream*>(user);
    if (offset < 0) return OPJ_FALSE;
    if (!s->output && static_cast<std::uint64_t>(offset) > s->input.size()) return OPJ_FALSE;
    s->pos = static_cast<std::uint64_t>(offset);
    return OPJ_TRUE;
}

struct StreamDeleter { void operator()(opj_stream_t* s) const { opj_stream_destroy(s); } };
struct CodecDeleter { void operator()(opj_codec_t* c) const { opj_destroy_codec(c); } };
struct ImageDeleter { void operator()(opj_image_t* i) const { opj_image_destroy(i); } };
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using OpjImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

StreamPtr MakeStream(MemoryStream& state, bool input) {
    StreamPtr stream(opj_stream_create(64 * 1024, input ? OPJ_TRUE : OPJ_FALSE));
    if (!stream) throw Error("", "out of memory", ErrorKind::OutOfMemory);
    opj_stream_set_user_data(stream.get(), &state, nullptr);
    if (input) {
        opj_stream_set_user_data_length(stream.get(), state.input.size());
        opj_stream_set_read_function(stream.get(), StreamRead);
    } else {
        opj_stream_set_write_function(stream.get(), StreamWrite);
    }
    opj_stream_set_skip_function(stream.get(), StreamSkip);
    opj_stream_set_seek_function(stream.get(), StreamSeek);
    return stream;
}

void CollectMessage(const char* message, void* user) noexcept {
    auto* text = static_cast<std::string*>(user);
    if (!text->empty()) return;  // the first error says most
    try {
        *text = message;
    } catch (...) {
        return;  // no memory for the text: the failure is still reported, without it
    }
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
}
void IgnoreMessage(const char*, void*) noexcept {}

void AttachHandlers(opj_codec_t* codec, std::string& errors) {
    opj_set_error_handler(codec, CollectMessage, &errors);
    opj_set_warning_handler(codec, IgnoreMessage, nullptr);
    opj_set_info_handler(codec, IgnoreMessage, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Encoding.

constexpr const char* kComment = "Creator: JasPer Version 1.700.2";
constexpr int kResolutions = 6;
constexpr int kMinTileSide = 1 << (kResolutions - 1);

// Bytes every codestream carries besides the main header and the coded data: SOT (12), SOD (2), EOC (2).
constexpr std::uint64_t kTilePartOverhead = 16;
// OpenJPEG's rate control never aims below this many data bytes.
constexpr std::uint64_t kOpenJpegMinData = 30;
// A gray tile-part has to stay below 65,536 bytes: its length's high half is not kept.
constexpr std::uint64_t kGrayMaxCodestream = kGrayMainHeaderSize + 65535 + 2;

std::size_t MainHeaderSize(int components) {
    return components == 1 ? kGrayMainHeaderSize : kColorMainHeaderSize;
}

// The main header of the compact format for a w x h picture: the restored template up to the
// first SOT, and for colour the two QCC segments that continue the template's last marker.
Bytes FixedMainHeader(int components, int width, int height) {
    const std::uint8_t compactHeader[] = {components == 1 ? kKindGray : kKindColor,
                                          static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width),
                                          static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height)};
    Bytes header = RestoreCodestream(compactHeader);
    if (components == 1) {
        header.resize(kGrayMainHeaderSize);
        return header;
    }
    header.resize(kTemplateSize - 2);  // up to the QCC marker that the body continues
    const std::size_t spqcd = 107;     // the colour template's exponents
    for (std::uint8_t c = 1; c <= 2; ++c) {
        header.insert(header.end(), {0xFF, 0x5D, 0x00, 0x14, c, 0x40});
        header.insert(header.end(), ColorHeaderTemplate.begin() + spqcd, ColorHeaderTemplate.begin() + spqcd + 16);
    }
    return header;
}

OpjImagePtr ToOpjImage(const Image& image) {
    std::vector<opj_image_cmptparm_t> params(static_cast<std::size_t>(image.components));
    for (auto& p : params) {
        p = {};
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(image.width);
        p.h = static_cast<OPJ_UINT32>(image.height);
        p.prec = 8;
        p.sgnd = 0;
    }
    OpjImagePtr out(opj_image_create(static_cast<OPJ_UINT32>(image.components), params.data(),
                                     image.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (!out) throw Error("", "out of memory", ErrorKind::OutOfMemory);
    out->x0 = out->y0 = 0;
    out->x1 = static_cast<OPJ_UINT32>(image.width);
    out->y1 = static_cast<OPJ_UINT32>(image.height);
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    for (int c = 0; c < image.components; ++c) {
        OPJ_INT32* plane = out->comps[c].data;
        const std::uint8_t* src = image.samples.data() + c;
        for (std::size_t i = 0; i < pixels; ++i, src += image.components) plane[i] = *src;
    }
    return out;
}

// One run of OpenJPEG's encoder on a library image of its own. `ratio` 0 means lossless.
// OpenJPEG takes over the sample buffers of a single-tile image while it encodes, so an image
// object is never handed to a second run: every run builds a fresh one from `picture`.
Bytes RunOpenJpegEncoder(const Image& picture, OPJ_CODEC_FORMAT format, float ratio) {
    OpjImagePtr owned = ToOpjImage(picture);
    opj_image_t* image = owned.get();
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.numresolution = kResolutions;
    params.cblockw_init = params.cblockh_init = 64;
    params.prog_order = OPJ_LRCP;
    params.irreversible = 0;
    params.tcp_mct = image->numcomps == 3 ? 1 : 0;
    params.cp_disto_alloc = 1;
    params.tcp_rates[0] = ratio;
    std::string comment = kComment;
    params.cp_comment = comment.data();
    // OpenJPEG refuses tiles smaller than 2^(resolutions-1); a larger tile is clipped to the
    // picture, which leaves the codestream as it would be with a tile of the picture's size.
    const auto width = image->x1, height = image->y1;
    if (width < kMinTileSide || height < kMinTileSide) {
        params.tile_size_on = OPJ_TRUE;
        params.cp_tx0 = params.cp_ty0 = 0;
        params.cp_tdx = static_cast<int>(std::max<OPJ_UINT32>(width, kMinTileSide));
        params.cp_tdy = static_cast<int>(std::max<OPJ_UINT32>(height, kMinTileSide));
    }

    std::string errors;
    CodecPtr codec(opj_create_compress(format));
    if (!codec) throw Error("", "JPEG-2000 encoder unavailable");
    AttachHandlers(codec.get(), errors);
    Bytes out;
    MemoryStream state{{}, &out, 0};
    StreamPtr stream = MakeStream(state, false);
    const bool ok = opj_setup_encoder(codec.get(), &params, image) &&
                    opj_start_compress(codec.get(), image, stream.get()) &&
                    opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
    if (state.outOfMemory) throw Error("", "out of memory", ErrorKind::OutOfMemory);
    if (!ok) throw Error("", "JPEG-2000 encoding failed" + (errors.empty() ? "" : ": " + errors));
    return out;
}

std::uint32_t BigEndian32(const Bytes& d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) << 24 | static_cast<std::uint32_t>(d[at + 1]) << 16 |
           static_cast<std::uint32_t>(d[at + 2]) << 8 | d[at + 3];
}

// Replaces OpenJPEG's main header with the fixed one. OpenJPEG writes the same SIZ, COD and QCD
// (only the order of COM and the QCC segments differ), and the single tile-part that follows is
// exactly what the fixed header announces; anything else means the library changed under us.
Bytes RewriteMainHeader(const Bytes& stream, int components, int width, int height) {
    auto broken = [](const std::string& why) { return Error("", "unexpected JPEG-2000 encoder output: " + why); };
    if (stream.size() < 4 || stream[0] != 0xFF || stream[1] != 0x4F) throw broken("no SOC marker");
    std::size_t at = 2;
    while (true) {
        if (at + 4 > stream.size()) throw broken("no tile-part");
        if (stream[at] != 0xFF) throw broken("marker expected");
        if (stream[at + 1] == 0x90) break;  // SOT
        at += 2 + (static_cast<std::size_t>(stream[at + 2]) << 8 | stream[at + 3]);
    }
    const std::size_t sot = at;
    if (sot + 14 > stream.size() || stream[sot + 2] != 0x00 || stream[sot + 3] != 0x0A || stream[sot + 4] != 0 ||
        stream[sot + 5] != 0 || stream[sot + 10] != 0 || stream[sot + 11] != 1 || stream[sot + 12] != 0xFF ||
        stream[sot + 13] != 0x93)
        throw broken("tile-part header is not SOT 0/1 followed by SOD");
    const std::uint32_t psot = BigEndian32(stream, sot + 6);
    if (sot + psot + 2 != stream.size() || stream[stream.size() - 2] != 0xFF || stream.back() != 0xD9)
        throw broken("more than one tile-part");

    Bytes out = FixedMainHeader(components, width, height);
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(sot), stream.end());
    return out;
}

// A valid codestream with an empty layer: every packet is present but includes no code-block.
// One packet per resolution level, component and precinct (two or more precincts at the sides
// over 32,768 pixels), each a single header byte.
Bytes EmptyLayerCodestream(int components, int width, int height) {
    Bytes out = FixedMainHeader(components, width, height);
    const auto packets = static_cast<std::uint32_t>(CompactPacketCount(components, width, height));
    const std::uint32_t psot = 14 + packets;
    out.insert(out.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, static_cast<std::uint8_t>(psot >> 24),
                           static_cast<std::uint8_t>(psot >> 16), static_cast<std::uint8_t>(psot >> 8),
                           static_cast<std::uint8_t>(psot), 0x00, 0x01, 0xFF, 0x93});
    out.insert(out.end(), packets, 0x80);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// OpenJPEG's own main header with our comment: 117 bytes gray, 123 colour (no QCC).
double OpenJpegHeaderSize(int components) { return components == 1 ? 117.0 : 123.0; }

// The data limit OpenJPEG derives from a ratio (its arithmetic, in single precision).
std::int64_t OpenJpegDataLimit(double raw, float ratio, double header) {
    const float limit = static_cast<float>(raw / static_cast<double>(ratio)) - static_cast<float>(header);
    return static_cast<std::int64_t>(std::ceil(limit));
}

// The smallest ratio (largest data limit) for which OpenJPEG aims at no more than `data` bytes.
float RatioForDataLimit(double raw, std::uint64_t data, double header) {
    float ratio = static_cast<float>(raw / (static_cast<double>(data) + header - 0.5));
    const auto want = static_cast<std::int64_t>(data);
    for (int i = 0; i < 64 && OpenJpegDataLimit(raw, ratio, header) > want; ++i)
        ratio = std::nextafter(ratio, INFINITY);
    for (int i = 0; i < 64; ++i) {
        const float lower = std::nextafter(ratio, 0.0f);
        if (OpenJpegDataLimit(raw, lower, header) > want) break;
        ratio = lower;
    }
    // OpenJPEG takes ratios of 1 or less as "lossless".
    return std::max(ratio, std::nextafter(1.0f, 2.0f));
}

std::uint64_t RawSize(const Image& image) {
    return static_cast<std::uint64_t>(image.width) * image.height * image.components;
}

}  // namespace

thread_local internal::EncoderRetryProbe* internal::EncoderRetryProbe::current = nullptr;

// ---------------------------------------------------------------------------------------------

std::optional<Format> DetectFormat(ByteView data) {
    static constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                     0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    if (LooksLikeBmp(data)) return kFormatBmp;
    if (data.size() >= sizeof kJp2Signature && std::equal(std::begin(kJp2Signature), std::end(kJp2Signature), data.begin()))
        return kFormatJp2;
    if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0x4F) return kFormatCodestream;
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

std::uint64_t CodestreamBudget(const Image& image, double rate) {
    const std::uint64_t raw = RawSize(image);
    if (rate < 0) return 0;
    if (rate > 1) return raw + 1;
    return static_cast<std::uint64_t>(std::floor(rate * static_cast<double>(raw)));
}

Bytes EncodeCodestream(const Image& image, const EncodeOptions& options) {
    if (image.components != 1 && image.components != 3)
        throw Error("", "only gray and RGB pictures can be encoded");
    if (image.width <= 0 || image.height <= 0 || image.width > 0xFFFF || image.height > 0xFFFF)
        throw Error("", "picture size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                            " cannot be encoded (each side 1 to 65,535 pixels)");

    const int nc = image.components;
    std::uint64_t budget = options.rate ? CodestreamBudget(image, *options.rate) : UINT64_MAX;
    if (nc == 1) budget = std::min(budget, kGrayMaxCodestream);

    // Lossless first when the budget may hold it: the rate-driven run cannot do better.
    const std::uint64_t raw = RawSize(image);
    if (budget >= raw) {
        Bytes lossless = RewriteMainHeader(RunOpenJpegEncoder(image, OPJ_CODEC_J2K, 0.0f), nc,
                                           image.width, image.height);
        if (lossless.size() <= budget) return lossless;
    }

    const std::uint64_t overhead = MainHeaderSize(nc) + kTilePartOverhead;
    if (budget < overhead + kOpenJpegMinData) return EmptyLayerCodestream(nc, image.width, image.height);

    // Aim OpenJPEG's data limit at exactly the room the budget leaves. Its limit counts the data
    // after SOD, so one run lands within the budget; should it not, aim lower by the excess.
    std::uint64_t data = budget - overhead;
    for (int attempt = 0; attempt < 4 && data >= kOpenJpegMinData; ++attempt) {
        const float ratio = RatioForDataLimit(static_cast<double>(raw), data, OpenJpegHeaderSize(nc));
        Bytes stream = RewriteMainHeader(RunOpenJpegEncoder(image, OPJ_CODEC_J2K, ratio), nc,
                                         image.width, image.height);
        std::uint64_t size = stream.size();
        if (internal::EncoderRetryProbe* probe = internal::EncoderRetryProbe::current) {
            ++probe->rateRuns;
            if (probe->rateRuns <= probe->oversizedRuns) size = std::max(size, budget + probe->excess);
        }
        if (size <= budget) return stream;
        const std::uint64_t excess = size - budget;
        data = data > excess ? data - excess : 0;
    }
    return EmptyLayerCodestream(nc, image.width, image.height);
}

// ---------------------------------------------------------------------------------------------
// Decoding.

namespace {

// Turns OpenJPEG's decoded components into 8-bit samples. Pictures from other encoders may use
// other precisions or signed samples; they are brought to 0..255.
void CopyComponents(const opj_image_t* decoded, Image& image, int rowOffset, const std::string& name) {
    const int nc = image.components;
    const auto w = decoded->comps[0].w, h = decoded->comps[0].h;
    for (int c = 0; c < nc; ++c) {
        const opj_image_comp_t& comp = decoded->comps[c];
        if (comp.w != w || comp.h != h || !comp.data)
            throw Error(name, "components of different sizes are not supported", ErrorKind::Unsupported);
        const int shift = static_cast<int>(comp.prec) - 8;
        const int offset = comp.sgnd ? 1 << (comp.prec - 1) : 0;
        for (OPJ_UINT32 y = 0; y < h; ++y) {
            const OPJ_INT32* src = comp.data + static_cast<std::size_t>(y) * w;
            std::uint8_t* dst = image.row(rowOffset + static_cast<int>(y)) + c;
            for (OPJ_UINT32 x = 0; x < w; ++x, dst += nc) {
                std::int64_t v = static_cast<std::int64_t>(src[x]) + offset;
                if (shift > 0) v >>= shift;
                else if (shift < 0) v <<= -shift;
                *dst = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
            }
        }
    }
}

// Decoding works on horizontal strips so that OpenJPEG's working buffers stay small for large
// pictures: it decodes only the code-blocks a strip needs, into buffers of the strip's size.
constexpr std::uint64_t kStripPixels = 2u << 20;

}  // namespace

Image DecodeJpeg2000(ByteView data, const std::string& name, const Limits& limits) {
    const auto format = DetectFormat(data);
    if (format != kFormatCodestream && format != kFormatJp2) throw Error(name, "not a JPEG-2000 file", ErrorKind::NotAPicture);

    std::string errors;
    CodecPtr codec(opj_create_decompress(format == kFormatJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) throw Error(name, "JPEG-2000 decoder unavailable");
    AttachHandlers(codec.get(), errors);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    MemoryStream state{data, nullptr, 0};
    StreamPtr stream = MakeStream(state, true);
    auto failed = [&](const char* what) {
        return Error(name, std::string(what) + (errors.empty() ? "" : ": " + errors), ErrorKind::Damaged);
    };
    opj_image_t* raw = nullptr;
    if (!opj_setup_decoder(codec.get(), &params) || !opj_read_header(stream.get(), codec.get(), &raw))
        throw failed("damaged JPEG-2000 header");
    OpjImagePtr header(raw);

    const std::uint64_t width = header->x1 - header->x0, height = header->y1 - header->y0;
    CheckPixelLimit(name.c_str(), width, height, limits);
    if (header->numcomps == 0) throw Error(name, "JPEG-2000 file has no components", ErrorKind::Damaged);
    for (OPJ_UINT32 c = 0; c < header->numcomps; ++c)
        if (header->comps[c].dx != 1 || header->comps[c].dy != 1 || header->comps[c].prec == 0 ||
            header->comps[c].prec > 31)
            throw Error(name, "subsampled or unusual JPEG-2000 components are not supported", ErrorKind::Unsupported);

    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.components = header->numcomps >= 3 ? 3 : 1;  // a second component would be alpha
    image.samples.resize(width * height * static_cast<std::uint64_t>(image.components));

    // opj_decode narrows the image's bounds to the area decoded, so keep the picture's own.
    const auto x0 = static_cast<OPJ_INT32>(header->x0), y0 = static_cast<OPJ_INT32>(header->y0);
    const auto x1 = static_cast<OPJ_INT32>(header->x1);
    const std::uint64_t stripRows = std::max<std::uint64_t>(1, kStripPixels / width);
    for (std::uint64_t y = 0; y < height; y += stripRows) {
        const std::uint64_t end = std::min(height, y + stripRows);
        if (!opj_set_decode_area(codec.get(), header.get(), x0, y0 + static_cast<OPJ_INT32>(y), x1,
                                 y0 + static_cast<OPJ_INT32>(end)) ||
            !opj_decode(codec.get(), stream.get(), header.get()))
            throw failed("damaged JPEG-2000 data");
        CopyComponents(header.get(), image, static_cast<int>(y), name);
    }
    if (!opj_end_decompress(codec.get(), stream.get())) throw failed("damaged JPEG-2000 data");
    return image;
}

Image DecodeCompact(ByteView compact, const std::string& name, const Limits& limits) {
    const CompactHeader header = ReadCompactHeader(compact, name);
    CheckPixelLimit(name.c_str(), header.width, header.height, limits);
    Bytes codestream = RestoreCodestream(compact, name);
    const TilePartLayout layout =
        CheckCompactTilePart(codestream, header.components(), header.width, header.height, name);
    if (!layout.hasEoc) codestream.insert(codestream.end(), {0xFF, 0xD9});  // complete without it
    return DecodeJpeg2000(codestream, name, limits);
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

    const Bytes input = ReadWholeFile(src);
    Image image;
    switch (DetectFormat(input).value_or(static_cast<Format>(-1))) {
        case kFormatBmp: image = DecodeBmp(input, src, limits); break;
        case kFormatJp2:
        case kFormatCodestream: image = DecodeJpeg2000(input, src, limits); break;
        default: throw Error(src, "unrecognised picture format (BMP, JP2 or JPEG-2000 codestream expected)", ErrorKind::NotAPicture);
    }

    Bytes output;
    try {
        if (format == kFormatBmp) {
            output = EncodeBmp(image);
        } else if (format == kFormatCodestream) {
            output = EncodeCodestream(image, parsed);
        } else {
            float ratio = 0.0f;
            if (parsed.rate) {
                const std::uint64_t budget = CodestreamBudget(image, *parsed.rate);
                ratio = budget == 0 ? 1e9f : static_cast<float>(static_cast<double>(RawSize(image)) / static_cast<double>(budget));
                if (ratio <= 1.0f) ratio = 0.0f;
            }
            output = RunOpenJpegEncoder(image, OPJ_CODEC_JP2, ratio);
        }
    } catch (const Error& e) {
        throw Error(src, e.reason(), e.kind());
    }
    WriteFileAtomically(dst, output);
}

void DecodeCompactToBitmap(const std::string& compact, const std::string& bitmap, const Limits& limits) {
    const Image image = DecodeCompact(ReadWholeFile(compact), compact, limits);
    AtomicFile out(bitmap);
    EncodeBmp(image, [&out](ByteView piece) { out.write(piece); });
    out.commit();
}

}  // namespace ostrel
