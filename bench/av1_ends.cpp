// Cut and padded compact files of both kinds: how many of them the decoder refuses.
//
// Builds 40 files of each kind (4 pictures from tests/data, cropped, at 10 targets from 24 to
// 2,400 bytes), then decodes every cut of each (every length from 0 to one byte short) and every
// padding of it (1, 2, 3, 8, 1,000 and 65,536 bytes of zeros, of 0xFF and of random bytes), and
// prints, per kind, how many were refused and which cuts were not. With --sweep it also encodes
// each picture at 60 targets and counts the AV1 files libaom wrote that the decoder refuses (the
// rule that a frame's last tile ends in the file's last byte must hold for all of them: 0).
//   av1_ends [--sweep]
#include "engine/av1/av1_codec.h"
#include "engine/bmp.h"
#include "engine/compact_kind.h"
#include "engine/error.h"
#include "engine/file_io.h"
#include "bench/crop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

struct Sample {
    std::string what;
    Bytes bytes;
};

Image Load(const char* name) {
    const std::string path = std::string(OSTREL_BENCH_DATA) + "/" + name;
    return DecodeBmp(ReadWholeFile(path), path);
}

// The largest centre crop (of at most `side` pixels a side) whose file of `codec` fits `target`.
bool EncodeFitting(const CompactCodec& codec, const Image& picture, int side, std::uint64_t target, Bytes& out,
                   std::string& what) {
    for (; side >= 1; side = side * 2 / 3) {
        const Image crop = bench::CentreCrop(picture, std::min(side, picture.width), std::min(side, picture.height));
        try {
            CompactEncodeRequest request;
            request.maxBytes = target;
            out = codec.encode(crop, request, nullptr);
            what = std::to_string(crop.width) + "x" + std::to_string(crop.height) + "x" +
                   std::to_string(crop.components) + " at " + std::to_string(target);
            return true;
        } catch (const Error& e) {
            if (e.kind() != ErrorKind::TargetTooSmall) throw;
        }
        if (side == 1) break;
    }
    return false;
}

bool Refused(ByteView file) {
    try {
        CodecOfCompact(file).decode(file, "", Limits{});
        return false;
    } catch (const Error&) { return true; }
}

}  // namespace

int main(int argc, char** argv) {
    const bool sweep = argc > 1 && std::strcmp(argv[1], "--sweep") == 0;
    const std::vector<Image> pictures = {Load("imagemagick-rose-rgb24.bmp"), Load("skimage-chelsea-rgb24.bmp"),
                                         Load("skimage-coins-gray8.bmp"), Load("imagemagick-rose-gray8.bmp")};
    const std::uint64_t targets[] = {24, 40, 70, 120, 200, 350, 600, 1000, 1600, 2400};
    std::mt19937 random(29);
    for (const CompactCodec& codec : CompactCodecs()) {
        if (!codec.available) continue;
        std::vector<Sample> files;
        for (const Image& picture : pictures)
            for (const std::uint64_t target : targets) {
                Sample s;
                const int side = static_cast<int>(std::clamp(8.0 * std::sqrt(double(target)), 8.0, 400.0));
                if (EncodeFitting(codec, picture, side, target, s.bytes, s.what)) files.push_back(std::move(s));
            }
        std::size_t cuts = 0, cutsRefused = 0, pads = 0, padsRefused = 0, whole = 0;
        std::vector<std::string> missed;
        std::size_t smallest = SIZE_MAX, largest = 0;
        for (const Sample& file : files) {
            smallest = std::min(smallest, file.bytes.size());
            largest = std::max(largest, file.bytes.size());
            whole += Refused(file.bytes) ? 0 : 1;
            for (std::size_t length = 0; length < file.bytes.size(); ++length, ++cuts) {
                if (Refused(ByteView(file.bytes).first(length))) ++cutsRefused;
                else
                    missed.push_back(file.what + " (" + std::to_string(file.bytes.size()) + " B) cut to " +
                                     std::to_string(length));
            }
            for (const std::size_t n : {1, 2, 3, 8, 1000, 65536})
                for (int fill = 0; fill < 3; ++fill, ++pads) {
                    Bytes padded = file.bytes;
                    for (std::size_t i = 0; i < n; ++i)
                        padded.push_back(fill == 0 ? 0 : fill == 1 ? 0xFF : static_cast<std::uint8_t>(random()));
                    if (Refused(padded)) ++padsRefused;
                    else
                        missed.push_back(file.what + " padded by " + std::to_string(n) +
                                         (fill == 0   ? " zero"
                                          : fill == 1 ? " 0xFF"
                                                      : " random") +
                                         " bytes");
                }
        }
        std::printf(
            "%s: %zu files of %zu-%zu B, %zu open whole; cut: %zu of %zu refused (%.2f %%); padded: %zu of %zu refused\n",
            codec.name, files.size(), smallest, largest, whole, cutsRefused, cuts,
            100.0 * double(cutsRefused) / double(cuts), padsRefused, pads);
        for (const std::string& m : missed) std::printf("  not refused: %s\n", m.c_str());
    }
    if (sweep) {
        const CompactCodec& av1 = CodecOf(CompactKind::Av1);
        std::size_t written = 0, refused = 0;
        for (const Image& picture : pictures)
            for (int i = 0; i < 60; ++i) {
                const auto target = static_cast<std::uint64_t>(24.0 * std::pow(100.0, i / 59.0));
                Bytes bytes;
                std::string what;
                for (const int side : {16, 64, 200})
                    if (EncodeFitting(av1, picture, side, target, bytes, what)) {
                        ++written;
                        if (Refused(bytes)) {
                            ++refused;
                            std::printf("  refused as written: %s\n", what.c_str());
                        }
                    }
            }
        std::printf("AV1 files written by libaom: %zu, refused: %zu\n", written, refused);
    }
    return 0;
}
