#include "tests/oracle/openjpeg_decode.h"

#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/tile_part.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ostrel::oracle {

namespace {

// No C++ exception may unwind through OpenJPEG's frames: the callbacks only copy bytes and
// report failure, and the caller throws once the library has returned.
struct MemoryStream {
    ByteView input;
    std::uint64_t pos = 0;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T size, void* user) noexcept {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->pos >= s->input.size()) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::uint64_t>(size, s->input.size() - s->pos);
    std::memcpy(buffer, s->input.data() + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* user) noexcept {
    auto* s = static_cast<MemoryStream*>(user);
    if (count < 0 && static_cast<std::uint64_t>(-count) > s->pos) return -1;
    s->pos = std::min<std::uint64_t>(s->pos + static_cast<std::uint64_t>(count), s->input.size());
    return count;
}

OPJ_BOOL StreamSeek(OPJ_OFF_T offset, void* user) noexcept {
    auto* s = static_cast<MemoryStream*>(user);
    if (offset < 0 || static_cast<std::uint64_t>(offset) > s->input.size()) return OPJ_FALSE;
    s->pos = static_cast<std::uint64_t>(offset);
    return OPJ_TRUE;
}

void CollectMessage(const char* message, void* user) noexcept {
    auto* text = static_cast<std::string*>(user);
    if (!text->empty()) return;  // the first error says most
    try {
        *text = message;
    } catch (...) { return; }
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
}
void IgnoreMessage(const char*, void*) noexcept {}

struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

}  // namespace

Image OpenJpegDecode(ByteView codestream, const std::string& name, const Limits& limits) {
    std::string errors;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(OPJ_CODEC_J2K));
    if (!codec) throw Error(name, "OpenJPEG unavailable");
    opj_set_error_handler(codec.get(), CollectMessage, &errors);
    opj_set_warning_handler(codec.get(), IgnoreMessage, nullptr);
    opj_set_info_handler(codec.get(), IgnoreMessage, nullptr);
    MemoryStream state{codestream, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(64 * 1024, OPJ_TRUE));
    if (!stream) throw Error(name, "out of memory", ErrorKind::OutOfMemory);
    opj_stream_set_user_data(stream.get(), &state, nullptr);
    opj_stream_set_user_data_length(stream.get(), codestream.size());
    opj_stream_set_read_function(stream.get(), StreamRead);
    opj_stream_set_skip_function(stream.get(), StreamSkip);
    opj_stream_set_seek_function(stream.get(), StreamSeek);
    auto failed = [&](const char* what) {
        return Error(name, std::string(what) + (errors.empty() ? "" : ": " + errors), ErrorKind::Damaged);
    };
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_image_t* raw = nullptr;
    if (!opj_setup_decoder(codec.get(), &params) || !opj_read_header(stream.get(), codec.get(), &raw))
        throw failed("OpenJPEG refused the header");
    std::unique_ptr<opj_image_t, ImageDeleter> decoded(raw);
    const std::uint64_t width = decoded->x1 - decoded->x0, height = decoded->y1 - decoded->y0;
    CheckPixelLimit(name.c_str(), width, height, limits);
    if (decoded->numcomps != 1 && decoded->numcomps != 3) throw failed("neither 1 nor 3 components");
    if (!opj_decode(codec.get(), stream.get(), decoded.get()) || !opj_end_decompress(codec.get(), stream.get()))
        throw failed("OpenJPEG failed to decode");
    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.components = static_cast<int>(decoded->numcomps);
    image.samples.resize(width * height * decoded->numcomps);
    for (int c = 0; c < image.components; ++c) {
        const opj_image_comp_t& comp = decoded->comps[c];
        if (comp.w != width || comp.h != height || !comp.data || comp.prec != 8 || comp.sgnd)
            throw failed("components other than the profile's");
        for (std::size_t i = 0; i < width * height; ++i)
            image.samples[i * decoded->numcomps + static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>(std::clamp(comp.data[i], 0, 255));
    }
    return image;
}

Image OpenJpegDecodeCompact(ByteView compact, const std::string& name, const Limits& limits) {
    const CompactHeader header = ReadCompactHeader(compact, name);
    CheckPixelLimit(name.c_str(), header.width, header.height, limits);
    Bytes codestream = RestoreCodestream(compact, name);
    const TilePartLayout layout =
        CheckCompactTilePart(codestream, header.components(), header.width, header.height, name);
    if (!layout.hasEoc) codestream.insert(codestream.end(), {0xFF, 0xD9});  // complete without it
    return OpenJpegDecode(codestream, name, limits);
}

}  // namespace ostrel::oracle
