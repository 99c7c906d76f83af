/*
 * Implements the test program's main window, which drives one module component and its ADC, DAC
 * and digital lines. The constructor's order of steps matters: setupUi makes the widgets,
 * ReadFormDescription creates the components from the form text, CreateControls and WireEvents
 * join the two, and FormCreate copies the component settings into the controls. After that, widget
 * handlers turn each control change into a call on the module component. Component events
 * (connect, data block, DAC step, digital input change) update labels, shapes and the two plots.
 * ShowState polls the module status on a 100 ms timer.
 */
#include "KormakUnit.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>

#include "DACProperty.h"
#include "E140ADCProperty.h"
#include "E140DACProperty.h"
#include "KormakIcon.h"
#include "Published.h"
#include "Streaming.h"
#include "SysUtils.h"
#include "Thread.h"
#include "VexaDevicesList.h"
#include "VexaE140.h"
#include "VexaTypes.h"
#include "WheelGuard.h"

namespace kormak {

using vexa::TE140SynchroOption;
using vexa::TObject;

namespace {

// Qt resource path of the text form description. ReadFormDescription throws EParserError if it
// cannot be opened.
constexpr char FormResource[] = ":/kormak/KormakUnit.form";

// Digital input shape colours: red for a set line, green for a clear one, white until the module
// first reports its inputs.
const QColor InputHighColor(255, 0, 0);
const QColor InputLowColor(0, 128, 0);
const QColor InputUnknownColor(Qt::white);

QString Utf8(const std::string& s) { return QString::fromStdString(s); }

// The component is found by name and class, as the form description declares it.
template <class T>
T* FindOwned(vexa::TComponent& form, const char* name)
{
    // A component with the right name but another class also yields null here, so both cases raise
    // the same error.
    auto* found = dynamic_cast<T*>(form.FindComponent(name));
    if (found == nullptr)
        throw vexa::EParserError(std::string("Form description: component ") + name + " missing or of another class");
    return found;
}

using TShapeMember = TShape* TFormKormak::*;

// ShapeDk by line k.
constexpr std::array<TShapeMember, 16> ShapeMembers()
{
    // The array is indexed by line number, so ShapeD(k) reaches the k-th shape without a switch;
    // the order must follow the line numbers.
    return {&TFormKormak::ShapeD0,  &TFormKormak::ShapeD1,  &TFormKormak::ShapeD2,  &TFormKormak::ShapeD3,
            &TFormKormak::ShapeD4,  &TFormKormak::ShapeD5,  &TFormKormak::ShapeD6,  &TFormKormak::ShapeD7,
            &TFormKormak::ShapeD8,  &TFormKormak::ShapeD9,  &TFormKormak::ShapeD10, &TFormKormak::ShapeD11,
            &TFormKormak::ShapeD12, &TFormKormak::ShapeD13, &TFormKormak::ShapeD14, &TFormKormak::ShapeD15};
}

}  // namespace

// Called from the constructor before the form text is read, so every class name the text uses is
// already registered.
void RegisterKormakClasses()
{
    vexa::RegisterVexaComponentClasses();
    vexa::RegisterClass("TVexaDevicesList", [](vexa::TComponent* owner) { return new vexa::TVexaDevicesList(owner); });
    RegisterDialogClasses();
}

// The form is a component with no owner; the components created from its description are found
// through FindComponent on it.
TFormKormak::TFormKormak(QWidget* parent) : QMainWindow(parent), vexa::TComponent(nullptr)
{
    setObjectName(QStringLiteral("FormKormak"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    setFont(font);
    setWindowIcon(KormakIcon());

    // Order matters here. FormCreate runs after WireEvents, so a spin box value it sets also fires
    // that spin box's handler and goes back to the component.
    RegisterKormakClasses();
    setupUi(this);
    ReadFormDescription();
    CreateControls();
    WireEvents();
    FormCreate(this);
    // The component reported a missing driver library while it was made, before its OnError was
    // wired: the user learns of it here.
    if (!VexaE1401->FindDll()) VexaE1401Error(VexaE1401, vexa::erNotLCompDll);
    // The state is shown at once, instead of after the first timer tick 100 ms later.
    ShowState();
    FStateTimer.start();
}

TFormKormak::~TFormKormak()
{
    // The module component may raise OnDisConnect while it closes: the controls must still exist.
    DestroyComponents();
}

const vexa::TPropList& TFormKormak::PublishedProperties() const
{
    // Built once. Caption, ClientHeight and ClientWidth let the form text set the window title and
    // size.
    static const vexa::TPropList props = vexa::InheritProperties(
        TComponent::PublishedProperties(),
        {
            vexa::PublishedProperty<std::string, TFormKormak>("Caption", &TFormKormak::Caption, &TFormKormak::SetCaption),
            vexa::PublishedProperty<int32_t, TFormKormak>("ClientHeight", &TFormKormak::ClientHeight,
                                                          &TFormKormak::SetClientHeight),
            vexa::PublishedProperty<int32_t, TFormKormak>("ClientWidth", &TFormKormak::ClientWidth,
                                                          &TFormKormak::SetClientWidth),
        });
    return props;
}

std::string TFormKormak::Caption() const { return windowTitle().toStdString(); }

void TFormKormak::SetCaption(const std::string& Value) { setWindowTitle(Utf8(Value)); }

vexa::TE140ADCProperty& TFormKormak::ADC() const { return *VexaE1401->ADC(); }

vexa::TE140DACProperty& TFormKormak::DAC() const { return *VexaE1401->DAC(); }

void TFormKormak::ReadFormDescription()
{
    QFile file(QString::fromLatin1(FormResource));
    if (!file.open(QIODevice::ReadOnly)) throw vexa::EParserError(std::string("Form description not found: ") + FormResource);
    const QByteArray text = file.readAll();
    // Creates the components named in the text and applies their stored properties. The lookups
    // below then check that the required components exist.
    vexa::ReadComponentText(std::string_view(text.constData(), static_cast<size_t>(text.size())), *this);

    VexaE1401 = FindOwned<vexa::TVexaE140>(*this, "VexaE1401");
    VexaDevicesList1 = FindOwned<vexa::TVexaDevicesList>(*this, "VexaDevicesList1");
    OpenDialog1 = FindOwned<TOpenDialog>(*this, "OpenDialog1");
    SaveDialog1 = FindOwned<TSaveDialog>(*this, "SaveDialog1");
    VexaDevicesList1->setObjectName(QStringLiteral("VexaDevicesList1"));
}

void TFormKormak::CreateControls()
{
    // The device list is a component of the form description; it takes its place in the strip.
    DeviceChoiceRow->insertWidget(DeviceChoiceRow->indexOf(Label32) + 1, VexaDevicesList1);
    VexaDevicesList1->setMinimumWidth(170);
    // All sixteen shapes stay white until the first input change is reported.
    for (int k = 0; k < 16; ++k) ShapeD(k)->SetBrushColor(InputUnknownColor);

    // A combo index equals a PlotWindows index, which ComboBoxPlotWindowChange passes on to
    // SetWindow.
    for (const TPlotWindow& window : PlotWindows) ComboBoxPlotWindow->addItem(QString::fromUtf8(window.Text));
    ComboBoxPlotWindow->setCurrentIndex(DefaultPlotWindow);
    FAdcPlot = new TAdcPlotFeed(PlotADC, ADC(), this);
    FDacPlot = new TBlockPlot(PlotDAC, TLegendPlace::Right, 1, this);
    FDacPlot->SetAxisLabels(QStringLiteral("Точка буфера ЦАП"), QStringLiteral("В"));
    // The controls get the width they ask for, the plot the rest; the user moves the handle.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    // Example: a content hint 400 px wide and a 1 px frame give 402 px for the controls, and the
    // plot gets the window width minus 402, never less than 0.
    const int controlsWidth = ScrollBoxContent->sizeHint().width() + 2 * ScrollBox1->frameWidth();
    Splitter1->setSizes({controlsWidth, std::max(0, width() - controlsWidth)});
    // The state line stays in view next to the error text, whatever the splitter shows.
    CentralLayout->removeWidget(StateLine);
    // Removed from the central layout and added to the status bar, so it stays visible even when
    // the splitter is narrowed.
    StatusBar1->addPermanentWidget(StateLine);

    GuardWheel(this);
    // 100 ms between ShowState polls. The timer is started at the end of the constructor.
    FStateTimer.setInterval(100);
    connect(&FStateTimer, &QTimer::timeout, this, &TFormKormak::ShowState);
}

TShape* TFormKormak::ShapeD(int k) const
{
    // Lines outside 0..15 give null. Every caller in this file loops over 0..15.
    if (k < 0 || k > 15) return nullptr;
    return this->*ShapeMembers()[static_cast<size_t>(k)];
}

template <class W, class Signal>
void TFormKormak::OnEvent(W* widget, Signal signal, THandler handler)
{
    // The handler receives the emitting widget, not the signal's arguments, so each handler reads
    // the widget's state back itself.
    connect(widget, signal, this, [this, widget, handler] {
        // Nothing may escape into the event loop: a measurement file that cannot be created is
        // the platform's exception, and goes to the application's handler.
        try {
            (this->*handler)(widget);
        } catch (...) {
            vexa::HandleApplicationException(std::current_exception());
        }
    });
}

void TFormKormak::WireEvents()
{
    // The text form does not store events: the handlers are wired here.
    VexaE1401->SetOnError([this](TObject* Sender, int CodError) { VexaE1401Error(Sender, CodError); });
    VexaE1401->SetOnConnect([this](TObject* Sender) { VexaE1401Connect(Sender); });
    VexaE1401->SetOnDisConnect([this](TObject* Sender) { VexaE1401DisConnect(Sender); });
    VexaE1401->SetOnReadData([this](TObject* Sender) { VexaE1401ReadData(Sender); });
    VexaE1401->SetOnAlgoritm([this](TObject* Sender) { VexaE1401Algoritm(Sender); });
    VexaE1401->SetOnDACStepSwapping(
        [this](TObject* Sender, uint32_t NumStepSwapping) { VexaE1401DACStepSwapping(Sender, NumStepSwapping); });
    VexaE1401->SetOnDigInputChange([this](TObject* Sender) { VexaE1401DigInputChange(Sender); });
    VexaDevicesList1->SetOnClick([this](TObject* Sender) { VexaDevicesList1Click(Sender); });

    OnEvent(ButtonSlot0, &QPushButton::clicked, &TFormKormak::ButtonSlot0Click);
    OnEvent(ButtonCloseDevice, &QPushButton::clicked, &TFormKormak::ButtonCloseDeviceClick);
    OnEvent(ButtonClearError, &QPushButton::clicked, &TFormKormak::ButtonClearErrorClick);

    OnEvent(RadioGroup1, &TRadioGroup::Click, &TFormKormak::RadioGroup1Click);
    // textChanged fires on every edit, including half-typed text, so the handlers that check
    // cleanText skip an empty entry.
    OnEvent(SpinEditFrequencyADC, &QSpinBox::textChanged, &TFormKormak::SpinEditFrequencyADCChange);
    OnEvent(CheckBoxCycle, &QCheckBox::toggled, &TFormKormak::CheckBoxCycleClick);
    OnEvent(CheckBoxCalibration0, &QCheckBox::toggled, &TFormKormak::CheckBoxCalibration0Click);
    OnEvent(ButtonMeasure, &QPushButton::clicked, &TFormKormak::ButtonMeasureClick);
    OnEvent(ButtonStopADC, &QPushButton::clicked, &TFormKormak::ButtonStopADCClick);
    OnEvent(RadioGroupMeasuringMode, &TRadioGroup::Click, &TFormKormak::RadioGroupMeasuringModeClick);
    OnEvent(ButtonADCASync, &QPushButton::clicked, &TFormKormak::ButtonADCASyncClick);
    OnEvent(ComboBoxPlotWindow, &QComboBox::currentIndexChanged, &TFormKormak::ComboBoxPlotWindowChange);

    OnEvent(RadioGroupType, &TRadioGroup::Click, &TFormKormak::RadioGroupTypeClick);
    OnEvent(RadioGroupSensitivity, &TRadioGroup::Click, &TFormKormak::RadioGroupSensitivityClick);
    OnEvent(RadioGroupMode, &TRadioGroup::Click, &TFormKormak::RadioGroupModeClick);
    OnEvent(CheckBoxExtClck, &QCheckBox::toggled, &TFormKormak::CheckBoxExtClckClick);
    OnEvent(CheckBoxClckToSyn, &QCheckBox::toggled, &TFormKormak::CheckBoxClckToSynClick);
    OnEvent(SpinEditSynchroChannel, &QSpinBox::textChanged, &TFormKormak::SpinEditSynchroChannelChange);
    OnEvent(SpinEditSynchoPorog, &QSpinBox::textChanged, &TFormKormak::SpinEditSynchoPorogChange);

    OnEvent(RadioGroup2, &TRadioGroup::Click, &TFormKormak::RadioGroup2Click);
    OnEvent(ButtonDACASync, &QPushButton::clicked, &TFormKormak::ButtonDACASyncClick);
    OnEvent(ButtonTwoDACASync, &QPushButton::clicked, &TFormKormak::ButtonTwoDACASyncClick);
    OnEvent(ButtonDACStream, &QPushButton::clicked, &TFormKormak::ButtonDACStreamClick);
    OnEvent(ButtonStopDACStream, &QPushButton::clicked, &TFormKormak::ButtonStopDACStreamClick);
    OnEvent(SpinEditDACFrequencyDiv, &QSpinBox::textChanged, &TFormKormak::SpinEditDACFrequencyDivChange);
    OnEvent(SpinEditCountSwapping, &QSpinBox::textChanged, &TFormKormak::SpinEditCountSwappingChange);
    OnEvent(SpinEditNumStepSwapping, &QSpinBox::textChanged, &TFormKormak::SpinEditNumStepSwappingChange);
    OnEvent(CheckBox0Swapping, &QCheckBox::toggled, &TFormKormak::CheckBox0SwappingClick);

    // All sixteen output boxes share one handler, which tells them apart by Tag. Each box's Tag
    // must hold its output line number.
    for (TCheckBox* box : {CheckBoxD15, CheckBox2, CheckBox4, CheckBox3, CheckBox5, CheckBox6, CheckBox7, CheckBox8,
                           CheckBox9, CheckBox10, CheckBox11, CheckBox12, CheckBox13, CheckBox14, CheckBox15,
                           CheckBox16})
        OnEvent(box, &QCheckBox::toggled, &TFormKormak::CheckBox10Click);

    OnEvent(ButtonFileName, &QPushButton::clicked, &TFormKormak::ButtonFileNameClick);
    OnEvent(CheckBoxSaveToFile, &QCheckBox::toggled, &TFormKormak::CheckBoxSaveToFileClick);
    OnEvent(ButtonRestoreFromFile, &QPushButton::clicked, &TFormKormak::ButtonRestoreFromFileClick);
}

void TFormKormak::ShowException(std::exception_ptr Error)
{
    try {
        // A null pointer shows nothing. A message stays until ButtonClearError is clicked or
        // another message replaces it.
        if (Error) std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        StatusBar1->showMessage(QString::fromStdString(e.what()));
    } catch (...) {
        // Exceptions that do not derive from std::exception show only a question mark.
        StatusBar1->showMessage(QStringLiteral("?"));
    }
}

// Start-up -------------------------------------------------------------------------------

void TFormKormak::FormCreate(QObject*)
{
    const vexa::TE140SynchroParam synchro = ADC().SynchroParam();
    RadioGroup1->SetItemIndex(static_cast<int>(ADC().FormatData()));
    RadioGroup2->SetItemIndex(static_cast<int>(DAC().FormatData()));
    SpinEditDACFrequencyDiv->setValue(DAC().FrequencyDiv());
    // The first of the four sync types found in the set picks the item; if none is present, the
    // radio group keeps its index.
    if (synchro.Contains(vexa::E140NoSync)) RadioGroupType->SetItemIndex(0);
    else if (synchro.Contains(vexa::E140AnalogSync)) RadioGroupType->SetItemIndex(1);
    else if (synchro.Contains(vexa::E140TTLStartSync)) RadioGroupType->SetItemIndex(2);
    else if (synchro.Contains(vexa::E140TTLKadrSync)) RadioGroupType->SetItemIndex(3);
    // Sensitivity and mode are each shown by a single flag: without LevelSens the second item
    // (transition) is chosen, and without HigherLevelDownToUp the second mode item is chosen.
    RadioGroupSensitivity->SetItemIndex(ADC().SynchroParam().Contains(vexa::E140LevelSens) ? 0 : 1);
    RadioGroupMode->SetItemIndex(ADC().SynchroParam().Contains(vexa::E140HigherLevelDownToUp) ? 0 : 1);
    SpinEditSynchoPorog->setValue(ADC().SyncPorog());
    // Here the value goes the other way: the component takes the channel from the control.
    ADC().SetSyncLogicalChannel(static_cast<uint16_t>(SpinEditSynchroChannel->value()), 0, false);
    // Rounding is half to even: 100.5 becomes 100 and 101.5 becomes 102. If the value differs from
    // the control's, setValue fires SpinEditFrequencyADCChange, which writes the rounded value
    // back to the ADC.
    SpinEditFrequencyADC->setValue(static_cast<int>(vexa::RoundHalfEven(ADC().Frequency())));
    SpinEditCountSwapping->setValue(static_cast<int>(DAC().StepCount()));
    // Both dialogs start in the program's own folder.
    const QString programDir = QCoreApplication::applicationDirPath();
    OpenDialog1->SetInitialDir(programDir);
    SaveDialog1->SetInitialDir(programDir);
}

// Device and connection ------------------------------------------------------------------

void TFormKormak::VexaDevicesList1Click(TObject*) { VexaE1401->SetSerNum(VexaDevicesList1->SerNum()); }

void TFormKormak::ButtonSlot0Click(QObject*) { VexaE1401->SetSlot(SpinEditNumSlot->value()); }

void TFormKormak::ButtonCloseDeviceClick(QObject*) { VexaE1401->CloseDevice(); }

void TFormKormak::VexaE1401Connect(TObject*)
{
    // The revision is quoted so that an empty one still shows, as "".
    LabelConnect1->setText(QStringLiteral("Есть соединение с ") + Utf8(VexaE1401->BrdName()) +
                           QStringLiteral(": серийный номер ") + Utf8(VexaE1401->SerNum()) +
                           QStringLiteral(" ревизия ") + QLatin1Char('"') + Utf8(VexaE1401->Rev()) + QLatin1Char('"') +
                           QStringLiteral(" Slot ") + QString::number(VexaE1401->Slot()));
}

void TFormKormak::VexaE1401DisConnect(TObject*) { LabelConnect1->setText(QStringLiteral("Нет соединения")); }

void TFormKormak::VexaE1401Error(TObject*, int CodError)
{
    // The code and its text stay in the status bar until cleared; a later error replaces them.
    StatusBar1->showMessage(QStringLiteral("Код ошибки: ") + QString::number(CodError) + QStringLiteral(" (") +
                            Utf8(vexa::TVexa::TextError(CodError)) + QLatin1Char(')'));
}

void TFormKormak::ButtonClearErrorClick(QObject*) { StatusBar1->clearMessage(); }

// ADC ------------------------------------------------------------------------------------

void TFormKormak::RadioGroup1Click(QObject*)
{
    const int item = RadioGroup1->ItemIndex();
    // Item indices map one to one onto TFormatData values up to Code. No selection (-1) or an item
    // past Code is ignored.
    if (item >= 0 && item <= static_cast<int>(vexa::TFormatData::Code))
        ADC().SetFormatData(static_cast<vexa::TFormatData>(item));
}

void TFormKormak::SpinEditFrequencyADCChange(QObject*)
{
    // Empty text while the user edits is skipped, so no frequency is set from an unfinished entry.
    if (SpinEditFrequencyADC->cleanText().isEmpty()) return;
    ADC().SetFrequency(SpinEditFrequencyADC->value());
}

void TFormKormak::CheckBoxCycleClick(QObject*) { ADC().SetCycle(CheckBoxCycle->isChecked()); }

void TFormKormak::CheckBoxCalibration0Click(QObject*) { ADC().SetCalibration0(CheckBoxCalibration0->isChecked()); }

void TFormKormak::ButtonMeasureClick(QObject*)
{
    // Each measurement starts with a zero block count and an empty plot.
    FBlockCount = 0;
    FAdcPlot->Restart();
    // Nothing else here starts the ADC: the run follows from the SetADCMeasuringTime or
    // SetADCMeasuringCount call, chosen by the mode item.
    if (RadioGroupMeasuringMode->ItemIndex() == 1) {
        ADC().SetADCMeasuringTime(static_cast<uint32_t>(SpinEditMeasuringTime->value()));
    } else {
        ADC().SetCycle(CheckBoxCycle->isChecked());
        ADC().SetADCMeasuringCount(static_cast<uint32_t>(SpinEditMeasuringCount->value()));
    }
    // A zero period would divide by zero. For example, a period of 0.01 shows 100.
    if (ADC().MeasurementPeriod() != 0.0)
        LabelRealFrequencyADC->setText(QStringLiteral("Частота(кгц): ") +
                                       Utf8(vexa::FloatToStr(1.0 / ADC().MeasurementPeriod())));
}

void TFormKormak::ButtonStopADCClick(QObject*) { ADC().StopADCStream(); }

// Switching between count and time mode stops any running stream; the next Measure click starts in
// the new mode.
void TFormKormak::RadioGroupMeasuringModeClick(QObject*) { ADC().StopADCStream(); }

void TFormKormak::ButtonADCASyncClick(QObject*)
{
    const double value = ADC().ADCASyncSensor(static_cast<uint16_t>(SpinEditCurChannel->value()), 0, false);
    // Without a module nothing was read and nothing reported: a 0.00 would pass for a reading.
    if (!VexaE1401->Connect()) ButtonADCASync->setText(QStringLiteral("Нет соединения"));
    else ButtonADCASync->setText(Utf8(vexa::FloatToStrF(value, 2)));
}

void TFormKormak::VexaE1401ReadData(TObject*)
{
    // The callers check for non-empty vectors first, so the division never divides by zero.
    const auto mean = [](const std::vector<double>& values) {
        double sum = 0.0;
        for (double v : values) sum += v;
        return sum / static_cast<double>(values.size());
    };
    // With the stored table, differential pair 0 and single-ended input 1.
    if (!ADC().ADCDiffSensors.empty() && !ADC().ADCDiffSensors[0].empty())
        Label0->setText(Label0->toolTip() + Utf8(vexa::FloatToStrF(mean(ADC().ADCDiffSensors[0]), 2)));
    if (ADC().ADCSensors.size() > 1 && !ADC().ADCSensors[1].empty())
        Label1->setText(Label1->toolTip() + Utf8(vexa::FloatToStrF(mean(ADC().ADCSensors[1]), 2)));
    // The block count is displayed by ShowState on its next tick, not here.
    ++FBlockCount;
    FAdcPlot->Block();
    ADC().SetStopScanADCData(false);
    // Storing to file is asked for one measurement at a time.
    CheckBoxSaveToFile->setChecked(false);
}

// Synchronisation ------------------------------------------------------------------------

void TFormKormak::RequestSynchro(int option)
{
    // The whole set is read, changed and written back, so the other flags keep their state. Adding
    // a flag that is already present leaves the set unchanged.
    vexa::TE140SynchroParam set = ADC().SynchroParam();
    set.Include(static_cast<TE140SynchroOption>(option));
    ADC().SetSynchroParam(set);
}

void TFormKormak::RemoveSynchro(int option)
{
    vexa::TE140SynchroParam set = ADC().SynchroParam();
    set.Exclude(static_cast<TE140SynchroOption>(option));
    ADC().SetSynchroParam(set);
}

void TFormKormak::RadioGroupTypeClick(QObject*)
{
    // The order matches the radio items and the chain in FormCreate.
    static constexpr TE140SynchroOption options[] = {vexa::E140NoSync, vexa::E140AnalogSync, vexa::E140TTLStartSync,
                                                     vexa::E140TTLKadrSync};
    const int item = RadioGroupType->ItemIndex();
    // No selection (-1) or an item past the fourth is ignored.
    if (item >= 0 && item < 4) RequestSynchro(options[item]);
}

void TFormKormak::RadioGroupSensitivityClick(QObject*)
{
    switch (RadioGroupSensitivity->ItemIndex()) {
    case 0:
        // The mode group's captions follow the sensitivity: level wording or edge wording for the
        // same two items.
        RadioGroupMode->SetItems({QStringLiteral("По уровню выше"), QStringLiteral("По уровню ниже")});
        RequestSynchro(vexa::E140LevelSens);
        break;
    case 1:
        RadioGroupMode->SetItems({QStringLiteral("По переходу снизу-вверх"), QStringLiteral("По переходу сверху-вниз")});
        RequestSynchro(vexa::E140TransitionSens);
        break;
    default:
        break;
    }
}

void TFormKormak::RadioGroupModeClick(QObject*)
{
    switch (RadioGroupMode->ItemIndex()) {
    case 0:
        // Items 0 and 1 map to the same two flags whatever captions the sensitivity has set.
        RequestSynchro(vexa::E140HigherLevelDownToUp);
        break;
    case 1:
        RequestSynchro(vexa::E140LowerLevelTopToDown);
        break;
    default:
        break;
    }
}

void TFormKormak::CheckBoxExtClckClick(QObject*)
{
    if (CheckBoxExtClck->isChecked()) RequestSynchro(vexa::E140ExtClock);
    else RemoveSynchro(vexa::E140ExtClock);
}

void TFormKormak::CheckBoxClckToSynClick(QObject*)
{
    if (CheckBoxClckToSyn->isChecked()) RequestSynchro(vexa::E140ClockTrans);
    else RemoveSynchro(vexa::E140ClockTrans);
}

void TFormKormak::SpinEditSynchroChannelChange(QObject*)
{
    ADC().SetSyncLogicalChannel(static_cast<uint16_t>(SpinEditSynchroChannel->value()), 0, false);
}

void TFormKormak::SpinEditSynchoPorogChange(QObject*)
{
    // The spin value is cast to int16_t; it must stay within -32768..32767 to reach the component
    // unchanged.
    ADC().SetSyncPorog(static_cast<int16_t>(SpinEditSynchoPorog->value()));
}

// DAC ------------------------------------------------------------------------------------

bool TFormKormak::DACRunning() const { return (VexaE1401->StatusVexa() & vexa::StatusDACRunning) != 0; }

void TFormKormak::RadioGroup2Click(QObject*)
{
    const int item = RadioGroup2->ItemIndex();
    // Same mapping and range check as for the ADC format.
    if (item >= 0 && item <= static_cast<int>(vexa::TFormatData::Code))
        DAC().SetFormatData(static_cast<vexa::TFormatData>(item));
}

void TFormKormak::ButtonDACASyncClick(QObject*)
{
    DAC().SetDACASyncData(SpinEditDACCurChannel->value(), static_cast<double>(SpinEditDACVoltage->value()));
}

void TFormKormak::ButtonTwoDACASyncClick(QObject*)
{
    DAC().DACASync2Channels(static_cast<double>(SpinEditDAC0Voltage->value()),
                            static_cast<double>(SpinEditDAC1Voltage->value()));
}

void TFormKormak::ButtonDACStreamClick(QObject*)
{
    // Format item 0 is forced before the buffer is filled, whatever the user chose before.
    RadioGroup2->SetItemIndex(0);
    // The two channels share the buffer, so each channel gets half of it. Example: a 2048-point
    // buffer gives n = 1024.
    const uint32_t n = DAC().SizeBuffer() / 2;
    const long double period = 2.0L * std::numbers::pi_v<long double>;
    std::vector<TPlotCurve>& preview = FDacPlot->Curves(2);
    for (TPlotCurve& curve : preview) curve.Values.clear();
    // The second bound keeps i within the int that SetDACData takes.
    for (uint32_t i = 0; i < n && i <= static_cast<uint32_t>(std::numeric_limits<int>::max()); ++i) {
        // The angle runs from 0 to 2π·(n−1)/n, one step short of a full period, so the buffer
        // repeats without a doubled point.
        const long double angle = period * i / n;
        // Both channels have an amplitude of 4.5, and the cosine channel leads the sine by a
        // quarter period.
        const auto sine = static_cast<double>(4.5L * std::sin(angle));
        const auto cosine = static_cast<double>(4.5L * std::cos(angle));
        DAC().SetDACData(0, static_cast<int>(i), sine);
        DAC().SetDACData(1, static_cast<int>(i), cosine);
        preview[0].Values.push_back(sine);
        preview[1].Values.push_back(cosine);
    }
    PlotDacWaveform();
    // -1 tells ShowState that this stream has not announced a step yet.
    FDacStep = -1;
    DAC().StartDACStream();
    LabelDACFrequency->setText(QStringLiteral("Частота(кгц): ") + Utf8(vexa::FloatToStr(DAC().RealFrequency())));
}

void TFormKormak::ButtonStopDACStreamClick(QObject*) { DAC().StopDACStream(); }

void TFormKormak::SpinEditDACFrequencyDivChange(QObject*)
{
    // Changing the setting stops the stream: its state is read first.
    const bool running = DACRunning();
    DAC().SetFrequencyDiv(static_cast<uint16_t>(SpinEditDACFrequencyDiv->value()));
    // Clicking the start button refills the buffer and restarts with the new divider; a stream
    // that was stopped stays stopped.
    if (running) ButtonDACStream->click();
}

void TFormKormak::SpinEditCountSwappingChange(QObject*)
{
    if (SpinEditCountSwapping->cleanText().isEmpty()) return;
    const bool running = DACRunning();
    DAC().SetStepCount(static_cast<uint32_t>(SpinEditCountSwapping->value()));
    // The stream is restarted only when swapping is on. If the component kept a different count,
    // setValue fires this handler again, which restarts once more with the kept count.
    if (CheckBox0Swapping->isChecked() && running) {
        // The stream is stopped before it is started again.
        ButtonStopDACStream->click();
        ButtonDACStream->click();
        SpinEditCountSwapping->setValue(static_cast<int>(DAC().StepCount()));
    }
}

void TFormKormak::SpinEditNumStepSwappingChange(QObject*)
{
    // Restarting refills the buffer with the plain sine, which removes the old step's change
    // before the new step number is watched.
    if (CheckBox0Swapping->isChecked() && DACRunning()) {
        ButtonStopDACStream->click();
        ButtonDACStream->click();
    }
}

void TFormKormak::CheckBox0SwappingClick(QObject*)
{
    // Unticking restores the 4.5 V waveform in every step.
    if (!CheckBox0Swapping->isChecked() && DACRunning()) {
        ButtonStopDACStream->click();
        ButtonDACStream->click();
    }
}

void TFormKormak::VexaE1401DACStepSwapping(TObject*, uint32_t NumStepSwapping)
{
    // Every announced step is recorded for ShowState. The buffer changes only for the chosen step,
    // and only with swapping ticked.
    FDacStep = NumStepSwapping;
    if (NumStepSwapping != static_cast<uint32_t>(SpinEditNumStepSwapping->value())) return;
    if (!CheckBox0Swapping->isChecked()) return;
    const uint64_t steps = DAC().StepCount();
    if (steps == 0) return;
    // m is the number of points per step on one channel. Example: a 2048-point buffer with 4 steps
    // gives m = 2048 / 8 = 256.
    const uint64_t m = DAC().SizeBuffer() / (steps * 2);
    if (m == 0) return;
    // The step before the announced one has just been played: one 2.5 V sine period on channel 0.
    const long double period = 2.0L * std::numbers::pi_v<long double>;
    // Step numbers count from 1 here. With NumStepSwapping 3 and m 256, points 512..767 are
    // rewritten.
    const uint64_t first = m * (NumStepSwapping - 1);
    const uint64_t last = m * NumStepSwapping;
    std::vector<double>& preview = FDacPlot->Curves(2)[0].Values;
    for (uint64_t j = first; j < last && j <= static_cast<uint64_t>(std::numeric_limits<int>::max()); ++j) {
        // j/m covers whole periods across the slice, so each slice holds exactly one period and
        // starts at sine 0; for example, 512/256 = 2.
        const auto value = static_cast<double>(2.5L * std::sin(period * j / m));
        DAC().SetDACData(0, static_cast<int>(j), value);
        // Points beyond the preview's length are written only to the module.
        if (j < preview.size()) preview[j] = value;
    }
    PlotDacWaveform();
}

// Digital lines --------------------------------------------------------------------------

void TFormKormak::CheckBox10Click(QObject* Sender)
{
    // Only the sixteen output boxes are wired here; any other sender is ignored.
    const auto* box = dynamic_cast<const TCheckBox*>(Sender);
    if (box == nullptr) return;
    // The output line comes from the box's Tag and is sent at once with WriteDigOutput.
    VexaE1401->SetDIGOutput(box->Tag(), box->isChecked());
    VexaE1401->WriteDigOutput();
}

void TFormKormak::VexaE1401DigInputChange(TObject*)
{
    // Each report repaints all sixteen shapes from the current inputs, so no shape stays white
    // after the first one.
    for (int k = 0; k < 16; ++k) ShapeD(k)->SetBrushColor(VexaE1401->DIGInput(k) ? InputHighColor : InputLowColor);
}

void TFormKormak::VexaE1401Algoritm(TObject*)
{
    // With the box ticked, output 0 flips on every algorithm event, so it toggles at half the
    // event rate.
    if (!CheckBoxAlgoritm->isChecked()) return;
    VexaE1401->SetDIGOutput(0, !VexaE1401->DIGOutput(0));
    VexaE1401->WriteDigOutput();
}

// Files ----------------------------------------------------------------------------------

void TFormKormak::ButtonFileNameClick(QObject*)
{
    // A cancel keeps the previous name both in the edit box and in the ADC.
    if (!OpenDialog1->Execute()) return;
    EditFileName->setText(OpenDialog1->FileName());
    ADC().SetMeasureFileName(OpenDialog1->FileName().toStdString());
}

void TFormKormak::CheckBoxSaveToFileClick(QObject*)
{
    ADC().SetFlagStoreMeasureToFile(CheckBoxSaveToFile->isChecked());
}

void TFormKormak::ButtonRestoreFromFileClick(QObject*)
{
    // The file's measurement is not a continuation of what the plot shows.
    FAdcPlot->Restart();
    // The flag asks the ADC component to replay the stored measurement.
    ADC().SetFlagReStoreMeasureFromFile(true);
}

// Plots and state line -------------------------------------------------------------------

void TFormKormak::ComboBoxPlotWindowChange(QObject*) { FAdcPlot->SetWindow(ComboBoxPlotWindow->currentIndex()); }

void TFormKormak::PlotDacWaveform()
{
    // The same two-curve list that ButtonDACStreamClick fills. The names are set on every call,
    // and Changed follows both edits.
    std::vector<TPlotCurve>& curves = FDacPlot->Curves(2);
    curves[0].Name = QStringLiteral("ЦАП 0");
    curves[1].Name = QStringLiteral("ЦАП 1");
    FDacPlot->Changed();
}

void TFormKormak::ShowState()
{
    static const QColor idle(160, 160, 160);
    static const QColor waiting(230, 180, 0);
    static const QColor running(0, 170, 0);
    // Read once, so all the tests below see the same status.
    const uint16_t status = VexaE1401->StatusVexa();
    // A missing driver library takes precedence over any status bits.
    if (!VexaE1401->FindDll()) {
        LabelADCState->setText(QStringLiteral("АЦП: нет библиотеки драйвера"));
        ShapeADCState->SetBrushColor(Qt::red);
    } else if ((status & vexa::StatusADCWaitSync) != 0) {
        LabelADCState->setText(QStringLiteral("АЦП: ожидание синхронизации"));
        ShapeADCState->SetBrushColor(waiting);
    } else if ((status & vexa::StatusADCRunning) != 0) {
        LabelADCState->setText(QStringLiteral("АЦП: измерение"));
        ShapeADCState->SetBrushColor(running);
    } else {
        LabelADCState->setText(QStringLiteral("АЦП: остановлен"));
        ShapeADCState->SetBrushColor(idle);
    }
    LabelBlockCount->setText(QStringLiteral("Блоков: %1").arg(FBlockCount));
    const uint64_t lost = ADC().LostSampleCount();
    LabelLostSamples->setText(QStringLiteral("Потеряно отсчётов: %1").arg(lost));
    // Red only while samples have been lost; an empty style sheet restores the default colour.
    LabelLostSamples->setStyleSheet(lost != 0 ? QStringLiteral("color: rgb(200, 0, 0);") : QString());
    if ((status & vexa::StatusDACRunning) != 0) {
        // FDacStep is -1 before the first step event, and no step number is shown then.
        LabelDACState->setText(FDacStep >= 0 ? QStringLiteral("ЦАП: вывод, шаг %1").arg(FDacStep)
                                             : QStringLiteral("ЦАП: вывод"));
        ShapeDACState->SetBrushColor(running);
    } else {
        LabelDACState->setText(QStringLiteral("ЦАП: остановлен"));
        ShapeDACState->SetBrushColor(idle);
    }
}

}  // namespace kormak
