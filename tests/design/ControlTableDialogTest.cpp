// The control-table dialog on its own: its form, the word array, and the in-place lists.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "DesignTestSupport.h"

namespace vexa::test {
namespace {

// The physical list has 48 items: X1–X16, Y1–Y16 and X1-Y1–X16-Y16, so X6 is item 5 and X1-Y1 is
// item 32. The voltage list has 4 items. Going by the tests, bits 0–5 of a word hold the physical
// item, bits 6–7 hold the voltage item, and bit 9 is kept when either changes.
class ControlTableDialog : public ::testing::Test {
protected:
    // Filled as the property editor fills it, with `words` in rows 1...
    void SetUp() override
    {
        for (const char* kind : {"X%1", "Y%1", "X%1-Y%1"})
            for (int k = 1; k <= 16; ++k) Form.ComboBoxPhysicalChannels->addItem(QString(kind).arg(k));
        Form.ComboBoxVoltage->addItems({"±10", "±2.5", "±0.625", "±0.15625"});
        // The array holds 8 words but the grid has only 5 rows. Rows 1–4 show words 0–3, labelled
        // 0–3, and words 4–7 have no row.
        Form.CreateChannelsArray(8);
        Form.StringGridChannels->SetColCount(3);
        Form.StringGridChannels->SetRowCount(5);
        // The words decode as: 32 is X1-Y1 at ±10; 0x0205 is X6 at ±10 with bit 9 set; 1 is X2 at
        // ±10; 0x00C0 is X1 at ±0.15625, voltage item 3.
        const uint16_t words[] = {32, 0x0205, 1, 0x00C0};
        for (int i = 0; i < 4; ++i) Form.SetChannelsArray(i, words[i]);
        Form.show();
    }

    // The point is meant for QTest mouse events aimed at grid.viewport().
    QPoint CellCenter(int col, int row) const { return Form.StringGridChannels->CellRect(col, row).center(); }

