// A JPEG-2000 codestream split into its header bytes and its packet bytes, from its markers, so
// that encoders with headers of different lengths are compared on the data they code.
#pragma once

#include "engine/file_io.h"

#include <cstdint>

namespace ostrel::quality {

// The main header and each tile-part's header up to and including SOD are header bytes, each
// tile-part's data after SOD packet bytes; EOC (2 bytes) is neither, so header + packets + 2 is the
// codestream's size. Throws Error when the markers do not hold together that way.
struct CodestreamParts {
    std::uint64_t header = 0, packets = 0;
};
CodestreamParts SplitCodestream(ByteView codestream);

}  // namespace ostrel::quality
