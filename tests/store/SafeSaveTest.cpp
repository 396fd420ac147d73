// Saves under faults: each step failing, kills at chosen and at random points, links, owners,
// modes, leftovers of crashes, and the daily backups. Files are compared byte for byte.

#include "store/Backup.h"
#include "store/SafeSave.h"
#include "store/TableFile.h"
#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"
#include "FileBytes.h"
#include "MessageOf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace store;
using store::testing::SaveStep;
namespace fs = std::filesystem;

namespace {

// A customer table of n rows whose texts carry `tag`, so that two tables never save alike.
std::unique_ptr<TvdqMemTable> customers(int n, const std::string& tag)
{
    auto t = std::make_unique<TvdqMemTable>("TabellaClienti", clientiFields());
    for (int i = 0; i < n; ++i) {
        t->append();
        t->fieldByName("Id").setAsInteger(i + 1);
        t->fieldByName("Denominazione").setAsString(tag + " cliente " + std::to_string(i));
        t->fieldByName("Indirizzo").setAsString("Via Roma " + std::to_string(i));
        t->fieldByName("Comune").setAsString("Torino");
        t->post();
    }
    return t;
}

struct FaultGuard {
    explicit FaultGuard(std::function<int(SaveStep)> f) { store::testing::setSaveFault(std::move(f)); }
    ~FaultGuard() { store::testing::setSaveFault({}); }
};

mode_t modeOf(const fs::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Runs f in a child process and returns its exit status, or -signal when it was killed.
int inChild(const std::function<int()>& f)
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(f());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

// The pid of a process that has ended.
pid_t deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace

// A failure at each step of a save: the message, the kind of failure with its file and errno, the
// old file byte for byte, no temporary file.
TEST(SafeSave, EveryFailingStepKeepsTheOldFile)
{
    TempDir dir;
    const fs::path target = dir / "Clienti.dat";
    const std::string cannotCreate = "Cannot create file " + target.string();
    using Kind = SaveError::Step;
    const struct {
        SaveStep step;
        std::string message;
        Kind kind;
    } cases[] = {
        {SaveStep::Create, cannotCreate, Kind::Create},        {SaveStep::Write, "Stream write error", Kind::Write},
        {SaveStep::Chmod, cannotCreate, Kind::Create},         {SaveStep::Sync, "Stream write error", Kind::Write},
        {SaveStep::Close, "Stream write error", Kind::Write},  {SaveStep::Rename, cannotCreate, Kind::Create},
    };
    TvdqBinaryStreamFormat f;
    auto table = customers(3000, "nuovo");   // several buffers
    const Bytes old = saveToBytes(*customers(2, "vecchio"));
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.step));
        writeFile(target, old);
        ::chmod(target.c_str(), 0640);
        FaultGuard fault([&](SaveStep s) { return s == c.step ? EIO : 0; });
        try {
            table->SaveToFileViaFormat(target, f);
            ADD_FAILURE() << "saved";
        } catch (const SaveError& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.step, c.kind);
            EXPECT_EQ(e.path, target.string());
            EXPECT_EQ(e.code, EIO);
        }
        EXPECT_EQ(readFile(target), old);
        EXPECT_EQ(modeOf(target), 0640u);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"Clienti.dat"});
    }

    // A folder that cannot be synced after the rename: the new file is in place, and it is said.
    {
        FaultGuard fault([](SaveStep s) { return s == SaveStep::SyncFolder ? EIO : 0; });
        EXPECT_EQ(messageOf([&] { table->SaveToFileViaFormat(target, f); }),
                  "Cannot sync folder " + dir.path().string() + ": Input/output error");
    }
    EXPECT_EQ(readFile(target), saveToBytes(*table));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"Clienti.dat"});

    // An owner that cannot be set is no failure: the group or nothing is kept, the save goes on.
    {
        writeFile(target, old);
        FaultGuard fault([](SaveStep s) { return s == SaveStep::Chown ? EPERM : 0; });
        if (::geteuid() == 0) ::chown(target.c_str(), 65534, 65534);
        table->SaveToFileViaFormat(target, f);
    }
    EXPECT_EQ(readFile(target), saveToBytes(*table));
}

