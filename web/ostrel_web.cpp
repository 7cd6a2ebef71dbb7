// The page's way into the engine: a few C functions that the page's worker calls through the
// WebAssembly module. Files pass through the module's in-memory file system, so a picture takes the
// very path the desktop program's sequences take (CompressInColor / CompressInGray) and gives the
// same compact file, and a compact file the path of ostrel-cli decode, text and qr.
//
// Every function answers with a JSON text (valid until the next call): {"ok":true,...} or
// {"ok":false,"kind":N,"file":"...","reason":"...","errno":N}, N being ostrel::ErrorKind's value.
// Nothing throws across the boundary.
#include "pipeline/pipeline.h"
#include "engine/bmp.h"
#include "engine/compact_format.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "engine/text_form.h"
#include "engine/transcode.h"
#include "pipeline/client.h"
#ifdef OSTREL_HAVE_QR
#include "channel/qr_code.h"
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>

namespace {

using namespace ostrel;

std::string g_answer;
Image g_picture;  // the last decoded picture, whose samples the page copies out

void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string PictureFields() {
    return "\"width\":" + std::to_string(g_picture.width) + ",\"height\":" + std::to_string(g_picture.height) +
           ",\"components\":" + std::to_string(g_picture.components) +
           ",\"samples\":" + std::to_string(reinterpret_cast<std::uintptr_t>(g_picture.samples.data()));
}

template <typename Work>
const char* Answer(Work&& work) {
    try {
        g_answer = "{\"ok\":true," + work() + "}";
    } catch (const Error& e) {
        g_answer = "{\"ok\":false,\"kind\":" + std::to_string(static_cast<int>(e.kind())) + ",\"file\":";
        AppendQuoted(g_answer, e.file());
        g_answer += ",\"reason\":";
        AppendQuoted(g_answer, e.reason());
        g_answer += ",\"errno\":" + std::to_string(e.systemError()) + "}";
    } catch (const std::bad_alloc&) {
        g_answer = "{\"ok\":false,\"kind\":" + std::to_string(static_cast<int>(ErrorKind::OutOfMemory)) +
                   ",\"file\":\"\",\"reason\":\"out of memory\",\"errno\":0}";
    } catch (const std::exception& e) {
        g_answer = "{\"ok\":false,\"kind\":0,\"file\":\"\",\"reason\":";
        AppendQuoted(g_answer, e.what());
        g_answer += ",\"errno\":0}";
    }
    return g_answer.c_str();
}

std::string Size(const char* name, PictureSize size) {
    return std::string("\"") + name + "\":[" + std::to_string(size.width) + "," + std::to_string(size.height) + "]";
}

// The codec a key names ("jpeg2000", "av1"), as ostrel-cli compress --kind takes it; empty: the default.
CompactKind KindNamed(const char* key) {
    if (!key || !*key) return CompressionRequest{}.kind;
    const CompactCodec* codec = CodecNamed(key);
    if (!codec)
        throw Error("", std::string("no kind of compact file is called \"") + key + "\"", ErrorKind::Unsupported);
    return codec->id;
}

const char* Compress(CompressionRequest request, const char* kind, int effort, bool autoBox, bool gray) {
    return Answer([&] {
        g_picture = {};
        request.kind = KindNamed(kind);
        request.autoBox = autoBox;
        if (effort != 0) {
            if (!ValidEffort(effort))
                throw Error("", "an effort is 1, 2 or 3, not " + std::to_string(effort), ErrorKind::Unsupported);
            request.effort = effort;
        }
        CompressionReport report = gray ? CompressInGray(request) : CompressInColor(request);
        // The compact file named by its file name: the module's folders mean nothing to the user
        // (the page saves it as comp.img).
        const std::string summary =
            CompressionSummary(request, report, std::filesystem::path(request.compactPath).filename().string());
        g_picture = std::move(report.decoded);
        const PictureSize shown = report.encoding.original;
        std::string out = Size("original", shown) + "," + Size("fitted", report.encoding.fitted) +
                          ",\"bytes\":" + std::to_string(report.encoding.compact.size()) + ",\"rate\":";
        AppendQuoted(out, report.encoding.rateOption);
        out += ",\"kind\":";
        AppendQuoted(out, CodecOf(request.kind).key);
        out += ",\"summary\":";
        AppendQuoted(out, summary);
        return out + "," + PictureFields();
    });
}

CompressionRequest RequestFor(const char* picture, const char* compact, const char* decoded, std::int32_t target,
                              std::int32_t maxHeight, std::int32_t maxWidth) {
    CompressionRequest request;
    request.picturePath = picture;
    request.compactPath = compact;
    request.resultPath = decoded;
    request.targetBytes = target;
    request.maxHeight = maxHeight;
    request.maxWidth = maxWidth;
    // As ostrel-cli compress: the content decides how the picture is read, whatever its name.
    request.contentDecides = true;
    return request;
}

// A compact file that passed every check of decode, as ostrel-cli text and qr read it.
Bytes ReadSendableCompact(const std::string& path) {
    Bytes compact = ReadCompactOrTextFile(path);
    client::DecodePixels(compact, path);
    return compact;
}

// The longest text ow_from_text reads, as ReadCompactOrTextFile reads a text file.
constexpr std::size_t kPastedTextCap = 64u << 20;

}  // namespace

