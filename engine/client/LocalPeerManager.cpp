#include "engine/client/LocalPeerManager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "engine/core/EngineSettings.h"
#include "engine/core/EventArgs.h"
#include "engine/core/peers/Peer.h"
#include "platform/net/UdpSocket.h"

namespace Zelvano::Client {

namespace Net = Rivulo::Platform::Net;

namespace {

// Room for any announcement a client sends; a longer datagram is cut and then fails to match.
constexpr size_t ReceiveBufferSize = 2048;

// The fixed text up to the port; each '.' stands for any character but a line feed, as in the
// pattern that other clients match announcements against.
constexpr std::string_view Prefix = "BT-SEARCH * HTTP/1.1\r\nHost: 239.192.152.143:6771\r\nPort: ";
constexpr std::string_view HashLine = "\r\nInfohash: ";
constexpr size_t HashLength = 40;

bool PrefixAt(std::string_view text, size_t at) {
    if (text.size() - at < Prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < Prefix.size(); ++i) {
        const char c = text[at + i];
        if (Prefix[i] == '.' ? c == '\n' : c != Prefix[i]) {
            return false;
        }
    }
    return true;
}

// The hash and its line end, at `at`: 40 characters other than '@', then CR LF.
bool HashAt(std::string_view text, size_t at) {
    if (text.size() - at < HashLength + 2) {
        return false;
    }
    if (text.substr(at, HashLength).find('@') != std::string_view::npos) {
        return false;
    }
    return text.substr(at + HashLength, 2) == "\r\n";
}

std::optional<uint32_t> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// ---- LocalPeerListener ----------------------------------------------------------------------------

LocalPeerListener::LocalPeerListener(ClientEngine& engine)
    : Listener(EndPoint("0.0.0.0", MulticastPort)), engine_(engine), settings_(engine.SettingsPtr()), gate_(engine.Clock()) {}

LocalPeerListener::~LocalPeerListener() {
    std::shared_ptr<Net::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = std::move(udpClient_);
    }
    if (socket) {
        socket->Close();
    }
}

void LocalPeerListener::Attach(std::weak_ptr<ClientEngine> engine) {
    std::lock_guard lock(mutex_);
    weakEngine_ = std::move(engine);
}

void LocalPeerListener::Start() {
    std::shared_ptr<Net::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        if (udpClient_) {
            return;
        }
        socket = Net::UdpSocket::Create();
        // Other clients on this host listen on the same port: the group's datagrams reach all.
        Net::UdpBindOptions options;
        options.reuseAddress = true;
        if (socket->Bind("0.0.0.0", MulticastPort, options) ||
            socket->JoinGroup(std::string(MulticastIpAddress))) {
            socket->Close();
            return;
        }
        udpClient_ = socket;
    }
    RaiseStatusChanged(Common::ListenerStatus::Listening);
    Receive(socket, std::make_shared<std::vector<uint8_t>>(ReceiveBufferSize));
}

void LocalPeerListener::Stop() {
    RaiseStatusChanged(Common::ListenerStatus::NotListening);
    std::shared_ptr<Net::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = std::move(udpClient_);
    }
    if (socket) {
        socket->Close();
    }
}

void LocalPeerListener::Receive(const std::shared_ptr<Net::UdpSocket>& socket,
                                const std::shared_ptr<std::vector<uint8_t>>& buffer) {
    std::weak_ptr<Listener> weak = weak_from_this();
    std::weak_ptr<Net::UdpSocket> weakSocket = socket;
    socket->AsyncReceiveFrom(*buffer, [weak, weakSocket, buffer](std::error_code error,
                                                                 const Net::UdpDatagram& datagram) {
        const auto self = std::static_pointer_cast<LocalPeerListener>(weak.lock());
        const auto socket = weakSocket.lock();
        if (!self || !socket) {
            return;
        }
        {
            std::lock_guard lock(self->mutex_);
            if (self->udpClient_ != socket) {
                return;  // stopped, perhaps started again on another socket
            }
        }
        if (!error && !datagram.truncated) {
            self->OnReceive(std::span<const uint8_t>(buffer->data(), datagram.size), datagram.senderAddress);
        }
        // A closed socket ends the loop; a passing error (an ICMP report, say) does not.
        if (error && (Net::UdpSocket::IsAborted(error) || error == std::errc::bad_file_descriptor)) {
            return;
        }
        self->Receive(socket, buffer);
    });
}

