/*
 * Keeps the list's items behind two conversions: what comes in is stored as Adopt returns it, and
 * what goes out to a caller passes through Own. The editing methods call WillChange before they
 * touch list_, and those that check an argument do so first, so a rejected index or null item
 * leaves the list as it was.
 */
#include "engine/metainfo/BEncodedList.h"

#include <exception>
#include <utility>

namespace Zelvano::BEncoding {

namespace {

void CheckItem(const BEncodedList::Item& item, const char* name) {
    if (!item) {
        throw ArgumentNullException(name);
    }
}

}  // namespace

BEncodedList::BEncodedList(std::vector<Item> list)
    : BEncodedValue(StaticKind), list_(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end())) {
    // The items are checked after they have been moved in; a null one throws out of the
    // constructor, so no list with a missing item comes to exist.
    for (const auto& item : list_) {
        CheckItem(item, "list");
    }
}

BEncodedList::BEncodedList(const BEncodedList& other) : BEncodedValue(other) {
    list_.reserve(other.list_.size());
    for (const auto& item : other.list_) {
        list_.push_back(other.Own(item));
    }
}

// A document's list stays as it was: its array and its items belong to the document.
BEncodedList::BEncodedList(BEncodedList&& other) noexcept : BEncodedValue(other) {
    if (other.Document() == nullptr) {
        list_ = std::move(other.list_);
        return;
    }
    try {
        list_.reserve(other.list_.size());
        for (const auto& item : other.list_) {
            list_.push_back(other.Own(item));
        }
    } catch (...) {
        std::terminate();  // out of memory while copying a list out of its document
    }
}

BEncodedList& BEncodedList::operator=(const BEncodedList& other) {
    if (this != &other) {
        // The new items are gathered in a local array first, so an exception while copying leaves
        // list_ unchanged. After the swap the local holds the old items and releases them on
        // return.
        Items_t items;
        items.reserve(other.list_.size());
        for (const auto& item : other.list_) {
            items.push_back(Adopt(other.Own(item)));
        }
        WillChange();
        list_.swap(items);
    }
    return *this;
}

BEncodedList& BEncodedList::operator=(BEncodedList&& other) {
    if (this == &other) {
        return *this;
    }
    if (other.Document() != nullptr) {
        // The cast to a const reference selects the copy assignment; without it this line would
        // call itself again. The source, whose array belongs to a document, is thus left intact.
        return *this = static_cast<const BEncodedList&>(other);
    }
    WillChange();
    Items_t items = std::move(other.list_);
    for (auto& item : items) {
        item = Adopt(std::move(item));
    }
    list_.swap(items);
    return *this;
}

void BEncodedList::Add(Item value) {
    CheckItem(value, "value");
    WillChange();
    list_.push_back(Adopt(std::move(value)));
}

void BEncodedList::AddRange(std::span<const Item> values) {
    // All values are checked before the first is appended: a span of a, null, b adds nothing, not
    // just a.
    for (const auto& item : values) {
        CheckItem(item, "values");
    }
    WillChange();
    list_.reserve(list_.size() + values.size());
    for (const auto& item : values) {
        list_.push_back(Adopt(item));
    }
}

void BEncodedList::Clear() {
    WillChange();
    list_.clear();
}

// A linear search that gives the first match: in a list of 1, 2, 2 the value 2 is found at index
// 1. Contains and Remove rely on the -1 for no match.
std::ptrdiff_t BEncodedList::IndexOf(const BEncodedValue& value) const noexcept {
    for (size_t i = 0; i < list_.size(); ++i) {
        if (list_[i]->Equals(value)) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

void BEncodedList::Insert(size_t index, Item value) {
    // An index equal to the size appends, so a list of three items accepts 0 to 3, while RemoveAt
    // and Set accept 0 to 2.
    if (index > list_.size()) {
        throw ArgumentOutOfRangeException("index");
    }
    CheckItem(value, "value");
    WillChange();
    list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(index), Adopt(std::move(value)));
}

bool BEncodedList::Remove(const BEncodedValue& value) {
    std::ptrdiff_t index = IndexOf(value);
    // With nothing to remove, the method returns before WillChange, so a miss does not count as a
    // change.
    if (index < 0) {
        return false;
    }
    WillChange();
    list_.erase(list_.begin() + index);
    return true;
}

void BEncodedList::RemoveAt(size_t index) {
    if (index >= list_.size()) {
        throw ArgumentOutOfRangeException("index");
    }
    WillChange();
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
}

BEncodedList::Item BEncodedList::operator[](size_t index) const {
    if (index >= list_.size()) {
        throw ArgumentOutOfRangeException("index");
    }
    return Own(list_[index]);
}

void BEncodedList::Set(size_t index, Item value) {
    if (index >= list_.size()) {
        throw ArgumentOutOfRangeException("index");
    }
    CheckItem(value, "value");
    WillChange();
    list_[index] = Adopt(std::move(value));
}

std::vector<BEncodedList::Item> BEncodedList::Items() const {
    std::vector<Item> items;
    items.reserve(list_.size());
    for (const auto& item : list_) {
        items.push_back(Own(item));
    }
    return items;
}

}  // namespace Zelvano::BEncoding
