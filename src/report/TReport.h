#pragma once

// The report engine: a template read from a file, data sets over the tables, and a build that
// turns them into prepared pages.

#include "report/PageSource.h"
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
    bool PrepareReport();                           // builds every page now; false on error (reported through onError)
    // Readies the pages to be built as they are needed, building only the one the preview opens
    // on: the page of the main data set's current row. Where the template's pages cannot be
    // told from the rows before they are built (more than one page or master band, a title or a
    // summary), this is PrepareReport. False on error (reported through onError).
    bool PreparePages();
    void ShowReport();                              // PreparePages, then ShowPreparedReport when pages exist
    void ShowPreparedReport();                      // calls `previewer` if set

    // The pages of the last preparation: built already, or built when first asked for. A build
    // error met later is reported through onError as any other.
    report::PageSource& pages();
    // The page the preview opens on (0-based).
    int startPage() const { return startPage_; }
    // True when the last preparation builds its pages as they are needed.
    bool pagesOnDemand() const;

    // The pages of the last PrepareReport (empty after PreparePages when it builds on demand).
    const report::PreparedReport& preparedReport() const;
    void setPreparedReport(report::PreparedReport pages);

    std::function<std::unique_ptr<report::BuildProgress>()> progressFactory;
    std::function<void(TReport&)> previewer;
    // Names a page after the main data set's row that starts it ("42 ROSSI MARIO"): what the
    // preview proposes as the file name of that page alone. Asked during the build.
    std::function<QString()> pageName;
    // The place of the declaration that starts a page (the customer's Loco): where a signature
    // of that page says it was made. Asked during the build.
    std::function<QString()> pagePlace;
    std::function<void(const QString& message)> onError;   // the engine's error box

    // The pages of the template loaded last (0 when none is loaded).
    int templatePageCount() const;

private:
    void fail(const QString& message);
    std::vector<TReportDataSet*> allDataSets() const;

    std::unique_ptr<report::Template> template_;
    QString templatePath_;      // the file the template was read from, and its bytes, while
    QByteArray templateBytes_;  // reading them again would give the same template
    std::vector<TReportDataSet*> dataSets_;
    report::PreparedReport prepared_;
    std::unique_ptr<report::PageSource> pages_;
    int startPage_ = 0;
};