std::optional<LocalPeerListener::Announcement> LocalPeerListener::Parse(std::string_view text) {
    for (size_t start = text.find('B'); start != std::string_view::npos; start = text.find('B', start + 1)) {
        if (!PrefixAt(text, start)) {
            continue;
        }
        // The port is one or more characters other than '@', as many as can be while a hash line
        // still follows (the longest match).
        const size_t portStart = start + Prefix.size();
        const size_t limit = std::min(text.find('@', portStart), text.size());
        for (size_t search = limit;;) {
            const size_t line = text.rfind(HashLine, search);
            if (line == std::string_view::npos || line <= portStart) {
                break;
            }
            if (HashAt(text, line + HashLine.size())) {
                // A port or hash that does not parse drops the datagram.
                const auto port = ParsePort(text.substr(portStart, line - portStart));
                if (!port) {
                    return std::nullopt;
                }
                try {
                    return Announcement{*port, InfoHash::FromHex(text.substr(line + HashLine.size(), HashLength))};
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            }
            search = line - 1;
        }
    }
    return std::nullopt;
}

bool LocalPeerListener::IsHostAddress(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        if ((ntohl(v4.s_addr) >> 24) == 127) {
            return true;
        }
    } else if (address == "::1") {
        return true;
    }
    return Net::InterfaceIndexOf(address) != 0;
}

void LocalPeerListener::OnReceive(std::span<const uint8_t> datagram, const std::string& senderAddress) {
    const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    const auto announcement = Parse(text);
    if (!announcement || announcement->port == 0) {
        return;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, senderAddress.c_str(), &v4) != 1) {
        return;  // the group is IPv4: anything else is no announcement of ours to take
    }
    const bool fromThisHost = IsHostAddress(senderAddress);
    std::weak_ptr<ClientEngine> weak;
    {
        std::lock_guard lock(mutex_);
        weak = weakEngine_;
    }
    // Our own announcement comes back to us: it must not take the gate's turn of another engine on
    // this host that announces the same torrent.
    if (fromThisHost && static_cast<int32_t>(announcement->port) == settings_->ListenPort()) {
        return;
    }
    if (!gate_.Admit(senderAddress, announcement->infoHash)) {
        return;
    }
    const auto found = *announcement;
    ClientEngine::MainLoop().Queue([weak, found, fromThisHost, senderAddress] {
        const auto engine = weak.lock();
        if (!engine || engine->Disposed()) {
            return;
        }
        // Our own announcement comes back to us; another engine on this host has another port.
        if (fromThisHost && static_cast<int32_t>(found.port) == engine->Settings().ListenPort()) {
            return;
        }
        const auto manager = engine->Find(std::optional<InfoHash>(found.infoHash));
        if (!manager) {
            return;
        }
        const auto torrent = manager->Torrent();
        if (torrent && torrent->IsPrivate()) {
            return;
        }
        auto peer = std::make_shared<Peer>(std::vector<uint8_t>{},
                                           Uri("tcp://" + senderAddress + ":" + std::to_string(found.port)),
                                           EncryptionTypes::All);
        const int32_t added = manager->AddPeersCore(peer);
        manager->RaisePeersFound(std::make_shared<LocalPeersAdded>(manager, added, 1));
    });
}

// ---- LocalPeerManager -----------------------------------------------------------------------------

LocalPeerManager::LocalPeerManager() : socket_(Net::UdpSocket::Create()) {}

LocalPeerManager::~LocalPeerManager() { Dispose(); }

std::vector<uint8_t> LocalPeerManager::Announcement(const InfoHash& infoHash, uint16_t listenPort) {
    std::string text = "BT-SEARCH * HTTP/1.1\r\nHost: 239.192.152.143:6771\r\nPort: ";
    text += std::to_string(listenPort);
    text += "\r\nInfohash: ";
    text += infoHash.ToHex();
    text += "\r\n\r\n\r\n";
    return {text.begin(), text.end()};
}

void LocalPeerManager::Broadcast(TorrentManager& manager) {
    const auto torrent = manager.Torrent();
    if (torrent && torrent->IsPrivate()) {
        return;
    }
    const int32_t listenPort = manager.EngineSettings().ListenPort();
    if (listenPort <= 0 || listenPort > 65535) {
        return;  // not bound yet: nobody could connect to what we would announce
    }
    std::shared_ptr<Net::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    if (!socket) {
        return;
    }
    broadcasts_.fetch_add(1);
    socket->AsyncSendTo(Announcement(manager.InfoHash(), static_cast<uint16_t>(listenPort)),
                        std::string(LocalPeerListener::MulticastIpAddress), port, [](std::error_code, size_t) {});
}

void LocalPeerManager::Dispose() {
    std::shared_ptr<Net::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = std::move(socket_);
    }
    if (socket) {
        socket->Close();
    }
}

}  // namespace Zelvano::Client
