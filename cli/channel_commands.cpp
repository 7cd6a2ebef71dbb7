/*
 * Turns compact files into shareable text or QR pictures, and turns pictures of QR codes back into
 * compact files. The three commands share one shape: help is answered first, an Arguments loop
 * fills local options, operands are counted, then the work runs and a summary goes to stderr.
 * Compact data is decoded completely before output in both directions, so broken input ends in an
 * exception rather than a written file. Picture output is built and its names checked against the
 * inputs before the first write. Without OSTREL_HAVE_QR, the two QR commands shrink to stubs that
 * throw.
 */
#include "cli/channel_commands.h"

#include "cli/arguments.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/text_form.h"
#include "pipeline/client.h"
#ifdef OSTREL_HAVE_QR
#include "channel/qr_code.h"
#include "channel/qr_scan.h"
#include "engine/bmp.h"
#include "picture/picture.h"
#endif

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::cli {
namespace {

// A compact file (or its text form) that passed every check of decode: a broken file is never sent.
Bytes ReadSendableCompact(const std::string& path, const Limits& limits) {
    // Whichever form the file holds, the callers get the compact bytes, so they can encode them
    // again in any form.
    Bytes compact = ReadCompactOrTextFile(path, limits);
    // Called only for its exceptions: the decoded pixels are dropped. The limits apply here too,
    // so a picture over --max-pixels is refused before anything is made from it.
    client::DecodePixels(compact, path, limits);
    return compact;
}

// Printed verbatim by --help; the option names and defaults in it are kept in step with the
// parsing loop by hand.
const char* kTextUsage = R"(Usage: ostrel-cli text FILE [--link BASE] [--text-form base64url|base32768] [-q]

Prints the text form of a compact file on standard output: "ostrel:" followed by the file's bytes
in base64url without padding (RFC 4648), one line; with --text-form base32768, "ostrel32k:"
followed by them in Base32768 (15 bits a UTF-16 unit: fewer UCS-2 text-message segments); with
--link BASE, the link form BASE#ostrel:... (base64url) for a page that reads its own fragment. FILE may also hold a text or link form already. The file
is decoded completely first; a broken file has no text form.

Options:
  --link BASE          the link form, BASE being the page's address (no "#", no spaces)
  --text-form FORM     base64url (the default) or base32768
  --max-pixels N       refuse pictures of more than N pixels (default 67108864)
  -q, --quiet          no summary line (characters and text-message segments, on stderr)
  -h, --help           this help
)";

#ifdef OSTREL_HAVE_QR
// The ranges here repeat numbers used in RunQrCommand: 1 to 64 in the --module-px check, and 29 in
// the warning test. Change them together.
const char* kQrUsage = R"(Usage: ostrel-cli qr FILE [-o OUT.png|OUT.svg] [--level L|M|Q|H] [--max-version N]
                     [--split] [--module-px N] [-q]

Writes a compact file as a QR code (ISO/IEC 18004, 8-bit byte mode, a quiet zone of 4 modules),
as PNG or SVG by OUT's extension. A file too large for one symbol at the level and the largest
version allowed is split by structured append into the fewest symbols that hold it (at most 16),
side by side in one picture, or with --split each in a file of its own (OUT with -1, -2, ...
before the extension). FILE may also hold a text or link form; it is decoded completely first.

Options:
  -o OUT              the picture (default: FILE followed by ".qr.png")
  --level L|M|Q|H     error correction (default M)
  --max-version N     the largest symbol version, 1 to 40 (default 40)
  --split             one file for each symbol
  --module-px N       pixels a module, 1 to 64 (default: the picture at least 600 pixels wide)
  --max-pixels N      refuse pictures of more than N pixels (default 67108864)
  -q, --quiet         no summary line
  -h, --help          this help

The summary gives the version, the level, the symbols and their modules; above version 29 it warns
that phone cameras may need the code large on screen.
)";

// The default name "scan.img" is repeated as the initial value of `output` in RunScanCommand.
const char* kScanUsage = R"(Usage: ostrel-cli scan PICTURE... [-o OUT] [--decoded OUT.bmp] [-q]

