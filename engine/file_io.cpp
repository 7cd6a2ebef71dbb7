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
    if (fd.get() < 0) throw Error(path, "cannot open: " + SystemReason(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw Error(path, "cannot read: " + SystemReason(errno));
    if (S_ISDIR(st.st_mode)) throw Error(path, "is a folder, not a file");

    Bytes data;
    if (S_ISREG(st.st_mode)) data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(path, "cannot read: " + SystemReason(errno));
        }
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
    }
    return data;
}

void WriteFileAtomically(const std::string& path, ByteView data) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) throw Error(path, "cannot write: the path names a folder");

    std::string temp = (slash == std::string::npos ? std::string() : folder) + "." + base + ".XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.get() < 0) throw Error(path, "cannot create a file in its folder: " + SystemReason(errno));

    auto fail = [&](const std::string& what, int err) {
        ::unlink(temp.c_str());
        return Error(path, what + ": " + SystemReason(err));
    };

    // Keep the permissions an existing file had; a new file gets the usual 0666 less the umask.
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd.get(), mode) != 0) throw fail("cannot set permissions", errno);

    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail("cannot write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) throw fail("cannot write", errno);
    if (::close(fd.release()) != 0) throw fail("cannot write", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw fail("cannot replace", errno);
}

}  // namespace ostrel
