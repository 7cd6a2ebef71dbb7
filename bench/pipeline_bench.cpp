// Desktop pipeline timings: the colour (and gray) compression of each bundled picture at the
// defaults, with compact sizes and PSNR; a generated 12-megapixel JPEG compressed into the default
// box by both sequences, against the time `djpeg` (libjpeg-turbo's own decoder) takes only to
// decode it; and the peak memory of both sequences on generated 48-megapixel and 8193 x 8192 JPEGs,
// each run alone in a fresh child process.
//
// The searched rate (--fit) against the one-shot rate: a generated 4096 x 4096 JPEG encoded whole at
// a target of 1 MB, and the bundled pictures at the defaults.
//
// Goals: each sequence on the 12-megapixel JPEG within 1.3 times the djpeg decode; peak memory on
// the 48-megapixel JPEG under 64 MiB; the searched rate within 1.5 times the one-shot encode.
//
//   pipeline_bench [REPEATS]      (default 7; the median is reported)
//   pipeline_bench --fit [REPEATS]  only the searched-rate figures (default 3)
//   pipeline_bench --child colour|gray PICTURE FOLDER   (one sequence, for the peak-memory runs)
#include "bench/timing.h"
#include "pipeline/pipeline.h"
#include "engine/file_io.h"

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace ostrel;
using ostrel::bench::MedianMilliseconds;
namespace fs = std::filesystem;

// The plain decode a picture viewer does: every row, to RGB, libjpeg-turbo's defaults.
std::size_t DecodeWholeJpeg(const std::string& path) {
    const Bytes bytes = ReadWholeFile(path);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels.size();
}

// A photograph-like JPEG of W x H pixels: a bundled photo enlarged bilinearly, with fine grain so
// the entropy coder has real work, at quality 90 and 4:2:0 as cameras write. Rows are made as
// libjpeg asks for them, so a 67-megapixel file needs no picture in memory.
void WriteLargeJpeg(const std::string& path, int W, int H) {
    Picture photo;
    photo.Load(std::string(OSTREL_BENCH_DATA) + "/mate-FreshFlower.jpg", PictureFormat::Jpeg);
    const Image src = photo.ToRgbImage();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(W), cinfo.image_height = static_cast<JDIMENSION>(H);
    cinfo.input_components = 3, cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(W) * 3);
    std::uint32_t noise = 12345;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        const double sy = (y + 0.5) * src.height / H - 0.5;
        const int y0 = std::clamp(static_cast<int>(std::floor(sy)), 0, src.height - 1),
                  y1 = std::min(y0 + 1, src.height - 1);
        const double fy = std::clamp(sy - y0, 0.0, 1.0);
        for (int x = 0; x < W; ++x) {
            const double sx = (x + 0.5) * src.width / W - 0.5;
            const int x0 = std::clamp(static_cast<int>(std::floor(sx)), 0, src.width - 1),
                      x1 = std::min(x0 + 1, src.width - 1);
            const double fx = std::clamp(sx - x0, 0.0, 1.0);
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 29) - 4;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) {
                    return src.samples[(static_cast<std::size_t>(yy) * src.width + xx) * 3 + c];
                };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                row[static_cast<std::size_t>(x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(v + grain, 0.0, 255.0));
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path);
}

struct ChildRun {
    int status = -1;  // exit status, or -1 when killed or not started
    double milliseconds = 0;
    double peakMiB = 0;  // the child's peak resident set
};

// Runs `argv` in a fresh process (so its peak memory is its own), its output thrown away.
ChildRun RunChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return run;
}

bool HaveDjpeg() { return RunChild({"djpeg", "-version"}).status == 0; }

CompressionRequest RequestFor(const std::string& picture, const fs::path& dir) {
    CompressionRequest request;
    request.picturePath = picture;
    request.compactPath = (dir / "comp.img").string();
    request.resultPath = (dir / "compress.bmp").string();
    return request;
}

