#pragma once

// Daily backups of the table files. Before the first save of a day replaces a table file, the
// file as it was is kept in the backup folder as <table>-<yyyy-mm-dd>.dat (Clienti-2026-12-15.dat);
// the newest copies are kept, older ones removed.

#include <ctime>
#include <filesystem>
#include <string>

namespace store {

inline constexpr int backupsKept = 30;

struct BackupMade {
    std::filesystem::path path;   // the backup made; empty when none was needed
    // The date of the newest backup when it is later than the date given: the clock is behind.
    std::string newer;
};

// Keeps `file` (after its symbolic links) in `folder`, creating the folder, unless a backup of
// that table for `date` (yyyy-mm-dd) is already there; after adding one, removes that table's
// backups beyond `keep`: the one just made stays, and the newest of the others by the date in
// their names. Temporary files of backup copies that were killed are removed then too. Nothing
// to do when the file does not exist. A hard link where the file system allows it (the save
// replaces the file by rename, so the link keeps the old content), a copy otherwise. Throws
// SaveError.
BackupMade backUpBeforeSave(const std::filesystem::path& file, const std::filesystem::path& folder,
                            const std::string& date, int keep = backupsKept);

// The local date at `when` (by default now) as yyyy-mm-dd.
std::string localDate(std::time_t when = std::time(nullptr));

} // namespace store
