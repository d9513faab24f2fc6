#pragma once

// One tier of a torrent's announce list, and the registry that turns an address into a tracker
// of the kind its scheme names.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/tracker/Tracker.h"

namespace Zelvano::Client::Tracker {

class TrackerFactory {
public:
    // Makes a tracker for an absolute address of its scheme.
    using Creator = std::function<std::shared_ptr<Tracker>(const std::string& uri)>;

    // An empty scheme is an argument error "cannot be null or empty"; an empty creator an
    // argument-null error naming "trackerType"; a scheme registered already an argument error.
    static void Register(const std::string& scheme, Creator creator);
    // A tracker for the address, or null: no absolute address, no kind for its scheme (compared
    // in lower case), or a failure while making it. An empty text is an argument-null error
    // naming "uri".
    static std::shared_ptr<Tracker> Create(const std::string& uri);

    // The scheme of an absolute address ("scheme://host..."), in lower case; nothing otherwise.
    static std::optional<std::string> SchemeOf(std::string_view uri);
};

class TrackerTier {
public:
    // Trackers for the addresses in order; addresses that make none are skipped.
    explicit TrackerTier(const std::vector<std::string>& trackerUrls);

    const std::vector<std::shared_ptr<Tracker>>& Trackers() const noexcept { return trackers_; }
    std::vector<std::shared_ptr<Tracker>>& Trackers() noexcept { return trackers_; }
    // -1 when absent.
    std::ptrdiff_t IndexOf(const Tracker& tracker) const noexcept;

    auto begin() const noexcept { return trackers_.begin(); }
    auto end() const noexcept { return trackers_.end(); }

private:
    std::vector<std::shared_ptr<Tracker>> trackers_;
};

}  // namespace Zelvano::Client::Tracker
