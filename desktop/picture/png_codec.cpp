// PNG reading and writing on libpng.
//
// libpng reports errors through a callback that must not return; we leave it with longjmp, and
// every function that calls setjmp creates its C++ objects before the setjmp, so the jump never
// skips a destructor.
#include "desktop/picture/codecs.h"
#include "engine/error.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

namespace ostrel::picture_codecs {
namespace {

struct Reader {
    ByteView data;
    std::size_t at = 0;
    char message[256] = {};
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (reader->data.size() - reader->at < length) png_error(png, "the file ends too early");
    std::memcpy(out, reader->data.data() + reader->at, length);
    reader->at += length;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct ReadState {
    Reader reader;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PictureData picture;
    std::vector<std::uint8_t> rows;  // as libpng delivers them: gray/gray+alpha/RGB/RGBA/index
    std::vector<png_bytep> rowPointers;
    int channels = 0;
    int sourceDepth = 0;
    bool palette = false;
};

// Runs inside the setjmp scope: nothing here may own memory through a destructor.
void ReadInfo(ReadState& s) {
    png_set_read_fn(s.png, &s.reader, ReadFromMemory);
    png_read_info(s.png, s.info);
    const int colorType = png_get_color_type(s.png, s.info);
    const int bitDepth = png_get_bit_depth(s.png, s.info);
    s.sourceDepth = bitDepth;  // the transformations below change what libpng reports
    s.palette = colorType == PNG_COLOR_TYPE_PALETTE;
    if (bitDepth == 16) png_set_scale_16(s.png);
    if (s.palette) {
        png_set_packing(s.png);  // one index per byte
    } else {
        if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
        if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
    }
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    s.channels = png_get_channels(s.png, s.info);
}

void ReadRows(ReadState& s) {
    png_read_image(s.png, s.rowPointers.data());
    png_read_end(s.png, nullptr);
}

void ConvertRows(ReadState& s) {
    PictureData& picture = s.picture;
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    if (s.palette) {
        picture.pixels = std::move(s.rows);
        return;
    }
    const std::uint8_t* src = s.rows.data();
    if (s.channels <= 2) {  // gray, possibly with alpha: stays gray
        picture.pixels.resize(count);
        for (std::size_t i = 0; i < count; ++i, src += s.channels)
            picture.pixels[i] = s.channels == 2 ? OverWhite(src[0], src[1]) : src[0];
        return;
    }
    if (s.channels == 3) {
        picture.pixels = std::move(s.rows);
        return;
    }
    picture.pixels.resize(count * 3);
    std::uint8_t* dst = picture.pixels.data();
    for (std::size_t i = 0; i < count; ++i, src += 4, dst += 3) {
        dst[0] = OverWhite(src[0], src[3]);
        dst[1] = OverWhite(src[1], src[3]);
        dst[2] = OverWhite(src[2], src[3]);
    }
}

void SetUpPicture(ReadState& s, const std::string& name, const Limits& limits) {
    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    CheckPixelLimit(name.c_str(), width, height, limits);
    PictureData& picture = s.picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    if (s.palette) {
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(s.png, s.info, &entries, &count);
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_get_tRNS(s.png, s.info, &alpha, &alphaCount, nullptr);
        for (int i = 0; i < count; ++i) {
            const std::uint8_t a = i < alphaCount ? alpha[i] : 255;
            picture.palette.push_back(
                Rgb{OverWhite(entries[i].red, a), OverWhite(entries[i].green, a), OverWhite(entries[i].blue, a)});
        }
        picture.bitsPerPixel = s.sourceDepth <= 1 ? 1 : s.sourceDepth <= 4 ? 4 : 8;
    } else if (s.channels <= 2) {
        picture.bitsPerPixel = 8;
        picture.palette = GrayRampPalette();
    } else {
        picture.bitsPerPixel = 24;
    }
    const std::size_t stride = static_cast<std::size_t>(width) * s.channels;
    s.rows.resize(stride * height);
    s.rowPointers.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) s.rowPointers[y] = s.rows.data() + y * stride;
}

}  // namespace

PictureData DecodePngPicture(ByteView data, const std::string& name, const Limits& limits) {
    ReadState s;
    s.reader.data = data;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.reader, OnError, OnWarning);
    if (!s.png) throw Error(name, "out of memory for the PNG reader");
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        png_destroy_read_struct(&s.png, nullptr, nullptr);
        throw Error(name, "out of memory for the PNG reader");
    }
    if (setjmp(png_jmpbuf(s.png))) {
        png_destroy_read_struct(&s.png, &s.info, nullptr);
        throw Error(name, std::string("bad PNG: ") + s.reader.message, ErrorKind::Damaged);
    }
    // libpng's own caps stay above ours: the pixel cap decides, with its own message.
    png_set_user_limits(s.png, 0x7FFFFFFF, 0x7FFFFFFF);
    ReadInfo(s);
    try {
        SetUpPicture(s, name, limits);
    } catch (...) {
        png_destroy_read_struct(&s.png, &s.info, nullptr);
        throw;
    }
    ReadRows(s);
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    ConvertRows(s);
    return std::move(s.picture);
}

