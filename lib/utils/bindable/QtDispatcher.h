#pragma once

// The UI dispatcher over the Qt event loop: an IExecutor whose work runs on the thread of its
// context object (the application, so the main thread) as queued calls, one at a time, in order.
// The app creates it before the QML engine, marks the main thread with an ExecutorScope over it and
// passes it to SetMainThreadDispatcher. Post() refuses work once the context object is gone.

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

private:
    QPointer<QObject> context_;
    QThread* thread_;
};

}  // namespace Orvel::UI
