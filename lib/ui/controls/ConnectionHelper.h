#pragma once

// Three bindable flags of the network: connected, connected over a mobile network (WWAN),
// connected over Wi-Fi (WLAN). They start false, are computed once in the constructor on the
// calling thread, and then follow the network state's changes on the dispatcher's thread.
//
// A change arrives on a thread of the network-state provider and is posted to the dispatcher, never
// waited for: destroying the helper on the UI thread waits (in Unsubscribe) for a delivery that is
// running, so a delivery that waited for the UI thread would never end. Work already posted when
// the helper goes away does nothing. The getters may be called from any thread; notifications
// (NOTIFY signals and PropertyChanged) are raised outside the guard, so a handler may read the
// flags.

#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>

#include "lib/utils/bindable/BindableBase.h"
#include "platform/core/Executor.h"
#include "platform/net/NetworkState.h"

namespace Orvel::UI::UWP {

class ConnectionHelper : public Orvel::UI::BindableBase {
    Q_OBJECT
    Q_PROPERTY(bool isNetworkConnected READ IsNetworkConnected NOTIFY isNetworkConnectedChanged)
    Q_PROPERTY(bool isWwanNetworkConnected READ IsWwanNetworkConnected NOTIFY isWwanNetworkConnectedChanged)
    Q_PROPERTY(bool isWlanNetworkConnected READ IsWlanNetworkConnected NOTIFY isWlanNetworkConnectedChanged)

public:
    // The network state defaults to the system's; it and the dispatcher outlive the helper.
    explicit ConnectionHelper(Rivulo::Platform::IExecutor& dispatcher,
                              Rivulo::Platform::Net::INetworkState& network = Rivulo::Platform::Net::SystemNetworkState(),
                              QObject* parent = nullptr);
    ~ConnectionHelper() override;

    ConnectionHelper(const ConnectionHelper&) = delete;
    ConnectionHelper& operator=(const ConnectionHelper&) = delete;

    bool IsNetworkConnected() const;
    bool IsWwanNetworkConnected() const;
    bool IsWlanNetworkConnected() const;

signals:
    void isNetworkConnectedChanged();
    void isWwanNetworkConnectedChanged();
    void isWlanNetworkConnectedChanged();

private:
    struct Link;

    void UpdateConnectionInfo();

    Rivulo::Platform::IExecutor& dispatcher_;
    Rivulo::Platform::Net::INetworkState& network_;
    mutable std::mutex Guard;
    bool isNetworkConnected_ = false;
    bool isWwanNetworkConnected_ = false;
    bool isWlanNetworkConnected_ = false;
    std::shared_ptr<Link> link_;
    uint64_t subscription_ = 0;
};

}  // namespace Orvel::UI::UWP
