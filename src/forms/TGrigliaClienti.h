#pragma once

#include <QTableView>

class QKeyEvent;
class QMouseEvent;

// The grid: whole-row selection, no editing, the keyboard moves of the customer list, Enter
// handed to the window, Ctrl+Delete asking before it deletes.
class TGrigliaClienti : public QTableView {
    Q_OBJECT
public:
    explicit TGrigliaClienti(QWidget* parent = nullptr);

signals:
    void enterPressed();
    void deleteRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Only the left button picks a row: another would move the row without refilling the boxes.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void moveToRow(int row);
    int visibleRows() const;
    int firstVisibleRow() const;
    int lastVisibleRow() const;
};
