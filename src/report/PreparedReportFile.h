#pragma once

// Prepared-report files (".frp"): the finished pages of one build, saved from the preview and
// opened again later without the template or the tables.
//
// Layout, all integers little-endian, reals as IEEE-754 doubles:
//
//   magic     8 bytes  "DKFRP\r\n\x1a"   (the CR LF and ^Z catch text-mode transfers)
//   version   u32      3 (files of version 2, without the image flags, and of version 1, also
//                      without the checksum, still open)
//   title     str
//   pages     u32      page count
//     width, height  f64 f64   mm
//     items   u32      item count
//       tag   u8       1 text, 2 line, 3 rectangle, 4 image
//       text:      box, str text, str family, f64 pointSize, u8 style bits (1 bold, 2 italic,
//                  4 underline, 8 word wrap), u32 alignment, u8 frame, f64 frameWidth,
//                  color, color fill
//       line:      f64 x1 y1 x2 y2, f64 width, color
//       rectangle: box, f64 lineWidth, color line, color fill
//       image:     box, bytes (PNG, empty for no image), u8 flags (1: the picture came as a
//                  JPEG, and a PDF stores it as one; version 3 only)
//   end       4 bytes  "END!"
//   checksum  u32      CRC-32 of every byte before it
//
//   str   = u32 byte count, UTF-8 bytes     box   = f64 x y width height (mm)
//   bytes = u32 byte count, the bytes       color = u8 valid, u32 ARGB
//
// The reader trusts nothing: every count is checked against the bytes that remain before
// anything is reserved, every real must be finite and every measure within a sane range. A
// prepared report holds at most 1 GiB (maxPreparedReportBytes, some 100 000 declarations): a
// larger one is neither written nor read, and a named pipe or a device is never read.

#include "report/PageSource.h"
#include "report/PreparedReport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <stdexcept>

namespace report {

inline constexpr char frpMagic[8] = {'D', 'K', 'F', 'R', 'P', '\r', '\n', '\x1a'};
inline constexpr quint32 frpVersion = 3;

// A prepared-report file that is not one, or is damaged; what() is the message for the user.
class FrpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Pages not built yet are built first (BuildFailed when that fails).
QByteArray encodePreparedReport(PageSource& report);
inline QByteArray encodePreparedReport(const PreparedReport& report)
{
    ReadyPages ready(report);
    return encodePreparedReport(ready);
}

// Throws FrpError with the reason (without a file name) when the bytes are not a prepared
// report of a version this program reads.
PreparedReport decodePreparedReport(QByteArrayView bytes);

// Throws std::runtime_error("Cannot create file <path>") when the file cannot be created or put
// in place, "Cannot write file <path>: <reason>" when writing it fails, and says so when the
// pages would take more than a prepared report may hold. The file is written whole or not at
// all: an existing file survives a failed save. Pages not built yet are built first.
void SavePreparedReport(PageSource& report, const QString& path);
inline void SavePreparedReport(const PreparedReport& report, const QString& path)
{
    ReadyPages ready(report);
    SavePreparedReport(ready, path);
}

// Throws std::runtime_error("Cannot open file <path>") when the file cannot be read (with the
// reason when it is not a regular file or is larger than a prepared report may be), and
// FrpError naming the file and the reason when it is not a prepared report.
PreparedReport LoadPreparedReport(const QString& path);

} // namespace report
