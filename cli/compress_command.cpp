#include "cli/compress_command.h"

#include "cli/arguments.h"
#include "cli/channel_commands.h"
#include "cli/standard_streams.h"

#include "engine/compact_kind.h"
#include "pipeline/output_group.h"
#include "pipeline/pipeline.h"
#include "engine/error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ostrel::cli {
namespace {

constexpr const char* kProgram = "ostrel-cli";

const char* kUsage = R"(Usage: ostrel-cli compress PICTURE [OPTIONS]
       ostrel-cli compress PICTURE... --out-dir DIR [-j N] [OPTIONS]

Fits a BMP, JPEG or PNG picture into a box (never enlarging it), compresses it to a compact file
aimed at a target size, as the desktop program does, and decodes the result into a BMP. The
picture's first bytes decide its format, whatever its name ("DSC0001.JPG", "scan"); "-" reads
the picture from standard input.

Options:
  --target N        wanted compact file size in bytes, 1 or more (default 1200)
  --height H        height of the box in pixels; negative: no limit, 0: no fit at all,
                    the picture at its own size (default 137)
  --width W         width of the box in pixels; negative: no limit, 0: as for --height
                    (default 100)
  --gray            compress a grayscale copy of the picture (made in memory after the fit;
                    the compact file still has three components)
  --fit             search the budget that brings the compact file closest under the target,
                    instead of the desktop program's one-shot rate
  --kind K          jpeg2000 (default) or av1: an AV1 still picture behind the same 5-byte
                    header, never longer than the target and as close to it as the encoder
                    reaches (gray as monochrome AV1); only Ostrel programs that know the AV1
                    kinds open it
  --auto-box        placeholder sizes (with --kind av1, targets of a few dozen bytes): choose the
                    box, the picture's aspect kept, whose file looks best once enlarged to the
                    shown box, the picture fitted into it by area averaging; not with --height
                    or --width
  --show-height H   with --auto-box: height of the box the picture is shown in (default 137)
  --show-width W    with --auto-box: its width (default 100)
  --shown BMP       with --auto-box: also write the decoded picture enlarged (bicubic) to its
                    fit in the shown box, as a viewer shows it
  --effort E        how hard the AV1 encoder searches for the closest file within the
                    target: 1 fast, 2 (default) about three times as long as 1, 3 best,
                    four to five times slower again; every effort writes the same kind of
                    file. The JPEG-2000 kind has one search and takes every effort alike
  -o COMPACT        compact file (default "comp.img" in the current directory; "-" writes it
                    to standard output)
  --decoded BMP     decoded picture (default "compress.bmp" in the current directory)
  --qr OUT.png      also write the compact file as a QR code (as "ostrel-cli qr COMPACT -o OUT")
  --text            also print its text form on standard output (as "ostrel-cli text")
  --out-dir DIR     for several pictures: DIR/NAME.img and DIR/NAME.bmp for each
  -j N              parallel jobs with --out-dir (default: one per core)
  --max-pixels N    refuse pictures of more than N pixels (default 67108864)
  -q, --quiet       no summary lines
  -h, --help        this help
  --                end of options

The compact file and the decoded picture are replaced together once both are complete; on
failure both keep their old content. Neither may be the picture itself, under any name, and they
may not be one file.

Prints, for each picture, its fitted size, the rate, the compact file's size and the PSNR of the
decoded picture against the fitted one, on standard error: standard output carries only the
compact file of "-o -".
Exit status: 0 success, 1 failure (a line "ostrel-cli: FILE: reason" on stderr for each failed
picture; the others are still compressed), 2 usage error.
)";

struct Options {
    std::vector<std::string> pictures;
    std::int32_t targetBytes = 1200;
    std::int32_t maxHeight = 137;
    std::int32_t maxWidth = 100;
    bool gray = false;
    bool searchRate = false;
    CompactKind kind = CompactKind::Jpeg2000;
    int effort = kDefaultEffort;
    bool quiet = false;
    bool help = false;
    std::optional<std::string> compactPath;
    std::optional<std::string> decodedPath;
    std::optional<std::string> outDir;
    std::optional<std::string> qrPath;
    bool text = false;
    bool autoBox = false;
    std::optional<std::int32_t> showHeight, showWidth;
    std::optional<std::string> shownPath;
    bool boxGiven = false;  // --height or --width
    std::optional<unsigned> jobs;
    Limits limits;
};

std::int32_t ParseInt32(const std::string& option, const std::string& text) {
    return static_cast<std::int32_t>(
        ParseWhole(option, text, INT32_MIN, INT32_MAX, "a whole number in the 32-bit range"));
}

