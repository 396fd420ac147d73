#pragma once

// Writing a file whole or not at all. Every file the program writes goes through SafeFile: the
// bytes go to a temporary file beside the real target, which is synced and renamed over it only
// when every step went well. A save that fails or is killed leaves the old file as it was.

#include "store/Error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace store {

// A failure of a save: the step that failed, the file or folder it concerns, and the errno of the
// call that failed (0 when there is none). Its message is built from them, by saveErrorText().
class SaveError : public Error {
public:
    enum class Step {
        Create,         // "Cannot create file <path>": it could not be created, set up or put in place
        Write,          // "Stream write error": writing or syncing it failed
        Open,           // "Cannot open file <path>": a file to copy could not be opened
        Read,           // "Stream read error": reading a file to copy failed
        CreateFolder,   // "Cannot create folder <path>: <reason>"
        SyncFolder,     // "Cannot sync folder <path>: <reason>": the new file is in place, maybe not durably
        Changed,        // "File <path> was changed by another program since it was read"
    };
    // `withReason` adds the system's words for `code` to a step that does not always carry them.
    SaveError(Step step, const std::string& path, int code, bool withReason = false);

    Step step;
    std::string path;
    int code;
};

// The message of a failed step, naming `path`.
std::string saveErrorText(SaveError::Step step, const std::string& path, int code = 0, bool withReason = false);

// The file a save through this path writes: the end of a chain of symbolic links (created if
// the last link dangles), the path itself when it is not a link.
std::filesystem::path resolveLinks(const std::filesystem::path& path);

// Which version of a file is at a path: every save puts a new file in place, and a change made
// in place shows in the size or the modification time.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file a save through this path would replace (links followed); `exists`
// false when there is none. Opens a regular file to read it, so that a network file system
// answers with fresh attributes rather than cached ones.
FileIdentity identityOf(const std::filesystem::path& path);

// A save refused because the file it was to replace is no longer the one the caller read or
// last wrote: someone else saved it in between. Nothing was written.
class FileChangedError : public SaveError {
public:
    FileChangedError(const std::string& path, FileIdentity found) : SaveError(Step::Changed, path, 0), found(found) {}
    FileIdentity found;
};

// One save in progress. The temporary file is `.<name>.<pid>.<n>.tmp` beside the real target;
// such files left by a process that no longer runs are removed when the next save of the same
// file starts. The new file gets the old file's permission bits (a failure fails the save) and,
// where the system allows, its owner and group.
//
// Failures throw SaveError: "Cannot create file <path>" when the file cannot be created, set up
// or renamed into place, "Stream write error" when writing or syncing it fails, and "Cannot
// sync folder <folder>: <reason>" when the folder cannot be synced after the rename (the new file
// is then in place but may not survive a power cut). Destroyed without commit(), the temporary
// file is removed and the target stays as it was.
//
// With expect(), the target is checked right before the rename: when it is not that version
// (another program saved it meanwhile), commit() throws FileChangedError and replaces nothing.
class SafeFile {
public:
    // Whether the save first removes the leftovers of killed saves of its target, which reads the
    // whole folder: not for new files in a large folder whose leftovers are swept elsewhere.
    enum class Sweep { Leftovers, None };
    explicit SafeFile(const std::filesystem::path& target, Sweep sweep = Sweep::Leftovers);
    ~SafeFile();
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    void write(const void* data, std::size_t size);
    // For a new file: the permission bits, owner and group it gets instead of the defaults.
    void setModeAndOwner(mode_t mode, uid_t uid, gid_t gid);
    // The version of the target this save may replace (absent: only where there is no file).
    void expect(const FileIdentity& identity);
    // The file whose access list and user attributes the new file gets (the old file by default).
    void setAttributesFrom(const std::filesystem::path& file) { attributesFrom_ = file; }
    void commit();
    // As commit(), but never replaces a file: when the target exists (made meanwhile), throws
    // SaveError with EEXIST and leaves it as it is.
    void commitNew();

    // Set once the new file is in place, also when the folder's sync fails after that.
    bool replaced() const { return replaced_; }
    // The identity of the new file (valid when replaced()).
    const FileIdentity& written() const { return written_; }

    const std::filesystem::path& target() const { return real_; }
    const std::filesystem::path& tempPath() const { return temp_; }

private:
    void finish();   // attributes, sync and close: all that comes before the file takes its name
    std::string shown_;   // the path as the caller named it, for messages
    std::filesystem::path real_, temp_;
    std::filesystem::path attributesFrom_;
    int fd_ = -1;
    bool setAttributes_ = false;
    bool checkExpected_ = false;
    bool replaced_ = false;
    FileIdentity expected_, written_;
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Removes the temporary files of saves in `dir` whose writing process has ended (a kill during a
// save), for the targets that `isTarget` names. Best effort; a process that may still run keeps
// its file.
void removeStaleTemps(const std::filesystem::path& dir, const std::function<bool(std::string_view target)>& isTarget);

// Replaces the file with these bytes as SafeFile does.
void saveFileSafely(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Makes `to` (which must not exist) another name of the content of `from`: a hard link where the
// file system allows it, a synced copy with the same permission bits otherwise. Throws SaveError.
void linkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to);

namespace testing {
// The steps of a save, for fault injection.
enum class SaveStep { Create, Write, Chown, Chmod, Sync, Close, Rename, SyncFolder, Link, Attributes };
// When set, asked before each step; a non-zero answer makes the step fail with that errno.
// Tests also stop the process at a chosen step from here.
void setSaveFault(std::function<int(SaveStep)> fault);
} // namespace testing

} // namespace store
