#include "MakeControlTableUnit.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

#include "StringGrid.h"

namespace vexa {
namespace {

constexpr int ClientWidth = 520;
constexpr int ClientHeight = 430;
constexpr int PanelHeight = 41;
constexpr int ListWidth = 89;
constexpr int GridColumns = 4;
constexpr int GridRows = 33;
constexpr int ColWidth = 130;
constexpr int RowHeight = 24;
constexpr int FontPixels = 13;

// Where the two lists' indexes lie in a control word.
constexpr uint16_t PhysicalKeep = 0xFFC0;
constexpr int PhysicalShift = 0;
constexpr int PhysicalMax = 63;
constexpr uint16_t RangeKeep = 0xFE3F;
constexpr int RangeShift = 6;
constexpr int RangeMax = 7;

bool IsEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

QComboBox* MakeList(QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setEditable(false);
    list->resize(ListWidth, list->sizeHint().height());
    list->hide();
    return list;
}

}  // namespace

TFormMakeControlTable::TFormMakeControlTable(QWidget* AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint)
{
    setWindowTitle(QStringLiteral("Формирование таблицы логических каналов"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(FontPixels);
    setFont(font);

    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setFixedHeight(PanelHeight);
    Panel1 = frame;
    ButtonOk = new QPushButton(QStringLiteral("Сохранить"), Panel1);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), Panel1);
    // Enter belongs to the grid and the lists; it must never end the dialog.
    for (QPushButton* button : {ButtonOk, ButtonCancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    SpinEditMeanCoef = new QSpinBox(Panel1);
    SpinEditMeanCoef->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    SpinEditMeanCoef->hide();

    StringGridChannels = new TStringGrid(this);
    StringGridChannels->SetColCount(GridColumns);
    StringGridChannels->SetRowCount(GridRows);
    StringGridChannels->SetFixedCols(1);
    StringGridChannels->SetFixedRows(1);
    StringGridChannels->SetDefaultColWidth(ColWidth);
    StringGridChannels->SetDefaultRowHeight(RowHeight);

    ComboBoxVoltage = MakeList(Panel1);
    ComboBoxPhysicalChannels = MakeList(Panel1);

    auto* buttons = new QHBoxLayout(Panel1);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(StringGridChannels, 1);
    layout->addWidget(Panel1);
    resize(ClientWidth, ClientHeight);

    connect(ButtonOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(StringGridChannels, &TStringGrid::Click, this, &TFormMakeControlTable::StringGridChannelsClick);
    connect(StringGridChannels, &TStringGrid::DblClick, this, &TFormMakeControlTable::StringGridChannelsDblClick);
    for (QObject* watched : std::initializer_list<QObject*>{StringGridChannels, ComboBoxPhysicalChannels,
                                                            ComboBoxVoltage, SpinEditMeanCoef})
        watched->installEventFilter(this);
}

TFormMakeControlTable::~TFormMakeControlTable() { FormDestroy(); }

void TFormMakeControlTable::CreateChannelsArray(uint16_t ChannelsCount) { FChannelsArray.resize(ChannelsCount, 0); }

uint16_t TFormMakeControlTable::GetChannelsArray(int Index) const
{
    if (Index < 0 || static_cast<size_t>(Index) >= FChannelsArray.size()) return 0;
    return static_cast<uint16_t>(FChannelsArray[static_cast<size_t>(Index)] & 0xFFFFu);
}

void TFormMakeControlTable::SetChannelsArray(int Index, uint16_t Value)
{
    if (Index < 0 || static_cast<size_t>(Index) >= FChannelsArray.size()) return;
    FChannelsArray[static_cast<size_t>(Index)] = Value;
    const int row = Index + 1;
    const int physical = Value & 63;
    const int range = (Value >> 6) & 7;
    // A part of the word without an item in its list shows nothing; the word itself is kept.
    const auto itemOrEmpty = [](const QComboBox* list, int index) {
        return index < list->count() ? list->itemText(index) : QString();
    };
    StringGridChannels->SetCells(0, row, QString::number(Index));
    StringGridChannels->SetCells(1, row, itemOrEmpty(ComboBoxPhysicalChannels, physical));
    StringGridChannels->SetCells(2, row, itemOrEmpty(ComboBoxVoltage, range));
}

void TFormMakeControlTable::DrawParamForEdit()
{
    const int col = StringGridChannels->Col();
    const int row = StringGridChannels->Row();
    QComboBox* list = nullptr;
    if (col == 1) list = ComboBoxPhysicalChannels;
    else if (col == 2) list = ComboBoxVoltage;
    if (list == nullptr) return;
    // Cell rectangles are in the viewport's coordinates, so the list goes there.
    list->setParent(StringGridChannels->viewport());
    list->setGeometry(StringGridChannels->CellRect(col, row));
    list->setCurrentIndex(list->findText(StringGridChannels->Cells(col, row), Qt::MatchExactly));
    list->show();
    list->setFocus();
}

int TFormMakeControlTable::ShowModal() { return exec(); }

void TFormMakeControlTable::StringGridChannelsClick()
{
    // Focus first, as in CloseEditor.
    StringGridChannels->setFocus();
    ComboBoxPhysicalChannels->hide();
    ComboBoxVoltage->hide();
    SpinEditMeanCoef->hide();
}

void TFormMakeControlTable::StringGridChannelsDblClick() { DrawParamForEdit(); }

void TFormMakeControlTable::StringGridChannelsKeyDown(int& Key, Qt::KeyboardModifiers)
{
    if (!IsEnter(Key)) return;
    if (StringGridChannels->Col() > 0 && StringGridChannels->Row() > 0) DrawParamForEdit();
    Key = 0;
}

void TFormMakeControlTable::ComboBoxPhysicalChannelsKeyDown(int& Key, Qt::KeyboardModifiers)
{
    if (IsEnter(Key)) {
        ConfirmChoice(ComboBoxPhysicalChannels, PhysicalKeep, PhysicalShift, PhysicalMax);
        Key = 0;
    } else if (Key == Qt::Key_Escape) {
        CloseEditor(ComboBoxPhysicalChannels);
        Key = 0;
    }
}

void TFormMakeControlTable::ComboBoxVoltageKeyDown(int& Key, Qt::KeyboardModifiers)
{
    if (IsEnter(Key)) {
        ConfirmChoice(ComboBoxVoltage, RangeKeep, RangeShift, RangeMax);
        Key = 0;
    } else if (Key == Qt::Key_Escape) {
        CloseEditor(ComboBoxVoltage);
        Key = 0;
    }
}

void TFormMakeControlTable::SpinEditMeanCoefKeyDown(int& Key, Qt::KeyboardModifiers)
{
    // It would edit a fourth column, which the control table has not: closing it is all.
    if (IsEnter(Key) || Key == Qt::Key_Escape) {
        CloseEditor(SpinEditMeanCoef);
        Key = 0;
    }
}

void TFormMakeControlTable::FormDestroy() { FChannelsArray.clear(); }

void TFormMakeControlTable::ConfirmChoice(QComboBox* List, uint16_t KeepMask, int Shift, int FieldMax)
{
    const int index = List->currentIndex();
    // Nothing chosen (the cell was empty and no item was picked), or an item whose index does
    // not fit its bits: the word must not change.
    if (index < 0 || index > FieldMax) {
        CloseEditor(List);
        return;
    }
    const int col = StringGridChannels->Col();
    const int row = StringGridChannels->Row();
    StringGridChannels->SetCells(col, row, List->itemText(index));
    const int channel = row - 1;
    SetChannelsArray(channel, static_cast<uint16_t>((GetChannelsArray(channel) & KeepMask) | (index << Shift)));
    CloseEditor(List);
}

void TFormMakeControlTable::CloseEditor(QWidget* Editor)
{
    // The grid takes the focus first: hiding the focused editor would pass the focus on as Tab
    // does, and the grid would move its current cell to the next one.
    StringGridChannels->setFocus();
    Editor->hide();
}

bool TFormMakeControlTable::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    int key = keyEvent->key();
    const Qt::KeyboardModifiers shift = keyEvent->modifiers();
    if (watched == StringGridChannels) StringGridChannelsKeyDown(key, shift);
    else if (watched == ComboBoxPhysicalChannels) ComboBoxPhysicalChannelsKeyDown(key, shift);
    else if (watched == ComboBoxVoltage) ComboBoxVoltageKeyDown(key, shift);
    else if (watched == SpinEditMeanCoef) SpinEditMeanCoefKeyDown(key, shift);
    if (key == 0) return true;
    return QDialog::eventFilter(watched, event);
}

void TFormMakeControlTable::showEvent(QShowEvent* event)
{
    // The caller writes the headings after construction, and the font the system substitutes
    // for Tahoma may be wider: a heading widens its column rather than being cut.
    StringGridChannels->FitColumnsToFixedRows();
    QDialog::showEvent(event);
}

void TFormMakeControlTable::keyPressEvent(QKeyEvent* event)
{
    // Like the form it stands for, the dialog ends only through its two buttons (or the window
    // manager): an Escape meant for a closed list must not throw the edits away.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace vexa
