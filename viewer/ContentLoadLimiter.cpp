/*
 * Limits how many flip view items load content at once. Prepare lists an item and starts a
 * detached Load, which waits in Acquire for one of the free slots, loads, and passes the slot on
 * through Release. Clear takes the item off the list, and Load checks that list both before and
 * after loading.
 */
#include "viewer/ContentLoadLimiter.h"

#include <algorithm>

#include "platform/core/ExceptionText.h"

namespace Orvel::UI::Viewer {

using Rivulo::Platform::Task;
using Rivulo::Platform::TaskCompletionSource;

ContentLoadLimiter::ContentLoadLimiter(QObject* parent) : QObject(parent) {}

// The guard must go before the waiters are cancelled, so that a load resumed by this sees it
// expired and leaves the limiter alone.
ContentLoadLimiter::~ContentLoadLimiter() {
    // Loads that still wait for their turn never get it.
    guard_.reset();
    for (auto& waiter : waiting_) waiter.TrySetCanceled();
}

void ContentLoadLimiter::SetLoadOneFile(bool value) {
    if (loadOneFile_ == value) return;
    loadOneFile_ = value;
    emit loadOneFileChanged();
}

bool ContentLoadLimiter::Listed(IFlipItem* item) const {
    return std::any_of(_loadedItems.begin(), _loadedItems.end(), [&](const Loaded& l) { return l.item == item; });
}

Task<void> ContentLoadLimiter::Acquire() {
    if (free_ > 0) {
        --free_;
        return Rivulo::Platform::CompletedTask();
    }
    waiting_.emplace_back();
    return waiting_.back().GetTask();
}

// A waiting load inherits the slot directly and free_ stays unchanged, so a newcomer cannot
// overtake the queue. The waiter leaves the queue before it is completed, in case it resumes at
// once.
void ContentLoadLimiter::Release() {
    if (!waiting_.empty()) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next.TrySetResult();
        return;
    }
    ++free_;
}

void ContentLoadLimiter::Prepare(QObject* entry) {
    auto* item = dynamic_cast<IFlipItem*>(entry);
    if (loadOneFile_ || item == nullptr) return;
    _loadedItems.push_back({entry, item});
    Rivulo::Platform::FireAndForget(Load(this, guard_, entry, item), [](std::exception_ptr) {});
}

Task<void> ContentLoadLimiter::Load(ContentLoadLimiter* self, std::weak_ptr<void> guard, QPointer<QObject> object,
                                    IFlipItem* item) {
    co_await self->Acquire();
    // The limiter may have been destroyed during the wait, so self must not be touched before this
    // check; the same holds after GetContent.
    if (guard.expired()) co_return;
    try {
        if (self->Listed(item) && !object.isNull()) {
            ++self->running_;
            self->peak_ = std::max(self->peak_, self->running_);
            std::exception_ptr failure;
            try {
                co_await item->GetContent();
            } catch (...) {
                // Kept and rethrown later, so that running_ is lowered on failure too.
                failure = std::current_exception();
            }
            if (guard.expired()) co_return;
            --self->running_;
            if (failure) std::rethrow_exception(failure);
            // Its view went while it loaded.
            if (!self->Listed(item) && !object.isNull()) item->ClearContent();
        }
    } catch (...) {
        emit self->errorOccurred(QString::fromStdString(Rivulo::Platform::ExceptionMessage(std::current_exception())));
    }
    self->Release();
}

void ContentLoadLimiter::Clear(QObject* entry) {
    auto* item = dynamic_cast<IFlipItem*>(entry);
    if (loadOneFile_ || item == nullptr) return;
    item->ClearContent();
    auto at = std::find_if(_loadedItems.begin(), _loadedItems.end(), [&](const Loaded& l) { return l.item == item; });
    if (at != _loadedItems.end()) _loadedItems.erase(at);
}

void ContentLoadLimiter::ClearAll() {
    // The QPointer tells whether the entry still exists; the raw item pointer cannot.
    for (auto& loaded : _loadedItems) {
        if (!loaded.object.isNull()) loaded.item->ClearContent();
    }
}

}  // namespace Orvel::UI::Viewer
