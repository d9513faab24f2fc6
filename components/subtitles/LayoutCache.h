#pragma once
// A bounded least-recently-used cache of laid-out entries, owned by the renderer: an entry that stands
// for a cue not yet laid out asks it for its layout each time it is placed or drawn, and the layout is
// made on the first ask and kept until enough other cues were shown since. Keys are the standing-in
// entries; one forgets itself when it goes. Not thread-safe: the renderer's callers serialise it.
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "components/subtitles/SubtitleReader.h"

namespace Captivo {

// More than any frame shows at once.
inline constexpr std::size_t kLayoutCacheCapacity = 256;

class LayoutCache {
public:
    explicit LayoutCache(std::size_t capacity = kLayoutCacheCapacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    // The laid-out entry of key: the kept one, else make's (kept too, null included, so a cue whose
    // layout fails is not tried again each frame).
    std::shared_ptr<ISubtitle> Get(const void* key, const std::function<std::shared_ptr<ISubtitle>()>& make);
    void Forget(const void* key);

    std::size_t Size() const { return index_.size(); }
    std::size_t Capacity() const { return capacity_; }
    // Layouts made so far.
    std::size_t Made() const { return made_; }
    bool Holds(const void* key) const { return index_.count(key) != 0; }

private:
    using Order = std::list<std::pair<const void*, std::shared_ptr<ISubtitle>>>;
    std::size_t capacity_;
    std::size_t made_ = 0;
    Order order_;  // most recently used first
    std::unordered_map<const void*, Order::iterator> index_;
};

}  // namespace Captivo
