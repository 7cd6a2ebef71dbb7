#include "bench/quality/codecs.h"

#include "bench/quality/codestream_parts.h"

#include "bench/openjpeg_memory.h"
#include "bench/quality/metrics.h"
#include "pipeline/pipeline.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/transcode.h"
#ifdef OSTREL_HAVE_AV1
#include "engine/av1/av1_trial.h"
#endif

#include <avif/avif.h>
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace ostrel::quality {

double TimeMs(const std::function<void()>& run) {
    // The calling thread's processor time: with -j the wall clock would also count the neighbours.
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    run();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
}

std::optional<int> LargestFitting(int lo, int hi, std::uint64_t target, const std::function<std::uint64_t(int)>& make) {
    if (make(lo) > target) return std::nullopt;
    if (make(hi) <= target) return hi;
    while (hi - lo > 1) {  // lo fits, hi does not
        const int middle = lo + (hi - lo) / 2;
        (make(middle) <= target ? lo : hi) = middle;
    }
    return lo;
}

namespace {

void SetParts(Encoded& e, ByteView codestream) {
    const CodestreamParts parts = SplitCodestream(codestream);
    e.headerBytes = parts.header;
    e.packetBytes = parts.packets;
}

std::uint64_t RawSize(const Image& picture) {
    return std::uint64_t(picture.width) * picture.height * picture.components;
}

Image Blank(const Image& shape) {
    Image out = shape;
    std::fill(out.samples.begin(), out.samples.end(), 0);
    return out;
}

// Three equal components from one: how a gray picture meets a codec that codes colour only.
Image ExpandGray(const Image& gray) {
    Image out;
    out.width = gray.width;
    out.height = gray.height;
    out.components = 3;
    out.samples.reserve(gray.samples.size() * 3);
    for (std::uint8_t v : gray.samples) out.samples.insert(out.samples.end(), {v, v, v});
    return out;
}

// ---------------------------------------------------------------------------------------------
// Ours, as the product writes it: the desktop sequence with the rate searched for the compact
// file closest under the target. The product reads and fits the picture itself; the benchmark
// checks that it fitted the same picture that the peers get.

// The desktop sequence's request for `subject` at `target`, its outputs thrown away.
CompressionRequest ProductRequest(const Subject& subject, std::uint64_t target) {
    CompressionRequest request;
    request.picturePath = subject.sourcePath;
    request.compactPath = "/dev/null";
    request.resultPath = "/dev/null";
    request.targetBytes = static_cast<std::int32_t>(target);
    request.maxHeight = subject.maxHeight;
    request.maxWidth = subject.maxWidth;
    return request;
}

// Our files' packet bytes by subject and target, for the equal-packet OpenJPEG rows: recorded by
// the codec they are matched with (ours in colour, ours-1c in gray) when it runs first, so that
// they do not encode it again, and by OurPacketBytes otherwise.
std::mutex ourPacketsLock;
std::map<std::pair<const Subject*, std::uint64_t>, std::optional<std::uint64_t>> ourPackets;

void RememberPackets(const Subject& subject, std::uint64_t target, std::uint64_t packets) {
    const std::lock_guard<std::mutex> lock(ourPacketsLock);
    ourPackets[{&subject, target}] = packets;
}

std::optional<Encoded> Ours(const Subject& subject, std::uint64_t target) {
    CompressionRequest request = ProductRequest(subject, target);
    request.searchRate = true;
    const CompressionReport report = subject.gray ? CompressInGray(request) : CompressInColor(request);
    const Image expected = subject.gray ? ExpandGray(subject.fitted) : subject.fitted;
    if (report.encoding.picture.width != expected.width || report.encoding.picture.height != expected.height ||
        report.encoding.picture.samples != expected.samples)
        throw Error(subject.sourcePath, "the product fitted another picture than the benchmark did");
    if (report.encoding.compact.size() > target) return std::nullopt;

    Encoded e;
    e.file = report.encoding.compact;
    e.bytes = e.file.size();
    e.decoded = subject.gray ? Component(report.decoded, 0) : report.decoded;
    e.setting = report.encoding.rateOption;
    Bytes again;
    e.encodeMs = TimeMs([&] {
        again = ShrinkCodestream(EncodeCodestream(report.encoding.picture, EncodeOptions{report.encoding.rate}));
    });
    if (again != e.file) throw Error(subject.sourcePath, "the product's encoder gave other bytes the second time");
    e.decodeMs = TimeMs([&] { DecodeCompact(e.file, "compact"); });
    SetParts(e, RestoreCodestream(e.file));
    if (!subject.gray) RememberPackets(subject, target, e.packetBytes);
    return e;
}

// Ours on the gray picture as one component (the compact file's gray kind), which the product's
// gray sequence does not use: it codes three equal components.
std::optional<Encoded> OursOneComponent(const Subject& subject, std::uint64_t target) {
    const Image& picture = subject.fitted;
    const std::uint64_t raw = RawSize(picture);
    const auto rateFor = [&](int budget) { return (double(budget) + 0.5) / double(raw); };
    const auto make = [&](int budget) {
        return ShrinkCodestream(EncodeCodestream(picture, EncodeOptions{rateFor(budget)}));
    };
    const auto best = LargestFitting(0, int(raw + 1), target, [&](int budget) { return make(budget).size(); });
    if (!best) return std::nullopt;
    Encoded e;
    e.encodeMs = TimeMs([&] { e.file = make(*best); });
    e.bytes = e.file.size();
    e.decodeMs = TimeMs([&] { e.decoded = DecodeCompact(e.file, "compact"); });
    e.setting = "budget=" + std::to_string(*best);
    SetParts(e, RestoreCodestream(e.file));
    RememberPackets(subject, target, e.packetBytes);
    return e;
}

// The packet bytes of our file at `target`, which the equal-packet OpenJPEG rows may spend: in
// colour the product's file, in gray the one-component file (OpenJPEG codes gray as one component
// too). Nothing when ours has no file there.
std::optional<std::uint64_t> OurPacketBytes(const Subject& subject, std::uint64_t target) {
    const auto key = std::make_pair(&subject, target);
    {
        const std::lock_guard<std::mutex> lock(ourPacketsLock);
        if (const auto it = ourPackets.find(key); it != ourPackets.end()) return it->second;
    }
    const std::optional<Encoded> ours = subject.gray ? OursOneComponent(subject, target) : Ours(subject, target);
    const std::optional<std::uint64_t> packets = ours ? std::optional(ours->packetBytes) : std::nullopt;
    const std::lock_guard<std::mutex> lock(ourPacketsLock);
    return ourPackets[key] = packets;
}

#ifdef OSTREL_HAVE_AV1
// ---------------------------------------------------------------------------------------------
// The AV1 kind, as `ostrel-cli compress --kind av1` writes it: the desktop sequence with the AV1
// kind, whose encoder searches libaom's quantizer for the largest compact file within the target
// (in gray the monochrome kind, one component). The bytes counted are the compact file's. Its
// encode time is the whole search, since that is what the user waits for; the quantizer search is
// the product's own and not the benchmark's.

std::optional<Encoded> Av1(const Subject& subject, std::uint64_t target, int effort) {
    CompressionRequest request = ProductRequest(subject, target);
    request.kind = CompactKind::Av1;
    request.effort = effort;
    CompressionReport report;
    try {
        report = subject.gray ? CompressInGray(request) : CompressInColor(request);
    } catch (const Error& e) {
        // The encoder's refusal of a budget below its smallest file is "none fits"; anything else
        // is a fault the run must stop on. The refusal has no kind of its own, only its words.
        if (std::string(e.what()).find("no AV1 file of this picture fits") != std::string::npos) return std::nullopt;
        throw;
    }
    const Image& picture = report.encoding.picture;
    if (picture.width != subject.fitted.width || picture.height != subject.fitted.height ||
        picture.samples != subject.fitted.samples)
        throw Error(subject.sourcePath, "the product fitted another picture than the benchmark did");

    Encoded e;
    e.file = report.encoding.compact;
    e.bytes = e.file.size();
    e.decoded = report.decoded;
    av1::EncodeReport search;
    Bytes again;
    e.encodeMs = TimeMs([&] { again = av1::EncodeCompact(picture, target, &search, effort); });
    if (again != e.file) throw Error(subject.sourcePath, "the AV1 encoder gave other bytes the second time");
    e.decodeMs = TimeMs([&] { DecodeCompact(e.file, "compact"); });
    e.setting = "qindex=" + std::to_string(search.qindex) + " encodes=" + std::to_string(search.encodes);
    return e;
}

// The AV1 kind's search with another colour coding (4:2:0 YCbCr, or RGB coded directly), counted
// as a compact file of that coding would be: the 5-byte header and the frame OBU's payload. These
// only measure whether the kind should have coded colour another way; they search as effort 1
// does (beside `av1-e1`), as when they were measured.
std::optional<Encoded> Av1Coding(const Subject& subject, std::uint64_t target, av1::ColourCoding coding) {
    av1::CodingTrial trial;
    Encoded e;
    try {
        e.encodeMs = TimeMs([&] { trial = av1::EncodeTrial(subject.fitted, target, coding, kFastestEffort); });
    } catch (const Error& error) {
        if (std::string(error.what()).find("no AV1 file of this picture fits") != std::string::npos)
            return std::nullopt;
        throw;
    }
    e.file = trial.unit;
    e.bytes = trial.bytes;
    e.decodeMs = TimeMs([&] { e.decoded = av1::DecodeTrial(trial); });
    e.setting = "qindex=" + std::to_string(trial.report.qindex) + " encodes=" + std::to_string(trial.report.encodes);
    return e;
}
#endif

// ---------------------------------------------------------------------------------------------
// OpenJPEG with its own main header, in the format's profile (5/3, 64x64 blocks, one layer, LRCP,
// colour transform) or with the 9/7 wavelet that the format cannot hold. Its codestream is
// counted as the compact file it would make: 120 bytes shorter.

using bench::OpjCodec;
using bench::OpjImage;
using bench::OpjMemory;
using bench::OpjMemoryStream;
using bench::OpjStream;
using bench::Silence;

Bytes OpenJpegEncode(const Image& picture, int dataBytes, bool irreversible) {
    OpjImage image = bench::OpjImageOf(picture);
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    // Five decomposition levels where both sides allow them, as the format has.
    int levels = 5;
    while (levels > 0 && (std::min(picture.width, picture.height) >> levels) < 1) --levels;
    cp.numresolution = levels + 1;
    cp.cblockw_init = cp.cblockh_init = 64;
    cp.prog_order = OPJ_LRCP;
    cp.irreversible = irreversible ? 1 : 0;
    cp.tcp_mct = picture.components == 3 ? 1 : 0;
    cp.cp_disto_alloc = 1;
    cp.tcp_rates[0] = static_cast<float>(double(RawSize(picture)) / std::max(1, dataBytes));
    char noComment[] = "";
    cp.cp_comment = noComment;
    return bench::OpjCompress(cp, image.get());
}

Image OpenJpegDecode(const Bytes& codestream, const Image& shape) {
    OpjMemory in{codestream, 0};
    OpjStream stream = OpjMemoryStream(in, true);
    OpjCodec codec(opj_create_decompress(OPJ_CODEC_J2K), opj_destroy_codec);
    Silence(codec.get());
    opj_dparameters_t dp;
    opj_set_default_decoder_parameters(&dp);
    opj_image_t* raw = nullptr;
    if (!opj_setup_decoder(codec.get(), &dp) || !opj_read_header(stream.get(), codec.get(), &raw))
        throw Error("", "OpenJPEG cannot read its own codestream");
    OpjImage image(raw, opj_image_destroy);
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()) ||
        int(image->numcomps) != shape.components)
        throw Error("", "OpenJPEG cannot decode its own codestream");
    Image out = shape;
    const std::size_t pixels = std::size_t(shape.width) * shape.height;
    for (int c = 0; c < shape.components; ++c)
        for (std::size_t i = 0; i < pixels; ++i)
            out.samples[i * shape.components + c] =
                static_cast<std::uint8_t>(std::clamp(image->comps[c].data[i], 0, 255));
    return out;
}

