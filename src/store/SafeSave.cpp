#include "store/SafeSave.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace store {

namespace fs = std::filesystem;
using testing::SaveStep;

namespace {

std::function<int(SaveStep)>& fault()
{
    static std::function<int(SaveStep)> f;
    return f;
}

// The injected failure of a step, as an errno; 0 to run the step.
int injected(SaveStep step)
{
    const auto& f = fault();
    return f ? f(step) : 0;
}

// Runs a call that returns 0 on success, or fails it as injected; false with errno set on failure.
template <class Call>
bool run(SaveStep step, Call call)
{
    if (const int e = injected(step)) {
        errno = e;
        return false;
    }
    return call() == 0;
}

using Step = SaveError::Step;

// Fails the step with the errno of the call that failed.
[[noreturn]] void fail(Step step, const std::string& path)
{
    throw SaveError(step, path, errno);
}

std::atomic<unsigned> tempCounter{0};

// `.<target>.<pid>.<n>.tmp` with digits for pid and n: the pid and the target's name, or a pid
// of 0 when the name is not one.
pid_t tempOwner(std::string_view entry, std::string_view& target)
{
    constexpr std::string_view suffix = ".tmp";
    if (entry.size() < 1 + suffix.size() || entry[0] != '.' || entry.substr(entry.size() - suffix.size()) != suffix)
        return 0;
    std::string_view rest = entry.substr(1, entry.size() - 1 - suffix.size());
    // Digits taken from the end of `rest`, then the dot before them.
    auto digits = [&rest](long long& value) {
        std::size_t n = 0;
        while (n < rest.size() && n < 18 && rest[rest.size() - 1 - n] >= '0' && rest[rest.size() - 1 - n] <= '9') ++n;
        if (n == 0 || n == rest.size() || rest[rest.size() - 1 - n] != '.') return false;
        value = 0;
        for (const char c : rest.substr(rest.size() - n)) value = value * 10 + (c - '0');
        rest.remove_suffix(n + 1);
        return true;
    };
    long long counter = 0, pid = 0;
    if (!digits(counter) || !digits(pid) || rest.empty() || pid <= 0 || pid > 0x7fffffff) return 0;
    target = rest;
    return pid_t(pid);
}

} // namespace

void removeStaleTemps(const fs::path& dir, const std::function<bool(std::string_view target)>& isTarget)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(d)) {
        std::string_view target;
        const pid_t pid = tempOwner(e->d_name, target);
        if (pid == 0 || pid == self || !isTarget(target)) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

namespace {

// The process's file creation mask, read without changing it where the system tells it.
mode_t creationMask()
{
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

fs::path folderOf(const fs::path& file)
{
    fs::path dir = file.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// The access list and the user attributes of `from`, set on the open file `fd`: a file in a
// shared folder keeps its access rules. False with errno set when one cannot be set; a file
// system without extended attributes has none to copy.
bool copyAttributes(const fs::path& from, int fd)
{
    std::vector<char> names;
    for (;;) {
        const ssize_t n = ::listxattr(from.c_str(), nullptr, 0);
        if (n <= 0) return true;   // none, no support, or the file is gone
        names.resize(std::size_t(n));
        const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE) return true;   // the list grew meanwhile: ask again
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const std::string_view shown(name);
        at += shown.size() + 1;
        if (shown != "system.posix_acl_access" && shown.substr(0, 5) != "user.") continue;
        ssize_t n = ::getxattr(from.c_str(), name, nullptr, 0);
        if (n < 0) continue;   // removed meanwhile
        value.resize(std::size_t(n));
        n = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (n < 0) continue;
        if (!run(SaveStep::Attributes, [&] { return ::fsetxattr(fd, name, value.data(), std::size_t(n), 0); }))
            return false;
    }
    return true;
}

// Makes a rename or link in the folder durable. File systems that cannot sync a folder say so
// with EINVAL; that is no failure.
void syncFolder(const fs::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && run(SaveStep::SyncFolder, [fd] { return ::fsync(fd); });
    if (!ok && errno == EINVAL) ok = true;
    const int e = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) throw SaveError(Step::SyncFolder, dir.string(), e);
}

FileIdentity identityFrom(const struct stat& st)
{
    FileIdentity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtimeSeconds = st.st_mtim.tv_sec;
    id.mtimeNanoseconds = st.st_mtim.tv_nsec;
    return id;
}

} // namespace

FileIdentity identityOf(const fs::path& path)
{
    const fs::path real = resolveLinks(path);
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) {
        const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat fresh {};
            if (::fstat(fd, &fresh) == 0) st = fresh;
            ::close(fd);
        }
    }
    return identityFrom(st);
}

