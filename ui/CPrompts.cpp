#include "ui/CPrompts.h"

#include <QEventLoop>
#include <QMetaObject>
#include <thread>

void CPrompts::Busy(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread worker([&work, &loop] {
        work();
        // Queued: the loop quits from the window thread, once it runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}
