// JPEG reading and writing on libjpeg-turbo.
//
// libjpeg reports fatal errors through error_exit, which must not return; we leave it with
// longjmp. Every function that calls setjmp therefore creates its C++ objects (buffers with
// destructors) before the setjmp, so the jump never skips a destructor. Our own callbacks (the
// data source, the progress monitor) never throw: they record the reason and take the same jump,
// and the C++ exception is thrown only after control is back in our frame.
#include "picture/byte_source.h"
#include "picture/codecs.h"
#include "picture/exif.h"
#include "engine/error.h"

#include <algorithm>
#include <string>
#include <vector>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace ostrel::picture_codecs {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    ErrorKind kind = ErrorKind::Damaged;
};

// Leaves libjpeg with our own reason.
[[noreturn]] void ExitWith(j_common_ptr cinfo, const char* reason, ErrorKind kind) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(manager->message, sizeof manager->message, "%s", reason);
    manager->kind = kind;
    std::longjmp(manager->jump, 1);
}

[[noreturn]] void ExitWithMessage(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings that mean pixels are missing or wrong: a truncated or damaged file must not pass as
// a good picture. The others (extra bytes before a marker, odd JFIF versions) leave the pixels
// intact.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level != -1) return;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL: ExitWithMessage(cinfo);
    default: ++cinfo->err->num_warnings;
    }
}

void InstallErrorManager(ErrorManager& manager) {
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = ExitWithMessage;
    manager.pub.emit_message = EmitMessage;
    manager.message[0] = '\0';
    manager.kind = ErrorKind::Damaged;
}

// libjpeg's data source on a ByteSource: the file is read as the decoder asks, never whole.
struct SourceManager {
    jpeg_source_mgr pub;
    ByteSource* source = nullptr;
    std::uint8_t buffer[16384];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* manager = reinterpret_cast<SourceManager*>(cinfo->src);
    const std::size_t got = manager->source->Read(manager->buffer, sizeof manager->buffer);
    if (manager->source->Failed())
        ExitWith(reinterpret_cast<j_common_ptr>(cinfo), manager->source->Failure().c_str(), ErrorKind::CannotRead);
    if (got == 0) {
        // As libjpeg's own sources do: warn (which our handler makes fatal) and end the data.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        manager->buffer[0] = 0xFF;
        manager->buffer[1] = JPEG_EOI;
        manager->pub.next_input_byte = manager->buffer;
        manager->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    manager->pub.next_input_byte = manager->buffer;
    manager->pub.bytes_in_buffer = got;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* manager = reinterpret_cast<SourceManager*>(cinfo->src);
    if (count <= 0) return;
    auto n = static_cast<std::size_t>(count);
    if (n <= manager->pub.bytes_in_buffer) {
        manager->pub.next_input_byte += n;
        manager->pub.bytes_in_buffer -= n;
        return;
    }
    n -= manager->pub.bytes_in_buffer;
    manager->pub.bytes_in_buffer = 0;
    if (manager->source->Skip(n) != n) {
        if (manager->source->Failed())
            ExitWith(reinterpret_cast<j_common_ptr>(cinfo), manager->source->Failure().c_str(), ErrorKind::CannotRead);
        FillInputBuffer(cinfo);  // at the end: the warning above
    }
}

void InstallSource(jpeg_decompress_struct& cinfo, SourceManager& manager, ByteSource& source) {
    manager.source = &source;
    manager.pub.init_source = InitSource;
    manager.pub.fill_input_buffer = FillInputBuffer;
    manager.pub.skip_input_data = SkipInputData;
    manager.pub.resync_to_restart = jpeg_resync_to_restart;
    manager.pub.term_source = TermSource;
    manager.pub.bytes_in_buffer = 0;
    manager.pub.next_input_byte = nullptr;
    cinfo.src = &manager.pub;
}

// Counts the scans (SOS markers) of a JPEG up to `limit` + 1 by walking its marker segments and
// entropy-coded data, without decoding anything: linear in the file's size. Reads from the
// source's current position; damaged structure simply ends the count, the decoder judges it.
int CountScans(ByteSource& source, int limit, const std::string& name) {
    enum class State { Seek, Marker, Length1, Length2, Skip } state = State::Seek;
    int scans = 0;
    std::uint8_t marker = 0;
    std::uint32_t length = 0;
    std::uint64_t skip = 0;
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
        const std::size_t got = source.Read(chunk.data(), chunk.size());
        if (source.Failed()) throw Error(name, source.Failure(), ErrorKind::CannotRead);
        if (got == 0) return scans;
        const std::uint8_t* p = chunk.data();
        const std::uint8_t* end = p + got;
        while (p < end) {
            switch (state) {
            case State::Seek: {
                const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
                if (!ff) {
                    p = end;
                    break;
                }
                p = static_cast<const std::uint8_t*>(ff) + 1;
                state = State::Marker;
                break;
            }
            case State::Marker: {
                const std::uint8_t b = *p++;
                if (b == 0xFF) break;  // fill byte
                if (b == 0x00 || b == 0x01 || b == 0xD8 || (b >= 0xD0 && b <= 0xD7)) {
                    state = State::Seek;  // stuffed byte, restart marker: no segment follows
                } else if (b == 0xD9) {
                    return scans;  // end of image
                } else {
                    marker = b;
                    state = State::Length1;
                }
                break;
            }
            case State::Length1:
                length = static_cast<std::uint32_t>(*p++) << 8;
                state = State::Length2;
                break;
            case State::Length2:
                length |= *p++;
                if (marker == 0xDA && ++scans > limit) return scans;
                if (length < 2) return scans;
                skip = length - 2;
                state = skip > 0 ? State::Skip : State::Seek;
                break;
            case State::Skip: {
                const auto take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(skip, static_cast<std::uint64_t>(end - p)));
                p += take;
                skip -= take;
                if (skip == 0) state = State::Seek;
                break;
            }
            }
        }
    }
}