std::string saveErrorText(SaveError::Step step, const std::string& path, int code, bool withReason)
{
    const std::string reason = code != 0 ? std::string(": ") + std::strerror(code) : std::string();
    switch (step) {
    case Step::Create: return "Cannot create file " + path + (withReason ? reason : std::string());
    case Step::Write: return "Stream write error";
    case Step::Open: return "Cannot open file " + path;
    case Step::Read: return "Stream read error";
    case Step::CreateFolder: return "Cannot create folder " + path + reason;
    case Step::SyncFolder: return "Cannot sync folder " + path + reason;
    case Step::Changed: return "File " + path + " was changed by another program since it was read";
    }
    return "Stream write error";
}

SaveError::SaveError(Step step, const std::string& path, int code, bool withReason)
    : Error(saveErrorText(step, path, code, withReason)), step(step), path(path), code(code)
{
}

fs::path resolveLinks(const fs::path& path)
{
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0 || std::size_t(n) >= buf.size()) return p;
        const fs::path next(std::string(buf.data(), std::size_t(n)));
        p = next.is_absolute() ? next : folderOf(p) / next;
    }
    return p;   // a loop: creating the temporary file or the rename fails on it
}

SafeFile::SafeFile(const fs::path& target, Sweep sweep) : shown_(target.string()), real_(resolveLinks(target))
{
    struct stat old {};
    if (::lstat(real_.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
            fail(Step::Create, shown_);
        }
        // A file the user made read-only is not replaced just because its folder is writable.
        if (::access(real_.c_str(), W_OK) != 0) fail(Step::Create, shown_);
        setModeAndOwner(old.st_mode & 07777, old.st_uid, old.st_gid);
        attributesFrom_ = real_;
    } else if (errno != ENOENT) {
        fail(Step::Create, shown_);
    }

    const fs::path dir = folderOf(real_);
    const std::string name = real_.filename().string();
    // A name near the 255 bytes a file name may have leaves no room for the temporary's dots and
    // numbers: its temporary carries the name cut, at a whole UTF-8 character.
    auto stemOf = [&name](std::size_t suffix) {
        constexpr std::size_t maxName = 255;
        if (1 + name.size() + suffix <= maxName) return name;
        std::size_t end = maxName - 1 - suffix;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        return name.substr(0, end);
    };
    if (sweep == Sweep::Leftovers)
        removeStaleTemps(dir, [&name](std::string_view target) {
            return target == name || (target.size() > 200 && std::string_view(name).substr(0, target.size()) == target);
        });
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const std::string suffix = "." + std::to_string(::getpid()) + "." + std::to_string(tempCounter++) + ".tmp";
        temp_ = dir / ("." + stemOf(suffix.size()) + suffix);
        if (const int e = injected(SaveStep::Create)) {
            errno = e;
            break;
        }
        // Private while it is written: the file's own bits, which may be private, come at commit.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temp_.clear();
        fail(Step::Create, shown_);
    }
}

SafeFile::~SafeFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void SafeFile::setModeAndOwner(mode_t mode, uid_t uid, gid_t gid)
{
    setAttributes_ = true;
    mode_ = mode;
    uid_ = uid;
    gid_ = gid;
}

void SafeFile::expect(const FileIdentity& identity)
{
    checkExpected_ = true;
    expected_ = identity;
}

void SafeFile::write(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        if (const int e = injected(SaveStep::Write)) {
            errno = e;
            fail(Step::Write, shown_);
        }
        const ssize_t w = ::write(fd_, p, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(Step::Write, shown_);
        }
        p += w;
        size -= std::size_t(w);
    }
}