namespace {

struct Writer {
    Bytes out;
    char message[256] = {};
};

void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* writer = static_cast<Writer*>(png_get_io_ptr(png));
    bool outOfMemory = false;
    try {
        writer->out.insert(writer->out.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;  // the error must leave through libpng, not through its C frames
    }
    if (outOfMemory) png_error(png, "out of memory");
}

void FlushMemory(png_structp) {}

[[noreturn]] void OnWriteError(png_structp png, png_const_charp message) {
    auto* writer = static_cast<Writer*>(png_get_error_ptr(png));
    std::snprintf(writer->message, sizeof writer->message, "%s", message);
    png_longjmp(png, 1);
}

struct WriteState {
    Writer writer;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_color> palette;
    std::vector<png_bytep> rowPointers;
    int colorType = 0;
};

}  // namespace

Bytes EncodePngPicture(const PictureData& picture, const std::string& name) {
    WriteState s;
    const bool gray = Picture(picture).HasGrayRampPalette();
    const bool indexed = !gray && picture.bitsPerPixel < 24;
    // Everything the jump may come back to lives in `s`, in memory, not in registers.
    s.colorType = gray ? PNG_COLOR_TYPE_GRAY : indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * (s.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1);
    for (const Rgb& c : picture.palette) s.palette.push_back(png_color{c.r, c.g, c.b});
    s.palette.resize(std::min<std::size_t>(s.palette.size(), 256));
    s.rowPointers.resize(static_cast<std::size_t>(picture.height));
    for (std::size_t y = 0; y < s.rowPointers.size(); ++y)
        s.rowPointers[y] = const_cast<png_bytep>(picture.pixels.data() + y * stride);

    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.writer, OnWriteError, OnWarning);
    if (!s.png) throw Error(name, "out of memory for the PNG writer");
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        png_destroy_write_struct(&s.png, nullptr);
        throw Error(name, "out of memory for the PNG writer");
    }
    if (setjmp(png_jmpbuf(s.png))) {
        png_destroy_write_struct(&s.png, &s.info);
        throw Error(name, std::string("cannot write PNG: ") + s.writer.message, ErrorKind::CannotWrite);
    }
    png_set_write_fn(s.png, &s.writer, WriteToMemory, FlushMemory);
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 s.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(s.png, s.info, s.palette.data(), static_cast<int>(s.palette.size()));
    png_write_info(s.png, s.info);
    png_write_image(s.png, s.rowPointers.data());
    png_write_end(s.png, nullptr);
    png_destroy_write_struct(&s.png, &s.info);
    return std::move(s.writer.out);
}

}  // namespace ostrel::picture_codecs
