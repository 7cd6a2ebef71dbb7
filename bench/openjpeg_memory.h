// OpenJPEG in memory for the benchmarks: a picture as a library image, streams over a byte vector
// (written or read), and a codec that keeps quiet.
#pragma once

#include "engine/error.h"
#include "engine/file_io.h"
#include "engine/image.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace ostrel::bench {

using OpjCodec = std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)>;
using OpjStream = std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)>;
using OpjImage = std::unique_ptr<opj_image_t, void (*)(opj_image_t*)>;

struct OpjMemory {
    Bytes data;
    std::uint64_t pos = 0;
};

namespace opj_memory_detail {
inline OPJ_SIZE_T Write(void* buffer, OPJ_SIZE_T size, void* user) {
    auto* m = static_cast<OpjMemory*>(user);
    if (m->data.size() < m->pos + size) m->data.resize(m->pos + size);
    std::memcpy(m->data.data() + m->pos, buffer, size);
    m->pos += size;
    return size;
}
inline OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T size, void* user) {
    auto* m = static_cast<OpjMemory*>(user);
    if (m->pos >= m->data.size()) return static_cast<OPJ_SIZE_T>(-1);
    const auto n = std::min<std::uint64_t>(size, m->data.size() - m->pos);
    std::memcpy(buffer, m->data.data() + m->pos, n);
    m->pos += n;
    return n;
}
inline OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
    static_cast<OpjMemory*>(user)->pos += static_cast<std::uint64_t>(count);
    return count;
}
inline OPJ_BOOL Seek(OPJ_OFF_T offset, void* user) {
    static_cast<OpjMemory*>(user)->pos = static_cast<std::uint64_t>(offset);
    return OPJ_TRUE;
}
inline void Quiet(const char*, void*) {}
}  // namespace opj_memory_detail

// A stream that reads `memory.data` (input) or writes into it; `memory` must outlive it.
inline OpjStream OpjMemoryStream(OpjMemory& memory, bool input) {
    using namespace opj_memory_detail;
    OpjStream stream(opj_stream_create(64 * 1024, input ? OPJ_TRUE : OPJ_FALSE), opj_stream_destroy);
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    if (input) {
        opj_stream_set_user_data_length(stream.get(), memory.data.size());
        opj_stream_set_read_function(stream.get(), Read);
    } else {
        opj_stream_set_write_function(stream.get(), Write);
    }
    opj_stream_set_skip_function(stream.get(), Skip);
    opj_stream_set_seek_function(stream.get(), Seek);
    return stream;
}

inline void Silence(opj_codec_t* codec) {
    opj_set_error_handler(codec, opj_memory_detail::Quiet, nullptr);
    opj_set_warning_handler(codec, opj_memory_detail::Quiet, nullptr);
    opj_set_info_handler(codec, opj_memory_detail::Quiet, nullptr);
}

// One encode of `image` with `parameters`, the codestream as OpenJPEG writes it.
inline Bytes OpjCompress(opj_cparameters_t& parameters, opj_image_t* image) {
    OpjCodec codec(opj_create_compress(OPJ_CODEC_J2K), opj_destroy_codec);
    Silence(codec.get());
    OpjMemory out;
    OpjStream stream = OpjMemoryStream(out, false);
    if (!opj_setup_encoder(codec.get(), &parameters, image) || !opj_start_compress(codec.get(), image, stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
        throw Error("", "OpenJPEG could not encode the picture");
    out.data.resize(out.pos);
    return out.data;
}

// The picture (1 or 3 components) as OpenJPEG's image, one plane per component.
inline OpjImage OpjImageOf(const Image& picture) {
    std::vector<opj_image_cmptparm_t> params(static_cast<std::size_t>(picture.components));
    for (auto& p : params) {
        p = {};
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(picture.width);
        p.h = static_cast<OPJ_UINT32>(picture.height);
        p.prec = 8;
    }
    OpjImage image(opj_image_create(static_cast<OPJ_UINT32>(picture.components), params.data(),
                                    picture.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY),
                   opj_image_destroy);
    if (!image) throw Error("", "out of memory");
    image->x1 = static_cast<OPJ_UINT32>(picture.width);
    image->y1 = static_cast<OPJ_UINT32>(picture.height);
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    const auto nc = static_cast<std::size_t>(picture.components);
    for (std::size_t c = 0; c < nc; ++c)
        for (std::size_t i = 0; i < pixels; ++i) image->comps[c].data[i] = picture.samples[i * nc + c];
    return image;
}

}  // namespace ostrel::bench
