// The control-table property editor: what Edit shows, and what it writes back on each way out
// of the dialog.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "DesignTestSupport.h"
#include "PropertyEditorsUnit.h"
#include "SysUtils.h"

namespace vexa::test {
namespace {

// Each test builds a TE140Fixture, opens the dialog through Edit with scripted steps, then
// compares the ADC's words and Designer.Count with what that way out of the dialog should leave.
class ControlTableEditor : public ::testing::Test {
protected:
    // Runs Edit of the registered editor on `adc` while `steps` play on the dialog.
    void Edit(TE140ADCProperty& adc, const std::function<void(TFormMakeControlTable&)>& steps)
    {
        // The editor is looked up in the registry with the fixture's ADC as the only selected
        // object and the ControlTable entry as the property; ASSERT_TRUE returns from Edit at once
        // if no editor is registered for it.
        auto editor = TDesignRegistry::Instance().CreatePropertyEditor(&Designer, {&adc}, Prop(adc, "ControlTable"));
        ASSERT_TRUE(editor);
        // The driver starts its polling timer in its constructor, so it has to exist before Edit
        // blocks in the modal dialog; constructed afterwards, its steps would never run.
        TDialogDriver driver(steps);
        editor->Edit();
        // False means the dialog never became the active modal widget while Edit ran, so the steps
        // were never played.
        EXPECT_TRUE(driver.Shown());
    }

    // Reads ControlTableLength words one by one, so a test can compare the whole table before and
    // after the dialog, including words the dialog does not show.
    static std::vector<uint32_t> Words(const TE140ADCProperty& adc)
    {
        std::vector<uint32_t> words;
        for (int i = 0; i < adc.ControlTableLength(); ++i) words.push_back(adc.ControlTableArray(i));
        return words;
    }

    // Resets the separator with '\0' after each test, so a '.' or ',' set by one test does not
    // carry over to the next.
    void TearDown() override { SetDecimalSeparator('\0'); }

    // Each test expects 1 after OK and 0 after Cancel or any other close.
    TCountingDesigner Designer;
};

// With a count of 2 the grid has one header row and two data rows. Word 32 is item 32 of the input
// list (X1-Y1) and word 1 is item 1 (X2); both have zero range bits, so both show the first range,
// ±10.
TEST_F(ControlTableEditor, ShowsTheStoredTableOfTheTestProgram)
{
    SetDecimalSeparator('.');
    TE140Fixture f("32;1;", 2);
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        TStringGrid& grid = *form.StringGridChannels;
        EXPECT_EQ(grid.RowCount(), 3);
        EXPECT_EQ(grid.ColCount(), 3);
        EXPECT_EQ(grid.Cells(0, 0), QStringLiteral("№ логич. канала"));
        EXPECT_EQ(grid.Cells(1, 0), QStringLiteral("Физический канал"));
        EXPECT_EQ(grid.Cells(2, 0), QStringLiteral("Диапазон измерений"));
        EXPECT_EQ(grid.Cells(0, 1), QStringLiteral("0"));
        EXPECT_EQ(grid.Cells(1, 1), QStringLiteral("X1-Y1"));
        EXPECT_EQ(grid.Cells(2, 1), QStringLiteral("±10"));
        EXPECT_EQ(grid.Cells(0, 2), QStringLiteral("1"));
        EXPECT_EQ(grid.Cells(1, 2), QStringLiteral("X2"));
        EXPECT_EQ(grid.Cells(2, 2), QStringLiteral("±10"));
        // The dialog keeps all 128 words whatever the logical channel count is.
        EXPECT_EQ(form.ChannelsCount(), 128);
        EXPECT_EQ(form.GetChannelsArray(0), 32);
        EXPECT_EQ(form.GetChannelsArray(1), 1);
        QComboBox& inputs = *form.ComboBoxPhysicalChannels;
        // 48 inputs: X1..X16 at 0..15, Y1..Y16 at 16..31 and the pairs X1-Y1..X16-Y16 at 32..47,
        // so a word's input bits index this list directly.
        ASSERT_EQ(inputs.count(), 48);
        EXPECT_EQ(inputs.itemText(0), QStringLiteral("X1"));
        EXPECT_EQ(inputs.itemText(15), QStringLiteral("X16"));
        EXPECT_EQ(inputs.itemText(16), QStringLiteral("Y1"));
        EXPECT_EQ(inputs.itemText(32), QStringLiteral("X1-Y1"));
        EXPECT_EQ(inputs.itemText(47), QStringLiteral("X16-Y16"));
        QComboBox& ranges = *form.ComboBoxVoltage;
        ASSERT_EQ(ranges.count(), 4);
        EXPECT_EQ(ranges.itemText(0), QStringLiteral("±10"));
        EXPECT_EQ(ranges.itemText(1), QStringLiteral("±2.5"));
        EXPECT_EQ(ranges.itemText(2), QStringLiteral("±0.625"));
        EXPECT_EQ(ranges.itemText(3), QStringLiteral("±0.15625"));
        // Both lists stay hidden until Enter opens one over a cell.
        EXPECT_FALSE(inputs.isVisible());
        EXPECT_FALSE(ranges.isVisible());
        // Cancel is used so that showing the table writes nothing back.
        form.ButtonCancel->click();
    });
}

