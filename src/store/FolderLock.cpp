#include "store/FolderLock.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace fs = std::filesystem;

namespace {

bool& locksIgnored()
{
    static bool ignored = false;
    return ignored;
}

std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string userName()
{
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(::geteuid());
}

std::string startTime()
{
    static const std::string text = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        char buf[32] = {};
        if (!::localtime_r(&now, &local) || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local) == 0)
            return std::string();
        return std::string(buf);
    }();
    return text;
}

// One line per item, "key=value"; unknown lines are skipped. A text cut short by a holder still
// writing it leaves empty items.
LockHolder readHolder(int fd)
{
    std::string text;
    char buf[1024];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
        at += n;
        if (text.size() > 8192) break;
    }
    LockHolder h;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "host") h.host = value;
        else if (key == "user") h.user = value;
        else if (key == "started") h.started = value;
        else if (key == "pid") {
            long pid = 0;
            for (char c : value) {
                if (c < '0' || c > '9' || pid > 100000000) {
                    pid = 0;
                    break;
                }
                pid = pid * 10 + (c - '0');
            }
            h.pid = pid;
        }
    }
    return h;
}

void writeHolder(int fd, const LockHolder& h)
{
    const std::string text = "Dikelon\nhost=" + h.host + "\nuser=" + h.user + "\npid=" + std::to_string(h.pid) +
                             "\nstarted=" + h.started + "\n";
    // Best effort: the lock itself is what counts, the text only names its holder.
    if (::ftruncate(fd, 0) != 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

// A holder that cannot still hold the lock: a process of this computer that has ended.
bool isStale(const LockHolder& h)
{
    if (h.pid <= 0 || h.host.empty() || h.host != hostName() || h.pid == long(::getpid())) return false;
    return ::kill(pid_t(h.pid), 0) != 0 && errno == ESRCH;
}

bool sameFile(int fd, const fs::path& path)
{
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

LockHolder FolderLock::self()
{
    return {hostName(), userName(), long(::getpid()), startTime()};
}

FolderLock FolderLock::acquire(const fs::path& folder)
{
    FolderLock lock;
    lock.path_ = folder / FileName;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        lock.error_ = errno;
        return lock;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool writable = true;
        int fd = ::open(lock.path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            // Someone else's lock file in a folder this user may only read: locking needs no
            // writing on a local disk.
            writable = false;
            fd = ::open(lock.path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        }
        if (fd < 0) {
            lock.error_ = errno;
            return lock;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            lock.error_ = EINVAL;
            ::close(fd);
            return lock;
        }
        if (!locksIgnored() && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            if (e != EWOULDBLOCK && e != EINTR) {   // no locks here at all (EBADF, ENOLCK, ...)
                lock.error_ = e;
                ::close(fd);
                return lock;
            }
            LockHolder holder = readHolder(fd);
            ::close(fd);
            if (isStale(holder)) {
                // The lock outlived its holder. A new file takes its place; whoever opened the old
                // one in the meantime sees below that it is no longer the lock file.
                ::unlink(lock.path_.c_str());
                continue;
            }
            lock.state_ = State::HeldByOther;
            lock.holder_ = std::move(holder);
            return lock;
        }
        // Removed by a copy that took over a stale lock while this one was opening it: again.
        if (!sameFile(fd, lock.path_)) {
            ::close(fd);
            continue;
        }
        lock.fd_ = fd;
        lock.state_ = State::Held;
        lock.holder_ = self();
        if (writable) writeHolder(fd, lock.holder_);
        return lock;
    }
    lock.error_ = EAGAIN;
    return lock;
}

FolderLock::~FolderLock()
{
    release();
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : state_(other.state_), holder_(std::move(other.holder_)), error_(other.error_), fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_))
{
    other.state_ = State::Unavailable;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        release();
        state_ = other.state_;
        holder_ = std::move(other.holder_);
        error_ = other.error_;
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        other.state_ = State::Unavailable;
    }
    return *this;
}

void FolderLock::release()
{
    if (fd_ < 0) return;
    // The text goes first, so that no reader takes a lock that is no longer held for a live one.
    if (::ftruncate(fd_, 0) != 0) {
        // Nothing to do: the lock is dropped with the descriptor all the same.
    }
    ::close(fd_);
    fd_ = -1;
}

namespace testing {
void setFolderLocksIgnored(bool ignored)
{
    locksIgnored() = ignored;
}
} // namespace testing

} // namespace store
