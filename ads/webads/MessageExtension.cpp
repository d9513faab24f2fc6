/*
 * Holds page messages in a bounded first-in, first-out queue and turns a message's text into an
 * index in a list of names. Push and Pop hold the mutex for their whole body, so the limits stay
 * exact when threads compete. The parser keeps no state and reports each failure as 0, the index
 * of Unknown in both name lists.
 */
#include "ads/webads/MessageExtension.h"

#include <charconv>

namespace Jorn::UI::UWP::Component::Communication {

bool MessageQueue::Push(MessageArgs args) {
    std::lock_guard lock(mutex_);
    // Lengths count bytes and may equal their maximum, but the queue must be below its own: with
    // 64 messages waiting, the new one is refused and the older ones keep their place.
    if (args.Message.size() > MaxMessageLength || args.Param.size() > MaxParamLength || waiting_.size() >= MaxWaiting) {
        ++dropped_;
        return false;
    }
    waiting_.push_back(std::move(args));
    return true;
}

std::optional<MessageArgs> MessageQueue::Pop() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        return std::nullopt;
    }
    MessageArgs args = std::move(waiting_.front());
    waiting_.pop_front();
    return args;
}

size_t MessageQueue::Size() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

size_t MessageQueue::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace Jorn::UI::UWP::Component::Communication

namespace Jorn::UI::UWP::WebUtils::detail {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

int32_t ParseMessageName(std::string_view text, std::span<const std::string_view> names) {
    text = Trim(text);
    for (size_t i = 0; i < names.size(); ++i) {
        if (EqualsIgnoringCase(text, names[i])) {
            return static_cast<int32_t>(i);
        }
    }
    std::string_view digits = text;
    // from_chars accepts a minus sign but no plus, so one plus is removed first: "+2" gives 2.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    int32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses trailing text: "2x" parses as 2 but stops before the x, so the result
    // is 0. A number too large for int32_t fails through error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return 0;
    }
    // Only the enumeration's own values: a number outside it is as unknown as a stray name.
    return value >= 0 && static_cast<size_t>(value) < names.size() ? value : 0;
}

}  // namespace Jorn::UI::UWP::WebUtils::detail
