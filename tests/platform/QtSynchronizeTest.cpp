// The Qt bridge runs queued synchronised calls from the event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

#include "QtSynchronize.h"
#include "Thread.h"

using namespace vexa;

namespace {

class Worker : public TThread {
public:
    Worker() : TThread(true) {}
    ~Worker() override
    {
        Terminate();
        WaitFor();
    }
    std::atomic<int> Done{0};

protected:
    void Execute() override
    {
        while (!Terminated()) {
            Synchronize([this] {
                if (++Done == 50) QCoreApplication::quit();
            });
            Sleep(1);
        }
    }
};

}  // namespace

TEST(QtSynchronize, WorkerCallsRunInsideTheEventLoop)
{
    int argc = 1;
    char name[] = "platform_qt_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    InstallQtSynchronize(&app);
    Worker worker;
    worker.Start();
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(1); });  // a safety net, not a timing check
    EXPECT_EQ(app.exec(), 0);
    EXPECT_GE(worker.Done.load(), 50);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
