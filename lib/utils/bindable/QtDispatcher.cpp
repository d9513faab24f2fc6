#include "lib/utils/bindable/QtDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Orvel::UI {

QtDispatcher::QtDispatcher(QObject* context)
    : context_(context != nullptr ? context : QCoreApplication::instance()),
      thread_(context_ != nullptr ? context_->thread() : nullptr) {}

QtDispatcher::~QtDispatcher() { Retire(); }

bool QtDispatcher::Post(std::function<void()> work) {
    QObject* context = context_.data();
    if (context == nullptr) {
        return false;
    }
    return QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

bool QtDispatcher::IsCurrent() const { return thread_ != nullptr && QThread::currentThread() == thread_; }

}  // namespace Orvel::UI
