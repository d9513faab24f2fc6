#pragma once

// The discovery service: the registered searchers, their DeviceFound and DeviceLost re-raised as
// its own events, and the library's diagnostic sink.
//
// The searchers come from a factory, called on first use; the default one registers only the UPnP
// searcher (the NAT-PMP searcher needs gateways from its caller). Tests replace the factory before
// anything else touches NatUtility, so the real searcher and its sockets are never made there.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/nat/ISearcher.h"

namespace Zelvano {

class NatUtility {
public:
    using DeviceEvent = ISearcher::DeviceEvent;
    using SearcherFactory = std::function<std::vector<std::shared_ptr<ISearcher>>()>;
    using LogSink = std::function<void(std::string_view line)>;

    NatUtility() = delete;

    static DeviceEvent& DeviceFound();
    static DeviceEvent& DeviceLost();

    static void StartDiscovery();
    static void StopDiscovery();

    // Replaces the factory and drops the searchers made so far (their events are no longer
    // re-raised); the next use calls the new factory. An empty factory restores the default.
    static void SetSearcherFactory(SearcherFactory factory);
    // The registered searchers, in list order (made now on first use).
    static std::vector<std::shared_ptr<ISearcher>> Searchers();

    // The diagnostic sink (absent: lines go to the engine's debug log only).
    static void SetLogger(LogSink sink);
    static bool Verbose();
    static void SetVerbose(bool verbose);

    template <typename... Args>
    static void Log(fmt::format_string<Args...> format, Args&&... args) {
        WriteLog(fmt::format(format, std::forward<Args>(args)...));
    }
    static void WriteLog(std::string_view line);
};

}  // namespace Zelvano
