/*
 * Turns the network state's change reports into three cached flags with notifications. A report
 * travels through a shared Link to the dispatcher, where UpdateConnectionInfo reads the current
 * state afresh, stores what differs and then announces it. The destructor unsubscribes first and
 * clears the Link's pointer second.
 */
#include "lib/ui/controls/ConnectionHelper.h"

#include <string_view>
#include <vector>

namespace Orvel::UI::UWP {

// What a posted update reaches: the helper while it lives, then nothing.
struct ConnectionHelper::Link {
    std::mutex mutex;
    ConnectionHelper* helper = nullptr;
};

ConnectionHelper::ConnectionHelper(Rivulo::Platform::IExecutor& dispatcher,
                                   Rivulo::Platform::Net::INetworkState& network, QObject* parent)
    : BindableBase(parent), dispatcher_(dispatcher), network_(network), link_(std::make_shared<Link>()) {
    link_->helper = this;
    UpdateConnectionInfo();
    // The subscription holds the link weakly and the executor by plain pointer, so it touches no
    // member of the helper on the provider's thread.
    std::weak_ptr<Link> weak = link_;
    Rivulo::Platform::IExecutor* target = &dispatcher_;
    subscription_ = network_.Subscribe([weak, target](const Rivulo::Platform::Net::NetworkStatus&) {
        std::shared_ptr<Link> link = weak.lock();
        if (!link) {
            return;
        }
        // The posted work owns the link, so the mutex and the pointer stay alive until the work
        // has run, even if the helper is gone by then.
        target->Post([link] {
            ConnectionHelper* helper;
            {
                std::lock_guard lock(link->mutex);
                helper = link->helper;
            }
            if (helper != nullptr) {
                helper->UpdateConnectionInfo();
            }
        });
    });
}

ConnectionHelper::~ConnectionHelper() {
    // Returns once no delivery is running; a delivery only posts, so this never waits on this thread.
    network_.Unsubscribe(subscription_);
    std::lock_guard lock(link_->mutex);
    link_->helper = nullptr;
}

bool ConnectionHelper::IsNetworkConnected() const {
    std::lock_guard lock(Guard);
    return isNetworkConnected_;
}

bool ConnectionHelper::IsWwanNetworkConnected() const {
    std::lock_guard lock(Guard);
    return isWwanNetworkConnected_;
}

bool ConnectionHelper::IsWlanNetworkConnected() const {
    std::lock_guard lock(Guard);
    return isWlanNetworkConnected_;
}

void ConnectionHelper::UpdateConnectionInfo() {
    const Rivulo::Platform::Net::NetworkStatus status = network_.Current();
    // Without a connection there is no profile, so no kind either.
    const bool connected = status.Connected;
    const bool wwan = connected && status.Mobile;
    const bool wlan = connected && status.Wireless;
    std::vector<std::string_view> changed;
    {
        std::lock_guard lock(Guard);
        // Losing a Wi-Fi connection clears the connected and WLAN flags, so two names are
        // collected; the WWAN flag was already false and stays silent. All three are stored before
        // the first handler runs.
        auto assign = [&](bool& field, bool value, std::string_view name) {
            if (field != value) {
                field = value;
                changed.push_back(name);
            }
        };
        assign(isNetworkConnected_, connected, "IsNetworkConnected");
        assign(isWwanNetworkConnected_, wwan, "IsWwanNetworkConnected");
        assign(isWlanNetworkConnected_, wlan, "IsWlanNetworkConnected");
    }
    for (std::string_view name : changed) {
        OnPropertyChanged(name);
    }
}

}  // namespace Orvel::UI::UWP
