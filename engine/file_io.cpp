#include "engine/file_io.h"

#include "engine/error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

std::string SystemReason(int err) { return std::strerror(err); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }

private:
    int fd_;
};

}  // namespace

Bytes ReadWholeFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw Error(path, "cannot open: " + SystemReason(errno), ErrorKind::CannotRead);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw Error(path, "cannot read: " + SystemReason(errno), ErrorKind::CannotRead);
    if (S_ISDIR(st.st_mode)) throw Error(path, "is a folder, not a file", ErrorKind::CannotRead);

    Bytes data;
    if (S_ISREG(st.st_mode)) data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(path, "cannot read: " + SystemReason(errno), ErrorKind::CannotRead);
        }
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
    }
    return data;
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    const auto slash = path_.rfind('/');
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (base.empty()) throw Error(path_, "cannot write: the path names a folder", ErrorKind::CannotWrite);
    temp_ = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + "." + base + ".XXXXXX";
    fd_ = ::mkstemp(temp_.data());
    if (fd_ < 0) throw Error(path_, "cannot create a file in its folder: " + SystemReason(errno), ErrorKind::CannotWrite);

    // Keep the permissions an existing file had; a new file gets the usual 0666 less the umask.
    struct stat st {};
    mode_t mode;
    if (::stat(path_.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd_, mode) != 0) {
        const int err = errno;
        ::close(fd_);
        ::unlink(temp_.c_str());
        throw Error(path_, "cannot set permissions: " + SystemReason(err), ErrorKind::CannotWrite);
    }
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

void AtomicFile::write(ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(path_, "cannot write: " + SystemReason(errno), ErrorKind::CannotWrite);
        }
        done += static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit() {
    if (::fsync(fd_) != 0) throw Error(path_, "cannot write: " + SystemReason(errno), ErrorKind::CannotWrite);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp_.c_str());
        throw Error(path_, "cannot replace: " + SystemReason(err), ErrorKind::CannotWrite);
    }
}

void WriteFileAtomically(const std::string& path, ByteView data) {
    AtomicFile file(path);
    file.write(data);
    file.commit();
}

}  // namespace ostrel