// Each scan of a progressive JPEG passes over the whole picture, and a small file can hold
// thousands of them; libjpeg-turbo's advice for untrusted input is a progress monitor that stops
// the decoder after a number of scans. Files that can be read twice are counted before decoding,
// so that one with too many scans costs a read, not hundreds of passes; the monitor guards the
// rest (pipes).
void LimitScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxJpegScans) return;
    char reason[64];  // no C++ objects with destructors here: the jump would skip them
    std::snprintf(reason, sizeof reason, "more than %d scans", kMaxJpegScans);
    ExitWith(cinfo, reason, ErrorKind::Unsupported);
}

// Adobe writes CMYK inverted (0 = full ink); plain CMYK files store ink directly.
void CmykToRgb(const std::uint8_t* cmyk, std::uint8_t* rgb, bool inverted) {
    const unsigned c = inverted ? cmyk[0] : 255u - cmyk[0];
    const unsigned m = inverted ? cmyk[1] : 255u - cmyk[1];
    const unsigned y = inverted ? cmyk[2] : 255u - cmyk[2];
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    rgb[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    rgb[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    rgb[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
}

// What the decoder keeps: which source rows and columns, and where they go.
struct SamplingPlan {
    std::vector<int> rows;
    std::vector<int> columns;
    bool identityColumns = true;
};

struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    SourceManager source;
    jpeg_progress_mgr progress;
    PictureData picture;
    SamplingPlan plan;
    std::vector<std::uint8_t> row;
    int outComponents = 0;
    bool cmyk = false;
    bool invertedCmyk = false;
    // The first Exif APP1 segment's payload, sized before decoding starts (the marker processor
    // runs inside libjpeg's frames, where nothing may allocate or throw), and what it says.
    std::vector<std::uint8_t> exif;
    bool sawExif = false;
    int exifOrientation = 1;
    // Set once the header is read: an APP1 met between scans comes too late to decide how the
    // picture is fitted, so it is ignored by every decode alike.
    bool headerRead = false;
};

// The marker's data comes from our source, which never suspends: at the end of the data it
// jumps out through the warning FillInputBuffer raises.
void TakeBytes(j_decompress_ptr cinfo, std::uint8_t* out, std::size_t count) {
    jpeg_source_mgr* src = cinfo->src;
    while (count > 0) {
        if (src->bytes_in_buffer == 0) (*src->fill_input_buffer)(cinfo);
        const std::size_t n = std::min(count, src->bytes_in_buffer);
        std::memcpy(out, src->next_input_byte, n);
        src->next_input_byte += n;
        src->bytes_in_buffer -= n;
        out += n;
        count -= n;
    }
}

// APP1 segments: the first that carries Exif is kept for its orientation, bounded by the
// segment's own 16-bit length; every other one is skipped unread.
boolean ReadApp1(j_decompress_ptr cinfo) {
    auto* s = static_cast<DecodeState*>(cinfo->client_data);
    std::uint8_t length[2];
    TakeBytes(cinfo, length, sizeof length);
    std::size_t remaining = static_cast<std::size_t>(length[0] << 8 | length[1]);
    remaining = remaining > 2 ? remaining - 2 : 0;
    if (!s->sawExif && !s->headerRead && remaining > 0) {
        const std::size_t kept = std::min(remaining, s->exif.size());
        TakeBytes(cinfo, s->exif.data(), kept);
        remaining -= kept;
        const ByteView payload(s->exif.data(), kept);
        static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
        if (kept >= sizeof kExif && std::memcmp(payload.data(), kExif, sizeof kExif) == 0) {
            s->sawExif = true;
            s->exifOrientation = ExifOrientation(payload);
        }
    }
    if (remaining > 0) (*cinfo->src->skip_input_data)(cinfo, static_cast<long>(remaining));
    return TRUE;
}

void CopySampledRow(DecodeState& s, const std::uint8_t* src, std::uint8_t* dst) {
    const std::size_t outBytes = s.picture.bitsPerPixel == 24 ? 3 : 1;
    const std::size_t inBytes = static_cast<std::size_t>(s.outComponents);
    for (const int column : s.plan.columns) {
        const std::uint8_t* p = src + static_cast<std::size_t>(column) * inBytes;
        if (s.cmyk) CmykToRgb(p, dst, s.invertedCmyk);
        else std::memcpy(dst, p, outBytes);
        dst += outBytes;
    }
}

// Runs inside the setjmp scope: no objects with destructors may be created here.
// libjpeg-turbo's jpeg_skip_scanlines gives other pixels than reading the same rows when a
// single-component picture declares sampling factors other than 1x1 (legal, and written by tools
// that drop the chroma of a 2x2 colour JPEG). Such files have their unwanted rows read and
// dropped instead.
bool SkippingIsExact(const jpeg_decompress_struct& cinfo) {
    if (cinfo.num_components == 1) return cinfo.comp_info[0].h_samp_factor == 1 && cinfo.comp_info[0].v_samp_factor == 1;
    // Colour: only where every component is upsampled by 1 or 2 each way (4:4:4, 4:2:2, 4:4:0,
    // 4:2:0). Other ratios (a 3 x 2 luma, found by fuzzing) go through libjpeg's generic upsampler,
    // after which skipped rows can change the rows that follow.
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const int h = cinfo.max_h_samp_factor / component.h_samp_factor;
        const int v = cinfo.max_v_samp_factor / component.v_samp_factor;
        if ((h != 1 && h != 2) || (v != 1 && v != 2) || cinfo.max_h_samp_factor % component.h_samp_factor != 0 ||
            cinfo.max_v_samp_factor % component.v_samp_factor != 0)
            return false;
    }
    return true;
}

void PassOverRows(DecodeState& s, JDIMENSION count) {
    if (SkippingIsExact(s.cinfo)) {
        jpeg_skip_scanlines(&s.cinfo, count);
        return;
    }
    JSAMPROW rowPointer = s.row.data();
    for (JDIMENSION i = 0; i < count; ++i)
        if (jpeg_read_scanlines(&s.cinfo, &rowPointer, 1) != 1) ERREXIT(&s.cinfo, JERR_INPUT_EMPTY);
}

void DecodeScanlines(DecodeState& s) {
    jpeg_decompress_struct& cinfo = s.cinfo;
    const std::size_t outBytes = s.picture.bitsPerPixel == 24 ? 3 : 1;
    const std::size_t targetStride = static_cast<std::size_t>(s.picture.width) * outBytes;
    const bool direct = s.plan.identityColumns && !s.cmyk;

    for (std::size_t y = 0; y < s.plan.rows.size(); ++y) {
        // Within the capacity reserved beforehand: no allocation, so nothing can throw here.
        s.picture.pixels.resize((y + 1) * targetStride);
        std::uint8_t* dst = s.picture.pixels.data() + y * targetStride;
        const auto sourceRow = static_cast<JDIMENSION>(s.plan.rows[y]);
        if (y > 0 && s.plan.rows[y] == s.plan.rows[y - 1]) {
            std::memcpy(dst, dst - targetStride, targetStride);
            continue;
        }
        if (cinfo.output_scanline < sourceRow) PassOverRows(s, sourceRow - cinfo.output_scanline);
        JSAMPROW rowPointer = direct ? dst : s.row.data();
        if (jpeg_read_scanlines(&cinfo, &rowPointer, 1) != 1) ERREXIT(&cinfo, JERR_INPUT_EMPTY);
        if (!direct) CopySampledRow(s, s.row.data(), dst);
    }
    // The rest is still read, not dropped: a file truncated below the last sampled row must fail
    // here just as it fails a full decode.
    if (cinfo.output_scanline < cinfo.output_height) PassOverRows(s, cinfo.output_height - cinfo.output_scanline);
    jpeg_finish_decompress(&cinfo);
}

void ConfigureOutput(DecodeState& s, const std::string& name, const Limits& limits, const FitFunction* fit) {
    jpeg_decompress_struct& cinfo = s.cinfo;
    // A multi-scan JPEG keeps coefficients for the whole picture however few rows are kept, so
    // its declared size is capped; a single-scan one decoded into a fitted picture holds only
    // that picture and one source row, and the cap applies to those.
    const bool heldWhole = fit == nullptr || jpeg_has_multiple_scans(&cinfo);
    if (heldWhole) CheckPixelLimit(name.c_str(), cinfo.image_width, cinfo.image_height, limits);
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        s.outComponents = 1;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo.out_color_space = JCS_RGB;
        s.outComponents = 3;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        s.outComponents = 4;
        s.cmyk = true;
        s.invertedCmyk = cinfo.saw_Adobe_marker;
        break;
    default:
        throw Error(name, "unsupported JPEG colour space with " + std::to_string(cinfo.num_components) + " components",
                    ErrorKind::Unsupported);
    }
    // Accurate integer DCT and smooth chroma upsampling, as other libjpeg-turbo programs decode.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;

    // The fit sees the picture as shown; the decoder reads it as stored. The shown picture's
    // nearest-pixel positions are turned into stored rows and columns (in stored order), so the
    // kept pixels, turned as the Exif orientation says, are exactly the shown picture resampled.
    const Orientation orientation = OrientationFor(s.exifOrientation);
    const PictureSize full{static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
    const PictureSize shown = ShownSize(full, orientation);
    const PictureSize target = fit ? ResampleTarget(shown, (*fit)(shown)) : shown;
    if (!heldWhole) {
        CheckPixelLimit(name.c_str(), static_cast<std::uint64_t>(target.width),
                        static_cast<std::uint64_t>(target.height), limits);
        CheckPixelLimit(name.c_str(), cinfo.image_width, 1, limits);
    }
    std::vector<int> columns = NearestSourcePositions(shown.width, target.width);
    std::vector<int> rows = NearestSourcePositions(shown.height, target.height);
    if (orientation.transposed) std::swap(columns, rows);
    const auto fromFarEdge = [](std::vector<int>& positions, int size) {
        std::reverse(positions.begin(), positions.end());
        for (int& p : positions) p = size - 1 - p;
    };
    if (orientation.flipColumns) fromFarEdge(columns, full.width);
    if (orientation.flipRows) fromFarEdge(rows, full.height);
    s.plan.identityColumns = columns.size() == static_cast<std::size_t>(full.width);
    s.plan.rows = std::move(rows);
    s.plan.columns = std::move(columns);

    PictureData& picture = s.picture;
    picture.width = static_cast<int>(s.plan.columns.size());
    picture.height = static_cast<int>(s.plan.rows.size());
    if (s.outComponents == 1) {
        picture.bitsPerPixel = 8;
        picture.palette = GrayRampPalette();
    } else {
        picture.bitsPerPixel = 24;
    }
    // Reserved, not filled: the pages are taken as decoded rows arrive, so a file that promises
    // more rows than it holds costs only the rows it has.
    picture.pixels.reserve(static_cast<std::size_t>(target.width) * target.height * (s.outComponents == 1 ? 1 : 3));
    s.row.resize(static_cast<std::size_t>(full.width) * s.outComponents);
}

}  // namespace

