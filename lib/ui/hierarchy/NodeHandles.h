#pragma once

// Nodes and collections of the hierarchy as QVariant values (a model's "item" role, a control's
// hierarchySource), so that QML can pass them along without knowing them.

#include <QMetaType>
#include <QVariant>
#include <QVariantList>

#include <span>
#include <vector>

#include "lib/ui/hierarchy/core/HierarchyCollection.h"
#include "lib/ui/hierarchy/core/HierarchyNode.h"

Q_DECLARE_METATYPE(Orvel::UI::UWP::Hierarchy::NodePtr)
Q_DECLARE_METATYPE(Orvel::UI::UWP::Hierarchy::CollectionPtr)

namespace Orvel::UI::UWP::Hierarchy {

inline QVariant ToVariant(const NodePtr& node) { return QVariant::fromValue(node); }
inline NodePtr NodeOf(const QVariant& value) {
    return value.canConvert<NodePtr>() ? value.value<NodePtr>() : nullptr;
}
// The nodes among the values (others are left out).
inline std::vector<NodePtr> NodesOf(const QVariantList& values) {
    std::vector<NodePtr> nodes;
    nodes.reserve(static_cast<size_t>(values.size()));
    for (const QVariant& value : values) {
        if (NodePtr node = NodeOf(value)) {
            nodes.push_back(std::move(node));
        }
    }
    return nodes;
}

}  // namespace Orvel::UI::UWP::Hierarchy