Reads every QR code in BMP, JPEG or PNG pictures (screenshots, photos), with zxing-cpp and, where
it finds none or leaves a set incomplete, with zbar. The parts of a structured-append set are
joined in order from one or several pictures, in any order; a set with a part missing is refused
naming which. The joined bytes must decode completely as a compact file before anything is
written. Several files in the pictures are written as OUT with -1, -2, ... before the extension.

Options:
  -o OUT              the compact file (default "scan.img" in the current directory)
  --decoded OUT.bmp   also write the decoded picture as BMP
  --max-pixels N      refuse pictures (and compact files) of more than N pixels (default 67108864)
  -q, --quiet         no summary line
  -h, --help          this help
)";
#endif

// Scans the raw arguments before any parsing, so a request for help wins over a usage error
// elsewhere on the line. It stops at "--" because what follows are operands: "text -- -h" reads a
// file named "-h".
bool WantsHelp(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--") break;
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

// The codec's name where it is not the default one, and the picture's colours: "gray", "AV1 colour".
std::string KindText(const CompactCodec& codec, const CompactHeader& header) {
    // One component means gray; any other count is reported as colour.
    const std::string colours = header.components() == 1 ? "gray" : "colour";
    // The default codec is recognised by address, not by name, so `codec` must refer to the entry
    // in CompactCodecs() itself; a copy of that entry would be printed with its name.
    return &codec == &CompactCodecs()[0] ? colours : std::string(codec.name) + " " + colours;
}

}  // namespace

int RunTextCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args)) {
        std::fputs(kTextUsage, stdout);
        return 0;
    }
    std::vector<std::string> files;
    std::optional<std::string> base;
    TextForm form = TextForm::Base64Url;
    Limits limits;
    bool quiet = false;
    // Value() moves the cursor past the value it returns, so in "--link BASE FILE" only FILE
    // reaches the operand branch. An option given twice keeps its last value.
    for (Arguments arg(args); arg.Next();) {
        if (arg.IsOperand()) {
            files.push_back(arg.Operand());
        } else if (arg.Is({"--link"})) {
            base = arg.Value();
        } else if (arg.Is({"--text-form"})) {
            // Kept in a variable because a second Value() call for the error text would step on to
            // the following argument.
            const std::string word = arg.Value();
            if (!TextFormNamed(word, &form)) throw InvalidValue(arg.Name(), word, "base64url or base32768");
        } else if (arg.Is({"--max-pixels"})) {
            // The order in which the two arguments are evaluated does not matter: Value() moves
            // the position but leaves the name unchanged.
            limits.maxPixels = ParsePixelCap(arg.Name(), arg.Value());
        } else if (arg.Is({"-q", "--quiet"})) {
            arg.Flag();
            quiet = true;
        } else {
            arg.Unknown();
        }
    }
    if (files.size() != 1) throw UsageError{"text takes one compact file"};
    const std::string& path = files[0];
    std::string text;
    NamingOutOfMemory(path, [&] {
        const Bytes compact = ReadSendableCompact(path, limits);
        try {
            text = base ? ToLink(compact, *base, form) : ToText(compact, form);
        } catch (const Error& e) { throw UsageError{"invalid value \"" + *base + "\" for --link: " + e.reason()}; }
        if (!quiet) {
            // Measured before the newline is appended below, so the counts cover only the text to
            // be sent. The summary goes to stderr, which keeps standard output fit for a pipe.
            const MessageSize size = MessageSizeOf(text);
            std::fprintf(stderr, "%s: %zu bytes -> %zu characters, %zu text-message segment%s (%s)\n", path.c_str(),
                         compact.size(), size.characters, size.segments, size.segments == 1 ? "" : "s",
                         size.gsm7 ? "GSM-7" : "UCS-2");
        }
    });
    text.push_back('\n');
    // A short count from fwrite becomes an Error, so a failed write it reports does not end with
    // status 0.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw Error("(standard output)", "cannot write");
    return 0;
}

