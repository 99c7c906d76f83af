/*
 * Wraps a Qt table widget as a string grid addressed column first, with its own count of leading
 * fixed rows and columns that sit inside the cell space. Every change of size or of the fixed
 * counts runs RefreshCells. That call gives each cell an item, styles it either as a disabled
 * heading or as a selectable cell, and then moves the current cell off any fixed cell. The mouse
 * handlers share the FPressed flag, so a release raises Click only after a press this grid has
 * seen, and a double click raises DblClick with no Click after it.
 */
#include "StringGrid.h"

#include <QHeaderView>
#include <QMouseEvent>

#include <algorithm>

namespace vexa {

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent)
{
    // The fixed row and column are cells of the grid, so Qt's own headers stay hidden.
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setShowGrid(true);
    setWordWrap(false);
    // Long texts are cut at the cell edge, as a string grid draws them.
    setTextElideMode(Qt::ElideNone);
}

void TStringGrid::SetColCount(int Value)
{
    // Negative counts become zero. RefreshCells then styles every cell again, including those of
    // any new columns.
    setColumnCount(std::max(Value, 0));
    RefreshCells();
}

void TStringGrid::SetRowCount(int Value)
{
    setRowCount(std::max(Value, 0));
    RefreshCells();
}

void TStringGrid::SetFixedCols(int Value)
{
    // Only the stored count changes here; RefreshCells does the restyling. For example, going from
    // 1 to 2 fixed columns makes column 1 a heading, and a current cell there moves to column 2,
    // row FixedRows, if the grid has such a cell.
    FFixedCols = std::max(Value, 0);
    RefreshCells();
}

void TStringGrid::SetFixedRows(int Value)
{
    FFixedRows = std::max(Value, 0);
    RefreshCells();
}

void TStringGrid::SetDefaultColWidth(int Value)
{
    // The default size covers columns added later, and the loop resizes the existing ones, so the
    // width holds whether it is set before or after SetColCount.
    horizontalHeader()->setDefaultSectionSize(Value);
    for (int c = 0; c < columnCount(); ++c) setColumnWidth(c, Value);
}

void TStringGrid::SetDefaultRowHeight(int Value)
{
    verticalHeader()->setDefaultSectionSize(Value);
    for (int r = 0; r < rowCount(); ++r) setRowHeight(r, Value);
}

void TStringGrid::FitColumnsToFixedRows()
{
    // Only rows below both FFixedRows and the row count are measured, using Qt's size hint for
    // that cell. A column only grows: a width of 64 with a heading needing 80 becomes 80, while a
    // width of 100 stays 100.
    for (int c = 0; c < columnCount(); ++c)
        for (int r = 0; r < std::min(FFixedRows, rowCount()); ++r) {
            const int needed = sizeHintForIndex(model()->index(r, c)).width();
            if (needed > columnWidth(c)) setColumnWidth(c, needed);
        }
}

QString TStringGrid::Cells(int ACol, int ARow) const
{
    // item() takes the row first, so the arguments swap here. A position with no item yields an
    // empty string.
    const QTableWidgetItem* cell = item(ARow, ACol);
    return cell != nullptr ? cell->text() : QString();
}

void TStringGrid::SetCells(int ACol, int ARow, const QString& Text)
{
    // The bounds check keeps item() below from returning null. RefreshCell first makes sure the
    // item exists and has the fixed or ordinary look.
    if (ACol < 0 || ACol >= columnCount() || ARow < 0 || ARow >= rowCount()) return;
    RefreshCell(ACol, ARow);
    item(ARow, ACol)->setText(Text);
}

void TStringGrid::FocusCell(int ACol, int ARow)
{
    if (ACol < 0 || ACol >= columnCount() || ARow < 0 || ARow >= rowCount() || IsFixed(ACol, ARow)) return;
    setCurrentCell(ARow, ACol);
}

QRect TStringGrid::CellRect(int ACol, int ARow) const
{
    // setCurrentCell and visualRect take the row first, unlike this class's own (column, row)
    // order.
    return visualRect(model()->index(ARow, ACol));
}

void TStringGrid::RefreshCells()
{
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c) RefreshCell(c, r);
    // This runs only when there is no current column or the current cell now lies in the fixed
    // area, and only if a non-fixed cell exists. The first non-fixed cell is then made current: a
    // 5x5 grid with one fixed row and one fixed column picks column 1, row 1.
    if ((currentColumn() < 0 || IsFixed(currentColumn(), currentRow())) && columnCount() > FFixedCols &&
        rowCount() > FFixedRows)
        setCurrentCell(FFixedRows, FFixedCols);
}

void TStringGrid::RefreshCell(int ACol, int ARow)
{
    QTableWidgetItem* cell = item(ARow, ACol);
    // Cells made by setRowCount or setColumnCount have no item until here. setItem gives the table
    // ownership of the new item.
    if (cell == nullptr) {
        cell = new QTableWidgetItem();
        setItem(ARow, ACol, cell);
    }
    if (IsFixed(ACol, ARow)) {
        // Disabled, so that neither the mouse nor the keys make it current; painted as a heading.
        cell->setFlags(Qt::NoItemFlags);
        // Colours are copied from the palette as it is at refresh time.
        cell->setBackground(palette().button());
        cell->setForeground(palette().buttonText());
    } else {
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Clearing the roles, rather than setting colours, lets a cell that was fixed go back to
        // the view's default look.
        cell->setData(Qt::BackgroundRole, QVariant());
        cell->setData(Qt::ForegroundRole, QVariant());
    }
}

void TStringGrid::mousePressEvent(QMouseEvent* event)
{
    // Marks that the press reached this grid. A release without it, such as the one ending a
    // double click, raises nothing.
    FPressed = true;
    QTableWidget::mousePressEvent(event);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent* event)
{
    QTableWidget::mouseReleaseEvent(event);
    // The flag is read before it is cleared, so each press gives at most one Click. The base
    // handler runs first, so selection and the current cell are already updated when Click is
    // raised.
    const bool click = FPressed && event->button() == Qt::LeftButton;
    FPressed = false;
    if (click) emit Click();
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableWidget::mouseDoubleClickEvent(event);
    // The release that ends a double click is no click of its own (the base may have passed
    // the event on as a press).
    FPressed = false;
    if (event->button() == Qt::LeftButton) emit DblClick();
}

}  // namespace vexa
