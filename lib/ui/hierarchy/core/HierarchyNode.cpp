/*
 * Carries the shared parts of nodes: answers stored per host, the name cut from a path, and the
 * children with their change event. Accept, IsAccepted and Reset work on one list of pairs of host
 * id and answer. The event object is made when first asked for, and SetChildren raises it only if
 * it exists.
 */
#include "lib/ui/hierarchy/core/HierarchyNode.h"

#include <algorithm>

#include "lib/ui/hierarchy/core/HierarchyCollection.h"
#include "lib/utils/Exceptions.h"

namespace Orvel::UI::UWP::Hierarchy {

uint64_t IAcceptorHost::NextHostId() {
    static std::atomic<uint64_t> next{1};
    // Relaxed order is enough, as only the uniqueness of the number matters.
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::optional<bool> AcceptorBase::IsAccepted(const IAcceptorHost* host) const {
    if (host == nullptr) {
        return std::nullopt;
    }
    const uint64_t id = host->AcceptorHostId();
    for (size_t i = 0; i < conditions_.size(); ++i) {
        if (conditions_[i].first == id) {
            return conditions_[i].second;
        }
    }
    // No stored answer is told apart from a stored false.
    return std::nullopt;
}

void AcceptorBase::Accept(const IAcceptorHost* host, bool accepted) {
    if (host == nullptr) {
        throw Orvel::Utils::ArgumentNullException("host");
    }
    const uint64_t id = host->AcceptorHostId();
    for (size_t i = 0; i < conditions_.size(); ++i) {
        if (conditions_[i].first == id) {
            conditions_[i].second = accepted;
            return;
        }
    }
    // Reached only when the id has no entry, so Reset can stop at the first match.
    conditions_.push_back({id, accepted});
}

void AcceptorBase::Reset(const IAcceptorHost* host) {
    if (host == nullptr) {
        throw Orvel::Utils::ArgumentNullException("host");
    }
    const uint64_t id = host->AcceptorHostId();
    conditions_.erase_first([id](const auto& entry) { return entry.first == id; });
}

bool IHierarchyNode::HasChildren() const {
    const CollectionPtr& children = Children();
    return children != nullptr && !children->Empty();
}

std::string_view GetNodeName(std::string_view path, char separator) {
    const size_t last = path.rfind(separator);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

namespace Detail {

ContentNodeBase::ContentNodeBase() : children_(std::make_shared<HierarchyCollection>()) {}

void ContentNodeBase::SetChildren(CollectionPtr children) {
    if (children == children_) {
        return;
    }
    // Replaced before the event, so listeners read the new children.
    children_ = std::move(children);
    if (propertyChanged_ != nullptr) {
        propertyChanged_->Raise(*this, Orvel::Utils::PropertyChangedEventArgs{"Children"});
    }
}

IHierarchyNode::PropertyChangedEvent& ContentNodeBase::PropertyChanged() {
    if (propertyChanged_ == nullptr) {
        propertyChanged_ = std::make_unique<PropertyChangedEvent>();
    }
    return *propertyChanged_;
}

void ContentNodeBase::InitPath(std::string path) {
    path_ = std::move(path);
    // Measured on path_ after the move. A\Bc has 4 bytes and a name of 2, so the offset is 2.
    nameOffset_ = static_cast<uint32_t>(path_.size() - GetNodeName(path_, Separator()).size());
}

}  // namespace Detail

}  // namespace Orvel::UI::UWP::Hierarchy
