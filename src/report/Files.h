#pragma once

// Files the user names, as Qt paths: reading one whole, and what a failed safe save says.

#include "store/SafeSave.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace report {

// The path as the system names the file.
inline std::filesystem::path localPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The whole content of a file the user named; "Cannot open file %s" when it cannot be read.
inline QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open file %1").arg(path).toStdString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("Cannot open file %1").arg(path).toStdString());
    return bytes;
}

// "Cannot write file <path>", with the system's reason when there is one (code is an errno).
inline std::runtime_error cannotWrite(const QString& path, int code = 0)
{
    QString message = QStringLiteral("Cannot write file %1").arg(path);
    if (code != 0)
        message += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
    return std::runtime_error(message.toStdString());
}

// A safe save of `path` that failed, as the user reads it: a failed write names the file and
// its reason; the other failures already name the file.
[[noreturn]] inline void throwSaveFailure(const store::SaveError& e, const QString& path)
{
    if (std::strcmp(e.what(), "Stream write error") == 0)
        throw cannotWrite(path, e.code);
    throw std::runtime_error(e.what());
}

} // namespace report