std::uint64_t Counted(const Bytes& codestream) {
    return codestream.size() > kShrinkSavings ? codestream.size() - kShrinkSavings : 0;
}

// OpenJPEG's best file whose `measure` is at most `limit`: the counted bytes against the target,
// or the packet bytes against ours.
std::optional<Encoded> OpenJpegWithin(const Subject& subject, std::uint64_t limit, bool irreversible,
                                      const std::function<std::uint64_t(const Bytes&)>& measure) {
    const Image& picture = subject.fitted;
    // The rate is searched as the data bytes it asks for. OpenJPEG overshoots the small ones, and
    // not monotonically, and undershoots others by whole coding passes, so a plain halving up to
    // the limit could stop far below it: start from twice the limit, step down by each overshoot
    // until a file fits, then halve the gap above it.
    const auto fits = [&](int data) { return measure(OpenJpegEncode(picture, data, irreversible)) <= limit; };
    int bad = 2 * int(limit + kShrinkSavings) + 1, data = bad - 1;
    std::optional<int> best;
    for (int attempt = 0; attempt < 16 && data >= 1 && !best; ++attempt) {
        const std::uint64_t size = measure(OpenJpegEncode(picture, data, irreversible));
        if (size <= limit) best = data;
        else bad = data, data -= int(std::max<std::uint64_t>(1, size - limit));
    }
    if (!best) return std::nullopt;
    while (bad - *best > 1) {
        const int middle = *best + (bad - *best) / 2;
        if (fits(middle)) best = middle;
        else bad = middle;
    }
    Encoded e;
    e.encodeMs = TimeMs([&] { e.file = OpenJpegEncode(picture, *best, irreversible); });
    e.bytes = Counted(e.file);
    e.decodeMs = TimeMs([&] { e.decoded = OpenJpegDecode(e.file, picture); });
    char setting[48];
    std::snprintf(setting, sizeof setting, "r=%.4f", double(RawSize(picture)) / *best);
    e.setting = setting;
    SetParts(e, e.file);
    return e;
}

