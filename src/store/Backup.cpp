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

fs::path backUpBeforeSave(const fs::path& file, const fs::path& folder, const std::string& date, int keep)
{
    const fs::path source = resolveLinks(file);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};

    const std::string stem = file.stem().string(), ext = file.extension().string();
    const fs::path backup = folder / (stem + "-" + date + ext);
    // Every later save of the day stops here: the folder is read only when a backup is added.
    struct stat existing {};
    if (::lstat(backup.c_str(), &existing) == 0) return {};

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw SaveError("Cannot create folder " + folder.string() + ": " + ec.message(), ec.value());
    linkOrCopy(source, backup);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (isBackupOf(name, stem, ext) && entry.is_regular_file(ec)) names.push_back(name);
    }
    // The dates sort as their names do: the newest first.
    std::sort(names.begin(), names.end(), std::greater<>());
    for (std::size_t i = std::size_t(std::max(keep, 1)); i < names.size(); ++i) fs::remove(folder / names[i], ec);
    return backup;
}

std::string localDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

} // namespace store
