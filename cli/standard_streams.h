// "-" as a file name: standard input where a command reads a file, standard output where it
// writes one. Standard input is opened as /dev/stdin, so the readers treat it as they treat any
// pipe or device (read only as far as needed, refused past their size caps), and a redirected
// regular file is still recognised as the file it is. Messages call the streams by name.
#pragma once

#include "engine/error.h"

#include <string>

namespace ostrel::cli {

inline constexpr const char* kStandardInputPath = "/dev/stdin";
inline constexpr const char* kStandardInputName = "(standard input)";
inline constexpr const char* kStandardOutputName = "(standard output)";

// The path to open for a file operand.
inline std::string InputPath(const std::string& operand) { return operand == "-" ? kStandardInputPath : operand; }

// The operand as messages show it.
inline std::string DisplayName(const std::string& path) {
    return path == "-" || path == kStandardInputPath ? kStandardInputName : path;
}

// The same error, naming standard input by name rather than as /dev/stdin.
inline Error NamingStreams(const Error& e) {
    if (e.file() != kStandardInputPath) return e;
    return Error(kStandardInputName, e.reason(), e.kind(), e.systemError());
}

}  // namespace ostrel::cli
