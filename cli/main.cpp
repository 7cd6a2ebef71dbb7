// ostrel-cli: compact codestream files from the shell.
#include "cli/arguments.h"
#include "cli/channel_commands.h"
#include "cli/standard_streams.h"
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/text_form.h"
#include "engine/transcode.h"
#include "pipeline/naming.h"
#include "pipeline/client.h"
#include "ostrel_version.h"
#ifdef OSTREL_HAVE_COMPRESS
#include "cli/compress_command.h"
#include "picture/picture.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace ostrel;
using cli::DisplayName;
using cli::InputPath;
using cli::UsageError;

constexpr const char* kProgram = "ostrel-cli";

const char* kUsage = R"(Usage: ostrel-cli COMMAND [OPTIONS] FILE...

FILE "-" is standard input for the commands that read a file (encode, decode, info, compress).

Commands:
  encode BMP [-o OUT] [--rate R]   compress a BMP (8-bit gray or palette, or 24-bit) into a compact
                                   file; R is the share of the raw picture size the codestream may
                                   take (default 0.023); OUT defaults to BMP with its last three
                                   characters replaced by "jpc"
  decode COMPACT [-o OUT]          decode a compact file into a BMP; OUT defaults to COMPACT without
                                   its last four characters, followed by "1.bmp"; COMPACT may also
                                   be a text file holding its text or link form (see "text")
  shrink FILE                      turn a JPEG-2000 codestream written by Ostrel (or an AVIF file
                                   that restore wrote) into its compact file, in place
  restore FILE                     turn a compact file back into its full codestream, in place
                                   (an AV1 compact file into a minimal AVIF file)
  info FILE...                     kind, width, height, compact and codestream (or AVIF) sizes
  compress PICTURE [...]           fit a BMP, JPEG or PNG picture into a box and compress it to
                                   a target size, as the desktop program does (see
                                   "ostrel-cli compress --help")
  text FILE [--link BASE]          print the text form of a compact file ("ostrel:" and base64url,
                                   or with --text-form base32768 "ostrel32k:" and Base32768), or
                                   its link form BASE#ostrel:... (see "ostrel-cli text --help")
  qr FILE [-o OUT.png|.svg]        write a compact file as a QR code, split by structured append
                                   where it needs more than one (see "ostrel-cli qr --help")
  scan PICTURE... [-o OUT]         read the QR codes of pictures back into compact files
                                   (default "scan.img"; see "ostrel-cli scan --help")

Options:
  -o, --output OUT    output file ("-" writes to standard output; reading standard input,
                      encode and decode need -o)
  --rate R            encoding rate (encode)
  --max-pixels N      refuse pictures of more than N pixels (default 67108864)
  -q, --quiet         no summary line
  -h, --help          this help
  --version           version
  --                  end of options: the arguments after it are file names

Outputs: a regular file is replaced only once it is complete (a temporary
".NAME.ostrel-tmp-PID-XXXXXX" beside it is renamed over it; stale ones left by a
killed run are removed the next time a file is written there). An output that
exists and is not a regular file (/dev/null, a FIFO, a device) is written
through, as cp does, and never replaced.

Standard output carries only data: the output of "-o -" and the lines of info. Summaries
and errors go to standard error.

Exit status: 0 success, 1 failure (one line "ostrel-cli: FILE: reason" on stderr;
also when standard output cannot be written), 2 usage error.
)";

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::optional<std::string> output;
    double rate = kDefaultRate;
    Limits limits;
    bool quiet = false;
};

Options ParseArguments(const std::vector<std::string>& args) {
    Options options;
    for (cli::Arguments arg(args); arg.Next();) {
        if (arg.IsOperand()) {
            if (options.command.empty()) options.command = arg.Operand();
            else options.files.push_back(arg.Operand());
        } else if (arg.Is({"-o", "--output"})) {
            options.output = arg.Value();
        } else if (arg.Is({"--rate"})) {
            options.rate = cli::ParseNumber(arg.Name(), arg.Value());
        } else if (arg.Is({"--max-pixels"})) {
            options.limits.maxPixels = cli::ParsePixelCap(arg.Name(), arg.Value());
        } else if (arg.Is({"-q", "--quiet"})) {
            arg.Flag();
            options.quiet = true;
        } else {
            arg.Unknown();
        }
    }
    return options;
}

void WriteToStdout(ByteView data) {
    if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size())
        throw Error("(standard output)", "cannot write");
}

void WriteOutput(const std::string& path, ByteView data) {
    if (path == "-") {
        WriteToStdout(data);
        if (std::fflush(stdout) != 0) throw Error("(standard output)", "cannot write");
        return;
    }
    WriteFileAtomically(path, data);
}

