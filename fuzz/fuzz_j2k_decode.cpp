// Our decoder against OpenJPEG's on compact files that the tile-part checks accept: wherever both
// decode, every sample must agree. Our decoder must never fail where the checks passed unless the
// file holds a code-block of more bit-planes than it decodes (kMaxDecodedBitPlanes).
//
// With OSTREL_FUZZ_DISAGREEMENTS=<folder> set, a disagreement is written there and the run goes
// on, so that a long search lists them all; without it the run stops at the first.
#include "engine/compact_format.h"
#include "engine/error.h"
#include "engine/tile_part.h"
#include "engine/transcode.h"
#include "tests/oracle/openjpeg_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace ostrel;

namespace {

void Disagree(const std::uint8_t* data, std::size_t size, const char* what) {
    const char* folder = std::getenv("OSTREL_FUZZ_DISAGREEMENTS");
    if (!folder) {
        std::fprintf(stderr, "fuzz_j2k_decode: %s\n", what);
        std::abort();
    }
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a names the file after its content
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(hash));
    std::ofstream(std::string(folder) + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::fprintf(stderr, "fuzz_j2k_decode: %s (%s)\n", what, name + 1);
}

// A tile-part QCC followed by a QCD: T.800 A.6.5 keeps the QCC for its component, OpenJPEG lets
// the QCD overwrite it. We keep to the standard; such files are no test of the rest.
bool QccBeforeQcd(const Bytes& codestream, const TilePartLayout& layout) {
    bool qcc = false;
    for (std::size_t at = layout.sot + 12; at + 4 <= layout.dataBegin - 2;
         at += 2 + (static_cast<std::size_t>(codestream[at + 2]) << 8 | codestream[at + 3])) {
        if (codestream[at + 1] == 0x5D) qcc = true;
        if (codestream[at + 1] == 0x5C && qcc) return true;
    }
    return false;
}

// A code-block announcing more than 109 coding passes. T.800 B.10.7.1: without termination on
// each pass or arithmetic-coder bypass (the profile's code-block style 0; D.4 terminates once,
// after the last pass) a block's passes in a packet form one codeword segment, whose length takes
// Lblock + floor(log2 passes) bits. OpenJPEG ends a segment after 109 passes (3 * 37 - 2, the most
// a block of 37 bit-planes has) and reads a second length for the passes beyond, so from that block
// on it reads a different header and different code-block bytes. No valid stream has such a
// block (one of Mb bit-planes has at most 3 * Mb - 2 passes, D.3; 31 with the fixed header's
// exponents). We keep to the standard; such files are no test of the rest.
bool MoreThan109Passes(const TilePartLayout& layout) {
    return std::any_of(layout.layer.blocks.begin(), layout.layer.blocks.end(),
                       [](const j2k::BlockContribution& c) { return c.passes > 109; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Limits limits;
    limits.maxPixels = 1u << 18;  // keeps each run short
    Bytes codestream;
    try {
        const CompactHeader header = ReadCompactHeader({data, size});
        CheckPixelLimit("fuzz", header.width, header.height, limits);
        codestream = RestoreCodestream({data, size});
        const TilePartLayout layout =
            CheckCompactTilePart(codestream, header.components(), header.width, header.height, "fuzz");
        if (QccBeforeQcd(codestream, layout) || MoreThan109Passes(layout)) return 0;
        if (!layout.hasEoc) codestream.insert(codestream.end(), {0xFF, 0xD9});
    } catch (const Error&) {
        return 0;  // refused before any decoder: fuzz_compact_decode covers that side
    }
    Image ours, theirs;
    bool oursDecoded = true, theirsDecoded = true;
    std::string oursWhy;
    try {
        ours = DecodeCompact({data, size}, "fuzz", limits);
    } catch (const Error& e) {
        oursDecoded = false;
        oursWhy = e.reason();
    }
    try {
        theirs = oracle::OpenJpegDecode(codestream, "fuzz", limits);
    } catch (const Error&) { theirsDecoded = false; }
    if (!oursDecoded) {
        if (oursWhy.find("bit-planes") == std::string::npos) Disagree(data, size, ("ours failed: " + oursWhy).c_str());
        return 0;
    }
    if (theirsDecoded && (ours.width != theirs.width || ours.height != theirs.height ||
                          ours.components != theirs.components || ours.samples != theirs.samples))
        Disagree(data, size, "the decoded samples differ");
    return 0;
}