// Settled when this file is compiled, by the same macro that chooses between the working QR
// commands and the stubs, so the answer always agrees with what they do.
bool HaveQrCodes() {
#ifdef OSTREL_HAVE_QR
    return true;
#else
    return false;
#endif
}

#ifdef OSTREL_HAVE_QR
namespace {

// "out.png" -> "out-2.png"; the extension is what follows the last "." of the last component.
std::string Numbered(const std::string& path, std::size_t number) {
    // A dot counts only when it lies beyond the first character of the last component. "a.b/out"
    // has its dot before the slash and becomes "a.b/out-2"; in "dir/.png" the dot opens the name,
    // giving "dir/.png-2".
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::size_t at = hasExtension ? dot : path.size();
    return path.substr(0, at) + "-" + std::to_string(number) + path.substr(at);
}

bool EndsWith(const std::string& text, std::string_view end) {
    // The size test must come first: for a shorter text the subtraction would wrap round and
    // compare would throw. Case matters, so ".PNG" does not match ".png".
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int RunQrCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args)) {
        std::fputs(kQrUsage, stdout);
        return 0;
    }
    std::vector<std::string> files;
    std::optional<std::string> output;
    qr::Level level = qr::Level::M;
    int maxVersion = qr::kMaxVersion;
    std::optional<int> modulePixels;
    bool split = false, quiet = false;
    Limits limits;
    for (Arguments arg(args); arg.Next();) {
        if (arg.IsOperand()) {
            files.push_back(arg.Operand());
        } else if (arg.Is({"-o", "--output"})) {
            output = arg.Value();
        } else if (arg.Is({"--level"})) {
            const std::string word = arg.Value();
            if (!qr::LevelNamed(word, &level)) throw InvalidValue(arg.Name(), word, "L, M, Q or H");
        } else if (arg.Is({"--max-version"})) {
            // The range check runs before the cast, so narrowing to int loses nothing.
            maxVersion = static_cast<int>(
                ParseWhole(arg.Name(), arg.Value(), 1, qr::kMaxVersion, "a whole number from 1 to 40"));
        } else if (arg.Is({"--module-px"})) {
            modulePixels = static_cast<int>(ParseWhole(arg.Name(), arg.Value(), 1, 64, "a whole number from 1 to 64"));
        } else if (arg.Is({"--split"})) {
            arg.Flag();
            split = true;
        } else if (arg.Is({"--max-pixels"})) {
            limits.maxPixels = ParsePixelCap(arg.Name(), arg.Value());
        } else if (arg.Is({"-q", "--quiet"})) {
            arg.Flag();
            quiet = true;
        } else {
            arg.Unknown();
        }
    }
    if (files.size() != 1) throw UsageError{"qr takes one compact file"};
    const std::string& path = files[0];
    // The suffix is added to the whole name: "photo.img" gives "photo.img.qr.png".
    const std::string out = output ? *output : path + ".qr.png";
    // Decided once for all pictures; Numbered keeps the extension, so the files of a split set
    // have the same format.
    const bool svg = EndsWith(out, ".svg");
    if (!svg && !EndsWith(out, ".png"))
        throw UsageError{"the QR picture's name must end in .png or .svg: \"" + out + "\""};
    NamingOutOfMemory(path, [&] {
        const Bytes compact = ReadSendableCompact(path, limits);
        std::vector<qr::Symbol> symbols;
        try {
            symbols = qr::Encode(compact, level, maxVersion);
        } catch (const Error& e) { throw Error(path, e.reason(), e.kind()); }
        // Worked out from the whole set even with --split, so every file of the set is drawn at
        // the same scale.
        const int px = modulePixels ? *modulePixels : qr::ModulePixelsFor(symbols);
        // The pictures, one, or one for each symbol, made whole before any is written.
        std::vector<std::pair<std::string, Bytes>> pictures;
        // Appends one picture holding all of `some`. SVG returns early because the pixel limit
        // below concerns only raster output.
        const auto make = [&](std::span<const qr::Symbol> some, const std::string& name) {
            if (svg) {
                const std::string text = qr::RenderSvg(some, px);
                pictures.emplace_back(name, Bytes(text.begin(), text.end()));
                return;
            }
            // Symbols stand side by side, so widths add up while the height is that of the
            // tallest, each with its quiet zone on both sides. Two symbols of 177 modules with a
            // zone of 4 take 370 x 185 modules, or 1480 x 740 pixels at 4 pixels a module.
            std::uint64_t modulesWide = 0, modulesHigh = 0;
            for (const qr::Symbol& s : some) {
                modulesWide += static_cast<std::uint64_t>(s.width + 2 * qr::kQuietZone);
                modulesHigh =
                    std::max<std::uint64_t>(modulesHigh, static_cast<std::uint64_t>(s.width + 2 * qr::kQuietZone));
            }
            // Checked before RenderPng, so an oversized picture is refused before it is drawn. The
            // 64-bit module counts make the products 64-bit as well.
            CheckPixelLimit(name.c_str(), modulesWide * px, modulesHigh * px, limits);
            pictures.emplace_back(name, qr::RenderPng(some, px, name));
        };
        // A single symbol keeps the plain output name even with --split; numbering starts at "-1"
        // only for a real set.
        if (split && symbols.size() > 1) {
            for (std::size_t i = 0; i < symbols.size(); ++i)
                make(std::span<const qr::Symbol>(&symbols[i], 1), Numbered(out, i + 1));
        } else {
            make(symbols, out);
        }
        for (const auto& [name, bytes] : pictures) {
            // Tests the final names, numbered ones included, in a loop of its own: a clash on the
            // last picture is found before the first is written.
            if (SameFile(name, path))
                throw Error(path, "the output would overwrite the input; give another name with -o");
        }
        for (const auto& [name, bytes] : pictures) WriteFileAtomically(name, bytes);
        int highest = 0;
        // The summary and the warning go by the largest version in the set; 30 is the first to
        // warn.
        for (const qr::Symbol& s : symbols) highest = std::max(highest, s.version);
        if (!quiet) {
            const qr::Symbol& first = symbols.front();
            std::fprintf(
                stderr,
                "%s -> %s%s: %zu bytes, %zu QR code%s of version %d (%d x %d modules), level %c, %d px a module\n",
                path.c_str(), pictures.front().first.c_str(), pictures.size() > 1 ? " ..." : "", compact.size(),
                symbols.size(), symbols.size() == 1 ? "" : "s (structured append)", highest, first.width, first.width,
                qr::LevelLetter(level), px);
            if (highest > 29)
                std::fprintf(stderr,
                             "ostrel-cli: warning: version %d: phone cameras may need the code large on screen\n",
                             highest);
        }
    });
    return 0;
}

int RunScanCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args)) {
        std::fputs(kScanUsage, stdout);
        return 0;
    }
    std::vector<std::string> pictures;
    std::string output = "scan.img";
    std::optional<std::string> decodedPath;
    bool quiet = false;
    Limits limits;
    for (Arguments arg(args); arg.Next();) {
        if (arg.IsOperand()) {
            pictures.push_back(arg.Operand());
        } else if (arg.Is({"-o", "--output"})) {
            output = arg.Value();
        } else if (arg.Is({"--decoded"})) {
            decodedPath = arg.Value();
        } else if (arg.Is({"--max-pixels"})) {
            limits.maxPixels = ParsePixelCap(arg.Name(), arg.Value());
        } else if (arg.Is({"-q", "--quiet"})) {
            arg.Flag();
            quiet = true;
        } else {
            arg.Unknown();
        }
    }
    if (pictures.empty()) throw UsageError{"scan takes one or more pictures"};
    // One branch yields a temporary, so the conditional makes a new string in either case; binding
    // it to a const reference keeps it alive until the function returns.
    const std::string& label = pictures.size() == 1 ? pictures[0] : pictures[0] + " ...";
    std::vector<qr::FoundSymbol> symbols;
    // Symbols from all pictures are pooled before joining, which lets a set be spread over several
    // pictures. A picture adding no symbols is not an error here; JoinSymbols throws when the
    // whole pool is empty.
    for (const std::string& path : pictures) {
        NamingOutOfMemory(path, [&] {
            Picture picture;
            picture.Load(path, FormatForExtension(ExtensionOf(path)), limits);
            // ReadSymbols takes a picture of one component, so the conversion has to precede
            // ToImage.
            picture.GrayScale();
            const Image gray = picture.ToImage();
            for (qr::FoundSymbol& s : qr::ReadSymbols(gray, path)) symbols.push_back(std::move(s));
        });
    }
    std::vector<Bytes> files;
    NamingOutOfMemory(label, [&] { files = qr::JoinSymbols(symbols, label); });
    // Every file decodes completely before anything is written.
    std::vector<Image> decoded;
    // Pushed in the order of `files`, so decoded[i] is the picture of files[i] in the writing
    // loop. One file that fails to decode stops the whole command.
    for (const Bytes& file : files) {
        try {
            decoded.push_back(client::DecodePixels(file, label, limits));
        } catch (const Error& e) { throw Error(label, "the QR code holds no compact file: " + e.reason(), e.kind()); }
    }
    // Used for both the checks and the writes, so the names tested are the names written. Two
    // files turn "scan.img" into "scan-1.img" and "scan-2.img".
    const auto nameOf = [&](const std::string& base, std::size_t i) {
        return files.size() == 1 ? base : Numbered(base, i + 1);
    };
    // Compares every output, the BMPs included, with every input picture, both as text and through
    // SameFile, and finishes before the first write.
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (const std::string& path : pictures) {
            if (nameOf(output, i) == path || SameFile(nameOf(output, i), path) ||
                (decodedPath && (nameOf(*decodedPath, i) == path || SameFile(nameOf(*decodedPath, i), path))))
                throw Error(path, "an output would overwrite the picture; give another name with -o or --decoded");
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        WriteFileAtomically(nameOf(output, i), files[i]);
        if (decodedPath) {
            AtomicFile bmp(nameOf(*decodedPath, i));
            EncodeBmp(decoded[i], [&bmp](ByteView piece) { bmp.write(piece); });
            // Reached only after EncodeBmp has delivered every piece; an exception on the way
            // skips the commit.
            bmp.commit();
        }
        if (!quiet)
            std::fprintf(stderr, "%s -> %s: %zu bytes, %s %d x %d\n", label.c_str(), nameOf(output, i).c_str(),
                         files[i].size(), decoded[i].components == 1 ? "gray" : "colour", decoded[i].width,
                         decoded[i].height);
    }
    return 0;
}
#else
// The arguments are ignored, so even --help gets this message, and being a UsageError it leads to
// exit status 2.
int RunQrCommand(const std::vector<std::string>&) {
    throw UsageError{"qr is not available in this build (built without libqrencode, zxing-cpp and zbar)"};
}
int RunScanCommand(const std::vector<std::string>&) {
    throw UsageError{"scan is not available in this build (built without libqrencode, zxing-cpp and zbar)"};
}
#endif

bool DescribeTextForm(const std::string& path) {
    // Only a regular file can be looked at twice; a pipe or a device is left to the caller's one read.
    std::error_code error;
    // With the error_code overload a path that does not exist gives false instead of an exception,
    // leaving the caller to report it.
    if (!std::filesystem::is_regular_file(path, error)) return false;
    // The first 4096 bytes are enough to tell text from binary, so a large binary file is not read
    // whole just to be turned down.
    const FileHead head = ReadFileHead(path, 4096);
    if (!LooksLikeText(head.head)) return false;
    const Bytes compact = ReadCompactOrTextFile(path);
    const CompactCodec& codec = CodecOfCompact(compact);
    const CompactHeader header = codec.readHeader(compact, path);
    // The arguments are evaluated before printf runs, so if restore throws on damaged data no
    // partial line appears. The full restore is done here only to learn its size.
    std::printf("%s: text form, %s, %u x %u, compact %zu bytes, %s %zu bytes\n", path.c_str(),
                KindText(codec, header).c_str(), header.width, header.height, compact.size(), codec.restoredName,
                codec.restore(compact, path).size());
    return true;
}

}  // namespace ostrel::cli
