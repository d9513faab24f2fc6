/*
 * Reads and edits tracker tiers directly in the bencoded lists that hold them. A tier turns text
 * into byte strings on the way in and casts them back on the way out, while the outer class wraps
 * an inner list in a tier when it is asked for one. Constructors and setters refuse a null list,
 * since the other methods dereference it unchecked. Because the lists are shared, an edit through
 * a tier taken from the outer list shows up there too.
 */
#include "engine/metainfo/RawTrackerTier.h"

#include <utility>

#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/Exceptions.h"

namespace Zelvano {

using BEncoding::BEncodedList;
using BEncoding::BEncodedString;

namespace {

std::shared_ptr<BEncodedString> MakeString(std::string_view text) {
    return std::make_shared<BEncodedString>(text);
}

}  // namespace

RawTrackerTier::RawTrackerTier() : tier_(std::make_shared<BEncodedList>()) {}

RawTrackerTier::RawTrackerTier(std::shared_ptr<BEncodedList> tier) {
    SetTier(std::move(tier));
}

RawTrackerTier::RawTrackerTier(const std::vector<std::string>& announces)
    : tier_(std::make_shared<BEncodedList>(announces.size())) {
    for (const std::string& url : announces) {
        tier_->Add(MakeString(url));
    }
}

void RawTrackerTier::SetTier(std::shared_ptr<BEncodedList> tier) {
    // Checked before the assignment, so a refused null leaves the present list in place.
    if (!tier) {
        throw ArgumentNullException("tier");
    }
    tier_ = std::move(tier);
}

std::string RawTrackerTier::operator[](size_t index) const {
    return BEncoding::Cast<BEncodedString>((*tier_)[index])->Text();
}

void RawTrackerTier::Set(size_t index, std::string_view url) {
    tier_->Set(index, MakeString(url));
}

void RawTrackerTier::Add(std::string_view url) {
    tier_->Add(MakeString(url));
}

void RawTrackerTier::Insert(size_t index, std::string_view url) {
    tier_->Insert(index, MakeString(url));
}

std::ptrdiff_t RawTrackerTier::IndexOf(std::string_view url) const noexcept {
    auto bytes = BEncodedString::AsBytes(url);
    const auto& items = tier_->Items();
    for (size_t i = 0; i < items.size(); ++i) {
        // An item that is no byte string is passed over here, where operator[] would throw.
        if (auto s = BEncoding::TryCast<BEncodedString>(items[i]); s && s->Equals(bytes)) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

bool RawTrackerTier::Remove(std::string_view url) {
    std::ptrdiff_t index = IndexOf(url);
    if (index < 0) {
        return false;
    }
    tier_->RemoveAt(static_cast<size_t>(index));
    return true;
}

std::vector<std::string> RawTrackerTier::ToVector() const {
    return std::vector<std::string>(begin(), end());
}

void RawTrackerTier::CopyTo(std::vector<std::string>& array, size_t arrayIndex) const {
    // The first test keeps the subtraction from wrapping. With 5 elements, arrayIndex 3 and a tier
    // of 3, only 2 places are left, so it throws; the array is not grown.
    if (arrayIndex > array.size() || array.size() - arrayIndex < tier_->Count()) {
        throw ArgumentException("Destination array was not long enough.", "array");
    }
    for (size_t i = 0; i < tier_->Count(); ++i) {
        // An item that is not a byte string throws here, with the elements before it already
        // overwritten.
        array[arrayIndex + i] = (*this)[i];
    }
}

RawTrackerTiers::RawTrackerTiers() : tiers_(std::make_shared<BEncodedList>()) {}

RawTrackerTiers::RawTrackerTiers(std::shared_ptr<BEncodedList> tiers) {
    SetTiers(std::move(tiers));
}

void RawTrackerTiers::SetTiers(std::shared_ptr<BEncodedList> tiers) {
    if (!tiers) {
        throw ArgumentNullException("tiers");
    }
    tiers_ = std::move(tiers);
}

RawTrackerTier RawTrackerTiers::operator[](size_t index) const {
    return RawTrackerTier(BEncoding::Cast<BEncodedList>((*tiers_)[index]));
}

void RawTrackerTiers::Set(size_t index, const RawTrackerTier& tier) {
    // Later edits through `tier` reach this list as well, until SetTier points that tier at
    // another one.
    tiers_->Set(index, tier.Tier());
}

void RawTrackerTiers::Add(const RawTrackerTier& tier) {
    tiers_->Add(tier.Tier());
}

void RawTrackerTiers::AddRange(const std::vector<RawTrackerTier>& tiers) {
    for (const RawTrackerTier& tier : tiers) {
        Add(tier);
    }
}

void RawTrackerTiers::Insert(size_t index, const RawTrackerTier& tier) {
    tiers_->Insert(index, tier.Tier());
}

std::ptrdiff_t RawTrackerTiers::IndexOf(const RawTrackerTier& tier) const noexcept {
    const auto& items = tiers_->Items();
    for (size_t i = 0; i < items.size(); ++i) {
        // Identity, not content: a tier got from operator[] is found again, but one built
        // separately from the same URLs is not.
        if (items[i].get() == tier.Tier().get()) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

bool RawTrackerTiers::Remove(const RawTrackerTier& tier) {
    std::ptrdiff_t index = IndexOf(tier);
    if (index < 0) {
        return false;
    }
    tiers_->RemoveAt(static_cast<size_t>(index));
    return true;
}

void RawTrackerTiers::CopyTo(std::vector<RawTrackerTier>& array, size_t arrayIndex) const {
    if (arrayIndex > array.size() || array.size() - arrayIndex < tiers_->Count()) {
        throw ArgumentException("Destination array was not long enough.", "array");
    }
    for (size_t i = 0; i < tiers_->Count(); ++i) {
        // The element becomes a view of the inner list, not a snapshot: editing it edits the
        // announce list.
        array[arrayIndex + i] = (*this)[i];
    }
}

}  // namespace Zelvano
