// The test window of the E14-140 module component: connection, ADC, synchronisation, DAC,
// digital lines and measurement files in one form.
#pragma once

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <exception>
#include <string>

#include "Classes.h"
#include "Controls.h"
#include "Dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStatusBar;

namespace vexa {
class TE140ADCProperty;
class TE140DACProperty;
class TVexaDevicesList;
class TVexaE140;
}  // namespace vexa

namespace kormak {

/// The main window. Its non-visual components (the module component VexaE1401, the device
/// list, the file dialogs) and their settings come from the form description KormakUnit.form;
/// the controls are built here. Every handler passes the user's input straight to the module
/// component and shows what the component reports.
class TFormKormak : public QMainWindow, public vexa::TComponent {
    Q_OBJECT

public:
    /// Builds the controls, reads the form description, wires the events, then runs FormCreate.
    /// Throws vexa::EParserError when the form description cannot be read.
    explicit TFormKormak(QWidget* parent = nullptr);
    /// Frees the components first (a connected module raises OnDisConnect into live controls).
    ~TFormKormak() override;

    std::string ClassName() const override { return "TFormKormak"; }
    /// Name, Caption, ClientHeight, ClientWidth.
    const vexa::TPropList& PublishedProperties() const override;

    std::string Caption() const;
    void SetCaption(const std::string& Value);
    int32_t ClientWidth() const { return width(); }
    void SetClientWidth(int32_t Value) { resize(Value, height()); }
    int32_t ClientHeight() const { return height(); }
    void SetClientHeight(int32_t Value) { resize(width(), Value); }

    /// The module component's sub-objects.
    vexa::TE140ADCProperty& ADC() const;
    vexa::TE140DACProperty& DAC() const;

    // Components of the form description.
    vexa::TVexaE140* VexaE1401 = nullptr;
    vexa::TVexaDevicesList* VexaDevicesList1 = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;

    // Frame.
    QScrollArea* ScrollBox1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;

    // Device choice and connection.
    QLabel* Label32 = nullptr;
    QPushButton* ButtonSlot0 = nullptr;
    QLabel* Label24 = nullptr;
    QSpinBox* SpinEditNumSlot = nullptr;
    QPushButton* ButtonCloseDevice = nullptr;
    TRadioGroup* RadioGroup1 = nullptr;
    QLabel* LabelConnect1 = nullptr;

    // ADC.
    QLabel* Label27 = nullptr;
    QSpinBox* SpinEditFrequencyADC = nullptr;
    QLabel* LabelRealFrequencyADC = nullptr;
    QPushButton* ButtonMeasure = nullptr;
    TCheckBox* CheckBoxCycle = nullptr;
    QLabel* Label0 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label30 = nullptr;
    QSpinBox* SpinEditMeasuringCount = nullptr;
    QLabel* Label31 = nullptr;
    QSpinBox* SpinEditMeasuringTime = nullptr;
    TCheckBox* CheckBoxCalibration0 = nullptr;
    TRadioGroup* RadioGroupMeasuringMode = nullptr;
    QPushButton* ButtonStopADC = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QSpinBox* SpinEditCurChannel = nullptr;
    QPushButton* ButtonADCASync = nullptr;

    // Synchronisation.
    TRadioGroup* RadioGroupType = nullptr;
    TRadioGroup* RadioGroupSensitivity = nullptr;
    TRadioGroup* RadioGroupMode = nullptr;
    TCheckBox* CheckBoxExtClck = nullptr;
    TCheckBox* CheckBoxClckToSyn = nullptr;
    QLabel* Label25 = nullptr;
    QSpinBox* SpinEditSynchroChannel = nullptr;
    QLabel* Label26 = nullptr;
    QSpinBox* SpinEditSynchoPorog = nullptr;
    QPushButton* ButtonClearError = nullptr;

    // DAC.
    QGroupBox* GroupBox4 = nullptr;
    QLabel* Label19 = nullptr;
    QSpinBox* SpinEditDACCurChannel = nullptr;
    QLabel* Label20 = nullptr;
    QSpinBox* SpinEditDACVoltage = nullptr;
    QPushButton* ButtonDACASync = nullptr;
    QLabel* Label21 = nullptr;
    QSpinBox* SpinEditDAC0Voltage = nullptr;
    QLabel* Label22 = nullptr;
    QSpinBox* SpinEditDAC1Voltage = nullptr;
    QPushButton* ButtonTwoDACASync = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QLabel* Label23 = nullptr;
    QSpinBox* SpinEditDACFrequencyDiv = nullptr;
    QLabel* LabelDACFrequency = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QPushButton* ButtonDACStream = nullptr;
    QPushButton* ButtonStopDACStream = nullptr;
    QLabel* Label28 = nullptr;
    QSpinBox* SpinEditCountSwapping = nullptr;
    QLabel* Label29 = nullptr;
    QSpinBox* SpinEditNumStepSwapping = nullptr;
    TCheckBox* CheckBox0Swapping = nullptr;
    TRadioGroup* RadioGroup2 = nullptr;

