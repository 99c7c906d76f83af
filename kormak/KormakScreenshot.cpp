// Screenshot driver: opens the test window, connects the first module of the device list,
// runs one measurement of several simulated inputs and one DAC stream, and saves the window at
// its stored size as a PNG file. It fails when the controls need scroll bars at that size.
// Usage: kormak_screenshot OUTPUT.png [EMPTY.png]   (run under a display server, e.g. Xvfb);
// EMPTY.png, when given, is the window before the first data.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>

#include "E140ADCProperty.h"
#include "KormakIcon.h"
#include "KormakUnit.h"
#include "QtSynchronize.h"
#include "QtTranslations.h"
#include "Thread.h"
#include "VexaDevicesList.h"
#include "VexaE140.h"

namespace {

// Runs the event loop until `done` holds or `ms` have passed.
bool PumpUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "kormak_screenshot: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kormak_screenshot OUTPUT.png [EMPTY.png]\n");
        return 2;
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    vexa::InstallQtSynchronize(&app);
    QApplication::setWindowIcon(kormak::KormakIcon());
    kormak::InstallQtRussianTranslation(app);

    try {
        kormak::TFormKormak form;
        vexa::SetApplicationExceptionHandler([&form](std::exception_ptr e) { form.ShowException(e); });
        form.show();

        // The list fills at its first refresh, a second after start-up.
        vexa::TVexaDevicesList& list = *form.VexaDevicesList1;
        if (!PumpUntil([&] { return !list.SerNum().empty(); }, 10000)) return Fail("no module in the device list");
        if (argc == 3 && !form.grab().save(QString::fromLocal8Bit(argv[2]), "PNG"))
            return Fail("cannot write the picture of the empty window");
        list.setCurrentIndex(0);
        emit list.activated(0);
        if (!PumpUntil([&] { return form.VexaE1401->Connect(); }, 10000)) return Fail("the module did not connect");

        // The plot shows more than the stored two channels: differential input 0 and single-ended
        // inputs 1, 2, 5 and 7 of the simulated module (square, triangle, counting pattern, 1 kHz
        // sine), 100 ms per block.
        vexa::TE140ADCProperty& adc = *form.VexaE1401->ADC();
        adc.SetADCControlCount(5);
        adc.SetControlTable("32;1;2;5;7;");
        form.SpinEditMeasuringCount->setValue(4000);
        form.ButtonMeasure->click();
        if (!PumpUntil([&] { return form.Label0->text() != form.Label0->toolTip(); }, 10000))
            return Fail("no measurement data");
        form.ButtonDACStream->click();
        // A digital output looped back to its input lights one shape.
        form.CheckBox3->click();
        PumpUntil([] { return false; }, 2000);

        const QSize stored = form.size();
        PumpUntil([] { return false; }, 300);
        const bool saved = form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
        const QScrollArea& box = *form.ScrollBox1;
        std::printf("kormak_screenshot: window %dx%d, controls need %dx%d, shown %dx%d, plot %dx%d\n", stored.width(),
                    stored.height(), box.widget()->minimumSizeHint().width(),
                    box.widget()->minimumSizeHint().height(), box.viewport()->width(), box.viewport()->height(),
                    form.PlotADC->width(), form.PlotADC->height());
        vexa::SetApplicationExceptionHandler({});
        if (!saved) return Fail("cannot write the picture");
        if (box.horizontalScrollBar()->isVisible() || box.verticalScrollBar()->isVisible())
            return Fail("the controls need scroll bars at the stored size");
        std::printf("kormak_screenshot: saved %s\n", argv[1]);
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
