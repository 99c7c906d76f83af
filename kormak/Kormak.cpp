// The test program: one window that exercises the E14-140 module component.
#include <QApplication>

#include <cstdio>
#include <exception>

#include "KormakIcon.h"
#include "KormakUnit.h"
#include "QtSynchronize.h"
#include "QtTranslations.h"
#include "Thread.h"

int main(int argc, char** argv)
{
    // The window is laid out in pixels and is not rescaled for the screen's pixel density.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    vexa::InstallQtSynchronize(&app);
    QApplication::setApplicationName(QStringLiteral("Kormak"));
    QApplication::setWindowIcon(kormak::KormakIcon());
    kormak::InstallQtRussianTranslation(app);

    try {
        kormak::TFormKormak FormKormak;
        vexa::SetApplicationExceptionHandler([&FormKormak](std::exception_ptr e) { FormKormak.ShowException(e); });
        FormKormak.show();
        const int result = QApplication::exec();
        vexa::SetApplicationExceptionHandler({});
        return result;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kormak: %s\n", e.what());
        return 1;
    }
}