void SafeFile::commit()
{
    finish();
    // As late as it can be: what stands between this check and the rename is one system call.
    if (checkExpected_) {
        const FileIdentity found = identityOf(real_);
        if (found != expected_)
            throw FileChangedError(shown_, found);
    }
    if (!run(SaveStep::Rename, [&] { return ::rename(temp_.c_str(), real_.c_str()); }))
        fail(Step::Create, shown_);
    temp_.clear();
    replaced_ = true;
    syncFolder(folderOf(real_));
}

void SafeFile::commitNew()
{
    finish();
    // A second name that the system refuses when it is taken; the temporary name then goes.
    if (!run(SaveStep::Rename, [&] { return ::link(temp_.c_str(), real_.c_str()); })) {
        const int e = errno;
        if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK)
            throw SaveError(Step::Create, shown_, e, true);
        // No hard links here: a rename that refuses an existing name.
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, real_.c_str(), RENAME_NOREPLACE) != 0) {
            const int r = errno;
            throw SaveError(Step::Create, shown_, r, true);
        }
    } else {
        ::unlink(temp_.c_str());
    }
    temp_.clear();
    replaced_ = true;
    syncFolder(folderOf(real_));
}

void SafeFile::finish()
{
    if (setAttributes_) {
        struct stat now {};
        if (::fstat(fd_, &now) == 0 && (now.st_uid != uid_ || now.st_gid != gid_)) {
            // Another user's file in a shared folder: keep its owner where we may, else its group.
            if (!run(SaveStep::Chown, [&] { return ::fchown(fd_, uid_, gid_); }))
                run(SaveStep::Chown, [&] { return ::fchown(fd_, uid_t(-1), gid_); });
        }
        // After the owner: changing it may clear set-id bits.
        if (!run(SaveStep::Chmod, [&] { return ::fchmod(fd_, mode_); })) fail(Step::Create, shown_);
        // After the bits: an access list sets the group's bits as it needs them.
        if (!attributesFrom_.empty() && !copyAttributes(attributesFrom_, fd_)) fail(Step::Create, shown_);
    } else if (!run(SaveStep::Chmod, [&] { return ::fchmod(fd_, 0666 & ~creationMask()); })) {
        fail(Step::Create, shown_);   // a new file: the bits any new file gets
    }
    if (!run(SaveStep::Sync, [&] { return ::fsync(fd_); })) fail(Step::Write, shown_);
    struct stat st {};
    if (::fstat(fd_, &st) == 0) written_ = identityFrom(st);
    const int fd = fd_;
    fd_ = -1;
    const int injectedClose = injected(SaveStep::Close);
    if (::close(fd) != 0 || injectedClose != 0) {
        if (injectedClose != 0) errno = injectedClose;
        fail(Step::Write, shown_);
    }
}

void saveFileSafely(const fs::path& target, std::span<const std::uint8_t> bytes)
{
    SafeFile file(target);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

void linkOrCopy(const fs::path& from, const fs::path& to)
{
    const fs::path source = resolveLinks(from);
    if (run(SaveStep::Link, [&] { return ::link(source.c_str(), to.c_str()); })) {
        syncFolder(folderOf(to));
        return;
    }
    if (errno == EEXIST) fail(Step::Create, to.string());
    // No hard links here (another file system, FAT, a link limit): a full copy.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = in < 0 ? errno : EINVAL;
        if (in >= 0) ::close(in);
        throw SaveError(Step::Open, source.string(), e);
    }
    try {
        struct stat existing {};
        if (::lstat(to.c_str(), &existing) == 0) {
            errno = EEXIST;
            fail(Step::Create, to.string());
        }
        SafeFile out(to);
        out.setModeAndOwner(st.st_mode & 07777, st.st_uid, st.st_gid);
        out.setAttributesFrom(source);
        std::vector<char> buf(1 << 20);
        for (;;) {
            const ssize_t n = ::read(in, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(Step::Read, source.string());
            if (n == 0) break;
            out.write(buf.data(), std::size_t(n));
        }
        out.commit();
    } catch (...) {
        ::close(in);
        throw;
    }
    ::close(in);
}

namespace testing {
void setSaveFault(std::function<int(SaveStep)> f)
{
    fault() = std::move(f);
}
} // namespace testing

} // namespace store