std::optional<Encoded> OpenJpeg(const Subject& subject, std::uint64_t target, bool irreversible) {
    return OpenJpegWithin(subject, target, irreversible, Counted);
}

// OpenJPEG given the packet bytes of our file at the same target: the same data, each encoder
// with its own header. Its setting names the packet bytes it was given.
std::optional<Encoded> OpenJpegEqualPackets(const Subject& subject, std::uint64_t target, bool irreversible) {
    const std::optional<std::uint64_t> packets = OurPacketBytes(subject, target);
    if (!packets) return std::nullopt;
    std::optional<Encoded> e = OpenJpegWithin(
        subject, *packets, irreversible, [](const Bytes& codestream) { return SplitCodestream(codestream).packets; });
    if (e) e->setting += " packets<=" + std::to_string(*packets);
    return e;
}

// ---------------------------------------------------------------------------------------------
// WebP (lossy, method 6), quality searched in steps of 0.1. A gray picture goes in as three equal
// channels and is scored on green, the channel nearest the luma it was coded as.

Bytes WebPEncodeAt(const Image& rgb, float quality) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) throw Error("", "libwebp version mismatch");
    config.quality = quality;
    config.method = 6;
    picture.width = rgb.width;
    picture.height = rgb.height;
    picture.use_argb = 0;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPPictureImportRGB(&picture, rgb.samples.data(), rgb.width * 3) && WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    Bytes out(writer.mem, writer.mem + (ok ? writer.size : 0));
    WebPMemoryWriterClear(&writer);
    if (!ok) throw Error("", "libwebp could not encode the picture");
    return out;
}

