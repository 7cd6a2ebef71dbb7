// The codecs the quality benchmark compares. Each entry is one small function that gives its
// best file of at most `target` bytes for a fitted picture, or nothing when no file it can make
// is that small; adding a codec is adding one entry to Codecs().
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::quality {

// One picture fitted into one box, in one mode, as every codec receives it.
struct Subject {
    std::string sourcePath;  // the picture file the product reads (JPEG or PNG)
    int maxHeight = 0, maxWidth = 0;
    bool gray = false;
    Image fitted;       // the product's fit; gray: one component, the product's gray levels
    int avifSpeed = 0;  // libaom's speed for this box (0 is its slowest and best)
};

struct Encoded {
    Bytes file;               // what the codec's user would store
    std::uint64_t bytes = 0;  // the size counted against the target (the compact file for JPEG-2000)
    Image decoded;            // same shape as Subject::fitted
    double encodeMs = 0;      // one encode of the chosen setting (the search's other tries not counted)
    double decodeMs = 0;
    std::string setting;  // the chosen parameter, for the CSV
    // JPEG-2000 only (else 0): the codestream's header bytes (main header and tile-part headers up
    // to and including each SOD) and its packet bytes (the rest before EOC).
    std::uint64_t headerBytes = 0, packetBytes = 0;
};

struct Codec {
    std::string name;
    bool colour = true, gray = true;  // the modes it takes part in
    std::function<std::optional<Encoded>(const Subject&, std::uint64_t target)> encode;
    // False for a codec whose budget is not the target: the equal-packet OpenJPEG rows get the
    // packet bytes of ours, and their file may pass the target when OpenJPEG's header is longer.
    bool withinTarget = true;
};

// Every codec, in the order of the tables; the first is the one others are paired against.
const std::vector<Codec>& Codecs();

// The largest integer parameter in [lo, hi] whose file fits, for a codec whose size grows with
// its parameter; tries about log2(hi - lo) settings. `make` returns the file's counted size for a
// parameter. Returns nothing when even `lo` does not fit.
std::optional<int> LargestFitting(int lo, int hi, std::uint64_t target, const std::function<std::uint64_t(int)>& make);

// Milliseconds of wall time one call of `run` takes.
double TimeMs(const std::function<void()>& run);

}  // namespace ostrel::quality
