/*
 * Keeps a host and a service as text and turns them into a port number or raw address bytes on
 * demand. The port is parsed anew on each call, while the bytes are parsed once and cached.
 * cacheMutex_ guards that cache alone; the two strings have no lock, so they must not be changed
 * while another thread uses the object.
 */
#include "engine/core/EndPoint.h"

#include <algorithm>

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client {

namespace {

// The whole text must be one decimal number: "80" gives 80, while "", "80x", "+80" and
// "99999999999" give nullopt. The range is that of int32_t, so 70000 passes.
std::optional<int32_t> ParsePort(const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

EndPoint::EndPoint(std::string hostName) : hostName_(std::move(hostName)) {}

EndPoint::EndPoint(std::string hostName, int32_t port)
    : hostName_(std::move(hostName)), serviceName_(std::to_string(port)) {}

EndPoint::EndPoint(uint32_t address, int32_t port)
    : hostName_(fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                            address & 0xFF)),
      serviceName_(std::to_string(port)) {}

EndPoint::EndPoint(const EndPoint& other) : hostName_(other.hostName_), serviceName_(other.serviceName_) {
    std::lock_guard lock(other.cacheMutex_);
    addressBytes_ = other.addressBytes_;
}

EndPoint& EndPoint::operator=(const EndPoint& other) {
    if (this == &other) {
        return *this;
    }
    // The cache is copied out and the other lock released before this object's lock is taken, so a
    // = b and b = a on two threads cannot deadlock.
    std::optional<std::vector<uint8_t>> bytes;
    {
        std::lock_guard lock(other.cacheMutex_);
        bytes = other.addressBytes_;
    }
    hostName_ = other.hostName_;
    serviceName_ = other.serviceName_;
    std::lock_guard lock(cacheMutex_);
    addressBytes_ = std::move(bytes);
    return *this;
}

int32_t EndPoint::Port() const {
    if (serviceName_.empty()) {
        return 0;
    }
    auto port = ParsePort(serviceName_);
    if (!port) {
        throw FormatException("Input string was not in a correct format.");
    }
    return *port;
}

std::vector<uint8_t> EndPoint::GetAddressBytes() const {
    std::lock_guard lock(cacheMutex_);
    return AddressBytesLocked();
}

size_t EndPoint::CopyAddressBytes(std::array<uint8_t, 16>& out) const {
    std::lock_guard lock(cacheMutex_);
    const auto& bytes = AddressBytesLocked();
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return bytes.size();
}

// The caller holds cacheMutex_, and the returned reference is good only while it does, since an
// assignment replaces the cache.
const std::vector<uint8_t>& EndPoint::AddressBytesLocked() const {
    if (addressBytes_) {
        return *addressBytes_;
    }
    in_addr v4{};
    in6_addr v6{};
    if (hostName_.find('\0') != std::string::npos) {
        throw TorrentException(fmt::format("Invalid hostname: {0}", hostName_));
    }
    if (inet_pton(AF_INET, hostName_.c_str(), &v4) == 1) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &v4, 4);
        addressBytes_ = std::move(bytes);
    } else if (inet_pton(AF_INET6, hostName_.c_str(), &v6) == 1) {
        std::vector<uint8_t> bytes(16);
        std::memcpy(bytes.data(), &v6, 16);
        addressBytes_ = std::move(bytes);
    } else {
        // Nothing is cached on failure, so the next call parses the host again.
        throw TorrentException(fmt::format("Invalid hostname: {0}", hostName_));
    }
    return *addressBytes_;
}

std::string EndPoint::ToString() const { return hostName_ + ":" + serviceName_; }

bool EndPoint::Equals(const EndPoint& other) const {
    if (hostName_ != other.hostName_) {
        return false;
    }
    // Ports compare as numbers, so "080" equals "80" and an empty service equals "0".
    auto port = [](const std::string& s) { return s.empty() ? std::optional<int32_t>(0) : ParsePort(s); };
    auto mine = port(serviceName_);
    auto theirs = port(other.serviceName_);
    if (mine && theirs) {
        return *mine == *theirs;
    }
    return serviceName_ == other.serviceName_;
}

size_t EndPoint::GetHashCode() const {
    return std::hash<std::string>{}(hostName_) ^ std::hash<std::string>{}(serviceName_);
}

}  // namespace Zelvano::Client
