#include "KormakUnit.h"

#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>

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

namespace kormak {

using vexa::TE140SynchroOption;
using vexa::TObject;

namespace {

constexpr char FormResource[] = ":/kormak/KormakUnit.form";

const QColor InputHighColor(255, 0, 0);
const QColor InputLowColor(0, 128, 0);
const QColor InputUnknownColor(Qt::white);

QString Utf8(const std::string& s) { return QString::fromStdString(s); }

// The component is found by name and class, as the form description declares it.
template <class T>
T* FindOwned(vexa::TComponent& form, const char* name)
{
    auto* found = dynamic_cast<T*>(form.FindComponent(name));
    if (found == nullptr)
        throw vexa::EParserError(std::string("Form description: component ") + name + " missing or of another class");
    return found;
}

QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, bool stretch = true)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    for (QWidget* w : widgets) row->addWidget(w);
    if (stretch) row->addStretch(1);
    return row;
}

using TShapeMember = TShape* TFormKormak::*;

// ShapeDk by line k.
constexpr std::array<TShapeMember, 16> ShapeMembers()
{
    return {&TFormKormak::ShapeD0,  &TFormKormak::ShapeD1,  &TFormKormak::ShapeD2,  &TFormKormak::ShapeD3,
            &TFormKormak::ShapeD4,  &TFormKormak::ShapeD5,  &TFormKormak::ShapeD6,  &TFormKormak::ShapeD7,
            &TFormKormak::ShapeD8,  &TFormKormak::ShapeD9,  &TFormKormak::ShapeD10, &TFormKormak::ShapeD11,
            &TFormKormak::ShapeD12, &TFormKormak::ShapeD13, &TFormKormak::ShapeD14, &TFormKormak::ShapeD15};
}

}  // namespace

void RegisterKormakClasses()
{
    vexa::RegisterVexaComponentClasses();
    vexa::RegisterClass("TVexaDevicesList", [](vexa::TComponent* owner) { return new vexa::TVexaDevicesList(owner); });
    RegisterDialogClasses();
}

