// Reading QR codes back from pictures: zxing-cpp finds and decodes every symbol, zbar reads again
// where zxing finds none or leaves a structured-append set incomplete, and the parts of each set
// are joined in order, whichever picture and whichever order they came in.
#pragma once

#include "engine/file_io.h"
#include "engine/image.h"

#include <string>
#include <vector>

namespace ostrel::qr {

inline constexpr int kMaxSetsPerPicture = 16;
// Symbols in one picture: beyond this, reading takes seconds (the search for symbols grows with the
// cube of their finder patterns), and zxing-cpp 1.4 finds few of them anyway.
inline constexpr int kMaxSymbolsPerPicture = 64;

// One symbol read: its bytes (byte mode, exactly as written) and, for a part of a structured-append
// set, its place in the set and the set's parity (the XOR of every byte of the whole message).
struct FoundSymbol {
    Bytes bytes;
    int index = -1;  // 0-based; -1 for a symbol of its own
    int count = -1;  // symbols in its set; -1 for a symbol of its own
    int parity = -1;
    const char* reader = "";  // "zxing" or "zbar"
};

// Every QR symbol of a gray picture (one component; the caller has applied the picture layer's
// caps). zbar's retry reads a copy reduced to at most 4 megapixels. Throws Error(name, reason)
// when the picture shows more than 64 symbols (counted from their finder patterns before anything
// is read) or holds more than 16 sets (a symbol of its own counts as a set).
std::vector<FoundSymbol> ReadSymbols(const Image& gray, const std::string& name);

// Each reader alone, for the benchmark (no caps, no retry).
std::vector<FoundSymbol> ReadWithZxing(const Image& gray);
std::vector<FoundSymbol> ReadWithZbar(const Image& gray);

// The files the symbols hold: each symbol of its own, and each set joined in index order (parts
// read twice count once). Throws Error(name, reason) for a set with a part missing (naming which),
// two different parts of one place, or a parity that does not match; and when there are no symbols.
std::vector<Bytes> JoinSymbols(const std::vector<FoundSymbol>& symbols, const std::string& name);

}  // namespace ostrel::qr
