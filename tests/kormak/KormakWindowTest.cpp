// The test window on the simulated E14-140: start-up values, layout, connection, errors, ADC
// measurements, synchronisation options, DAC stream and refills, digital lines and files, the
// live plots, the state line, the wheel and Qt's own texts.
#include <QtTest>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "BlockPlot.h"
#include "DateTime.h"
#include "Decimation.h"
#include "E140ADCProperty.h"
#include "E140DACProperty.h"
#include "KormakUnit.h"
#include "QtSynchronize.h"
#include "QtTranslations.h"
#include "Streaming.h"
#include "SysUtils.h"
#include "Thread.h"
#include "VexaDevicesList.h"
#include "VexaE140.h"
#include "lcomp_sim.h"

using kormak::TCheckBox;
using kormak::TFormKormak;
using kormak::TOpenOption;
using kormak::TRadioGroup;
using namespace vexa;

namespace {

// The simulator slot every helper talks to: ConnectBySlot defaults to it, the DAC, digital and
// signal helpers read and drive it, and cleanup checks its reference counter. Only connectBySlot
// plugs a module elsewhere, at slot 3, and reads that one only through the window's label and the
// component's serial.
constexpr uint32_t kSlot = 0;
// DAC stream at the default divider 8: 25 kHz, one word every 40 us, two words per frame.
constexpr uint64_t kDacWordUs = 40;
// A moment inside a word rather than on its boundary.
constexpr uint64_t kInsideWordUs = 20;

// The Russian captions in this file are written as UTF-8 literals; fromUtf8 turns their bytes into
// the characters the widgets hold, so QCOMPARE can match them.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Values written into the labels: the decimal separator the tests force.
double NumberOf(const QString& text)
{
    // Works on a copy, because QString::replace changes the string it is called on and the
    // argument is const.
    QString t = text;
    return t.replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
}

// Acts once on the modal widget of type W as soon as it is shown.
template <class W>
void WhenModal(std::function<void(W*)> act)
{
    // Modal dialogs run their own event loop inside the click that opens them, so the test cannot
    // act after the click returns. A timer owned by qApp polls from inside that loop instead. If
    // no widget of type W ever becomes modal, the timer keeps polling until the application goes
    // away.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
        // Another modal widget, or none yet, is ignored and polled again 10 ms later.
        if (w == nullptr) return;
        // Stopped before act runs, so the timer cannot fire a second time while act is still
        // inside a nested modal loop. For example, accept on a file dialog can open a message box.
        timer->stop();
        act(w);
        // deleteLater rather than delete, because this code is running inside the timer's own
        // timeout slot.
        timer->deleteLater();
    });
    // Started before the caller's click, which then blocks in the dialog's exec until act closes
    // it.
    timer->start(10);
}

// Types a name into a file dialog's name box, as the user does.
[[maybe_unused]] void TypeFileName(QFileDialog* dialog, const QString& name)
{
    // "fileNameEdit" is the object name of the name box in Qt's own, non-native file dialog.
    // startUpWithStoredSettings checks that the program asks for that dialog with
    // DontUseNativeDialog.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // qFatal aborts the whole run rather than failing one slot, because a dialog without the box
    // cannot be driven any further.
    if (edit == nullptr) qFatal("the file dialog has no name box");
    edit->setText(name);
}

// One notch of the wheel down with the pointer over `w`, as the window system delivers it: an
// event `w` leaves unaccepted travels on to its parents.
void WheelDown(QWidget* w)
{
    // The centre of the widget in its own coordinates. The global position is mapped from it, so
    // both describe the same point on the screen.
    const QPointF at = QPointF(w->rect().center());
    // An angle delta of (0, -120) is one standard notch towards the user, which a spin box takes
    // as one step down. No pixel delta, no buttons, no modifiers and no scroll phase, as from a
    // plain mouse wheel.
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Marked as spontaneous so that QApplication handles it as a real wheel event, with the
    // propagation to parents that the comment above relies on. A plain sendEvent would not take
    // that path.
    QSpontaneKeyEvent::setSpontaneous(&event);
    // sendEvent delivers at once and returns only after the widget and any parents it travelled to
    // have handled it.
    QApplication::sendEvent(w, &event);
}

// Standard button texts without their shortcut marks.
QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

// What the simulator reports on one DAC output: the raw code and the voltage it stands for. Both
// default to zero, which is also what a failed read returns.
struct TDacOutput {
    int32_t Code = 0;
    double Volts = 0.0;
};

}  // namespace

// Runs every private slot with a freshly reset simulator and a new form. init and cleanup bracket
// each slot, and the data-driven slots repeat that bracket for every row.
class KormakWindowTest : public QObject {
    Q_OBJECT

private:
    // Created in init and destroyed in cleanup, before the simulator's reference counter is
    // checked. A slot therefore never sees the previous slot's window or component.
    std::unique_ptr<TFormKormak> form;

    // The ADC and DAC property objects belong to the form's component and are reached through it
    // on each call. They are only valid while the form exists.
    TE140ADCProperty& Adc() const { return *form->VexaE1401->ADC(); }
    TE140DACProperty& Dac() const { return *form->VexaE1401->DAC(); }

    // QCOMPARE in a void helper fails the running slot and returns from the helper only. The
    // caller goes on after a failed signal setup, and the report names the first failure.
    void Dc(uint32_t input, double volts)
    {
        QCOMPARE(lcompsim_set_signal(kSlot, input, LCOMPSIM_SIGNAL_DC, 0.0, 0.0, volts), LCOMPSIM_OK);
    }
    // Parameters go to the simulator in its own order: amplitude, frequency in hertz, then the
    // offset as the last value.
    void Sine(uint32_t input, double amplitude, double hz, double offset)
    {
        QCOMPARE(lcompsim_set_signal(kSlot, input, LCOMPSIM_SIGNAL_SINE, amplitude, hz, offset), LCOMPSIM_OK);
    }
    // Moves the simulator's clock on by `us` microseconds. Every slot that calls it first switches
    // the manual clock on, so that time in the simulator passes only here.
    static void Advance(uint64_t us) { QCOMPARE(lcompsim_advance_us(us), LCOMPSIM_OK); }
    // Static so it works without the form, which matters for a read after a stream has stopped.
    static TDacOutput DacOutput(uint32_t channel)
    {
        TDacOutput out;
        // Fills the code and the voltage of one channel on kSlot.
        const int r = lcompsim_dac_output(kSlot, channel, &out.Code, &out.Volts);
        // A failed read only warns and returns zeros, so the caller's comparison of the voltage is
        // what fails.
        if (r != LCOMPSIM_OK) qWarning("lcompsim_dac_output: %d", r);
        return out;
    }
    // The enable flag is read because the call wants somewhere to write it, then dropped. The
    // return code is not checked, so a failed read gives 0.
    static uint16_t DigitalOutputs()
    {
        uint16_t word = 0;
        int32_t enabled = 0;
        lcompsim_dio_outputs(kSlot, &word, &enabled);
        return word;
    }
    // Connects the way a user does, by setting the slot and pressing the Slot button. Any slot
    // where no module answers fails the QVERIFY.
    void ConnectBySlot(int slot = 0)
    {
        form->SpinEditNumSlot->setValue(slot);
        form->ButtonSlot0->click();
        QVERIFY(form->VexaE1401->Connect());
    }
    // Only the message shown at this moment; an empty string means the status bar is clear.
    QString StatusText() const { return form->StatusBar1->currentMessage(); }
    // Lets the supervision thread hand over a few steps.
    static void Steps() { QTest::qWait(30); }

    // Picks a span of the ADC plot as the user does.
    void ChoosePlotWindow(const char* text)
    {
        // findText matches the whole text exactly, so the argument is the translated caption, for
        // example "10 мс". An unknown caption gives -1 and fails with the caption as the message.
        const int index = form->ComboBoxPlotWindow->findText(Q(text));
        QVERIFY2(index >= 0, text);
        // The window reacts to the change of the current index. The test then waits for a redraw
        // when it needs one.
        form->ComboBoxPlotWindow->setCurrentIndex(index);
    }

    // The samples of every delivered block by logical channel, in the order they came.
    struct TDelivered {
        // One vector per logical channel, filled in the order blocks arrive. It stays empty until
        // the first block, when the handler sizes it to 16.
        std::vector<std::vector<double>> Samples;
        /// Redraws of the ADC plot when the last block had been handed to it.
        uint64_t Redraws = 0;
        // Channel 0 stands for all of them, because every block adds the same number of frames to
        // each of the 16 channels.
        uint64_t Frames() const { return Samples.empty() ? 0 : Samples[0].size(); }
    };

    // Single-ended inputs 0..15 counting, in codes, Cycle blocks of `frames` frames; every block
    // is recorded in `delivered` before the window takes it.
    void StartCountingStream(int frames, TDelivered& delivered)
    {
        // Builds "0;1;...;15;", sixteen logical channels on single-ended inputs 0 to 15. Each
        // channel index equals its input, so ADCSensors[i] below is logical channel i.
        std::string table;
        for (uint32_t input = 0; input < 16; ++input) {
            // The counting pattern on every input, so each sample carries the number of its frame.
            // plotWindowFilledFromConsecutiveBlocks relies on that to see consecutive values
            // differ by exactly 1.
            QCOMPARE(lcompsim_set_signal(kSlot, input, LCOMPSIM_SIGNAL_COUNT, 0.0, 0.0, 0.0), LCOMPSIM_OK);
            table += std::to_string(input) + ";";
        }
        // The count is set before the table that it has to describe.
        Adc().SetADCControlCount(16);
        Adc().SetControlTable(table);
        // Item 2 is "CodeADC". The samples stay integer codes, so the counts compare exactly with
        // no volts conversion in between.
        form->RadioGroup1->Button(2)->click();
        QCOMPARE(Adc().FormatData(), TFormatData::Code);
        // The handler copies the block before the window's own handler runs. After the window has
        // taken the block it stores the plot's redraw count, which is what WaitForPlotOf compares
        // with. The handler keeps a reference to `delivered` for as long as it stays installed.
        form->VexaE1401->SetOnReadData([this, &delivered](TObject* Sender) {
            delivered.Samples.resize(16);
            for (size_t i = 0; i < 16; ++i)
                delivered.Samples[i].insert(delivered.Samples[i].end(), Adc().ADCSensors[i].begin(), Adc().ADCSensors[i].end());
            form->VexaE1401ReadData(Sender);
            delivered.Redraws = form->AdcPlot().RedrawCount();
        });
        // Frames per block; with Cycle ticked, blocks of this size follow one another until the
        // test ends.
        form->SpinEditMeasuringCount->setValue(frames);
        form->CheckBoxCycle->setChecked(true);
        form->ButtonMeasure->click();
    }

    // Waits until at least `frames` frames were delivered and the plot has drawn the last of them.
    void WaitForPlotOf(const TDelivered& delivered, uint64_t frames)
    {
        // QTRY_VERIFY keeps processing events until the condition holds or the default timeout
        // passes, so the blocks are taken by the window while this waits.
        QTRY_VERIFY(delivered.Frames() >= frames);
        // A count above the one stored after the last delivered block means the plot redrew after
        // taking that block. Without this step the check could inspect a plot that still shows an
        // older block.
        QTRY_VERIFY(form->AdcPlot().RedrawCount() > delivered.Redraws);
    }

