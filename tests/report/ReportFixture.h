#pragma once

// Tables filled directly for the report tests, and a report bound to them as the main window binds it.

#include "report/Cp1252.h"
#include "report/Declaration.h"
#include "report/TReport.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include <QFile>
#include <QTemporaryDir>

#include <initializer_list>
#include <utility>
#include <variant>

namespace fixture {

using FieldValue = std::variant<const char*, int, double>;

// Appends and posts one row; texts are given in UTF-8 and stored as Windows-1252.
inline void addRow(store::TvdqMemTable& table, std::initializer_list<std::pair<const char*, FieldValue>> fields)
{
    table.append();
    for (const auto& [name, value] : fields) {
        store::TField f = table.fieldByName(name);
        if (const auto* text = std::get_if<const char*>(&value))
            f.setAsString(report::toCp1252(QString::fromUtf8(*text)));
        else if (const auto* i = std::get_if<int>(&value))
            f.setAsInteger(*i);
        else
            f.setAsDateTime(std::get<double>(value));
    }
    table.post();
}

struct Bound {
    store::TvdqMemTable TabellaImpresa{"TabellaImpresa", store::impresaFields()};
    store::TvdqMemTable TabellaClienti{"TabellaClienti", store::clientiFields()};
    TReportDataSet ReportImpresa{QStringLiteral("ReportImpresa"), &TabellaImpresa};
    TReportDataSet ReportClienti{QStringLiteral("ReportClienti"), &TabellaClienti};
    TReport Report;
    QStringList errors;
    QTemporaryDir dir;

    Bound()
    {
        report::bindDeclaration(Report, ReportClienti, ReportImpresa);
        Report.onError = [this](const QString& message) { errors << message; };
    }

    // Writes the template text to a file and loads it.
    void load(const QByteArray& xml, const char* fileName = "t.frf")
    {
        const QString path = dir.filePath(QString::fromLatin1(fileName));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size())
            qFatal("cannot write %s", qPrintable(path));
        f.close();
        Report.LoadFromFile(path);
    }
};

} // namespace fixture
