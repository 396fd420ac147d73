#pragma once

// One running copy of the program per data folder. The copy that starts first holds an advisory
// lock (flock) on a lock file in the folder for as long as it runs, and writes in it who it is,
// so that a second copy can name the holder. The system drops the lock when its holder ends,
// however it ends; a lock that outlives its holder (a network file system that has not yet
// noticed a crash) is taken over when the holder is a process of this computer that no longer
// runs.

#include <filesystem>
#include <string>

namespace store {

// Who holds the lock, as written in the lock file; empty texts when it could not be read.
struct LockHolder {
    std::string host;
    std::string user;
    long pid = 0;
    std::string started;   // local time, "yyyy-mm-ddThh:mm:ss"
};

class FolderLock {
public:
    enum class State {
        Held,          // this copy holds the lock
        HeldByOther,   // another running copy holds it: holder() says who
        Unavailable,   // no lock could be taken (folder missing and not creatable, no lock file
                       // possible): error() says why
    };

    // The name of the lock file in the folder.
    static constexpr const char* FileName = ".dikelon.lock";

    // Creates the folder (one level) when it is missing, then takes the lock without waiting.
    static FolderLock acquire(const std::filesystem::path& folder);

    FolderLock() = default;
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    State state() const { return state_; }
    const LockHolder& holder() const { return holder_; }
    int error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

    // What this copy writes in the lock file.
    static LockHolder self();

private:
    void release();

    State state_ = State::Unavailable;
    LockHolder holder_;
    int error_ = 0;
    int fd_ = -1;
    std::filesystem::path path_;
};

namespace testing {
// A file system that ignores locks (as some network file systems do): every copy gets the lock.
void setFolderLocksIgnored(bool ignored);
} // namespace testing

} // namespace store