extern "C" {

// The desktop sequence on a picture file, BMP, JPEG or PNG told by its content as ostrel-cli compress
// tells them (a JPEG decoded only in the rows the fit samples, turned by its Exif orientation, the
// same pixel cap): `compact` and `decoded` are written as the desktop program writes comp.img and
// compress.bmp, in the kind `kind` names ("jpeg2000", "av1"; empty: JPEG-2000), at `effort` as
// ostrel-cli compress --effort takes it (0: the default); `autoBox` as compress --auto-box, the box
// then the one the picture is shown in. The answer adds the kind's key and "summary", the line
// ostrel-cli compress prints for the picture after "NAME: ".
const char* ow_compress_file(const char* picture, const char* compact, const char* decoded, std::int32_t target,
                             std::int32_t maxHeight, std::int32_t maxWidth, int gray, const char* kind, int effort,
                             int autoBox) {
    return Compress(RequestFor(picture, compact, decoded, target, maxHeight, maxWidth), kind, effort, autoBox != 0,
                    gray != 0);
}

// A compact file (or a file holding its text or link form) decoded as ostrel-cli decode decodes
// it, every kind; `bitmap` receives the BMP decode writes. The answer adds the kind's key.
const char* ow_decode(const char* compact, const char* bitmap) {
    return Answer([&] {
        g_picture = {};
        const Bytes bytes = ReadCompactOrTextFile(compact);
        const CompactCodec& codec = CodecOfCompact(bytes);
        std::string kind = ",\"kind\":";
        AppendQuoted(kind, codec.key);
        g_picture = client::DecodePixels(bytes, compact);
        WriteFileAtomically(bitmap, EncodeBmp(g_picture));
        return PictureFields() + kind;
    });
}

// The text form of a compact file (or of a text file's), `form` "base64url" or "base32768": what
// ostrel-cli text prints, after the checks of decode (a broken file is never sent).
const char* ow_to_text(const char* compact, const char* form) {
    return Answer([&] {
        TextForm textForm{};
        if (!TextFormNamed(form, &textForm))
            throw Error("", std::string("no text form is called \"") + form + "\": base64url or base32768",
                        ErrorKind::Unsupported);
        std::string out = "\"text\":";
        AppendQuoted(out, ToText(ReadSendableCompact(compact), textForm));
        return out;
    });
}

// The link form BASE#ostrel:... of a compact file, as ostrel-cli text --link BASE prints it.
const char* ow_to_link(const char* compact, const char* base) {
    return Answer([&] {
        std::string out = "\"text\":";
        AppendQuoted(out, ToLink(ReadSendableCompact(compact), base));
        return out;
    });
}

// A pasted text or link form (UTF-8) read with the checks decode applies to a text file: the form,
// the header's kind and pixel cap, no more bytes than its picture can need, and a picture that
// decodes. The compact file is written to `compact`; the answer gives its size and kind.
const char* ow_from_text(const char* text, const char* compact) {
    return Answer([&] {
        const std::string_view pasted(text);
        if (pasted.size() > kPastedTextCap)
            throw Error("", "the text is longer than a text form of a compact file can be", ErrorKind::TooLarge);
        const Bytes bytes = FromText(pasted);
        const CompactHeader header = ReadAnyCompactHeader(bytes);
        CheckPixelLimit("", header.width, header.height, Limits{});
        if (bytes.size() > LargestCompactFileOf(header))
            throw Error("", "the text holds more bytes than its picture can need", ErrorKind::Damaged);
        const CompactCodec& codec = CodecOfCompact(bytes);
        client::DecodePixels(bytes, "");
        WriteFileAtomically(compact, bytes);
        std::string out = "\"bytes\":" + std::to_string(bytes.size()) + ",\"kind\":";
        AppendQuoted(out, codec.key);
        return out;
    });
}

// The QR symbols of a compact file, those ostrel-cli qr makes (level M, up to version 40, a
// structured-append set when one symbol cannot hold it): {"symbols":[{"size":N,"version":V,
// "modules":"0101..."}, ...]}, N x N modules a symbol, rows top to bottom, 1 dark.
const char* ow_qr(const char* compact) {
    return Answer([&] {
#ifdef OSTREL_HAVE_QR
        const std::vector<qr::Symbol> symbols = qr::Encode(ReadSendableCompact(compact), qr::Level::M);
        std::string out = "\"symbols\":[";
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const qr::Symbol& symbol = symbols[i];
            out += std::string(i ? "," : "") + "{\"size\":" + std::to_string(symbol.width) +
                   ",\"version\":" + std::to_string(symbol.version) + ",\"modules\":\"";
            for (const std::uint8_t dark : symbol.dark) out += dark ? '1' : '0';
            out += "\"}";
        }
        return out + "]";
#else
        ReadSendableCompact(compact);
        throw Error(compact, "QR codes are not part of this build (built without libqrencode)", ErrorKind::Unsupported);
        return std::string();
#endif
    });
}

}  // extern "C"