// A small file system that fills up during the save: the old file byte for byte, no temporary
// file, and with room again the save goes through. Runs where a private mount can be made (root,
// or a user namespace); skipped elsewhere.
TEST(SafeSave, FullFileSystemKeepsTheOldFile)
{
    TempDir dir;
    const fs::path mountPoint = dir / "small";
    fs::create_directory(mountPoint);
    const int status = inChild([&] {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) return 77;
        if (uid != 0) {
            auto put = [](const char* file, const std::string& text) {
                const int fd = ::open(file, O_WRONLY);
                const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
                if (fd >= 0) ::close(fd);
                return ok;
            };
            if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                return 77;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0)
            return 77;
        const fs::path target = mountPoint / "Clienti.dat";
        const Bytes old = saveToBytes(*customers(10, "vecchio"));
        writeFile(target, old);
        TvdqBinaryStreamFormat f;
        auto table = customers(20000, "nuovo");   // some megabytes
        if (messageOf([&] { table->SaveToFileViaFormat(target, f); }) != "Stream write error") return 1;
        if (readFile(target) != old) return 2;
        if (entries(mountPoint) != std::vector<std::string>{"Clienti.dat"}) return 3;
        auto small = customers(100, "nuovo");
        small->SaveToFileViaFormat(target, f);
        if (readFile(target) != saveToBytes(*small)) return 4;
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no private mount can be made here";
    EXPECT_EQ(status, 0) << "1: not the write error, 2: old file changed, 3: a file left, 4: the save after";
}

// Permission bits always, owner and group as far as the saving user may set them.
TEST(SafeSave, KeepsModeOwnerAndGroup)
{
    TempDir dir;
    const fs::path target = dir / "Clienti.dat";
    const Bytes bytes = {1, 2, 3};
    for (const mode_t mode : {0600u, 0640u, 0664u, 0604u}) {
        writeFile(target, {9});
        ::chmod(target.c_str(), mode);
        saveFileSafely(target, bytes);
        EXPECT_EQ(modeOf(target), mode);
        EXPECT_EQ(readFile(target), bytes);
    }
    // While it is written the file is private; a new file then gets what the creation mask allows.
    const mode_t mask = ::umask(027);
    mode_t whileWritten = 0;
    {
        FaultGuard fault([&](SaveStep s) {
            if (s == SaveStep::Write)
                for (const auto& e : fs::directory_iterator(dir.path()))
                    if (e.path().filename().string().starts_with(".New.dat.")) whileWritten = modeOf(e.path());
            return 0;
        });
        saveFileSafely(dir / "New.dat", bytes);
        writeFile(target, {9});
        ::chmod(target.c_str(), 0604);
        saveFileSafely(target, bytes);   // the old file's own bits, not the mask's
    }
    ::umask(mask);
    EXPECT_EQ(whileWritten, 0600u);
    EXPECT_EQ(modeOf(dir / "New.dat"), 0640u);
    EXPECT_EQ(modeOf(target), 0604u);
    fs::remove(dir / "New.dat");

    if (::geteuid() != 0) GTEST_SKIP() << "owners other than the saving user need root to set up";

    // Root saving another user's file: owner and group stay.
    ::chown(target.c_str(), 4321, 1234);
    saveFileSafely(target, bytes);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 1234u);

    // A member of the file's group saving it in a shared folder cannot keep the owner but keeps
    // the group, so the first user can still read it.
    ::chmod(dir.path().c_str(), 0777);
    ::chmod(target.c_str(), 0660);
    const int status = inChild([&] {
        const gid_t groups[] = {1234};
        if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 3;
        try {
            saveFileSafely(target, Bytes{4, 5, 6});
        } catch (const Error&) {
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 1234u);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(readFile(target), (Bytes{4, 5, 6}));
}

// A save keeps the old file's access list and user attributes, and so does a backup copied to
// another file system; one that cannot be set fails the save and keeps the old file. Skipped
// where the file system holds no extended attributes.
TEST(SafeSave, KeepsAccessListAndUserAttributes)
{
    TempDir dir;
    const fs::path target = dir / "Clienti.dat";
    writeFile(target, {1});
    const std::string note = "condiviso con l'ufficio";
    if (::setxattr(target.c_str(), "user.dikelon.note", note.data(), note.size(), 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    // The owner reads and writes, user 54321 and the group read, others nothing.
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const Entry acl[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, 54321}, {0x04, 4, 0xFFFFFFFF}, {0x10, 4, 0xFFFFFFFF},
                         {0x20, 0, 0xFFFFFFFF}};
    std::vector<std::uint8_t> blob(4 + sizeof acl);
    const std::uint32_t version = 2;
    std::memcpy(blob.data(), &version, 4);
    std::memcpy(blob.data() + 4, acl, sizeof acl);
    const bool hasAcl = ::setxattr(target.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0;
    auto attribute = [](const fs::path& p, const char* name) {
        std::vector<char> v(4096);
        const ssize_t n = ::getxattr(p.c_str(), name, v.data(), v.size());
        return n < 0 ? std::string("(none)") : std::string(v.data(), std::size_t(n));
    };
    const std::string aclBefore = attribute(target, "system.posix_acl_access");
    const mode_t modeBefore = modeOf(target);

    {
        FaultGuard fault([](SaveStep s) { return s == SaveStep::Attributes ? EIO : 0; });
        EXPECT_EQ(messageOf([&] { saveFileSafely(target, Bytes{2}); }), "Cannot create file " + target.string());
    }
    EXPECT_EQ(readFile(target), (Bytes{1}));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"Clienti.dat"});

    saveFileSafely(target, Bytes{2});
    EXPECT_EQ(readFile(target), (Bytes{2}));
    EXPECT_EQ(attribute(target, "user.dikelon.note"), note);
    EXPECT_EQ(modeOf(target), modeBefore);
    if (hasAcl) {
        EXPECT_EQ(attribute(target, "system.posix_acl_access"), aclBefore);
    }

    // A copy where no link can be made carries them too.
    {
        FaultGuard fault([](SaveStep s) { return s == SaveStep::Link ? EXDEV : 0; });
        linkOrCopy(target, dir / "copy.dat");
    }
    EXPECT_EQ(attribute(dir / "copy.dat", "user.dikelon.note"), note);
    if (hasAcl) {
        EXPECT_EQ(attribute(dir / "copy.dat", "system.posix_acl_access"), aclBefore);
    }
    if (!hasAcl) GTEST_SKIP() << "user attributes kept; no access lists here";
}

// A save through a link writes the file at its end; the links stay links.
TEST(SafeSave, SymbolicLinksWriteTheRealFile)
{
    TempDir dir;
    fs::create_directory(dir / "real");
    writeFile(dir / "real" / "Clienti.dat", {1});
    fs::create_symlink("real/Clienti.dat", dir / "Clienti.dat");
    fs::create_symlink(dir / "Clienti.dat", dir / "Again.dat");   // a chain, absolute
    fs::create_symlink("real/New.dat", dir / "New.dat");          // dangling

    saveFileSafely(dir / "Again.dat", Bytes{2, 2});
    saveFileSafely(dir / "New.dat", Bytes{3});
    EXPECT_TRUE(fs::is_symlink(dir / "Clienti.dat"));
    EXPECT_TRUE(fs::is_symlink(dir / "Again.dat"));
    EXPECT_TRUE(fs::is_symlink(dir / "New.dat"));
    EXPECT_EQ(readFile(dir / "real" / "Clienti.dat"), (Bytes{2, 2}));
    EXPECT_EQ(readFile(dir / "real" / "New.dat"), (Bytes{3}));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"Again.dat", "Clienti.dat", "New.dat", "real"}));
    EXPECT_EQ(entries(dir / "real"), (std::vector<std::string>{"Clienti.dat", "New.dat"}));

    // A loop of links is refused, and nothing is written.
    fs::create_symlink("Loop.dat", dir / "Loop.dat");
    EXPECT_EQ(messageOf([&] { saveFileSafely(dir / "Loop.dat", Bytes{4}); }),
              "Cannot create file " + (dir / "Loop.dat").string());
    EXPECT_TRUE(fs::is_symlink(dir / "Loop.dat"));
}

