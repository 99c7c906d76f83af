// Runs the design-time tests inside a QApplication on the offscreen platform, with the
// module components' supervision steps handed to its event loop.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "QtSynchronize.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    unsetenv("VEXA_SIM_DEVICES");
    QApplication app(argc, argv);
    vexa::InstallQtSynchronize(&app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