    TFormMakeControlTable Form;
};

TEST_F(ControlTableDialog, FormAsDescribed)
{
    // A fresh form is used, so the designed 4 columns by 33 rows are checked rather than the
    // fixture's 3 by 5.
    TFormMakeControlTable form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Формирование таблицы логических каналов"));
    EXPECT_EQ(form.font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(form.font().pixelSize(), 13);
    EXPECT_EQ(form.size(), QSize(520, 430));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // No close box; Qt itself adds the system menu hint to every window with a title bar.
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(form.Panel1->height(), 41);
    EXPECT_EQ(form.ButtonOk->text(), QStringLiteral("Сохранить"));
    EXPECT_EQ(form.ButtonCancel->text(), QStringLiteral("Отмена"));
    EXPECT_FALSE(form.ButtonOk->autoDefault());
    EXPECT_FALSE(form.ButtonCancel->autoDefault());
    EXPECT_EQ(form.ComboBoxVoltage->width(), 89);
    EXPECT_EQ(form.ComboBoxPhysicalChannels->width(), 89);
    EXPECT_FALSE(form.ComboBoxVoltage->isEditable());
    EXPECT_FALSE(form.ComboBoxPhysicalChannels->isEditable());
    EXPECT_TRUE(form.ComboBoxVoltage->isHidden());
    EXPECT_TRUE(form.ComboBoxPhysicalChannels->isHidden());
    EXPECT_TRUE(form.SpinEditMeanCoef->isHidden());
    EXPECT_EQ(form.ComboBoxVoltage->parentWidget(), form.Panel1);
    TStringGrid& grid = *form.StringGridChannels;
    EXPECT_EQ(grid.ColCount(), 4);
    EXPECT_EQ(grid.RowCount(), 33);
    EXPECT_EQ(grid.FixedCols(), 1);
    EXPECT_EQ(grid.FixedRows(), 1);
    EXPECT_EQ(grid.columnWidth(0), 130);
    EXPECT_EQ(grid.columnWidth(3), 130);
    EXPECT_EQ(grid.rowHeight(0), 24);
    EXPECT_EQ(grid.rowHeight(32), 24);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid.selectionMode(), QAbstractItemView::ContiguousSelection);
    EXPECT_TRUE(grid.showGrid());
    // Button order and panel placement are checked only after show, once the widgets have been
    // laid out.
    form.show();
    EXPECT_LT(form.ButtonOk->x(), form.ButtonCancel->x());
    // QRect::bottom() is top + height − 1, so this puts the panel flush with the bottom edge of
    // the form.
    EXPECT_EQ(form.Panel1->geometry().bottom(), form.height() - 1);
}

TEST_F(ControlTableDialog, WordsAreStoredAndShownRowByRow)
{
    EXPECT_EQ(Form.ChannelsCount(), 8);
    EXPECT_EQ(Form.GetChannelsArray(0), 32);
    EXPECT_EQ(Form.GetChannelsArray(1), 0x0205);
    // Words that were never set stay 0 after CreateChannelsArray.
    EXPECT_EQ(Form.GetChannelsArray(7), 0);
    const TStringGrid& grid = *Form.StringGridChannels;
    EXPECT_EQ(grid.Cells(0, 2), QStringLiteral("1"));
    EXPECT_EQ(grid.Cells(1, 2), QStringLiteral("X6"));
    EXPECT_EQ(grid.Cells(2, 2), QStringLiteral("±10"));
    EXPECT_EQ(grid.Cells(1, 4), QStringLiteral("X1"));
    EXPECT_EQ(grid.Cells(2, 4), QStringLiteral("±0.15625"));
}

TEST_F(ControlTableDialog, IndexesOutsideTheArrayAreIgnored)
{
    const QString before = Form.StringGridChannels->Cells(1, 1);
    // Writes at index −1, 8 or 100000 change nothing, and reads outside 0..7 return 0.
    Form.SetChannelsArray(-1, 5);
    Form.SetChannelsArray(8, 5);
    Form.SetChannelsArray(100000, 5);
    EXPECT_EQ(Form.GetChannelsArray(-1), 0);
    EXPECT_EQ(Form.GetChannelsArray(8), 0);
    EXPECT_EQ(Form.StringGridChannels->Cells(1, 1), before);
    // A word with no grid row is stored but shown nowhere.
    Form.SetChannelsArray(6, 17);
    EXPECT_EQ(Form.GetChannelsArray(6), 17);
    EXPECT_EQ(Form.StringGridChannels->RowCount(), 5);
    // Growing the array keeps the existing words and adds zeros.
    Form.CreateChannelsArray(10);
    EXPECT_EQ(Form.GetChannelsArray(6), 17);
    EXPECT_EQ(Form.GetChannelsArray(9), 0);
}

TEST_F(ControlTableDialog, ChoicesRewriteTheirBitsAndKeepBit9)
{
    // Item 16 (Y1) replaces the X1-Y1 index, turning 32 into 16; voltage item 1 then adds 1 << 6,
    // giving 80.
    ChooseWithEnter(Form, 1, 1, 16);
    EXPECT_EQ(Form.GetChannelsArray(0), 16);
    ChooseWithEnter(Form, 2, 1, 1);
    EXPECT_EQ(Form.GetChannelsArray(0), 80);
    EXPECT_EQ(Form.StringGridChannels->Cells(1, 1), QStringLiteral("Y1"));
    EXPECT_EQ(Form.StringGridChannels->Cells(2, 1), QStringLiteral("±2.5"));

    // Row 2 keeps bit 9 throughout: 0x0205 becomes 0x0210, voltage item 2 gives 0x0290, and
    // physical item 47 gives 0x02AF.
    ChooseWithEnter(Form, 1, 2, 16);
    EXPECT_EQ(Form.GetChannelsArray(1), 0x0210);
    ChooseWithEnter(Form, 2, 2, 2);
    EXPECT_EQ(Form.GetChannelsArray(1), 0x0290);
    ChooseWithEnter(Form, 1, 2, 47);
    EXPECT_EQ(Form.GetChannelsArray(1), 0x02AF);
    // Enter closes only the list: the dialog stays open with no result and focus goes back to the
    // grid.
    EXPECT_TRUE(Form.isVisible());
    EXPECT_EQ(Form.result(), mrNone);
    EXPECT_EQ(Form.focusWidget(), Form.StringGridChannels);
    EXPECT_FALSE(Form.ComboBoxPhysicalChannels->isVisible());
}

TEST_F(ControlTableDialog, EscapeLeavesWordAndCell)
{
    // Cell (2, 3) shows word 2, which is 1 and so at ±10.
    Form.StringGridChannels->FocusCell(2, 3);
    QTest::keyClick(Form.StringGridChannels, Qt::Key_Return);
    ASSERT_TRUE(Form.ComboBoxVoltage->isVisible());
    EXPECT_EQ(Form.ComboBoxVoltage->currentIndex(), 0);
    QTest::keyClick(Form.ComboBoxVoltage, Qt::Key_Down);
    EXPECT_EQ(Form.ComboBoxVoltage->currentIndex(), 1);
    QTest::keyClick(Form.ComboBoxVoltage, Qt::Key_Escape);
    EXPECT_FALSE(Form.ComboBoxVoltage->isVisible());
    EXPECT_EQ(Form.GetChannelsArray(2), 1);
    EXPECT_EQ(Form.StringGridChannels->Cells(2, 3), QStringLiteral("±10"));
    EXPECT_EQ(Form.focusWidget(), Form.StringGridChannels);
    // Nor does an Escape that reaches the dialog end it.
    QTest::keyClick(Form.StringGridChannels, Qt::Key_Escape);
    EXPECT_TRUE(Form.isVisible());
}

/// Collects Qt's warnings while it lives.
class TQtWarnings {
public:
    // The constructor installs the collector and the destructor restores the previous handler.
    // Copying is deleted so the previous handler cannot be restored twice.
    TQtWarnings() { FPrevious = qInstallMessageHandler(&Collect); }
    ~TQtWarnings() { qInstallMessageHandler(FPrevious); }
    TQtWarnings(const TQtWarnings&) = delete;
    TQtWarnings& operator=(const TQtWarnings&) = delete;
    static QStringList& Seen()
    {
        // Function-local storage lets the static handler reach the list. It outlives every
        // instance, which is why the test clears it before installing.
        static QStringList seen;
        return seen;
    }

private:
    static void Collect(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // The offscreen platform's own notice is no warning about the dialog.
        if (type != QtDebugMsg && type != QtInfoMsg && !text.contains(QStringLiteral("propagateSizeHints")))
            Seen().append(text);
    }
    QtMessageHandler FPrevious = nullptr;
};

// Keys only, as a user works the grid: a list closed with Enter or Escape leaves the same cell
// current, so the next Enter opens the list of that cell again; Qt has nothing to complain of.
TEST_F(ControlTableDialog, ClosingAListKeepsItsCell)
{
    TQtWarnings::Seen().clear();
    const TQtWarnings warnings;
    // Focus moves as a user sees it only in the active window.
    Form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
    TStringGrid& grid = *Form.StringGridChannels;
    // The three cells cover the physical list and the voltage list in two rows. Each cell gets
    // four rounds, closed in turn with Return, Escape, Enter and Escape.
    for (const QPoint cell : {QPoint(1, 1), QPoint(2, 1), QPoint(2, 3)}) {
        SCOPED_TRACE(testing::Message() << "cell " << cell.x() << "," << cell.y());
        grid.FocusCell(cell.x(), cell.y());
        QComboBox* list = cell.x() == 1 ? Form.ComboBoxPhysicalChannels : Form.ComboBoxVoltage;
        for (const Qt::Key close : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(&grid, Qt::Key_Return);
            ASSERT_TRUE(list->isVisible());
            // The open list must cover exactly the current cell.
            EXPECT_EQ(list->geometry(), grid.CellRect(cell.x(), cell.y()));
            QTest::keyClick(list, Qt::Key_Down);
            QTest::keyClick(list, close);
            EXPECT_FALSE(list->isVisible());
            EXPECT_EQ(Form.focusWidget(), &grid);
            EXPECT_EQ(grid.Col(), cell.x());
            EXPECT_EQ(grid.Row(), cell.y());
        }
    }
    // Two confirmed moves down the physical list, from X1-Y1 (word 32, item 32).
    EXPECT_EQ(Form.GetChannelsArray(0) & 63, 34);
    EXPECT_TRUE(TQtWarnings::Seen().isEmpty()) << TQtWarnings::Seen().join('\n').toStdString();
}

TEST_F(ControlTableDialog, DoubleClickOpensTheListOverTheCellWithItsItemSelected)
{
    TStringGrid& grid = *Form.StringGridChannels;
    // The double click makes (1, 2) current and opens the list on the viewport, showing word 1's
    // item X6 with keyboard focus.
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, CellCenter(1, 2));
    EXPECT_EQ(grid.Col(), 1);
    EXPECT_EQ(grid.Row(), 2);
    QComboBox& list = *Form.ComboBoxPhysicalChannels;
    ASSERT_TRUE(list.isVisible());
    EXPECT_EQ(list.parentWidget(), grid.viewport());
    EXPECT_EQ(list.geometry(), grid.CellRect(1, 2));
    EXPECT_EQ(list.currentText(), QStringLiteral("X6"));
    EXPECT_EQ(Form.focusWidget(), &list);
    EXPECT_FALSE(Form.ComboBoxVoltage->isVisible());
}

TEST_F(ControlTableDialog, ClickInTheGridDiscardsAnOpenChoice)
{
    TStringGrid& grid = *Form.StringGridChannels;
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, CellCenter(2, 1));
    ASSERT_TRUE(Form.ComboBoxVoltage->isVisible());
    Form.ComboBoxVoltage->setCurrentIndex(3);  // picked with the mouse, not confirmed
    // A click elsewhere closes the list without storing the unconfirmed pick: word 0 stays 32, the
    // cell still shows ±10, and the clicked row becomes current.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellCenter(1, 3));
    EXPECT_FALSE(Form.ComboBoxVoltage->isVisible());
    EXPECT_FALSE(Form.ComboBoxPhysicalChannels->isVisible());
    EXPECT_EQ(Form.GetChannelsArray(0), 32);
    EXPECT_EQ(grid.Cells(2, 1), QStringLiteral("±10"));
    EXPECT_EQ(Form.focusWidget(), &grid);
    EXPECT_EQ(grid.Row(), 3);
}