    // Every point of every ADC curve is a delivered sample at the time it was taken, relative to
    // the end of the newest frame; the points are in order and span the window. Gives what is
    // wrong, or nothing, and the frame of the first point of curve 0.
    QString PlottedWindowFault(const TDelivered& delivered, double windowMs, uint64_t& firstFrame) const
    {
        // Keys are the sample's time relative to the end of the newest frame. Channel i sits
        // `offset` = period * i into its frame. With 16 channels at 200 kHz the period is 0.005 ms
        // and a frame lasts 0.08 ms, so channel 3 of the newest frame sits at -0.08 + 0.015 =
        // -0.065.
        QCustomPlot* qcp = form->AdcPlot().Plot();
        const size_t count = delivered.Samples.size();
        const double period = Adc().MeasurementPeriod();
        // The time of one whole frame: every channel has been sampled once.
        const double framePeriod = period * static_cast<double>(count);
        const auto frames = static_cast<double>(delivered.Frames());
        // One column of the plot: the reduction keeps the extremes of a column, not its ends.
        const double column = windowMs / form->AdcPlot().Columns() + framePeriod;
        // One curve per logical channel, and no more.
        if (qcp->graphCount() != static_cast<int>(count)) return QStringLiteral("%1 curves").arg(qcp->graphCount());
        // The key axis must be exactly -windowMs to 0, compared without tolerance: the window sets
        // these values, it does not compute them from data.
        if (qcp->xAxis->range().lower != -windowMs || qcp->xAxis->range().upper != 0.0)
            return QStringLiteral("key axis from %1 to %2").arg(qcp->xAxis->range().lower).arg(qcp->xAxis->range().upper);
        for (size_t i = 0; i < count; ++i) {
            const auto data = qcp->graph(static_cast<int>(i))->data();
            const QString curve = QStringLiteral("curve %1: ").arg(i);
            // An empty curve means the channel was never drawn, which is a fault by itself.
            if (data->isEmpty()) return curve + QStringLiteral("empty");
            const double offset = period * static_cast<double>(i);
            double previous = -1e300;
            for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
                // Keys must rise strictly; two points at one key, or a step back, fail here.
                if (!(it->key > previous)) return curve + QStringLiteral("keys out of order at %1").arg(it->key);
                previous = it->key;
                // Turns the key back into a frame number. Continuing the example, a key of -0.065
                // on channel 3 gives round((-0.065 - 0.015) / 0.08) + frames = frames - 1, the
                // newest frame.
                const double f = std::round((it->key - offset) / framePeriod) + frames;
                // A key before the first delivered frame or after the newest one cannot come from
                // a delivered sample.
                if (f < 0 || f >= frames) return curve + QStringLiteral("a point at %1, outside the data").arg(it->key);
                // The key must sit exactly, to within 1e-9 ms, on that frame's time for this
                // channel. A point between two frames would round onto one of them and pass the
                // range check above.
                if (std::abs((f - frames) * framePeriod + offset - it->key) > 1e-9)
                    return curve + QStringLiteral("a point at %1, between frames").arg(it->key);
                const double sample = delivered.Samples[i][static_cast<size_t>(f)];
                // Exact equality: the plot must carry the delivered sample itself, not an average
                // or an interpolated value.
                if (it->value != sample)
                    return curve + QStringLiteral("%1 at frame %2, delivered %3").arg(it->value).arg(f).arg(sample);
                // Only the first point of curve 0 sets firstFrame, which the caller uses to check
                // how far back the window reaches.
                if (i == 0 && it == data->constBegin()) firstFrame = static_cast<uint64_t>(f);
            }
            const double first = data->constBegin()->key;
            const double last = (data->constEnd() - 1)->key;
            // The first point may start up to one column after the window's start, or up to one
            // frame before it.
            if (first > -windowMs + column || first < -windowMs - framePeriod)
                return curve + QStringLiteral("starts at %1, not at the window's start").arg(first);
            // The last point may end up to one column before the newest frame.
            if (last < -column) return curve + QStringLiteral("ends at %1, not at the newest frame").arg(last);
        }
        // An empty string means no fault, and firstFrame has been set.
        return {};
    }

