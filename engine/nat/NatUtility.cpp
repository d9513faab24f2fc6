/*
 * Keeps one process-wide set of searchers and forwards their events to subscribers. Nearly every
 * entry point goes through EnsureSearchers, which calls the factory once, hooks each searcher's
 * events and returns a copy of the list. Start and Stop then work on that copy without the lock.
 * Logging has a mutex of its own, so searchers can log while the list is being made.
 */
#include "engine/nat/NatUtility.h"

#include <atomic>

#include "engine/nat/UpnpSearcher.h"
#include "platform/core/Log.h"

namespace Zelvano {

namespace {

constexpr Rivulo::Platform::Logger kLog("Zelvano.Nat");

struct Registration {
    std::shared_ptr<ISearcher> Searcher;
    ISearcher::DeviceEvent::Token Found = 0;
    ISearcher::DeviceEvent::Token Lost = 0;
};

// found and lost live here and not in the searchers, so subscribers stay attached when the factory
// is replaced.
struct State {
    std::mutex mutex;
    NatUtility::SearcherFactory factory;
    bool made = false;
    std::vector<Registration> searchers;
    NatUtility::DeviceEvent found;
    NatUtility::DeviceEvent lost;
    std::mutex logMutex;
    std::shared_ptr<NatUtility::LogSink> logger;
    std::atomic<bool> verbose{false};
};

State& GetState() {
    static State* state = new State();  // searchers may log from pool threads during exit
    return *state;
}

std::vector<std::shared_ptr<ISearcher>> DefaultSearchers() {
    return {UpnpSearcher::Instance()};
}

// Needs the tokens stored at registration; it detaches the handlers but does not stop the
// searchers.
void Unregister(std::vector<Registration>& list) {
    for (auto& entry : list) {
        entry.Searcher->DeviceFound().Remove(entry.Found);
        entry.Searcher->DeviceLost().Remove(entry.Lost);
    }
    list.clear();
}

std::vector<std::shared_ptr<ISearcher>> EnsureSearchers() {
    auto& state = GetState();
    // Held while the factory runs, so two first users cannot both make searchers. The factory must
    // not call back into a method that takes this mutex, which is not recursive.
    std::lock_guard lock(state.mutex);
    if (!state.made) {
        state.made = true;
        const auto made = state.factory ? state.factory() : DefaultSearchers();
        for (const auto& searcher : made) {
            Registration entry{searcher};
            entry.Found = searcher->DeviceFound().Add(
                [](ISearcher& sender, const DeviceEventArgs& args) { GetState().found.Raise(sender, args); });
            entry.Lost = searcher->DeviceLost().Add(
                [](ISearcher& sender, const DeviceEventArgs& args) { GetState().lost.Raise(sender, args); });
            state.searchers.push_back(std::move(entry));
        }
    }
    std::vector<std::shared_ptr<ISearcher>> result;
    for (const auto& entry : state.searchers) {
        result.push_back(entry.Searcher);
    }
    return result;
}

}  // namespace

NatUtility::DeviceEvent& NatUtility::DeviceFound() {
    EnsureSearchers();
    return GetState().found;
}

NatUtility::DeviceEvent& NatUtility::DeviceLost() {
    EnsureSearchers();
    return GetState().lost;
}

void NatUtility::StartDiscovery() {
    for (const auto& searcher : EnsureSearchers()) {
        searcher->Start();
    }
}

void NatUtility::StopDiscovery() {
    for (const auto& searcher : EnsureSearchers()) {
        searcher->Stop();
    }
}

void NatUtility::SetSearcherFactory(SearcherFactory factory) {
    auto& state = GetState();
    std::vector<Registration> old;
    {
        std::lock_guard lock(state.mutex);
        // The old list is taken out under the lock and unhooked after it, so no searcher is called
        // with the mutex held.
        old.swap(state.searchers);
        state.made = false;
        state.factory = std::move(factory);
    }
    Unregister(old);
}

std::vector<std::shared_ptr<ISearcher>> NatUtility::Searchers() {
    return EnsureSearchers();
}

void NatUtility::SetLogger(LogSink sink) {
    auto& state = GetState();
    std::lock_guard lock(state.logMutex);
    state.logger = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
}

bool NatUtility::Verbose() {
    return GetState().verbose.load();
}

void NatUtility::SetVerbose(bool verbose) {
    GetState().verbose.store(verbose);
}

void NatUtility::WriteLog(std::string_view line) {
    auto& state = GetState();
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(state.logMutex);
        // The copy keeps the sink alive and lets it run unlocked, so a sink may itself log or call
        // SetLogger.
        sink = state.logger;
    }
    if (sink) {
        (*sink)(line);
    }
    kLog.WriteText(line);
}

}  // namespace Zelvano
