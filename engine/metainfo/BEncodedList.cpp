#include "engine/metainfo/BEncodedList.h"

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
    for (const auto& item : list_) {
        CheckItem(item, "list");
    }
}

void BEncodedList::Add(Item value) {
    CheckItem(value, "value");
    list_.push_back(std::move(value));
}

void BEncodedList::AddRange(std::span<const Item> values) {
    for (const auto& item : values) {
        CheckItem(item, "values");
    }
    list_.insert(list_.end(), values.begin(), values.end());
}

std::ptrdiff_t BEncodedList::IndexOf(const BEncodedValue& value) const noexcept {
    for (size_t i = 0; i < list_.size(); ++i) {
        if (list_[i]->Equals(value)) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

void BEncodedList::Insert(size_t index, Item value) {
    if (index > list_.size()) {
        throw ArgumentOutOfRangeException("index");
    }
    CheckItem(value, "value");
    list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
}

bool BEncodedList::Remove(const BEncodedValue& value) {
    std::ptrdiff_t index = IndexOf(value);
    if (index < 0) {
        return false;
    }
    list_.erase(list_.begin() + index);
    return true;
}

void BEncodedList::RemoveAt(size_t index) {
    if (index >= list_.size()) {
        throw ArgumentOutOfRangeException("index");
    }
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
}

const BEncodedList::Item& BEncodedList::operator[](size_t index) const {
    if (index >= list_.size()) {
        throw ArgumentOutOfRangeException("index");
    }
    return list_[index];
}

void BEncodedList::Set(size_t index, Item value) {
    if (index >= list_.size()) {
        throw ArgumentOutOfRangeException("index");
    }
    CheckItem(value, "value");
    list_[index] = std::move(value);
}

}  // namespace Zelvano::BEncoding