private slots:
    void initTestCase()
    {
        // Runs once, before the first init, so every form the slots create sees it already in
        // place.
        InstallQtSynchronize(QCoreApplication::instance());
        // As the program does at start-up.
        QVERIFY(kormak::InstallQtRussianTranslation(*QCoreApplication::instance()));
        // A separator other than the C locale's shows that texts use the system's.
        SetDecimalSeparator(',');
    }
    // Called once after the last slot; the comma forced in initTestCase applies to every slot in
    // between.
    void cleanupTestCase() { SetDecimalSeparator('\0'); }

    void init()
    {
        // Reset before the form is built, so the form's start-up, its device list included, sees
        // only the default simulated module.
        QCOMPARE(lcompsim_reset(), LCOMPSIM_OK);
        // The form comes up with its stored description. startUpWithStoredSettings checks what
        // that gives.
        form = std::make_unique<TFormKormak>();
    }

    void cleanup()
    {
        // The form goes first, so that its component lets go of the module before the counter
        // below is read.
        form.reset();
        // measurementFileErrorShownInStatusBar installs a handler that calls the form; clearing it
        // keeps that handler away from the next slot.
        SetApplicationExceptionHandler({});
        // Back to the free-running clock, which is what slots that never switch the manual clock
        // on expect.
        lcompsim_set_manual_clock(0);
        lcompsim_counters counters{};
        QCOMPARE(lcompsim_get_counters(kSlot, &counters), LCOMPSIM_OK);
        // A component that kept a handle to the slot-0 module after the form was destroyed would
        // leave this counter above zero and fail the slot.
        QCOMPARE(counters.live_references, 0u);
    }

    // Start-up ---------------------------------------------------------------------------

    void startUpWithStoredSettings()
    {
        // The title must come from the stored description, compared in Russian.
        QCOMPARE(form->windowTitle(), Q("Тестирование E14-140-M"));
        // Controls and plot side by side; with its frame the window fits a 1280 x 800 screen.
        QCOMPARE(form->width(), 1240);
        QCOMPARE(form->height(), 740);
        // Leaves 20 pixels across and 40 down for the window frame and title bar on a 1280 x 800
        // screen.
        QVERIFY(form->width() + 20 <= 1280 && form->height() + 40 <= 800);
        QCOMPARE(form->font().pixelSize(), 13);
        QVERIFY(!form->windowIcon().isNull());
        // The scroll box holding the controls sits directly in the splitter.
        QCOMPARE(form->ScrollBox1->parentWidget(), static_cast<QWidget*>(form->Splitter1));
        QCOMPARE(form->Splitter1->indexOf(form->ScrollBox1), 0);
        QCOMPARE(form->Splitter1->indexOf(form->PlotPanel), 1);
        // Both the ADC plot and the DAC preview live in the right-hand pane.
        QVERIFY(form->PlotPanel->isAncestorOf(form->PlotADC) && form->PlotPanel->isAncestorOf(form->PlotDAC));
        QCOMPARE(form->LabelADCState->text(), Q("АЦП: остановлен"));
        QCOMPARE(form->LabelBlockCount->text(), Q("Блоков: 0"));
        QCOMPARE(form->LabelLostSamples->text(), Q("Потеряно отсчётов: 0"));
        QCOMPARE(form->LabelDACState->text(), Q("ЦАП: остановлен"));

        // Every radio group starts on its first item.
        QCOMPARE(form->RadioGroup1->ItemIndex(), 0);
        QCOMPARE(form->RadioGroup1->Item(0), Q("V"));
        QCOMPARE(form->RadioGroupType->ItemIndex(), 0);
        QCOMPARE(form->RadioGroupType->Item(0), Q("Без синхронизации"));
        QCOMPARE(form->RadioGroupSensitivity->ItemIndex(), 0);
        QCOMPARE(form->RadioGroupSensitivity->Item(0), Q("По уровню"));
        QCOMPARE(form->RadioGroupMode->ItemIndex(), 0);
        QCOMPARE(form->RadioGroupMode->Item(0), Q("По уровню выше"));
        QCOMPARE(form->SpinEditFrequencyADC->value(), 200);
        QCOMPARE(form->SpinEditSynchoPorog->value(), 0);
        QCOMPARE(form->RadioGroup2->ItemIndex(), 0);
        QCOMPARE(form->SpinEditDACFrequencyDiv->value(), 8);
        QCOMPARE(form->SpinEditCountSwapping->value(), 2);
        QCOMPARE(form->LabelConnect1->text(), Q("Нет соединения"));
        // The device list already names the default simulated module.
        QCOMPARE(form->VexaDevicesList1->Text(), std::string("E140: №1D356895 Slot 0"));
        QVERIFY(form->StatusBar1->currentMessage().isEmpty());

        // The component's settings are the form description's.
        QCOMPARE(form->VexaE1401->Owner(), static_cast<TComponent*>(form.get()));
        // Two logical channels: 32 is differential pair 0 and 1 is single-ended input 1. The
        // measurement slots read them as ADCDiffSensors[0] and ADCSensors[1].
        QCOMPARE(Adc().ControlTable(), std::string("32;1;"));
        QCOMPARE(Adc().ADCControlCount(), 2u);
        QCOMPARE(Adc().Cycle(), false);
        QCOMPARE(Adc().Frequency(), 200.0);
        // Synchronisation channel 0, range 0, DiffMode false.
        QCOMPARE(Adc().SyncLogicalChannel(), 32u);
        // ClassName returns a std::string; the comparison is on its contents.
        QVERIFY(form->VexaE1401->ClassName() == "TVexaE140");

        const QString programDir = QCoreApplication::applicationDirPath();
        // Both dialogs start in the folder of the test program itself.
        QCOMPARE(form->OpenDialog1->InitialDir(), programDir);
        QCOMPARE(form->SaveDialog1->InitialDir(), programDir);
        const auto open = form->OpenDialog1->Options();
        QVERIFY(open.Contains(TOpenOption::ofHideReadOnly));
        QVERIFY(open.Contains(TOpenOption::ofCreatePrompt));
        QVERIFY(open.Contains(TOpenOption::ofEnableSizing));
        // ofCreatePrompt without ofFileMustExist: a name that does not exist yet is allowed, but
        // only after the user agrees. theRealOpenDialog drives that prompt.
        QVERIFY(!open.Contains(TOpenOption::ofFileMustExist));
        QVERIFY(form->SaveDialog1->Options().Empty());
        QCOMPARE(form->OpenDialog1->AcceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(form->SaveDialog1->AcceptMode(), QFileDialog::AcceptSave);
#if !defined(__SANITIZE_THREAD__)
        // The Qt dialog as it would be shown: any name, resizable, in the program's folder.
        // (Not under TSan: a Qt file dialog starts Qt's file-system thread, see below.)
        const std::unique_ptr<QFileDialog> dialog = form->OpenDialog1->CreateQtDialog();
        // AnyFile follows from not requiring the file to exist.
        QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
        QVERIFY(dialog->isSizeGripEnabled());
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(dialog->directory().absolutePath(), QDir(programDir).absolutePath());
        // The non-native dialog is the one TypeFileName can find its name box in.
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
#endif
    }

    void formDescriptionWritesBackAsStored()
    {
        // The stored form description is built into the program as a Qt resource.
        QFile file(QStringLiteral(":/kormak/KormakUnit.form"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        // Writes the live form back as text and splits both into lines. A mismatch then names the
        // first line that differs instead of one huge string.
        const QStringList written = QString::fromStdString(WriteComponentText(*form)).split(QLatin1Char('\n'));
        const QStringList expected = QString::fromUtf8(stored).split(QLatin1Char('\n'));
        // Compares up to the shorter length first. Lost or extra lines at the end are reported by
        // the size check that follows, after every common line has been shown to agree.
        for (qsizetype i = 0; i < std::min(written.size(), expected.size()); ++i) QCOMPARE(written[i], expected[i]);
        QCOMPARE(written.size(), expected.size());
    }

    // One row per spin edit, found by its object name: minimum, maximum, single step and the
    // start-up value.
    void spinEditLimits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("value");
        // Slots 0 to 127.
        QTest::newRow("SpinEditNumSlot") << "SpinEditNumSlot" << 0 << 127 << 1 << 0;
        QTest::newRow("SpinEditFrequencyADC") << "SpinEditFrequencyADC" << 1 << 200 << 10 << 200;
        QTest::newRow("SpinEditMeasuringCount") << "SpinEditMeasuringCount" << 1 << 1000000 << 1 << 10;
        // Measuring time in milliseconds, in steps of 100.
        QTest::newRow("SpinEditMeasuringTime") << "SpinEditMeasuringTime" << 100 << 1000000 << 100 << 1000;
        QTest::newRow("SpinEditCurChannel") << "SpinEditCurChannel" << 0 << 31 << 1 << 0;
        QTest::newRow("SpinEditSynchroChannel") << "SpinEditSynchroChannel" << 0 << 31 << 1 << 0;
        // Threshold in millivolts, -10 V to +10 V in steps of one volt.
        QTest::newRow("SpinEditSynchoPorog") << "SpinEditSynchoPorog" << -10000 << 10000 << 1000 << 0;
        QTest::newRow("SpinEditDACCurChannel") << "SpinEditDACCurChannel" << 0 << 31 << 1 << 0;
        QTest::newRow("SpinEditDACVoltage") << "SpinEditDACVoltage" << -5000 << 5000 << 1 << 0;
        QTest::newRow("SpinEditDAC0Voltage") << "SpinEditDAC0Voltage" << -5000 << 5000 << 1 << 0;
        QTest::newRow("SpinEditDAC1Voltage") << "SpinEditDAC1Voltage" << -5000 << 5000 << 1 << 0;
        // DAC divider 1 to 8, starting at 8, which gives 25 kHz.
        QTest::newRow("SpinEditDACFrequencyDiv") << "SpinEditDACFrequencyDiv" << 1 << 8 << 1 << 8;
        // At least two refill steps.
        QTest::newRow("SpinEditCountSwapping") << "SpinEditCountSwapping" << 2 << 100 << 1 << 2;
        QTest::newRow("SpinEditNumStepSwapping") << "SpinEditNumStepSwapping" << 1 << 100 << 1 << 1;
    }
    // Every row runs with its own fresh form from init.
    void spinEditLimits()
    {
        QFETCH(QString, name);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, step);
        QFETCH(int, value);
        // A missing or renamed spin edit fails at the null check, not at a crash.
        auto* spin = form->findChild<QSpinBox*>(name);
        QVERIFY(spin != nullptr);
        QCOMPARE(spin->minimum(), minimum);
        QCOMPARE(spin->maximum(), maximum);
        QCOMPARE(spin->singleStep(), step);
        QCOMPARE(spin->value(), value);
    }

    void captions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        // Object name and expected caption; labels and buttons are compared by text, group boxes
        // by title.
        const char* rows[][2] = {
            {"Label32", "Выбор модуля:"},
            {"ButtonSlot0", "Slot"},
            {"Label24", "№ слота:"},
            {"ButtonCloseDevice", "Отключить"},
            {"RadioGroup1", "Формат данных АЦП"},
            {"LabelConnect1", "Нет соединения"},
            {"Label27", "Частота дискретизации АЦП(кгц):"},
            {"LabelRealFrequencyADC", "Реальная частота(кгц):"},
            {"ButtonMeasure", "Замер"},
            {"CheckBoxCycle", "Циклический режим"},
            {"Label0", "Канал 0: "},
            {"Label1", "Канал 1: "},
            {"Label30", "Количество замеров:"},
            {"Label31", "Время измерения(мс):"},
            {"CheckBoxCalibration0", "Калибровка 0"},
            {"RadioGroupMeasuringMode", "Режим измерения"},
            {"ButtonStopADC", "Стоп АЦП"},
            {"GroupBox1", "АЦП: асинхронное чтение"},
            {"Label2", "Канал:"},
            {"ButtonADCASync", "Чтение"},
            {"RadioGroupType", "Источник синхронизации"},
            {"RadioGroupSensitivity", "Тип синхронизации"},
            {"RadioGroupMode", "Режим синхронизации"},
            {"CheckBoxExtClck", "Внешний Clock"},
            {"CheckBoxClckToSyn", "Clock -> Syn"},
            {"Label25", "Канал АЦП для синхронизации:"},
            {"Label26", "Пороговое напряжение(мв):"},
            {"ButtonClearError", "Стереть ошибки"},
            {"GroupBox4", "ЦАП: асинхронная запись"},
            {"Label19", "Канал:"},
            {"Label20", "Напряжение:"},
            {"ButtonDACASync", "Установить"},
            {"Label21", "Напряжение на DAC0:"},
            {"Label22", "Напряжение на DAC1:"},
            {"ButtonTwoDACASync", "Установить два канала"},
            {"GroupBox5", "ЦАП: потоковая запись"},
            {"Label23", "Делитель:"},
            {"LabelDACFrequency", "Частота(кгц):"},
            {"StaticText1", "Канал 0: SIN"},
            {"StaticText2", "Канал 1: COS"},
            {"ButtonDACStream", "Запуск"},
            {"ButtonStopDACStream", "Останов"},
            {"Label28", "Кол. шагов подкачки:"},
            {"Label29", "Номер шага подкачки:"},
            {"CheckBox0Swapping", "Подкачка (OnDACStepSwapping)"},
            {"RadioGroup2", "Формат данных ЦАП"},
            {"GroupBox2", "Входы(DI) (OnDigInputChange)"},
            {"GroupBox3", "Выходы(DO)"},
            {"CheckBoxAlgoritm", "Меандр на выходе DO0 (OnAlgoritm)"},
            {"GroupBox6", "Файловые операции"},
            {"LabelFileName", "Имя файла:"},
            {"ButtonFileName", "Выбрать файл"},
            {"CheckBoxSaveToFile", "АЦП -> File"},
            {"ButtonRestoreFromFile", "Считать из файла"},
        };
        // The object name is used as the row name too, so a failure names the widget.
        for (const auto& row : rows) QTest::newRow(row[0]) << Q(row[0]) << Q(row[1]);
        // Label3 to Label18 caption the digital lines in reverse order: k = 0 gives Label3 with
        // "D15", and k = 15 gives Label18 with "D0".
        for (int k = 0; k < 16; ++k) {
            const QString name = QStringLiteral("Label%1").arg(3 + k);
            QTest::newRow(qPrintable(name)) << name << QStringLiteral("D%1").arg(15 - k);
        }
    }
    void captions()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QWidget* w = form->findChild<QWidget*>(name);
        QVERIFY2(w != nullptr, qPrintable(name));
        // QCheckBox and QRadioButton are QAbstractButton, so they take the second branch. A widget
        // of any other kind fails as having no caption.
        if (auto* label = qobject_cast<QLabel*>(w)) QCOMPARE(label->text(), caption);
        else if (auto* button = qobject_cast<QAbstractButton*>(w)) QCOMPARE(button->text(), caption);
        else if (auto* group = qobject_cast<QGroupBox*>(w)) QCOMPARE(group->title(), caption);
        else QFAIL("no caption");
        // Checked apart from the caption: every check box in the table starts unticked.
        if (auto* box = qobject_cast<QCheckBox*>(w)) QVERIFY(!box->isChecked());
    }

    // Items in order and the number of columns of each group.
    void radioGroupItems_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("columns");
        // The ADC and DAC format groups share the same three items.
        QTest::newRow("RadioGroup1") << "RadioGroup1" << QStringList{"V", "mV", "CodeADC"} << 1;
        QTest::newRow("RadioGroup2") << "RadioGroup2" << QStringList{"V", "mV", "CodeADC"} << 1;
        QTest::newRow("RadioGroupMeasuringMode")
            << "RadioGroupMeasuringMode" << QStringList{Q("По колич."), Q("По врем.")} << 2;
        QTest::newRow("RadioGroupType") << "RadioGroupType"
                                        << QStringList{Q("Без синхронизации"), Q("Аналоговая синхр."),
                                                       Q("Синхр. по Int"), Q("Синхр. по Int (кадр)")}
                                        << 2;
        QTest::newRow("RadioGroupSensitivity")
            << "RadioGroupSensitivity" << QStringList{Q("По уровню"), Q("По переходу")} << 1;
        QTest::newRow("RadioGroupMode") << "RadioGroupMode"
                                        << QStringList{Q("По уровню выше"), Q("По уровню ниже")} << 1;
    }
    void radioGroupItems()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, items);
        QFETCH(int, columns);
        // TRadioGroup is the program's own group type, not a Qt class, so it is found by that
        // type.
        auto* group = form->findChild<TRadioGroup*>(name);
        QVERIFY(group != nullptr);
        QCOMPARE(group->ItemCount(), static_cast<int>(items.size()));
        for (int i = 0; i < group->ItemCount(); ++i) QCOMPARE(group->Item(i), items[i]);
        QCOMPARE(group->Columns(), columns);
        // A group with its items and no chosen index would fail here.
        QCOMPARE(group->ItemIndex(), 0);
    }

    // Connection -------------------------------------------------------------------------

    void connectByDeviceListClick()
    {
        // The list the window shows, keyed by the module it found.
        vexa::TVexaDevicesList& list = *form->VexaDevicesList1;
        // The list fills at its first refresh, a second after start-up.
        QTRY_VERIFY_WITH_TIMEOUT(!list.SerNum().empty(), 10000);
        QCOMPARE(list.currentText(), Q("E140: №1D356895 Slot 0"));
        // Finding the module must not connect to it; only the user's choice does.
        QVERIFY(!form->VexaE1401->Connect());
        // Emits the signal a user's choice in the list gives, so the window connects through the
        // same handler.
        emit list.activated(list.currentIndex());
        QVERIFY(form->VexaE1401->Connect());
        QCOMPARE(form->VexaE1401->SerNum(), std::string("1D356895"));
        // The label names the serial, the revision in quotes and the slot.
        QCOMPARE(form->LabelConnect1->text(), Q("Есть соединение с E140: серийный номер 1D356895 ревизия \"B\" Slot 0"));

        // Disconnecting clears the serial and the label as well.
        form->ButtonCloseDevice->click();
        QVERIFY(!form->VexaE1401->Connect());
        QVERIFY(form->VexaE1401->SerNum().empty());
        QCOMPARE(form->LabelConnect1->text(), Q("Нет соединения"));
    }

    // Slot, serial, revision and the full label expected after connecting.
    void connectBySlot_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<char>("revision");
        QTest::addColumn<QString>("label");
        QTest::newRow("default module") << 0 << "1D356895" << 'B'
                                        << Q("Есть соединение с E140: серийный номер 1D356895 ревизия \"B\" Slot 0");
        // Slot 3 gets a second module with its own serial and revision, plugged in by the slot
        // itself.
        QTest::newRow("second module") << 3 << "2A000417" << 'A'
                                       << Q("Есть соединение с E140: серийный номер 2A000417 ревизия \"A\" Slot 3");
    }
    void connectBySlot()
    {
        QFETCH(int, slot);
        QFETCH(QString, serial);
        QFETCH(char, revision);
        QFETCH(QString, label);
        // Slot 0 holds the default module after every reset, so only other slots need one plugged.
        if (slot != 0) {
            // Starts from the simulator's default E140 for that slot, then overrides only the
            // serial and the revision.
            lcompsim_device device{};
            QCOMPARE(lcompsim_default_device(LCOMPSIM_BOARD_E140, static_cast<uint32_t>(slot), &device), LCOMPSIM_OK);
            // qstrncpy stops at the size of the field and always ends the copy with a terminating
            // zero.
            qstrncpy(device.serial, serial.toLatin1().constData(), sizeof device.serial);
            device.revision = revision;
            QCOMPARE(lcompsim_plug(&device), LCOMPSIM_OK);
        }
        // Connecting by number reaches the plugged module.
        ConnectBySlot(slot);
        QCOMPARE(form->LabelConnect1->text(), label);
        QCOMPARE(QString::fromStdString(form->VexaE1401->SerNum()), serial);
        form->ButtonCloseDevice->click();
        QCOMPARE(form->LabelConnect1->text(), Q("Нет соединения"));
    }

    // Slot 5 has no module after the reset.
    void connectBySlotWhereNoModuleAnswers()
    {
        form->SpinEditNumSlot->setValue(5);
        form->ButtonSlot0->click();
        QVERIFY(!form->VexaE1401->Connect());
        QCOMPARE(form->LabelConnect1->text(), Q("Нет соединения"));
        // A slot with no module is no error: the status bar stays clear.
        QVERIFY(StatusText().isEmpty());
    }

    // A module pulled out while connected must be noticed and found again once plugged back in.
    void lostModuleDisconnectsAndComesBack()
    {
        ConnectBySlot();
        // Unplugging the connected module from under the component.
        QCOMPARE(lcompsim_unplug(kSlot), LCOMPSIM_OK);
        // The connection check reads the descriptor every 500 ms while no stream runs.
        QTRY_COMPARE_WITH_TIMEOUT(form->LabelConnect1->text(), Q("Нет соединения"), 10000);
        lcompsim_device device{};
        QCOMPARE(lcompsim_default_device(LCOMPSIM_BOARD_E140, kSlot, &device), LCOMPSIM_OK);
        // The same default module back in the same slot; the window must reconnect without a
        // click.
        QCOMPARE(lcompsim_plug(&device), LCOMPSIM_OK);
        QTRY_VERIFY_WITH_TIMEOUT(form->VexaE1401->Connect(), 10000);
        QVERIFY(form->LabelConnect1->text().startsWith(Q("Есть соединение с E140")));
    }

    // Errors -----------------------------------------------------------------------------

    void errorText_data()
    {
        // Error code and the full status text expected for it.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Codes 1 to 7 each have a text of their own.
        QTest::newRow("1") << 1 << Q("Код ошибки: 1 (Не найдена библиотека \"lcomp.dll\")");
        QTest::newRow("2") << 2 << Q("Код ошибки: 2 (Ошибка инициализации модуля)");
        QTest::newRow("3") << 3 << Q("Код ошибки: 3 (Ошибка запуска модуля)");
        QTest::newRow("4") << 4 << Q("Код ошибки: 4 (Режим не поддерживается модулем)");
        QTest::newRow("5") << 5 << Q("Код ошибки: 5 (Ошибка ЦАП в асинхронном режиме)");
        QTest::newRow("6") << 6 << Q("Код ошибки: 6 (Ошибка АЦП в асинхронном режиме)");
        QTest::newRow("7") << 7 << Q("Код ошибки: 7 (Некорректный режим работы)");
        // Anything outside 1 to 7, negative codes included, is an unknown error.
        QTest::newRow("unknown") << 8 << Q("Код ошибки: 8 (Неизвестная ошибка)");
        QTest::newRow("negative") << -1 << Q("Код ошибки: -1 (Неизвестная ошибка)");
    }
    void errorText()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        // Called directly as the component would call it, with the component as sender.
        form->VexaE1401Error(form->VexaE1401, code);
        QCOMPARE(StatusText(), text);
        // The button clears the status bar.
        form->ButtonClearError->click();
        QVERIFY(StatusText().isEmpty());
    }

    void componentErrorsReachTheStatusBar()
    {
        ConnectBySlot();
        // The next IoAsync call on slot 0 fails with driver code 6.
        QCOMPARE(lcompsim_fail_next("IoAsync", kSlot, 6), LCOMPSIM_OK);
        // An asynchronous read that fails shows the ADC error and "0,00" on the button.
        form->ButtonADCASync->click();
        QCOMPARE(StatusText(), Q("Код ошибки: 6 (Ошибка АЦП в асинхронном режиме)"));
        QCOMPARE(form->ButtonADCASync->text(), Q("0,00"));
        // The next error replaces the text.
        QCOMPARE(lcompsim_fail_next("IoAsync", kSlot, 9), LCOMPSIM_OK);
        form->ButtonDACASync->click();
        QCOMPARE(StatusText(), Q("Код ошибки: 5 (Ошибка ЦАП в асинхронном режиме)"));
        // Clearing empties the status bar whatever the last error was.
        form->ButtonClearError->click();
        QVERIFY(StatusText().isEmpty());
    }

    void measurementFileErrorShownInStatusBar()
    {
        // The temporary folder and everything in it are removed when `dir` goes out of scope.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Exceptions from the component reach the form's ShowException; cleanup clears this
        // handler again.
        SetApplicationExceptionHandler([this](std::exception_ptr e) { form->ShowException(e); });
        ConnectBySlot();
        // A folder stands where the file should be created.
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        // A folder at the file's path makes creating the measurement file fail.
        QVERIFY(QDir().mkdir(blocked));
        // The runner stands in for the dialog, so choosing the file asks nothing and returns the
        // blocked path.
        form->OpenDialog1->SetRunner([&](const kormak::TFileDialog&) { return std::optional<QString>(blocked); });
        form->ButtonFileName->click();
        form->CheckBoxSaveToFile->setChecked(true);
        form->ButtonMeasure->click();
        // The status text must name the path that failed.
        QVERIFY2(StatusText().contains(blocked), qPrintable(StatusText()));
        // A measurement that could not open its file must not leave the ADC running.
        QVERIFY((form->VexaE1401->StatusVexa() & StatusADCRunning) == 0);
    }

    // ADC --------------------------------------------------------------------------------

    void asyncReadingShowsTwoDecimals()
    {
        // Single-ended input 16 is the other half of differential pair 0.
        ConnectBySlot();
        // DiffMode false: differential pair 0, input 0 against input 16.
        Dc(0, 1.25);
        Dc(16, 0.0);
        form->ButtonADCASync->click();
        // The value with two decimals and the forced comma.
        QCOMPARE(form->ButtonADCASync->text(), Q("1,25"));
        // Only input 0 changes; the pair reads its difference, so input 16 must stay at 0 V.
        Dc(0, -3.5);
        form->ButtonADCASync->click();
        QCOMPARE(form->ButtonADCASync->text(), Q("-3,50"));
        // A good read leaves the status bar clear.
        QVERIFY(StatusText().isEmpty());
    }

    void asyncReadingWithoutAValueSaysWhy()
    {
        // No module: nothing was read, and no 0,00 pretends otherwise.
        form->ButtonADCASync->click();
        // Before any connection the button says so instead of showing a number.
        QCOMPARE(form->ButtonADCASync->text(), Q("Нет соединения"));

        ConnectBySlot();
        Dc(0, 0.0);
        Dc(16, 0.0);
        form->ButtonADCASync->click();
        // A real 0 V reading, once connected, is shown as "0,00".
        QCOMPARE(form->ButtonADCASync->text(), Q("0,00"));

        // Disconnecting brings the text back on the next click.
        form->ButtonCloseDevice->click();
        form->ButtonADCASync->click();
        QCOMPARE(form->ButtonADCASync->text(), Q("Нет соединения"));
    }

    void measurementByCountShowsBothMeans()
    {
        // With the manual clock, no sample is taken until Advance runs.
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        // The pair reads 2.5 - 0.5 = 2.00 V, which is what Label0 shows.
        Dc(0, 2.5);
        Dc(16, 0.5);
        // Input 1 is logical channel 1, so Label1 shows its -1.25 V.
        Dc(1, -1.25);
        // Asked for, but without a file name no file is written; the box is unticked anyway.
        form->CheckBoxSaveToFile->setChecked(true);
        QVERIFY(Adc().FlagStoreMeasureToFile());
        // The stream starts on the click and is still running until samples come.
        form->ButtonMeasure->click();
        QVERIFY((form->VexaE1401->StatusVexa() & StatusADCRunning) != 0);
        QVERIFY(form->LabelRealFrequencyADC->text().startsWith(Q("Частота(кгц): ")));
        // mid(14) skips "Частота(кгц): ", which is 14 characters long. The rest, "200,0" or the
        // like, must parse to 200 kHz.
        QVERIFY(qAbs(NumberOf(form->LabelRealFrequencyADC->text().mid(14)) - 200.0) < 1e-9);

        // One millisecond at 200 kHz is 200 samples, or 100 frames of two channels, well over the
        // 10 frames asked for by the default count.
        Advance(1000);
        QTRY_COMPARE(form->Label0->text(), Q("Канал 0: 2,00"));
        QCOMPARE(form->Label1->text(), Q("Канал 1: -1,25"));
        // Ten samples per channel: the default count of the measurement.
        QCOMPARE(Adc().ADCDiffSensors[0].size(), size_t{10});
        QCOMPARE(Adc().ADCSensors[1].size(), size_t{10});
        // The save request ends with the measurement whether or not a file was written.
        QVERIFY(!form->CheckBoxSaveToFile->isChecked());
        QVERIFY(!Adc().FlagStoreMeasureToFile());
        QVERIFY((form->VexaE1401->StatusVexa() & StatusADCRunning) == 0);
        // The count in progress is zero once the measurement has ended.
        QCOMPARE(Adc().ADCMeasuringCount(), 0u);
    }

    void measurementByTime()
    {
        // The manual clock here stops the simulator; TManualClock below stands in for the wall
        // clock the window times the measurement by.
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        TManualClock clock;
        ConnectBySlot();
        Dc(0, 1.0);
        Dc(16, 0.0);
        Dc(1, 3.0);
        // Item 1 is "По врем.", measuring by time.
        form->RadioGroupMeasuringMode->Button(1)->click();
        QCOMPARE(form->RadioGroupMeasuringMode->ItemIndex(), 1);
        // 100 ms, the smallest time the spin edit allows.
        form->SpinEditMeasuringTime->setValue(100);
        form->ButtonMeasure->click();
        QVERIFY((form->VexaE1401->StatusVexa() & StatusADCRunning) != 0);

        // Blocks of 32 frames (64 samples, 320 us at 200 kHz) complete before the time has
        // passed: nothing is shown yet. One block at a time, so that the ring never overruns.
        for (size_t block = 1; block <= 3; ++block) {
            // One 320 us block, then waiting until it has arrived.
            Advance(320);
            // The samples grow by 32 per block while the label stays empty.
            QTRY_COMPARE(Adc().ADCDiffSensors[0].size(), 32 * block);
        }
        // The mean is shown only once the measurement ends.
        QCOMPARE(form->Label0->text(), Q("Канал 0: "));

        // The wall clock has passed the time; the samples must cover it too: the measurement ends
        // with the first block at or beyond 100 ms of signal, block 313 (10016 frames).
        clock.AdvanceMs(100);
        // 100 ms more of signal: 100000 / 320 = 312.5 blocks. Added to the 3 already taken that
        // makes enough for block 313, at 313 * 320 us = 100.16 ms, the first to reach 100 ms.
        Advance(100000);
        QTRY_COMPARE(form->Label0->text(), Q("Канал 0: 1,00"));
        QCOMPARE(form->Label1->text(), Q("Канал 1: 3,00"));
        // 313 blocks of 32 frames; the blocks the clock ran past are not taken.
        QCOMPARE(Adc().ADCDiffSensors[0].size(), size_t{313 * 32});
        QCOMPARE(Adc().ADCSensors[1].size(), Adc().ADCDiffSensors[0].size());
        // The ADC stops after the last block of the time.
        QVERIFY((form->VexaE1401->StatusVexa() & StatusADCRunning) == 0);
    }

    void measurementByTimeWithoutModuleKeepsTheLabel()
    {
        // By time, with no module connected.
        form->RadioGroupMeasuringMode->Button(1)->click();
        form->ButtonMeasure->click();
        // No stream, so the real frequency is not written into the label.
        QCOMPARE(form->LabelRealFrequencyADC->text(), Q("Реальная частота(кгц):"));
        // Measuring without a module is not reported as an error.
        QVERIFY(StatusText().isEmpty());
    }

    void retypingTheFrequency()
    {
        // The line edit inside the spin box is where keys land.
        QLineEdit* edit = form->SpinEditFrequencyADC->findChild<QLineEdit*>();
        QVERIFY(edit != nullptr);
        edit->selectAll();
        // An empty box is no value: the frequency stays 200 kHz.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(Adc().Frequency(), 200.0);
        std::vector<double> seen;
        // One key at a time, reading the frequency after each.
        for (char c : std::string("150")) {
            QTest::keyClick(edit, c);
            seen.push_back(Adc().Frequency());
        }
        // Every keystroke takes effect at once: "1", "15", then "150".
        QCOMPARE(seen, (std::vector<double>{1.0, 15.0, 150.0}));
    }

    void dataFormatChoices()
    {
        // Item 1 of the ADC group is mV and item 2 is the raw code.
        form->RadioGroup1->Button(1)->click();
        QCOMPARE(Adc().FormatData(), TFormatData::mV);
        form->RadioGroup1->Button(2)->click();
        QCOMPARE(Adc().FormatData(), TFormatData::Code);
        // The DAC group sets the DAC's format, not the ADC's.
        form->RadioGroup2->Button(2)->click();
        QCOMPARE(Dac().FormatData(), TFormatData::Code);
        // Each check box switches the option it names on the ADC.
        form->CheckBoxCycle->click();
        QVERIFY(Adc().Cycle());
        form->CheckBoxCalibration0->click();
        QVERIFY(Adc().Calibration0());
    }

    // Synchronisation --------------------------------------------------------------------

    void synchronisationControlsRequestTheirOptions()
    {
        // What is clicked, the flag that must then be set and, where there is one, a flag that
        // must then be clear.
        struct TStep {
            const char* What;
            std::function<void()> Act;
            TE140SynchroOption Present;
            std::optional<TE140SynchroOption> Absent;
        };
        // Returns a closure, so the table below holds the click and performs it only when its step
        // runs.
        const auto clickItem = [](TRadioGroup* group, int item) { return [=] { group->Button(item)->click(); }; };
        // Steps run in order. Each Absent is the flag the step before set on the same control, so
        // every step shows that the new choice replaced the old one.
        const std::vector<TStep> steps = {
            {"analog", clickItem(form->RadioGroupType, 1), E140AnalogSync, E140NoSync},
            {"TTL start", clickItem(form->RadioGroupType, 2), E140TTLStartSync, E140AnalogSync},
            {"TTL frame", clickItem(form->RadioGroupType, 3), E140TTLKadrSync, E140TTLStartSync},
            {"none", clickItem(form->RadioGroupType, 0), E140NoSync, E140TTLKadrSync},
            {"transition", clickItem(form->RadioGroupSensitivity, 1), E140TransitionSens, E140LevelSens},
            {"falling", clickItem(form->RadioGroupMode, 1), E140LowerLevelTopToDown, E140HigherLevelDownToUp},
            {"rising", clickItem(form->RadioGroupMode, 0), E140HigherLevelDownToUp, E140LowerLevelTopToDown},
            {"level", clickItem(form->RadioGroupSensitivity, 0), E140LevelSens, E140TransitionSens},
            {"clock out on", [this] { form->CheckBoxClckToSyn->click(); }, E140ClockTrans, std::nullopt},
            {"external clock on", [this] { form->CheckBoxExtClck->click(); }, E140ExtClock, E140ClockTrans},
            {"external clock off", [this] { form->CheckBoxExtClck->click(); }, E140NoSync, E140ExtClock},
            {"clock out off", [this] { form->CheckBoxClckToSyn->click(); }, E140NoSync, E140ClockTrans},
        };
        // The whole sequence runs on one form, so each step starts from the state the one before
        // left.
        for (const TStep& step : steps) {
            step.Act();
            const TE140SynchroParam set = Adc().SynchroParam();
            QVERIFY2(set.Contains(step.Present), step.What);
            // Steps without an Absent only check that a flag was added.
            if (step.Absent) QVERIFY2(!set.Contains(*step.Absent), step.What);
        }

        form->SpinEditSynchroChannel->setValue(5);
        // Channel 5 is sent as 5 | 32 = 37, the same 32 that the default synchronisation channel
        // carries.
        QCOMPARE(Adc().SyncLogicalChannel(), 5u | 32u);
        form->SpinEditSynchoPorog->setValue(-3000);
        // Millivolts, passed on unchanged as a 16-bit value.
        QCOMPARE(Adc().SyncPorog(), int16_t{-3000});
    }

    void modeCaptionsFollowSensitivity()
    {
        // Item 1 is "По переходу", by transition.
        form->RadioGroupSensitivity->Button(1)->click();
        // Both mode captions change to transitions, and the chosen mode stays item 0.
        QCOMPARE(form->RadioGroupMode->Item(0), Q("По переходу снизу-вверх"));
        QCOMPARE(form->RadioGroupMode->Item(1), Q("По переходу сверху-вниз"));
        QCOMPARE(form->RadioGroupMode->ItemIndex(), 0);
        QVERIFY(Adc().SynchroParam().Contains(E140TransitionSens));

        // Item 1 of the mode group is the falling case under either sensitivity.
        form->RadioGroupMode->Button(1)->click();
        QVERIFY(Adc().SynchroParam().Contains(E140LowerLevelTopToDown));

        form->RadioGroupSensitivity->Button(0)->click();
        QCOMPARE(form->RadioGroupMode->Item(0), Q("По уровню выше"));
        QCOMPARE(form->RadioGroupMode->Item(1), Q("По уровню ниже"));
        // Back to level: the captions change back, and the chosen item 1 stays chosen.
        QCOMPARE(form->RadioGroupMode->ItemIndex(), 1);
        QVERIFY(Adc().SynchroParam().Contains(E140LevelSens));
    }

    void analogSynchronisationReachesTheDriver()
    {
        // The settings must reach the driver when the measurement starts, not when they are
        // clicked.
        ConnectBySlot();
        // Analog source, transition sensitivity, falling mode and a 1000 mV threshold.
        form->RadioGroupType->Button(1)->click();
        form->RadioGroupSensitivity->Button(1)->click();
        form->RadioGroupMode->Button(1)->click();
        form->SpinEditSynchoPorog->setValue(1000);
        form->ButtonMeasure->click();
        // The parameters the driver got last for slot 0, copied into a local block aligned to 8
        // bytes.
        alignas(8) ADC_PAR_0 par{};
        QCOMPARE(lcompsim_last_adc_par(kSlot, 0, &par, sizeof par), LCOMPSIM_OK);
        // Packed fields are read by value.
        const uint32_t syncType = par.SyncType, syncEdge = par.SyncEdge, syncFalling = par.SyncFalling;
        const uint32_t syncChannel = par.SyncChannel;
        const int32_t syncThreshold = par.SyncThreshold;
        // The driver's codes for the choices made above.
        QCOMPARE(syncType, 3u);
        QCOMPARE(syncEdge, 1u);
        QCOMPARE(syncFalling, 1u);
        QCOMPARE(syncChannel, 32u);
        // The 1000 mV typed in arrives at the driver as 800.
        QCOMPARE(syncThreshold, 800);
        // Stopping while waiting for the trigger must clear both the running and the waiting
        // state.
        form->ButtonStopADC->click();
        QVERIFY((form->VexaE1401->StatusVexa() & (StatusADCRunning | StatusADCWaitSync)) == 0);
    }

    // DAC --------------------------------------------------------------------------------

    void dacStreamFillsSineAndCosine()
    {
        // Manual clock: the DAC outputs move only with Advance.
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        // mV is chosen before starting the stream.
        form->RadioGroup2->Button(1)->click();
        QCOMPARE(Dac().FormatData(), TFormatData::mV);
        form->ButtonDACStream->click();
        // Starting the stream puts the DAC format back to V, both in the group and in the DAC.
        QCOMPARE(form->RadioGroup2->ItemIndex(), 0);
        QCOMPARE(Dac().FormatData(), TFormatData::V);
        QVERIFY((form->VexaE1401->StatusVexa() & StatusDACRunning) != 0);
        // 200 kHz / 8 = 25 kHz.
        QCOMPARE(form->LabelDACFrequency->text(), Q("Частота(кгц): 25"));
        QVERIFY(StatusText().isEmpty());

        // Advance(0) lets the simulator put out the first word without moving time.
        Advance(0);
        // Frame 0: the sine on channel 0 starts at 0 V, the cosine on channel 1 at its 4.5 V peak.
        QVERIFY(qAbs(DacOutput(0).Volts - 0.0) < 1e-3);
        QVERIFY(qAbs(DacOutput(1).Volts - 4.5) < 1e-3);
        // 1024 frames of two words each, plus half a word: a quarter of the 4096-frame period,
        // where the sine peaks and the cosine crosses zero.
        Advance(1024 * 2 * kDacWordUs + kInsideWordUs);
        QVERIFY(qAbs(DacOutput(0).Volts - 4.5) < 1e-3);
        QVERIFY(qAbs(DacOutput(1).Volts - 0.0) < 1e-3);
    }

    void dacStepRefill_data()
    {
        // The step chosen for refilling, and whether channel 0 then shows the refilled wave.
        QTest::addColumn<int>("chosenStep");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("step 1 refills the step before it") << 1 << true;
        // There are only steps 0 and 1, so step 2 is never announced.
        QTest::newRow("step 2 never comes") << 2 << false;
    }
    void dacStepRefill()
    {
        QFETCH(int, chosenStep);
        QFETCH(bool, rewritten);
        // 4.5 * sin(pi / 4), about 3.18 V: the original waves at frame 512 of their 4096-frame
        // period, sine and cosine alike.
        const double quarter = 4.5 * std::sin(std::numbers::pi / 4);
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        // Refilling is ticked before starting, so the stream starts with it.
        form->CheckBox0Swapping->setChecked(true);
        form->SpinEditNumStepSwapping->setValue(chosenStep);
        form->ButtonDACStream->click();
        // 8192 words in 2 steps: 4096 words, or 2048 frames, per step.
        QCOMPARE(Dac().SizeBuffer(), 8192u);
        QCOMPARE(Dac().StepCount(), 2u);

        // Step 1 (words 4096-8191) begins: the handler refills step 0 when step 1 is chosen.
        Advance(4096 * kDacWordUs + kInsideWordUs);
        // The step the announcement named is stored on the DAC; QTRY lets the event that carries
        // it arrive.
        QTRY_COMPARE(Dac().NumStepSwapping(), 1u);
        // Round the ring to frame 512 of step 0; step 0 is announced on the way.
        Advance(4096 * kDacWordUs + 1024 * kDacWordUs);
        QTRY_COMPARE(Dac().NumStepSwapping(), 0u);
        // The refilled wave is a 2.5 V sine of 2048 frames, so at frame 512 it reads 2.5 * sin(pi
        // / 2) = 2.5 V. Without the refill the original sine reads quarter.
        const double channel0 = rewritten ? 2.5 * std::sin(2 * std::numbers::pi * 512 / 2048) : quarter;
        QVERIFY2(qAbs(DacOutput(0).Volts - channel0) < 1e-3, qPrintable(QString::number(DacOutput(0).Volts)));
        // Channel 1 is never refilled: its cosine reads 4.5 * cos(pi / 4), the same value as
        // quarter.
        QVERIFY(qAbs(DacOutput(1).Volts - quarter) < 1e-3);

        // Frame 512 of step 1 keeps the 4.5 V sine on channel 0 whatever was chosen.
        Advance(4096 * kDacWordUs);
        // Step 1 has been announced again on the way.
        QTRY_COMPARE(Dac().NumStepSwapping(), 1u);
        QVERIFY(qAbs(DacOutput(0).Volts + quarter) < 1e-3);
        QVERIFY(qAbs(DacOutput(1).Volts + quarter) < 1e-3);

        // Unticking while the stream runs restarts it with the 4.5 V waveform everywhere.
        form->CheckBox0Swapping->setChecked(false);
        QVERIFY((form->VexaE1401->StatusVexa() & StatusDACRunning) != 0);
        // After the restart the stream counts from frame 0 again, so 512 frames plus half a word
        // land on the original sine's quarter once more.
        Advance(1024 * kDacWordUs + kInsideWordUs);
        QVERIFY(qAbs(DacOutput(0).Volts - quarter) < 1e-3);
    }

    void dacStepAnnouncementOfStepZeroWritesNothing()
    {
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        form->CheckBox0Swapping->setChecked(true);
        form->ButtonDACStream->click();
        // Announcements straight from the test: only the chosen step (1) rewrites anything.
        form->VexaE1401DACStepSwapping(form->VexaE1401, 0);
        // At frame 512 channel 0 still shows the original sine: step 0's announcement wrote
        // nothing.
        Advance(512 * 2 * kDacWordUs + kInsideWordUs);
        QVERIFY(qAbs(DacOutput(0).Volts - 4.5 * std::sin(std::numbers::pi / 4)) < 1e-3);
        // Announcing step 1 refills step 0, the step the stream is still in.
        form->VexaE1401DACStepSwapping(form->VexaE1401, 1);
        // At frame 512 of step 0 the refilled 2.5 V sine is at its peak.
        Advance(0);
        QVERIFY(qAbs(DacOutput(0).Volts - 2.5) < 1e-3);
    }

    void dividerChange()
    {
        ConnectBySlot();
        // Changing the divider with no stream running only stores it on the DAC.
        form->SpinEditDACFrequencyDiv->setValue(4);
        QCOMPARE(Dac().FrequencyDiv(), uint16_t{4});
        QVERIFY((form->VexaE1401->StatusVexa() & StatusDACRunning) == 0);
        // No stream, so no frequency in the label.
        QCOMPARE(form->LabelDACFrequency->text(), Q("Частота(кгц):"));

        form->ButtonDACStream->click();
        // 200 kHz / 4 = 50 kHz.
        QCOMPARE(form->LabelDACFrequency->text(), Q("Частота(кгц): 50"));
        // A change while the stream runs keeps it running at 200 / 5 = 40 kHz.
        form->SpinEditDACFrequencyDiv->setValue(5);
        QVERIFY((form->VexaE1401->StatusVexa() & StatusDACRunning) != 0);
        QCOMPARE(form->LabelDACFrequency->text(), Q("Частота(кгц): 40"));
        // The DAC reports the same 40 kHz.
        QCOMPARE(Dac().RealFrequency(), 40.0);
    }

    void stepCountChangeWhileSwapping()
    {
        ConnectBySlot();
        form->CheckBox0Swapping->setChecked(true);
        form->ButtonDACStream->click();
        // 8192 / 4 = 2048 words a step: accepted while the stream runs.
        form->SpinEditCountSwapping->setValue(4);
        QCOMPARE(Dac().StepCount(), 4u);
        QVERIFY((form->VexaE1401->StatusVexa() & StatusDACRunning) != 0);
        // A count that does not divide the buffer is refused; the spin edit shows the DAC's.
        form->SpinEditCountSwapping->setValue(3);
        QCOMPARE(Dac().StepCount(), 4u);
        QCOMPARE(form->SpinEditCountSwapping->value(), 4);
        // The refused count does not stop the stream.
        QVERIFY((form->VexaE1401->StatusVexa() & StatusDACRunning) != 0);
    }

    void immediateDacOutputs()
    {
        ConnectBySlot();
        // Channel 1, with the value typed in millivolts.
        form->SpinEditDACCurChannel->setValue(1);
        form->RadioGroup2->Button(1)->click();
        // 2500 mV is 2.5 V on the output.
        form->SpinEditDACVoltage->setValue(2500);
        form->ButtonDACASync->click();
        QVERIFY(qAbs(DacOutput(1).Volts - 2.5) < 1e-3);
        form->SpinEditDAC0Voltage->setValue(-1000);
        form->SpinEditDAC1Voltage->setValue(4000);
        // Both channels at once: -1000 mV and 4000 mV.
        form->ButtonTwoDACASync->click();
        QVERIFY(qAbs(DacOutput(0).Volts + 1.0) < 1e-3);
        QVERIFY(qAbs(DacOutput(1).Volts - 4.0) < 1e-3);
        // No error from either write.
        QVERIFY(StatusText().isEmpty());
    }

    // Digital lines ----------------------------------------------------------------------

    void outputBoxSetsTheLineOfItsTag_data()
    {
        // Check box name and the line its tag stands for.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("line");
        const std::pair<const char*, int> rows[] = {
            {"CheckBoxD15", 15}, {"CheckBox2", 14},  {"CheckBox4", 13},  {"CheckBox3", 12},
            {"CheckBox5", 11},   {"CheckBox6", 10},  {"CheckBox7", 9},   {"CheckBox8", 8},
            {"CheckBox9", 7},    {"CheckBox10", 6},  {"CheckBox11", 5},  {"CheckBox12", 4},
            {"CheckBox13", 3},   {"CheckBox14", 2},  {"CheckBox15", 1},  {"CheckBox16", 0},
        };
        // The name of the box doubles as the row name.
        for (const auto& [name, line] : rows) QTest::newRow(name) << Q(name) << line;
    }
    void outputBoxSetsTheLineOfItsTag()
    {
        QFETCH(QString, name);
        QFETCH(int, line);
        // TCheckBox is the program's own type; Tag carries the line number.
        auto* box = form->findChild<TCheckBox*>(name);
        QVERIFY(box != nullptr);
        QCOMPARE(box->Tag(), line);
        // The caption names the line as well.
        QCOMPARE(box->text(), QStringLiteral("D%1").arg(line));
        ConnectBySlot();
        // One click with nothing else set gives a word with only that line's bit.
        box->click();
        uint16_t word = 0;
        int32_t enabled = 0;
        QCOMPARE(lcompsim_dio_outputs(kSlot, &word, &enabled), LCOMPSIM_OK);
        QCOMPARE(word, static_cast<uint16_t>(1u << line));
        // A click also enables the outputs.
        QCOMPARE(enabled, 1);
        // The enabled outputs drive the inputs: the input shapes follow.
        QTRY_COMPARE(form->ShapeD(line)->BrushColor(), QColor(255, 0, 0));
        // Every other line stays green.
        for (int k = 0; k < 16; ++k)
            if (k != line) QCOMPARE(form->ShapeD(k)->BrushColor(), QColor(0, 128, 0));
        // A second click takes the line down again, leaving no output high.
        box->click();
        QCOMPARE(DigitalOutputs(), uint16_t{0});
    }

    void squareWaveOnLineZero()
    {
        // A connection is needed for the outputs to be written at all.
        ConnectBySlot();
        form->CheckBox16->click();
        QCOMPARE(DigitalOutputs(), uint16_t{1});
        form->CheckBoxAlgoritm->setChecked(true);

        // One inversion per event...
        const uint16_t before = DigitalOutputs();
        // The event's handler called directly: each call flips bit 0 and only bit 0.
        form->VexaE1401Algoritm(form->VexaE1401);
        QCOMPARE(DigitalOutputs(), static_cast<uint16_t>(before ^ 1u));
        // Two calls bring the word back.
        form->VexaE1401Algoritm(form->VexaE1401);
        QCOMPARE(DigitalOutputs(), before);
        // ...and the supervision steps raise the event: both levels show up.
        bool low = false, high = false;
        QTRY_VERIFY((((DigitalOutputs() & 1u) ? high : low) = true, low && high));
        // The wave moves the line, not the box: CheckBox16 stays ticked.
        QVERIFY(form->CheckBox16->isChecked());

        // Unticked, line 0 stays at its last level.
        form->CheckBoxAlgoritm->setChecked(false);
        const uint16_t last = DigitalOutputs();
        // Time for the supervision thread to take a few steps.
        Steps();
        // No step changes the line any more.
        QCOMPARE(DigitalOutputs(), last);
        QVERIFY(form->CheckBox16->isChecked());
    }

    // Files ------------------------------------------------------------------------------

    void choosingAFileAndCancelling()
    {
        // The runner stands in for the dialog and returns the name as if the user had chosen it.
        form->OpenDialog1->SetRunner([](const kormak::TFileDialog&) { return std::optional<QString>("/tmp/first.dat"); });
        form->ButtonFileName->click();
        // The chosen name goes both into the box and onto the ADC.
        QCOMPARE(form->EditFileName->text(), Q("/tmp/first.dat"));
        QCOMPARE(Adc().MeasureFileName(), std::string("/tmp/first.dat"));
        // std::nullopt is what the runner gives for a cancelled dialog.
        form->OpenDialog1->SetRunner([](const kormak::TFileDialog&) { return std::nullopt; });
        form->ButtonFileName->click();
        // Cancelling keeps the name chosen before.
        QCOMPARE(form->EditFileName->text(), Q("/tmp/first.dat"));
        QCOMPARE(Adc().MeasureFileName(), std::string("/tmp/first.dat"));
        // The name can only be chosen through the button, not typed into the box.
        QVERIFY(form->EditFileName->isReadOnly());
    }

    void theRealOpenDialog()
    {
#if defined(__SANITIZE_THREAD__)
        // The shown dialog runs Qt's own file-system and thread-pool threads, which talk to
        // each other through Qt's futex locks that an uninstrumented Qt hides from TSan; the
        // reports carry no frame of this project, so only a whole-library suppression could
        // silence them. The Debug and ASan runs cover this test; the other file tests run here.
        QSKIP("Qt's threaded file dialog is not instrumented for ThreadSanitizer");
#else
        // The folder and the files made in it are removed at the end of the slot.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString existing = dir.filePath(QStringLiteral("existing.dat"));
        const QString missing = dir.filePath(QStringLiteral("missing.dat"));
        {
            // Scoped, so that the empty file is closed before the dialog looks at it.
            QFile f(existing);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Set up before the click, whose exec blocks until the action closes the dialog.
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            TypeFileName(d, existing);
            // invokeMethod calls accept as a user's OK would, so the dialog's own checks on the
            // name run.
            QMetaObject::invokeMethod(d, "accept");
        });
        // No runner is set here, so the click shows the real dialog.
        form->ButtonFileName->click();
        QCOMPARE(form->EditFileName->text(), existing);

        // Qt's own texts are Russian, as the window's are.
        QString cancelText;
        // The button box is looked up from inside the shown dialog, then the dialog is cancelled.
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            if (auto* buttons = d->findChild<QDialogButtonBox*>())
                cancelText = Plain(buttons->button(QDialogButtonBox::Cancel)->text());
            d->reject();
        });
        form->ButtonFileName->click();
        QCOMPARE(cancelText, Q("Отмена"));

        // Cancelling the real dialog keeps the chosen name.
        WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
        form->ButtonFileName->click();
        QCOMPARE(form->EditFileName->text(), existing);

        // A missing file needs the user's consent; "No" keeps the dialog open.
        QStringList promptButtons;
        // The message box opens from inside the dialog's accept. Its watcher is started before
        // accept, so it is already polling when the box appears.
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            // `d` is taken by value, since the outer lambda's parameter is gone by the time this
            // one runs.
            WhenModal<QMessageBox>([&, d](QMessageBox* box) {
                promptButtons = {Plain(box->button(QMessageBox::Yes)->text()), Plain(box->button(QMessageBox::No)->text())};
                box->button(QMessageBox::No)->click();
                // "No" leaves the dialog open. The reject is queued with singleShot(0) on the
                // dialog, so it runs from the event loop once the message box has closed.
                QTimer::singleShot(0, d, [d] { d->reject(); });
            });
            // A name that does not exist yet is what brings up the prompt.
            TypeFileName(d, missing);
            QMetaObject::invokeMethod(d, "accept");
        });
        form->ButtonFileName->click();
        // The dialog rejected after "No" leaves the old name in place.
        QCOMPARE(form->EditFileName->text(), existing);
        QCOMPARE(promptButtons, QStringList({Q("Да"), Q("Нет")}));

        WhenModal<QFileDialog>([&](QFileDialog* d) {
            // "Yes" agrees to the missing name, and the dialog accepts it.
            WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
            TypeFileName(d, missing);
            QMetaObject::invokeMethod(d, "accept");
        });
        form->ButtonFileName->click();
        // The new name reaches both the box and the ADC, although the file was never created.
        QCOMPARE(form->EditFileName->text(), missing);
        QCOMPARE(Adc().MeasureFileName(), missing.toStdString());
