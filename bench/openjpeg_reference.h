// OpenJPEG's encoder as the benchmark's reference: the road the product took before it had its
// own encoder. Same profile and the same fixed main header; the budget is met by aiming OpenJPEG's
// data limit at the room the budget leaves, lossless first when the budget may hold it, and the
// empty layer below OpenJPEG's 30-byte floor.
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>

namespace ostrel::bench {

Bytes OpenJpegReferenceEncode(const Image& image, std::uint64_t budget);

}  // namespace ostrel::bench
