#include "engine/transcode.h"

#include "engine/bmp.h"
#include "engine/byte_order.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/j2k/decoder.h"
#include "engine/j2k/encoder.h"
#include "engine/tile_part.h"

#include <openjpeg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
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
// Encoding: our own encoder (engine/j2k) writes the profile's codestream behind the fixed main
// header; OpenJPEG only decodes.

// A gray tile-part has to stay below 65,536 bytes: its length's high half is not kept.
constexpr std::uint64_t kGrayMaxCodestream = kGrayMainHeaderSize + 65535 + 2;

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
    colr = {0x01, 0x00, 0x00};                           // enumerated colour space
    PutBE32(colr, image.components == 3 ? 16 : 17);  // sRGB / greyscale
    PutBox(header, "ihdr", ihdr);
    PutBox(header, "colr", colr);
    PutBox(out, "jp2h", header);
    PutBox(out, "jp2c", codestream);
    return out;
}

std::uint64_t RawSize(const Image& image) {
    return static_cast<std::uint64_t>(image.width) * image.height * image.components;
}

}  // namespace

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

std::string RateOption(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "rate=%lf", rate);
    return text;
}

std::uint64_t CodestreamBudget(const Image& image, double rate) {
    const std::uint64_t raw = RawSize(image);
    if (rate < 0) return 0;
    if (rate > 1) return raw + 1;
    return static_cast<std::uint64_t>(std::floor(rate * static_cast<double>(raw)));
}

Bytes EncodeCodestream(const Image& image, const EncodeOptions& options) {
    if (image.components != 1 && image.components != 3)
        throw Error("", "only gray and RGB pictures can be encoded", ErrorKind::Unsupported);
    if (image.width <= 0 || image.height <= 0 || image.width > 0xFFFF || image.height > 0xFFFF)
        throw Error("", "picture size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                            " cannot be encoded (each side 1 to 65,535 pixels)", ErrorKind::Unsupported);
    std::uint64_t budget = options.rate ? CodestreamBudget(image, *options.rate) : UINT64_MAX;
    if (image.components == 1) budget = std::min(budget, kGrayMaxCodestream);
    // The same allocator gives the empty layer (budget below any data), every lossy size, and
    // lossless coding (a budget that holds every coding pass).
    return j2k::EncodeCodestream(image, CodestreamMainHeader(image.components, image.width, image.height), budget);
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

Bytes ReadPictureFile(const std::string& path, const Limits& limits) {
    const std::uint64_t perPixel = 4, slack = 16u << 20;
    const std::uint64_t cap = limits.maxPixels > (UINT64_MAX - slack) / perPixel ? UINT64_MAX
                                                                              : slack + perPixel * limits.maxPixels;
    return ReadWholeFile(path, cap, 64, [&](ByteView head) {
        if (!DetectFormat(head))
            throw Error(path, "unrecognised picture format (BMP, JP2 or JPEG-2000 codestream expected)",
                        ErrorKind::NotAPicture);
        return cap;
    });
}

Bytes ReadCompactFile(const std::string& path, const Limits& limits) {
    return ReadWholeFile(path, UINT64_MAX, kCompactHeaderSize, [&](ByteView head) {
        const CompactHeader header = ReadCompactHeader(head, path);
        CheckPixelLimit(path.c_str(), header.width, header.height, limits);
        return (std::uint64_t{1} << 20) +
               2ull * header.width * header.height * static_cast<std::uint64_t>(header.components());
    });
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

    const Bytes input = ReadPictureFile(src, limits);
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
            output = WrapInJp2(image, EncodeCodestream(image, parsed));
        }
    } catch (const Error& e) {
        throw Error(src, e.reason(), e.kind());
    }
    WriteFileAtomically(dst, output);
}

void DecodeCompactToBitmap(const std::string& compact, const std::string& bitmap, const Limits& limits) {
    const Image image = DecodeCompact(ReadCompactFile(compact, limits), compact, limits);
    AtomicFile out(bitmap);
    EncodeBmp(image, [&out](ByteView piece) { out.write(piece); });
    out.commit();
}

}  // namespace ostrel
