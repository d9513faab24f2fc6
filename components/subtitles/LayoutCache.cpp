/*
 * Keeps recently used subtitles by key: order_ runs from latest to oldest use and index_ points
 * into it, so a hit moves to the front and eviction takes the back.
 */
#include "components/subtitles/LayoutCache.h"

namespace Captivo {

std::shared_ptr<ISubtitle> LayoutCache::Get(const void* key, const std::function<std::shared_ptr<ISubtitle>()>& make) {
    if (auto found = index_.find(key); found != index_.end()) {
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
    }
    std::shared_ptr<ISubtitle> made = make();
    ++made_;
    order_.emplace_front(key, made);
    index_[key] = order_.begin();
    if (index_.size() > capacity_) {
        // The key is read from the last node, so the index entry must go before that node does.
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    return made;
}

void LayoutCache::Forget(const void* key) {
    if (auto found = index_.find(key); found != index_.end()) {
        order_.erase(found->second);
        index_.erase(found);
    }
}

}  // namespace Captivo