std::optional<Encoded> WebP(const Subject& subject, std::uint64_t target) {
    const Image rgb = subject.gray ? ExpandGray(subject.fitted) : subject.fitted;
    const auto quality = [](int tenths) { return float(tenths) / 10.0f; };
    const auto best = LargestFitting(0, 1000, target, [&](int q) { return WebPEncodeAt(rgb, quality(q)).size(); });
    if (!best) return std::nullopt;
    Encoded e;
    e.encodeMs = TimeMs([&] { e.file = WebPEncodeAt(rgb, quality(*best)); });
    e.bytes = e.file.size();
    Image decoded = Blank(rgb);
    e.decodeMs = TimeMs([&] {
        if (!WebPDecodeRGBInto(e.file.data(), e.file.size(), decoded.samples.data(), decoded.samples.size(),
                               rgb.width * 3))
            throw Error("", "libwebp cannot decode its own file");
    });
    e.decoded = subject.gray ? Component(decoded, 1) : decoded;
    e.setting = "q=" + std::to_string(*best / 10) + "." + std::to_string(*best % 10);
    return e;
}

// ---------------------------------------------------------------------------------------------
// AVIF through libavif with libaom at speed 0, one quantizer for the whole picture, full range;
// gray pictures as monochrome (4:0:0). libavif picks its decoder (dav1d when present).

// File sizes by subject, pixel format and searched parameter.
std::mutex avifSizesLock;
std::map<std::tuple<const Subject*, int, int>, std::uint64_t> avifSizes;

