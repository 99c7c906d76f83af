#include "QtSynchronize.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

#include "Thread.h"

namespace vexa {

void InstallQtSynchronize(QCoreApplication* app)
{
    SetMainThread();
    // One pending post is enough: CheckSynchronize drains the whole queue.
    static std::atomic<bool> posted{false};
    // The application object outlives every component and so every worker thread.
    SetWakeMainThread([app] {
        if (posted.exchange(true, std::memory_order_acq_rel)) return;
        QMetaObject::invokeMethod(
            app,
            [] {
                posted.store(false, std::memory_order_release);
                CheckSynchronize();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace vexa