#endif
    }

    // Layout, language, wheel -------------------------------------------------------------

    void everyControlVisibleAtTheStoredSize()
    {
        // Shown, so that the layout has real sizes.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The window opens at its stored size.
        QCOMPARE(form->size(), QSize(1240, 740));
        // At that size the controls need no scrolling either way.
        QVERIFY(!form->ScrollBox1->horizontalScrollBar()->isVisible());
        QVERIFY(!form->ScrollBox1->verticalScrollBar()->isVisible());
        QWidget* viewport = form->ScrollBox1->viewport();
        int checked = 0;
        // Every visible widget among the controls must lie wholly inside the visible part of the
        // scroll box.
        for (QWidget* w : form->ScrollBox1->widget()->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            // Position relative to the viewport, with the widget's own size.
            const QRect at(w->mapTo(viewport, QPoint(0, 0)), w->size());
            QVERIFY2(viewport->rect().contains(at), qPrintable(w->objectName()));
            ++checked;
        }
        // More than 100 visible widgets checked, so the loop cannot pass by finding almost
        // nothing.
        QVERIFY(checked > 100);
        // The plot beside the controls has room for a signal, the preview below it for two.
        QVERIFY(form->PlotADC->width() >= 300 && form->PlotADC->height() >= 300);
        QVERIFY(form->PlotDAC->height() >= 100);
        // The state line is shown as well.
        QVERIFY(form->StateLine->isVisible());
    }

    void qtStandardButtonsSpeakRussian()
    {
        // A message box built here, with the three standard buttons; its texts come from the
        // translation installed in initTestCase.
        QMessageBox box(QMessageBox::Question, Q("Kormak"), Q("?"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(Plain(box.button(QMessageBox::Yes)->text()), Q("Да"));
        QCOMPARE(Plain(box.button(QMessageBox::No)->text()), Q("Нет"));
        QCOMPARE(Plain(box.button(QMessageBox::Cancel)->text()), Q("Отмена"));
    }

    // Spin edits and the device list, by object name.
    void wheelChangesOnlyTheFocusedBox_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"SpinEditFrequencyADC", "SpinEditDACFrequencyDiv", "SpinEditMeasuringCount",
                                 "SpinEditSynchoPorog", "VexaDevicesList1"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void wheelChangesOnlyTheFocusedBox()
    {
        QFETCH(QString, name);
        // Focus needs a shown, active window.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Without an active window, setFocus below would only be remembered and hasFocus would
        // stay false.
        QApplication::setActiveWindow(form.get());
        auto* box = form->findChild<QWidget*>(name);
        QVERIFY(box != nullptr);
        auto* spin = qobject_cast<QSpinBox*>(box);
        auto* combo = qobject_cast<QComboBox*>(box);
        // Only spin boxes and combo boxes are in the table.
        QVERIFY(spin != nullptr || combo != nullptr);
        // The device list fills at its first refresh.
        if (combo != nullptr) QTRY_VERIFY_WITH_TIMEOUT(combo->count() >= 2, 5000);
        // The value a notch would change: the spin value, or the list's current index.
        const auto value = [&] { return spin != nullptr ? spin->value() : combo->currentIndex(); };
        const int before = value();
        // The ADC frequency, so that a change reaching the component also shows.
        const double frequency = Adc().Frequency();

        // Focus on another control first.
        form->ButtonMeasure->setFocus();
        // Three notches over an unfocused box change neither its value nor the ADC.
        for (int i = 0; i < 3; ++i) WheelDown(box);
        QCOMPARE(value(), before);
        QCOMPARE(Adc().Frequency(), frequency);

        // With focus on the box itself, one notch must change it.
        box->setFocus();
        // Focus changes arrive through events, so QTRY waits for them.
        QTRY_VERIFY(box->hasFocus());
        WheelDown(box);
        QVERIFY(value() != before);
    }

    // Plots and state line ---------------------------------------------------------------

    void plotShowsTheDecimatedLastBlock()
    {
        // A hidden window takes no plot data (see hiddenPlotTakesNoData), so it is shown first.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        // Differential pair 0, single-ended input 1 twice (the two entries take turns in its
        // list), and input 5 on range code 1 (+-2.5 V) with the counting pattern.
        Adc().SetADCControlCount(4);
        // Four logical channels: 32 is pair 0, 1 and 1 are input 1 twice, and 69 = 5 + 64 is input
        // 5 on range code 1.
        Adc().SetControlTable("32;1;1;69;");
        // A 3 V sine at 50 Hz on input 0; input 16, the pair's other half, at 0 V.
        Sine(0, 3.0, 50.0, 0.0);
        Dc(16, 0.0);
        Sine(1, 4.0, 1000.0, 0.0);
        QCOMPARE(lcompsim_set_signal(kSlot, 5, LCOMPSIM_SIGNAL_COUNT, 0.0, 0.0, 0.0), LCOMPSIM_OK);
        // The last block alone, drawn from its first frame.
        ChoosePlotWindow("Последний блок");
        // The block as the component delivers it, by logical channel, taken before the window.
        std::vector<std::vector<double>> delivered;
        // Copies the block by logical channel before the window takes it.
        form->VexaE1401->SetOnReadData([&](TObject* Sender) {
            delivered.assign(4, {});
            delivered[0] = Adc().ADCDiffSensors[0];
            // ADCSensors[1] holds input 1's samples for both of its entries, in turn, so they are
            // dealt out by k % 2 to logical channels 1 and 2.
            const std::vector<double>& input1 = Adc().ADCSensors[1];
            for (size_t k = 0; k < input1.size(); ++k) delivered[1 + k % 2].push_back(input1[k]);
            delivered[3] = Adc().ADCSensors[5];
            // Then the window's own handler runs.
            form->VexaE1401ReadData(Sender);
        });
        // 3000 frames in one block.
        form->SpinEditMeasuringCount->setValue(3000);
        form->ButtonMeasure->click();
        // 100 ms at 200 kHz is 20000 samples, or 5000 frames of four channels, enough for the
        // 3000-frame block.
        Advance(100000);
        QTRY_VERIFY(!delivered.empty());
        // The block is complete on input 5.
        QCOMPARE(delivered[3].size(), size_t{3000});

        kormak::TBlockPlot& plot = form->AdcPlot();
        QCustomPlot* qcp = plot.Plot();
        QTRY_COMPARE(qcp->graphCount(), 4);
        // Each curve has two points per column, the lowest and the highest, since the block has
        // more samples than the plot has columns.
        QTRY_COMPARE(qcp->graph(3)->dataCount(), 2 * plot.Columns());
        // The time of one sample, in ms. A frame of four channels takes four of them.
        const double period = Adc().MeasurementPeriod();
        QVERIFY(period > 0.0);
        for (int i = 0; i < 4; ++i) {
            kormak::TCurvePoints expected;
            // The expected points come from the same reduction: x0 = period * i is the channel's
            // place in its frame, and dx = period * 4 is one frame.
            kormak::MinMaxDecimate(delivered[static_cast<size_t>(i)], period * i, period * 4, plot.Columns(), expected);
            // The reduction must have dropped samples, or it would prove nothing.
            QVERIFY(expected.X.size() < delivered[static_cast<size_t>(i)].size());
            const auto data = qcp->graph(i)->data();
            QCOMPARE(static_cast<size_t>(data->size()), expected.X.size());
            for (int k = 0; k < data->size(); ++k) {
                // Exact comparisons: the window must draw the reduction's points themselves.
                QCOMPARE(data->at(k)->key, expected.X[static_cast<size_t>(k)]);
                QCOMPARE(data->at(k)->value, expected.Y[static_cast<size_t>(k)]);
            }
        }
        // Names give the index, the input or pair, and the range.
        QCOMPARE(qcp->graph(0)->name(), Q("0: диф. 0, ±10 В"));
        QCOMPARE(qcp->graph(2)->name(), Q("2: вход 1, ±10 В"));
        // Range code 1 is +-2.5 V, with the forced comma.
        QCOMPARE(qcp->graph(3)->name(), Q("3: вход 5, ±2,5 В"));
        QCOMPARE(qcp->xAxis->label(), Q("Время, мс"));
        QCOMPARE(qcp->yAxis->label(), Q("В"));
        // The 4 V sine of input 1 reaches its peaks on both of its logical channels.
        for (int i : {1, 2}) {
            bool found = false;
            // The value range of the points drawn on curve i.
            const QCPRange range = qcp->graph(i)->getValueRange(found);
            QVERIFY(found);
            // The peaks survived the reduction.
            QVERIFY(range.upper > 3.9 && range.lower < -3.9);
        }
        // The key axis ends at the last sample of the block: channel 3 of frame 2999, at period *
        // (4 * 2999 + 3).
        QVERIFY(qAbs(qcp->xAxis->range().upper - (period * (4 * 2999 + 3))) < 1e-9);
    }

    void hiddenPlotTakesNoData()
    {
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        // With the default settings, but no shown window.
        form->ButtonMeasure->click();
        Advance(1000);
        // A block has arrived.
        QTRY_COMPARE(form->BlockCount(), uint64_t{1});
        // Time for any redraw to happen.
        QTest::qWait(50);
        // A hidden plot gets no curves.
        QCOMPARE(form->AdcPlot().Plot()->graphCount(), 0);
    }

    void plotWindowFilledFromConsecutiveBlocks_data()
    {
        // Window caption, its length in ms, frames per block, and whether every sample must reach
        // the plot.
        QTest::addColumn<QString>("window");
        QTest::addColumn<double>("windowMs");
        QTest::addColumn<int>("blockFrames");
        QTest::addColumn<bool>("everySample");
        // 16 channels at 200 kHz: a frame every 80 us, 125 of them in 10 ms, fewer than the plot
        // has columns; 1250 in 100 ms, more.
        QTest::newRow("10 ms of 1-frame blocks") << Q("10 мс") << 10.0 << 1 << true;
        QTest::newRow("10 ms of 7-frame blocks") << Q("10 мс") << 10.0 << 7 << true;
        QTest::newRow("10 ms of 40 ms blocks") << Q("10 мс") << 10.0 << 500 << true;
        // 1250 frames do not fit the columns: only the envelope is checked.
        QTest::newRow("100 ms of 1-frame blocks") << Q("100 мс") << 100.0 << 1 << false;
    }
    void plotWindowFilledFromConsecutiveBlocks()
    {
        QFETCH(QString, window);
        QFETCH(double, windowMs);
        QFETCH(int, blockFrames);
        QFETCH(bool, everySample);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        // The caption goes through UTF-8 to the helper, which builds the QString again.
        ChoosePlotWindow(window.toUtf8().constData());
        TDelivered delivered;
        StartCountingStream(blockFrames, delivered);
        // One frame of 16 channels lasts 80 us.
        const auto blockUs = static_cast<uint64_t>(80 * blockFrames);
        // Twice the window and more, in whole blocks; then as much again: the window scrolls on.
        const uint64_t stretchUs = (static_cast<uint64_t>(windowMs * 2000) / blockUs + 1) * blockUs;
        size_t bytes = 0;
        // Two stretches, so the second shows the window scrolling on past the first.
        for (int stretch = 1; stretch <= 2; ++stretch) {
            Advance(stretchUs);
            // stretchUs / 80 frames per stretch: 252 for the 7-frame row.
            WaitForPlotOf(delivered, stretch * stretchUs / 80);
            // One stretch at a time, so nothing is lost.
            QCOMPARE(Adc().LostSampleCount(), uint64_t{0});
            uint64_t first = 0;
            const QString fault = PlottedWindowFault(delivered, windowMs, first);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            // 10 / 0.08 = 125 frames in a 10 ms window, 1250 in 100 ms.
            const auto windowFrames = static_cast<uint64_t>(std::llround(windowMs / 0.08));
            // The first point of curve 0 is within one window of the newest frame.
            QVERIFY(first + windowFrames >= delivered.Frames());
            QCustomPlot* qcp = form->AdcPlot().Plot();
            QCOMPARE(qcp->xAxis->label(), Q("Время, мс"));
            // With codes, the value axis says "Код АЦП".
            QCOMPARE(qcp->yAxis->label(), Q("Код АЦП"));
            if (everySample) {
                // Every sample of the window, consecutive counts in order.
                QCOMPARE(first + windowFrames, delivered.Frames());
                for (int i = 0; i < 16; ++i) {
                    const auto data = qcp->graph(i)->data();
                    QCOMPARE(static_cast<uint64_t>(data->size()), windowFrames);
                    // Consecutive counts: no frame missing, doubled or reordered.
                    for (int k = 1; k < data->size(); ++k)
                        QCOMPARE(data->at(k)->value - data->at(k - 1)->value, 1.0);
                }
            }
            // What the window keeps does not grow as the stream goes on.
            if (stretch == 1) bytes = form->AdcPlotFeed().History().Bytes();
            // The second stretch, with twice the frames delivered, keeps the same size.
            QCOMPARE(form->AdcPlotFeed().History().Bytes(), bytes);
        }
    }

    void plotWindowChosenOnThePlot()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The choices, the stored one first.
        QStringList choices;
        // The choices in the order the box holds them.
        for (int k = 0; k < form->ComboBoxPlotWindow->count(); ++k) choices << form->ComboBoxPlotWindow->itemText(k);
        QCOMPARE(choices, QStringList({Q("10 мс"), Q("100 мс"), Q("1 с"), Q("10 с"), Q("Последний блок")}));
        // The stored choice is the one shown at start-up.
        QCOMPARE(form->ComboBoxPlotWindow->currentText(), Q("100 мс"));
        QCOMPARE(form->LabelPlotWindow->text(), Q("Окно графика:"));
        // The box sits with the plot, not among the controls.
        QVERIFY(form->PlotPanel->isAncestorOf(form->ComboBoxPlotWindow));

        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        TDelivered delivered;
        // 25 frames * 80 us = 2 ms a block.
        StartCountingStream(25, delivered);  // 2 ms blocks
        QCustomPlot* qcp = form->AdcPlot().Plot();
        // A choice, the axis start in its own unit, the axis label, and the ms per unit.
        struct TRow {
            const char* Choice;
            double Lower;
            const char* Label;
            double MsPerUnit;
        };
        // Alternating between seconds and ms, so every switch changes the axis.
        for (const TRow row : {TRow{"1 с", -1.0, "Время, с", 1000.0}, TRow{"10 мс", -10.0, "Время, мс", 1.0},
                               TRow{"10 с", -10.0, "Время, с", 1000.0}, TRow{"100 мс", -100.0, "Время, мс", 1.0}}) {
            const uint64_t earlier = delivered.Frames();
            // 4 ms is two blocks, 50 frames, before the switch.
            Advance(4000);
            WaitForPlotOf(delivered, earlier + 50);
            // The redraw count before the switch, so that the switch's own redraw can be seen.
            const uint64_t redraws = form->AdcPlot().RedrawCount();
            ChoosePlotWindow(row.Choice);
            // At once the new axis, and nothing from before the change.
            QTRY_VERIFY(form->AdcPlot().RedrawCount() > redraws);
            QCOMPARE(qcp->xAxis->range().lower, row.Lower);
            QCOMPARE(qcp->xAxis->range().upper, 0.0);
            QCOMPARE(qcp->xAxis->label(), Q(row.Label));
            // The curve is emptied by the switch: nothing from before it remains.
            QCOMPARE(qcp->graph(0)->dataCount(), 0);
            const uint64_t before = delivered.Frames();
            // 6 ms is three blocks, 75 frames, after the switch.
            Advance(6000);
            WaitForPlotOf(delivered, before + 75);
            // A frame of 16 samples in the axis unit: 0.08 ms, or 0.00008 s.
            const double framePeriod = Adc().MeasurementPeriod() * 16 / row.MsPerUnit;
            // The time the frames since the switch cover.
            const double shown = static_cast<double>(delivered.Frames() - before) * framePeriod;
            const auto data = qcp->graph(0)->data();
            QVERIFY(!data->isEmpty());
            // No point older than those frames, so nothing from before the switch came back.
            QVERIFY2(data->constBegin()->key >= -shown - 1e-9, row.Choice);
            QVERIFY((data->constEnd() - 1)->key <= 0.0);
        }

        // The last block alone, from its first frame on.
        ChoosePlotWindow("Последний блок");
        // The block count before the switch.
        const uint64_t blocks = form->BlockCount();
        Advance(2000);
        QTRY_VERIFY(form->BlockCount() > blocks);
        // The last block's last sample is channel 15 of frame 24, at period * (16 * 24 + 15).
        QTRY_VERIFY(qAbs(qcp->xAxis->range().upper - Adc().MeasurementPeriod() * (16 * 24 + 15)) < 1e-9);
        // That mode starts at 0: the block's first frame.
        QCOMPARE(qcp->xAxis->range().lower, 0.0);
        QCOMPARE(qcp->xAxis->label(), Q("Время, мс"));
        // 25 frames: with fewer samples than columns every sample of the block is drawn.
        QCOMPARE(qcp->graph(0)->dataCount(), 25);
    }

    void plotWindowKeepsTheTimeOfLostFrames()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        // Ten seconds of window.
        ChoosePlotWindow("10 с");
        TDelivered delivered;
        // 125 frames * 80 us = 10 ms a block.
        StartCountingStream(125, delivered);  // 10 ms blocks
        // 30 ms, three blocks.
        Advance(30000);
        // 3 * 125 = 375 frames.
        WaitForPlotOf(delivered, 375);
        // Two seconds at once overrun the ring: the frames lost take their time in the window.
        Advance(2000000);
        QTRY_VERIFY(Adc().LostSampleCount() > 0);
        // Lets the blocks that did get through reach the window.
        Steps();
        const uint64_t before = delivered.Frames();
        Advance(20000);
        // 20 ms more is 250 frames.
        WaitForPlotOf(delivered, before + 250);
        // A loss of whole frames: a multiple of 16 samples.
        QCOMPARE(Adc().LostSampleCount() % 16, uint64_t{0});
        // The history counts each delivered frame and each lost one: lost samples / 16 frames.
        QCOMPARE(form->AdcPlotFeed().History().Frames(), delivered.Frames() + Adc().LostSampleCount() / 16);
        // The curve breaks where the frames are missing.
        const auto data = form->AdcPlot().Plot()->graph(0)->data();
        // A NaN point stands for the gap, as the reduction gives for empty buckets.
        QVERIFY(std::any_of(data->constBegin(), data->constEnd(), [](const QCPGraphData& p) { return std::isnan(p.value); }));

        // So do the blocks of a time the plot was collapsed away.
        const QList<int> sizes = form->Splitter1->sizes();
        // All the width to the controls and none to the plot pane.
        form->Splitter1->setSizes({sizes[0] + sizes[1], 0});
        // The plot reports itself as not showing once the splitter has moved.
        QTRY_VERIFY(!form->AdcPlot().Showing());
        const uint64_t hidden = delivered.Frames();
        Advance(20000);
        // The blocks still arrive while the plot is collapsed.
        QTRY_COMPARE(delivered.Frames(), hidden + 250);
        // The history does not grow while collapsed.
        QCOMPARE(form->AdcPlotFeed().History().Frames(), hidden + Adc().LostSampleCount() / 16);
        // The old sizes bring the plot back.
        form->Splitter1->setSizes(sizes);
        QTRY_VERIFY(form->AdcPlot().Showing());
        Advance(20000);
        // 20 ms more: 500 frames since the collapse.
        WaitForPlotOf(delivered, hidden + 500);
        // Once shown, the history again matches every delivered frame plus the lost ones, so the
        // collapsed stretch keeps its time in the window.
        QCOMPARE(form->AdcPlotFeed().History().Frames(), delivered.Frames() + Adc().LostSampleCount() / 16);
    }

    void emptyPlotsUseTheirWidth()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Both plots before any data.
        for (QCustomPlot* qcp : {form->PlotADC, form->PlotDAC}) {
            // At least eight tenths of the width for the axis rectangle, retried until the layout
            // has settled.
            QTRY_VERIFY2(qcp->axisRect()->width() >= qcp->width() * 8 / 10, qPrintable(qcp->objectName()));
            QVERIFY(qcp->axisRect()->height() >= qcp->height() / 2);
            QCOMPARE(qcp->graphCount(), 0);
        }
        // The chosen window's axis, before the first data.
        QCOMPARE(form->PlotADC->xAxis->range().lower, -100.0);
        QCOMPARE(form->PlotADC->xAxis->range().upper, 0.0);
        QCOMPARE(form->PlotADC->xAxis->label(), Q("Время, мс"));
        // Volts on the value axis, the stored format.
        QCOMPARE(form->PlotADC->yAxis->label(), Q("В"));
    }

    void plotLegendsLeaveTheCurvesClear()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        Adc().SetADCControlCount(5);
        // Five logical channels, so the ADC legend has several entries to place.
        Adc().SetControlTable("32;1;2;5;7;");
        form->ButtonMeasure->click();
        // The DAC stream too, so that both plots get curves.
        form->ButtonDACStream->click();
        Advance(1000);
        // The same checks for the ADC plot and the DAC preview.
        for (kormak::TBlockPlot* plot : {&form->AdcPlot(), &form->DacPlot()}) {
            QCustomPlot* qcp = plot->Plot();
            // At least two curves and a visible legend, retried until the first redraw.
            QTRY_VERIFY(qcp->graphCount() >= 2 && qcp->legend->visible());
            const QRect legend = qcp->legend->outerRect();
            const QRect data = qcp->axisRect()->rect();
            // The legend lies outside the axis rectangle.
            QVERIFY2(!legend.intersects(data), qPrintable(qcp->objectName()));
            // But inside the plot widget.
            QVERIFY(qcp->rect().contains(legend));
            // Every curve has its entry, and the curves keep most of the plot.
            for (int k = 0; k < qcp->graphCount(); ++k) {
                const QCPPlottableLegendItem* entry = qcp->legend->itemWithPlottable(qcp->graph(k));
                QVERIFY(entry != nullptr);
                // Each curve's entry lies inside the legend.
                QVERIFY(legend.contains(entry->outerRect()));
            }
            // The data keeps at least half the plot each way.
            QVERIFY(data.width() >= qcp->width() / 2);
            QVERIFY(data.height() >= qcp->height() / 2);
        }
    }

    void dacPreviewShowsTheWrittenWaveform()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        // The preview shows what was written to the DAC, without any time passing.
        form->ButtonDACStream->click();
        QCustomPlot* qcp = form->DacPlot().Plot();
        QTRY_COMPARE(qcp->graphCount(), 2);
        // Names "ЦАП 0" and "ЦАП 1".
        QCOMPARE(qcp->graph(0)->name(), Q("ЦАП 0"));
        QCOMPARE(qcp->graph(1)->name(), Q("ЦАП 1"));
        // 4096 points per channel: a 4.5 V sine from 0 V and a 4.5 V cosine.
        const auto range = [&](int graph, double fromKey, double toKey) {
            // Starting values outside any output, so an empty stretch would fail the checks.
            double low = 1e9;
            double high = -1e9;
            const auto data = qcp->graph(graph)->data();
            for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
                if (it->key < fromKey || it->key > toKey) continue;
                low = std::min(low, it->value);
                high = std::max(high, it->value);
            }
            return std::pair{low, high};
        };
        // Channel 0 starts at exactly 0 V, as the sine does.
        QCOMPARE(qcp->graph(0)->data()->at(0)->value, 0.0);
        QVERIFY(qAbs(qcp->graph(1)->data()->at(0)->value - 4.5) < 1e-12);
        // The whole sine swings to +-4.5 V.
        QVERIFY(qAbs(range(0, 0, 4095).second - 4.5) < 1e-6 && qAbs(range(0, 0, 4095).first + 4.5) < 1e-6);
        // Keys are frame numbers 0 to 4095.
        QCOMPARE(qcp->xAxis->range().upper, 4095.0);

        // Refills of step 1 (announced as the second step begins) show a 2.5 V sine in the first half.
        form->CheckBox0Swapping->setChecked(true);
        // The start of step 1, where the handler refills step 0.
        Advance(4096 * kDacWordUs + kInsideWordUs);
        // Keys 0 to 2047 are the frames of step 0, now the 2.5 V sine.
        QTRY_VERIFY(qAbs(range(0, 0, 2047).second - 2.5) < 1e-6);
        // Step 1 keeps the 4.5 V wave, down to its -4.5 V trough.
        QVERIFY(qAbs(range(0, 2048, 4095).first + 4.5) < 1e-6);
        // The cosine on channel 1 is never refilled.
        QVERIFY(qAbs(range(1, 0, 2047).second - 4.5) < 1e-6);
    }

    void stateLineFollowsTheStreams()
    {
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        // ShowState writes the state line at once, without waiting for its timer.
        form->ShowState();
        QCOMPARE(form->LabelADCState->text(), Q("АЦП: остановлен"));

        // A TTL start: waiting, then measuring block after block in Cycle mode.
        form->RadioGroupType->Button(2)->click();
        form->CheckBoxCycle->setChecked(true);
        form->ButtonMeasure->click();
        // Time passes but no trigger comes.
        Advance(1000);
        Steps();
        form->ShowState();
        QCOMPARE(form->LabelADCState->text(), Q("АЦП: ожидание синхронизации"));
        // No block while waiting.
        QCOMPARE(form->BlockCount(), uint64_t{0});
        // The TTL start fires.
        QCOMPARE(lcompsim_fire_ttl(kSlot), LCOMPSIM_OK);
        Advance(1000);
        // In Cycle mode blocks follow one another: at least 3 come within the millisecond.
        QTRY_VERIFY(form->BlockCount() >= 3);
        form->ShowState();
        QCOMPARE(form->LabelADCState->text(), Q("АЦП: измерение"));
        // The label shows the same count the form holds.
        QCOMPARE(form->LabelBlockCount->text(), Q("Блоков: %1").arg(form->BlockCount()));
        QCOMPARE(form->LabelLostSamples->text(), Q("Потеряно отсчётов: 0"));

        // Two seconds at once overrun the ring: the loss is counted and shown.
        Advance(2000000);
        QTRY_VERIFY(Adc().LostSampleCount() > 0);
        form->ShowState();
        // The label shows the same number the ADC counted.
        QCOMPARE(form->LabelLostSamples->text(), Q("Потеряно отсчётов: %1").arg(Adc().LostSampleCount()));
        // Stopping clears the state.
        form->ButtonStopADC->click();
        form->ShowState();
        QCOMPARE(form->LabelADCState->text(), Q("АЦП: остановлен"));

        // The DAC stream and the step it announced last.
        form->ButtonDACStream->click();
        form->ShowState();
        QCOMPARE(form->LabelDACState->text(), Q("ЦАП: вывод"));
        // 4096 words of 40 us, plus half a word: step 1 begins.
        Advance(4096 * kDacWordUs + kInsideWordUs);
        // The comma expression writes the line before each read, so QTRY retries both together
        // until step 1 has been announced.
        QTRY_COMPARE((form->ShowState(), form->LabelDACState->text()), Q("ЦАП: вывод, шаг 1"));
        // Stopping the DAC clears its line.
        form->ButtonStopDACStream->click();
        form->ShowState();
        QCOMPARE(form->LabelDACState->text(), Q("ЦАП: остановлен"));
        // The timer keeps the line current without being asked.
        form->ButtonMeasure->click();
        QTRY_COMPARE(form->LabelBlockCount->text(), Q("Блоков: 0"));
    }

    void recordThenReplayGivesTheSameMeans()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Inside the temporary folder, removed at the end of the slot.
        const QString path = dir.filePath(QStringLiteral("measure.dat"));
        // The runner makes the file button pick this path without a dialog.
        form->OpenDialog1->SetRunner([&](const kormak::TFileDialog&) { return std::optional<QString>(path); });
        QCOMPARE(lcompsim_set_manual_clock(1), LCOMPSIM_OK);
        ConnectBySlot();
        // A 2 V sine at 1 kHz around 1 V on input 0; input 16 at 0 V.
        Sine(0, 2.0, 1000.0, 1.0);
        Dc(16, 0.0);
        Sine(1, 3.0, 700.0, -0.5);

        form->ButtonFileName->click();
        // Ticked so the measurement is written to the file.
        form->CheckBoxSaveToFile->click();
        form->ButtonMeasure->click();
        // One millisecond covers the default 10 frames.
        Advance(1000);
        // Waits until a mean has been shown.
        QTRY_VERIFY(form->Label0->text() != Q("Канал 0: "));
        const QString recorded0 = form->Label0->text();
        const QString recorded1 = form->Label1->text();
        // The samples as recorded, copied for the comparison after replay.
        const std::vector<double> values0 = Adc().ADCDiffSensors[0];
        const std::vector<double> values1 = Adc().ADCSensors[1];
        // 10 frames of 2 channels are 20 samples; 40 bytes make 2 bytes a sample.
        QCOMPARE(QFileInfo(path).size(), qint64{40});
        // Saving ends with the measurement.
        QVERIFY(!form->CheckBoxSaveToFile->isChecked());

        // A live measurement of other signals shows other means and leaves the file alone.
        Dc(0, -4.0);
        // A sine of zero amplitude around 4 V is a steady 4 V.
        Sine(1, 0.0, 0.0, 4.0);
        form->ButtonMeasure->click();
        Advance(1000);
        // The new mean: the pair now reads -4 V.
        QTRY_COMPARE(form->Label0->text(), Q("Канал 0: -4,00"));
        // Unticked, the box lets the second measurement leave the file as it was.
        QCOMPARE(QFileInfo(path).size(), qint64{40});

        // Replay reads the file and hands its samples on as a measurement would.
        form->ButtonRestoreFromFile->click();
        QTRY_COMPARE(form->Label0->text(), recorded0);
        QCOMPARE(form->Label1->text(), recorded1);
        // The replayed samples are the recorded ones, exactly.
        QCOMPARE(Adc().ADCDiffSensors[0], values0);
        QCOMPARE(Adc().ADCSensors[1], values1);
    }
};

// Builds the application and runs the private slots in their order, each bracketed by init and
// cleanup. The .moc include below is needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(KormakWindowTest)
#include "KormakWindowTest.moc"