using AvifImagePtr = std::unique_ptr<avifImage, void (*)(avifImage*)>;

AvifImagePtr AvifSource(const Image& picture, avifPixelFormat format) {
    AvifImagePtr image(avifImageCreate(uint32_t(picture.width), uint32_t(picture.height), 8, format), avifImageDestroy);
    image->yuvRange = AVIF_RANGE_FULL;
    if (format == AVIF_PIXEL_FORMAT_YUV400) {
        avifImageAllocatePlanes(image.get(), AVIF_PLANES_YUV);
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(image->yuvPlanes[AVIF_CHAN_Y] + std::size_t(y) * image->yuvRowBytes[AVIF_CHAN_Y],
                        picture.row(y), std::size_t(picture.width));
        return image;
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.pixels = const_cast<std::uint8_t*>(picture.samples.data());
    rgb.rowBytes = uint32_t(picture.width * 3);
    if (avifImageRGBToYUV(image.get(), &rgb) != AVIF_RESULT_OK) throw Error("", "libavif cannot convert the picture");
    return image;
}

Bytes AvifEncodeAt(const avifImage& source, int quantizer, int speed) {
    std::unique_ptr<avifEncoder, void (*)(avifEncoder*)> encoder(avifEncoderCreate(), avifEncoderDestroy);
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->speed = speed;
    encoder->maxThreads = 1;
    encoder->minQuantizer = encoder->maxQuantizer = quantizer;
    avifRWData output = AVIF_DATA_EMPTY;
    if (avifEncoderWrite(encoder.get(), &source, &output) != AVIF_RESULT_OK)
        throw Error("", "libavif could not encode the picture");
    Bytes out(output.data, output.data + output.size);
    avifRWDataFree(&output);
    return out;
}

Image AvifDecode(const Bytes& file, const Image& shape) {
    std::unique_ptr<avifDecoder, void (*)(avifDecoder*)> decoder(avifDecoderCreate(), avifDecoderDestroy);
    decoder->maxThreads = 1;
    AvifImagePtr image(avifImageCreateEmpty(), avifImageDestroy);
    if (avifDecoderReadMemory(decoder.get(), image.get(), file.data(), file.size()) != AVIF_RESULT_OK ||
        int(image->width) != shape.width || int(image->height) != shape.height)
        throw Error("", "libavif cannot decode its own file");
    Image out = shape;
    if (shape.components == 1) {
        for (int y = 0; y < shape.height; ++y)
            std::memcpy(out.row(y), image->yuvPlanes[AVIF_CHAN_Y] + std::size_t(y) * image->yuvRowBytes[AVIF_CHAN_Y],
                        std::size_t(shape.width));
        return out;
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.pixels = out.samples.data();
    rgb.rowBytes = uint32_t(shape.width * 3);
    if (avifImageYUVToRGB(image.get(), &rgb) != AVIF_RESULT_OK)
        throw Error("", "libavif cannot convert its own picture");
    return out;
}

std::optional<Encoded> Avif(const Subject& subject, std::uint64_t target, avifPixelFormat colourFormat) {
    const avifPixelFormat format = subject.gray ? AVIF_PIXEL_FORMAT_YUV400 : colourFormat;
    const AvifImagePtr source = AvifSource(subject.fitted, format);
    // Quality grows as the quantizer falls: the parameter searched is 63 - quantizer. The targets
    // of one picture share their tries, which at speed 0 are most of the benchmark's time.
    const auto best = LargestFitting(0, 63, target, [&](int p) {
        const auto key = std::make_tuple(&subject, int(format), p);
        {
            const std::lock_guard<std::mutex> lock(avifSizesLock);
            if (const auto it = avifSizes.find(key); it != avifSizes.end()) return it->second;
        }
        const std::uint64_t size = AvifEncodeAt(*source, 63 - p, subject.avifSpeed).size();
        const std::lock_guard<std::mutex> lock(avifSizesLock);
        return avifSizes[key] = size;
    });
    if (!best) return std::nullopt;
    Encoded e;
    e.encodeMs =
        TimeMs([&] { e.file = AvifEncodeAt(*AvifSource(subject.fitted, format), 63 - *best, subject.avifSpeed); });
    e.bytes = e.file.size();
    e.decodeMs = TimeMs([&] { e.decoded = AvifDecode(e.file, subject.fitted); });
    e.setting = "qp=" + std::to_string(63 - *best) + " speed=" + std::to_string(subject.avifSpeed);
    return e;
}

// ---------------------------------------------------------------------------------------------
// JPEG through libjpeg-turbo: quality searched, Huffman tables optimised, no JFIF marker (it
// carries nothing a decoder needs); in colour the better of 4:2:0 and 4:4:4.

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1); }