// Whatever font the system substitutes for Tahoma, no heading is cut at its column's edge.
TEST_F(ControlTableEditor, HeadingsFitTheirColumns)
{
    TE140Fixture f("32;1;", 2);
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        TStringGrid& grid = *form.StringGridChannels;
        for (int col = 0; col < grid.ColCount(); ++col) {
            SCOPED_TRACE(grid.Cells(col, 0).toStdString());
            // The width the header cell needs in the font actually in use; the column must be at
            // least that wide.
            const int needed = grid.sizeHintForIndex(grid.model()->index(0, col)).width();
            EXPECT_LE(needed, grid.columnWidth(col));
            // Each column is also at least 130 pixels wide, even where the heading would need
            // less.
            EXPECT_GE(grid.columnWidth(col), 130);
        }
        // The widened grid still fits the dialog.
        int total = 0;
        for (int col = 0; col < grid.ColCount(); ++col) total += grid.columnWidth(col);
        EXPECT_LE(total, grid.viewport()->width());
        form.ButtonCancel->click();
    });
}

// Only the fractional ranges change with the separator; ±10 has none.
TEST_F(ControlTableEditor, RangesUseTheSystemDecimalSeparator)
{
    SetDecimalSeparator(',');
    TE140Fixture f("32;1;", 2);
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        EXPECT_EQ(form.ComboBoxVoltage->itemText(0), QStringLiteral("±10"));
        EXPECT_EQ(form.ComboBoxVoltage->itemText(1), QStringLiteral("±2,5"));
        EXPECT_EQ(form.ComboBoxVoltage->itemText(3), QStringLiteral("±0,15625"));
        form.ButtonCancel->click();
    });
}

// Input bits sit below the range bits, which start at bit 6. Word 32 becomes 16 when Y1 (item 16)
// is picked; range item 1 adds 1 << 6 = 64, giving 80. Word 1 becomes 47 and keeps its zero range
// bits.
TEST_F(ControlTableEditor, SaveWritesTheEditedWordsAndMarksModified)
{
    TE140Fixture f("32;1;", 2);
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        ChooseWithEnter(form, 1, 1, 16);  // Y1
        EXPECT_EQ(form.GetChannelsArray(0), 16);
        ChooseWithEnter(form, 2, 1, 1);  // ±2.5
        EXPECT_EQ(form.GetChannelsArray(0), 80);
        ChooseWithEnter(form, 1, 2, 47);  // X16-Y16
        EXPECT_EQ(form.GetChannelsArray(1), 47);
        form.ButtonOk->click();
    });
    EXPECT_EQ(f.ADC().ControlTableArray(0), 80u);
    EXPECT_EQ(f.ADC().ControlTableArray(1), 47u);
    EXPECT_EQ(f.ADC().ControlTable(), "80;47;");
    // The logical channel count is not touched by saving the table.
    EXPECT_EQ(f.ADC().ADCControlCount(), 2u);
    EXPECT_EQ(Designer.Count, 1);
}

