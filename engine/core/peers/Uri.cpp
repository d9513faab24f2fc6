/*
 * Parses a URI once, front to back: the scheme, the authority up to the first "/", "?" or "#",
 * then the host and optional port within it. One helper decides whether a host is an IP address
 * and gives its canonical spelling, for the constructor and for IsAddressLiteral alike. Malformed
 * text throws from the constructor, so a parsed Uri has a non-empty host and a port of -1 or 0 to
 * 65535.
 */
#include "engine/core/peers/Uri.h"

#include <arpa/inet.h>

#include <cctype>

namespace Zelvano::Client {

namespace {

bool IsSchemeChar(char c) noexcept {
    // The cast matters because isalnum is undefined for negative char values, which bytes above
    // 127 can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Unreserved characters, "%" escapes and sub-delims of a registered name.
bool IsNameChar(char c) noexcept {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The canonical text of an address literal (inet_ntop's form), or empty when it is none.
std::string CanonicalAddress(std::string_view host, Uri::HostKind* kind) {
    std::string text(host);
    // inet_pton stops at the first NUL, so without this test an address followed by a NUL and
    // other text would pass as that address.
    if (text.find('\0') != std::string::npos) {
        return {};
    }
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    in6_addr v6{};
    // The kind is written only on success, so callers start it as Name and can read it after a
    // failure.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1 && inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr) {
        *kind = Uri::HostKind::IPv4;
        return out;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1 && inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr) {
        *kind = Uri::HostKind::IPv6;
        return out;
    }
    return {};
}

[[noreturn]] void Fail(const std::string& what) { throw UriFormatException("Invalid URI: " + what); }

}  // namespace

bool Uri::IsAddressLiteral(std::string_view host, HostKind* kind) {
    HostKind found = HostKind::Name;
    bool literal = !CanonicalAddress(host, &found).empty();
    if (kind != nullptr) {
        *kind = found;
    }
    return literal;
}

Uri::Uri(std::string text) : text_(std::move(text)) {
    // Reads the member, since the parameter has been moved from; the views below point into it.
    std::string_view rest = text_;
    const size_t colon = rest.find("://");
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(rest[0]))) {
        Fail("The format of the URI could not be determined.");
    }
    for (char c : rest.substr(0, colon)) {
        if (!IsSchemeChar(c)) {
            Fail("The URI scheme is not valid.");
        }
    }
    scheme_ = Lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 3);

    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    path_ = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));

    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            Fail("The hostname could not be parsed.");
        }
        // For "[::1]:80" the bracket closes at 4, so the host is the 3 characters "::1" and ":80"
        // is left for the port.
        host_ = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                Fail("The hostname could not be parsed.");
            }
            hasPort = true;
            portText = after.substr(1);
        }
        canonicalHost_ = CanonicalAddress(host_, &kind_);
        // Names and IPv4 addresses in brackets are refused here.
        if (kind_ != HostKind::IPv6) {
            Fail("The hostname could not be parsed.");
        }
    } else {
        // The first colon ends the host, so IPv6 without brackets fails: "::1" leaves an empty
        // host, and "fe80::1" leaves ":1" as the port.
        const size_t portColon = authority.find(':');
        std::string_view host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(portColon + 1);
        }
        if (host.empty()) {
            Fail("The hostname could not be parsed.");
        }
        for (char c : host) {
            if (!IsNameChar(c)) {
                Fail("The hostname could not be parsed.");
            }
        }
        host_ = std::string(host);
        canonicalHost_ = CanonicalAddress(host_, &kind_);
        if (kind_ == HostKind::Name) {
            canonicalHost_ = Lower(host_);
        }
    }

    if (hasPort) {
        // At most five digits means at most 99999, so the sum cannot overflow and one range check
        // after the loop is enough. "00080" is read as 80, and a colon with nothing after it is an
        // error.
        if (portText.empty() || portText.size() > 5) {
            Fail("Invalid port specified.");
        }
        int32_t port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') {
                Fail("Invalid port specified.");
            }
            port = port * 10 + (c - '0');
        }
        if (port > 65535) {
            Fail("Invalid port specified.");
        }
        port_ = port;
    }
}

}  // namespace Zelvano::Client
