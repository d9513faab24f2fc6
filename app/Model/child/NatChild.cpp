// The port-mapping test's child: a TorrentsManager with UPnP on and the real searcher, run inside
// the namespace it was started in, driven one command per line on standard input:
//
//   start <port>     starts the engine listening on <port>; "listening <port>" or "error ..."
//   gateway <ms>     waits until discovery has reported a gateway; "gateway <local address>" or "timeout"
//   idle             waits until the port mapper's queued work has finished; "idle"
//   port <port>      TorrentsManager::SetListenPort, then waits for the listener and the mapper; "listening <port>"
//   stop             the mapper's Stop, then waits for its work; "stopped"
//
// Arguments: <home folder> <listen address>.

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "engine/client/NullDhtEngine.h"
#include "engine/nat/NatUtility.h"
#include "platform/core/WorkerPool.h"

namespace {

using namespace Rivulo::Model;

std::mutex mutex;
std::condition_variable changed;
std::string gatewayAddress;  // under mutex

bool WaitFor(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, condition);
}

void Notify() {
    { std::lock_guard lock(mutex); }
    changed.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " <home> <listen address>\n";
        return 2;
    }
    setenv("RIVULO_HOME", argv[1], 1);

    // On the searcher's own event, behind the discovery service's handler, so the manager has
    // queued its work for a gateway by the time this one sees it.
    for (const auto& searcher : Zelvano::NatUtility::Searchers()) {
        searcher->DeviceFound().Add([](Zelvano::ISearcher&, const Zelvano::DeviceEventArgs& args) {
            if (args.Device) {
                std::lock_guard lock(mutex);
                gatewayAddress = args.Device->LocalAddress();
            }
            changed.notify_all();
        });
    }

    SettingsManager settings;
    settings.SetIsDhtEnabled(false);
    settings.SetIsEnabledUPNP(true);
    settings.SetRandomizePort(false);
    TorrentsManager::Options options;
    options.ListenHost = argv[2];
    options.Engine.LocalPeerDiscovery = false;
    // The DHT is off: no node of its own either.
    options.Dht = TorrentsManager::DefaultDhtFactory();
    options.Dht.MakeEngine = [](std::shared_ptr<Zelvano::Client::Listener>) -> std::shared_ptr<Zelvano::IDhtEngine> {
        return std::make_shared<Zelvano::Client::NullDhtEngine>();
    };
    auto manager = std::make_unique<TorrentsManager>(settings, std::move(options));

    auto listening = [&](int32_t port) {
        auto engine = manager->TorrentEngine();
        auto listener = engine ? engine->Listener() : nullptr;
        return listener && listener->Status() == Zelvano::Common::ListenerStatus::Listening &&
               listener->Endpoint().Port() == port && settings.ListenPort() == port;
    };
    auto idle = [&] {
        if (auto nat = manager->GetNatManager()) {
            nat->WhenIdle().Wait();
        }
    };

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        try {
            if (command == "start") {
                int32_t port = 0;
                in >> port;
                settings.SetListenPort(port);
                manager->EnsureEngineStartedAsync().Get();
                auto engine = manager->TorrentEngine();
                // Subscribed after the model's own handler, which has set the mapper's port by then.
                engine->Listener()->StatusChanged.Add(
                    [](Zelvano::Client::Listener&, const Zelvano::Client::EmptyEventArgs&) { Notify(); });
                engine->Start();
                const bool ok = WaitFor(std::chrono::seconds(10), [&] { return listening(port); });
                std::cout << (ok ? "listening " + std::to_string(port) : std::string("error not listening"));
            } else if (command == "gateway") {
                int ms = 10000;
                in >> ms;
                const bool found =
                    WaitFor(std::chrono::milliseconds(ms), [] { return !gatewayAddress.empty(); });
                std::lock_guard lock(mutex);
                std::cout << (found ? "gateway " + gatewayAddress : std::string("timeout"));
            } else if (command == "idle") {
                idle();
                std::cout << "idle";
            } else if (command == "port") {
                int32_t port = 0;
                in >> port;
                manager->SetListenPort(port);
                const bool ok = WaitFor(std::chrono::seconds(10), [&] { return listening(port); });
                idle();
                std::cout << (ok ? "listening " + std::to_string(port) : std::string("error not listening"));
            } else if (command == "stop") {
                if (auto nat = manager->GetNatManager()) {
                    nat->Stop();
                }
                idle();
                std::cout << "stopped";
            } else {
                std::cout << "error unknown command " << command;
            }
        } catch (const std::exception& e) {
            std::cout << "error " << e.what();
        }
        std::cout << std::endl;
    }
    if (auto engine = manager->TorrentEngine()) {
        engine->Dispose();
    }
    manager.reset();
    // The savers' stopped waits resume on the pool, which drops at exit what is still queued.
    Rivulo::Platform::WorkerPool::Shared().WaitIdle(std::chrono::seconds(10));
    return 0;
}