// The searched rate costs what its encodes cost: the target's own budget should land within 0.5 %
// at the first try, so --fit takes about one encode, not the six of a full search.
int FitFigures(int repeats, const fs::path& dir) {
    int status = 0;
    const auto encode = [&](const std::string& picture, const EncodeSettings& settings) {
        return EncodeToCompact(picture, (dir / "fit.img").string(), settings);
    };
    std::printf(
        "Searched rate (--fit) against the one-shot rate, median of %d runs (goal: searched <= 1.5 x one-shot)\n",
        repeats);
    std::printf("%-30s %9s %9s %8s %10s %8s %6s\n", "picture", "target", "one ms", "bytes", "--fit ms", "bytes",
                "ratio");
    const auto row = [&](const std::string& label, const std::string& picture, EncodeSettings settings, bool goal) {
        EncodeReport oneShot, searched;
        settings.searchRate = false;
        const double oneMs = MedianMilliseconds(repeats, [&] { oneShot = encode(picture, settings); });
        settings.searchRate = true;
        const double fitMs = MedianMilliseconds(repeats, [&] { searched = encode(picture, settings); });
        const double ratio = fitMs / oneMs;
        std::printf("%-30s %9d %9.1f %8zu %10.1f %8zu %6.2f%s\n", label.c_str(), settings.targetBytes, oneMs,
                    oneShot.compact.size(), fitMs, searched.compact.size(), ratio,
                    goal ? (ratio <= 1.5 ? "  ok" : "  OVER") : "");
        if (goal && ratio > 1.5) status = 1;
    };
    const std::string large = (dir / "fit-4096.jpg").string();
    WriteLargeJpeg(large, 4096, 4096);
    EncodeSettings whole;
    whole.targetBytes = 1'000'000, whole.maxHeight = -1, whole.maxWidth = -1;
    row("4096x4096 JPEG, no box", large, whole, true);
    fs::remove(large);
    std::vector<fs::path> pictures;
    for (const auto& entry : fs::directory_iterator(OSTREL_BENCH_DATA))
        if (FormatForExtension(ExtensionOf(entry.path().string())) != PictureFormat::Unknown)
            pictures.push_back(entry.path());
    std::sort(pictures.begin(), pictures.end());
    for (const fs::path& picture : pictures)
        for (const std::int32_t target : {300, 1200, 4000}) {
            EncodeSettings defaults;
            defaults.targetBytes = target;
            row(picture.filename().string(), picture.string(), defaults, false);
        }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") {
        try {
            const CompressionRequest request = RequestFor(argv[3], argv[4]);
            std::string(argv[2]) == "gray" ? RunGrayCompression(request) : RunColorCompression(request);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    const bool fitOnly = argc > 1 && std::string(argv[1]) == "--fit";
    const int repeatArg = fitOnly ? 2 : 1;
    const int repeats = argc > repeatArg ? std::max(1, std::atoi(argv[repeatArg])) : fitOnly ? 3 : 7;
    std::string pattern = (fs::temp_directory_path() / "ostrel-pipeline-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    int status = 0;
    try {
        if (fitOnly) {
            status = FitFigures(repeats, dir);
            fs::remove_all(dir);
            return status;
        }
        std::printf("Bundled pictures, defaults (target 1200, box 137 x 100), median of %d runs\n", repeats);
        std::printf("%-30s %9s %9s %7s %8s %9s %8s\n", "picture", "fitted", "colour ms", "bytes", "PSNR dB", "gray ms",
                    "PSNR dB");
        std::vector<fs::path> pictures;
        for (const auto& entry : fs::directory_iterator(OSTREL_BENCH_DATA))
            if (FormatForExtension(ExtensionOf(entry.path().string())) != PictureFormat::Unknown)
                pictures.push_back(entry.path());
        std::sort(pictures.begin(), pictures.end());
        double colourPsnrSum = 0, grayPsnrSum = 0;
        for (const fs::path& picture : pictures) {
            const CompressionRequest request = RequestFor(picture.string(), dir);
            CompressionReport colour, gray;
            const double colourMs = MedianMilliseconds(repeats, [&] { colour = CompressInColor(request); });
            const double grayMs = MedianMilliseconds(repeats, [&] { gray = CompressInGray(request); });
            const double colourPsnr = PeakSignalToNoiseRatio(colour.encoding.picture, colour.decoded);
            const double grayPsnr = PeakSignalToNoiseRatio(gray.encoding.picture, gray.decoded);
            colourPsnrSum += colourPsnr, grayPsnrSum += grayPsnr;
            const std::string fitted =
                std::to_string(colour.encoding.fitted.width) + "x" + std::to_string(colour.encoding.fitted.height);
            std::printf("%-30s %9s %9.1f %7zu %8.2f %9.1f %8.2f\n", picture.filename().c_str(), fitted.c_str(),
                        colourMs, colour.encoding.compact.size(), colourPsnr, grayMs, grayPsnr);
        }
        const auto n = static_cast<double>(pictures.size());
        std::printf("mean PSNR: colour %.2f dB, gray %.2f dB\n\n", colourPsnrSum / n, grayPsnrSum / n);

        const std::string large = (dir / "large.jpg").string();
        WriteLargeJpeg(large, 4000, 3000);
        const double decodeMs = MedianMilliseconds(repeats, [&] { DecodeWholeJpeg(large); });
        const bool djpeg = HaveDjpeg();
        double djpegMs = decodeMs;
        if (djpeg) {
            std::vector<double> times;
            for (int i = 0; i < repeats; ++i)
                times.push_back(RunChild({"djpeg", "-outfile", "/dev/null", large}).milliseconds);
            std::sort(times.begin(), times.end());
            djpegMs = times[times.size() / 2];
        }
        const CompressionRequest request = RequestFor(large, dir);
        const double colourMs = MedianMilliseconds(repeats, [&] { RunColorCompression(request); });
        const double grayMs = MedianMilliseconds(repeats, [&] { RunGrayCompression(request); });
        std::printf("Large JPEG 4000x3000 (%.1f MB), median of %d runs\n",
                    static_cast<double>(fs::file_size(large)) / 1e6, repeats);
        std::printf("  djpeg -outfile /dev/null       %8.1f ms%s\n", djpegMs,
                    djpeg ? "  (the whole process)" : "  (djpeg not installed: the in-process decode stands in)");
        std::printf("  libjpeg-turbo decode in process %7.1f ms\n", decodeMs);
        for (const auto& [name, ms] : {std::pair{"colour", colourMs}, std::pair{"gray  ", grayMs}}) {
            const double ratio = ms / djpegMs;
            std::printf("  %s sequence into the box    %8.1f ms  (%.2f x djpeg; goal <= 1.30) %s\n", name, ms, ratio,
                        ratio <= 1.3 ? "ok" : "OVER");
            if (ratio > 1.3) status = 1;
        }

        // Peak memory, each sequence alone in a fresh process with the default box.
        std::printf("\nPeak memory with the default box (fresh process each; goal for 48 MP < 64 MiB)\n");
        const ChildRun idle = RunChild({"/proc/self/exe", "--child", "colour", "/nonexistent.png", dir.string()});
        std::printf("  a process that only refuses a missing file: %.1f MiB\n", idle.peakMiB);
        for (const auto& [w, h, goal] : {std::tuple{8000, 6000, true}, std::tuple{8193, 8192, false}}) {
            const std::string path = (dir / ("large-" + std::to_string(w) + "x" + std::to_string(h) + ".jpg")).string();
            WriteLargeJpeg(path, w, h);
            for (const char* sequence : {"colour", "gray"}) {
                const ChildRun run = RunChild({"/proc/self/exe", "--child", sequence, path, dir.string()});
                const bool ok = run.status == 0 && run.peakMiB < 64.0;
                std::printf("  %dx%d (%.1f MP, %.1f MB) %-6s %s, %7.1f ms, peak %6.1f MiB%s\n", w, h,
                            w * static_cast<double>(h) / 1e6, static_cast<double>(fs::file_size(path)) / 1e6, sequence,
                            run.status == 0 ? "compressed" : "REFUSED   ", run.milliseconds, run.peakMiB,
                            goal ? (ok ? "  ok" : "  OVER") : "");
                if (goal && !ok) status = 1;
            }
            fs::remove(path);
        }
        std::printf("\n");
        if (FitFigures(std::min(repeats, 3), dir) != 0) status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pipeline_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