Options ParseArguments(const std::vector<std::string>& args) {
    Options o;
    for (Arguments arg(args); arg.Next();) {
        auto flag = [&](bool& target) {
            arg.Flag();
            target = true;
        };
        if (arg.IsOperand()) {
            o.pictures.push_back(arg.Operand());
        } else if (arg.Is({"--target"})) {
            o.targetBytes = static_cast<std::int32_t>(
                ParseWhole(arg.Name(), arg.Value(), 1, INT32_MAX, "a whole number of bytes from 1 to 2147483647"));
        } else if (arg.Is({"--height"})) {
            o.maxHeight = ParseInt32(arg.Name(), arg.Value());
            o.boxGiven = true;
        } else if (arg.Is({"--width"})) {
            o.maxWidth = ParseInt32(arg.Name(), arg.Value());
            o.boxGiven = true;
        } else if (arg.Is({"--auto-box"})) {
            flag(o.autoBox);
        } else if (arg.Is({"--show-height"})) {
            o.showHeight = static_cast<std::int32_t>(
                ParseWhole(arg.Name(), arg.Value(), 1, INT32_MAX, "a whole number of pixels, 1 or more"));
        } else if (arg.Is({"--show-width"})) {
            o.showWidth = static_cast<std::int32_t>(
                ParseWhole(arg.Name(), arg.Value(), 1, INT32_MAX, "a whole number of pixels, 1 or more"));
        } else if (arg.Is({"--shown"})) {
            o.shownPath = arg.Value();
        } else if (arg.Is({"--gray"})) {
            flag(o.gray);
        } else if (arg.Is({"--fit"})) {
            flag(o.searchRate);
        } else if (arg.Is({"--kind"})) {
            const std::string kind = arg.Value();
            const CompactCodec* codec = CodecNamed(kind);
            if (!codec) {
                std::string keys;
                for (const CompactCodec& c : CompactCodecs()) keys += (keys.empty() ? "" : " or ") + std::string(c.key);
                throw UsageError{"invalid value \"" + kind + "\" for --kind: " + keys + " is expected"};
            }
            o.kind = codec->id;
        } else if (arg.Is({"--effort"})) {
            o.effort = static_cast<int>(
                ParseWhole(arg.Name(), arg.Value(), kFastestEffort, kBestEffort, "1 (fast), 2 (default) or 3 (best)"));
        } else if (arg.Is({"-q", "--quiet"})) {
            flag(o.quiet);
        } else if (arg.Is({"-h", "--help"})) {
            flag(o.help);
        } else if (arg.Is({"-o", "--output"})) {
            o.compactPath = arg.Value();
        } else if (arg.Is({"--decoded"})) {
            o.decodedPath = arg.Value();
        } else if (arg.Is({"--qr"})) {
            o.qrPath = arg.Value();
        } else if (arg.Is({"--text"})) {
            flag(o.text);
        } else if (arg.Is({"--out-dir"})) {
            o.outDir = arg.Value();
        } else if (arg.Is({"-j", "--jobs"})) {
            o.jobs =
                static_cast<unsigned>(ParseWhole(arg.Name(), arg.Value(), 1, 1024, "a number of jobs from 1 to 1024"));
        } else if (arg.Is({"--max-pixels"})) {
            o.limits.maxPixels = ParsePixelCap(arg.Name(), arg.Value());
        } else {
            arg.Unknown();
        }
    }
    if (o.help) return o;
    if (o.pictures.empty()) throw UsageError{"compress needs a picture"};
    if (o.text && o.compactPath == "-")
        throw UsageError{"--text prints the text form on standard output; -o - cannot write there too"};
    if (o.qrPath && !HaveQrCodes()) RunQrCommand({});  // refused by name before anything is written
    if (o.outDir && (o.qrPath || o.text)) throw UsageError{"--qr and --text take one picture, not --out-dir"};
    if (o.outDir) {
        if (o.compactPath || o.decodedPath)
            throw UsageError{
                "-o and --decoded name one picture's files; with --out-dir the names come from the pictures"};
    } else {
        if (o.pictures.size() > 1) throw UsageError{"several pictures need --out-dir DIR"};
        if (o.jobs) throw UsageError{"-j needs --out-dir"};
    }
    if (o.autoBox) {
        if (o.boxGiven)
            throw UsageError{
                "--auto-box chooses the box itself; --height and --width cannot set it (--show-height and "
                "--show-width set the box the picture is shown in)"};
        if (!CodecOf(o.kind).fillsTargetItself)
            throw UsageError{std::string("--auto-box needs a kind that fills its target itself (--kind av1); ") +
                             CodecOf(o.kind).name + " files carry no picture at placeholder sizes"};
        if (o.outDir && o.shownPath) throw UsageError{"--shown names one picture's file; it cannot go with --out-dir"};
        o.maxHeight = o.showHeight.value_or(o.maxHeight);
        o.maxWidth = o.showWidth.value_or(o.maxWidth);
    } else if (o.showHeight || o.showWidth || o.shownPath) {
        throw UsageError{"--show-height, --show-width and --shown go with --auto-box"};
    }
    if (o.decodedPath == "-" || o.shownPath == "-")
        throw UsageError{
            "the decoded and shown pictures are written to files; only the compact file (-o -) goes to standard "
            "output"};
    if (std::count(o.pictures.begin(), o.pictures.end(), "-") > (o.outDir ? 0 : 1))
        throw UsageError{o.outDir ? "standard input (\"-\") gives no name for --out-dir; compress it alone with -o"
                                  : "standard input can be read once"};
    return o;
}

