// The page's way into the engine: a few C functions that the page's worker calls through the
// WebAssembly module. Files pass through the module's in-memory file system, so a BMP takes the
// very path the desktop program's sequences take (CompressInColor / CompressInGray) and gives the
// same compact file. JPEG and PNG reach us as pixels the browser decoded; we turn and fit them
// with the picture layer's own rules, and hand the fitted picture to the same sequences.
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
#include "engine/transcode.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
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

const char* Compress(const CompressionRequest& request, bool gray, PictureSize original) {
    return Answer([&] {
        g_picture = {};
        CompressionReport report = gray ? CompressInGray(request) : CompressInColor(request);
        g_picture = std::move(report.decoded);
        const PictureSize shown = original.width > 0 ? original : report.encoding.original;
        std::string out = Size("original", shown) + "," + Size("fitted", report.encoding.fitted) +
                          ",\"bytes\":" + std::to_string(report.encoding.compact.size()) + ",\"rate\":";
        AppendQuoted(out, report.encoding.rateOption);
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

}  // namespace

extern "C" {

// The desktop sequence on a picture file (the page gives BMPs): `compact` and `decoded` are
// written as the desktop program writes comp.img and compress.bmp.
const char* ow_compress_file(const char* picture, const char* compact, const char* decoded, std::int32_t target,
                             std::int32_t maxHeight, std::int32_t maxWidth, int gray) {
    return Compress(RequestFor(picture, compact, decoded, target, maxHeight, maxWidth), gray != 0, {});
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
    const char* answer = Compress(request, gray != 0, shown);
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

// A compact file decoded into its picture; `bitmap` receives it as the BMP ostrel-cli decode writes.
// An AV1 compact file is not decoded here (no AV1 decoder in the module): it is restored into the
// minimal AVIF `restore` writes, at `avif`, for the browser to decode; the answer says "avif".
const char* ow_decode(const char* compact, const char* bitmap, const char* avif) {
    return Answer([&] {
        g_picture = {};
        const Bytes bytes = ReadCompactFile(compact);
        if (const CompactCodec& codec = CodecOfCompact(bytes); !codec.available) {
            // A kind the module cannot decode: its standard file, for the browser.
            const CompactHeader header = codec.readHeader(bytes, compact);
            WriteFileAtomically(avif, codec.restore(bytes, compact));
            return "\"avif\":true,\"width\":" + std::to_string(header.width) +
                   ",\"height\":" + std::to_string(header.height) +
                   ",\"components\":" + std::to_string(header.components());
        }
        g_picture = DecodeCompact(bytes, compact);
        WriteFileAtomically(bitmap, EncodeBmp(g_picture));
        return PictureFields();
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
