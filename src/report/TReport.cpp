#include "report/TReport.h"

#include "store/TvdqMemTable.h"

#include <QFile>

#include <stdexcept>

namespace report {
struct Template {
    QString path;
};
} // namespace report

void TReportDataSet::First()
{
    if (DataSet)
        DataSet->first();
}

void TReportDataSet::Next()
{
    if (DataSet)
        DataSet->next();
}

bool TReportDataSet::Eof() const
{
    return !DataSet || DataSet->eof();
}

TReport::TReport() = default;
TReport::~TReport() = default;

void TReport::addDataSet(TReportDataSet* dataSet)
{
    dataSets_.push_back(dataSet);
}

void TReport::LoadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open file %1").arg(path).toStdString());
    template_ = std::make_unique<report::Template>();
    template_->path = path;
}

bool TReport::PrepareReport()
{
    // The build comes with the template reader.
    prepared_ = {};
    prepared_.title = Title;
    return false;
}

void TReport::ShowReport()
{
    if (PrepareReport() && !prepared_.pages.empty())
        ShowPreparedReport();
}

void TReport::ShowPreparedReport()
{
    if (previewer)
        previewer(*this);
}

const report::PreparedReport& TReport::preparedReport() const
{
    return prepared_;
}

void TReport::setPreparedReport(report::PreparedReport pages)
{
    prepared_ = std::move(pages);
}

void TReport::fail(const QString& message)
{
    lastError_ = message;
    if (onError)
        onError(message);
}