// OK calls Modified even when no word changed.
TEST_F(ControlTableEditor, SaveWithoutChangesWritesTheSameWordsAndMarksModified)
{
    TE140Fixture f("32;1;", 2);
    const std::vector<uint32_t> before = Words(f.ADC());
    Edit(f.ADC(), [](TFormMakeControlTable& form) { form.ButtonOk->click(); });
    EXPECT_EQ(Words(f.ADC()), before);
    EXPECT_EQ(Designer.Count, 1);
}

// The edits are made in the dialog only, so Cancel discards them and never calls Modified.
TEST_F(ControlTableEditor, CancelAfterChangesLeavesTableAndModifiedStateAlone)
{
    TE140Fixture f("32;1;", 2);
    const std::vector<uint32_t> before = Words(f.ADC());
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        ChooseWithEnter(form, 1, 1, 16);
        ChooseWithEnter(form, 2, 2, 3);
        EXPECT_EQ(form.GetChannelsArray(0), 16);
        form.ButtonCancel->click();
    });
    EXPECT_EQ(Words(f.ADC()), before);
    EXPECT_EQ(f.ADC().ControlTable(), "32;1;");
    EXPECT_EQ(Designer.Count, 0);
}

// Closing the dialog by neither button counts as no result; the driver does not report it, because
// the dialog is no longer visible.
TEST_F(ControlTableEditor, ClosingTheDialogOtherwiseWritesNothing)
{
    TE140Fixture f("32;1;", 2);
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        ChooseWithEnter(form, 1, 1, 16);
        form.close();
    });
    EXPECT_EQ(f.ADC().ControlTable(), "32;1;");
    EXPECT_EQ(Designer.Count, 0);
}

// Words 4..127 are given nonzero low bits, yet the dialog reports 0 for them, so it loads only the
// first count words. After OK only word 3 differs, so saving writes back only those rows and
// leaves the other words as they were.
TEST_F(ControlTableEditor, WordsBeyondTheShownRowsStayUntouched)
{
    TE140Fixture f("1;2;3;4;", 4);
    for (int i = 4; i < 128; ++i) f.ADC().SetControlTableArray(i, 0xABCD0000u + static_cast<uint32_t>(i));
    const std::vector<uint32_t> before = Words(f.ADC());
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        EXPECT_EQ(form.StringGridChannels->RowCount(), 5);
        for (int i = 4; i < 128; ++i) EXPECT_EQ(form.GetChannelsArray(i), 0) << i;
        // Row 4 is logical channel 3, word 4; picking X1 (item 0) with zero range bits leaves 0.
        ChooseWithEnter(form, 1, 4, 0);  // X1 for logical channel 3
        form.ButtonOk->click();
    });
    std::vector<uint32_t> expected = before;
    expected[3] = 0;
    EXPECT_EQ(Words(f.ADC()), expected);
}

// odd is 50 + (5 << 6) = 370: input 50 is past the 48 inputs and range 5 is past the 4 ranges, so
// both cells show empty text while the word itself is kept.
TEST_F(ControlTableEditor, WordsOutsideTheListsShowEmptyCellsAndKeepTheirWordUntilEdited)
{
    // Input bits 50 (no item), range bits 5 (no item); then a valid word with bit 9.
    const uint32_t odd = 50u | (5u << 6);
    TE140Fixture f(std::to_string(odd) + ";" + std::to_string(0x0205) + ";", 2);
    Edit(f.ADC(), [odd](TFormMakeControlTable& form) {
        EXPECT_EQ(form.StringGridChannels->Cells(1, 1), QString());
        EXPECT_EQ(form.StringGridChannels->Cells(2, 1), QString());
        EXPECT_EQ(form.GetChannelsArray(0), odd);
        // Opening the list over an empty cell selects nothing; Enter then changes nothing.
        form.StringGridChannels->FocusCell(1, 1);
        QTest::keyClick(form.StringGridChannels, Qt::Key_Return);
        EXPECT_EQ(form.ComboBoxPhysicalChannels->currentIndex(), -1);
        QTest::keyClick(form.ComboBoxPhysicalChannels, Qt::Key_Return);
        EXPECT_EQ(form.GetChannelsArray(0), odd);
        EXPECT_FALSE(form.ComboBoxPhysicalChannels->isVisible());
        form.ButtonOk->click();
    });
    EXPECT_EQ(f.ADC().ControlTableArray(0), odd);
    EXPECT_EQ(f.ADC().ControlTableArray(1), 0x0205u);

    // Picking range 0 clears only the range bits: 370 - 320 = 50, and the input cell stays empty
    // because 50 still has no item.
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        ChooseWithEnter(form, 2, 1, 0);  // the range becomes ±10, the input stays 50
        EXPECT_EQ(form.StringGridChannels->Cells(2, 1), QStringLiteral("±10"));
        EXPECT_EQ(form.StringGridChannels->Cells(1, 1), QString());
        form.ButtonOk->click();
    });
    EXPECT_EQ(f.ADC().ControlTableArray(0), 50u);
}

