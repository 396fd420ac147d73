#pragma once

// A user's clicks and typing, as the window tests drive them.

#include <QAbstractButton>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

inline void click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces the box's text as a user does: select all, delete, type (from the start, which a
// box with an input mask needs).
inline void typeInto(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    edit->home(false);
    QTest::keyClicks(edit, text);
}

// A click in the middle of a cell of the grid's row.
inline void clickRow(QTableView* grid, int row, int column = 1)
{
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}
