// The app's DHT routers: the four public ones by default, replaced by the run-time override that
// tests and UI runs set. Only texts: no name is resolved here.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Model/TorrentsManager.h"
#include "engine/core/EndPoint.h"
#include "engine/dht/DhtEngine.h"

using Rivulo::Model::TorrentsManager;

namespace {

// Sets (or unsets) the override for the test and restores it after.
class RoutersVariable {
public:
    explicit RoutersVariable(std::optional<std::string> value) {
        if (const char* old = std::getenv(TorrentsManager::DhtRoutersVariable)) {
            saved_ = old;
        }
        if (value) {
            ::setenv(TorrentsManager::DhtRoutersVariable, value->c_str(), 1);
        } else {
            ::unsetenv(TorrentsManager::DhtRoutersVariable);
        }
    }
    ~RoutersVariable() {
        if (saved_) {
            ::setenv(TorrentsManager::DhtRoutersVariable, saved_->c_str(), 1);
        } else {
            ::unsetenv(TorrentsManager::DhtRoutersVariable);
        }
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace

TEST(DhtRouters, TheAppsEngineBootstrapsFromFourPublicRoutersUnlessOverridden) {
    const std::vector<std::string> publicRouters{"dht.libtorrent.org:25401", "dht.transmissionbt.com:6881",
                                                 "router.bt.ouinet.work:6881", "dht.aelitis.com:6881"};
    struct Case {
        const char* what;
        std::optional<std::string> variable;
        std::vector<std::string> routers;
    };
    const Case cases[] = {
        {"no override", std::nullopt, publicRouters},
        {"empty override", std::string(), {}},
        {"loopback override", std::string("127.0.0.1:6881,,127.0.0.2:7000"), {"127.0.0.1:6881", "127.0.0.2:7000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RoutersVariable variable(c.variable);
        EXPECT_EQ(TorrentsManager::DhtRouters(), c.routers);
        // The default factory's engine holds them; it is never started, so nothing is resolved.
        const auto factory = TorrentsManager::DefaultDhtFactory();
        const auto engine = std::dynamic_pointer_cast<Zelvano::Dht::DhtEngine>(
            factory.MakeEngine(factory.MakeListener(Zelvano::Client::EndPoint("127.0.0.1", 0))));
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->Routers(), c.routers);
        engine->Dispose();
    }
}
