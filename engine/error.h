// The one error type of Ostrel: every failing operation names the file it was working on and why.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel {

// What went wrong, for programs that tell the user in their own words; the reason text stays the
// English detail that ostrel-cli prints.
enum class ErrorKind {
    Other,             // none of the below
    CannotRead,        // the file cannot be opened or read (missing, no permission, a folder)
    CannotWrite,       // the file cannot be created, written or put in place
    NotAPicture,       // the content is no format that this operation reads
    Damaged,           // the format is recognised but the content is broken or cut short
    Unsupported,       // a valid file that uses something not supported here
    TooLarge,          // more pixels than the cap allows
    UnknownExtension,  // the name's extension chooses no picture format
    NotCompact,        // not a compact codestream file
    BadName,           // no output name can be made from the name given
    OutOfMemory,
    TargetTooSmall,  // no file of the picture fits in the byte target asked for
};

class Error : public std::runtime_error {
public:
    // `systemError` is the errno value behind a CannotRead or CannotWrite (EACCES, ENOENT, EISDIR,
    // ENOSPC, ...), 0 when there is none: the exact cause for programs that word it themselves.
    Error(std::string file, std::string reason, ErrorKind kind = ErrorKind::Other, int systemError = 0)
        : std::runtime_error(file.empty() ? reason : file + ": " + reason),
          file_(std::move(file)),
          reason_(std::move(reason)),
          kind_(kind),
          systemError_(systemError) {}

    const std::string& file() const noexcept { return file_; }
    const std::string& reason() const noexcept { return reason_; }
    ErrorKind kind() const noexcept { return kind_; }
    int systemError() const noexcept { return systemError_; }

private:
    std::string file_;
    std::string reason_;
    ErrorKind kind_;
    int systemError_;
};

// Runs `work`; running out of memory in it becomes ErrorKind::OutOfMemory naming `file`, so that
// every program says which file was too much for it. The failed allocation's memory is free again
// by the time the error is made.
template <class Work>
decltype(auto) NamingOutOfMemory(const std::string& file, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) { throw Error(file, "out of memory", ErrorKind::OutOfMemory); }
}

}  // namespace ostrel
