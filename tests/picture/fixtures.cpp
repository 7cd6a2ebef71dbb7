#include "tests/picture/fixtures.h"

#include "engine/byte_order.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>

namespace ostrel::testing {

std::string DataPath(const std::string& name) { return std::string(OSTREL_TEST_DATA) + "/" + name; }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-desktop-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

WorkingDirectory::WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

void WriteFile(const std::string& path, ByteView data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Image Pattern(int width, int height, int components) {
    Image image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.samples.resize(static_cast<std::size_t>(width) * height * components);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                image.samples[i++] =
                    static_cast<std::uint8_t>((x * (3 + c) + y * (7 - 2 * c) + ((x ^ y) & 8) * 9) & 255);
    return image;
}

namespace {

void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

}  // namespace

Bytes MakeBmp(const BmpSpec& s) {
    Bytes b = {'B', 'M'};
    const bool core = s.headerSize == 12;
    const std::size_t entrySize = core ? 3 : 4;
    const bool fieldsAfterHeader = s.compression == 3 && s.headerSize == 40;
    const std::size_t offset = 14 + s.headerSize + (fieldsAfterHeader ? 12 : 0) + s.palette.size() * entrySize;
    Put32(b, 0);  // file size, patched below
    Put32(b, 0);
    Put32(b, static_cast<std::uint32_t>(offset));
    Put32(b, s.headerSize);
    if (core) {
        Put16(b, static_cast<std::uint32_t>(s.width));
        Put16(b, static_cast<std::uint32_t>(s.height));
        Put16(b, 1);
        Put16(b, static_cast<std::uint32_t>(s.bitsPerPixel));
    } else {
        Put32(b, static_cast<std::uint32_t>(s.width));
        Put32(b, static_cast<std::uint32_t>(s.topDown ? -s.height : s.height));
        Put16(b, 1);
        Put16(b, static_cast<std::uint32_t>(s.bitsPerPixel));
        Put32(b, s.compression);
        Put32(b, 0);
        Put32(b, 2835);
        Put32(b, 2835);
        Put32(b, static_cast<std::uint32_t>(s.palette.size()));
        Put32(b, 0);
        if (s.headerSize > 40) {
            for (const std::uint32_t m : s.masks) Put32(b, m);
            b.resize(14 + s.headerSize, 0);
        }
        if (fieldsAfterHeader)
            for (int i = 0; i < 3; ++i) Put32(b, s.masks[i]);
    }
    for (const Rgb& c : s.palette) {
        b.insert(b.end(), {c.b, c.g, c.r});
        if (!core) b.push_back(0);
    }
    if (s.compression == 1 || s.compression == 2) {
        b.insert(b.end(), s.rle.begin(), s.rle.end());
    } else {
        const std::size_t rowBytes = (static_cast<std::size_t>(s.bitsPerPixel) * s.width + 31) / 32 * 4;
        for (int i = 0; i < s.height; ++i) {
            const int y = s.topDown ? i : s.height - 1 - i;
            Bytes row(rowBytes, 0);
            for (int x = 0; x < s.width; ++x) {
                const std::uint32_t v = s.pixels[static_cast<std::size_t>(y) * s.width + x];
                switch (s.bitsPerPixel) {
                case 1: row[x / 8] |= static_cast<std::uint8_t>((v & 1) << (7 - x % 8)); break;
                case 4: row[x / 2] |= static_cast<std::uint8_t>((v & 15) << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = static_cast<std::uint8_t>(v); break;
                case 16:
                    row[2 * x] = static_cast<std::uint8_t>(v), row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                    break;
                case 24:
                    row[3 * x] = static_cast<std::uint8_t>(v), row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8),
                            row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
                    break;
                case 32:
                    for (int k = 0; k < 4; ++k) row[4 * x + k] = static_cast<std::uint8_t>(v >> (8 * k));
                    break;
                }
            }
            b.insert(b.end(), row.begin(), row.end());
        }
    }
    const auto size = static_cast<std::uint32_t>(b.size());
    for (int k = 0; k < 4; ++k) b[2 + k] = static_cast<std::uint8_t>(size >> (8 * k));
    return b;
}

namespace {

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void PngFlush(png_structp) {}
[[noreturn]] void PngFail(png_structp, png_const_charp message) { throw std::runtime_error(message); }

int ChannelsOf(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
    }
}

}  // namespace

// Test-only: errors leave by exception through libpng, which Debian builds with unwind tables.
Bytes MakePng(const PngSpec& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.bitDepth,
                 s.colorType, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const Rgb& c : s.palette) palette.push_back(png_color{c.r, c.g, c.b});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 trans{};
    if (!s.paletteAlpha.empty()) {
        png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()), nullptr);
    } else if (s.transparentColor.size() == 1) {
        trans.gray = s.transparentColor[0];
        png_set_tRNS(png, info, nullptr, 0, &trans);
    } else if (s.transparentColor.size() == 3) {
        trans.red = s.transparentColor[0], trans.green = s.transparentColor[1], trans.blue = s.transparentColor[2];
        png_set_tRNS(png, info, nullptr, 0, &trans);
    }
    png_write_info(png, info);

    const int channels = ChannelsOf(s.colorType);
    const std::size_t rowBytes = (static_cast<std::size_t>(s.width) * channels * s.bitDepth + 7) / 8;
    std::vector<Bytes> rows(static_cast<std::size_t>(s.height), Bytes(rowBytes, 0));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < s.height; ++y) {
        Bytes& row = rows[static_cast<std::size_t>(y)];
        for (int i = 0; i < s.width * channels; ++i) {
            const std::uint16_t v = s.samples[static_cast<std::size_t>(y) * s.width * channels + i];
            if (s.bitDepth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8), row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else if (s.bitDepth == 8) {
                row[i] = static_cast<std::uint8_t>(v);
            } else {
                const int perByte = 8 / s.bitDepth;
                row[i / perByte] |= static_cast<std::uint8_t>(v << (8 - s.bitDepth * (i % perByte + 1)));
            }
        }
        pointers.push_back(row.data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace {

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(message);
}

Bytes Compress(int width, int height, int components, J_COLOR_SPACE space, const JpegRowFunction& rowOf,
               const JpegShape& shape) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = JpegFail;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, shape.quality, TRUE);
    if (components == 3 || (components == 1 && shape.samplingOnGray)) {
        cinfo.comp_info[0].h_samp_factor = shape.hSampling;
        cinfo.comp_info[0].v_samp_factor = shape.vSampling;
    }
    if (shape.progressive) jpeg_simple_progression(&cinfo);
    std::vector<jpeg_scan_info> script;
    for (const JpegScan& s : shape.scans) script.push_back({1, {s.component, 0, 0, 0}, s.ss, s.se, s.ah, s.al});
    if (!script.empty()) {
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    cinfo.restart_in_rows = shape.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    for (const Bytes& app1 : shape.app1)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        rowOf(static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW samples = row.data();
        jpeg_write_scanlines(&cinfo, &samples, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace

// Rows straight from samples held whole.
JpegRowFunction RowsOf(const std::uint8_t* samples, int width, int components) {
    const std::size_t stride = static_cast<std::size_t>(width) * components;
    return [=](int y, std::uint8_t* row) { std::memcpy(row, samples + static_cast<std::size_t>(y) * stride, stride); };
}

Bytes MakeJpeg(const Image& image, const JpegShape& shape) {
    return Compress(image.width, image.height, image.components, image.components == 1 ? JCS_GRAYSCALE : JCS_RGB,
                    RowsOf(image.samples.data(), image.width, image.components), shape);
}

Bytes MakeCmykJpeg(int width, int height, const std::vector<std::uint8_t>& cmyk) {
    return Compress(width, height, 4, JCS_CMYK, RowsOf(cmyk.data(), width, 4), JpegShape{});
}

Bytes MakeJpeg(int width, int height, int components, const JpegRowFunction& row, const JpegShape& shape) {
    return Compress(width, height, components, components == 1 ? JCS_GRAYSCALE : JCS_RGB, row, shape);
}

Bytes ExifPayload(int orientation, bool bigEndian, std::uint16_t type, std::uint32_t count) {
    Bytes out = {'E',
                 'x',
                 'i',
                 'f',
                 0,
                 0,
                 bigEndian ? std::uint8_t('M') : std::uint8_t('I'),
                 bigEndian ? std::uint8_t('M') : std::uint8_t('I')};
    const auto put16 = [&](std::uint32_t v) { bigEndian ? PutBE16(out, v) : PutLE16(out, v); };
    const auto put32 = [&](std::uint32_t v) { bigEndian ? PutBE32(out, v) : PutLE32(out, v); };
    put16(42);
    put32(8);  // IFD0 right after the TIFF header
    put16(3);
    put16(0x010F), put16(2), put32(4), out.insert(out.end(), {'O', 's', 't', 0});  // Make, in the entry
    put16(0x0110), put16(2), put32(8), put32(8 + 2 + 3 * 12 + 4);                  // Model, after the IFD
    put16(0x0112), put16(type), put32(count), put16(static_cast<std::uint32_t>(orientation)), put16(0);
    put32(0);  // no IFD1
    out.insert(out.end(), {'P', 'h', 'o', 'n', 'e', ' ', '1', 0});
    return out;
}

Image ReferenceJpegDecode(ByteView jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = JpegFail;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    Image image;
    image.width = static_cast<int>(cinfo.output_width);
    image.height = static_cast<int>(cinfo.output_height);
    image.components = cinfo.output_components;
    image.samples.resize(static_cast<std::size_t>(image.width) * image.height * image.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.row(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

}  // namespace ostrel::testing
