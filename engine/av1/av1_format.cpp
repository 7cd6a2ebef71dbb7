#include "engine/av1/av1_format.h"

#include "engine/error.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ostrel::av1 {

namespace {

// AV1 OBU types (AV1 bitstream syntax, 6.2.2) and the OBU headers we write: no extension, size field present.
constexpr std::uint8_t kObuSequenceHeader = 1;
constexpr std::uint8_t kObuTemporalDelimiter = 2;
constexpr std::uint8_t kObuFrame = 6;
constexpr std::uint8_t ObuHeader(std::uint8_t type) { return static_cast<std::uint8_t>(type << 3 | 0x02); }

class BitWriter {
public:
    void Put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ == 0) bytes_.push_back(0);
            if (value >> i & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
            used_ = (used_ + 1) & 7;
        }
    }
    // trailing_bits (AV1 bitstream syntax, 5.3.4): a one, then zeros to the byte boundary.
    Bytes Finish() {
        Put(1, 1);
        used_ = 0;
        return bytes_;
    }

private:
    Bytes bytes_;
    int used_ = 0;
};

class BitReader {
public:
    explicit BitReader(ByteView data) : data_(data) {}
    std::uint32_t Get(int bits) {
        std::uint32_t v = 0;
        for (int i = 0; i < bits; ++i, ++pos_) {
            if (pos_ / 8 >= data_.size()) throw Error("", "cut short");
            v = v << 1 | (data_[pos_ / 8] >> (7 - pos_ % 8) & 1);
        }
        return v;
    }

private:
    ByteView data_;
    std::size_t pos_ = 0;
};

void PutLeb128(Bytes& out, std::uint64_t value) {
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out.push_back(byte);
    } while (value);
}

// One OBU of the stream: its type and payload. Returns false at the end of the data.
struct Obu {
    std::uint8_t type = 0;
    ByteView payload;
};
bool NextObu(ByteView& data, Obu& obu, const std::string& name) {
    if (data.empty()) return false;
    const std::uint8_t header = data[0];
    if (header & 0x81) throw Error(name, "an OBU with a forbidden bit set", ErrorKind::Damaged);
    if (header & 0x04) throw Error(name, "an OBU with an extension header, which a still picture has no use for");
    if (!(header & 0x02)) throw Error(name, "an OBU without a size field");
    obu.type = header >> 3 & 0x0F;
    std::uint64_t size = 0;
    std::size_t pos = 1;
    for (int i = 0;; ++i) {
        if (pos >= data.size() || i == 8) throw Error(name, "an OBU size cut short", ErrorKind::Damaged);
        size |= static_cast<std::uint64_t>(data[pos] & 0x7F) << (7 * i);
        if (!(data[pos++] & 0x80)) break;
    }
    if (size > data.size() - pos) throw Error(name, "an OBU longer than the data", ErrorKind::Damaged);
    obu.payload = data.subspan(pos, static_cast<std::size_t>(size));
    data = data.subspan(pos + static_cast<std::size_t>(size));
    return true;
}

}  // namespace

// The level of a still picture, as libaom chooses it: the first AV1 level whose largest picture
// (in luma samples), width and height all take the picture, of the levels that a picture at 30
// a second first needs (AV1's level table, Annex A: 2.0, 2.1, 3.0, 3.1, 4.0, 5.0, 6.0;
// the higher levels of each group only raise rates). A picture beyond level 6.3's limits, which
// are 6.0's, takes 31, the level without limits; libaom accepts any side up to 65,536.
int SequenceLevel(int width, int height) {
    struct Level {
        std::int64_t pictureSize;
        int maxWidth, maxHeight, index;
    };
    static constexpr Level kLevels[] = {
        {147456, 2048, 1152, 0},  {278784, 2816, 1584, 1},   {665856, 4352, 2448, 4},     {1065024, 5504, 3096, 5},
        {2359296, 6144, 3456, 8}, {8912896, 8192, 4352, 12}, {35651584, 16384, 8704, 16},
    };
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    for (const Level& level : kLevels)
        if (pixels <= level.pictureSize && width <= level.maxWidth && height <= level.maxHeight) return level.index;
    return 31;
}

