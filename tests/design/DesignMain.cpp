// Runs the design-time tests inside a QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    unsetenv("VEXA_SIM_DEVICES");
    QApplication app(argc, argv);
    // No Qt bridge for synchronised calls: at design time the components' supervision steps
    // have nothing to do, and their threads, left waiting, finish when each component is
    // destroyed. So no thread but the main one enters Qt.
    // Qt hands some painting work to its pooled threads through its own locks, which
    // ThreadSanitizer cannot see in the uninstrumented library. A pooled thread that exits as
    // soon as it is idle is started afresh for each task, and a thread's start is a hand-over
    // it does see. (tsan.supp covers the rest of Qt's own traffic.)
    QThreadPool::globalInstance()->setExpiryTimeout(0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
