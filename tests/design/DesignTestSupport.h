// Shared helpers of the design-time tests: a designer that counts Modified, and a driver that
// plays steps on the control-table dialog while it runs modally.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DesignIntf.h"
#include "MakeControlTableUnit.h"
#include "StringGrid.h"
#include "VexaE140.h"

namespace vexa::test {

/// Counts the editor's Modified calls.
class TCountingDesigner : public IDesigner {
public:
    void Modified() override { ++Count; }
    int Count = 0;
};

/// Plays `steps` on the control-table dialog as soon as it is shown modally. A dialog the steps
/// leave open is closed with no result, so a failing test never hangs in exec().
class TDialogDriver {
public:
    explicit TDialogDriver(std::function<void(TFormMakeControlTable&)> steps) : FSteps(std::move(steps))
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto* form = qobject_cast<TFormMakeControlTable*>(QApplication::activeModalWidget());
            if (form == nullptr) return;
            FTimer.stop();
            FShown = true;
            FSteps(*form);
            if (form->isVisible()) {
                ADD_FAILURE() << "the steps left the dialog open";
                form->reject();
            }
        });
        FTimer.start();
    }
    TDialogDriver(const TDialogDriver&) = delete;
    TDialogDriver& operator=(const TDialogDriver&) = delete;

    /// The dialog was shown and the steps ran.
    bool Shown() const { return FShown; }

private:
    std::function<void(TFormMakeControlTable&)> FSteps;
    QTimer FTimer;
    bool FShown = false;
};

/// Opens the list of a cell with Enter, picks item `index` as a mouse pick in the open list
/// would, and confirms it with Enter.
inline void ChooseWithEnter(TFormMakeControlTable& form, int col, int row, int index)
{
    form.StringGridChannels->FocusCell(col, row);
    QTest::keyClick(form.StringGridChannels, Qt::Key_Return);
    QComboBox* list = col == 1 ? form.ComboBoxPhysicalChannels : form.ComboBoxVoltage;
    ASSERT_TRUE(list->isVisible()) << "no list over cell " << col << "," << row;
    list->setCurrentIndex(index);
    QTest::keyClick(list, Qt::Key_Return);
}

/// The property table entry of `name` on `object`.
inline const TPropInfo& Prop(const TPersistent& object, const std::string& name)
{
    const TPropInfo* prop = object.FindProperty(name);
    if (prop == nullptr) throw std::runtime_error("no property " + name);
    return *prop;
}

/// An E14-140 component not connected to any device, with its ADC table set from text.
struct TE140Fixture {
    explicit TE140Fixture(const std::string& table = "32;1;", uint32_t count = 2) : E140(nullptr)
    {
        E140.ADC()->SetControlTable(table);
        E140.ADC()->SetADCControlCount(count);
    }
    TVexaE140 E140;
    TE140ADCProperty& ADC() { return *E140.ADC(); }
};

}  // namespace vexa::test
