#include "lib/utils/bindable/QtDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

namespace Orvel::UI {

namespace {

const QEvent::Type kWorkEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WorkEvent final : public QEvent {
public:
    explicit WorkEvent(std::function<void()> work) : QEvent(kWorkEvent), work_(std::move(work)) {}
    void Run() {
        if (auto work = std::move(work_)) {
            work();
        }
    }

private:
    std::function<void()> work_;
};

}  // namespace

// Runs the work events posted to it, on its thread (the context's).
class QtDispatcher::Receiver final : public QObject {
public:
    explicit Receiver(QObject* parent) : QObject(parent) {}

    bool event(QEvent* event) override {
        if (event->type() == kWorkEvent) {
            static_cast<WorkEvent*>(event)->Run();
            return true;
        }
        return QObject::event(event);
    }
};

QtDispatcher::QtDispatcher(QObject* context)
    : context_(context != nullptr ? context : QCoreApplication::instance()),
      thread_(context_ != nullptr ? context_->thread() : nullptr) {
    if (context_ != nullptr && QThread::currentThread() == thread_) {
        // A child of the context: it lives on the context's thread and goes with it.
        receiver_ = new Receiver(context_.data());
    }
}

QtDispatcher::~QtDispatcher() {
    Retire();
    if (receiver_ != nullptr && QThread::currentThread() == thread_) {
        delete receiver_.data();
    } else if (receiver_ != nullptr) {
        receiver_->deleteLater();
    }
}

bool QtDispatcher::PostLowPriority(std::function<void()> work) {
    QObject* receiver = receiver_.data();
    if (receiver == nullptr) {
        // Made off its context's thread: no receiver there, so the queued form.
        return Post(std::move(work));
    }
    QCoreApplication::postEvent(receiver, new WorkEvent(std::move(work)), Qt::LowEventPriority);
    return true;
}

bool QtDispatcher::Post(std::function<void()> work) {
    QObject* context = context_.data();
    if (context == nullptr) {
        return false;
    }
    return QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

bool QtDispatcher::IsCurrent() const { return thread_ != nullptr && QThread::currentThread() == thread_; }

}  // namespace Orvel::UI
