#include "cli/channel_commands.h"

#include "cli/arguments.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/text_form.h"
#include "pipeline/client.h"

#include <cstdio>
#include <optional>
#include <string>

namespace ostrel::cli {
namespace {

const char* kTextUsage = R"(Usage: ostrel-cli text FILE [--link BASE] [--text-form base64url] [-q]

Prints the text form of a compact file on standard output: "ostrel:" followed by the file's bytes
in base64url without padding (RFC 4648), one line; with --link BASE, the link form BASE#ostrel:...
for a page that reads its own fragment. FILE may also hold a text or link form already. The file
is decoded completely first; a broken file has no text form.

Options:
  --link BASE          the link form, BASE being the page's address (no "#", no spaces)
  --text-form FORM     base64url (the default and, in this build, the only form)
  --max-pixels N       refuse pictures of more than N pixels (default 67108864)
  -q, --quiet          no summary line (characters and text-message segments, on stderr)
  -h, --help           this help
)";

bool WantsHelp(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--") break;
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

// The codec's name where it is not the default one, and the picture's colours: "gray", "AV1 colour".
std::string KindText(const CompactCodec& codec, const CompactHeader& header) {
    const std::string colours = header.components() == 1 ? "gray" : "colour";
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
    for (Arguments arg(args); arg.Next();) {
        if (arg.IsOperand()) {
            files.push_back(arg.Operand());
        } else if (arg.Is({"--link"})) {
            base = arg.Value();
        } else if (arg.Is({"--text-form"})) {
            const std::string word = arg.Value();
            if (!TextFormNamed(word, &form)) throw InvalidValue(arg.Name(), word, "base64url");
        } else if (arg.Is({"--max-pixels"})) {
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
        const Bytes compact = ReadCompactOrTextFile(path, limits);
        client::DecodePixels(compact, path, limits);  // every check of decode: a broken file is not sent
        try {
            text = base ? ToLink(compact, *base, form) : ToText(compact, form);
        } catch (const Error& e) {
            throw UsageError{"invalid value \"" + *base + "\" for --link: " + e.reason()};
        }
        if (!quiet) {
            const MessageSize size = MessageSizeOf(text);
            std::fprintf(stderr, "%s: %zu bytes -> %zu characters, %zu text-message segment%s (%s)\n", path.c_str(),
                         compact.size(), size.characters, size.segments, size.segments == 1 ? "" : "s",
                         size.gsm7 ? "GSM-7" : "UCS-2");
        }
    });
    text.push_back('\n');
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw Error("(standard output)", "cannot write");
    return 0;
}

bool DescribeTextForm(const std::string& path) {
    const FileHead head = ReadFileHead(path, 4096);
    if (!LooksLikeText(head.head)) return false;
    const Bytes compact = ReadCompactOrTextFile(path);
    const CompactCodec& codec = CodecOfCompact(compact);
    const CompactHeader header = codec.readHeader(compact, path);
    std::printf("%s: text form, %s, %u x %u, compact %zu bytes, %s %zu bytes\n", path.c_str(),
                KindText(codec, header).c_str(), header.width, header.height, compact.size(), codec.restoredName,
                codec.restore(compact, path).size());
    return true;
}

}  // namespace ostrel::cli
