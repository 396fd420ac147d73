#pragma once

// The date box: a masked edit in the system's short date layout with a button that drops
// down a month calendar (also Alt+Down). Its value is read from the text by ui::readDate.

#include "ui/DateRules.h"

#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <functional>

class QCalendarWidget;
class QToolButton;

namespace ui {

class TDateEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDateEdit(QWidget* parent = nullptr, const ui::DateLayout& layout = ui::systemLayout());

    // With DefaultToday set, an empty or invalid date shows (and reads as) today.
    bool DefaultToday = true;

    const ui::DateLayout& layout() const { return layout_; }
    // Another layout (tests of other systems' settings); the date shown stays.
    void setLayout(const ui::DateLayout& layout);

    // Setting rule: an invalid date, or the empty day number 0, shows today.
    void setDate(const QDate& date);
    // A stored day number: while the box shows it unchanged, dayNumber() gives it back exactly,
    // time of day included.
    void setDayNumber(double dayNumber);
    // Reading rule: the date the text stands for, today when it cannot be read.
    QDate date() const;
    double dayNumber() const;

    // Where "today" comes from; tests fix it.
    void setTodayProvider(std::function<QDate()> today);
    QDate today() const;

    // Shows the date the text stands for as it is stored ("1/1/30" as 01/01/2030). A text with
    // digits that is no date (31/02/2026) shows today, the date that is stored for it, with a
    // note saying so; returns false then.
    bool showDateAsRead();
    // For a confirmation: true when the box holds what will be stored. False once after a text
    // that was no date became today, with the note shown again, so that the user sees the date
    // before it is stored.
    bool confirmDate();

    void showCalendar();
    void hideCalendar();
    QCalendarWidget* calendar();   // built on first use
    QToolButton* button() const { return button_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeCalendarDay(const QDate& day);
    void showCorrectionNote();

    ui::DateLayout layout_;
    std::function<QDate()> today_;
    QToolButton* button_;
    QCalendarWidget* calendar_ = nullptr;
    // The stored value set last and the text that showed it.
    double keptDayNumber_ = 0;
    QString keptText_;
    QPointer<QLabel> note_;
    bool corrected_ = false;   // the text became today, and the user has not typed since
};

} // namespace ui
