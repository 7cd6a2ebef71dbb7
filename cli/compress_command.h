// "ostrel-cli compress": the desktop program's compression sequences from the shell, for one
// picture or a folder's worth at once.
#pragma once

#include <string>
#include <vector>

namespace ostrel::cli {

// `args` are the arguments after "compress". Returns the exit status: 0 success, 1 failure (a line
// "ostrel-cli: FILE: reason" on stderr for each failed picture), 2 usage error.
int RunCompressCommand(const std::vector<std::string>& args);

}  // namespace ostrel::cli
