/*
 * Hands out bytes in order from memory or from a file descriptor, as the constructor decides. In
 * memory, begin_ is the cursor into the view. For a file, begin_ to end_ marks bytes in buffer_
 * that were read but not yet consumed, so the descriptor's offset runs ahead of position_ by that
 * amount, and Read, Skip and Rewind must all keep to this. A recorded failure is never cleared.
 * ReadUpTo builds on Read and Remaining.
 */
#include "picture/byte_source.h"

#include "engine/error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::picture_codecs {
namespace {

// Must be at least kPeekMax, since Fill can hold no more than this; Read bypasses the buffer from
// this size up.
constexpr std::size_t kBufferSize = 65536;

}  // namespace

ByteSource::ByteSource(ByteView memory) : memory_(memory), fromMemory_(true) {}

ByteSource::ByteSource(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        throw Error(path, std::string("cannot open: ") + std::strerror(err), ErrorKind::CannotRead, err);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here,
        // after saving errno, which close may change.
        const int err = errno;
        ::close(fd_);
        throw Error(path, std::string("cannot read: ") + std::strerror(err), ErrorKind::CannotRead, err);
    }
    // Opening a folder read-only succeeds, so it has to be caught here.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw Error(path, "is a folder, not a file", ErrorKind::CannotRead, EISDIR);
    }
    regular_ = S_ISREG(st.st_mode);
    fileSize_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
    buffer_.resize(kBufferSize);
}

ByteSource::~ByteSource() {
    if (fd_ >= 0) ::close(fd_);
}

// `want` must not exceed the buffer's size; callers pass 1 or at most kPeekMax.
std::size_t ByteSource::Fill(std::size_t want) noexcept {
    if (fromMemory_) return std::min<std::size_t>(want, memory_.size() - begin_);
    if (end_ - begin_ >= want || Failed()) return end_ - begin_;
    // Moves the unconsumed bytes to the front to make room: with begin_ 65000 and end_ 65536, 536
    // bytes move and 65000 become free.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // One read may return less than asked, as pipes often do, so it repeats until `want` is met.
    while (end_ < want) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure_ = std::string("cannot read: ") + std::strerror(errno);
            break;
        }
        if (n == 0) break;
        end_ += static_cast<std::size_t>(n);
    }
    return end_ - begin_;
}

std::size_t ByteSource::Read(std::uint8_t* out, std::size_t n) noexcept {
    if (fromMemory_) {
        const std::size_t got = std::min(n, memory_.size() - begin_);
        std::memcpy(out, memory_.data() + begin_, got);
        begin_ += got;
        position_ += got;
        return got;
    }
    std::size_t done = 0;
    while (done < n) {
        // The descriptor is read only once the buffer is empty, or later bytes would overtake
        // buffered ones.
        if (begin_ == end_) {
            // Large reads go straight to the caller's memory.
            if (n - done >= buffer_.size()) {
                const ssize_t r = ::read(fd_, out + done, n - done);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    failure_ = std::string("cannot read: ") + std::strerror(errno);
                    break;
                }
                if (r == 0) break;
                done += static_cast<std::size_t>(r);
                continue;
            }
            if (Fill(1) == 0) break;
        }
        const std::size_t take = std::min(n - done, end_ - begin_);
        std::memcpy(out + done, buffer_.data() + begin_, take);
        begin_ += take;
        done += take;
    }
    position_ += done;
    return done;
}

ByteView ByteSource::Peek(std::size_t n) noexcept {
    n = std::min(n, kPeekMax);
    const std::size_t got = Fill(n);
    if (fromMemory_) return memory_.subspan(begin_, got);
    // Fill may have buffered more than n. The view points into buffer_, so a later refill can
    // change what it shows.
    return ByteView(buffer_.data() + begin_, std::min(n, got));
}

std::uint64_t ByteSource::Skip(std::uint64_t n) noexcept {
    if (fromMemory_) {
        const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, memory_.size() - begin_));
        begin_ += got;
        position_ += got;
        return got;
    }
    // Once the buffered bytes are used up, the descriptor's offset equals position_ + done, as the
    // relative seek below needs.
    std::uint64_t done = std::min<std::uint64_t>(n, end_ - begin_);
    begin_ += static_cast<std::size_t>(done);
    if (done < n && regular_) {
        // A regular file: seek over the gap rather than read it.
        const std::uint64_t left = fileSize_ > position_ + done ? fileSize_ - (position_ + done) : 0;
        // lseek accepts targets past the end, so the jump is capped: in a 100000-byte file with
        // the first 65536 bytes buffered, Skip(200000) jumps 34464 and returns 100000.
        const std::uint64_t jump = std::min(n - done, left);
        if (::lseek(fd_, static_cast<off_t>(jump), SEEK_CUR) < 0) {
            failure_ = std::string("cannot read: ") + std::strerror(errno);
        } else {
            done += jump;
        }
    } else {
        while (done < n && Fill(1) > 0) {
            const std::uint64_t take = std::min<std::uint64_t>(n - done, end_ - begin_);
            begin_ += static_cast<std::size_t>(take);
            done += take;
        }
    }
    position_ += done;
    return done;
}

bool ByteSource::Rewind() noexcept {
    if (fromMemory_) {
        begin_ = 0;
        position_ = 0;
        return true;
    }
    if (!regular_ || Failed()) return false;
    if (::lseek(fd_, 0, SEEK_SET) != 0) {
        failure_ = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    // The buffered bytes belong to the old offset and must be dropped with it.
    begin_ = end_ = 0;
    position_ = 0;
    return true;
}

std::optional<std::uint64_t> ByteSource::Remaining() const noexcept {
    if (fromMemory_) return memory_.size() - begin_;
    if (!regular_) return std::nullopt;
    // A file that grew after opening can take position_ past fileSize_; 0 avoids unsigned
    // wrap-around.
    return fileSize_ > position_ ? fileSize_ - position_ : 0;
}

Bytes ReadUpTo(ByteSource& source, std::uint64_t n, const std::string& name) {
    Bytes out;
    if (const auto remaining = source.Remaining()) n = std::min(n, *remaining);
    // Grow in steps, so that a header that promises more than the file holds costs only what
    // actually arrives.
    constexpr std::uint64_t kStep = 1u << 20;
    while (out.size() < n) {
        // A step is 1 MiB or as much as has already arrived, whichever is larger: 5 MiB takes
        // steps of 1, 1, 2 and 1 MiB.
        const std::size_t step = static_cast<std::size_t>(
            std::min<std::uint64_t>(n - out.size(), std::max<std::uint64_t>(kStep, out.size())));
        const std::size_t at = out.size();
        out.resize(at + step);
        const std::size_t got = source.Read(out.data() + at, step);
        // Cuts off the part of the step that Read did not fill.
        out.resize(at + got);
        if (source.Failed()) throw Error(name, source.Failure(), ErrorKind::CannotRead);
        if (got < step) break;
    }
    return out;
}

}  // namespace ostrel::picture_codecs
