// A grid of text cells addressed as (column, row) with fixed leading rows and columns that are
// part of the cell space, as the design-time dialogs lay out their tables.
#pragma once

#include <QTableWidget>

#include "ComponentStack.h"
#include "PackageExport.h"

namespace vexa {

/// String grid: cell (0, 0) is the top-left cell, fixed cells included. Fixed cells are drawn as
/// headings and never become the current cell. Cells cannot be typed into. Click is raised when
/// a mouse button is released after a single press, DblClick on a double click (no Click follows
/// it).
class VEXA_PACKAGE_API TStringGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit TStringGrid(QWidget* parent = nullptr);

    int ColCount() const { return columnCount(); }
    /// Sets the number of columns; cells of removed columns are lost.
    void SetColCount(int Value);
    int RowCount() const { return rowCount(); }
    /// Sets the number of rows; cells of removed rows are lost.
    void SetRowCount(int Value);
    int FixedCols() const { return FFixedCols; }
    void SetFixedCols(int Value);
    int FixedRows() const { return FFixedRows; }
    void SetFixedRows(int Value);
    /// Width of every column and height of every row, in pixels.
    void SetDefaultColWidth(int Value);
    void SetDefaultRowHeight(int Value);

    /// Widens every column whose text in a fixed row is wider than the column; never narrows one.
    void FitColumnsToFixedRows();

    /// Text of a cell; empty outside the grid.
    QString Cells(int ACol, int ARow) const;
    /// Sets the text of a cell; a cell outside the grid is ignored.
    void SetCells(int ACol, int ARow, const QString& Text);

    /// Column and row of the current cell; -1 when there is none.
    int Col() const { return currentColumn(); }
    int Row() const { return currentRow(); }
    /// Makes a non-fixed cell current; fixed cells and cells outside the grid are ignored.
    void FocusCell(int ACol, int ARow);
    /// Rectangle of a cell in the coordinates of the grid's viewport.
    QRect CellRect(int ACol, int ARow) const;

signals:
    void Click();
    void DblClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool IsFixed(int ACol, int ARow) const { return ACol < FFixedCols || ARow < FFixedRows; }
    /// Gives every cell an item with the flags and look of a fixed or an ordinary cell.
    void RefreshCells();
    void RefreshCell(int ACol, int ARow);

    int FFixedCols = 1;
    int FFixedRows = 1;
    bool FPressed = false;
};

}  // namespace vexa
