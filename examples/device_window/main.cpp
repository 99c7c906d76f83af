// A minimal Qt window: the device list (it refreshes itself every second) and a button that
// connects the E14-140 picked in it; the line below shows the module connected or the error.
//
//   device_window
//
// A Qt program installs the bridge that runs the components' supervision steps inside Qt's
// event loop (InstallQtSynchronize); every event of the component arrives on the GUI thread.
#include <vexa/QtSynchronize.h>
#include <vexa/VexaDevicesList.h>
#include <vexa/VexaE140.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vexa::InstallQtSynchronize(&app);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Vexa: connect a module"));
    auto* layout = new QVBoxLayout(&window);
    // E14-140 modules only: the button connects what the list shows.
    auto* devices = new vexa::TVexaDevicesList(nullptr, &window);
    devices->SetDevicesFilter(vexa::TDevicesFilter::dfE140);
    auto* connectButton = new QPushButton(QStringLiteral("Connect"), &window);
    auto* status = new QLabel(QStringLiteral("Pick a module in the list"), &window);
    layout->addWidget(devices);
    layout->addWidget(connectButton);
    layout->addWidget(status);

    // Declared after the window, so destroyed before it: closing the device on destruction
    // raises OnDisConnect while the label still exists.
    vexa::TVexaE140 module(nullptr);
    module.SetOnConnect([&](vexa::TObject*) {
        status->setText(QString::fromStdString("Connected: " + module.BrdName() + " №" + module.SerNum()));
    });
    module.SetOnDisConnect([&](vexa::TObject*) { status->setText(QStringLiteral("Disconnected")); });
    module.SetOnError(
        [&](vexa::TObject*, int code) { status->setText(QString::fromStdString(vexa::TVexa::TextError(code))); });

    QObject::connect(connectButton, &QPushButton::clicked, [&] {
        const std::string serial = devices->SerNum();
        if (serial.empty()) {
            status->setText(QStringLiteral("No module picked"));
            return;
        }
        // Writing the serial number searches the driver's slots and connects (OnConnect).
        module.SetSerNum(serial);
        if (!module.Connect()) status->setText(QString::fromStdString("No E14-140 with serial number " + serial));
    });

    window.show();
    return app.exec();
}
