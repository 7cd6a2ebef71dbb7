// The page's way into the engine: a few C functions that the page's worker calls through the
// WebAssembly module. Files pass through the module's in-memory file system, so a picture takes the
// very path the desktop program's sequences take (CompressInColor / CompressInGray) and gives the
// same compact file, and a compact file the path of ostrel-cli decode, text and qr.
//
// Every function answers with a JSON text (valid until the next call): {"ok":true,...} or
// {"ok":false,"kind":N,"file":"...","reason":"...","errno":N}, N being ostrel::ErrorKind's value.
// Nothing throws across the boundary.
#include "picture/codecs.h"
#include "picture/exif.h"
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

std::string PsnrText(double psnr) {
    if (std::isinf(psnr)) return "PSNR inf (lossless)";
    char text[32];
    std::snprintf(text, sizeof text, "PSNR %.2f dB", psnr);
    return text;
}

// ostrel-cli compress's line for a picture after "NAME: ", the compact file named by its file
// name (the module's folders mean nothing to the user; the page saves it as comp.img).
std::string SummaryOf(const CompressionRequest& request, const EncodeReport& e, PictureSize shown, double psnr) {
    std::ostringstream line;
    line << shown.width << "x" << shown.height << " fitted to " << e.fitted.width << "x" << e.fitted.height << ", "
         << e.rateOption << ", " << std::filesystem::path(request.compactPath).filename().string() << " "
         << e.compact.size() << " bytes (target " << request.targetBytes << "), " << PsnrText(psnr);
    return line.str();
}

// The codec a key names ("jpeg2000", "av1"), as ostrel-cli compress --kind takes it; empty: the default.
CompactKind KindNamed(const char* key) {
    if (!key || !*key) return CompressionRequest{}.kind;
    const CompactCodec* codec = CodecNamed(key);
    if (!codec)
        throw Error("", std::string("no kind of compact file is called \"") + key + "\"", ErrorKind::Unsupported);
    return codec->id;
}

