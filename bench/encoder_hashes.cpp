// Hashes of the encoder's output over a broad corpus, to show a refactoring changes no byte: run
// it before and after and compare the files. The bundled BMPs and a noise picture, resized
// (nearest pixel) from 1x1 to 451x300, gray and colour, at budgets around the empty layer, at
// 300 / 600 / 1200 / 2400 bytes, lossless, and at rates 0.005 / 0.023 / 0.1. Each line hashes the
// codestream, the predicted picture and the lossless flag; the TOTAL line hashes them all.
//
// The AV1 section (in builds with the AV1 kinds) does the same for the AV1 compact files: the same
// pictures at fewer sizes, gray and colour, at 300 / 600 / 1200 / 2400 bytes and at a target too
// small for any file. Each line hashes the compact file, its decoded picture and the qindex, or
// the refusal's text; the AV1-TOTAL line hashes them all. The cases run on up to six cores; the
// lines come out in case order. The section is printed for each effort of the AV1 encoder: effort
// 1's (lines "av1 ...", AV1-TOTAL) is the search as it was before the effort levels, byte for
// byte; efforts 2 and 3 follow (lines "av1-e2 ...", "av1-e3 ...", AV1-E2-TOTAL, AV1-E3-TOTAL).
// `--av1-effort N` prints one section only: the three take about 5 minutes on six cores, effort
// 3's most of it.
//
//   build/bin/encoder_hashes [PICTURE_DIR] [--plain] [--no-av1]
//       --plain: without the partial last pass and the coefficient choice
//       --no-av1: the JPEG-2000 section only
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/file_io.h"
#include "engine/j2k/encoder.h"
#include "engine/transcode.h"
#ifdef OSTREL_HAVE_AV1
#include "engine/av1/av1_codec.h"
#include "engine/error.h"

#include <atomic>
#include <thread>
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace ostrel;

static std::uint64_t Fnv(const std::uint8_t* p, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

static Image Resize(const Image& src, int w, int h, int nc) {
    Image out;
    out.width = w;
    out.height = h;
    out.components = nc;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = static_cast<int>(static_cast<long>(x) * src.width / w);
            const int sy = static_cast<int>(static_cast<long>(y) * src.height / h);
            const std::uint8_t* p = src.row(sy) + src.components * sx;
            if (nc == src.components) out.samples.insert(out.samples.end(), p, p + nc);
            else if (nc == 1)
                out.samples.push_back(static_cast<std::uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8));
            else
                for (int c = 0; c < 3; ++c) out.samples.push_back(p[0]);
        }
    return out;
}

#ifdef OSTREL_HAVE_AV1
// One line of the AV1 section: the compact file, its decode and its qindex, or the refusal.
struct Av1Case {
    std::size_t source = 0;
    int width = 0, height = 0, components = 0;
    std::uint64_t budget = 0;
    std::string line;
    std::uint64_t hash = 0;
};

void RunAv1Case(const Image& img, int effort, Av1Case& c) {
    // Effort 1's lines keep their old names, so that its section is today's word for word.
    const std::string tag = effort == kFastestEffort ? "av1" : "av1-e" + std::to_string(effort);
    char text[256];
    try {
        av1::EncodeReport rep;
        const Bytes out = av1::EncodeCompact(img, c.budget, &rep, effort);
        const Image decoded = av1::DecodeCompact(out, "hash");
        std::uint64_t h = Fnv(out.data(), out.size());
        h = Fnv(decoded.samples.data(), decoded.samples.size(), h);
        h = h * 31 + static_cast<std::uint64_t>(rep.qindex);
        c.hash = h;
        std::snprintf(text, sizeof text, "%s %zu %dx%d c%d b%llu size %zu qindex %d hash %016llx", tag.c_str(),
                      c.source, c.width, c.height, c.components, static_cast<unsigned long long>(c.budget), out.size(),
                      rep.qindex, static_cast<unsigned long long>(h));
    } catch (const Error& e) {
        const std::string why = e.reason();
        c.hash = Fnv(reinterpret_cast<const std::uint8_t*>(why.data()), why.size());
        std::snprintf(text, sizeof text, "%s %zu %dx%d c%d b%llu refused hash %016llx", tag.c_str(), c.source, c.width,
                      c.height, c.components, static_cast<unsigned long long>(c.budget),
                      static_cast<unsigned long long>(c.hash));
    }
    c.line = text;
}

