#pragma once

#include "report/PreparedReport.h"

#include <QRectF>

class QPainter;

namespace report {

// Paints one prepared page scaled into target (device coordinates of the painter), keeping
// the page's proportions as given by target. Text is drawn as text, so a PDF keeps it
// searchable and the preview stays sharp at every zoom.
void paintPage(QPainter& painter, const PreparedPage& page, const QRectF& target);

} // namespace report
