#include "engine/file_io.h"

#include "engine/error.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

std::string SystemReason(int err) { return std::strerror(err); }

// errno is read before anything else can change it; the reason text is the one ostrel-cli has
// always printed, and the number lets the dialogs say the cause in their own words.
Error SystemError(const std::string& path, const char* what, ErrorKind kind, int err = errno) {
    return Error(path, std::string(what) + ": " + SystemReason(err), kind, err);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

Bytes ReadWholeFile(const std::string& path) { return ReadWholeFile(path, UINT64_MAX); }

Bytes ReadWholeFile(const std::string& path, std::uint64_t maxBytes, std::size_t headSize,
                    const std::function<std::uint64_t(ByteView)>& check) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError(path, "cannot open", ErrorKind::CannotRead);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw SystemError(path, "cannot read", ErrorKind::CannotRead);
    if (S_ISDIR(st.st_mode)) throw Error(path, "is a folder, not a file", ErrorKind::CannotRead, EISDIR);
    auto tooLarge = [&] {
        return Error(path,
                     "larger than " + std::to_string(maxBytes) +
                         " bytes, more than a picture of this kind within the pixel cap needs",
                     ErrorKind::TooLarge);
    };

    Bytes data;
    bool checked = !check;
    if (!checked && headSize == 0) {
        maxBytes = std::min(maxBytes, check(data));
        checked = true;
    }

    // A regular file's size is known: refused from it, or read into memory reserved once.
    auto sizeChecked = [&] {
        if (!S_ISREG(st.st_mode)) return;
        if (static_cast<std::uint64_t>(st.st_size) > maxBytes) throw tooLarge();
        data.reserve(static_cast<std::size_t>(st.st_size));
    };
    if (checked) sizeChecked();
    std::uint8_t chunk[65536];
    for (;;) {
        // The head first, alone, so that a refused file is read no further.
        const std::size_t want = checked ? sizeof chunk : std::min(sizeof chunk, headSize - data.size());
        const ssize_t n = ::read(fd.get(), chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(path, "cannot read", ErrorKind::CannotRead);
        }
        if (n > 0) data.insert(data.end(), chunk, chunk + n);
        if (!checked && (n == 0 || data.size() >= headSize)) {
            maxBytes = std::min(maxBytes, check(data));
            checked = true;
            sizeChecked();
        }
        if (n == 0) break;
        if (data.size() > maxBytes) throw tooLarge();
    }
    return data;
}

FileHead ReadFileHead(const std::string& path, std::size_t count, const std::function<std::uint64_t(ByteView)>& check) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw SystemError(path, "cannot open", ErrorKind::CannotRead);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw SystemError(path, "cannot read", ErrorKind::CannotRead);
    if (S_ISDIR(st.st_mode)) throw Error(path, "is a folder, not a file", ErrorKind::CannotRead, EISDIR);

    FileHead result;
    result.head.resize(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd.get(), result.head.data() + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(path, "cannot read", ErrorKind::CannotRead);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    result.head.resize(got);
    const std::uint64_t largest = check ? check(result.head) : UINT64_MAX;
    if (S_ISREG(st.st_mode)) {
        result.size = std::max<std::uint64_t>(got, static_cast<std::uint64_t>(st.st_size));
        return result;
    }
    result.size = got;
    if (got < count) return result;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(path, "cannot read", ErrorKind::CannotRead);
        }
        if (n == 0) break;
        result.size += static_cast<std::uint64_t>(n);
        if (result.size > largest)
            throw Error(path, "larger than " + std::to_string(largest) + " bytes, more than a file of its header needs",
                        ErrorKind::TooLarge);
    }
    return result;
}

