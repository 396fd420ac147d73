#include "store/Backup.h"

#include "store/SafeSave.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace store {

namespace fs = std::filesystem;

namespace {

// <stem>-yyyy-mm-dd<ext>: the backups of one table, and nothing else.
bool isBackupOf(std::string_view name, std::string_view stem, std::string_view ext)
{
    constexpr std::string_view shape = "-0000-00-00";
    if (name.size() != stem.size() + shape.size() + ext.size() || name.substr(0, stem.size()) != stem ||
        name.substr(name.size() - ext.size()) != ext)
        return false;
    const std::string_view date = name.substr(stem.size(), shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = date[i] >= '0' && date[i] <= '9';
        if (shape[i] == '0' ? !digit : date[i] != shape[i]) return false;
    }
    return true;
}

} // namespace

BackupMade backUpBeforeSave(const fs::path& file, const fs::path& folder, const std::string& date, int keep)
{
    const fs::path source = resolveLinks(file);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};

    const std::string stem = file.stem().string(), ext = file.extension().string();
    const std::string name = stem + "-" + date + ext;
    const fs::path backup = folder / name;
    // Every later save of the day stops here: the folder is read only when a backup is added.
    struct stat existing {};
    if (::lstat(backup.c_str(), &existing) == 0) return {};

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw SaveError(SaveError::Step::CreateFolder, folder.string(), ec.value());
    // A copy killed half-way (to another file system) left its temporary file.
    removeStaleTemps(folder, [&](std::string_view target) { return isBackupOf(target, stem, ext); });
    linkOrCopy(source, backup);

    BackupMade made{backup, {}};
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string other = entry.path().filename().string();
        if (other != name && isBackupOf(other, stem, ext) && entry.is_regular_file(ec)) others.push_back(other);
    }
    // The dates sort as their names do: the newest first. One later than today's means a clock
    // set back; the backup just made stays all the same.
    std::sort(others.begin(), others.end(), std::greater<>());
    if (!others.empty() && others.front() > name)
        made.newer = others.front().substr(stem.size() + 1, 10);
    for (std::size_t i = std::size_t(std::max(keep, 1)) - 1; i < others.size(); ++i) fs::remove(folder / others[i], ec);
    return made;
}

std::string localDate(std::time_t when)
{
    std::tm local {};
    ::localtime_r(&when, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

} // namespace store