PictureData DecodeJpegPicture(ByteSource& source, const std::string& name, const Limits& limits,
                              const FitFunction* fit) {
    if (source.Position() == 0 && source.Rewind()) {
        const int scans = CountScans(source, kMaxJpegScans, name);
        if (!source.Rewind()) throw Error(name, source.Failure(), ErrorKind::CannotRead);
        if (scans > kMaxJpegScans)
            throw Error(name, "JPEG refused: more than " + std::to_string(kMaxJpegScans) + " scans",
                        ErrorKind::Unsupported);
    }
    DecodeState s{};
    s.exif.resize(65533);  // the most an APP1 segment holds
    s.cinfo.err = nullptr;
    InstallErrorManager(s.error);
    s.cinfo.err = &s.error.pub;
    jpeg_create_decompress(&s.cinfo);
    s.cinfo.client_data = &s;
    if (setjmp(s.error.jump)) {
        jpeg_destroy_decompress(&s.cinfo);
        const std::string reason = s.error.kind == ErrorKind::Damaged ? std::string("bad JPEG: ") + s.error.message
                                                                      : std::string("JPEG refused: ") + s.error.message;
        throw Error(name, s.error.kind == ErrorKind::CannotRead ? std::string(s.error.message) : reason, s.error.kind);
    }
    InstallSource(s.cinfo, s.source, source);
    s.progress.progress_monitor = LimitScans;
    s.cinfo.progress = &s.progress;
    jpeg_set_marker_processor(&s.cinfo, JPEG_APP0 + 1, ReadApp1);
    if (jpeg_read_header(&s.cinfo, TRUE) != JPEG_HEADER_OK) ERREXIT(&s.cinfo, JERR_NO_IMAGE);
    s.headerRead = true;
    try {
        ConfigureOutput(s, name, limits, fit);
    } catch (...) {
        jpeg_destroy_decompress(&s.cinfo);
        throw;
    }
    jpeg_start_decompress(&s.cinfo);
    DecodeScanlines(s);
    jpeg_destroy_decompress(&s.cinfo);
    Orient(s.picture, OrientationFor(s.exifOrientation));
    return std::move(s.picture);
}

