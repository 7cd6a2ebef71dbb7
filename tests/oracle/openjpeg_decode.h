// OpenJPEG's decoder as the oracle of the tests, the fuzz targets and the benchmarks: the programs
// decode with our own (engine/j2k/decoder.h) and never link OpenJPEG.
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <string>

namespace ostrel::oracle {

// Decodes a JPEG-2000 codestream of 1 or 3 8-bit components with OpenJPEG, the whole picture at
// once. Throws Error(name, reason, ErrorKind::Damaged) when OpenJPEG fails.
Image OpenJpegDecode(ByteView codestream, const std::string& name, const Limits& limits = {});

// The same for a compact file: its restored codestream, with EOC added when the file lacks it.
Image OpenJpegDecodeCompact(ByteView compact, const std::string& name, const Limits& limits = {});

}  // namespace ostrel::oracle