TFormKormak::TFormKormak(QWidget* parent) : QMainWindow(parent), vexa::TComponent(nullptr)
{
    setObjectName(QStringLiteral("FormKormak"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    setFont(font);
    setWindowIcon(KormakIcon());

    RegisterKormakClasses();
    ReadFormDescription();
    CreateControls();
    WireEvents();
    FormCreate(this);
}

TFormKormak::~TFormKormak()
{
    // The module component may raise OnDisConnect while it closes: the controls must still exist.
    DestroyComponents();
}

const vexa::TPropList& TFormKormak::PublishedProperties() const
{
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
    vexa::ReadComponentText(std::string_view(text.constData(), static_cast<size_t>(text.size())), *this);

    VexaE1401 = FindOwned<vexa::TVexaE140>(*this, "VexaE1401");
    VexaDevicesList1 = FindOwned<vexa::TVexaDevicesList>(*this, "VexaDevicesList1");
    OpenDialog1 = FindOwned<TOpenDialog>(*this, "OpenDialog1");
    SaveDialog1 = FindOwned<TSaveDialog>(*this, "SaveDialog1");
    VexaDevicesList1->setObjectName(QStringLiteral("VexaDevicesList1"));
}

void TFormKormak::CreateControls()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ScrollBoxContent"));

    const auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    const auto label = [&](const char* name, const QString& text) {
        return static_cast<QLabel*>(named(new QLabel(text), name));
    };
    const auto button = [&](const char* name, const QString& text) {
        return static_cast<QPushButton*>(named(new QPushButton(text), name));
    };
    const auto check = [&](const char* name, const QString& text, int tag = 0) {
        return static_cast<TCheckBox*>(named(new TCheckBox(text, tag), name));
    };
    const auto spin = [&](const char* name, int min, int max, int step, int value) {
        auto* s = static_cast<QSpinBox*>(named(new QSpinBox, name));
        s->setRange(min, max);
        s->setSingleStep(step);
        s->setValue(value);
        return s;
    };
    const auto radio = [&](const char* name, const QString& caption, const QStringList& items, int columns) {
        auto* g = static_cast<TRadioGroup*>(named(new TRadioGroup(caption, items, columns), name));
        g->SetItemIndex(0);
        return g;
    };
    const auto group = [&](const char* name, const QString& caption) {
        return static_cast<QGroupBox*>(named(new QGroupBox(caption), name));
    };
    const QStringList formats{QStringLiteral("V"), QStringLiteral("mV"), QStringLiteral("CodeADC")};

    // Device choice, connection, frequency.
    Label32 = label("Label32", QStringLiteral("Выбор модуля:"));
    VexaDevicesList1->setMinimumWidth(170);
    ButtonSlot0 = button("ButtonSlot0", QStringLiteral("Slot"));
    ButtonSlot0->setMaximumWidth(48);
    Label24 = label("Label24", QStringLiteral("№ слота:"));
    SpinEditNumSlot = spin("SpinEditNumSlot", 0, 127, 1, 0);
    ButtonCloseDevice = button("ButtonCloseDevice", QStringLiteral("Отключить"));
    RadioGroup1 = radio("RadioGroup1", QStringLiteral("Формат данных АЦП"), formats, 1);
    LabelConnect1 = label("LabelConnect1", QStringLiteral("Нет соединения"));
    LabelConnect1->setWordWrap(true);
    Label27 = label("Label27", QStringLiteral("Частота дискретизации АЦП(кгц):"));
    SpinEditFrequencyADC = spin("SpinEditFrequencyADC", 1, 200, 10, 10);
    LabelRealFrequencyADC = label("LabelRealFrequencyADC", QStringLiteral("Реальная частота(кгц):"));

    // Measurement.
    ButtonMeasure = button("ButtonMeasure", QStringLiteral("Замер"));
    CheckBoxCycle = check("CheckBoxCycle", QStringLiteral("Циклический режим"));
    Label0 = label("Label0", QStringLiteral("Канал 0: "));
    Label0->setToolTip(QStringLiteral("Канал 0: "));
    Label1 = label("Label1", QStringLiteral("Канал 1: "));
    Label1->setToolTip(QStringLiteral("Канал 1: "));
    Label30 = label("Label30", QStringLiteral("Количество замеров:"));
    SpinEditMeasuringCount = spin("SpinEditMeasuringCount", 1, 1000000, 1, 10);
    Label31 = label("Label31", QStringLiteral("Время измерения(мс):"));
    SpinEditMeasuringTime = spin("SpinEditMeasuringTime", 100, 1000000, 100, 1000);
    CheckBoxCalibration0 = check("CheckBoxCalibration0", QStringLiteral("Калибровка 0"));
    RadioGroupMeasuringMode = radio("RadioGroupMeasuringMode", QStringLiteral("Режим измерения"),
                                    {QStringLiteral("По колич."), QStringLiteral("По врем.")}, 2);
    ButtonStopADC = button("ButtonStopADC", QStringLiteral("Стоп АЦП"));

    GroupBox1 = group("GroupBox1", QStringLiteral("АЦП: асинхронное чтение"));
    Label2 = label("Label2", QStringLiteral("Канал:"));
    SpinEditCurChannel = spin("SpinEditCurChannel", 0, 31, 1, 0);
    ButtonADCASync = button("ButtonADCASync", QStringLiteral("Чтение"));
    GroupBox1->setLayout(Row({Label2, SpinEditCurChannel, ButtonADCASync}));

    // Synchronisation.
    RadioGroupType = radio("RadioGroupType", QStringLiteral("Источник синхронизации"),
                           {QStringLiteral("Без синхронизации"), QStringLiteral("Аналоговая синхр."),
                            QStringLiteral("Синхр. по Int"), QStringLiteral("Синхр. по Int (кадр)")},
                           2);
    RadioGroupSensitivity = radio("RadioGroupSensitivity", QStringLiteral("Тип синхронизации"),
                                  {QStringLiteral("По уровню"), QStringLiteral("По переходу")}, 1);
    RadioGroupMode = radio("RadioGroupMode", QStringLiteral("Режим синхронизации"),
                           {QStringLiteral("По уровню выше"), QStringLiteral("По уровню ниже")}, 1);
    CheckBoxExtClck = check("CheckBoxExtClck", QStringLiteral("Внешний Clock"));
    CheckBoxClckToSyn = check("CheckBoxClckToSyn", QStringLiteral("Clock -> Syn"));
    Label25 = label("Label25", QStringLiteral("Канал АЦП для синхронизации:"));
    SpinEditSynchroChannel = spin("SpinEditSynchroChannel", 0, 31, 1, 0);
    Label26 = label("Label26", QStringLiteral("Пороговое напряжение(мв):"));
    SpinEditSynchoPorog = spin("SpinEditSynchoPorog", -10000, 10000, 1000, 0);
    ButtonClearError = button("ButtonClearError", QStringLiteral("Стереть ошибки"));

    // DAC.
    GroupBox4 = group("GroupBox4", QStringLiteral("ЦАП: асинхронная запись"));
    Label19 = label("Label19", QStringLiteral("Канал:"));
    SpinEditDACCurChannel = spin("SpinEditDACCurChannel", 0, 31, 1, 0);
    Label20 = label("Label20", QStringLiteral("Напряжение:"));
    SpinEditDACVoltage = spin("SpinEditDACVoltage", -5000, 5000, 1, 0);
    ButtonDACASync = button("ButtonDACASync", QStringLiteral("Установить"));
    Label21 = label("Label21", QStringLiteral("Напряжение на DAC0:"));
    SpinEditDAC0Voltage = spin("SpinEditDAC0Voltage", -5000, 5000, 1, 0);
    Label22 = label("Label22", QStringLiteral("Напряжение на DAC1:"));
    SpinEditDAC1Voltage = spin("SpinEditDAC1Voltage", -5000, 5000, 1, 0);
    ButtonTwoDACASync = button("ButtonTwoDACASync", QStringLiteral("Установить два канала"));
    {
        auto* grid = new QGridLayout(GroupBox4);
        grid->addWidget(Label19, 0, 0);
        grid->addWidget(SpinEditDACCurChannel, 0, 1);
        grid->addWidget(Label20, 1, 0);
        grid->addWidget(SpinEditDACVoltage, 1, 1);
        grid->addWidget(ButtonDACASync, 2, 0, 1, 2, Qt::AlignLeft);
        grid->addWidget(Label21, 3, 0);
        grid->addWidget(SpinEditDAC0Voltage, 3, 1);
        grid->addWidget(Label22, 4, 0);
        grid->addWidget(SpinEditDAC1Voltage, 4, 1);
        grid->addWidget(ButtonTwoDACASync, 5, 0, 1, 2, Qt::AlignLeft);
        grid->setColumnStretch(2, 1);
    }

    GroupBox5 = group("GroupBox5", QStringLiteral("ЦАП: потоковая запись"));
    Label23 = label("Label23", QStringLiteral("Делитель:"));
    SpinEditDACFrequencyDiv = spin("SpinEditDACFrequencyDiv", 1, 8, 1, 8);
    LabelDACFrequency = label("LabelDACFrequency", QStringLiteral("Частота(кгц):"));
    StaticText1 = label("StaticText1", QStringLiteral("Канал 0: SIN"));
    StaticText2 = label("StaticText2", QStringLiteral("Канал 1: COS"));
    for (QLabel* text : {StaticText1, StaticText2}) text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    ButtonDACStream = button("ButtonDACStream", QStringLiteral("Запуск"));
    ButtonStopDACStream = button("ButtonStopDACStream", QStringLiteral("Останов"));
    Label28 = label("Label28", QStringLiteral("Кол. шагов подкачки:"));
    SpinEditCountSwapping = spin("SpinEditCountSwapping", 2, 100, 1, 2);
    Label29 = label("Label29", QStringLiteral("Номер шага подкачки:"));
    SpinEditNumStepSwapping = spin("SpinEditNumStepSwapping", 1, 100, 1, 1);
    CheckBox0Swapping = check("CheckBox0Swapping", QStringLiteral("Подкачка (OnDACStepSwapping)"));
    {
        auto* grid = new QGridLayout(GroupBox5);
        grid->addWidget(Label23, 0, 0);
        grid->addWidget(SpinEditDACFrequencyDiv, 0, 1);
        grid->addWidget(LabelDACFrequency, 1, 0, 1, 2);
        grid->addWidget(StaticText1, 2, 0);
        grid->addWidget(StaticText2, 3, 0);
        grid->addWidget(ButtonDACStream, 2, 1);
        grid->addWidget(ButtonStopDACStream, 3, 1);
        grid->addWidget(Label28, 4, 0);
        grid->addWidget(SpinEditCountSwapping, 4, 1);
        grid->addWidget(Label29, 5, 0);
        grid->addWidget(SpinEditNumStepSwapping, 5, 1);
        grid->addWidget(CheckBox0Swapping, 6, 0, 1, 2);
        grid->setColumnStretch(2, 1);
    }
    RadioGroup2 = radio("RadioGroup2", QStringLiteral("Формат данных ЦАП"), formats, 1);

    // Digital inputs: line 15 at the left, line 0 at the right, a caption above each.
    GroupBox2 = group("GroupBox2", QStringLiteral("Входы(DI) (OnDigInputChange)"));
    {
        auto* grid = new QGridLayout(GroupBox2);
        grid->setHorizontalSpacing(1);
        QFont small = font();
        small.setPixelSize(10);
        QLabel** labels[16] = {&Label3,  &Label4,  &Label5,  &Label6,  &Label7,  &Label8,  &Label9,  &Label10,
                               &Label11, &Label12, &Label13, &Label14, &Label15, &Label16, &Label17, &Label18};
        for (int column = 0; column < 16; ++column) {
            const int line = 15 - column;
            const std::string labelName = "Label" + std::to_string(column + 3);
            QLabel* caption = label(labelName.c_str(), QStringLiteral("D%1").arg(line));
            caption->setFont(small);
            *labels[column] = caption;
            auto* shape = new TShape(16);
            shape->setObjectName(QStringLiteral("ShapeD%1").arg(line));
            shape->SetBrushColor(InputUnknownColor);
            this->*ShapeMembers()[static_cast<size_t>(line)] = shape;
            grid->addWidget(caption, 0, column, Qt::AlignHCenter);
            grid->addWidget(shape, 1, column, Qt::AlignHCenter);
        }
    }

    // Digital outputs in two rows; the tag, not the name, gives the line.
    GroupBox3 = group("GroupBox3", QStringLiteral("Выходы(DO)"));
    {
        struct TOutputBox {
            TCheckBox* TFormKormak::*Member;
            const char* Name;
            int Line;
        };
        static constexpr TOutputBox boxes[16] = {
            {&TFormKormak::CheckBoxD15, "CheckBoxD15", 15}, {&TFormKormak::CheckBox2, "CheckBox2", 14},
            {&TFormKormak::CheckBox4, "CheckBox4", 13},     {&TFormKormak::CheckBox3, "CheckBox3", 12},
            {&TFormKormak::CheckBox5, "CheckBox5", 11},     {&TFormKormak::CheckBox6, "CheckBox6", 10},
            {&TFormKormak::CheckBox7, "CheckBox7", 9},      {&TFormKormak::CheckBox8, "CheckBox8", 8},
            {&TFormKormak::CheckBox9, "CheckBox9", 7},      {&TFormKormak::CheckBox10, "CheckBox10", 6},
            {&TFormKormak::CheckBox11, "CheckBox11", 5},    {&TFormKormak::CheckBox12, "CheckBox12", 4},
            {&TFormKormak::CheckBox13, "CheckBox13", 3},    {&TFormKormak::CheckBox14, "CheckBox14", 2},
            {&TFormKormak::CheckBox15, "CheckBox15", 1},    {&TFormKormak::CheckBox16, "CheckBox16", 0},
        };
        auto* grid = new QGridLayout(GroupBox3);
        grid->setHorizontalSpacing(0);
        for (int i = 0; i < 16; ++i) {
            TCheckBox* box = check(boxes[i].Name, QStringLiteral("D%1").arg(boxes[i].Line), boxes[i].Line);
            this->*boxes[i].Member = box;
            grid->addWidget(box, i / 8, i % 8);
        }
    }
    CheckBoxAlgoritm = check("CheckBoxAlgoritm", QStringLiteral("Меандр на выходе DO0 (OnAlgoritm)"));

    // Files.
    GroupBox6 = group("GroupBox6", QStringLiteral("Файловые операции"));
    LabelFileName = label("LabelFileName", QStringLiteral("Имя файла:"));
    EditFileName = static_cast<QLineEdit*>(named(new QLineEdit, "EditFileName"));
    EditFileName->setReadOnly(true);
    ButtonFileName = button("ButtonFileName", QStringLiteral("Выбрать файл"));
    CheckBoxSaveToFile = check("CheckBoxSaveToFile", QStringLiteral("АЦП -> File"));
    ButtonRestoreFromFile = button("ButtonRestoreFromFile", QStringLiteral("Считать из файла"));
    {
        auto* box = new QVBoxLayout(GroupBox6);
        box->addWidget(LabelFileName);
        box->addWidget(EditFileName);
        box->addLayout(Row({ButtonFileName, CheckBoxSaveToFile}));
        box->addLayout(Row({ButtonRestoreFromFile}));
    }

    // Arrangement: the device strip across the top with the data-format group at its right,
    // then two columns, top to bottom as the window is read.
    auto* measure = new QVBoxLayout;
    measure->addLayout(Row({ButtonMeasure, CheckBoxCycle}));
    measure->addWidget(Label0);
    measure->addWidget(Label1);
    {
        auto* grid = new QGridLayout;
        grid->addWidget(Label30, 0, 0);
        grid->addWidget(SpinEditMeasuringCount, 0, 1);
        grid->addWidget(Label31, 1, 0);
        grid->addWidget(SpinEditMeasuringTime, 1, 1);
        grid->setColumnStretch(2, 1);
        measure->addLayout(grid);
    }
    measure->addWidget(CheckBoxCalibration0);
    measure->addWidget(RadioGroupMeasuringMode);
    measure->addLayout(Row({ButtonStopADC}));
    measure->addStretch(1);

    auto* synchro = new QVBoxLayout;
    synchro->addWidget(RadioGroupType);
    synchro->addLayout(Row({RadioGroupSensitivity, RadioGroupMode}, false));
    synchro->addLayout(Row({CheckBoxExtClck, CheckBoxClckToSyn}));
    {
        auto* grid = new QGridLayout;
        grid->addWidget(Label25, 0, 0);
        grid->addWidget(SpinEditSynchroChannel, 0, 1);
        grid->addWidget(Label26, 1, 0);
        grid->addWidget(SpinEditSynchoPorog, 1, 1);
        grid->setColumnStretch(2, 1);
        synchro->addLayout(grid);
    }
    synchro->addStretch(1);

    auto* strip = new QVBoxLayout;
    strip->addLayout(Row({Label32, VexaDevicesList1, ButtonSlot0, Label24, SpinEditNumSlot, ButtonCloseDevice}));
    strip->addWidget(LabelConnect1);
    strip->addLayout(Row({Label27, SpinEditFrequencyADC, LabelRealFrequencyADC}));
    auto* top = new QHBoxLayout;
    top->addLayout(strip, 1);
    top->addWidget(RadioGroup1, 0, Qt::AlignTop);

    auto* middleLeft = new QVBoxLayout;
    middleLeft->addWidget(GroupBox1);
    middleLeft->addWidget(CheckBoxAlgoritm);
    middleLeft->addStretch(1);
    auto* middleRight = new QVBoxLayout;
    middleRight->addWidget(GroupBox2);
    middleRight->addWidget(GroupBox3);

    auto* lowerRight = new QVBoxLayout;
    lowerRight->addLayout(Row({RadioGroup2}));
    lowerRight->addWidget(GroupBox6);
    lowerRight->addStretch(1);
    lowerRight->addWidget(ButtonClearError, 0, Qt::AlignRight);
    auto* lower = new QHBoxLayout;
    lower->setSpacing(12);
    lower->addWidget(GroupBox4, 0, Qt::AlignTop);
    lower->addWidget(GroupBox5, 0, Qt::AlignTop);
    lower->addLayout(lowerRight, 1);

    auto* columns = new QGridLayout;
    columns->setHorizontalSpacing(8);
    columns->addLayout(measure, 0, 0);
    columns->addLayout(synchro, 0, 1);
    columns->addLayout(middleLeft, 1, 0);
    columns->addLayout(middleRight, 1, 1);
    columns->addLayout(lower, 2, 0, 1, 2);
    columns->setColumnStretch(1, 1);

    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(6, 6, 6, 6);
    page->addLayout(top);
    page->addLayout(columns);
    page->addStretch(1);

    ScrollBox1 = new QScrollArea;
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setWidget(content);
    setCentralWidget(ScrollBox1);
    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
}

TShape* TFormKormak::ShapeD(int k) const
{
    if (k < 0 || k > 15) return nullptr;
    return this->*ShapeMembers()[static_cast<size_t>(k)];
}

template <class W, class Signal>
void TFormKormak::OnEvent(W* widget, Signal signal, THandler handler)
{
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
    OnEvent(SpinEditFrequencyADC, &QSpinBox::textChanged, &TFormKormak::SpinEditFrequencyADCChange);
    OnEvent(CheckBoxCycle, &QCheckBox::toggled, &TFormKormak::CheckBoxCycleClick);
    OnEvent(CheckBoxCalibration0, &QCheckBox::toggled, &TFormKormak::CheckBoxCalibration0Click);
    OnEvent(ButtonMeasure, &QPushButton::clicked, &TFormKormak::ButtonMeasureClick);
    OnEvent(ButtonStopADC, &QPushButton::clicked, &TFormKormak::ButtonStopADCClick);
    OnEvent(RadioGroupMeasuringMode, &TRadioGroup::Click, &TFormKormak::RadioGroupMeasuringModeClick);
    OnEvent(ButtonADCASync, &QPushButton::clicked, &TFormKormak::ButtonADCASyncClick);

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
        if (Error) std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        StatusBar1->showMessage(QString::fromStdString(e.what()));
    } catch (...) {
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
    if (synchro.Contains(vexa::E140NoSync)) RadioGroupType->SetItemIndex(0);
    else if (synchro.Contains(vexa::E140AnalogSync)) RadioGroupType->SetItemIndex(1);
    else if (synchro.Contains(vexa::E140TTLStartSync)) RadioGroupType->SetItemIndex(2);
    else if (synchro.Contains(vexa::E140TTLKadrSync)) RadioGroupType->SetItemIndex(3);
    RadioGroupSensitivity->SetItemIndex(ADC().SynchroParam().Contains(vexa::E140LevelSens) ? 0 : 1);
    RadioGroupMode->SetItemIndex(ADC().SynchroParam().Contains(vexa::E140HigherLevelDownToUp) ? 0 : 1);
    SpinEditSynchoPorog->setValue(ADC().SyncPorog());
    ADC().SetSyncLogicalChannel(static_cast<uint16_t>(SpinEditSynchroChannel->value()), 0, false);
    SpinEditFrequencyADC->setValue(static_cast<int>(vexa::RoundHalfEven(ADC().Frequency())));
    SpinEditCountSwapping->setValue(static_cast<int>(DAC().StepCount()));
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
    LabelConnect1->setText(QStringLiteral("Есть соединение с ") + Utf8(VexaE1401->BrdName()) +
                           QStringLiteral(": серийный номер ") + Utf8(VexaE1401->SerNum()) +
                           QStringLiteral(" ревизия ") + QLatin1Char('"') + Utf8(VexaE1401->Rev()) + QLatin1Char('"') +
                           QStringLiteral(" Slot ") + QString::number(VexaE1401->Slot()));
}

void TFormKormak::VexaE1401DisConnect(TObject*) { LabelConnect1->setText(QStringLiteral("Нет соединения")); }

void TFormKormak::VexaE1401Error(TObject*, int CodError)
{
    StatusBar1->showMessage(QStringLiteral("Код ошибки: ") + QString::number(CodError) + QStringLiteral(" (") +
                            Utf8(vexa::TVexa::TextError(CodError)) + QLatin1Char(')'));
}

void TFormKormak::ButtonClearErrorClick(QObject*) { StatusBar1->clearMessage(); }

// ADC ------------------------------------------------------------------------------------

void TFormKormak::RadioGroup1Click(QObject*)
{
    const int item = RadioGroup1->ItemIndex();
    if (item >= 0 && item <= static_cast<int>(vexa::TFormatData::Code))
        ADC().SetFormatData(static_cast<vexa::TFormatData>(item));
}

void TFormKormak::SpinEditFrequencyADCChange(QObject*)
{
    if (SpinEditFrequencyADC->cleanText().isEmpty()) return;
    ADC().SetFrequency(SpinEditFrequencyADC->value());
}

void TFormKormak::CheckBoxCycleClick(QObject*) { ADC().SetCycle(CheckBoxCycle->isChecked()); }

void TFormKormak::CheckBoxCalibration0Click(QObject*) { ADC().SetCalibration0(CheckBoxCalibration0->isChecked()); }

void TFormKormak::ButtonMeasureClick(QObject*)
{
    if (RadioGroupMeasuringMode->ItemIndex() == 1) {
        ADC().SetADCMeasuringTime(static_cast<uint32_t>(SpinEditMeasuringTime->value()));
    } else {
        ADC().SetCycle(CheckBoxCycle->isChecked());
        ADC().SetADCMeasuringCount(static_cast<uint32_t>(SpinEditMeasuringCount->value()));
    }
    if (ADC().MeasurementPeriod() != 0.0)
        LabelRealFrequencyADC->setText(QStringLiteral("Частота(кгц): ") +
                                       Utf8(vexa::FloatToStr(1.0 / ADC().MeasurementPeriod())));
}

void TFormKormak::ButtonStopADCClick(QObject*) { ADC().StopADCStream(); }

void TFormKormak::RadioGroupMeasuringModeClick(QObject*) { ADC().StopADCStream(); }

void TFormKormak::ButtonADCASyncClick(QObject*)
{
    const double value = ADC().ADCASyncSensor(static_cast<uint16_t>(SpinEditCurChannel->value()), 0, false);
    ButtonADCASync->setText(Utf8(vexa::FloatToStrF(value, 2)));
}

void TFormKormak::VexaE1401ReadData(TObject*)
{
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
    ADC().SetStopScanADCData(false);
    // Storing to file is asked for one measurement at a time.
    CheckBoxSaveToFile->setChecked(false);
}

// Synchronisation ------------------------------------------------------------------------

void TFormKormak::RequestSynchro(int option)
{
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
    static constexpr TE140SynchroOption options[] = {vexa::E140NoSync, vexa::E140AnalogSync, vexa::E140TTLStartSync,
                                                     vexa::E140TTLKadrSync};
    const int item = RadioGroupType->ItemIndex();
    if (item >= 0 && item < 4) RequestSynchro(options[item]);
}

void TFormKormak::RadioGroupSensitivityClick(QObject*)
{
    switch (RadioGroupSensitivity->ItemIndex()) {
    case 0:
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
    ADC().SetSyncPorog(static_cast<int16_t>(SpinEditSynchoPorog->value()));
}

// DAC ------------------------------------------------------------------------------------

bool TFormKormak::DACRunning() const { return (VexaE1401->StatusVexa() & vexa::StatusDACRunning) != 0; }

void TFormKormak::RadioGroup2Click(QObject*)
{
    const int item = RadioGroup2->ItemIndex();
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
    RadioGroup2->SetItemIndex(0);
    const uint32_t n = DAC().SizeBuffer() / 2;
    const long double period = 2.0L * std::numbers::pi_v<long double>;
    for (uint32_t i = 0; i < n && i <= static_cast<uint32_t>(std::numeric_limits<int>::max()); ++i) {
        const long double angle = period * i / n;
        DAC().SetDACData(0, static_cast<int>(i), static_cast<double>(4.5L * std::sin(angle)));
        DAC().SetDACData(1, static_cast<int>(i), static_cast<double>(4.5L * std::cos(angle)));
    }
    DAC().StartDACStream();
    LabelDACFrequency->setText(QStringLiteral("Частота(кгц): ") + Utf8(vexa::FloatToStr(DAC().RealFrequency())));
}

void TFormKormak::ButtonStopDACStreamClick(QObject*) { DAC().StopDACStream(); }

void TFormKormak::SpinEditDACFrequencyDivChange(QObject*)
{
    // Changing the setting stops the stream: its state is read first.
    const bool running = DACRunning();
    DAC().SetFrequencyDiv(static_cast<uint16_t>(SpinEditDACFrequencyDiv->value()));
    if (running) ButtonDACStream->click();
}

void TFormKormak::SpinEditCountSwappingChange(QObject*)
{
    if (SpinEditCountSwapping->cleanText().isEmpty()) return;
    const bool running = DACRunning();
    DAC().SetStepCount(static_cast<uint32_t>(SpinEditCountSwapping->value()));
    if (CheckBox0Swapping->isChecked() && running) {
        ButtonStopDACStream->click();
        ButtonDACStream->click();
        SpinEditCountSwapping->setValue(static_cast<int>(DAC().StepCount()));
    }
}

void TFormKormak::SpinEditNumStepSwappingChange(QObject*)
{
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
    if (NumStepSwapping != static_cast<uint32_t>(SpinEditNumStepSwapping->value())) return;
    if (!CheckBox0Swapping->isChecked()) return;
    const uint64_t steps = DAC().StepCount();
    if (steps == 0) return;
    const uint64_t m = DAC().SizeBuffer() / (steps * 2);
    if (m == 0) return;
    // The step before the announced one has just been played: one 2.5 V sine period on channel 0.
    const long double period = 2.0L * std::numbers::pi_v<long double>;
    const uint64_t first = m * (NumStepSwapping - 1);
    const uint64_t last = m * NumStepSwapping;
    for (uint64_t j = first; j < last && j <= static_cast<uint64_t>(std::numeric_limits<int>::max()); ++j)
        DAC().SetDACData(0, static_cast<int>(j), static_cast<double>(2.5L * std::sin(period * j / m)));
}

// Digital lines --------------------------------------------------------------------------

void TFormKormak::CheckBox10Click(QObject* Sender)
{
    const auto* box = dynamic_cast<const TCheckBox*>(Sender);
    if (box == nullptr) return;
    VexaE1401->SetDIGOutput(box->Tag(), box->isChecked());
    VexaE1401->WriteDigOutput();
}

void TFormKormak::VexaE1401DigInputChange(TObject*)
{
    for (int k = 0; k < 16; ++k) ShapeD(k)->SetBrushColor(VexaE1401->DIGInput(k) ? InputHighColor : InputLowColor);
}

void TFormKormak::VexaE1401Algoritm(TObject*)
{
    if (!CheckBoxAlgoritm->isChecked()) return;
    VexaE1401->SetDIGOutput(0, !VexaE1401->DIGOutput(0));
    VexaE1401->WriteDigOutput();
}

// Files ----------------------------------------------------------------------------------

void TFormKormak::ButtonFileNameClick(QObject*)
{
    if (!OpenDialog1->Execute()) return;
    EditFileName->setText(OpenDialog1->FileName());
    ADC().SetMeasureFileName(OpenDialog1->FileName().toStdString());
}

void TFormKormak::CheckBoxSaveToFileClick(QObject*)
{
    ADC().SetFlagStoreMeasureToFile(CheckBoxSaveToFile->isChecked());
}

void TFormKormak::ButtonRestoreFromFileClick(QObject*) { ADC().SetFlagReStoreMeasureFromFile(true); }

}  // namespace kormak