const char* Compress(CompressionRequest request, const char* kind, bool gray, PictureSize original) {
    return Answer([&] {
        g_picture = {};
        request.kind = KindNamed(kind);
        CompressionReport report = gray ? CompressInGray(request) : CompressInColor(request);
        const double psnr = PeakSignalToNoiseRatio(report.encoding.picture, report.decoded);
        g_picture = std::move(report.decoded);
        const PictureSize shown = original.width > 0 ? original : report.encoding.original;
        std::string out = Size("original", shown) + "," + Size("fitted", report.encoding.fitted) +
                          ",\"bytes\":" + std::to_string(report.encoding.compact.size()) + ",\"rate\":";
        AppendQuoted(out, report.encoding.rateOption);
        out += ",\"kind\":";
        AppendQuoted(out, CodecOf(request.kind).key);
        out += ",\"summary\":";
        AppendQuoted(out, SummaryOf(request, report.encoding, shown, psnr));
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

// How a picture the browser decoded (stored width x height, Exif orientation) is fitted: the
// picture as shown, the fitted size, and the stored rows the fitted pixels come from.
struct PixelFit {
    picture_codecs::Orientation orientation;
    PictureSize shown;
    std::vector<int> columns, rows;  // shown positions that Picture::Resample picks
    std::vector<int> storedRows;     // stored rows they lie on, increasing, each once
};

PixelFit FitStored(int width, int height, int exifOrientation, std::int32_t maxHeight, std::int32_t maxWidth) {
    using namespace picture_codecs;
    PixelFit fit;
    fit.orientation = OrientationFor(exifOrientation);
    fit.shown = ShownSize({width, height}, fit.orientation);
    const PictureSize fitted = ResampleTarget(fit.shown, FitIntoBox(fit.shown, maxHeight, maxWidth));
    fit.columns = NearestSourcePositions(fit.shown.width, fitted.width);
    fit.rows = NearestSourcePositions(fit.shown.height, fitted.height);
    std::vector<bool> used(static_cast<std::size_t>(height), false);
    for (const int p : fit.orientation.transposed ? fit.columns : fit.rows)
        used[static_cast<std::size_t>(fit.orientation.flipRows ? height - 1 - p : p)] = true;
    for (int y = 0; y < height; ++y)
        if (used[static_cast<std::size_t>(y)]) fit.storedRows.push_back(y);
    return fit;
}

// A compact file that passed every check of decode, as ostrel-cli text and qr read it.
Bytes ReadSendableCompact(const std::string& path) {
    Bytes compact = ReadCompactOrTextFile(path);
    if (CodecOfCompact(compact).available) client::DecodePixels(compact, path);
    return compact;
}

// The longest text ow_from_text reads, as ReadCompactOrTextFile reads a text file.
constexpr std::size_t kPastedTextCap = 64u << 20;

}  // namespace

extern "C" {

// The desktop sequence on a picture file (the page gives BMPs): `compact` and `decoded` are
// written as the desktop program writes comp.img and compress.bmp.
const char* ow_compress_file(const char* picture, const char* compact, const char* decoded, std::int32_t target,
                             std::int32_t maxHeight, std::int32_t maxWidth, int gray, const char* kind) {
    return Compress(RequestFor(picture, compact, decoded, target, maxHeight, maxWidth), kind, gray != 0, {});
}

// The stored rows of a width x height picture under `exifOrientation` that the fit into the box
// samples: the page reads only these rows of the browser's decoded picture.
const char* ow_fit_rows(int width, int height, int exifOrientation, std::int32_t maxHeight, std::int32_t maxWidth) {
    return Answer([&] {
        CheckPixelLimit("", static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), Limits{});
        const PixelFit fit = FitStored(width, height, exifOrientation, maxHeight, maxWidth);
        std::string out = "\"rows\":[";
        for (std::size_t i = 0; i < fit.storedRows.size(); ++i)
            out += (i ? "," : "") + std::to_string(fit.storedRows[i]);
        return out + "]";
    });
}

// The desktop sequence on pixels the browser decoded: `rgba` holds, 4 bytes a pixel (RGBA, as
// a canvas gives them), the stored rows ow_fit_rows lists for the same arguments, one after
// the other; `exifOrientation` is what the file's Exif says (1 to 8). The picture is turned as
// shown, fitted into the box with the desktop rules (the pixels Picture::Resample would pick),
// put over white, and the fitted picture (written to `fittedPath` as a 24-bit BMP) goes through
// the desktop sequence; fitting it again changes nothing.
const char* ow_compress_pixels(const std::uint8_t* rgba, int width, int height, int exifOrientation, const char* name,
                               const char* fittedPath, const char* compact, const char* decoded, std::int32_t target,
                               std::int32_t maxHeight, std::int32_t maxWidth, int gray) {
    PictureSize shown{};
    const char* stage = Answer([&] {
        CheckPixelLimit(name, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), Limits{});
        const PixelFit fit = FitStored(width, height, exifOrientation, maxHeight, maxWidth);
        const picture_codecs::Orientation& orientation = fit.orientation;
        shown = fit.shown;
        std::vector<int> packedRow(static_cast<std::size_t>(height), -1);
        for (std::size_t i = 0; i < fit.storedRows.size(); ++i)
            packedRow[static_cast<std::size_t>(fit.storedRows[i])] = static_cast<int>(i);
        Image picture{static_cast<int>(fit.columns.size()), static_cast<int>(fit.rows.size()), 3, {}};
        picture.samples.resize(fit.columns.size() * fit.rows.size() * 3);
        std::uint8_t* out = picture.samples.data();
        for (const int v : fit.rows) {
            for (const int u : fit.columns) {
                int column = orientation.transposed ? v : u;
                int row = orientation.transposed ? u : v;
                if (orientation.flipColumns) column = width - 1 - column;
                if (orientation.flipRows) row = height - 1 - row;
                const std::size_t at = static_cast<std::size_t>(packedRow[static_cast<std::size_t>(row)]) *
                                           static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(column);
                const std::uint8_t* p = rgba + at * 4;
                for (int c = 0; c < 3; ++c) *out++ = OverWhite(p[c], p[3]);
            }
        }
        WriteFileAtomically(fittedPath, EncodeBmp(picture));
        return std::string();
    });
    if (g_answer.find("\"ok\":false") != std::string::npos) return stage;
    CompressionRequest request = RequestFor(fittedPath, compact, decoded, target, maxHeight, maxWidth);
    const char* answer = Compress(request, nullptr, gray != 0, shown);
    // Errors about the fitted copy are errors about the user's picture.
    if (g_answer.find("\"ok\":false") != std::string::npos) {
        const std::string from = std::string("\"file\":\"") + fittedPath + "\"";
        if (const auto at = g_answer.find(from); at != std::string::npos) {
            std::string to = "\"file\":";
            AppendQuoted(to, name);
            g_answer.replace(at, from.size(), to);
            return g_answer.c_str();
        }
    }
    return answer;
}

// A compact file (or a file holding its text or link form) decoded as ostrel-cli decode decodes
// it; `bitmap` receives the BMP decode writes. The answer adds the kind's key. In a build without
// a kind's coder (the AV1 kind before its libraries are linked in) the file is restored into the
// standard file `restore` writes, at BITMAP.avif, for the browser to decode; the answer says "avif".
const char* ow_decode(const char* compact, const char* bitmap) {
    return Answer([&] {
        g_picture = {};
        const Bytes bytes = ReadCompactOrTextFile(compact);
        const CompactCodec& codec = CodecOfCompact(bytes);
        std::string kind = ",\"kind\":";
        AppendQuoted(kind, codec.key);
        if (!codec.available) {
            const CompactHeader header = codec.readHeader(bytes, compact);
            const std::string avif = std::string(bitmap) + ".avif";
            WriteFileAtomically(avif, codec.restore(bytes, compact));
            std::string out = "\"avif\":";
            AppendQuoted(out, avif);
            return out + ",\"width\":" + std::to_string(header.width) + ",\"height\":" + std::to_string(header.height) +
                   ",\"components\":" + std::to_string(header.components()) + kind;
        }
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
        if (codec.available) client::DecodePixels(bytes, "");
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

// The BMP of a picture the browser decoded (an AV1 compact file's AVIF): `rgba` as a canvas holds
// it; one component takes the red samples (a gray picture decodes with three equal ones).
const char* ow_write_bmp(const std::uint8_t* rgba, int width, int height, int components, const char* bitmap) {
    return Answer([&] {
        Image picture{width, height, components == 1 ? 1 : 3, {}};
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        picture.samples.reserve(pixels * static_cast<std::size_t>(picture.components));
        for (std::size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < picture.components; ++c)
                picture.samples.push_back(rgba[i * 4 + static_cast<std::size_t>(c)]);
        WriteFileAtomically(bitmap, EncodeBmp(picture));
        return std::string("\"written\":true");
    });
}

// The orientation an Exif APP1 payload (from "Exif\0\0" on) declares, as the JPEG reader takes it.
int ow_exif_orientation(const std::uint8_t* segment, std::size_t size) {
    return picture_codecs::ExifOrientation(ByteView(segment, size));
}

}  // extern "C"