// 16777248 is 2^24 + 32: the dialog sees 32, shows X1-Y1, and after OK the word is 32, so bit 24
// is gone.
TEST_F(ControlTableEditor, HighBitsOfAWordAreDroppedOnSave)
{
    // The dialog works on 16-bit words; saving widens them again.
    TE140Fixture f("16777248;", 1);  // bit 24 and X1-Y1
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        EXPECT_EQ(form.GetChannelsArray(0), 32);
        EXPECT_EQ(form.StringGridChannels->Cells(1, 1), QStringLiteral("X1-Y1"));
        form.ButtonOk->click();
    });
    EXPECT_EQ(f.ADC().ControlTableArray(0), 32u);
}

// With a count of 0 only the header row exists, but OK still writes the words back unchanged and
// calls Modified once.
TEST_F(ControlTableEditor, NoLogicalChannelsShowsTheHeaderOnly)
{
    TE140Fixture f("32;1;", 0);
    const std::vector<uint32_t> before = Words(f.ADC());
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        EXPECT_EQ(form.StringGridChannels->RowCount(), 1);
        EXPECT_EQ(form.StringGridChannels->Cells(1, 0), QStringLiteral("Физический канал"));
        // Enter with no data cell opens nothing.
        QTest::keyClick(form.StringGridChannels, Qt::Key_Return);
        EXPECT_FALSE(form.ComboBoxPhysicalChannels->isVisible());
        EXPECT_FALSE(form.ComboBoxVoltage->isVisible());
        form.ButtonOk->click();
    });
    EXPECT_EQ(Words(f.ADC()), before);
    EXPECT_EQ(Designer.Count, 1);
}

// The count of 300 is cut to the 128 words the table holds, so there are 129 rows. Row 128 is word
// 127 = 127 % 48 = 31, item 31, Y16; picking item 40 changes only that word.
TEST_F(ControlTableEditor, MoreLogicalChannelsThanTheTableHoldsStopsAt128)
{
    TE140Fixture f("", 300);
    for (int i = 0; i < 128; ++i) f.ADC().SetControlTableArray(i, static_cast<uint32_t>(i % 48));
    Edit(f.ADC(), [](TFormMakeControlTable& form) {
        EXPECT_EQ(form.StringGridChannels->RowCount(), 129);
        EXPECT_EQ(form.ChannelsCount(), 128);
        EXPECT_EQ(form.StringGridChannels->Cells(0, 128), QStringLiteral("127"));
        EXPECT_EQ(form.StringGridChannels->Cells(1, 128), QStringLiteral("Y16"));  // 127 % 48 = 31
        ChooseWithEnter(form, 1, 128, 40);
        form.ButtonOk->click();
    });
    EXPECT_EQ(f.ADC().ControlTableArray(127), 40u);
    EXPECT_EQ(f.ADC().ControlTableArray(126), 126u % 48u);
    // The table length stays 128 however large the count is.
    EXPECT_EQ(f.ADC().ControlTableLength(), 128);
}

// The editor is built directly with the DAC as its selected object while the property entry
// belongs to the ADC. Edit then shows no dialog and never calls Modified.
TEST_F(ControlTableEditor, ObjectsOtherThanTheE140ADCAreLeftAlone)
{
    TE140Fixture f;
    TVexaMakeControlTableProperty editor(&Designer, {f.E140.DAC()}, Prop(f.ADC(), "ControlTable"));
    TDialogDriver driver([](TFormMakeControlTable& form) { form.ButtonOk->click(); });
    editor.Edit();
    EXPECT_FALSE(driver.Shown());
    EXPECT_EQ(Designer.Count, 0);
}

}  // namespace
}  // namespace vexa::test
