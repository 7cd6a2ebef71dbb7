// How hard an encoder searches for the best file within the budget: 1 fast, 2 the default, 3 the
// best (slowest). The numbers are the programs' `--effort` and the library's field; a higher
// effort never gives a file farther from the picture than a lower one at the same budget. The
// JPEG-2000 coder has one search, the same at every effort.
#pragma once

namespace ostrel {

inline constexpr int kFastestEffort = 1;
inline constexpr int kDefaultEffort = 2;
inline constexpr int kBestEffort = 3;

inline constexpr bool ValidEffort(int effort) { return effort >= kFastestEffort && effort <= kBestEffort; }

}  // namespace ostrel