Bytes JpegEncodeAt(const Image& picture, int quality, bool subsampled) {
    jpeg_compress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(errors.back)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw Error("", "libjpeg could not encode the picture");
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(picture.width);
    info.image_height = JDIMENSION(picture.height);
    info.input_components = picture.components;
    info.in_color_space = picture.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    info.write_JFIF_header = FALSE;
    if (picture.components == 3) {
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = subsampled ? 2 : 1;
        for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.row(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Image JpegDecode(const Bytes& file, const Image& shape) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFail;
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        throw Error("", "libjpeg cannot decode its own file");
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = shape.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    Image out = shape;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.row(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

std::optional<Encoded> Jpeg(const Subject& subject, std::uint64_t target) {
    const Image& picture = subject.fitted;
    std::optional<Encoded> chosen;
    double chosenPsnr = -1;
    for (bool subsampled : {true, false}) {
        if (picture.components == 1 && !subsampled) continue;
        const auto best =
            LargestFitting(1, 100, target, [&](int q) { return JpegEncodeAt(picture, q, subsampled).size(); });
        if (!best) continue;
        Encoded e;
        e.encodeMs = TimeMs([&] { e.file = JpegEncodeAt(picture, *best, subsampled); });
        e.bytes = e.file.size();
        e.decodeMs = TimeMs([&] { e.decoded = JpegDecode(e.file, picture); });
        e.setting = "q=" + std::to_string(*best) + (picture.components == 1 ? "" : subsampled ? " 4:2:0" : " 4:4:4");
        const double psnr = Psnr(picture, e.decoded);
        if (psnr > chosenPsnr) chosen = std::move(e), chosenPsnr = psnr;
    }
    return chosen;
}

}  // namespace

const std::vector<Codec>& Codecs() {
    static const std::vector<Codec> codecs = {
        {"ours", true, true, Ours},
        {"ours-1c", false, true, OursOneComponent},
#ifdef OSTREL_HAVE_AV1
        // The encoder's effort levels: `av1` is the programs' default.
        {"av1-e1", true, true, [](const Subject& s, std::uint64_t t) { return Av1(s, t, kFastestEffort); }},
        {"av1", true, true, [](const Subject& s, std::uint64_t t) { return Av1(s, t, kDefaultEffort); }},
        {"av1-e3", true, true, [](const Subject& s, std::uint64_t t) { return Av1(s, t, kBestEffort); }},
        {"av1-420", true, false,
         [](const Subject& s, std::uint64_t t) { return Av1Coding(s, t, av1::ColourCoding::Ycbcr420); }},
        {"av1-rgb", true, false,
         [](const Subject& s, std::uint64_t t) { return Av1Coding(s, t, av1::ColourCoding::Rgb); }},
#endif
        {"openjpeg", true, true, [](const Subject& s, std::uint64_t t) { return OpenJpeg(s, t, false); }},
        {"openjpeg-9/7", true, true, [](const Subject& s, std::uint64_t t) { return OpenJpeg(s, t, true); }},
        {"openjpeg-pkt", true, true,
         [](const Subject& s, std::uint64_t t) { return OpenJpegEqualPackets(s, t, false); }, false},
        {"openjpeg-9/7-pkt", true, true,
         [](const Subject& s, std::uint64_t t) { return OpenJpegEqualPackets(s, t, true); }, false},
        {"webp", true, true, WebP},
        {"avif-444", true, false,
         [](const Subject& s, std::uint64_t t) { return Avif(s, t, AVIF_PIXEL_FORMAT_YUV444); }},
        {"avif-420", true, false,
         [](const Subject& s, std::uint64_t t) { return Avif(s, t, AVIF_PIXEL_FORMAT_YUV420); }},
        {"avif-400", false, true,
         [](const Subject& s, std::uint64_t t) { return Avif(s, t, AVIF_PIXEL_FORMAT_YUV400); }},
        {"jpeg", true, true, Jpeg},
    };
    return codecs;
}

}  // namespace ostrel::quality
