// Tier-1 benchmark: the code-block coder alone, over the code-blocks of photographs after the
// colour transform and the 5-level 5/3 wavelet (the mix the encoder meets), in nanoseconds per
// coefficient for coding (passes, MQ coder, truncation lengths, distortion) and for decoding
// every pass, beside OpenJPEG's whole lossless encode of the same picture (colour transform,
// wavelet, tier-1 of every pass, tier-2) as the yardstick. Times are the median of the thread's
// CPU time, which a busy machine disturbs less than the clock on the wall.
//
//   build/bin/tier1_bench [BMP ...]      (default: the repository's 24-bit photographs)
#include "engine/bmp.h"
#include "engine/file_io.h"
#include "engine/j2k/block_coder.h"
#include "engine/j2k/colour_transform.h"
#include "engine/j2k/wavelet.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

using namespace ostrel;
using namespace ostrel::j2k;

namespace {

double MedianMilliseconds(int repeats, const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        timespec a, b;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        run();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        times.push_back((static_cast<double>(b.tv_sec - a.tv_sec) * 1e3) +
                        static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// OpenJPEG's lossless encode of the same samples in the same profile, into memory.
std::size_t OpenJpegLossless(const std::vector<std::uint8_t>& samples, int width, int height, int components) {
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    parameters.numresolution = 6;
    parameters.cblockw_init = parameters.cblockh_init = 64;
    parameters.prog_order = OPJ_LRCP;
    parameters.tcp_mct = components == 3 ? 1 : 0;
    std::vector<opj_image_cmptparm_t> cp(static_cast<std::size_t>(components));
    for (auto& c : cp) {
        c = {};
        c.dx = c.dy = 1;
        c.w = static_cast<OPJ_UINT32>(width);
        c.h = static_cast<OPJ_UINT32>(height);
        c.prec = 8;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(components), cp.data(),
                                          components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (int c = 0; c < components; ++c)
        for (std::size_t i = 0; i < pixels; ++i) image->comps[c].data[i] = samples[i * components + c];
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    struct Sink {
        std::vector<std::uint8_t> bytes;
    } sink;
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        auto* s = static_cast<Sink*>(user);
        s->bytes.insert(s->bytes.end(), static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + n);
        return n;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
        auto* s = static_cast<Sink*>(user);
        s->bytes.resize(s->bytes.size() + static_cast<std::size_t>(n));
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T, void*) -> OPJ_BOOL { return OPJ_FALSE; });
    opj_start_compress(codec, image, stream);
    opj_encode(codec, stream);
    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return sink.bytes.size();
}

struct BlockRef {
    const std::int32_t* at;
    std::size_t stride;
    int width, height;
    Band band;
};

struct Transformed {
    int width = 0, height = 0, components = 0;
    std::vector<std::uint8_t> samples;
    std::vector<std::vector<std::int32_t>> planes;
    std::vector<BlockRef> blocks;
    std::size_t coefficients = 0;
};

Transformed Transform(const Image& image, int width, int height) {
    Transformed t;
    t.width = width;
    t.height = height;
    t.components = image.components;
    // The middle width x height of the picture, as the handheld program's pictures are cut.
    std::vector<std::uint8_t> samples;
    const int left = (image.width - width) / 2, top = (image.height - height) / 2;
    for (int y = top; y < top + height; ++y) {
        const std::uint8_t* row = image.row(y) + left * image.components;
        samples.insert(samples.end(), row, row + width * image.components);
    }
    t.samples = samples;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    t.planes.assign(static_cast<std::size_t>(image.components), std::vector<std::int32_t>(pixels));
    std::vector<std::int32_t*> planes;
    for (auto& p : t.planes) planes.push_back(p.data());
    ForwardDcShiftAndColourTransform(samples.data(), pixels, image.components, planes.data());
    for (auto& p : t.planes) ForwardWavelet(p.data(), static_cast<std::size_t>(width), width, height);
    for (auto& p : t.planes)
        for (const Subband& s : Subbands(width, height))
            for (int y = 0; y < s.height; y += 64)
                for (int x = 0; x < s.width; x += 64) {
                    const int bw = std::min(64, s.width - x), bh = std::min(64, s.height - y);
                    t.blocks.push_back({p.data() + static_cast<std::size_t>(s.y0 + y) * width + s.x0 + x,
                                        static_cast<std::size_t>(width), bw, bh, s.band});
                    t.coefficients += static_cast<std::size_t>(bw) * bh;
                }
    return t;
}

void Run(const std::string& name, const Transformed& t) {
    CodeBlockEncoder encoder;
    std::vector<CodedBlock> coded(t.blocks.size());
    const double encodeMs = MedianMilliseconds(15, [&] {
        for (std::size_t i = 0; i < t.blocks.size(); ++i) {
            const BlockRef& b = t.blocks[i];
            encoder.Encode(b.at, b.stride, b.width, b.height, b.band, coded[i]);
        }
    });
    // What a low budget pays when the coder stops above the three lowest bit-planes.
    const double topMs = MedianMilliseconds(15, [&] {
        for (std::size_t i = 0; i < t.blocks.size(); ++i) {
            const BlockRef& b = t.blocks[i];
            encoder.Encode(b.at, b.stride, b.width, b.height, b.band, coded[i], 3);
        }
    });
    for (std::size_t i = 0; i < t.blocks.size(); ++i) {
        const BlockRef& b = t.blocks[i];
        encoder.Encode(b.at, b.stride, b.width, b.height, b.band, coded[i]);
    }
    std::size_t bytes = 0, passes = 0;
    for (const CodedBlock& c : coded) {
        bytes += c.codeword.size();
        passes += c.passes.size();
    }
    std::vector<std::int32_t> out(64 * 64);
    const double decodeMs = MedianMilliseconds(5, [&] {
        for (std::size_t i = 0; i < t.blocks.size(); ++i) {
            const BlockRef& b = t.blocks[i];
            DecodeCodeBlock(coded[i].codeword.data(), coded[i].codeword.size(), coded[i].bitPlanes,
                            static_cast<int>(coded[i].passes.size()), b.width, b.height, b.band, out.data(), 64);
        }
    });
    std::size_t openJpegBytes = 0;
    const double openJpegMs =
        MedianMilliseconds(5, [&] { openJpegBytes = OpenJpegLossless(t.samples, t.width, t.height, t.components); });
    const double n = static_cast<double>(t.coefficients);
    std::printf(
        "%s %dx%d, %d components: %zu blocks, %zu passes, %zu bytes\n"
        "  tier-1 encode %7.2f ms %6.2f ns/coefficient (down to plane 3: %6.2f ms) | decode %7.2f ms %6.2f "
        "ns/coefficient | OpenJPEG whole lossless encode %7.2f ms (%zu bytes)\n",
        name.c_str(), t.width, t.height, t.components, t.blocks.size(), passes, bytes, encodeMs, encodeMs * 1e6 / n,
        topMs, decodeMs, decodeMs * 1e6 / n, openJpegMs, openJpegBytes);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
    if (files.empty()) {
        const std::string data = OSTREL_BENCH_DATA;
        files = {data + "/skimage-chelsea-rgb24.bmp", data + "/imagemagick-rose-rgb24.bmp"};
    }
    for (const std::string& file : files) {
        const Image image = DecodeBmp(ReadWholeFile(file), file);
        const std::string name = file.substr(file.find_last_of('/') + 1);
        Run(name, Transform(image, image.width, image.height));
        if (image.width >= 320 && image.height >= 240) Run(name + " (320x240 crop)", Transform(image, 320, 240));
    }
    return 0;
}