namespace {

constexpr const char* kTempMark = ".ostrel-tmp-";
constexpr std::size_t kMaxNameInTemp = 200;  // keeps temporary names within NAME_MAX (255)
constexpr time_t kStaleOrphanSeconds = 60;
constexpr time_t kStaleAnySeconds = 24 * 60 * 60;

// The process id in a name ".NAME.ostrel-tmp-PID-XXXXXX", or 0 when the name is not of that form.
pid_t TemporaryOwner(const char* name) {
    const std::string n = name;
    if (n.size() < 2 || n[0] != '.') return 0;
    const auto mark = n.rfind(kTempMark);
    if (mark == std::string::npos || mark < 1) return 0;
    std::size_t at = mark + std::strlen(kTempMark);
    long long pid = 0;
    const std::size_t digits = at;
    while (at < n.size() && n[at] >= '0' && n[at] <= '9' && at - digits < 10) pid = pid * 10 + (n[at++] - '0');
    if (at == digits || at >= n.size() || n[at] != '-' || pid <= 0 || pid > INT32_MAX) return 0;
    const std::string suffix = n.substr(at + 1);
    if (suffix.size() != 6) return 0;
    for (char c : suffix)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
    return static_cast<pid_t>(pid);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::size_t RemoveStaleTemporaries(const std::string& folder) {
    Fd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) return 0;
    const int scanFd = ::dup(dirFd.get());
    if (scanFd < 0) return 0;
    DIR* dir = ::fdopendir(scanFd);
    if (!dir) {
        ::close(scanFd);
        return 0;
    }
    const uid_t me = ::geteuid();
    const pid_t self = ::getpid();
    const time_t now = ::time(nullptr);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = TemporaryOwner(entry->d_name);
        if (owner == 0 || owner == self) continue;
        struct stat st {};
        if (::fstatat(dirFd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        const time_t age = now - st.st_mtime;
        const bool ownerGone = ::kill(owner, 0) != 0 && errno == ESRCH;
        if (!((ownerGone && age > kStaleOrphanSeconds) || age > kStaleAnySeconds)) continue;
        if (::unlinkat(dirFd.get(), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

namespace {

// The stale temporaries of a folder are removed the first time this process writes into it (a
// scan of a large folder per file would cost more than the files), by whichever thread gets
// there first. Folders are told apart by their real path.
void RemoveStaleTemporariesOnce(const std::string& folder) {
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return;
    const std::string key = real;
    std::free(real);
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.insert(key).second) return;
    }
    RemoveStaleTemporaries(folder);
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)), target_(path_) {
    // A symbolic link is followed, as cp does: the file it names is replaced and the link stays.
    // A dangling link is replaced itself.
    struct stat link {};
    if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(path_.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    const auto slash = target_.rfind('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base.empty()) throw Error(path_, "cannot write: the path names a folder", ErrorKind::CannotWrite, EISDIR);

    // An existing target that is no regular file is written through, never replaced.
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw Error(path_, "cannot write: is a folder", ErrorKind::CannotWrite, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) throw SystemError(path_, "cannot open for writing", ErrorKind::CannotWrite);
        struct stat opened {};
        if (::fstat(fd_, &opened) == 0 && !S_ISREG(opened.st_mode)) return;
        ::close(fd_);  // became a regular file meanwhile: replace it as one
        fd_ = -1;
    }

    RemoveStaleTemporariesOnce(FolderOf(target_));
    temp_ = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + "." +
            base.substr(0, kMaxNameInTemp) + kTempMark + std::to_string(::getpid()) + "-XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) throw SystemError(path_, "cannot create a file in its folder", ErrorKind::CannotWrite);

    // Keep the permissions an existing file had; a new file gets the usual 0666 less the umask.
    mode_t mode;
    if (exists) {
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
        throw SystemError(path_, "cannot set permissions", ErrorKind::CannotWrite, err);
    }
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
}

void AtomicFile::write(ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(path_, "cannot write", ErrorKind::CannotWrite);
        }
        done += static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit() {
    if (temp_.empty()) {  // written through
        const int fd = fd_;
        fd_ = -1;
        const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
        const int err = errno;
        if (::close(fd) != 0 || !synced)
            throw SystemError(path_, "cannot write", ErrorKind::CannotWrite, synced ? errno : err);
        return;
    }
    if (::fsync(fd_) != 0) throw SystemError(path_, "cannot write", ErrorKind::CannotWrite);
    const int fd = fd_;
    fd_ = -1;
    // Never rename over something that is not a regular file (or a link to one).
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        ::unlink(temp_.c_str());
        throw Error(path_, "cannot replace: it is no longer a regular file", ErrorKind::CannotWrite);
    }
    if (::close(fd) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp_.c_str());
        throw SystemError(path_, "cannot replace", ErrorKind::CannotWrite, err);
    }
}

void WriteFileAtomically(const std::string& path, ByteView data) {
    AtomicFile file(path);
    file.write(data);
    file.commit();
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace ostrel
