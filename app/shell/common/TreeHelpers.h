#pragma once

// Walking up the visual tree from an item: its parent item, and its ancestors nearest first (a
// lazy sequence that starts again at every enumeration). UI thread only.

#include <QPointer>
#include <QQuickItem>

#include <cstddef>
#include <iterator>

namespace Rivulo::Common::TreeHelpers {

QQuickItem* GetVisualParent(QQuickItem* element);

class VisualAncestors {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QQuickItem*;
        using difference_type = std::ptrdiff_t;
        using pointer = QQuickItem**;
        using reference = QQuickItem*;

        iterator() = default;
        explicit iterator(QQuickItem* at) : at_(at) {}
        QQuickItem* operator*() const { return at_; }
        iterator& operator++() {
            at_ = GetVisualParent(at_);
            return *this;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        QQuickItem* at_ = nullptr;
    };

    explicit VisualAncestors(QQuickItem* element) : element_(element) {}
    iterator begin() const { return iterator(element_ ? GetVisualParent(element_) : nullptr); }
    iterator end() const { return iterator(); }

private:
    QPointer<QQuickItem> element_;
};

inline VisualAncestors GetVisualAncestors(QQuickItem* element) {
    return VisualAncestors(element);
}

}  // namespace Rivulo::Common::TreeHelpers
