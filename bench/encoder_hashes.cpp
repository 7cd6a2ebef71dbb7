// Hashes of the encoder's output over a broad corpus, to show a refactoring changes no byte: run
// it before and after and compare the files. The bundled BMPs and a noise picture, resized
// (nearest pixel) from 1x1 to 451x300, gray and colour, at budgets around the empty layer, at
// 300 / 600 / 1200 / 2400 bytes, lossless, and at rates 0.005 / 0.023 / 0.1. Each line hashes the
// codestream, the predicted picture and the lossless flag; the last line hashes them all.
//
//   build/bin/encoder_hashes [PICTURE_DIR] [--plain]    (--plain: without the partial last pass
//                                                         and the coefficient choice)
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/file_io.h"
#include "engine/j2k/encoder.h"
#include "engine/transcode.h"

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
    out.width = w; out.height = h; out.components = nc;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = static_cast<int>(static_cast<long>(x) * src.width / w);
            const int sy = static_cast<int>(static_cast<long>(y) * src.height / h);
            const std::uint8_t* p = src.row(sy) + src.components * sx;
            if (nc == src.components) out.samples.insert(out.samples.end(), p, p + nc);
            else if (nc == 1) out.samples.push_back(static_cast<std::uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8));
            else for (int c = 0; c < 3; ++c) out.samples.push_back(p[0]);
        }
    return out;
}

int main(int argc, char** argv) {
    std::string data = OSTREL_BENCH_DATA;
    j2k::AllocationChoices choices;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--plain") choices.fillWithPartialPass = false, choices.chooseCoefficients = false;
        else data = argv[i];
    }
    std::vector<Image> sources;
    for (const char* name : {"skimage-chelsea-rgb24.bmp", "imagemagick-rose-rgb24.bmp", "skimage-coins-gray8.bmp",
                             "imagemagick-rose-gray8.bmp"})
        sources.push_back(DecodeBmp(ReadWholeFile(data + "/" + name), name));
    Image noise; noise.width = 97; noise.height = 61; noise.components = 3;
    std::uint32_t s = 12345;
    for (int i = 0; i < 97 * 61 * 3; ++i) { s = s * 1664525u + 1013904223u; noise.samples.push_back(static_cast<std::uint8_t>(s >> 24)); }
    sources.push_back(noise);
    const int sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {17, 33}, {64, 64}, {65, 65}, {137, 100}, {100, 137}, {200, 150}, {300, 200}, {451, 300}};
    std::uint64_t all = 1469598103934665603ull;
    int cases = 0;
    for (std::size_t si = 0; si < sources.size(); ++si)
        for (const auto& sz : sizes)
            for (int nc : {1, 3}) {
                const Image img = Resize(sources[si], sz[0], sz[1], nc);
                const Bytes header = CodestreamMainHeader(nc, img.width, img.height);
                const std::uint64_t empty = j2k::EmptyLayerSize(header.size(), nc, img.width, img.height);
                std::vector<std::uint64_t> budgets = {empty - 1, empty, empty + 1, empty + 2, empty + 3, empty + 9,
                                                      300, 600, 1200, 2400, 1u << 30};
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
}
