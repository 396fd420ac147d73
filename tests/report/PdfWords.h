/*
 * Runs pdftotext and sorts its output, read line by line, into one vector of words per page. A
 * page tag opens a new vector and the word lines after it fill that one, so a page without words
 * still counts as an empty entry.
 */
#pragma once

// A PDF's words with their boxes, page by page, as pdftotext -bbox reads them back.

#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QString>

#include <vector>

struct PdfWord {
    QRectF box;   // points from the page's top-left corner
    QString text;
};

using PdfPage = std::vector<PdfWord>;

inline QString unescapeXml(QString s)
{
    // The ampersand goes last so that nothing is decoded twice: "&amp;lt;" ends as the literal
    // text "&lt;", not as "<".
    return s.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// No pages when pdftotext fails.
inline std::vector<PdfPage> pdfWords(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    // The wait also returns false when the program cannot be started, so a machine without
    // pdftotext gives an empty result too.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    std::vector<PdfPage> pages;
    const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1StringView("<page ")))
            pages.emplace_back();
        const auto m = word.match(line);
        if (m.hasMatch() && !pages.empty())
            pages.back().push_back({QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                           QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())),
                                    unescapeXml(m.captured(5))});
    }
    return pages;
}
