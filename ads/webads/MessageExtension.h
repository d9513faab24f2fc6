#pragma once

// The page-to-app messages: one send(message, param) call of an ad page becomes MessageArgs, and
// GetMessageType maps its name onto a control's own enumeration. Names compare without regard to
// case, a decimal number is taken as the value itself; anything else (an unknown name, a number
// that is no value, an empty name) is the enumeration's Unknown. MessageQueue holds the messages
// of one shared object until the UI thread takes them: a page that calls send in a loop fills it
// to its bound and the rest is dropped.
//
// Qt-free; MessageQueue is safe from any thread, the rest is plain functions.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Jorn::UI::UWP::Component::Communication {

struct MessageArgs {
    std::string Message;
    std::string Param;
};

class MessageQueue {
public:
    static constexpr size_t MaxMessageLength = 64;
    static constexpr size_t MaxParamLength = 4096;
    static constexpr size_t MaxWaiting = 64;

    // False (dropped) for an over-long message or param, or a full queue.
    bool Push(MessageArgs args);
    std::optional<MessageArgs> Pop();
    size_t Size() const;
    size_t Dropped() const;

private:
    mutable std::mutex mutex_;
    std::deque<MessageArgs> waiting_;
    size_t dropped_ = 0;
};

}  // namespace Jorn::UI::UWP::Component::Communication

namespace Jorn::UI::UWP::Controls::LifeStreetMedia {
enum class Message : int32_t { Unknown = 0, Debug = 1, OnLoad = 2, OnNobid = 3, OnHide = 4, OnAction = 5 };
}
namespace Jorn::UI::UWP::Controls::VazErozaveAd {
enum class Message : int32_t { Unknown = 0, Debug = 1, NoAd = 2 };
}

namespace Jorn::UI::UWP::WebUtils {

namespace detail {
// The value of the name among names (index = value), or of the decimal number when it is one of
// them; 0 otherwise.
int32_t ParseMessageName(std::string_view text, std::span<const std::string_view> names);
}  // namespace detail

template <typename E>
struct MessageNames;
template <>
struct MessageNames<Controls::LifeStreetMedia::Message> {
    static constexpr std::string_view Names[] = {"Unknown", "Debug", "OnLoad", "OnNobid", "OnHide", "OnAction"};
};
template <>
struct MessageNames<Controls::VazErozaveAd::Message> {
    static constexpr std::string_view Names[] = {"Unknown", "Debug", "NoAd"};
};

class MessageExtension {
public:
    template <typename E>
    static E GetMessageType(const Component::Communication::MessageArgs& args) {
        return static_cast<E>(detail::ParseMessageName(args.Message, MessageNames<E>::Names));
    }
};

}  // namespace Jorn::UI::UWP::WebUtils
