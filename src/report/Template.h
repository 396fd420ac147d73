#pragma once

// A report template as read from its file: variables, and pages of bands holding objects.
// Measures in millimetres; an object's position is relative to its band's top-left corner,
// which lies on the page's left margin.

#include "report/PreparedReport.h"
#include "report/TextLayout.h"

#include <QImage>
#include <QLineF>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <variant>
#include <vector>

namespace report {

struct TextObject {
    TextItem look;          // box relative to the band; text holds the bracketed names unresolved
    FitMode fit = FitMode::Shrink;
    double minSize = defaultMinPointSize;   // points: the smallest size the text may shrink to
};

struct LineObject {
    LineItem look;
};

struct RectObject {
    RectItem look;
};

struct ImageObject {
    ImageItem look;
};

using TemplateObject = std::variant<TextObject, LineObject, RectObject, ImageObject>;

enum class BandKind { ReportTitle, PageHeader, MasterData, PageFooter, ReportSummary };

QString bandKindName(BandKind kind);   // as written in the file: "MasterData", ...

struct Band {
    BandKind kind = BandKind::MasterData;
    double height = 0;
    QString dataSet;        // master data only: "" means the report's main data set
    bool newPage = false;   // master data only: each row after the first starts a new page
    std::vector<TemplateObject> objects;
};

struct TemplateVariable {
    enum class Kind { Empty, Value, Field, Expression };
    QString name;
    Kind kind = Kind::Empty;
    QString text;           // the value, the field reference or the expression
};

struct TemplatePage {
    QSizeF sizeMm{210, 297};       // as the sheet lies: width, height after orientation
    QMarginsF marginsMm{10, 10, 10, 10};
    std::vector<Band> bands;
};

struct Template {
    std::vector<TemplateVariable> variables;
    std::vector<TemplatePage> pages;
};

} // namespace report
