#pragma once

// The UI dispatcher over the Qt event loop: an IExecutor whose work runs on the thread of its
// context object (the application, so the main thread) as queued calls, one at a time, in order.
// The app creates it before the QML engine, marks the main thread with an ExecutorScope over it and
// passes it to SetMainThreadDispatcher. Post() refuses work once the context object is gone.
// PostLowPriority queues work behind every event of higher priority (Qt::LowEventPriority), so a
// refresh never delays input or painting; its items run in the order they were posted.

#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>

#include "platform/core/Executor.h"

namespace Orvel::UI {

class QtDispatcher final : public Rivulo::Platform::IExecutor {
public:
    // The context's thread runs the work; by default the application object.
    explicit QtDispatcher(QObject* context = nullptr);
    ~QtDispatcher() override;

    bool Post(std::function<void()> work) override;
    bool IsCurrent() const override;
    // False when the context object is gone.
    bool PostLowPriority(std::function<void()> work);

private:
    class Receiver;

    QPointer<QObject> context_;
    QPointer<QObject> receiver_;
    QThread* thread_;
};

}  // namespace Orvel::UI