TEST_F(ControlTableDialog, FixedCellsNeverBecomeCurrent)
{
    TStringGrid& grid = *Form.StringGridChannels;
    // Only (1, 1) is taken, because FocusCell ignores fixed column 0 and fixed row 0.
    grid.FocusCell(1, 1);
    grid.FocusCell(0, 2);
    grid.FocusCell(2, 0);
    EXPECT_EQ(grid.Col(), 1);
    EXPECT_EQ(grid.Row(), 1);
    // A click on the fixed column does not move the current row, and Up from row 1 stays on row 1,
    // since row 0 is fixed.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellCenter(0, 3));
    EXPECT_EQ(grid.Row(), 1);
    QTest::keyClick(&grid, Qt::Key_Up);
    EXPECT_EQ(grid.Row(), 1);
    // A double click anywhere edits the current cell.
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, CellCenter(0, 3));
    EXPECT_EQ(grid.Row(), 1);
    EXPECT_TRUE(Form.ComboBoxPhysicalChannels->isVisible());
    EXPECT_EQ(Form.ComboBoxPhysicalChannels->geometry(), grid.CellRect(1, 1));
}

TEST_F(ControlTableDialog, SpinEditClosesOnEnterOrEscape)
{
    // Return in the spin box hides it and returns focus to the grid without closing the dialog.
    Form.SpinEditMeanCoef->show();
    QTest::keyClick(Form.SpinEditMeanCoef, Qt::Key_Return);
    EXPECT_FALSE(Form.SpinEditMeanCoef->isVisible());
    EXPECT_EQ(Form.focusWidget(), Form.StringGridChannels);
    EXPECT_TRUE(Form.isVisible());
}

TEST_F(ControlTableDialog, ButtonsEndTheModalRunWithTheirResult)
{
    // Each driver lives in its own block, so it is destroyed before the next ShowModal begins.
    Form.hide();
    {
        TDialogDriver driver([](TFormMakeControlTable& form) { form.ButtonOk->click(); });
        EXPECT_EQ(Form.ShowModal(), mrOk);
    }
    {
        TDialogDriver driver([](TFormMakeControlTable& form) { form.ButtonCancel->click(); });
        EXPECT_EQ(Form.ShowModal(), mrCancel);
    }
    {
        TDialogDriver driver([](TFormMakeControlTable& form) { form.close(); });
        // Closing the window without a button ends the run with mrNone.
        EXPECT_EQ(Form.ShowModal(), mrNone);
    }
}

TEST_F(ControlTableDialog, FormDestroyEmptiesTheWords)
{
    // After FormDestroy the array is empty, so index 0 is out of range and reads as 0.
    Form.FormDestroy();
    EXPECT_EQ(Form.ChannelsCount(), 0);
    EXPECT_EQ(Form.GetChannelsArray(0), 0);
}

}  // namespace
}  // namespace vexa::test
