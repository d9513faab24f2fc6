/*
 * Parses router texts and turns a batch of endpoints into IPv4 ones. A batch starts one lookup per
 * endpoint, and the lookups share a heap-allocated state that their callbacks keep alive. Each
 * callback stores its address under its own index, and the one that brings the counter to zero
 * builds the list and calls done.
 */
#include "engine/dht/Resolver.h"

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Log.h"
#include "platform/net/HostResolver.h"

namespace Zelvano::Dht {

namespace {

constexpr Rivulo::Platform::Logger log{"Dht"};

struct Resolution {
    std::mutex Lock;
    std::vector<Client::EndPoint> Endpoints;
    std::vector<std::optional<std::string>> Addresses;
    size_t Left = 0;
    std::function<void(std::vector<Client::EndPoint>)> Done;
};

}  // namespace

std::optional<Client::EndPoint> ParseHostPort(std::string_view text) {
    // Splitting at the last colon leaves earlier ones in the host: "a:b:80" gives host "a:b" and
    // port 80.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        return std::nullopt;
    }
    const auto portText = text.substr(colon + 1);
    int32_t port = 0;
    // Parsing must consume the whole text, so "80x" fails although 80 was read; "-5" parses and
    // then fails the range check.
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return Client::EndPoint(std::string(text.substr(0, colon)), port);
}

void ResolveIPv4(std::vector<Client::EndPoint> endpoints, std::function<void(std::vector<Client::EndPoint>)> done) {
    auto state = std::make_shared<Resolution>();
    state->Endpoints = std::move(endpoints);
    state->Addresses.resize(state->Endpoints.size());
    // The full count is set before the first lookup starts, otherwise an early callback could
    // reach zero too soon.
    state->Left = state->Endpoints.size();
    state->Done = std::move(done);
    // With no lookups, no callback would ever call done, so the empty result is posted instead.
    if (state->Left == 0) {
        Rivulo::Platform::Net::IoThreadPool::Shared().Post([state] { state->Done({}); });
        return;
    }
    for (size_t i = 0; i < state->Endpoints.size(); ++i) {
        const auto host = state->Endpoints[i].HostName();
        Rivulo::Platform::Net::ResolveIPv4(host, [state, i, host](std::error_code error, std::vector<std::string> found) {
            bool last = false;
            {
                std::lock_guard lock(state->Lock);
                if (!error && !found.empty()) {
                    state->Addresses[i] = std::move(found.front());
                } else {
                    log.Write("cannot resolve {}: {}", host, error.message());
                }
                // Counted down for failures too, or done would never run. Doing it under the lock
                // lets exactly one callback see zero.
                last = --state->Left == 0;
            }
            if (!last) {
                return;
            }
            // Past this point no callback writes the state any more, so it is read without the
            // lock, and done runs with the lock released. Walking by index restores the input
            // order whatever order the lookups finished in.
            std::vector<Client::EndPoint> resolved;
            for (size_t k = 0; k < state->Endpoints.size(); ++k) {
                if (!state->Addresses[k]) {
                    continue;
                }
                try {
                    resolved.emplace_back(*state->Addresses[k], state->Endpoints[k].Port());
                } catch (const std::exception&) {
                    // A port that is no number: left out.
                }
            }
            state->Done(std::move(resolved));
        });
    }
}

}  // namespace Zelvano::Dht