// A save removes the temporary files of its own target whose writer has ended, and nothing else.
TEST(SafeSave, RemovesOnlyItsOwnTemporariesOfEndedWriters)
{
    TempDir dir;
    const std::string dead = std::to_string(deadPid());
    const std::string alive = std::to_string(::getppid());
    const std::vector<std::string> stale = {".Clienti.dat." + dead + ".0.tmp", ".Clienti.dat." + dead + ".17.tmp"};
    const std::vector<std::string> others = {
        ".Clienti.dat." + alive + ".0.tmp",   // its writer may still be saving
        ".Titolare.dat." + dead + ".0.tmp",   // another file's
        ".Clienti.dat." + dead + ".x.tmp",  ".Clienti.dat." + dead + ".0.tmp.bak", "Clienti.dat." + dead + ".0.tmp",
        ".Clienti.dat.." + dead + ".0.tmp", ".Clienti.dat.-" + dead + ".0.tmp",   "notes.txt",
    };
    for (const auto& name : stale) writeFile(dir / name, {7});
    for (const auto& name : others) writeFile(dir / name, {7});
    fs::create_directory(dir / (".Clienti.dat." + dead + ".5.tmp"));   // not a file
    fs::create_symlink("notes.txt", dir / (".Clienti.dat." + dead + ".6.tmp"));

    saveFileSafely(dir / "Clienti.dat", Bytes{1});
    std::vector<std::string> expected = others;
    expected.push_back("Clienti.dat");
    expected.push_back(".Clienti.dat." + dead + ".5.tmp");
    expected.push_back(".Clienti.dat." + dead + ".6.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);
}

// A new file saved without the sweep leaves a dead writer's leftover alone (its folder is swept
// elsewhere); the next save with it removes it.
TEST(SafeSave, SweepOnlyWhenAsked)
{
    TempDir dir;
    const std::string stale = ".0001 ROSSI.pdf." + std::to_string(deadPid()) + ".0.tmp";
    writeFile(dir / stale, {7});
    SafeFile file(dir / "0001 ROSSI.pdf", SafeFile::Sweep::None);
    file.write("x", 1);
    file.commitNew();
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{stale, "0001 ROSSI.pdf"}));
    saveFileSafely(dir / "0001 ROSSI.pdf", Bytes{1});
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"0001 ROSSI.pdf"});
}

