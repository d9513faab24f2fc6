#pragma once

// A peer's address as an absolute URI: "scheme://host[:port][/...]", where the host is a dotted
// IPv4 address, a bracketed IPv6 address or a name. The text is kept exactly as given (it is what
// the address prints as); the parts are read from it once.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client {

class UriFormatException : public FormatException {
public:
    explicit UriFormatException(const std::string& message) : FormatException(message) {}
};

class Uri {
public:
    enum class HostKind { Name, IPv4, IPv6 };

    // UriFormatException "Invalid URI: ..." when the text is not of that form.
    explicit Uri(std::string text);

    const std::string& Scheme() const noexcept { return scheme_; }
    // Without brackets for IPv6.
    const std::string& Host() const noexcept { return host_; }
    HostKind HostNameType() const noexcept { return kind_; }
    bool IsIPv6() const noexcept { return kind_ == HostKind::IPv6; }
    // -1 when the text has none.
    int32_t Port() const noexcept { return port_; }
    // A host spelled differently but naming the same address compares equal through this: the
    // canonical text of an IP address, a name in lower case.
    const std::string& CanonicalHost() const noexcept { return canonicalHost_; }
    // Everything after the authority ("/" and more, or empty).
    const std::string& PathAndQuery() const noexcept { return path_; }

    const std::string& ToString() const noexcept { return text_; }

    friend bool operator==(const Uri& a, const Uri& b) noexcept { return a.text_ == b.text_; }

    // True when the text is an IPv4 or IPv6 address literal (IPv6 without brackets).
    static bool IsAddressLiteral(std::string_view host, HostKind* kind = nullptr);

private:
    std::string text_;
    std::string scheme_;
    std::string host_;
    std::string canonicalHost_;
    std::string path_;
    int32_t port_ = -1;
    HostKind kind_ = HostKind::Name;
};

}  // namespace Zelvano::Client