namespace {

int BitLength(std::uint32_t v) {
    int n = 0;
    while (v) ++n, v >>= 1;
    return std::max(n, 1);
}

Bytes SequenceHeaderPayload(std::uint8_t kind, int width, int height) {
    const bool gray = kind == kKindAv1Gray;
    BitWriter bits;
    bits.Put(gray ? 0 : 1, 3);  // seq_profile: 0 main (monochrome), 1 high (4:4:4)
    bits.Put(1, 1);             // still_picture
    bits.Put(1, 1);             // reduced_still_picture_header
    bits.Put(static_cast<std::uint32_t>(SequenceLevel(width, height)), 5);
    const int widthBits = BitLength(static_cast<std::uint32_t>(width - 1));
    const int heightBits = BitLength(static_cast<std::uint32_t>(height - 1));
    bits.Put(static_cast<std::uint32_t>(widthBits - 1), 4);
    bits.Put(static_cast<std::uint32_t>(heightBits - 1), 4);
    bits.Put(static_cast<std::uint32_t>(width - 1), widthBits);
    bits.Put(static_cast<std::uint32_t>(height - 1), heightBits);
    bits.Put(0, 1);  // use_128x128_superblock
    bits.Put(1, 1);  // enable_filter_intra
    bits.Put(1, 1);  // enable_intra_edge_filter
    bits.Put(0, 1);  // enable_superres
    bits.Put(1, 1);  // enable_cdef
    bits.Put(1, 1);  // enable_restoration (libaom turns it off from speed 5 on; we encode at 4)
    // color_config: 8 bits; BT.709 primaries, sRGB transfer, BT.601 matrix (unspecified in gray)
    bits.Put(0, 1);            // high_bitdepth
    if (gray) bits.Put(1, 1);  // mono_chrome (profile 1 has no such bit)
    bits.Put(1, 1);            // color_description_present_flag
    bits.Put(1, 8);
    bits.Put(13, 8);
    bits.Put(gray ? 2 : 6, 8);
    bits.Put(1, 1);             // color_range: full
    if (!gray) bits.Put(0, 1);  // separate_uv_delta_q (4:4:4 has no subsampling bits in profile 1)
    bits.Put(0, 1);             // film_grain_params_present
    return bits.Finish();
}

void PutObu(Bytes& out, std::uint8_t type, ByteView payload) {
    out.push_back(ObuHeader(type));
    PutLeb128(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
}

// ---------------------------------------------------------------------------------------------
// ISO-BMFF boxes of the minimal AVIF (ISO/IEC 23008-12 HEIF, AV1 Image File Format 1.1).

void PutBig(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes Box(const char (&type)[5], const Bytes& content) {
    Bytes out;
    // All of it at once: besides saving two reallocations, this keeps GCC 12 at -O3 from warning
    // (-Wstringop-overflow, -Wstringop-overread) about the copies after PutBig grew the vector.
    out.reserve(8 + content.size());
    PutBig(out, 8 + content.size(), 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A full box: version 0 and no flags, then the content.
Bytes FullBox(const char (&type)[5], const Bytes& content, std::uint8_t version = 0) {
    Bytes body = {version, 0, 0, 0};
    body.insert(body.end(), content.begin(), content.end());
    return Box(type, body);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Everything of the minimal AVIF before the frame OBU's payload, for a payload of `frameLength`
// bytes: the boxes, the sequence header and the frame OBU's header and size field.
Bytes AvifPrefix(std::uint8_t kind, int width, int height, std::uint64_t frameLength) {
    const bool gray = kind == kKindAv1Gray;
    const Bytes sequence = SequenceHeaderObu(kind, width, height);
    Bytes item = sequence;  // the mdat's content up to the frame's payload
    item.push_back(ObuHeader(kObuFrame));
    PutLeb128(item, frameLength);
    const std::uint64_t itemSize = item.size() + frameLength;

    const Bytes ftyp =
        Box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'a', 'v', 'i', 'f', 'm', 'i', 'a', 'f'});
    const Bytes hdlr = FullBox("hdlr", {0, 0, 0, 0, 'p', 'i', 'c', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const Bytes pitm = FullBox("pitm", {0, 1});
    const Bytes iinf = FullBox("iinf", Concat({{0, 1}, FullBox("infe", {0, 1, 0, 0, 'a', 'v', '0', '1', 0}, 2)}));
    Bytes ispe;
    PutBig(ispe, static_cast<std::uint32_t>(width), 4);
    PutBig(ispe, static_cast<std::uint32_t>(height), 4);
    // av1C (AV1-ISOBMFF 2.3): marker and version, profile and level, tier 0, 8 bits, monochrome,
    // subsampling (gray is 4:0:0, coded as 1,1), then the sequence header as its config OBU.
    const auto level = static_cast<std::uint8_t>(SequenceLevel(width, height));
    Bytes av1c = {0x81, static_cast<std::uint8_t>((gray ? 0 : 1) << 5 | level),
                  static_cast<std::uint8_t>(gray ? 0x1C : 0x00), 0x00};
    av1c.insert(av1c.end(), sequence.begin(), sequence.end());
    const Bytes pixi = gray ? FullBox("pixi", {1, 8}) : FullBox("pixi", {3, 8, 8, 8});
    const Bytes colr = Box("colr", {'n', 'c', 'l', 'x', 0, 1, 0, 13, 0, static_cast<std::uint8_t>(gray ? 2 : 6), 0x80});
    const Bytes ipco = Box("ipco", Concat({FullBox("ispe", ispe), Box("av1C", av1c), pixi, colr}));
    // ispe, av1C (essential), pixi, colr
    const Bytes ipma = FullBox("ipma", {0, 0, 0, 1, 0, 1, 4, 0x01, 0x82, 0x03, 0x04});
    const Bytes iprp = Box("iprp", Concat({ipco, ipma}));

    // iloc with 4-byte offsets and lengths; the offset is known once the meta box's size is.
    auto iloc = [&](std::uint32_t offset) {
        Bytes content = {0x44, 0x00, 0, 1, 0, 1, 0, 0, 0, 1};
        PutBig(content, offset, 4);
        PutBig(content, itemSize, 4);
        return FullBox("iloc", content);
    };
    const std::size_t metaSize = 12 + hdlr.size() + pitm.size() + iloc(0).size() + iinf.size() + iprp.size();
    const auto offset = static_cast<std::uint32_t>(ftyp.size() + metaSize + 8);
    const Bytes meta = FullBox("meta", Concat({hdlr, pitm, iloc(offset), iinf, iprp}));
    Bytes mdat;
    PutBig(mdat, 8 + itemSize, 4);
    mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
    return Concat({ftyp, meta, mdat, item});
}

}  // namespace

CompactHeader ReadHeader(ByteView compact, const std::string& name) {
    if (compact.size() < 5)
        throw Error(name,
                    "not a compact file: " + std::to_string(compact.size()) + " bytes, shorter than its 5-byte header",
                    ErrorKind::NotCompact);
    if (compact[0] != kKindAv1Gray && compact[0] != kKindAv1Color)
        throw Error(name, "not an AV1 compact file: kind byte " + std::to_string(compact[0]), ErrorKind::NotCompact);
    const CompactHeader header = CompactHeaderFields(compact);
    if (header.width == 0 || header.height == 0)
        throw Error(name,
                    "damaged AV1 compact file: a picture of " + std::to_string(header.width) + "x" +
                        std::to_string(header.height) + " pixels",
                    ErrorKind::Damaged);
    return header;
}

Bytes SequenceHeaderObu(std::uint8_t kind, int width, int height) {
    Bytes out;
    PutObu(out, kObuSequenceHeader, SequenceHeaderPayload(kind, width, height));
    return out;
}

Bytes RestoreObus(ByteView compact, const std::string& name) {
    const CompactHeader header = ReadHeader(compact, name);
    Bytes out = {ObuHeader(kObuTemporalDelimiter), 0};
    const Bytes sequence = SequenceHeaderObu(header.kind, header.width, header.height);
    out.insert(out.end(), sequence.begin(), sequence.end());
    PutObu(out, kObuFrame, compact.subspan(5));
    return out;
}

namespace {

// The sequence header and frame OBUs of a still picture's temporal unit.
std::pair<Obu, Obu> StillPictureObus(ByteView obus, const std::string& name) {
    Obu sequence, frame;
    ByteView rest = obus;
    if (!NextObu(rest, sequence, name)) throw Error(name, "no AV1 data");
    if (sequence.type == kObuTemporalDelimiter && !NextObu(rest, sequence, name))
        throw Error(name, "no AV1 sequence header");
    if (sequence.type != kObuSequenceHeader) throw Error(name, "no AV1 sequence header");
    if (!NextObu(rest, frame, name) || frame.type != kObuFrame || !rest.empty())
        throw Error(name, "the AV1 data is not one frame OBU after the sequence header");
    return {sequence, frame};
}

}  // namespace

ByteView FramePayload(ByteView obus, const std::string& name) { return StillPictureObus(obus, name).second.payload; }

Bytes ShrinkObus(ByteView obus, std::uint8_t kind, int width, int height, const std::string& name) {
    const auto [sequence, obu] = StillPictureObus(obus, name);
    const Bytes expected = SequenceHeaderPayload(kind, width, height);
    if (!std::equal(sequence.payload.begin(), sequence.payload.end(), expected.begin(), expected.end()))
        throw Error(name, "the AV1 sequence header is not the fixed one of its kind and size");
    Bytes compact = CompactHeaderBytes(kind, width, height);
    compact.insert(compact.end(), obu.payload.begin(), obu.payload.end());
    return compact;
}

Bytes RestoreAvif(ByteView compact, const std::string& name) {
    const CompactHeader header = ReadHeader(compact, name);
    Bytes avif = AvifPrefix(header.kind, header.width, header.height, compact.size() - 5);
    avif.insert(avif.end(), compact.begin() + 5, compact.end());
    return avif;
}

std::uint64_t RestoredAvifSize(const CompactHeader& header, std::uint64_t compactSize) {
    return AvifPrefix(header.kind, header.width, header.height, compactSize - 5).size() + compactSize - 5;
}

bool LooksLikeAvif(ByteView data) {
    return data.size() >= 12 && std::equal(data.begin() + 4, data.begin() + 12, "ftypavif");
}

namespace {

Error NotMinimalAvif(const std::string& name) {
    return Error(name, "not an AVIF file of the minimal form that restore writes", ErrorKind::NotAPicture);
}

}  // namespace

CompactHeader ReadAvifHead(ByteView head, const std::string& name) {
    if (!LooksLikeAvif(head)) throw NotMinimalAvif(name);
    // The boxes before mdat lie in the head; the sequence header opens the mdat's content.
    std::size_t pos = 0;
    for (;;) {
        if (pos + 8 > head.size()) throw NotMinimalAvif(name);
        const std::uint64_t size =
            static_cast<std::uint64_t>(head[pos]) << 24 | head[pos + 1] << 16 | head[pos + 2] << 8 | head[pos + 3];
        if (std::equal(head.begin() + static_cast<std::ptrdiff_t>(pos) + 4,
                       head.begin() + static_cast<std::ptrdiff_t>(pos) + 8, "mdat"))
            break;
        if (size < 8 || size > head.size() - pos) throw NotMinimalAvif(name);
        pos += size;
    }
    ByteView rest = head.subspan(pos + 8);
    Obu sequence;
    try {
        if (!NextObu(rest, sequence, name) || sequence.type != kObuSequenceHeader) throw NotMinimalAvif(name);
        BitReader bits(sequence.payload);
        const std::uint32_t profile = bits.Get(3);
        if (bits.Get(2) != 3) throw NotMinimalAvif(name);  // still picture, reduced header
        bits.Get(5);
        const int widthBits = static_cast<int>(bits.Get(4)) + 1, heightBits = static_cast<int>(bits.Get(4)) + 1;
        const auto width = bits.Get(widthBits) + 1, height = bits.Get(heightBits) + 1;
        if (width > 0xFFFF || height > 0xFFFF || profile > 1) throw NotMinimalAvif(name);
        CompactHeader header;
        header.kind = profile == 0 ? kKindAv1Gray : kKindAv1Color;
        header.width = static_cast<std::uint16_t>(width);
        header.height = static_cast<std::uint16_t>(height);
        return header;
    } catch (const Error&) { throw NotMinimalAvif(name); }
}

std::uint64_t CompactSizeOfAvif(ByteView head, std::uint64_t size, const std::string& name) {
    const CompactHeader header = ReadAvifHead(head, name);
    // The prefix's length depends on the frame's (its size field): found in a few steps.
    std::uint64_t prefix = AvifPrefix(header.kind, header.width, header.height, 0).size();
    for (int step = 0; step < 8 && prefix <= size; ++step) {
        const Bytes expected = AvifPrefix(header.kind, header.width, header.height, size - prefix);
        if (expected.size() != prefix) {
            prefix = expected.size();
            continue;
        }
        if (head.size() < prefix || !std::equal(expected.begin(), expected.end(), head.begin())) break;
        return size - prefix + 5;
    }
    throw NotMinimalAvif(name);
}

Bytes ShrinkAvif(ByteView avif, const std::string& name) {
    const CompactHeader header = ReadAvifHead(avif, name);
    const std::uint64_t compactSize = CompactSizeOfAvif(avif, avif.size(), name);
    Bytes compact = CompactHeaderBytes(header.kind, header.width, header.height);
    compact.insert(compact.end(), avif.end() - static_cast<std::ptrdiff_t>(compactSize - 5), avif.end());
    return compact;
}

}  // namespace ostrel::av1
