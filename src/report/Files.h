#pragma once

// Files the user names, as Qt paths: reading one whole, and what a failed safe save says.

#include "store/SafeSave.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace report {

// A path as messages show it to the user: with the system's separators.
inline QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The path as the system names the file.
inline std::filesystem::path localPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The most each kind of file may hold: far beyond any real one, small enough that reading one
// whole and working on it stays quick. Named in the documents that describe each kind.
constexpr qint64 maxTemplateBytes = 1 << 20;             // a template (the default one: 20 KB)
constexpr qint64 maxImageBytes = 16 << 20;               // one picture of a template
constexpr qint64 maxPreparedReportBytes = qint64(1) << 30;   // a prepared report (.frp)

// "1 MiB", "16 MiB", "1 GiB": a limit as the messages name it.
inline QString sizeText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 30) && bytes % (qint64(1) << 30) == 0)
        return QStringLiteral("%1 GiB").arg(bytes >> 30);
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The whole content of a file the user named, read without ever waiting: only a regular file is
// read (a named pipe would wait for a writer, a device might never end), and one larger than
// `cap` bytes is refused before it is read. `kind` names the file in the messages ("a
// template"). Throws std::runtime_error: "Cannot open file %s" when it cannot be read, the same
// with the reason when it is not a regular file or is too large.
QByteArray readWholeFile(const QString& path, qint64 cap, const QString& kind);

// "Cannot write file <path>", with the system's reason when there is one (code is an errno).
inline std::runtime_error cannotWrite(const QString& path, int code = 0)
{
    QString message = QStringLiteral("Cannot write file %1").arg(path);
    if (code != 0)
        message += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
    return std::runtime_error(message.toStdString());
}

// Why a file could not be created at `path`, in the user's words ("cartella di sola lettura",
// "spazio esaurito sul disco"); empty when the system said nothing (code 0).
QString createFailureReason(const QString& path, int code);

// "Cannot create file <path>", then ": " and the reason when the system gave one (code is an errno).
inline std::runtime_error cannotCreate(const QString& path, int code = 0)
{
    QString message = QString::fromStdString(store::saveErrorText(store::SaveError::Step::Create, path.toStdString()));
    if (const QString reason = createFailureReason(path, code); !reason.isEmpty())
        message += QStringLiteral(": ") + reason;
    return std::runtime_error(message.toStdString());
}

// A safe save of `path` that failed, as the user reads it: a failed write names the file and
// its reason, a file that could not be created its reason; the other failures name the file.
[[noreturn]] inline void throwSaveFailure(const store::SaveError& e, const QString& path)
{
    if (e.step == store::SaveError::Step::Write)
        throw cannotWrite(path, e.code);
    if (e.step == store::SaveError::Step::Create)
        throw cannotCreate(path, e.code);
    throw std::runtime_error(e.what());
}

// CRC-32 (the polynomial of zip and PNG): catches every burst of damage up to 32 bits and
// nearly all others.
quint32 crc32(QByteArrayView bytes);

} // namespace report