namespace {

struct EncodeState {
    jpeg_compress_struct cinfo;
    ErrorManager error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* pixels = nullptr;
    bool gray = false;
};

}  // namespace

Bytes EncodeJpegPicture(const PictureData& picture, const std::string& name, int quality) {
    // Everything the jump may come back to lives in `s`, in memory, not in registers.
    EncodeState s{};
    s.gray = Picture(picture).HasGrayRampPalette();
    if (!s.gray && picture.bitsPerPixel != 24) s.rgb = Picture(picture).ToRgbImage().samples;
    s.pixels = s.gray || picture.bitsPerPixel == 24 ? picture.pixels.data() : s.rgb.data();
    Bytes out;

    InstallErrorManager(s.error);
    s.cinfo.err = &s.error.pub;
    jpeg_create_compress(&s.cinfo);
    if (setjmp(s.error.jump)) {
        jpeg_destroy_compress(&s.cinfo);
        std::free(s.buffer);
        throw Error(name, std::string("cannot write JPEG: ") + s.error.message, ErrorKind::CannotWrite);
    }
    jpeg_mem_dest(&s.cinfo, &s.buffer, &s.size);
    s.cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    s.cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    s.cinfo.input_components = s.gray ? 1 : 3;
    s.cinfo.in_color_space = s.gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    jpeg_start_compress(&s.cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * (s.gray ? 1 : 3);
    while (s.cinfo.next_scanline < s.cinfo.image_height) {
        auto row = const_cast<JSAMPROW>(s.pixels + s.cinfo.next_scanline * stride);
        jpeg_write_scanlines(&s.cinfo, &row, 1);
    }
    jpeg_finish_compress(&s.cinfo);
    jpeg_destroy_compress(&s.cinfo);
    out.assign(s.buffer, s.buffer + s.size);
    std::free(s.buffer);
    return out;
}

}  // namespace ostrel::picture_codecs