// Large pictures are written row by row instead of as one copy in memory.
void WriteBmpOutput(const std::string& path, const Image& image) {
    if (path == "-") {
        EncodeBmp(image, WriteToStdout);
        if (std::fflush(stdout) != 0) throw Error("(standard output)", "cannot write");
        return;
    }
    AtomicFile out(path);
    EncodeBmp(image, [&out](ByteView piece) { out.write(piece); });
    out.commit();
}

// -o, or the name the handheld program would give; never the input itself.
std::string OutputPath(const Options& o, std::optional<std::string> (*rule)(const std::string&), std::size_t replaced) {
    const std::string& src = o.files[0];
    std::string dst;
    if (o.output) {
        dst = *o.output;
    } else if (src == "-") {
        throw UsageError{"standard input has no name to make the output's from; give it one with -o"};
    } else if (auto named = rule(src)) {
        dst = *named;
    } else {
        throw Error(src, NameTooShortReason(src, replaced) + "; give the output a name with -o", ErrorKind::BadName);
    }
    if (src == dst || SameFile(InputPath(src), dst))
        throw Error(DisplayName(src), "the output would overwrite the input; give another name with -o");
    return dst;
}

const char* KindName(int components) { return components == 1 ? "gray" : "colour"; }

// The codec whose standard file this is; anything else is left to the default codec to refuse.
const CompactCodec& RestoredCodec(ByteView file) {
    const CompactCodec* codec = CodecOfRestored(file);
    return codec ? *codec : CompactCodecs()[0];
}

// Runs `work`; an out-of-memory or other library exception becomes an Error that names `file`.
template <class Work>
void WithFile(const std::string& file, Work&& work) {
    try {
        work();
    } catch (const Error& e) { throw cli::NamingStreams(e); } catch (const std::bad_alloc&) {
        throw Error(DisplayName(file), "out of memory", ErrorKind::OutOfMemory);
    } catch (const std::exception& e) { throw Error(DisplayName(file), e.what()); }
}

std::string OutputName(const std::string& path) { return path == "-" ? cli::kStandardOutputName : path; }

// encode reads BMP only; a JPEG or PNG is pointed to compress, which reads all three.
template <class Work>
auto PointingToCompress(const std::string& src, Work&& work) {
    try {
        return work();
    } catch (const Error& e) {
#ifdef OSTREL_HAVE_COMPRESS
        if (e.kind() != ErrorKind::NotAPicture || src == "-") throw;
        // The first bytes only, even of a device that never ends.
        struct Seen {};
        PictureFormat format = PictureFormat::Unknown;
        try {
            ReadFileHead(src, 8, [&](ByteView head) -> std::uint64_t {
                format = DetectPictureFormat(head);
                throw Seen{};
            });
        } catch (const Seen&) {
        } catch (const Error&) {}
        if (format == PictureFormat::Jpeg || format == PictureFormat::Png)
            throw Error(src,
                        std::string("a ") + (format == PictureFormat::Jpeg ? "JPEG" : "PNG") +
                            " picture: encode takes BMP only; \"ostrel-cli compress " + src +
                            "\" compresses JPEG, PNG and BMP to a target size",
                        e.kind());
#endif
        throw;
    }
}

int Encode(const Options& o) {
    if (o.files.size() != 1) throw UsageError{"encode takes one BMP file"};
    const std::string& src = o.files[0];
    const std::string dst = OutputPath(o, CompactPathForBitmap, kCompactRuleReplaces);

    const client::CompactEncoding encoded = PointingToCompress(
        src, [&] { return client::EncodeBitmapFile(InputPath(src), client::RateOptions(o.rate, o.limits), o.limits); });
    const Image& image = encoded.picture;
    WriteOutput(dst, encoded.compact);
    if (!o.quiet) {
        std::fprintf(stderr, "%s -> %s: %dx%d %s, %s, %zu bytes (codestream %zu of a %llu-byte budget)\n",
                     DisplayName(src).c_str(), OutputName(dst).c_str(), image.width, image.height,
                     KindName(image.components), RateOption(o.rate).c_str(), encoded.compact.size(),
                     encoded.compact.size() + kShrinkSavings,
                     static_cast<unsigned long long>(CodestreamBudget(image, o.rate)));
    }
    return 0;
}

int Decode(const Options& o) {
    if (o.files.size() != 1) throw UsageError{"decode takes one compact file"};
    const std::string& src = o.files[0];
    const std::string dst = OutputPath(o, BitmapPathForCompact, kBitmapRuleReplaces);

    const Image image =
        client::DecodePixels(ReadCompactOrTextFile(InputPath(src), o.limits), DisplayName(src), o.limits);
    WriteBmpOutput(dst, image);
    if (!o.quiet)
        std::fprintf(stderr, "%s -> %s: %dx%d %s\n", DisplayName(src).c_str(), OutputName(dst).c_str(), image.width,
                     image.height, KindName(image.components));
    return 0;
}