    // Digital inputs: ShapeDk shows line k; Label3 ... Label18 read "D15" ... "D0".
    QGroupBox* GroupBox2 = nullptr;
    TShape *ShapeD0 = nullptr, *ShapeD1 = nullptr, *ShapeD2 = nullptr, *ShapeD3 = nullptr;
    TShape *ShapeD4 = nullptr, *ShapeD5 = nullptr, *ShapeD6 = nullptr, *ShapeD7 = nullptr;
    TShape *ShapeD8 = nullptr, *ShapeD9 = nullptr, *ShapeD10 = nullptr, *ShapeD11 = nullptr;
    TShape *ShapeD12 = nullptr, *ShapeD13 = nullptr, *ShapeD14 = nullptr, *ShapeD15 = nullptr;
    QLabel *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr, *Label6 = nullptr;
    QLabel *Label7 = nullptr, *Label8 = nullptr, *Label9 = nullptr, *Label10 = nullptr;
    QLabel *Label11 = nullptr, *Label12 = nullptr, *Label13 = nullptr, *Label14 = nullptr;
    QLabel *Label15 = nullptr, *Label16 = nullptr, *Label17 = nullptr, *Label18 = nullptr;

    // Digital outputs; each box's tag is its line.
    QGroupBox* GroupBox3 = nullptr;
    TCheckBox *CheckBoxD15 = nullptr, *CheckBox2 = nullptr, *CheckBox4 = nullptr, *CheckBox3 = nullptr;
    TCheckBox *CheckBox5 = nullptr, *CheckBox6 = nullptr, *CheckBox7 = nullptr, *CheckBox8 = nullptr;
    TCheckBox *CheckBox9 = nullptr, *CheckBox10 = nullptr, *CheckBox11 = nullptr, *CheckBox12 = nullptr;
    TCheckBox *CheckBox13 = nullptr, *CheckBox14 = nullptr, *CheckBox15 = nullptr, *CheckBox16 = nullptr;
    TCheckBox* CheckBoxAlgoritm = nullptr;

    // Files.
    QGroupBox* GroupBox6 = nullptr;
    QLabel* LabelFileName = nullptr;
    QLineEdit* EditFileName = nullptr;
    QPushButton* ButtonFileName = nullptr;
    TCheckBox* CheckBoxSaveToFile = nullptr;
    QPushButton* ButtonRestoreFromFile = nullptr;

    /// Shows an exception that escaped a handler or a supervision step in the status bar (the
    /// window shows no dialogs for errors). For the application's exception handler.
    void ShowException(std::exception_ptr Error);

    /// The shape of input line k (0-15), or null.
    TShape* ShapeD(int k) const;

    // Handlers.
    void FormCreate(QObject* Sender);
    void VexaDevicesList1Click(vexa::TObject* Sender);
    void ButtonSlot0Click(QObject* Sender);
    void ButtonCloseDeviceClick(QObject* Sender);
    void VexaE1401Connect(vexa::TObject* Sender);
    void VexaE1401DisConnect(vexa::TObject* Sender);
    void VexaE1401Error(vexa::TObject* Sender, int CodError);
    void ButtonClearErrorClick(QObject* Sender);

    void RadioGroup1Click(QObject* Sender);
    void SpinEditFrequencyADCChange(QObject* Sender);
    void CheckBoxCycleClick(QObject* Sender);
    void CheckBoxCalibration0Click(QObject* Sender);
    void ButtonMeasureClick(QObject* Sender);
    void ButtonStopADCClick(QObject* Sender);
    void RadioGroupMeasuringModeClick(QObject* Sender);
    void ButtonADCASyncClick(QObject* Sender);
    void VexaE1401ReadData(vexa::TObject* Sender);

    void RadioGroupTypeClick(QObject* Sender);
    void RadioGroupSensitivityClick(QObject* Sender);
    void RadioGroupModeClick(QObject* Sender);
    void CheckBoxExtClckClick(QObject* Sender);
    void CheckBoxClckToSynClick(QObject* Sender);
    void SpinEditSynchroChannelChange(QObject* Sender);
    void SpinEditSynchoPorogChange(QObject* Sender);

    void RadioGroup2Click(QObject* Sender);
    void ButtonDACASyncClick(QObject* Sender);
    void ButtonTwoDACASyncClick(QObject* Sender);
    void ButtonDACStreamClick(QObject* Sender);
    void ButtonStopDACStreamClick(QObject* Sender);
    void SpinEditDACFrequencyDivChange(QObject* Sender);
    void SpinEditCountSwappingChange(QObject* Sender);
    void SpinEditNumStepSwappingChange(QObject* Sender);
    void CheckBox0SwappingClick(QObject* Sender);
    void VexaE1401DACStepSwapping(vexa::TObject* Sender, uint32_t NumStepSwapping);

    void CheckBox10Click(QObject* Sender);
    void VexaE1401DigInputChange(vexa::TObject* Sender);
    void VexaE1401Algoritm(vexa::TObject* Sender);

    void ButtonFileNameClick(QObject* Sender);
    void CheckBoxSaveToFileClick(QObject* Sender);
    void ButtonRestoreFromFileClick(QObject* Sender);

private:
    using THandler = void (TFormKormak::*)(QObject*);

    void CreateControls();
    void ReadFormDescription();
    void WireEvents();
    /// Runs `handler` with `widget` as the sender whenever `signal` is emitted. Exceptions
    /// (file errors of the measurement file) go to the application's exception handler.
    template <class W, class Signal>
    void OnEvent(W* widget, Signal signal, THandler handler);
    /// The DAC-running bit of the status word.
    bool DACRunning() const;
    /// Adds one synchronisation option to the ADC's set (the setter drops what it excludes).
    void RequestSynchro(int option);
    /// Assigns the ADC's set without one option.
    void RemoveSynchro(int option);
};

/// Registers the classes the form description names: the module component, the device
/// list and the file dialogs (idempotent).
void RegisterKormakClasses();

}  // namespace kormak
