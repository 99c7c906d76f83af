// The dialog that edits the ADC control table: one grid row per logical channel with its
// physical input and measuring range, changed through drop-down lists placed over the cell.
#pragma once

#include <QDialog>

#include <cstdint>

#include "ComponentStack.h"
#include "PackageExport.h"

class QComboBox;
class QPushButton;
class QSpinBox;
class QWidget;

namespace vexa {

class TStringGrid;

/// Results of a modal form.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

/// Modal dialog on an array of 16-bit control words. Bits 0-5 of a word are the item index of
/// ComboBoxPhysicalChannels (column 1), bits 6-8 that of ComboBoxVoltage (column 2), bits 9-15 are
/// kept by every edit. Row i + 1 shows word i. The caller fills both lists and sets the grid's
/// column and row counts before the first SetChannelsArray.
class VEXA_PACKAGE_API TFormMakeControlTable : public QDialog {
    Q_OBJECT

public:
    explicit TFormMakeControlTable(QWidget* AOwner = nullptr);
    /// Runs FormDestroy.
    ~TFormMakeControlTable() override;

    QWidget* Panel1;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    QSpinBox* SpinEditMeanCoef;
    TStringGrid* StringGridChannels;
    QComboBox* ComboBoxVoltage;
    QComboBox* ComboBoxPhysicalChannels;

    /// Sets the number of words; new words are 0.
    void CreateChannelsArray(uint16_t ChannelsCount);
    /// Number of words.
    int ChannelsCount() const { return static_cast<int>(FChannelsArray.size()); }
    /// Low 16 bits of word Index; 0 outside the array.
    uint16_t GetChannelsArray(int Index) const;
    /// Stores word Index and rewrites row Index + 1: the number, the physical input and the
    /// range. A part of the word that has no item in its list shows an empty cell. An index
    /// outside the array is ignored.
    void SetChannelsArray(int Index, uint16_t Value);
    /// Opens the drop-down list of the current cell's column over the cell (columns 1 and 2).
    void DrawParamForEdit();
    /// Shows the dialog modally: mrOk from "Сохранить", mrCancel from "Отмена", mrNone when
    /// it was closed otherwise.
    int ShowModal();

    // Handlers. A key handler that consumes the key sets it to 0.
    void StringGridChannelsClick();
    void StringGridChannelsDblClick();
    void StringGridChannelsKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void ComboBoxPhysicalChannelsKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void ComboBoxVoltageKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void SpinEditMeanCoefKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void FormDestroy();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    /// Confirms the choice of an open list: the current cell takes the item's text and the word
    /// of the current row keeps the bits of KeepMask and takes the item's index at Shift. No item
    /// chosen, or an index above FieldMax, leaves the word as it is.
    void ConfirmChoice(QComboBox* List, uint16_t KeepMask, int Shift, int FieldMax);
    /// Hides a list and returns the focus to the grid.
    void CloseEditor(QWidget* Editor);

    TControlTableArray FChannelsArray;
};

}  // namespace vexa
