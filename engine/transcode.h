// Transcoding: BMP pictures into codestreams, JP2 files and compact files, and compact files of
// every kind back into BMP pictures. The codestream options are in engine/codestream.h, the
// codecs of the compact kinds in engine/compact_kind.h.
//
#pragma once

#include "engine/codestream.h"
#include "engine/file_io.h"
#include "engine/image.h"

#include <optional>
#include <string>

namespace ostrel {

// Reads a BMP to encode with bounded work: anything else is refused from its first bytes
// (ErrorKind::NotAPicture), and a file larger than any picture within the pixel cap needs
// (16 MiB + 4 bytes a pixel) from its size, or as soon as a pipe passes that. JPEG-2000 is never
// an input: the only codestreams decoded are those of compact files that passed their checks.
Bytes ReadBitmapFile(const std::string& path, const Limits& limits = {});

// Reads a compact file: its 5-byte header first (kind, pixel cap), then at most 1 MiB plus twice
// the raw size of the picture it declares (no codestream of that picture needs more).
Bytes ReadCompactFile(const std::string& path, const Limits& limits = {});

// Decodes a compact file's bytes (restored in memory, its tile-part checked before decoding).
Image DecodeCompact(ByteView compact, const std::string& name, const Limits& limits = {});

// Reads the BMP `src` (refused from its first bytes when it is not one) and writes it to `dst` as
// `format` (0 BMP, 1 JP2, 2 codestream) with `options` ("" or "rate=<x>"; for JP2 the budget is
// the codestream's, which the JP2 boxes wrap). `dst` is written atomically and left as it was on
// failure. Throws Error(file, reason); running out of memory is ErrorKind::OutOfMemory naming `src`.
void TranscodeFile(const std::string& src, const std::string& dst, int format, const std::string& options,
                   const Limits& limits = {});

// Decodes the compact file `compact` into the BMP `bitmap` with `decode` (the engine's, or the
// library's for the programs). The compact file is only read; running out of memory is
// ErrorKind::OutOfMemory naming it.
using CompactDecoder = Image (*)(ByteView compact, const std::string& name, const Limits& limits);
void DecodeCompactToBitmap(const std::string& compact, const std::string& bitmap, const Limits& limits = {},
                           CompactDecoder decode = DecodeCompact);

}  // namespace ostrel
