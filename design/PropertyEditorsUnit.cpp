/*
 * Supplies and registers the dialog editor of the ADC control table. Edit fills
 * TFormMakeControlTable's lists and rows from the first selected object, runs it modally and
 * copies the words back only on mrOk.
 */
#include "PropertyEditorsUnit.h"

#include <QComboBox>

#include <algorithm>
#include <memory>

#include "MakeControlTableUnit.h"
#include "StringGrid.h"

namespace vexa {
namespace {

// The dialog's word array and the control table hold this many words; nothing beyond is
// ever read or written.
constexpr uint16_t TableWords = 128;
constexpr int InputsPerKind = 16;

void FillLists(TFormMakeControlTable& form)
{
    form.ComboBoxPhysicalChannels->clear();
    form.ComboBoxVoltage->clear();
    // The order in which items are added gives the index stored in bits 0-5: X1..X16 are 0-15,
    // Y1..Y16 are 16-31 and X1-Y1..X16-Y16 are 32-47, so Y3 is 18.
    for (int k = 1; k <= InputsPerKind; ++k) form.ComboBoxPhysicalChannels->addItem(QStringLiteral("X%1").arg(k));
    for (int k = 1; k <= InputsPerKind; ++k) form.ComboBoxPhysicalChannels->addItem(QStringLiteral("Y%1").arg(k));
    for (int k = 1; k <= InputsPerKind; ++k)
        form.ComboBoxPhysicalChannels->addItem(QStringLiteral("X%1-Y%1").arg(k));
    // A range's position in E140VoltageList is the index stored in bits 6-8.
    for (double volts : E140VoltageList)
        form.ComboBoxVoltage->addItem(QStringLiteral("±") + QString::fromStdString(FloatToStr(volts)));
}

}  // namespace

TPropertyAttributes TVexaMakeControlTableProperty::GetAttributes() const { return {paDialog, paReadOnly}; }

void TVexaMakeControlTableProperty::Edit()
{
    // Owned here rather than by a window, so it is freed on every path out of Edit.
    auto form = std::make_unique<TFormMakeControlTable>(nullptr);
    auto* adc = dynamic_cast<TE140ADCProperty*>(GetComponent(0));
    // If the first object is not a TE140ADCProperty, nothing is edited, and the unique_ptr frees
    // the form.
    if (adc == nullptr) return;
    form->CreateChannelsArray(TableWords);
    // The row count is the smallest of the control count, 128 and the table length, with a
    // negative length taken as 0. For example, a count of 256 and a length of 64 give 64 rows.
    const uint32_t words = std::min<uint32_t>(
        {adc->ADCControlCount(), TableWords, static_cast<uint32_t>(std::max(adc->ControlTableLength(), 0))});
    const int count = static_cast<int>(words);
    form->StringGridChannels->SetRowCount(count + 1);
    form->StringGridChannels->SetColCount(3);
    form->StringGridChannels->SetCells(0, 0, QStringLiteral("№ логич. канала"));
    form->StringGridChannels->SetCells(1, 0, QStringLiteral("Физический канал"));
    form->StringGridChannels->SetCells(2, 0, QStringLiteral("Диапазон измерений"));
    // The lists are filled before any word is set, so that SetChannelsArray finds item texts for
    // the cells.
    FillLists(*form);
    for (int i = 0; i < count; ++i)
        form->SetChannelsArray(i, static_cast<uint16_t>(adc->ControlTableArray(i) & 0xFFFFu));
    if (form->ShowModal() != mrOk) return;
    // Only the shown words are written back; later words of the table stay as they were.
    for (int i = 0; i < count; ++i) adc->SetControlTableArray(i, form->GetChannelsArray(i));
    Modified();
}

namespace PropertyEditorsUnit {

void Register()
{
    RegisterPropertyEditor(TTypeKind::String, PersistentClass<TE140ADCProperty>("TE140ADCProperty"), "ControlTable",
                           PropertyEditorClass<TVexaMakeControlTableProperty>());
}

}  // namespace PropertyEditorsUnit

}  // namespace vexa
