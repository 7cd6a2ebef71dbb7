// Engine benchmark: encode and decode time, size, budget fill and PSNR for the bundled pictures
// at 1200 bytes, 3000 bytes and the handheld rate 0.023; the 240x320 colour case the handheld
// program meets most; and the peak memory of decoding the largest picture the pixel cap allows.
//
//   build/bin/engine_bench [PICTURE_DIR]      (default: the repository's tests/data)
#include "bench/crop.h"
#include "bench/timing.h"
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/transcode.h"
#ifdef OSTREL_BENCH_PICTURES
#include "picture/picture.h"
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ostrel;
using ostrel::bench::MedianMilliseconds;

namespace {

Image LoadPicture(const std::string& path) {
    // BMPs go to the coder as they are, as the handheld program hands them over.
    if (std::filesystem::path(path).extension() == ".bmp") return DecodeBmp(ReadWholeFile(path), path);
#ifdef OSTREL_BENCH_PICTURES
    Picture picture;
    picture.Load(path, PictureFormat::Unknown);
    return picture.ToImage();  // gray pictures stay one component
#else
    throw Error(path, "PNG and JPEG pictures need the picture layer");
#endif
}

std::uint64_t MainHeaderBytes(const Image& image) {
    return image.components == 1 ? kGrayMainHeaderSize : kColorMainHeaderSize;
}

struct Row {
    std::string name;
    const Image* image;
    std::string target;
    double rate;
};

// Decodes a compact file claiming the largest colour picture under the pixel cap, with an empty
// layer, in a child process, and returns the child's peak resident memory in MiB.
double PeakDecodeMemoryMiB(const std::string& folder) {
    Image tiny;
    tiny.width = tiny.height = 40;
    tiny.components = 3;
    tiny.samples.assign(40 * 40 * 3, 0);
    Bytes compact = ShrinkCodestream(EncodeCodestream(tiny, EncodeOptions{0.0}));
    compact[1] = 0x20;
    compact[2] = 0x00;  // 8192 x 8192 = the 64 Mi pixel cap
    compact[3] = 0x20;
    compact[4] = 0x00;
    const std::string in = folder + "/cap.jpc", out = folder + "/cap.bmp";
    WriteFileAtomically(in, compact);
    const pid_t child = fork();
    if (child == 0) {
        try {
            DecodeCompactToBitmap(in, out);
        } catch (...) { _exit(1); }
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : OSTREL_BENCH_DATA;
    std::vector<std::pair<std::string, Image>> pictures;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
#ifndef OSTREL_BENCH_PICTURES
        if (ext != ".bmp") continue;
#endif
        if (ext != ".bmp" && ext != ".png" && ext != ".jpg") continue;
        pictures.emplace_back(name, LoadPicture(entry.path().string()));
    }
    std::sort(pictures.begin(), pictures.end(), [](auto& a, auto& b) { return a.first < b.first; });

    std::vector<Row> rows;
    for (const auto& [name, image] : pictures) {
        const double raw = double(image.width) * image.height * image.components;
        rows.push_back({name, &image, "1200 B", 1200.0 / raw});
        rows.push_back({name, &image, "3000 B", 3000.0 / raw});
        rows.push_back({name, &image, "0.023", 0.023});
    }
    // The handheld's usual picture: 240 x 320 colour, cut from the largest colour photograph.
    Image handheld;
    const Image* largest = nullptr;
    for (const auto& [name, image] : pictures)
        if (image.components == 3 && image.width >= 240 && image.height >= 320 &&
            (!largest || image.samples.size() > largest->samples.size()))
            largest = &image;
    if (largest) {
        handheld = bench::CentreCrop(*largest, 240, 320);
        rows.push_back({"240x320 crop", &handheld, "0.023", 0.023});
    }

    std::printf("%-30s %9s %2s %7s %7s %7s %6s %7s %9s %9s\n", "picture", "size", "c", "target", "budget", "bytes",
                "fill", "PSNR", "encode", "decode");
    std::vector<double> fills;
    for (const Row& row : rows) {
        const Image& image = *row.image;
        const std::uint64_t budget = CodestreamBudget(image, row.rate);
        Bytes codestream;
        const double encodeMs =
            MedianMilliseconds(5, [&] { codestream = EncodeCodestream(image, EncodeOptions{row.rate}); });
        const Bytes compact = ShrinkCodestream(codestream);
        Image decoded;
        const double decodeMs = MedianMilliseconds(5, [&] { decoded = DecodeCompact(compact, row.name); });
        const double psnr = PeakSignalToNoiseRatio(image, decoded);
        const double fill = double(codestream.size()) / double(budget);
        const bool lossless = std::isinf(psnr);
        // Below the smallest valid codestream (headers and an empty layer) there is nothing to fill.
        const bool emptyLayer = budget < MainHeaderBytes(image) + 16 + 6u * image.components;
        if (!lossless && !emptyLayer) fills.push_back(fill);
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", image.width, image.height);
        std::printf("%-30s %9s %2d %7s %7llu %7zu %6.4f %7.2f %7.2fms %7.2fms%s\n", row.name.c_str(), size,
                    image.components, row.target.c_str(), static_cast<unsigned long long>(budget), codestream.size(),
                    fill, lossless ? 99.99 : psnr, encodeMs, decodeMs,
                    lossless     ? "  (lossless)"
                    : emptyLayer ? "  (empty layer)"
                                 : "");
    }
    std::sort(fills.begin(), fills.end());
    if (!fills.empty())
        std::printf("\nfill of the budget (lossy cases with room for data): median %.4f, lowest %.4f over %zu cases\n",
                    fills[fills.size() / 2], fills.front(), fills.size());
    std::printf("peak memory decoding an 8192x8192 colour compact file: %.0f MiB\n",
                PeakDecodeMemoryMiB(std::filesystem::temp_directory_path().string()));
    return 0;
}
