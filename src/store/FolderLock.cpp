#include "store/FolderLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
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

int processSeen(long pid)
{
    return ::kill(pid_t(pid), 0) == 0 ? 0 : errno;
}

int (*&processProbe())(long)
{
    static int (*probe)(long) = processSeen;
    return probe;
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

// A holder of this computer whose process does not run here, as far as this system sees. One of
// another user runs all the same, though it may not be signalled (EPERM).
void markNotRunningHere(LockHolder& h)
{
    h.notRunningHere = h.pid > 0 && !h.host.empty() && h.host == hostName() && h.pid != long(::getpid()) &&
                       processProbe()(h.pid) == ESRCH;
}

// Who the lock file names, read without creating it or taking anything.
LockHolder holderIn(const fs::path& file)
{
    LockHolder h;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return h;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) h = readHolder(fd);
    ::close(fd);
    return h;
}

bool sameFile(int fd, const fs::path& path)
{
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

fs::path keyOf(const fs::path& folder)
{
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec);
    if (ec) p = folder;
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    return p;
}

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The locks this process holds, for confirmFor(); each entry is the object that owns it.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

std::vector<FolderLock*>& registry()
{
    static std::vector<FolderLock*> locks;
    return locks;
}

} // namespace

struct FolderLock::Hold {
    fs::path folder, file, key;
    int dirFd = -1;   // the folder, locked; -1 where folders cannot be locked
    int fd = -1;      // the lock file, locked
    dev_t dev = 0;    // the folder as it was locked, to know it by another name
    ino_t ino = 0;

    // Takes the folder's lock and the lock file's, keeping what is still in place.
    State take(LockHolder& other, int& error)
    {
        if (dirFd >= 0 && !sameFile(dirFd, folder)) closeFd(dirFd);
        if (dirFd < 0) {
            if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
                error = errno;
                return State::Unavailable;
            }
            // A folder this user may not list cannot be opened to be locked: the lock file alone
            // guards it then, as where folders cannot be locked.
            const int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
            int e = d < 0 ? errno : 0;
            // A holder that has just taken the folder and not yet written its name, or is just
            // letting it go, is given a moment: the message then names it, or the lock is free.
            for (int wait = 0; d >= 0 && !locksIgnored() && ::flock(d, LOCK_EX | LOCK_NB) != 0; ++wait) {
                e = errno;
                if (e != EWOULDBLOCK && e != EINTR) break;
                other = holderIn(file);
                if (other.pid != 0 || wait == 5) {
                    ::close(d);
                    // Held even when its file is gone: whoever holds it is named if the file says.
                    markNotRunningHere(other);
                    return State::HeldByOther;
                }
                ::usleep(20000);
                e = 0;
            }
            if (e == 0)
                dirFd = d;
            else if (d >= 0)
                ::close(d);   // no locks on folders here: the lock file alone guards it
            struct stat st {};
            if (::stat(folder.c_str(), &st) == 0) {
                dev = st.st_dev;
                ino = st.st_ino;
            }
        }
        if (fd >= 0 && sameFile(fd, file)) return State::Held;
        closeFd(fd);   // a lock on a file no longer in the folder guards nothing
        const State s = takeFile(other, error);
        if (s != State::Held) closeFd(dirFd);
        return s;
    }

    State takeFile(LockHolder& other, int& error)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            bool writable = true;
            int f = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
            if (f < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
                // Someone else's lock file in a folder this user may only read: locking needs no
                // writing on a local disk.
                writable = false;
                f = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
            }
            if (f < 0) {
                error = errno;
                return State::Unavailable;
            }
            struct stat st {};
            if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
                error = EINVAL;
                ::close(f);
                return State::Unavailable;
            }
            if (!locksIgnored() && ::flock(f, LOCK_EX | LOCK_NB) != 0) {
                const int e = errno;
                if (e != EWOULDBLOCK && e != EINTR) {   // no locks here at all (EBADF, ENOLCK, ...)
                    error = e;
                    ::close(f);
                    return State::Unavailable;
                }
                // Held is held: what the file says of its holder only names it.
                other = readHolder(f);
                markNotRunningHere(other);
                ::close(f);
                return State::HeldByOther;
            }
            // Removed or replaced while this copy was opening it: again, on the file now there.
            if (!sameFile(f, file)) {
                ::close(f);
                continue;
            }
            fd = f;
            if (writable) writeHolder(fd, FolderLock::self());
            return State::Held;
        }
        error = EAGAIN;
        return State::Unavailable;
    }

    bool inPlace() const { return fd >= 0 && sameFile(fd, file) && (dirFd < 0 || sameFile(dirFd, folder)); }

    bool isFor(const fs::path& other, const struct stat* st) const
    {
        return keyOf(other) == key || (st && st->st_dev == dev && st->st_ino == ino);
    }

    ~Hold()
    {
        if (fd >= 0) {
            // The text goes first, so that no reader takes a lock that is no longer held for a
            // live one.
            if (::ftruncate(fd, 0) != 0) {
                // Nothing to do: the lock is dropped with the descriptor all the same.
            }
        }
        closeFd(fd);
        closeFd(dirFd);
    }
};