// A name of the 255 bytes a file name may have, in characters of several bytes: saved, and its
// temporary (cut at a whole character to fit) gone; a stale one of a dead writer removed.
TEST(SafeSave, NamesOfTheLongestLength)
{
    TempDir dir;
    std::string name;
    while (name.size() + 3 <= 251) name += "\xE2\x82\xAC";   // "€"
    name += ".pdf";
    ASSERT_EQ(name.size(), 253u);
    const std::string longest = name + "xy";
    const std::string stale = "." + longest.substr(0, 233) + "." + std::to_string(deadPid()) + ".0.tmp";
    writeFile(dir / stale, {7});
    for (const std::string& n : {name, longest}) {
        saveFileSafely(dir / n, Bytes{1, 2, 3});
        EXPECT_EQ(readFile(dir / n), (Bytes{1, 2, 3})) << n.size();
        saveFileSafely(dir / n, Bytes{4});
        EXPECT_EQ(readFile(dir / n), Bytes{4});
    }
    std::vector<std::string> expected{name, longest};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);
}

// A kill at each step of keeping an unreadable file aside and then saving over it: the old
// content is at its name, or the kept copy and the whole new file both exist. The next save
// removes what the killed one left.
TEST(SafeSave, KillAtEveryStepLeavesOldOrKeptAndNew)
{
    TempDir dir;
    const fs::path target = dir / "Clienti.dat", kept = dir / "Clienti-unreadable.dat";
    const Bytes old = {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'b', 'l', 'e'};
    auto table = customers(3000, "nuovo");
    const Bytes fresh = saveToBytes(*table);
    bool finished = false;
    for (int killAt = 1; !finished; ++killAt) {
        SCOPED_TRACE(killAt);
        ASSERT_LT(killAt, 100);
        fs::remove(kept);
        writeFile(target, old);
        const int status = inChild([&] {
            int steps = 0;
            store::testing::setSaveFault([&](SaveStep) {
                if (++steps == killAt) ::raise(SIGKILL);
                return 0;
            });
            linkOrCopy(target, kept);
            TvdqBinaryStreamFormat f;
            table->SaveToFileViaFormat(target, f);
            return 0;
        });
        finished = status == 0;
        ASSERT_TRUE(finished || status == -SIGKILL);
        const Bytes now = readFile(target);
        if (now != old) {
            EXPECT_EQ(now, fresh);
            EXPECT_EQ(readFile(kept), old);
        }
        saveFileSafely(target, now);
        fs::remove(kept);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"Clienti.dat"});
    }
}

