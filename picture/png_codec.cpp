// PNG reading and writing on libpng.
//
// libpng reports errors through a callback that must not return; we leave it with longjmp, and
// every function that calls setjmp creates its C++ objects before the setjmp, so the jump never
// skips a destructor. Our own callbacks never throw: they report through png_error, and the C++
// exception is thrown only once libpng has returned to our frame.
#include "picture/byte_source.h"
#include "picture/codecs.h"
#include "engine/error.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

namespace ostrel::picture_codecs {
namespace {

struct Reader {
    ByteSource* source = nullptr;
    char message[256] = {};
    char warning[128] = {};  // the first warning: libpng's header check warns first, then fails
    ErrorKind kind = ErrorKind::Damaged;
};

void ReadFromSource(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (reader->source->Read(out, length) == length) return;
    if (reader->source->Failed()) {
        reader->kind = ErrorKind::CannotRead;
        png_error(png, reader->source->Failure().c_str());
    }
    png_error(png, "the file ends too early");
}

// Chunks we never use: text, colour profiles, suggested palettes, Exif. Their data is skipped,
// not decompressed, so a small file cannot make the reader inflate megabytes of text.
constexpr png_byte kIgnoredChunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                       'i', 'C', 'C', 'P', 0, 's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0};

// The most data one byte of a deflate stream can expand to (a 258-byte match in under two bits).
constexpr std::uint64_t kDeflateMaxRatio = 1032;

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    if (reader->warning[0] != '\0')
        std::snprintf(reader->message, sizeof reader->message, "%s (%s)", message, reader->warning);
    else std::snprintf(reader->message, sizeof reader->message, "%s", message);
    png_longjmp(png, 1);
}

void OnReadWarning(png_structp png, png_const_charp message) {
    auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
    if (reader->warning[0] == '\0') std::snprintf(reader->warning, sizeof reader->warning, "%s", message);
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
    bool interlaced = false;
    std::size_t stride = 0;  // bytes of one row as libpng delivers it
};

// Runs inside the setjmp scope: nothing here may own memory through a destructor.
void ReadInfo(ReadState& s) {
    png_set_read_fn(s.png, &s.reader, ReadFromSource);
    png_read_info(s.png, s.info);
    s.interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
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
}

// Before libpng allocates anything for the rows: the pixel cap from the header, and whether the
// rest of the file could hold that many rows at all.
void CheckHeader(ReadState& s, ByteSource& source, const std::string& name, const Limits& limits) {
    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    CheckPixelLimit(name.c_str(), width, height, limits);
    if (const auto remaining = source.Remaining()) {
        // Every row is stored with a filter byte; a deflate stream cannot expand more than this.
        const std::uint64_t raw = (static_cast<std::uint64_t>(png_get_rowbytes(s.png, s.info)) + 1) * height;
        if (raw / kDeflateMaxRatio > *remaining)
            throw Error(name,
                        "bad PNG: " + std::to_string(*remaining) + " bytes of data cannot hold " +
                            std::to_string(width) + "x" + std::to_string(height) + " pixels",
                        ErrorKind::Damaged);
    }
}

void UpdateInfo(ReadState& s) {
    png_read_update_info(s.png, s.info);
    s.channels = png_get_channels(s.png, s.info);
}

// Runs inside the setjmp scope. Rows of a plain PNG are taken one by one within the capacity
// reserved beforehand (no allocation, nothing that throws), so memory grows with the rows the
// file really holds; an interlaced PNG revisits every row and is given them all at once.
void ReadRows(ReadState& s) {
    if (s.interlaced) {
        png_read_image(s.png, s.rowPointers.data());
    } else {
        for (int y = 0; y < s.picture.height; ++y) {
            s.rows.resize((static_cast<std::size_t>(y) + 1) * s.stride);
            png_read_row(s.png, s.rows.data() + static_cast<std::size_t>(y) * s.stride, nullptr);
        }
    }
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

void SetUpPicture(ReadState& s) {
    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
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
    s.stride = stride;
    if (!s.interlaced) {
        s.rows.reserve(stride * height);
        return;
    }
    s.rows.resize(stride * height);
    s.rowPointers.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) s.rowPointers[y] = s.rows.data() + y * stride;
}

}  // namespace

PictureData DecodePngPicture(ByteSource& source, const std::string& name, const Limits& limits) {
    ReadState s;
    s.reader.source = &source;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.reader, OnError, OnReadWarning);
    if (!s.png) throw Error(name, "out of memory for the PNG reader");
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        png_destroy_read_struct(&s.png, nullptr, nullptr);
        throw Error(name, "out of memory for the PNG reader");
    }
    if (setjmp(png_jmpbuf(s.png))) {
        png_destroy_read_struct(&s.png, &s.info, nullptr);
        if (s.reader.kind == ErrorKind::CannotRead) throw Error(name, s.reader.message, ErrorKind::CannotRead);
        throw Error(name, std::string("bad PNG: ") + s.reader.message, ErrorKind::Damaged);
    }
    // libpng's own default limits, whatever the build: at most a million pixels a side, 8 MB for
    // one ancillary chunk, 1000 ancillary chunks. The pixel cap is checked from the header too.
    png_set_user_limits(s.png, 1000000, 1000000);
    png_set_chunk_malloc_max(s.png, 8000000);
    png_set_chunk_cache_max(s.png, 1000);
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                static_cast<int>(sizeof kIgnoredChunks / 5));
    ReadInfo(s);
    try {
        CheckHeader(s, source, name, limits);
    } catch (...) {
        png_destroy_read_struct(&s.png, &s.info, nullptr);
        throw;
    }
    UpdateInfo(s);
    try {
        SetUpPicture(s);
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
    if (s.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(s.png, s.info, s.palette.data(), static_cast<int>(s.palette.size()));
    png_write_info(s.png, s.info);
    png_write_image(s.png, s.rowPointers.data());
    png_write_end(s.png, nullptr);
    png_destroy_write_struct(&s.png, &s.info);
    return std::move(s.writer.out);
}

}  // namespace ostrel::picture_codecs
