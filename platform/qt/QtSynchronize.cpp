#include "QtSynchronize.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <mutex>

#include "Thread.h"

namespace vexa {
namespace {

/// The bridge to one application object. Workers call Wake on their own threads, also while
/// the application object is being destroyed, so the target is read and cleared under the mutex.
struct TQtBridge : std::enable_shared_from_this<TQtBridge> {
    std::mutex Mutex;
    QCoreApplication* App = nullptr;  // null once the application object is gone
    bool Posted = false;              // one pending post is enough: CheckSynchronize drains the queue

    void Wake()
    {
        std::lock_guard lock(Mutex);
        if (App == nullptr || Posted) return;
        Posted = true;
        QMetaObject::invokeMethod(
            App,
            [self = shared_from_this()] {
                {
                    std::lock_guard lock(self->Mutex);
                    self->Posted = false;
                }
                CheckSynchronize();
            },
            Qt::QueuedConnection);
    }
};

}  // namespace

void InstallQtSynchronize(QCoreApplication* app)
{
    SetMainThread();
    auto bridge = std::make_shared<TQtBridge>();
    bridge->App = app;
    // A post still pending when the application object goes is thrown away with it; the bridge
    // goes with it too, so that a later application object installs a fresh one.
    QObject::connect(app, &QObject::destroyed, [bridge] {
        std::lock_guard lock(bridge->Mutex);
        bridge->App = nullptr;
    });
    SetWakeMainThread([bridge] { bridge->Wake(); });
}

}  // namespace vexa
