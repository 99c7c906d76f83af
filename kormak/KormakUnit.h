// The test window of the E14-140 module component: connection, ADC, synchronisation, DAC,
// digital lines and measurement files in one form.
#pragma once

#include <QMainWindow>
#include <QTimer>

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "AdcPlotFeed.h"
#include "BlockPlot.h"
#include "Classes.h"
#include "Controls.h"
#include "Dialogs.h"
#include "ui_KormakUnit.h"

namespace vexa {
class TE140ADCProperty;
class TE140DACProperty;
class TVexaDevicesList;
class TVexaE140;
}  // namespace vexa

namespace kormak {

/// The main window. Its controls and their layout come from the Designer form KormakUnit.ui;
/// its non-visual components (the module component VexaE1401, the device list, the file
/// dialogs) and their settings from the form description KormakUnit.form. Every handler passes
/// the user's input straight to the module component and shows what the component reports;
/// beside the controls a plot shows the delivered blocks and a state line what runs.
class TFormKormak : public QMainWindow, public vexa::TComponent, public Ui::FormKormak {
    Q_OBJECT

public:
    /// Builds the controls, reads the form description, wires the events, then runs FormCreate;
    /// a driver library that could not be bound is then shown in the status bar.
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

    // Every control of the window is a member of Ui::FormKormak, named as in KormakUnit.ui.

    /// The live plot of the delivered blocks, one curve per logical channel, over the span
    /// chosen in ComboBoxPlotWindow.
    TBlockPlot& AdcPlot() const { return FAdcPlot->Plot(); }
    TAdcPlotFeed& AdcPlotFeed() const { return *FAdcPlot; }
    /// The waveform last written to the DAC stream buffer, both channels.
    TBlockPlot& DacPlot() const { return *FDacPlot; }
    /// Blocks delivered (OnReadData) since the last "Замер".
    uint64_t BlockCount() const { return FBlockCount; }
    /// Brings the state line up to date (a timer does so ten times a second).
    void ShowState();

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
    void ComboBoxPlotWindowChange(QObject* Sender);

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
    /// Hands the waveform just written for DAC channel 0 and 1 to the preview.
    void PlotDacWaveform();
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

    TAdcPlotFeed* FAdcPlot = nullptr;
    TBlockPlot* FDacPlot = nullptr;
    QTimer FStateTimer;
    uint64_t FBlockCount = 0;
    /// Last buffer step the DAC announced, -1 before the first announcement of a stream.
    int64_t FDacStep = -1;
};

/// Registers the classes the form description names: the module component, the device
/// list and the file dialogs (idempotent).
void RegisterKormakClasses();

}  // namespace kormak