LockHolder FolderLock::self()
{
    return {hostName(), userName(), long(::getpid()), startTime()};
}

FolderLock FolderLock::acquire(const fs::path& folder)
{
    FolderLock lock;
    lock.path_ = folder / FileName;
    auto hold = std::make_unique<Hold>();
    hold->folder = folder;
    hold->file = lock.path_;
    hold->key = keyOf(folder);
    LockHolder other;
    lock.state_ = hold->take(other, lock.error_);
    if (lock.state_ != State::Held) {
        lock.holder_ = std::move(other);
        return lock;
    }
    lock.holder_ = self();
    lock.hold_ = std::move(hold);
    const std::lock_guard<std::mutex> guard(registryMutex());
    registry().push_back(&lock);
    return lock;
}

FolderLock::State FolderLock::confirm()
{
    if (!hold_) return state_;
    const std::lock_guard<std::mutex> guard(registryMutex());
    return confirmHeld();
}

FolderLock::State FolderLock::confirmHeld()
{
    if (hold_->inPlace()) return state_ = State::Held;
    LockHolder other;
    int error = 0;
    state_ = hold_->take(other, error);
    error_ = error;
    holder_ = state_ == State::Held ? self() : std::move(other);
    return state_;
}

FolderLock::Confirmed FolderLock::confirmFor(const fs::path& folder)
{
    Confirmed found;
    struct stat st {};
    const bool exists = ::stat(folder.c_str(), &st) == 0;
    const std::lock_guard<std::mutex> guard(registryMutex());
    for (FolderLock* lock : registry()) {
        if (!lock->hold_->isFor(folder, exists ? &st : nullptr)) continue;
        const State s = lock->confirmHeld();
        if (!found.taken || (found.state == State::Held && s != State::Held)) {
            found.state = s;
            found.holder = lock->holder_;
            found.error = lock->error_;
        }
        found.taken = true;
    }
    return found;
}

FolderLock::FolderLock() = default;

FolderLock::~FolderLock()
{
    release();
}

FolderLock::FolderLock(FolderLock&& other) noexcept
{
    *this = std::move(other);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        release();
        const std::lock_guard<std::mutex> guard(registryMutex());
        state_ = other.state_;
        holder_ = std::move(other.holder_);
        error_ = other.error_;
        path_ = std::move(other.path_);
        hold_ = std::move(other.hold_);
        other.state_ = State::Unavailable;
        for (FolderLock*& entry : registry())
            if (entry == &other) entry = this;
    }
    return *this;
}

void FolderLock::release()
{
    if (!hold_) return;
    {
        const std::lock_guard<std::mutex> guard(registryMutex());
        std::vector<FolderLock*>& locks = registry();
        locks.erase(std::remove(locks.begin(), locks.end(), this), locks.end());
    }
    hold_.reset();
}

namespace testing {
void setFolderLocksIgnored(bool ignored)
{
    locksIgnored() = ignored;
}

void setProcessProbe(int (*probe)(long pid))
{
    processProbe() = probe ? probe : processSeen;
}
} // namespace testing

} // namespace store
