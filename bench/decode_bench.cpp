// Decoding a large compact file: our decoder against opj_decompress (OpenJPEG's own program) on
// the same codestream, in processor time (user + system) and peak resident memory, each in a
// process of its own so that neither sees the other's memory.
//
//   decode_bench [side=8192] [rate=0.023] [repeats=3]
//
// A side x side colour picture (smooth shapes, edges and texture, as a photograph has) is encoded
// once by our encoder and kept in the current folder (decode_bench-<side>-<rate>.jpc / .j2k).
// Both decoders write a BMP to /dev/shm (or the current folder), the minimum over the repeats is
// reported, and the goal of 0.7x OpenJPEG's processor time and 64 MiB + 4 bytes a pixel is shown.
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "engine/transcode.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

Image MakeLargePicture(int side) {
    Image image;
    image.width = image.height = side;
    image.components = 3;
    image.samples.resize(static_cast<std::size_t>(side) * side * 3);
    unsigned state = 12345;
    for (int y = 0; y < side; ++y) {
        std::uint8_t* row = image.row(y);
        for (int x = 0; x < side; ++x) {
            state = state * 1103515245u + 12345u;
            const double u = static_cast<double>(x) / side, v = static_cast<double>(y) / side;
            const bool disc = (u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04;
            const double texture = 12 * std::sin(x * 0.21) * std::sin(y * 0.17) + static_cast<int>(state >> 28) - 8;
            const double base[3] = {200 * u + 30 * std::sin(9 * v), 120 + 90 * std::sin(5 * u + 3 * v), 220 * v};
            for (int c = 0; c < 3; ++c) {
                const double value = (disc ? 255 - base[c] : base[c]) + texture;
                row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
            }
        }
    }
    return image;
}

struct Run {
    double cpuSeconds = 0;
    double peakMiB = 0;
};

// Runs argv as a child process; its processor time and peak resident set.
Run Measure(const std::vector<std::string>& args) {
    std::fflush(stdout);  // or the child would print what is buffered again
    const pid_t pid = fork();
    if (pid < 0) throw Error("", "fork failed");
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!std::getenv("DECODE_BENCH_VERBOSE")) freopen("/dev/null", "w", stdout);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Error(args[0], "the decoder failed");
    Run run;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return run;
}

Run Best(int repeats, const std::vector<std::string>& args) {
    Run best{1e30, 1e30};
    for (int i = 0; i < repeats; ++i) {
        const Run run = Measure(args);
        best.cpuSeconds = std::min(best.cpuSeconds, run.cpuSeconds);
        best.peakMiB = std::min(best.peakMiB, run.peakMiB);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--ours") {  // the child that decodes with ours
            DecodeCompactToBitmap(argv[2], argv[3]);
            return 0;
        }
        const int side = argc > 1 ? std::atoi(argv[1]) : 8192;
        const std::string rate = argc > 2 ? argv[2] : "0.023";
        const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
        const std::string stem = "decode_bench-" + std::to_string(side) + "-" + rate;
        if (!std::filesystem::exists(stem + ".jpc")) {
            std::printf("encoding a %dx%d colour picture at rate %s...\n", side, side, rate.c_str());
            std::fflush(stdout);
            const Bytes codestream = EncodeCodestream(MakeLargePicture(side), ParseEncodeOptions("rate=" + rate));
            WriteFileAtomically(stem + ".j2k", codestream);
            WriteFileAtomically(stem + ".jpc", ShrinkCodestream(codestream));
        }
        const std::string scratch = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/" : "./";
        const std::string ours = scratch + stem + "-ours.bmp", theirs = scratch + stem + "-openjpeg.bmp";
        const double pixels = static_cast<double>(side) * side;
        std::printf("%dx%d colour, rate %s, codestream %ju bytes, best of %d\n", side, side, rate.c_str(),
                    static_cast<std::uintmax_t>(std::filesystem::file_size(stem + ".j2k")), repeats);
        const Run a = Best(repeats, {"/proc/self/exe", "--ours", stem + ".jpc", ours});
        const Run b = Best(repeats, {"opj_decompress", "-i", stem + ".j2k", "-o", theirs});
        const bool same =
            DecodeBmp(ReadWholeFile(ours), ours).samples == DecodeBmp(ReadWholeFile(theirs), theirs).samples;
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
        std::printf("| decoder | processor s | peak MiB | MiB over 4 B/pixel |\n|---|---|---|---|\n");
        for (const auto& [name, run] : {std::pair{"ours", a}, {"opj_decompress", b}})
            std::printf("| %s | %.2f | %.0f | %.0f |\n", name, run.cpuSeconds, run.peakMiB,
                        run.peakMiB - 4 * pixels / 1048576.0);
        std::printf("time ours / OpenJPEG: %.2fx (goal <= 0.70x); peak goal %.0f MiB; same pixels: %s\n",
                    a.cpuSeconds / b.cpuSeconds, 64 + 4 * pixels / 1048576.0, same ? "yes" : "NO");
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decode_bench: %s\n", e.what());
        return 1;
    }
}
