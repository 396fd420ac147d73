#include "ui/DateEdit.h"

#include "ui/TextBox.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace ui {

TDateEdit::TDateEdit(QWidget* parent, const ui::DateLayout& layout)
    : QLineEdit(parent)
    , layout_(layout)
    , today_([] { return QDate::currentDate(); })
    , button_(new QToolButton(this))
{
    setInputMask(layout_.inputMask());

    button_->setObjectName(QStringLiteral("BtnCalendario"));
    button_->setArrowType(Qt::DownArrow);
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setAccessibleName(tr("Apri il calendario"));
    connect(button_, &QToolButton::clicked, this, [this] { showCalendar(); });
    connect(this, &QLineEdit::textEdited, this, [this] { corrected_ = false; });

    const int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2;
    setTextMargins(0, 0, width, 0);
    setDate(QDate());
}

void TDateEdit::setLayout(const ui::DateLayout& layout)
{
    const QDate shown = date();
    const bool kept = !keptText_.isNull() && displayText() == keptText_;
    layout_ = layout;
    setInputMask(layout_.inputMask());
    setText(layout_.format(shown));
    keptText_ = kept ? displayText() : QString();
}

void TDateEdit::setTodayProvider(std::function<QDate()> today)
{
    today_ = std::move(today);
}

QDate TDateEdit::today() const
{
    return today_();
}

void TDateEdit::setDate(const QDate& date)
{
    keptText_.clear();
    QDate shown = date;
    if (!shown.isValid() || shown.year() < 1 || shown.year() > 9999 || ui::dayNumberOf(shown) == 0.0) {
        if (!DefaultToday) {
            clear();
            return;
        }
        shown = today();
    }
    setText(layout_.format(shown));
}

void TDateEdit::setDayNumber(double dayNumber)
{
    const QDate stored = ui::dateOfDayNumber(dayNumber);
    if (DefaultToday)
        setText(layout_.format(ui::dateToShow(dayNumber, today())));
    else
        setDate(stored);
    // Today standing in for an empty or impossible value is not the stored value.
    const bool shownAsStored = dayNumber != 0.0 && stored.isValid() && date() == stored;
    keptText_ = shownAsStored ? displayText() : QString();
    keptDayNumber_ = dayNumber;
}

QDate TDateEdit::date() const
{
    // displayText keeps the blanks in place; text() would close them up.
    return ui::readDate(displayText(), layout_, today());
}

double TDateEdit::dayNumber() const
{
    if (!keptText_.isNull() && displayText() == keptText_)
        return keptDayNumber_;
    return ui::dayNumberOf(date());
}

bool TDateEdit::showDateAsRead()
{
    const QString text = displayText();
    if (!keptText_.isNull() && text == keptText_)
        return true;   // the stored value, time of day and all
    if (const std::optional<QDate> read = ui::readableDate(text, layout_, today())) {
        setText(layout_.format(*read));
        return true;
    }
    if (!std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
        return true;   // a blank box: the empty date, shown as the rule shows it
    setDate(today());
    corrected_ = true;
    showCorrectionNote();
    return false;
}

void TDateEdit::showCorrectionNote()
{
    const QString text = QStringLiteral("data non valida: registrata come oggi, %1").arg(layout_.format(today()));
    setAccessibleDescription(text);   // told to screen readers too
    showNote(this, note_, text, QStringLiteral("NotaCasella"));
}

bool TDateEdit::confirmDate()
{
    showDateAsRead();
    if (!std::exchange(corrected_, false))
        return true;
    setFocus();
    showCorrectionNote();
    return false;
}

void TDateEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Not while the calendar, a child window, has the keyboard.
    if (event->reason() != Qt::PopupFocusReason)
        showDateAsRead();
}

QCalendarWidget* TDateEdit::calendar()
{
    // Built on first use: a month calendar costs more at start-up than the whole dialog.
    if (calendar_)
        return calendar_;
    calendar_ = new QCalendarWidget(this);
    // A child with the Popup flag is still a window of its own; its parent only ties its life.
    calendar_->setWindowFlags(Qt::Popup);
    calendar_->setObjectName(QStringLiteral("Calendario"));
    calendar_->setFirstDayOfWeek(Qt::Monday);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar_->setGridVisible(false);
    QTextCharFormat weekday;
    weekday.setForeground(palette().color(QPalette::Text));
    calendar_->setWeekdayTextFormat(Qt::Saturday, weekday);
    QTextCharFormat sunday;
    sunday.setForeground(Qt::red);
    calendar_->setWeekdayTextFormat(Qt::Sunday, sunday);
    connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate day) { takeCalendarDay(day); });
    connect(calendar_, &QCalendarWidget::activated, this, [this](QDate day) { takeCalendarDay(day); });
    calendar_->installEventFilter(this);
    if (auto* view = calendar_->findChild<QTableView*>())
        view->installEventFilter(this);
    return calendar_;
}

void TDateEdit::showCalendar()
{
    calendar();
    if (calendar_->isVisible())
        return;
    calendar_->setSelectedDate(date());
    calendar_->setFont(font());   // a window of its own does not inherit the dialog's font
    calendar_->adjustSize();
    const QSize size = calendar_->sizeHint();
    QPoint below = mapToGlobal(QPoint(width() - size.width(), height()));
    if (below.x() < mapToGlobal(QPoint(0, 0)).x())
        below.setX(mapToGlobal(QPoint(0, 0)).x());
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        if (below.y() + size.height() > area.bottom())
            below.setY(mapToGlobal(QPoint(0, 0)).y() - size.height());
        below.setX(qBound(area.left(), below.x(), qMax(area.left(), area.right() - size.width())));
    }
    calendar_->move(below);
    calendar_->resize(size);
    calendar_->show();
    // Mapping an existing window again keeps its old stacking place: bring it to the top.
    calendar_->raise();
    calendar_->setFocus(Qt::PopupFocusReason);
}

void TDateEdit::hideCalendar()
{
    if (calendar_)
        calendar_->hide();
    setFocus(Qt::PopupFocusReason);
}

void TDateEdit::takeCalendarDay(const QDate& day)
{
    setDate(day);
    hideCalendar();
}

void TDateEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) {
        showCalendar();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TDateEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2;
    button_->setGeometry(width() - frame - w, frame, w, height() - 2 * frame);
}

void TDateEdit::hideEvent(QHideEvent* event)
{
    // The calendar is a window of its own: left open, it would stay on screen without its
    // dialog and take the next click.
    if (calendar_ && calendar_->isVisible())
        calendar_->hide();
    QLineEdit::hideEvent(event);
}

bool TDateEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            hideCalendar();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            takeCalendarDay(calendar_->selectedDate());
            return true;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

} // namespace ui