struct Outcome {
    bool ok = false;
    std::string line;  // summary on success, error on failure
    double psnr = 0;
    std::size_t compactBytes = 0;
};

// A folder given as a picture: the way to compress what is in it.
Error Explained(const Error& e) {
    if (e.systemError() != EISDIR || e.kind() != ErrorKind::CannotRead) return e;
    return Error(e.file(),
                 e.reason() + "; to compress its pictures name them, as in \"" + e.file() + "/*.jpg --out-dir OUT\"",
                 e.kind(), e.systemError());
}

// `compact`, when given, receives the compact file's bytes.
Outcome CompressOne(const Options& o, const CompressionRequest& request, Bytes* compact = nullptr) {
    Outcome outcome;
    try {
        CompressionReport report = o.gray ? CompressInGray(request) : CompressInColor(request);
        const EncodeReport& e = report.encoding;
        outcome.psnr = PeakSignalToNoiseRatio(e.picture, report.decoded);
        outcome.compactBytes = e.compact.size();
        const std::string compactName = request.compactPath.empty() ? kStandardOutputName : request.compactPath;
        outcome.line = DisplayName(request.picturePath) + ": " + CompressionSummary(request, report, compactName);
        outcome.ok = true;
        if (compact) *compact = std::move(report.encoding.compact);
    } catch (const Error& e) {
        outcome.line = std::string(kProgram) + ": " + Explained(NamingStreams(e)).what();
    } catch (const std::exception& e) {
        outcome.line = std::string(kProgram) + ": " + DisplayName(request.picturePath) + ": " + e.what();
    }
    return outcome;
}

CompressionRequest RequestFor(const Options& o, const std::string& picture, std::string compact, std::string decoded) {
    CompressionRequest request;
    request.picturePath = InputPath(picture);
    request.compactPath = std::move(compact);
    request.resultPath = std::move(decoded);
    request.targetBytes = o.targetBytes;
    request.maxHeight = o.maxHeight;
    request.maxWidth = o.maxWidth;
    request.searchRate = o.searchRate;
    request.kind = o.kind;
    request.effort = o.effort;
    request.limits = o.limits;
    request.contentDecides = true;
    request.autoBox = o.autoBox;
    request.shownPath = o.shownPath.value_or("");
    return request;
}