void Av1Section(const std::vector<Image>& sources, int effort) {
    const int sizes[][2] = {{1, 1}, {2, 3}, {17, 33}, {64, 64}, {137, 100}, {100, 137}, {300, 200}};
    std::vector<Av1Case> cases;
    for (std::size_t si = 0; si < sources.size(); ++si)
        for (const auto& sz : sizes)
            for (int nc : {1, 3})
                for (std::uint64_t b : {6u, 300u, 600u, 1200u, 2400u})
                    cases.push_back(Av1Case{si, sz[0], sz[1], nc, b, {}, 0});
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // At most six threads: the machine that runs it is shared.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < cases.size();) {
                Av1Case& c = cases[i];
                RunAv1Case(Resize(sources[c.source], c.width, c.height, c.components), effort, c);
            }
        });
    for (auto& w : workers) w.join();
    std::uint64_t all = 1469598103934665603ull;
    for (const Av1Case& c : cases) {
        std::printf("%s\n", c.line.c_str());
        all = Fnv(reinterpret_cast<const std::uint8_t*>(&c.hash), 8, all);
    }
    const std::string total = effort == kFastestEffort ? "AV1-TOTAL" : "AV1-E" + std::to_string(effort) + "-TOTAL";
    std::printf("%s %zu cases %016llx\n", total.c_str(), cases.size(), static_cast<unsigned long long>(all));
}
#endif

int main(int argc, char** argv) {
    std::string data = OSTREL_BENCH_DATA;
    j2k::AllocationChoices choices;
    bool av1 = true;
    std::vector<int> efforts = {kFastestEffort, kDefaultEffort, kBestEffort};  // one AV1 section each
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--plain") choices.fillWithPartialPass = false, choices.chooseCoefficients = false;
        else if (std::string(argv[i]) == "--no-av1") av1 = false;
        else if (std::string(argv[i]) == "--av1-effort" && i + 1 < argc) efforts = {std::atoi(argv[++i])};
        else data = argv[i];
    }
    std::vector<Image> sources;
    for (const char* name : {"skimage-chelsea-rgb24.bmp", "imagemagick-rose-rgb24.bmp", "skimage-coins-gray8.bmp",
                             "imagemagick-rose-gray8.bmp"})
        sources.push_back(DecodeBmp(ReadWholeFile(data + "/" + name), name));
    Image noise;
    noise.width = 97;
    noise.height = 61;
    noise.components = 3;
    std::uint32_t s = 12345;
    for (int i = 0; i < 97 * 61 * 3; ++i) {
        s = s * 1664525u + 1013904223u;
        noise.samples.push_back(static_cast<std::uint8_t>(s >> 24));
    }
    sources.push_back(noise);
    const int sizes[][2] = {{1, 1},     {2, 3},     {7, 5},     {17, 33},   {64, 64},  {65, 65},
                            {137, 100}, {100, 137}, {200, 150}, {300, 200}, {451, 300}};
    std::uint64_t all = 1469598103934665603ull;
    int cases = 0;
    for (std::size_t si = 0; si < sources.size(); ++si)
        for (const auto& sz : sizes)
            for (int nc : {1, 3}) {
                const Image img = Resize(sources[si], sz[0], sz[1], nc);
                const Bytes header = CodestreamMainHeader(nc, img.width, img.height);
                const std::uint64_t empty = j2k::EmptyLayerSize(header.size(), nc, img.width, img.height);
                std::vector<std::uint64_t> budgets = {empty - 1, empty, empty + 1, empty + 2, empty + 3, empty + 9,
                                                      300,       600,   1200,      2400,      1u << 30};
                for (double r : {0.005, 0.023, 0.1}) budgets.push_back(CodestreamBudget(img, r));
                for (std::uint64_t b : budgets) {
                    Image pred;
                    j2k::EncodeReport rep;
                    const Bytes out = j2k::EncodeCodestream(img, header, b, &pred, &rep, choices);
                    std::uint64_t h = Fnv(out.data(), out.size());
                    h = Fnv(pred.samples.data(), pred.samples.size(), h);
                    h = h * 31 + rep.lossless;
                    std::printf("%zu %dx%d c%d b%llu size %zu lossless %d hash %016llx\n", si, sz[0], sz[1], nc,
                                static_cast<unsigned long long>(b), out.size(), rep.lossless ? 1 : 0,
                                static_cast<unsigned long long>(h));
                    all = Fnv(reinterpret_cast<const std::uint8_t*>(&h), 8, all);
                    ++cases;
                }
            }
    std::printf("TOTAL %d cases %016llx\n", cases, static_cast<unsigned long long>(all));
#ifdef OSTREL_HAVE_AV1
    if (av1)
        for (int effort : efforts) Av1Section(sources, effort);
#else
    (void)av1;
    (void)efforts;
#endif
}