// shrink reads a restored file, restore a compact one, each no further than the largest file its
// header allows (an endless device is refused at its head or at that size).
int InPlace(const Options& o, bool shrink) {
    if (o.files.size() != 1) throw UsageError{o.command + " takes one file"};
    if (o.files[0] == "-") throw UsageError{o.command + " rewrites a file in place; standard input is none"};
    if (o.output) throw UsageError{o.command + " works in place and takes no -o"};
    const std::string& path = o.files[0];
    const CompactCodec* codec = nullptr;
    const Bytes before = ReadWholeFile(path, UINT64_MAX, kInfoHeadBytes, [&](ByteView head) {
        codec = shrink ? &RestoredCodec(head) : &CodecOfCompact(head);
        return LargestFileOf(shrink ? codec->readRestoredHead(head, path) : codec->readHeader(head, path));
    });
    const Bytes after = shrink ? codec->shrink(before, path) : codec->restore(before, path);
    WriteFileAtomically(path, after);
    if (!o.quiet) std::fprintf(stderr, "%s: %zu -> %zu bytes\n", path.c_str(), before.size(), after.size());
    return 0;
}

// One line for a compact file or the standard file it restores to, of any kind, from the head of
// the file and its size alone (a pipe or a device is read through and counted, up to the largest
// file its header allows).
void Describe(const std::string& path) {
    if (cli::DescribeTextForm(path)) return;
    const CompactCodec* codec = nullptr;
    bool restored = false;
    CompactHeader header;
    const FileHead file = ReadFileHead(path, kInfoHeadBytes, [&](ByteView head) {
        const CompactCodec* standard = CodecOfRestored(head);
        restored = standard != nullptr;
        codec = standard ? standard : &CodecOfCompact(head);
        header = restored ? codec->readRestoredHead(head, path) : codec->readHeader(head, path);
        return LargestFileOf(header);
    });
    const std::uint64_t compactSize = restored ? codec->compactSize(file.head, file.size, path) : file.size;
    const std::uint64_t restoredSize = restored ? file.size : codec->restoredSize(header, file.size);
    const bool theDefault = codec == &CompactCodecs()[0];
    std::printf("%s: %s%s, %u x %u, compact %llu bytes, %s %llu bytes\n", DisplayName(path).c_str(),
                theDefault ? "" : (std::string(codec->name) + " ").c_str(), KindName(header.components()), header.width,
                header.height, static_cast<unsigned long long>(compactSize), codec->restoredName,
                static_cast<unsigned long long>(restoredSize));
}

int Info(const Options& o) {
    if (o.files.empty()) throw UsageError{"info takes one or more files"};
    if (std::count(o.files.begin(), o.files.end(), "-") > 1) throw UsageError{"standard input can be read once"};
    int status = 0;
    for (const std::string& path : o.files) {
        try {
            WithFile(path, [&] { Describe(InputPath(path)); });
        } catch (const Error& e) {
            std::fflush(stdout);  // the lines keep their order when both streams go to one place
            std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
            status = 1;
        }
    }
    return status;
}

int Run(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "compress") {
#ifdef OSTREL_HAVE_COMPRESS
        return cli::RunCompressCommand(std::vector<std::string>(args.begin() + 1, args.end()));
#else
        throw UsageError{"compress is not available in this build"};
#endif
    }
    if (!args.empty() && args[0] == "text")
        return cli::RunTextCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "qr")
        return cli::RunQrCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "scan")
        return cli::RunScanCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    for (const auto& a : args) {
        if (a == "--") break;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("ostrel-cli %s\n", OSTREL_VERSION);
            return 0;
        }
    }
    const Options o = ParseArguments(args);
    if (o.command.empty()) throw UsageError{"no command given"};
    int status = 0;
    const std::string& file = o.files.empty() ? o.command : o.files[0];
    if (o.command == "encode") WithFile(file, [&] { status = Encode(o); });
    else if (o.command == "decode") WithFile(file, [&] { status = Decode(o); });
    else if (o.command == "shrink") WithFile(file, [&] { status = InPlace(o, true); });
    else if (o.command == "restore") WithFile(file, [&] { status = InPlace(o, false); });
    else if (o.command == "info") status = Info(o);
    else throw UsageError{"unknown command \"" + o.command + "\""};
    return status;
}

// Output that never reached standard output is a failure (a full disk, a closed pipe, /dev/full).
int CheckStandardOutput(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int err = errno;
    std::fprintf(stderr, "%s: (standard output): cannot write: %s\n", kProgram,
                 err ? std::strerror(err) : "write error");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int status;
    try {
        status = Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\nTry \"%s --help\".\n", kProgram, e.message.c_str(), kProgram);
        status = 2;
    } catch (const Error& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        status = 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        status = 1;
    }
    return CheckStandardOutput(status);
}
