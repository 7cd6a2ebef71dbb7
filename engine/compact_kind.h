// The codec table: one entry for each coder of compact files (JPEG-2000, AV1), each handling its
// gray and its colour kind byte. It is the only place that knows which codecs this build has;
// the library, the programs and the page ask it rather than naming a codec.
//
// Every entry takes its budget in bytes of the compact file, its 5-byte header included; each
// codec adds its own costs (the JPEG-2000 codec codes a codestream 120 bytes longer, the bytes the
// header saves over the codestream's fixed prefix).
#pragma once

#include "engine/compact_header.h"
#include "engine/effort.h"
#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

struct CompactEncodeRequest {
    std::uint64_t maxBytes = 0;  // the largest compact file allowed, header included
    // Where no file of the picture fits: give the smallest one there is (the JPEG-2000 codec's
    // headers and no picture data) rather than ErrorKind::TargetTooSmall. The AV1 codec always
    // refuses.
    bool smallestIfNoneFits = false;
    // The rate the budget was derived from ("rate=" of the programs), when it was: the JPEG-2000
    // setting text names it. Without it, the text names the rate the budget stands for.
    std::optional<double> rate;
    // How hard the coder searches (engine/effort.h). The AV1 codec searches longer for a closer
    // file; the JPEG-2000 codec has one search and takes every effort alike.
    int effort = kDefaultEffort;
};

struct CompactEncodeReport {
    std::string setting;  // what the coder was set to: "rate=0.023000" or "AV1 base qindex 57"
    int qindex = -1;      // the AV1 codec's base quantizer index; -1 for JPEG-2000
};

struct CompactCodec {
    CompactKind id;
    const char* name;          // "JPEG-2000", "AV1"
    const char* key;           // the programs' word for it: "jpeg2000", "av1"
    std::uint8_t grayKind;     // kind byte of one-component files
    std::uint8_t colorKind;    // kind byte of three-component files
    const char* restoredName;  // the standard file restore writes: "codestream", "AVIF"
    // The two kinds of file in a reason's words: "an AV1 compact file", "an AVIF file".
    const char* compactWords;
    const char* restoredWords;
    bool available;  // this build encodes and decodes it (restore and shrink always work)
    // Restore and shrink need only a file's first `headBytes` bytes, the rest being carried as it
    // is (the JPEG-2000 kinds' fixed prefix); 0: they need the whole file.
    std::size_t headBytes;
    // The coder finds the best file within a byte target itself, so there is no rate to derive for
    // it, and it codes a gray picture as its gray kind.
    bool fillsTargetItself;

    // Encodes `image` (1 or 3 components; RequireEncodable) into a compact file of at most
    // request.maxBytes bytes. Throws Error("", reason): ErrorKind::TargetTooSmall when nothing
    // fits, ErrorKind::Unsupported when the build lacks the codec.
    Bytes (*encode)(const Image& image, const CompactEncodeRequest& request, CompactEncodeReport* report);
    // Reads the 5-byte header: throws Error(name, reason) unless it is one of this codec's kinds.
    CompactHeader (*readHeader)(ByteView compact, const std::string& name);
    // Decodes a compact file, the pixel cap checked from its header before anything is decoded.
    Image (*decode)(ByteView compact, const std::string& name, const Limits& limits);
    // The standard file of a compact file (a JPEG-2000 codestream, an AVIF), and back; shrink
    // refuses anything that restore would not have written.
    Bytes (*restore)(ByteView compact, const std::string& name);
    Bytes (*shrink)(ByteView restored, const std::string& name);
    // True when the first bytes of a file are of the restored form (at most 12 are looked at).
    bool (*looksRestored)(ByteView head);
    // What info and the bounds of shrink and restore need, from a file's first kInfoHeadBytes
    // bytes (fewer in a shorter file) and its size, never the rest: the header of a restored file
    // (refused as shrink refuses it, for all the head holds), and each form's size from the other's.
    CompactHeader (*readRestoredHead)(ByteView head, const std::string& name);
    std::uint64_t (*restoredSize)(const CompactHeader& header, std::uint64_t compactSize);
    std::uint64_t (*compactSize)(ByteView restoredHead, std::uint64_t restoredSize, const std::string& name);
};

// The most of a file's first bytes that readRestoredHead and compactSize look at.
inline constexpr std::size_t kInfoHeadBytes = 512;

// The largest compact file of a picture of `header`: 1 MiB over twice its raw samples (a lossless
// one needs less). What decode reads of a compact file, or of its text form's bytes, at most.
std::uint64_t LargestCompactFileOf(const CompactHeader& header);

// The largest compact or restored file of a picture of `header` (the restored forms add under
// kInfoHeadBytes): what shrink, restore and info read of a file before they refuse it as too large.
std::uint64_t LargestFileOf(const CompactHeader& header);

// The first bytes that tell the table's files apart: a compact file's header, and the most that
// looksRestored looks at.
inline constexpr std::size_t kKindHeadBytes = 12;

// Every codec, JPEG-2000 (the default) first.
std::span<const CompactCodec> CompactCodecs();

const CompactCodec& CodecOf(CompactKind kind);

// The codec the programs' word names ("jpeg2000", "av1"), if any.
const CompactCodec* CodecNamed(std::string_view key);

// The codec of a compact file's bytes from its kind byte. Bytes of no known kind (or none) go to
// the default codec, whose readHeader refuses them as no compact file.
const CompactCodec& CodecOfCompact(ByteView compact);

// The codec whose restored form the bytes begin like, if any.
const CompactCodec* CodecOfRestored(ByteView head);

// What the first bytes of a file are, in a reason's words ("an AV1 compact file", "a JPEG-2000
// codestream", "an AVIF file"); empty when they begin as none of the table's files.
std::string InputKindWords(ByteView head);

// The 5-byte header of a compact file of any kind; throws Error(name, reason) when it is none.
CompactHeader ReadAnyCompactHeader(ByteView compact, const std::string& name = {});

// The codec's kind byte for a picture of `components`.
inline std::uint8_t KindByte(const CompactCodec& codec, int components) {
    return components == 1 ? codec.grayKind : codec.colorKind;
}

}  // namespace ostrel
