#pragma once

// Daily backups of the table files. Before the first save of a day replaces a table file, the
// file as it was is kept in the backup folder as <table>-<yyyy-mm-dd>.dat (Clienti-2026-12-15.dat);
// the newest copies are kept, older ones removed.

#include <filesystem>
#include <string>

namespace store {

inline constexpr int backupsKept = 30;

// Keeps `file` (after its symbolic links) in `folder`, creating the folder, unless a backup of
// that table for `date` (yyyy-mm-dd) is already there; after adding one, removes that table's
// backups beyond the newest `keep`. Nothing to do when the file does not exist. A hard link where the file
// system allows it (the save replaces the file by rename, so the link keeps the old content),
// a copy otherwise. Returns the backup made, or an empty path. Throws SaveError.
std::filesystem::path backUpBeforeSave(const std::filesystem::path& file, const std::filesystem::path& folder,
                                       const std::string& date, int keep = backupsKept);

// Today's local date as yyyy-mm-dd.
std::string localDate();

} // namespace store
