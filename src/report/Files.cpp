/*
 * Reads a named file whole into memory under a size limit, turns the errno of a failed create into
 * an Italian phrase, and computes a CRC-32. The read checks the path, opens it, checks the open
 * descriptor again and loops until the end of the file; its refusals leave as a std::runtime_error
 * that names the path. The three functions do not call each other.
 */
#include "report/Files.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace report {

QByteArray readWholeFile(const QString& path, qint64 cap, const QString& kind)
{
    const QByteArray name = QFile::encodeName(path);
    // Returns the error instead of throwing it, so the two helpers below can add their reason and
    // the caller keeps a visible throw.
    auto refuse = [&](const QString& why) -> std::runtime_error {
        QString message = QStringLiteral("Cannot open file %1").arg(path);
        if (!why.isEmpty())
            message += QStringLiteral(": ") + why;
        return std::runtime_error(message.toStdString());
    };
    auto notAFile = [&](mode_t mode) {
        if (S_ISDIR(mode))
            return refuse(QStringLiteral("it is a folder"));
        if (S_ISFIFO(mode))
            return refuse(QStringLiteral("it is a named pipe, not a file; %1 must be a regular file").arg(kind));
        if (S_ISCHR(mode) || S_ISBLK(mode))
            return refuse(QStringLiteral("it is a device, not a file; %1 must be a regular file").arg(kind));
        return refuse(QStringLiteral("it is not a regular file; %1 must be one").arg(kind));
    };
    auto tooLarge = [&](qint64 size) {
        return refuse(QStringLiteral("it holds %1 bytes, and %2 holds at most %3").arg(size).arg(kind, sizeText(cap)));
    };
    // Looked at before opening (opening a device may do something), and again on what was opened.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        throw refuse({});
    if (!S_ISREG(st.st_mode))
        throw notAFile(st.st_mode);
    // O_NONBLOCK keeps the open from waiting if a pipe took the file's place after the stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one; the fstat below then refuses
    // both.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw refuse({});
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0)
        throw refuse({});
    if (!S_ISREG(st.st_mode))
        throw notAFile(st.st_mode);
    if (st.st_size > cap)
        throw tooLarge(st.st_size);
    // The file may grow while it is read: never more than the cap and one byte.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    while (true) {
        // An unchanged file of 20 bytes reads 20 into a buffer of 21, then gets 0 and ends without
        // growing. A full buffer means more data than the reported size; past the cap check the
        // new size is always above have, so read is never asked for zero bytes, which would look
        // like the end.
        if (have == bytes.size()) {
            if (have > cap)
                throw tooLarge(have);
            bytes.resize(std::min<qsizetype>(qsizetype(cap) + 1, std::max<qsizetype>(have * 2, 4096)));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, std::size_t(bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw refuse(QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        have += n;
    }
    if (have > cap)
        throw tooLarge(have);
    bytes.truncate(have);
    return bytes;
}

QString createFailureReason(const QString& path, int code)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder), fileName = QFile::encodeName(path);
    switch (code) {
    case 0:
        return {};
    case ENOSPC:
        return QStringLiteral("spazio esaurito sul disco");
    case EDQUOT:
        return QStringLiteral("spazio concesso all'utente sul disco esaurito");
    case EROFS:
        return QStringLiteral("cartella di sola lettura");
    case EACCES:
    case EPERM: {
        struct stat st {};
        // The stat comes first because access also fails for a file that does not exist; a new
        // file in a read-only folder must fall through to the folder's check.
        if (::stat(fileName.constData(), &st) == 0 && ::access(fileName.constData(), W_OK) != 0)
            return QStringLiteral("file di sola lettura");
        if (::access(folderName.constData(), W_OK) != 0)
            return QStringLiteral("cartella di sola lettura");
        return QStringLiteral("permesso negato");
    }
    case ENOENT:
        return QStringLiteral("la cartella %1 non esiste").arg(shown(folder));
    case ENOTDIR:
        return QStringLiteral("%1 non è una cartella").arg(shown(folder));
    case EISDIR:
        return QStringLiteral("al suo posto c'è una cartella");
    case EINVAL:
        return QStringLiteral("al suo posto c'è qualcosa che non è un file");
    case ENAMETOOLONG:
        return QStringLiteral("nome troppo lungo");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

quint32 crc32(QByteArrayView bytes)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        // Each entry is its index after eight steps, lowest bit first: 128 shifts down to 1 in
        // seven, and the eighth gives 0xEDB88320.
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones lets leading zero bytes change the result; for empty input the two
    // inversions cancel and give 0.
    quint32 c = 0xFFFFFFFFu;
    for (char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

} // namespace report
