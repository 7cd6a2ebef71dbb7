// Whole-file reads and atomic whole-file writes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Reads the whole file; throws Error(path, reason) when it cannot.
Bytes ReadWholeFile(const std::string& path);
// The same for untrusted input: `check` sees the first `headSize` bytes (fewer in a shorter file)
// before anything else is read, throws to refuse the file, and returns the largest size the file
// may have from what the head says. A file of more than that or `maxBytes` is refused from its
// size (a regular file) or as soon as it passes it (a pipe, a device), with
// Error(path, reason, ErrorKind::TooLarge).
Bytes ReadWholeFile(const std::string& path, std::uint64_t maxBytes, std::size_t headSize = 0,
                    const std::function<std::uint64_t(ByteView head)>& check = {});

// Reads at most `count` bytes from the start of the file and finds its size, without reading the
// rest of a regular file. Other files (pipes, devices) are read through and counted, never kept,
// after `check` has seen the head: it throws to stop there, and returns the largest size the file
// may have from what the head says; one that goes on past it (an endless device) is refused as
// soon as it does, with Error(path, reason, ErrorKind::TooLarge). Throws Error(path, reason).
struct FileHead {
    Bytes head;
    std::uint64_t size = 0;
};
FileHead ReadFileHead(const std::string& path, std::size_t count,
                      const std::function<std::uint64_t(ByteView head)>& check = {});

// A file written in pieces and put in place only when complete: the pieces go to a temporary
// file in the target's folder, commit() flushes it and renames it over the target. Destroyed
// without commit(), it removes the temporary file and the target keeps its old content.
//
// Only regular files are replaced. An existing target that is not a regular file (a device such
// as /dev/null, a FIFO, a socket) is written through, as cp does: opened for writing, never
// replaced or removed; data written to it before a failure cannot be taken back. A folder is
// refused.
//
// Temporary files are named ".NAME.ostrel-tmp-PID-XXXXXX" beside the target (NAME shortened when
// long). Before creating the first one in a folder, once per process, stale ones of ours in that
// folder are removed: names of exactly that form, regular files owned by the current user, last
// modified more than a minute ago by a process that no longer runs on this machine, or more than
// a day ago.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);  // throws Error(path, reason)
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(ByteView data);
    void commit();
    // True when the target is not a regular file and is written through.
    bool writesThrough() const { return temp_.empty(); }

private:
    std::string path_;    // as the caller named it, for messages
    std::string target_;  // the file replaced: path_, or the file a symbolic link at path_ names
    std::string temp_;
    int fd_ = -1;
};

// True when `a` and `b` name one existing file: the same device and inode once symbolic links
// are followed (hard links, a link and its target, "x" and "./x", "A.JPC" and "a.jpc" on a FAT
// card). A name that does not exist or cannot be looked at names no file, so it is never the
// same; callers that must also catch equal names of files still to be written say so themselves.
bool SameFile(const std::string& a, const std::string& b);

// Removes stale temporary files of ours from `folder` (see AtomicFile); returns how many. Never
// throws; anything it cannot check is left alone.
std::size_t RemoveStaleTemporaries(const std::string& folder);

// Writes `data` to a new temporary file in the same folder as `path`, flushes it to disk and
// renames it over `path`. On any failure the temporary file is removed, `path` keeps its old
// content (or stays absent), and Error(path, reason) is thrown.
void WriteFileAtomically(const std::string& path, ByteView data);

}  // namespace ostrel
