// Picture of the control-table dialog for review: the editor opened on a four-channel table,
// the range list open over one cell, grabbed offscreen and saved as PNG.
// Usage: design_dialog_screenshot OUTPUT.png
#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

#include "DesignIntf.h"
#include "MakeControlTableUnit.h"
#include "Package.h"
#include "StringGrid.h"
#include "VexaE140.h"

// Opens the registered ControlTable editor on a four-word table, and saves a picture of the dialog
// once a timer finds it shown modally.
int main(int argc, char** argv)
{
    // Exactly one argument, the PNG path; anything else exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: design_dialog_screenshot OUTPUT.png\n");
        return 2;
    }
    // Offscreen is only the default; a platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The package has to be registered before the registry can return an editor for ControlTable.
    vexa::RegisterVexaPackage();

    vexa::TVexaE140 e140(nullptr);
    // The fourth word is 0x0205 with range item 2 set in the bits from 6 up, so the last row shows
    // a range other than ±10.
    e140.ADC()->SetControlTable("32;1;80;" + std::to_string(0x0205 | (2 << 6)) + ";");
    e140.ADC()->SetADCControlCount(4);
    const vexa::TPropInfo* prop = e140.ADC()->FindProperty("ControlTable");
    auto editor = vexa::TDesignRegistry::Instance().CreatePropertyEditor(nullptr, {e140.ADC()}, *prop);

    bool saved = false;
    QTimer poll;
    poll.setInterval(10);
    // Edit blocks inside the modal dialog, so the work is done from this timer, which polls until
    // the dialog is the active modal widget.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* form = qobject_cast<vexa::TFormMakeControlTable*>(QApplication::activeModalWidget());
        if (form == nullptr) return;
        poll.stop();
        // Cell 2,3 is the range column of logical channel 2, whose word 80 has range item 1.
        form->StringGridChannels->FocusCell(2, 3);
        form->DrawParamForEdit();
        QApplication::processEvents();
        // saved stays false if the grab cannot be written; reject ends the modal loop so that Edit
        // returns.
        saved = form->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
        form->reject();
    });
    poll.start();
    editor->Edit();
    // Exits with 1 when the dialog was never found or the file could not be written.
    if (!saved) {
        std::fprintf(stderr, "design_dialog_screenshot: could not save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
