// The Qt bridge runs queued synchronised calls from the event loop, of each application object in turn.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <thread>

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

/// A worker's synchronised call run by the main thread itself, as a headless loop or a wait for a
/// thread does: the worker has woken the event loop, whose post then stays pending.
void RunOneCallOutsideTheEventLoop()
{
    std::atomic<bool> done{false};
    std::thread helper([&] {
        TThread::Synchronize([] {});
        done = true;
    });
    while (!done) CheckSynchronize();
    helper.join();
}

/// Runs an application's event loop until a worker's 50th synchronised call quits it.
int RunFiftyCalls(QCoreApplication& app)
{
    Worker worker;
    worker.Start();
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(1); });  // a safety net, not a timing check
    const int result = app.exec();
    EXPECT_GE(worker.Done.load(), 50);
    return result;
}

}  // namespace

TEST(QtSynchronize, WorkerCallsRunInsideTheEventLoop)
{
    int argc = 1;
    char name[] = "platform_qt_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    InstallQtSynchronize(&app);
    EXPECT_EQ(RunFiftyCalls(app), 0);
}

TEST(QtSynchronize, EachApplicationObjectInTurnRunsTheCalls)
{
    int argc = 1;
    char name[] = "platform_qt_test";
    char* argv[] = {name, nullptr};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QCoreApplication app(argc, argv);
        InstallQtSynchronize(&app);
        EXPECT_EQ(RunFiftyCalls(app), 0);
        // Destroyed with a post pending, which goes with it.
        RunOneCallOutsideTheEventLoop();
    }
    // No application object: the calls still run where the main thread runs them, and nothing is
    // posted to the application object that is gone.
    RunOneCallOutsideTheEventLoop();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
