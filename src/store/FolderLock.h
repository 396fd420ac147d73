#pragma once

// One running copy of the program per data folder. The copy that starts first holds an advisory
// lock (flock) on the folder and on a lock file in it for as long as it runs, and writes in the
// file who it is, so that a second copy can name the holder. The system drops the locks when
// their holder ends, however it ends. A lock that is held is never taken over, whatever the file
// says of its holder: a process that this system does not see may run in another PID namespace.
//
// The folder's own lock is what a deleted lock file cannot undo; the lock file is what works
// where folders cannot be locked (some network file systems). Before each save the holder
// confirms that the folder and the lock file are still the ones it locked, and takes a lock file
// that vanished or was replaced again.

#include <filesystem>
#include <memory>
#include <string>

namespace store {

// Who holds the lock, as written in the lock file; empty texts when it could not be read.
struct LockHolder {
    std::string host;
    std::string user;
    long pid = 0;
    std::string started;   // local time, "yyyy-mm-ddThh:mm:ss"
    // A holder of this computer whose process this system does not see (another PID namespace,
    // or a network file system that has not yet dropped a lock): a hint for the message only.
    bool notRunningHere = false;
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

    FolderLock();
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    State state() const { return state_; }
    const LockHolder& holder() const { return holder_; }
    int error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

    // Makes sure that a lock this copy took is still held: that the folder and the lock file in
    // it are the ones locked (device and inode). A lock file that vanished or was replaced (and
    // the folder's lock, when the folder was) is created and taken again. HeldByOther when
    // another copy took the folder meanwhile (holder() names it; the next call tries again), or
    // Unavailable (error()). A lock that was never taken is left as it is.
    State confirm();

    // What confirm() finds for the locks this process took on `folder`.
    struct Confirmed {
        bool taken = false;   // this process took a lock on the folder
        State state = State::Unavailable;
        LockHolder holder;
        int error = 0;
    };
    static Confirmed confirmFor(const std::filesystem::path& folder);

    // What this copy writes in the lock file.
    static LockHolder self();

    struct Hold;   // the descriptors of a lock taken

private:
    State confirmHeld();
    void release();

    State state_ = State::Unavailable;
    LockHolder holder_;
    int error_ = 0;
    std::filesystem::path path_;
    std::unique_ptr<Hold> hold_;
};

namespace testing {
// A file system that ignores locks (as some network file systems do): every copy gets the lock.
void setFolderLocksIgnored(bool ignored);
// How this system sees a process: 0 when it runs, else the errno of kill(pid, 0). nullptr: kill.
void setProcessProbe(int (*probe)(long pid));
} // namespace testing

} // namespace store
