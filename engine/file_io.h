// Whole-file reads and atomic whole-file writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Reads the whole file; throws Error(path, reason) when it cannot.
Bytes ReadWholeFile(const std::string& path);

// A file written in pieces and put in place only when complete: the pieces go to a temporary
// file in the target's folder, commit() flushes it and renames it over the target. Destroyed
// without commit(), it removes the temporary file and the target keeps its old content.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);  // throws Error(path, reason)
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(ByteView data);
    void commit();

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

// Writes `data` to a new temporary file in the same folder as `path`, flushes it to disk and
// renames it over `path`. On any failure the temporary file is removed, `path` keeps its old
// content (or stays absent), and Error(path, reason) is thrown.
void WriteFileAtomically(const std::string& path, ByteView data);

}  // namespace ostrel
