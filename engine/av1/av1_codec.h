// AV1 still pictures through libaom (encoding) and libdav1d (decoding), for the AV1 kinds of
// compact file (engine/av1/av1_format.h). Built only when both libraries are found; the codec
// table (engine/compact_kind.h) is what programs use, and says whether this build has them. A
// build without them still reads the file header, restores and shrinks.
#pragma once

#include "engine/effort.h"
#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>
#include <string>

namespace ostrel::av1 {

struct EncodeReport {
    int qindex = 0;   // base quantizer index of the file chosen (0..255; 0 is lossless)
    int encodes = 0;  // libaom runs the search took
};

// The AV1 compact file of `image` (1 or 3 components; gray as monochrome AV1) of at most
// `maxBytes` bytes whose decoded picture is closest to `image`, found by searching the quantizer
// and a few encoder tools that land between its steps. `effort` (engine/effort.h): 1 searches at
// libaom's speed 4; 2 then codes the chosen setting again with slower searches and screen-content
// tools, keeping a file only when it fits and is closer; 3 makes the whole search at speed 0 with
// screen-content tools. Every effort writes the kind's sequence header. Throws Error("", reason)
// when even the coarsest quantizer gives a longer file (ErrorKind::TargetTooSmall), or the picture
// cannot be coded. The same picture, budget and effort give the same bytes on one machine.
Bytes EncodeCompact(const Image& image, std::uint64_t maxBytes, EncodeReport* report = nullptr,
                    int effort = kDefaultEffort);

// Decodes an AV1 compact file to 1 (gray kind) or 3 components of 8 bits. The pixel cap is checked
// from the header before anything is decoded; the decoder is limited to the header's frame size.
Image DecodeCompact(ByteView compact, const std::string& name, const Limits& limits = {});

}  // namespace ostrel::av1
