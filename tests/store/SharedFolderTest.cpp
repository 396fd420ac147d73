// Two writers on one folder: the lock that keeps a second copy from writing, and the check that
// a save replaces only the version of the file its writer knows.

#include "store/FolderLock.h"
#include "store/SafeSave.h"
#include "store/TableFile.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"
#include "FileBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace store;
namespace fs = std::filesystem;

namespace {

std::unique_ptr<TvdqMemTable> customers(const std::vector<std::string>& names)
{
    auto t = std::make_unique<TvdqMemTable>("TabellaClienti", clientiFields());
    int id = 0;
    for (const std::string& name : names) {
        t->append();
        t->fieldByName("Id").setAsInteger(++id);
        t->fieldByName("Denominazione").setAsString(name);
        t->post();
    }
    return t;
}

std::string text(const fs::path& p)
{
    const Bytes b = readFile(p);
    return std::string(b.begin(), b.end());
}

// A process that runs under another user: kill(pid, 0) is refused, not failed for want of it.
int otherUsersProcess(long)
{
    return EPERM;
}

// Puts the system's own view of processes back, however the test ends.
struct ProbeGuard {
    explicit ProbeGuard(int (*probe)(long)) { store::testing::setProcessProbe(probe); }
    ~ProbeGuard() { store::testing::setProcessProbe(nullptr); }
};

pid_t deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace

// The first copy holds the lock and names itself in the lock file; a second one sees who holds
// it; once the first ends, the next copy gets it. A folder that is missing is created first.
TEST(FolderLock, OneHolderNamedInTheFile)
{
    TempDir dir;
    const fs::path folder = dir / "Tabelle";
    {
        FolderLock first = FolderLock::acquire(folder);
        ASSERT_EQ(first.state(), FolderLock::State::Held);
        EXPECT_TRUE(fs::is_directory(folder));
        const std::string written = text(folder / FolderLock::FileName);
        const LockHolder me = FolderLock::self();
        EXPECT_NE(written.find("host=" + me.host + "\n"), std::string::npos) << written;
        EXPECT_NE(written.find("user=" + me.user + "\n"), std::string::npos) << written;
        EXPECT_NE(written.find("pid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << written;
        EXPECT_NE(written.find("started=" + me.started + "\n"), std::string::npos) << written;
        EXPECT_FALSE(me.host.empty());
        EXPECT_FALSE(me.user.empty());
        EXPECT_EQ(me.started.size(), 19u);

        FolderLock second = FolderLock::acquire(folder);
        EXPECT_EQ(second.state(), FolderLock::State::HeldByOther);
        EXPECT_EQ(second.holder().host, me.host);
        EXPECT_EQ(second.holder().user, me.user);
        EXPECT_EQ(second.holder().pid, long(::getpid()));
        EXPECT_EQ(second.holder().started, me.started);

        // Moved, the lock stays held.
        FolderLock moved = std::move(first);
        EXPECT_EQ(moved.state(), FolderLock::State::Held);
        EXPECT_EQ(FolderLock::acquire(folder).state(), FolderLock::State::HeldByOther);
    }
    FolderLock next = FolderLock::acquire(folder);
    EXPECT_EQ(next.state(), FolderLock::State::Held);
    EXPECT_EQ(entries(folder), std::vector<std::string>{FolderLock::FileName});
}

// Another process holds the lock until it ends, however it ends.
TEST(FolderLock, HeldByAnotherProcessUntilItIsKilled)
{
    TempDir dir;
    const fs::path folder = dir / "Tabelle";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        FolderLock lock = FolderLock::acquire(folder);
        const char c = lock.state() == FolderLock::State::Held ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    FolderLock lock = FolderLock::acquire(folder);
    EXPECT_EQ(lock.state(), FolderLock::State::HeldByOther);
    EXPECT_EQ(lock.holder().pid, long(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(FolderLock::acquire(folder).state(), FolderLock::State::Held);
}

// A lock that is held is never taken over, whatever its file says of the holder: a process of
// this computer that this system does not see may run in another PID namespace (a sandboxed
// copy). The file only names the holder, and tells when its process is not seen here; one of
// another user is seen, though it may not be signalled. The next holder's text replaces the
// whole of a longer one.
TEST(FolderLock, HeldLockIsNeverTakenOver)
{
    TempDir dir;
    const fs::path folder = dir / "Tabelle";
    fs::create_directory(folder);
    const fs::path file = folder / FolderLock::FileName;
    const LockHolder me = FolderLock::self();
    const struct {
        std::string host;
        long pid;
        bool notRunningHere;
        int (*probe)(long) = nullptr;
    } cases[] = {
        {me.host, long(deadPid()), true},
        {me.host, long(::getppid()), false},
        {me.host, 4242, false, otherUsersProcess},
        {"another-computer", long(deadPid()), false},
        {"another-computer-with-a-name-much-longer-than-this-one-" + std::string(200, 'x'), 4242, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + std::to_string(c.pid));
        const ProbeGuard probe(c.probe);
        fs::remove(file);
        // Held through a descriptor of its own, as by a copy the system still runs.
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const std::string holder =
            "Dikelon\nhost=" + c.host + "\nuser=someone\npid=" + std::to_string(c.pid) + "\nstarted=2024-01-02T03:04:05\n";
        ASSERT_EQ(::write(fd, holder.data(), holder.size()), ssize_t(holder.size()));
        FolderLock lock = FolderLock::acquire(folder);
        EXPECT_EQ(lock.state(), FolderLock::State::HeldByOther);
        EXPECT_EQ(lock.holder().host, c.host);
        EXPECT_EQ(lock.holder().user, "someone");
        EXPECT_EQ(lock.holder().pid, c.pid);
        EXPECT_EQ(lock.holder().started, "2024-01-02T03:04:05");
        EXPECT_EQ(lock.holder().notRunningHere, c.notRunningHere);
        EXPECT_EQ(text(file), holder);
        // Once the system drops it, the lock is free whatever the file says.
        ::close(fd);
        FolderLock free = FolderLock::acquire(folder);
        EXPECT_EQ(free.state(), FolderLock::State::Held);
        const FolderLock next = FolderLock::acquire(folder);
        EXPECT_EQ(next.state(), FolderLock::State::HeldByOther);
        EXPECT_EQ(next.holder().host, me.host);
        EXPECT_EQ(next.holder().user, me.user);
        EXPECT_EQ(next.holder().pid, me.pid);
        EXPECT_EQ(next.holder().started, me.started);
    }

    // A real holder in another process whose recorded process is not seen here, as from another
    // PID namespace: the folder stays its own.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string foreign = "Dikelon\nhost=" + me.host + "\nuser=sandbox\npid=" + std::to_string(deadPid()) +
                                "\nstarted=2024-01-02T03:04:05\n";
    const pid_t child = ::fork();
    if (child == 0) {
        FolderLock lock = FolderLock::acquire(folder);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << foreign;
        const char c = lock.state() == FolderLock::State::Held ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    for (int attempt = 0; attempt < 3; ++attempt) {
        FolderLock lock = FolderLock::acquire(folder);
        EXPECT_EQ(lock.state(), FolderLock::State::HeldByOther);
        EXPECT_EQ(lock.holder().user, "sandbox");
        EXPECT_TRUE(lock.holder().notRunningHere);
    }
    EXPECT_EQ(text(file), foreign);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(FolderLock::acquire(folder).state(), FolderLock::State::Held);
}

// The lock file deleted while the first copy holds the folder: a second copy is still refused,
// and the first copy's next check (before each save) puts the file back. Where another copy took
// a new lock file meanwhile (a file system without locks on folders), the check says who holds
// it, and takes the folder again once it is free.
TEST(FolderLock, DeletedLockFileIsTakenAgainAndNeverBypassed)
{
    TempDir dir;
    const fs::path folder = dir / "Tabelle";
    const fs::path file = folder / FolderLock::FileName;
    FolderLock first = FolderLock::acquire(folder);
    ASSERT_EQ(first.state(), FolderLock::State::Held);
    const std::string mine = "pid=" + std::to_string(::getpid()) + "\n";

    ASSERT_TRUE(fs::remove(file));
    FolderLock second = FolderLock::acquire(folder);
    EXPECT_EQ(second.state(), FolderLock::State::HeldByOther);
    EXPECT_EQ(second.holder().pid, 0);   // no file left to name the holder
    EXPECT_FALSE(fs::exists(file));

    EXPECT_EQ(first.confirm(), FolderLock::State::Held);
    EXPECT_NE(text(file).find(mine), std::string::npos);
    FolderLock third = FolderLock::acquire(folder);
    EXPECT_EQ(third.state(), FolderLock::State::HeldByOther);
    EXPECT_EQ(third.holder().pid, long(::getpid()));

    // Replaced by a file that another holder locks.
    ASSERT_TRUE(fs::remove(file));
    const int other = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const std::string holder = "Dikelon\nhost=another-computer\nuser=someone\npid=77\nstarted=2024-01-02T03:04:05\n";
    ASSERT_EQ(::write(other, holder.data(), holder.size()), ssize_t(holder.size()));
    EXPECT_EQ(first.confirm(), FolderLock::State::HeldByOther);
    EXPECT_EQ(first.holder().host, "another-computer");
    const FolderLock::Confirmed found = FolderLock::confirmFor(dir / "Tabelle" / "");
    EXPECT_TRUE(found.taken);
    EXPECT_EQ(found.state, FolderLock::State::HeldByOther);
    EXPECT_EQ(found.holder.pid, 77);
    EXPECT_EQ(text(file), holder);
    // Lost, the first copy no longer keeps the folder from a copy that honours only the file.
    EXPECT_EQ(FolderLock::acquire(folder).state(), FolderLock::State::HeldByOther);
    ::close(other);
    EXPECT_EQ(FolderLock::confirmFor(folder / ".." / "Tabelle").state, FolderLock::State::Held);
    EXPECT_EQ(first.state(), FolderLock::State::Held);
    EXPECT_NE(text(file).find(mine), std::string::npos);

    // The whole folder moved away and made again: the new one is taken.
    fs::rename(folder, dir / "Old");
    fs::create_directory(folder);
    EXPECT_EQ(first.confirm(), FolderLock::State::Held);
    EXPECT_NE(text(file).find(mine), std::string::npos);
    EXPECT_EQ(FolderLock::acquire(folder).state(), FolderLock::State::HeldByOther);

    // Only the folders this process took count.
    EXPECT_FALSE(FolderLock::confirmFor(dir / "Old").taken);
    EXPECT_FALSE(FolderLock::confirmFor(dir.path()).taken);
}

// No lock where no folder can be: the copy runs without one and says why.
TEST(FolderLock, UnavailableWhereTheFolderCannotBe)
{
    TempDir dir;
    writeFile(dir / "Tabelle", Bytes{'x'});
    FolderLock inFile = FolderLock::acquire(dir / "Tabelle");
    EXPECT_EQ(inFile.state(), FolderLock::State::Unavailable);
    EXPECT_EQ(inFile.error(), ENOTDIR);
    FolderLock underFile = FolderLock::acquire(dir / "Tabelle" / "Tabelle");
    EXPECT_EQ(underFile.state(), FolderLock::State::Unavailable);
    EXPECT_EQ(underFile.error(), ENOTDIR);

    // A lock file that is a folder.
    fs::create_directories(dir / "Other" / FolderLock::FileName);
    EXPECT_EQ(FolderLock::acquire(dir / "Other").state(), FolderLock::State::Unavailable);
}

// A save given the version it may replace: it replaces that version only, and tells the version it
// wrote, which the next save then expects.
TEST(ExpectedIdentity, SaveReplacesOnlyTheVersionItKnows)
{
    TempDir dir;
    const fs::path target = dir / "Clienti.dat";
    TvdqBinaryStreamFormat format;
    auto mine = customers({"ALFA"});
    auto theirs = customers({"BETA"});

    // No file yet: the save expects none, and one created meanwhile is not replaced.
    FileIdentity known = identityOf(target);
    EXPECT_FALSE(known.exists);
    theirs->SaveToFileViaFormat(target, format);
    const Bytes theirBytes = readFile(target);
    FileIdentity written;
    try {
        saveToFileChecked(*mine, target, format, known, written);
        ADD_FAILURE() << "saved over a file it did not know";
    } catch (const FileChangedError& e) {
        EXPECT_EQ(std::string(e.what()), "File " + target.string() + " was changed by another program since it was read");
        EXPECT_EQ(e.found, identityOf(target));
    }
    EXPECT_FALSE(written.exists);
    EXPECT_EQ(readFile(target), theirBytes);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"Clienti.dat"});

    // The version now there is replaced, and the new one is what identityOf() reads.
    known = identityOf(target);
    saveToFileChecked(*mine, target, format, known, written);
    EXPECT_EQ(written, identityOf(target));
    EXPECT_EQ(readFile(target), saveToBytes(*mine));
    const FileIdentity mineWritten = written;
    saveToFileChecked(*mine, target, format, mineWritten, written);
    EXPECT_NE(written, mineWritten);   // a new file each time

    // Changed in place, same inode: by its size, or by its time alone.
    const FileIdentity before = identityOf(target);
    {
        std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0, std::ios::end);
        f.put('\0');
    }
    EXPECT_NE(identityOf(target), before);
    EXPECT_EQ(identityOf(target).inode, before.inode);
    const FileIdentity grown = identityOf(target);
    struct timespec times[2] = {{0, UTIME_OMIT}, {grown.mtimeSeconds + 1, grown.mtimeNanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    EXPECT_NE(identityOf(target), grown);
    EXPECT_THROW(saveToFileChecked(*mine, target, format, grown, written), FileChangedError);

    // Removed: a save that expects a file does not create one.
    const FileIdentity last = identityOf(target);
    fs::remove(target);
    EXPECT_THROW(saveToFileChecked(*mine, target, format, last, written), FileChangedError);
    EXPECT_FALSE(fs::exists(target));
}

// A failure after the new file is in place (the folder cannot be synced) still tells its version:
// the writer's next save must not take its own file for someone else's.
TEST(ExpectedIdentity, WrittenIsKnownWhenOnlyTheFolderSyncFails)
{
    TempDir dir;
    const fs::path target = dir / "Clienti.dat";
    TvdqBinaryStreamFormat format;
    auto mine = customers({"ALFA", "BETA"});
    FileIdentity written;
    store::testing::setSaveFault([](store::testing::SaveStep s) { return s == store::testing::SaveStep::SyncFolder ? EIO : 0; });
    EXPECT_THROW(saveToFileChecked(*mine, target, format, FileIdentity{}, written), SaveError);
    store::testing::setSaveFault({});
    EXPECT_TRUE(written.exists);
    EXPECT_EQ(written, identityOf(target));
    saveToFileChecked(*mine, target, format, written, written);

    // A failure before the rename leaves `written` alone.
    const FileIdentity known = written;
    FileIdentity untouched;
    store::testing::setSaveFault([](store::testing::SaveStep s) { return s == store::testing::SaveStep::Write ? ENOSPC : 0; });
    EXPECT_THROW(saveToFileChecked(*mine, target, format, known, untouched), SaveError);
    store::testing::setSaveFault({});
    EXPECT_FALSE(untouched.exists);
    EXPECT_EQ(identityOf(target), known);
}

// Through a symbolic link, the identity is the real file's.
TEST(ExpectedIdentity, FollowsLinks)
{
    TempDir dir;
    TvdqBinaryStreamFormat format;
    auto mine = customers({"ALFA"});
    fs::create_directory(dir / "real");
    mine->SaveToFileViaFormat(dir / "real" / "Clienti.dat", format);
    fs::create_symlink(dir / "real" / "Clienti.dat", dir / "Clienti.dat");
    const FileIdentity viaLink = identityOf(dir / "Clienti.dat");
    EXPECT_EQ(viaLink, identityOf(dir / "real" / "Clienti.dat"));
    FileIdentity written;
    saveToFileChecked(*mine, dir / "Clienti.dat", format, viaLink, written);
    EXPECT_TRUE(fs::is_symlink(dir / "Clienti.dat"));
    EXPECT_EQ(written, identityOf(dir / "real" / "Clienti.dat"));
}
