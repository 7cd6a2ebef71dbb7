// Desktop pipeline timings: the colour (and gray) compression of each bundled picture at the
// defaults, with compact sizes and PSNR, and a generated 12-megapixel JPEG compressed into the
// default box against the time libjpeg-turbo takes only to decode it. The goal for the large JPEG
// is a colour compression within 1.3 times the decode.
//
//   pipeline_bench [REPEATS]      (default 7; the median is reported)
#include "bench/timing.h"
#include "desktop/pipeline/pipeline.h"
#include "engine/file_io.h"

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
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

// A photograph-like 12-megapixel JPEG: a bundled photo enlarged bilinearly, with fine grain so
// the entropy coder has real work, at quality 90 and 4:2:0 as cameras write.
void WriteLargeJpeg(const std::string& path) {
    Picture photo;
    photo.Load(std::string(OSTREL_BENCH_DATA) + "/mate-FreshFlower.jpg", PictureFormat::Jpeg);
    const Image src = photo.ToRgbImage();
    constexpr int W = 4000, H = 3000;
    std::vector<std::uint8_t> big(static_cast<std::size_t>(W) * H * 3);
    std::uint32_t noise = 12345;
    for (int y = 0; y < H; ++y) {
        const double sy = (y + 0.5) * src.height / H - 0.5;
        const int y0 = std::clamp(static_cast<int>(std::floor(sy)), 0, src.height - 1), y1 = std::min(y0 + 1, src.height - 1);
        const double fy = std::clamp(sy - y0, 0.0, 1.0);
        for (int x = 0; x < W; ++x) {
            const double sx = (x + 0.5) * src.width / W - 0.5;
            const int x0 = std::clamp(static_cast<int>(std::floor(sx)), 0, src.width - 1), x1 = std::min(x0 + 1, src.width - 1);
            const double fx = std::clamp(sx - x0, 0.0, 1.0);
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 29) - 4;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) { return src.samples[(static_cast<std::size_t>(yy) * src.width + xx) * 3 + c]; };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                big[(static_cast<std::size_t>(y) * W + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(v + grain, 0.0, 255.0));
            }
        }
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = W, cinfo.image_height = H, cinfo.input_components = 3, cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = big.data() + static_cast<std::size_t>(cinfo.next_scanline) * W * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    WriteFileAtomically(path, ByteView(buffer, size));
    std::free(buffer);
}

CompressionRequest RequestFor(const std::string& picture, const fs::path& dir) {
    CompressionRequest request;
    request.picturePath = picture;
    request.compactPath = (dir / "comp.img").string();
    request.resultPath = (dir / "compress.bmp").string();
    return request;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string pattern = (fs::temp_directory_path() / "ostrel-pipeline-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    int status = 0;
    try {
        std::printf("Bundled pictures, defaults (target 1200, box 137 x 100), median of %d runs\n", repeats);
        std::printf("%-30s %9s %9s %7s %8s %9s %8s\n", "picture", "fitted", "colour ms", "bytes", "PSNR dB", "gray ms", "PSNR dB");
        std::vector<fs::path> pictures;
        for (const auto& entry : fs::directory_iterator(OSTREL_BENCH_DATA))
            if (FormatForExtension(ExtensionOf(entry.path().string())) != PictureFormat::Unknown) pictures.push_back(entry.path());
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
            const std::string fitted = std::to_string(colour.encoding.fitted.width) + "x" + std::to_string(colour.encoding.fitted.height);
            std::printf("%-30s %9s %9.1f %7zu %8.2f %9.1f %8.2f\n", picture.filename().c_str(), fitted.c_str(), colourMs,
                        colour.encoding.compact.size(), colourPsnr, grayMs, grayPsnr);
        }
        const auto n = static_cast<double>(pictures.size());
        std::printf("mean PSNR: colour %.2f dB, gray %.2f dB\n\n", colourPsnrSum / n, grayPsnrSum / n);

        const std::string large = (dir / "large.jpg").string();
        WriteLargeJpeg(large);
        const double decodeMs = MedianMilliseconds(repeats, [&] { DecodeWholeJpeg(large); });
        const CompressionRequest request = RequestFor(large, dir);
        const double colourMs = MedianMilliseconds(repeats, [&] { RunColorCompression(request); });
        const double grayMs = MedianMilliseconds(std::min(repeats, 3), [&] { RunGrayCompression(request); });
        const double ratio = colourMs / decodeMs;
        std::printf("Large JPEG 4000x3000 (%.1f MB), median of %d runs\n", static_cast<double>(fs::file_size(large)) / 1e6, repeats);
        std::printf("  libjpeg-turbo decode only      %8.1f ms\n", decodeMs);
        std::printf("  colour compression into box    %8.1f ms  (%.2f x decode; goal <= 1.30) %s\n", colourMs, ratio,
                    ratio <= 1.3 ? "ok" : "OVER");
        std::printf("  gray compression (full-size gray copy first) %8.1f ms\n", grayMs);
        if (ratio > 1.3) status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pipeline_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
