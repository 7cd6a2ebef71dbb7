// The AV1 kind against today's JPEG-2000 kind at the desktop program's box: mean PSNR at a few
// total file sizes, how full the AV1 files are, and the AV1 encode and decode times (CPU time of
// this thread, one core). The JPEG-2000 files are the closest under each target that the rate
// search reaches (the desktop's "search the rate"), so both kinds get their best.
//   av1_bench [--gray] [--box WxH] [--targets 300,600,...] PICTURE...
#include "pipeline/pipeline.h"
#include "engine/av1/av1_codec.h"
#include "engine/error.h"
#include "engine/transcode.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

double ThreadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    bool gray = false;
    int boxW = 100, boxH = 137;
    std::vector<int> targets = {300, 600, 1200, 2400};
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--gray") gray = true;
        else if (arg == "--box" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &boxW, &boxH);
        else if (arg == "--targets" && i + 1 < argc) {
            targets.clear();
            std::stringstream list(argv[++i]);
            for (std::string t; std::getline(list, t, ',');) targets.push_back(std::atoi(t.c_str()));
        } else pictures.push_back(arg);
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "usage: av1_bench [--gray] [--box WxH] [--targets 300,600] PICTURE...\n");
        return 2;
    }
    const std::string scratch = (std::filesystem::temp_directory_path() / "ostrel-av1-bench.img").string();
    std::printf("%-28s %6s %9s %9s %9s %6s %9s %8s\n", "picture", "target", "j2k dB", "av1 dB", "gain", "fill",
                "enc ms", "dec ms");
    for (const int target : targets) {
        double sumJ2k = 0, sumAv1 = 0, minFill = 1, sumEnc = 0, maxEnc = 0, maxDec = 0;
        int count = 0, missing = 0;
        for (const std::string& path : pictures) {
            try {
                const CompressionReport j2k = [&] {
                    CompressionRequest r;
                    r.picturePath = path;
                    r.compactPath = scratch;
                    r.resultPath = "/dev/null";
                    r.targetBytes = target;
                    r.maxHeight = boxH;
                    r.maxWidth = boxW;
                    r.searchRate = true;
                    return gray ? CompressInGray(r) : CompressInColor(r);
                }();
                const double j2kPsnr = PeakSignalToNoiseRatio(j2k.encoding.picture, j2k.decoded);
                Image picture = j2k.encoding.picture;
                if (gray) {
                    Image one{picture.width, picture.height, 1, {}};
                    for (std::size_t i = 0; i < picture.samples.size(); i += 3)
                        one.samples.push_back(picture.samples[i]);
                    picture = std::move(one);
                }
                Bytes compact;
                const double t0 = ThreadMilliseconds();
                try {
                    compact = av1::EncodeCompact(picture, static_cast<std::uint64_t>(target));
                } catch (const Error& e) {
                    ++missing;
                    std::printf("%-28s %6d %9.2f %9s  (%s)\n", std::filesystem::path(path).filename().c_str(), target,
                                j2kPsnr, "-", e.reason().c_str());
                    continue;
                }
                const double t1 = ThreadMilliseconds();
                const Image decoded = av1::DecodeCompact(compact, path);
                const double t2 = ThreadMilliseconds();
                const double av1Psnr = PeakSignalToNoiseRatio(picture, decoded);
                const double fill = static_cast<double>(compact.size()) / target;
                std::printf("%-28s %6d %9.2f %9.2f %+9.2f %5.1f%% %9.1f %8.2f\n",
                            std::filesystem::path(path).filename().c_str(), target, j2kPsnr, av1Psnr, av1Psnr - j2kPsnr,
                            100 * fill, t1 - t0, t2 - t1);
                sumJ2k += j2kPsnr, sumAv1 += av1Psnr, ++count;
                minFill = std::min(minFill, fill);
                sumEnc += t1 - t0, maxEnc = std::max(maxEnc, t1 - t0), maxDec = std::max(maxDec, t2 - t1);
            } catch (const Error& e) { std::fprintf(stderr, "%s\n", e.what()); }
        }
        if (count)
            std::printf(
                "MEAN %-23s %6d %9.2f %9.2f %+9.2f %5.1f%% %9.1f %8.2f  (min fill, mean/max enc, max dec; %d without a file)\n",
                gray ? "gray" : "colour", target, sumJ2k / count, sumAv1 / count, (sumAv1 - sumJ2k) / count,
                100 * minFill, sumEnc / count, maxDec, missing);
        (void)maxEnc;
    }
    std::filesystem::remove(scratch);
    return 0;
}
