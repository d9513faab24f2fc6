/*
 * Lets tests drive the port-mapping code without a network or extra threads. Each fake stores the
 * callback it is given and runs it on the thread that calls Send, Deliver or Change, so a whole
 * search, answer and fetch can finish inside one call. Callbacks are copied out under the mutex
 * and run after it is released, which lets them call back into the same fake. The free functions
 * at the end build the answers and take requests apart.
 */
#pragma once

// Stand-ins for the port-mapping transports: a datagram socket that records what is sent and lets
// the test deliver datagrams, an HTTP transport that answers from a function (on the caller's
// thread), and local networks with a fixed table of subnets.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/nat/NatTransports.h"
#include "platform/net/InterfaceAddresses.h"

namespace Zelvano::Testing {

// One recorded Send call, with the host as the caller passed it, before any address lookup.
struct SentDatagram {
    std::vector<uint8_t> Bytes;
    std::string Host;
    uint16_t Port = 0;
};

class FakeDatagramTransport final : public IDatagramTransport {
public:
    void Start(Receiver receiver) override {
        std::lock_guard lock(mutex_);
        receiver_ = std::move(receiver);
    }
    // Reports success for every send, before returning. A caller that sends again from its
    // completion, as UpnpSearcher::SendNext does, therefore nests: all 12 datagrams are recorded
    // in order, but the OnSend hook runs while the calls unwind, for the last datagram first.
    void Send(std::vector<uint8_t> bytes, const std::string& host, uint16_t port, SendDone done) override {
        std::function<void(const SentDatagram&)> onSend;
        {
            std::lock_guard lock(mutex_);
            sent_.push_back({bytes, host, port});
            onSend = onSend_;
        }
        done({});
        if (onSend) {
            onSend({bytes, host, port});
        }
    }
    // Only sets the flag that Closed returns; Send and Deliver go on working, so a test can
    // deliver a datagram after the close.
    void Close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    // Delivers a datagram as if it had arrived.
    void Deliver(const NatDatagram& datagram) {
        Receiver receiver;
        {
            std::lock_guard lock(mutex_);
            // The receiver may send or close in reply, and both take this mutex, which is not
            // recursive.
            receiver = receiver_;
        }
        if (receiver) {
            receiver(datagram);
        }
    }
    // Runs after every send (outside the lock), e.g. to answer it.
    void OnSend(std::function<void(const SentDatagram&)> onSend) {
        std::lock_guard lock(mutex_);
        onSend_ = std::move(onSend);
    }
    // Returns a copy, so the result does not change while further sends are recorded.
    std::vector<SentDatagram> Sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    bool Closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    Receiver receiver_;
    std::function<void(const SentDatagram&)> onSend_;
    std::vector<SentDatagram> sent_;
    bool closed_ = false;
};

// Records each request with its options and answers it before Send returns. A caller must not hold
// a lock that its handler takes.
class FakeHttpTransport final : public IHttpTransport {
public:
    using Responder = std::function<Rivulo::Platform::Net::HttpResponse(const Rivulo::Platform::Net::HttpRequest&)>;

    explicit FakeHttpTransport(Responder responder = {}) : responder_(std::move(responder)) {}

    void Send(Rivulo::Platform::Net::HttpRequest request, Rivulo::Platform::Net::HttpOptions options,
              Rivulo::Platform::Net::HttpClient::Handler handler) override {
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the responder runs, so a responder that calls Requests already finds
            // the current request as the last entry.
            requests_.push_back(request);
            options_.push_back(options);
            responder = responder_;
        }
        Rivulo::Platform::Net::HttpResponse response;
        if (responder) {
            response = responder(request);
        } else {
            // Without a responder each request fails as a refused connection would, which
            // exercises the transport failure path rather than an HTTP status.
            response.Error = Rivulo::Platform::Net::HttpError::Connect;
            response.Message = "Connection refused";
        }
        handler(std::move(response));
    }