int CompressSingle(const Options& o) {
    const std::string compact = o.compactPath.value_or("comp.img");
    const bool toStandardOutput = compact == "-";
    const std::string decoded = o.decodedPath.value_or("compress.bmp");
    // One name for both outputs on the command line is a usage error; other names of one file
    // (links, "./x") are found by the pipeline, which refuses them before writing anything.
    if (std::filesystem::path(compact).lexically_normal() == std::filesystem::path(decoded).lexically_normal() &&
        !IsCharacterDevice(decoded))
        throw UsageError{"the compact file (" + (o.compactPath ? "-o " + compact : compact + ", the default") +
                         ") and the decoded picture (" +
                         (o.decodedPath ? "--decoded " + decoded : decoded + ", the default") +
                         ") would be one file; give them two names"};
    Bytes compactBytes;
    const Outcome outcome =
        CompressOne(o, RequestFor(o, o.pictures[0], toStandardOutput ? std::string() : compact, decoded),
                    toStandardOutput ? &compactBytes : nullptr);
    if (!outcome.ok) {
        std::cerr << outcome.line << '\n';
        return 1;
    }
    if (toStandardOutput && (std::fwrite(compactBytes.data(), 1, compactBytes.size(), stdout) != compactBytes.size() ||
                             std::fflush(stdout) != 0)) {
        std::cerr << kProgram << ": " << kStandardOutputName << ": cannot write: " << std::strerror(errno) << '\n';
        return 1;
    }
    if (!o.quiet) std::cerr << outcome.line << '\n';
    // The shortcuts, on the file just written.
    const std::vector<std::string> quiet = o.quiet ? std::vector<std::string>{"-q"} : std::vector<std::string>{};
    try {
        if (o.qrPath) {
            std::vector<std::string> args = {"-o", *o.qrPath, "--", compact};
            args.insert(args.begin(), quiet.begin(), quiet.end());
            if (const int status = RunQrCommand(args); status != 0) return status;
        }
        if (o.text) {
            std::vector<std::string> args = {"-q", "--", compact};
            if (const int status = RunTextCommand(args); status != 0) return status;
        }
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}

// Results are printed in the order the pictures were given, each as soon as it and all before it
// are done; a progress line sits below them while a terminal watches.
class BatchPrinter {
public:
    BatchPrinter(const Options& o, std::size_t total)
        : quiet_(o.quiet), progress_(!o.quiet && isatty(STDERR_FILENO)), outcomes_(total), done_(total) {}

    void Finished(std::size_t index, Outcome outcome) {
        std::lock_guard lock(mutex_);
        outcomes_[index] = std::move(outcome);
        done_[index] = true;
        ++finished_;
        ClearProgress();
        for (; next_ < outcomes_.size() && done_[next_]; ++next_) {
            const Outcome& out = outcomes_[next_];
            if (!out.ok || !quiet_) std::cerr << out.line << '\n';
        }
        if (progress_ && finished_ < outcomes_.size())
            std::cerr << "[" << finished_ << "/" << outcomes_.size() << "] compressing..." << std::flush;
    }

    int Summary() const {
        std::size_t failed = 0, compressed = 0, bytes = 0, finitePsnr = 0;
        double psnrSum = 0;
        for (const Outcome& out : outcomes_) {
            if (!out.ok) {
                ++failed;
                continue;
            }
            ++compressed;
            bytes += out.compactBytes;
            if (std::isfinite(out.psnr)) psnrSum += out.psnr, ++finitePsnr;
        }
        if (!quiet_) {
            std::cerr << outcomes_.size() << " pictures: " << compressed << " compressed, " << failed << " failed";
            if (compressed > 0) {
                std::cerr << "; " << bytes << " compact bytes in all";
                if (finitePsnr > 0) {
                    char mean[32];
                    std::snprintf(mean, sizeof mean, "%.2f", psnrSum / static_cast<double>(finitePsnr));
                    std::cerr << ", mean PSNR " << mean << " dB";
                }
            }
            std::cerr << '\n';
        }
        return failed == 0 ? 0 : 1;
    }

private:
    void ClearProgress() const {
        if (progress_) std::cerr << "\r\033[K";
    }

    bool quiet_;
    bool progress_;
    std::mutex mutex_;
    std::vector<Outcome> outcomes_;
    std::vector<bool> done_;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
};

int CompressBatch(const Options& o) {
    namespace fs = std::filesystem;
    const fs::path dir(*o.outDir);
    std::vector<CompressionRequest> requests;
    std::map<std::string, std::string> takenBy;
    for (const std::string& picture : o.pictures) {
        const std::string name = fs::path(picture).stem().string();
        if (const auto [it, fresh] = takenBy.emplace(name, picture); !fresh)
            throw UsageError{"\"" + it->second + "\" and \"" + picture + "\" would both be written as " +
                             (dir / name).string() + ".img"};
        requests.push_back(RequestFor(o, picture, (dir / (name + ".img")).string(), (dir / (name + ".bmp")).string()));
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::cerr << kProgram << ": " << dir.string() << ": cannot create the folder: " << ec.message() << '\n';
        return 1;
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto jobs = static_cast<std::size_t>(std::min<std::size_t>(o.jobs.value_or(cores), requests.size()));
    BatchPrinter printer(o, requests.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < requests.size(); i = next++) printer.Finished(i, CompressOne(o, requests[i]));
    };
    {
        // Joined on every way out of the block, as std::jthread would be; not every standard
        // library has std::jthread yet (the WebAssembly build's libc++ has none).
        struct Workers {
            std::vector<std::thread> threads;
            ~Workers() {
                for (std::thread& t : threads) t.join();
            }
        } workers;
        // A thread that cannot be started (no threads in the WebAssembly build, or a process
        // limit) leaves its pictures to the others: this thread works through the list too.
        for (std::size_t j = 1; j < jobs; ++j) {
            try {
                workers.threads.emplace_back(work);
            } catch (const std::system_error&) { break; }
        }
        work();
    }
    return printer.Summary();
}

}  // namespace

int RunCompressCommand(const std::vector<std::string>& args) {
    try {
        const Options o = ParseArguments(args);
        if (o.help) {
            std::cout << kUsage;
            return 0;
        }
        return o.outDir ? CompressBatch(o) : CompressSingle(o);
    } catch (const UsageError& e) {
        std::cerr << kProgram << " compress: " << e.message << "\nTry \"" << kProgram << " compress --help\".\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << '\n';
        return 1;
    }
}

}  // namespace ostrel::cli