// Saves of a large table killed at random moments, for a few seconds: the file is always the
// old or the new content whole, and no temporary file survives the next save. The seed is
// printed; DIKELON_KILL_SEED=<seed> replays the same kill times.
TEST(SafeSave, RandomKillsDuringSaves)
{
    TempDir dir;
    const fs::path target = dir / "Clienti.dat";
    std::vector<std::unique_ptr<TvdqMemTable>> tables;
    std::vector<Bytes> contents;
    for (const char* tag : {"primo", "secondo"}) {
        tables.push_back(customers(20000, tag));
        contents.push_back(saveToBytes(*tables.back()));
    }
    writeFile(target, contents[0]);
    const char* given = std::getenv("DIKELON_KILL_SEED");
    const std::uint32_t seed = given ? std::uint32_t(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("RandomKillsDuringSaves: DIKELON_KILL_SEED=%u\n", unsigned(seed));
    std::mt19937 random(seed);
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int kills = 0, leftovers = 0;
    while (std::chrono::steady_clock::now() < stop) {
        const pid_t child = ::fork();
        if (child == 0) {
            TvdqBinaryStreamFormat f;
            for (int i = 0;; ++i) tables[i % 2]->SaveToFileViaFormat(target, f);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<>(0, 40000)(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ++kills;
        const Bytes now = readFile(target);
        ASSERT_TRUE(now == contents[0] || now == contents[1]) << "after kill " << kills << ", seed " << seed;
        leftovers += int(entries(dir.path()).size()) - 1;
        saveFileSafely(target, now);
        ASSERT_EQ(entries(dir.path()), std::vector<std::string>{"Clienti.dat"});
    }
    EXPECT_GT(kills, 10);
    EXPECT_GT(leftovers, 0) << "no kill landed inside a save";
}

// Another name for a file's content: a hard link where possible, else a copy with its mode.
TEST(SafeSave, LinkOrCopy)
{
    TempDir dir;
    writeFile(dir / "a.dat", {1, 2, 3});
    ::chmod((dir / "a.dat").c_str(), 0600);
    linkOrCopy(dir / "a.dat", dir / "b.dat");
    EXPECT_TRUE(fs::equivalent(dir / "a.dat", dir / "b.dat"));
    {
        FaultGuard fault([](SaveStep s) { return s == SaveStep::Link ? EXDEV : 0; });
        linkOrCopy(dir / "a.dat", dir / "c.dat");
    }
    EXPECT_FALSE(fs::equivalent(dir / "a.dat", dir / "c.dat"));
    EXPECT_EQ(readFile(dir / "c.dat"), (Bytes{1, 2, 3}));
    EXPECT_EQ(modeOf(dir / "c.dat"), 0600u);
    EXPECT_EQ(messageOf([&] { linkOrCopy(dir / "a.dat", dir / "b.dat"); }),
              "Cannot create file " + (dir / "b.dat").string());
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
}

// One backup per table and day, the newest 30 kept, nothing else in the folder touched.
TEST(SafeSave, DailyBackups)
{
    TempDir dir;
    const fs::path file = dir / "Clienti.dat", folder = dir / "Backup";
    EXPECT_EQ(backUpBeforeSave(file, folder, "2026-12-15").path, fs::path());   // no file yet: nothing
    EXPECT_FALSE(fs::exists(folder));

    writeFile(file, {1});
    EXPECT_EQ(backUpBeforeSave(file, folder, "2026-12-15").path, folder / "Clienti-2026-12-15.dat");
    EXPECT_TRUE(fs::equivalent(file, folder / "Clienti-2026-12-15.dat"));
    saveFileSafely(file, Bytes{2});
    EXPECT_EQ(backUpBeforeSave(file, folder, "2026-12-15").path, fs::path());   // the day's first only
    saveFileSafely(file, Bytes{3});
    EXPECT_EQ(readFile(folder / "Clienti-2026-12-15.dat"), (Bytes{1}));

    const std::vector<std::string> unrelated = {"Clienti-notes.dat", "Titolare-2020-01-01.dat",
                                                "Clienti-2020-01-01.dat.tmp", "Clienti-2020-1-01.dat"};
    for (const auto& name : unrelated) writeFile(folder / name, {9});
    for (int day = 1; day <= 31; ++day) {
        const std::string date = "2027-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        writeFile(file, {std::uint8_t(day)});
        backUpBeforeSave(file, folder, date);
    }
    std::vector<std::string> expected = unrelated;
    for (int day = 2; day <= 31; ++day)
        expected.push_back("Clienti-2027-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".dat");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(folder), expected);
    EXPECT_EQ(readFile(folder / "Clienti-2027-01-31.dat"), (Bytes{31}));

    // Where links cannot be made, a copy.
    {
        FaultGuard fault([](SaveStep s) { return s == SaveStep::Link ? EPERM : 0; });
        backUpBeforeSave(file, folder, "2027-02-01");
    }
    EXPECT_EQ(readFile(folder / "Clienti-2027-02-01.dat"), (Bytes{31}));
    EXPECT_FALSE(fs::equivalent(file, folder / "Clienti-2027-02-01.dat"));

    // A backup that cannot be made says why.
    writeFile(dir / "Blocked", {0});
    EXPECT_NE(messageOf([&] { backUpBeforeSave(file, dir / "Blocked", "2027-02-02"); }).find("Cannot create folder"),
              std::string::npos);
}

// The backup's day is the day where the firm is, not the day in Greenwich: an hour either side of
// midnight the two differ.
TEST(SafeSave, BackupDateIsTheLocalDay)
{
    const char* const saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    const struct {
        const char* tz;
        std::time_t when;
        const char* date;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1780356600, "2026-06-02"},   // 2026-06-01 23:30 UTC
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1798759800, "2027-01-01"},   // 2026-12-31 23:30 UTC
        {"EST5EDT,M3.2.0,M11.1.0", 1780363800, "2026-06-01"},       // 2026-06-02 01:30 UTC
        {"UTC0", 1780356600, "2026-06-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(localDate(c.when), c.date);
    }
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// With the clock set back before the newest backup, the day's backup is made and stays, the
// newest others by their dates stay beside it, and the date of the newest is told. A backup copy
// killed half-way leaves a temporary file that the next backup removes.
TEST(SafeSave, BackupsUnderAClockSetBackAndAKilledCopy)
{
    TempDir dir;
    const fs::path file = dir / "Clienti.dat", folder = dir / "Backup";
    writeFile(file, {1});
    for (int day = 1; day <= 30; ++day) {
        const std::string date = "2027-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        EXPECT_EQ(backUpBeforeSave(file, folder, date).newer, "") << date;
    }
    writeFile(file, {2});
    const BackupMade back = backUpBeforeSave(file, folder, "2026-06-01");
    EXPECT_EQ(back.path, folder / "Clienti-2026-06-01.dat");
    EXPECT_EQ(back.newer, "2027-01-30");
    EXPECT_EQ(readFile(back.path), (Bytes{2}));
    std::vector<std::string> expected = {"Clienti-2026-06-01.dat"};
    for (int day = 2; day <= 30; ++day)
        expected.push_back("Clienti-2027-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".dat");
    EXPECT_EQ(entries(folder), expected);

    // A copy killed half-way: its temporary file stays until the next backup of the table.
    writeFile(file, {3});
    const int status = inChild([&] {
        FaultGuard fault([](SaveStep s) {
            if (s == SaveStep::Write) ::raise(SIGKILL);
            return s == SaveStep::Link ? EXDEV : 0;
        });
        backUpBeforeSave(file, folder, "2026-06-02");
        return 0;
    });
    EXPECT_EQ(status, -SIGKILL);
    auto temporaries = [&] {
        std::vector<std::string> out;
        for (const std::string& name : entries(folder))
            if (name.front() == '.') out.push_back(name);
        return out;
    };
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_EQ(temporaries().front().rfind(".Clienti-2026-06-02.dat.", 0), 0u) << temporaries().front();
    const std::string otherTables = ".Titolare-2026-06-02.dat." + std::to_string(deadPid()) + ".0.tmp";
    writeFile(folder / otherTables, {7});
    const BackupMade next = backUpBeforeSave(file, folder, "2026-06-02");
    EXPECT_EQ(readFile(next.path), (Bytes{3}));
    EXPECT_EQ(temporaries(), std::vector<std::string>{otherTables});   // each table cleans its own
    // The newest 29 others by their dates stay beside today's: the day before, set back too, goes.
    EXPECT_EQ(entries(folder).size(), 31u);
    EXPECT_FALSE(fs::exists(folder / "Clienti-2026-06-01.dat"));
    EXPECT_TRUE(fs::exists(folder / "Clienti-2027-01-02.dat"));
}