    // Applies to later requests; one being answered keeps the responder it copied. An empty
    // function brings back the refused connection.
    void SetResponder(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    std::vector<Rivulo::Platform::Net::HttpRequest> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Rivulo::Platform::Net::HttpOptions> Options() const {
        std::lock_guard lock(mutex_);
        return options_;
    }

private:
    mutable std::mutex mutex_;
    Responder responder_;
    std::vector<Rivulo::Platform::Net::HttpRequest> requests_;
    std::vector<Rivulo::Platform::Net::HttpOptions> options_;
};

// Local addresses with their prefix lengths.
class FakeLocalNetworks final : public ILocalNetworks {
public:
    explicit FakeLocalNetworks(std::map<std::string, unsigned> subnets) : subnets_(std::move(subnets)) {}

    // An address missing from the table is on no subnet, so its answers are ignored by the
    // searcher. With a prefix length of 24 the first 24 bits of both addresses must agree. No lock
    // is needed, as the table does not change after construction.
    bool OnSubnet(const std::string& localAddress, const std::string& remoteAddress) const override {
        const auto it = subnets_.find(localAddress);
        return it != subnets_.end() && Rivulo::Platform::Net::OnSameSubnet(localAddress, remoteAddress, it->second);
    }
    // There is one listener slot and the token is always 1: a second subscriber replaces the
    // first, and Unsubscribe clears the slot whatever token it gets. Give each searcher its own
    // instance.
    uint64_t SubscribeChanges(std::function<void()> listener) override {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
        return 1;
    }
    void Unsubscribe(uint64_t) override {
        std::lock_guard lock(mutex_);
        listener_ = nullptr;
    }
    void Change() {
        std::function<void()> listener;
        {
            std::lock_guard lock(mutex_);
            // Copied out because the listener may drop the last reference to a searcher, whose
            // destructor calls Unsubscribe and would block on this mutex.
            listener = listener_;
        }
        if (listener) {
            listener();
        }
    }

private:
    std::map<std::string, unsigned> subnets_;
    std::mutex mutex_;
    std::function<void()> listener_;
};

// Sets only status and body; headers, Error and Message keep their defaults.
inline Rivulo::Platform::Net::HttpResponse Answer(int status, std::string body) {
    Rivulo::Platform::Net::HttpResponse response;
    response.Status = status;
    response.Body.assign(body.begin(), body.end());
    return response;
}

inline std::string BodyOf(const Rivulo::Platform::Net::HttpRequest& request) {
    return std::string(request.Body.begin(), request.Body.end());
}

// Compares names exactly, including case, and returns the first match. An absent header and one
// with an empty value look the same.
inline std::string HeaderOf(const Rivulo::Platform::Net::HttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.Headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// A description of an IGD with one WAN IP connection service.
inline std::string Description(const std::string& controlUrl,
                               const std::string& serviceType = "urn:schemas-upnp-org:service:WANIPConnection:1") {
    // The wanted service sits in a nested device and behind another service, so a reader that
    // checks only the root device, or takes the first service it meets, fails. The arguments go in
    // unescaped; an ampersand in a URL must already be written as an entity.
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
           "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device>"
           "<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
           "<controlURL>/ctl/L3F</controlURL></service><service><serviceType>" +
           serviceType + "</serviceType><controlURL>" + controlUrl +
           "</controlURL></service></serviceList></device></deviceList></device></root>";
}

// A search answer from an IGD at the location.
inline std::string SearchAnswer(const std::string& location,
                                const std::string& st = "urn:schemas-upnp-org:device:InternetGatewayDevice:1") {
    // The type appears in both ST and USN, and the searcher looks through the whole text, so
    // passing another type changes both places and makes the answer one it ignores.
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + st + "\r\nUSN: uuid:1::" + st +
           "\r\nEXT:\r\nSERVER: Test UPnP/1.1\r\nLOCATION: " + location + "\r\n\r\n";
}

// Copies the characters only, without a terminating zero, as a datagram would carry them.
inline std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace Zelvano::Testing
