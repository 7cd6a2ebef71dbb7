// The hostile inputs of the text and QR readers, for bench/hostile_bench: texts with a foreign
// character or cut short, QR pictures that hold no compact file, a damaged or partial
// structured-append set, hundreds of symbols in one picture, a picture over the pixel cap.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::hostile {

struct ChannelInput {
    std::string name;
    std::filesystem::path file;
    std::string mode;  // "text" (decode a text file) or "scan" (ostrel-cli scan of one picture)
};

// The inputs in `dir`, and writing them there (run in a child process of its own, so that the
// memory their making takes is not counted in the runs' children, which fork from the table).
std::vector<ChannelInput> ChannelInputs(const std::filesystem::path& dir);
void WriteChannelInputs(const std::filesystem::path& dir);

bool IsChannelMode(const std::string& mode);
// One run as ostrel-cli does it; prints "ok W H W H C" for the picture decoded, throws Error to refuse.
void RunChannelChild(const std::string& mode, const std::string& file);

}  // namespace ostrel::hostile
