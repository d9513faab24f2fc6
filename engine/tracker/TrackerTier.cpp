/*
 * Turns announce addresses into trackers. One mutex-guarded registry maps a lower-case scheme to
 * the function that makes its tracker; a tier asks it for each address and keeps, in order, the
 * trackers that come back. An address that cannot be turned into a tracker gives null instead of
 * an exception, so it costs the tier that entry alone.
 */
#include "engine/tracker/TrackerTier.h"

#include <cctype>

#include "engine/metainfo/Exceptions.h"
#include "engine/tracker/HTTPTracker.h"
#include "engine/tracker/UdpTracker.h"

namespace Zelvano::Client::Tracker {

namespace {

// The built-in kinds are there from the first use on.
struct Registry {
    Registry() {
        const auto http = [](const std::string& uri) { return std::make_shared<HTTPTracker>(uri); };
        kinds.emplace("http", http);
        kinds.emplace("https", http);
        kinds.emplace("udp", [](const std::string& uri) { return std::make_shared<UdpTracker>(uri); });
    }

    std::mutex mutex;
    std::unordered_map<std::string, TrackerFactory::Creator> kinds;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) {
        // tolower is undefined for a negative char, hence the step through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

}  // namespace

std::optional<std::string> TrackerFactory::SchemeOf(std::string_view uri) {
    const auto colon = uri.find("://");
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    const auto scheme = uri.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) {
        return std::nullopt;
    }
    for (char c : scheme) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    // A host must follow.
    const auto rest = uri.substr(colon + 3);
    if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') {
        return std::nullopt;
    }
    for (char c : uri) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    return Lower(scheme);
}

void TrackerFactory::Register(const std::string& scheme, Creator creator) {
    if (scheme.empty()) {
        throw ArgumentException("cannot be null or empty", "trackerType");
    }
    if (!creator) {
        throw ArgumentNullException("trackerType");
    }
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // emplace leaves the earlier creator in place when the scheme is taken. Through the
    // lower-casing "HTTP" collides with the built-in "http".
    if (!registry.kinds.emplace(Lower(scheme), std::move(creator)).second) {
        throw ArgumentException("An item with the same key has already been added.", "scheme");
    }
}

std::shared_ptr<Tracker> TrackerFactory::Create(const std::string& uri) {
    if (uri.empty()) {
        throw ArgumentNullException("uri");
    }
    const auto scheme = SchemeOf(uri);
    if (!scheme) {
        return nullptr;
    }
    Creator creator;
    {
        auto& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        const auto it = registry.kinds.find(*scheme);
        if (it == registry.kinds.end()) {
            return nullptr;
        }
        // Copied out so that the creator runs after the lock is released; one that itself called
        // Register or Create would otherwise lock the same mutex twice.
        creator = it->second;
    }
    try {
        return creator(uri);
    } catch (...) {
        return nullptr;
    }
}

TrackerTier::TrackerTier(const std::vector<std::string>& trackerUrls) {
    for (const auto& url : trackerUrls) {
        // Create throws on an empty text, which would abandon the whole tier, so blanks are passed
        // over first.
        if (url.empty()) {
            continue;
        }
        if (auto tracker = TrackerFactory::Create(url)) {
            trackers_.push_back(std::move(tracker));
        }
    }
}

std::ptrdiff_t TrackerTier::IndexOf(const Tracker& tracker) const noexcept {
    for (size_t i = 0; i < trackers_.size(); ++i) {
        // Compares identity, not address text: two trackers made from the same address are
        // different entries.
        if (trackers_[i].get() == &tracker) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

}  // namespace Zelvano::Client::Tracker
