// Our JPEG-2000 encoder beside OpenJPEG's (the reference, bench/openjpeg_reference.cpp) in one
// run: budget use, PSNR and time on the bundled pictures at fixed budgets and rates; the desktop
// defaults (fit into 137 x 100, target 1200 bytes) with libwebp at the same byte count; the
// allocation stages one by one; and the speed cases.
//
//   build/bin/j2k_bench [PICTURE_DIR]      (default: the repository's tests/data)
#include "bench/crop.h"
#include "bench/openjpeg_reference.h"
#include "picture/picture.h"
#include "pipeline/pipeline.h"
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/j2k/encoder.h"
#include "engine/transcode.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

// Median processor time of repeated runs in milliseconds: on a busy machine the wall clock
// measures the neighbours as much as the coder.
double MedianCpuMilliseconds(int repeats, const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const std::clock_t start = std::clock();
        run();
        times.push_back(1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

constexpr std::uint64_t kGrayMaxCodestream = kGrayMainHeaderSize + 65535 + 2;

Bytes Ours(const Image& image, std::uint64_t budget, const j2k::AllocationChoices& choices = {}) {
    return j2k::EncodeCodestream(image, CodestreamMainHeader(image.components, image.width, image.height), budget,
                                 nullptr, nullptr, choices);
}

double Psnr(const Image& image, const Bytes& codestream) {
    const double p = PeakSignalToNoiseRatio(image, DecodeCompact(ShrinkCodestream(codestream), "bench"));
    return std::isinf(p) ? 99.99 : p;
}

Image LoadPicture(const std::string& path) {
    if (std::filesystem::path(path).extension() == ".bmp") return DecodeBmp(ReadWholeFile(path), path);
    Picture picture;
    picture.Load(path, PictureFormat::Unknown);
    return picture.ToImage();
}

// libwebp at a target size, as `cwebp -size N` asks for it (size search over 6 passes).
std::pair<std::size_t, double> WebP(const Image& rgb, int targetBytes) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return {0, 0};
    config.target_size = targetBytes;
    config.pass = 6;
    picture.width = rgb.width;
    picture.height = rgb.height;
    picture.use_argb = 0;
    WebPPictureImportRGB(&picture, rgb.samples.data(), rgb.width * 3);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    std::pair<std::size_t, double> result{0, 0};
    if (ok) {
        int w = 0, h = 0;
        std::uint8_t* decoded = WebPDecodeRGB(writer.mem, writer.size, &w, &h);
        if (decoded) {
            Image back = rgb;
            std::copy(decoded, decoded + back.samples.size(), back.samples.begin());
            WebPFree(decoded);
            result = {writer.size, PeakSignalToNoiseRatio(rgb, back)};
        }
    }
    WebPMemoryWriterClear(&writer);
    return result;
}

struct Fitted {
    std::string name;
    Image image;
    std::uint64_t budget;
};

// The desktop program's colour sequence up to the coder: nearest-pixel fit into the box, 24 bits,
// rate (target + 120) / bitmap size as printed, and the codestream budget that rate gives.
Fitted FitForDesktop(const std::string& path, int targetBytes) {
    Picture picture;
    picture.LoadFitted(path, PictureFormat::Unknown, [](PictureSize size) { return FitIntoBox(size, 137, 100); });
    picture.IncreaseBpp(24);
    Fitted f;
    f.name = std::filesystem::path(path).filename().string();
    f.image = picture.ToRgbImage();
    const double rate = CompressionRate(targetBytes, picture.GetSize());
    f.budget = CodestreamBudget(f.image, *ParseEncodeOptions(RateOption(rate)).rate);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : OSTREL_BENCH_DATA;
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".bmp" || ext == ".png" || ext == ".jpg") paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());

    // 1. Bundled pictures at fixed budgets and rates.
    std::printf("1. Bundled pictures: OpenJPEG (reference) | ours; fill = codestream bytes / budget\n");
    std::printf("%-28s %9s %1s %6s %7s | %7s %6s %6s %8s | %7s %6s %6s %8s | %6s\n", "picture", "size", "c", "case",
                "budget", "bytes", "fill", "PSNR", "time", "bytes", "fill", "PSNR", "time", "dPSNR");
    double worstFill = 1, worstDelta = 1e9, sumOjMs = 0, sumOurMs = 0;
    int lossyCases = 0;
    for (const std::string& path : paths) {
        const Image image = LoadPicture(path);
        const std::string name = std::filesystem::path(path).filename().string();
        const double raw = double(image.width) * image.height * image.components;
        struct Case {
            std::string label;
            std::uint64_t budget;
        };
        std::vector<Case> cases = {{"300B", 300}, {"1200B", 1200}, {"3000B", 3000}};
        for (double rate : {0.005, 0.023, 0.1}) {
            char label[16];
            std::snprintf(label, sizeof label, "%.3f", rate);
            cases.push_back({label, CodestreamBudget(image, rate)});
        }
        const int repeats = raw > 2e6 ? 1 : 3;
        for (Case& c : cases) {
            if (image.components == 1) c.budget = std::min(c.budget, kGrayMaxCodestream);
            Bytes oj, ours;
            const double ojMs =
                MedianCpuMilliseconds(repeats, [&] { oj = bench::OpenJpegReferenceEncode(image, c.budget); });
            const double ourMs = MedianCpuMilliseconds(repeats, [&] { ours = Ours(image, c.budget); });
            const double ojPsnr = Psnr(image, oj), ourPsnr = Psnr(image, ours);
            const double ojFill = double(oj.size()) / double(c.budget),
                         ourFill = double(ours.size()) / double(c.budget);
            const bool lossless = ourPsnr > 99;
            if (!lossless) {
                worstFill = std::min(worstFill, ourFill);
                worstDelta = std::min(worstDelta, ourPsnr - ojPsnr);
                ++lossyCases;
            }
            sumOjMs += ojMs;
            sumOurMs += ourMs;
            char size[24];
            std::snprintf(size, sizeof size, "%dx%d", image.width, image.height);
            std::printf("%-28s %9s %1d %6s %7llu | %7zu %6.4f %6.2f %6.1fms | %7zu %6.4f %6.2f %6.1fms | %+6.2f%s\n",
                        name.c_str(), size, image.components, c.label.c_str(),
                        static_cast<unsigned long long>(c.budget), oj.size(), ojFill, ojPsnr, ojMs, ours.size(),
                        ourFill, ourPsnr, ourMs, ourPsnr - ojPsnr, lossless ? "  lossless" : "");
            std::fflush(stdout);
        }
    }
    std::printf(
        "lossy cases %d: our lowest fill %.4f, our smallest PSNR gain over OpenJPEG %+.3f dB, "
        "total time OpenJPEG %.0f ms, ours %.0f ms\n\n",
        lossyCases, worstFill, worstDelta, sumOjMs, sumOurMs);

    // 2. Desktop defaults: fit into 137 x 100, target 1200 bytes; WebP at 1200 bytes.
    std::printf("2. Desktop defaults (box 137x100, target 1200 B, colour): PSNR\n");
    std::printf("%-28s %7s %7s | %7s %6s | %7s %6s %6s %6s %6s %6s | %6s %6s\n", "picture", "fitted", "budget", "OJ B",
                "OJ dB", "ours B", "thresh", "+fill", "+exch", "+trunc", "+pick", "WebP B", "WebP");
    double sumOj = 0, sumThreshold = 0, sumFill = 0, sumExchange = 0, sumTruncated = 0, sumOurs = 0, sumWebp = 0;
    int n = 0;
    for (const std::string& path : paths) {
        const Fitted f = FitForDesktop(path, 1200);
        const Bytes oj = bench::OpenJpegReferenceEncode(f.image, f.budget);
        const Bytes threshold = Ours(f.image, f.budget, {false, false, false, false});
        const Bytes filled = Ours(f.image, f.budget, {true, false, false, false});
        const Bytes exchanged = Ours(f.image, f.budget, {true, false, true, false});
        const Bytes truncated = Ours(f.image, f.budget, {true, true, true, false});
        const Bytes ours = Ours(f.image, f.budget);
        const auto [webpBytes, webpPsnr] = WebP(f.image, 1200);
        const double pOj = Psnr(f.image, oj), pT = Psnr(f.image, threshold), pF = Psnr(f.image, filled),
                     pX = Psnr(f.image, exchanged), pR = Psnr(f.image, truncated), pO = Psnr(f.image, ours);
        sumOj += pOj, sumThreshold += pT, sumFill += pF, sumExchange += pX, sumTruncated += pR, sumOurs += pO;
        sumWebp += webpPsnr, ++n;
        char size[24];
        std::snprintf(size, sizeof size, "%dx%d", f.image.width, f.image.height);
        std::printf("%-28s %7s %7llu | %7zu %6.2f | %7zu %6.2f %6.2f %6.2f %6.2f %6.2f | %6zu %6.2f\n", f.name.c_str(),
                    size, static_cast<unsigned long long>(f.budget), oj.size() - kShrinkSavings, pOj,
                    ours.size() - kShrinkSavings, pT, pF, pX, pR, pO, webpBytes, webpPsnr);
    }
    if (n > 0)
        std::printf(
            "mean PSNR: OpenJPEG %.3f | ours: threshold only %.3f, + whole-pass fill %.3f, + exchange %.3f, "
            "+ in-pass truncation %.3f, + picture-domain pick %.3f (%+.3f dB over OpenJPEG) | WebP %.3f "
            "(ours %+.3f dB)\n\n",
            sumOj / n, sumThreshold / n, sumFill / n, sumExchange / n, sumTruncated / n, sumOurs / n,
            (sumOurs - sumOj) / n, sumWebp / n, (sumOurs - sumWebp) / n);

    // 3. Speed.
    std::printf("3. Speed (median processor time; encode only)\n");
    for (const std::string& path : paths) {
        const std::string name = std::filesystem::path(path).filename().string();
        if (name != "mate-FreshFlower.jpg") continue;
        const Image flower = LoadPicture(path);
        const Image handheld = bench::CentreCrop(flower, 240, 320);
        for (const Image* image : {&handheld, &flower}) {
            const std::uint64_t budget = CodestreamBudget(*image, 0.023);
            const int repeats = image == &flower ? 3 : 5;
            const double ojMs = MedianCpuMilliseconds(repeats, [&] { bench::OpenJpegReferenceEncode(*image, budget); });
            const double ourMs = MedianCpuMilliseconds(repeats, [&] { Ours(*image, budget); });
            std::printf("%dx%d colour, rate 0.023 (%llu bytes): OpenJPEG %.1f ms, ours %.1f ms (%.2fx)\n", image->width,
                        image->height, static_cast<unsigned long long>(budget), ojMs, ourMs, ourMs / ojMs);
        }
    }
    return 0;
}
