#pragma once

// The report engine: a template read from a file, data sets over the tables, and a build that
// turns them into prepared pages.

#include "report/PreparedReport.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace store {
class TvdqMemTable;
}

namespace report {

struct Template;

// The progress window shown while a report is built.
class BuildProgress {
public:
    virtual ~BuildProgress() = default;
    virtual bool pageDone(int pagesSoFar) = 0;   // false: the user cancelled; the build stops after this step
    // Asked often while a page is being filled (for every object and variable), so that a
    // cancel is seen inside one long page too; false: the user cancelled. Must be cheap.
    virtual bool stillWanted() { return true; }
};

} // namespace report

// A data set the report runs over: a named walk through a table's rows.
class TReportDataSet {
public:
    TReportDataSet() = default;
    TReportDataSet(QString name, store::TvdqMemTable* table) : Name(std::move(name)), DataSet(table) {}

    QString Name;                            // "ReportClienti", "ReportImpresa": what a band names
    store::TvdqMemTable* DataSet = nullptr;

    // The walk: opens the table when it is closed, then first, next until the end mark.
    void First();
    void Next();
    bool Eof() const;
};

class TReport {
public:
    TReport();
    ~TReport();
    TReport(const TReport&) = delete;
    TReport& operator=(const TReport&) = delete;

    QString Name = QStringLiteral("Report");        // names the report in build errors
    QString Title;                                  // "Dichiarazione"
    TReportDataSet* Dataset = nullptr;              // main data set (ReportClienti)
    std::function<void(const QString& ParName, QVariant& ParValue)> OnGetValue;

    // Data sets a band may name, besides the main one (ReportImpresa). Not owned.
    void addDataSet(TReportDataSet* dataSet);

    void LoadFromFile(const QString& path);         // throws "Cannot open file %s"
    void setTemplate(report::Template tmpl);        // a template read elsewhere, in place of a file
    bool PrepareReport();                           // builds the prepared pages; false on error (reported through onError)
    void ShowReport();                              // PrepareReport, then ShowPreparedReport when pages exist
    void ShowPreparedReport();                      // calls `previewer` if set

    const report::PreparedReport& preparedReport() const;
    void setPreparedReport(report::PreparedReport pages);

    std::function<std::unique_ptr<report::BuildProgress>()> progressFactory;
    std::function<void(TReport&)> previewer;
    // Names a page after the main data set's row that starts it ("42 ROSSI MARIO"): what the
    // preview proposes as the file name of that page alone. Asked during the build.
    std::function<QString()> pageName;
    std::function<void(const QString& message)> onError;   // the engine's error box

    // The pages of the template loaded last (0 when none is loaded).
    int templatePageCount() const;

private:
    void fail(const QString& message);

    std::unique_ptr<report::Template> template_;
    std::vector<TReportDataSet*> dataSets_;
    report::PreparedReport prepared_;
};
