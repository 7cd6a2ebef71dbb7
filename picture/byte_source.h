// Where the picture readers take their bytes from: a file, read only as far as a reader asks, or
// bytes already in memory. Internal to picture/.
#pragma once

#include "engine/file_io.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::picture_codecs {

class ByteSource {
public:
    explicit ByteSource(ByteView memory);
    // Opens the file; throws Error(path, reason) when it cannot, or when the path is a folder.
    explicit ByteSource(const std::string& path);
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Copies up to n bytes to `out` and returns how many; fewer than n only at the end of the
    // data or on a read failure (then Failed() is true). Never throws, so the C libraries'
    // callbacks may call it.
    std::size_t Read(std::uint8_t* out, std::size_t n) noexcept;

    // The next n bytes (fewer at the end) without consuming them; n at most kPeekMax.
    ByteView Peek(std::size_t n) noexcept;
    static constexpr std::size_t kPeekMax = 4096;

    // Skips n bytes (fewer at the end); returns how many were skipped.
    std::uint64_t Skip(std::uint64_t n) noexcept;

    // Back to the first byte, where that is possible (memory, a regular file): returns false
    // for a pipe or a device.
    bool Rewind() noexcept;

    // Bytes from here to the end where that is known in advance (memory, a regular file).
    std::optional<std::uint64_t> Remaining() const noexcept;
    // Bytes consumed so far.
    std::uint64_t Position() const noexcept { return position_; }

    bool Failed() const noexcept { return !failure_.empty(); }
    const std::string& Failure() const noexcept { return failure_; }

private:
    std::size_t Fill(std::size_t want) noexcept;  // makes at least `want` bytes buffered if it can

    ByteView memory_;
    bool fromMemory_ = false;
    int fd_ = -1;
    bool regular_ = false;
    std::uint64_t fileSize_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;  // the buffered bytes not yet consumed
    std::uint64_t position_ = 0;
    std::string failure_;
};

// Reads up to n bytes, fewer only at the end of the data. Memory grows with the bytes that
// arrive, not with n, so a large n costs nothing when the data is short. Throws Error(name, ...)
// on a read failure.
Bytes ReadUpTo(ByteSource& source, std::uint64_t n, const std::string& name);

}  // namespace ostrel::picture_codecs
