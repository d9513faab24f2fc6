/*
 * Takes http and https URLs apart, resolves references against a base URL and writes URLs back as
 * text, with two helpers for responses: header lookup and status names. Parse and Resolve both
 * start with the Sendable check and finish by escaping non-ASCII bytes, so Target is plain ASCII
 * with no spaces or control characters. Resolve hands a reference that names its own scheme or
 * host to Parse, and otherwise copies the base and replaces only Target. Scheme is stored in lower
 * case, which the default port logic relies on when Authority decides whether to print the port.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <span>

#include "platform/core/Hex.h"
#include "platform/net/HttpClient.h"
#include "platform/net/TcpSocket.h"

namespace Rivulo::Platform::Net {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Control characters, spaces and backslashes never reach a request line.
bool Sendable(std::string_view text) {
    // Bytes from 0x80 up pass here; Parse rejects them in a host and EscapeHigh encodes them in a
    // target.
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f || c == '\\';
    });
}

// Bytes above ASCII are percent-encoded; the rest stands as written.
std::string EscapeHigh(std::string_view text) {
    // A '%' is ASCII and stays as it is, so a target that is already escaped can go through again
    // unchanged, as the base path does in Resolve.
    return Hex::PercentEscape(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                              [](uint8_t u) { return u < 0x80; });
}

// Returns the index of the colon that ends a leading scheme, or nothing. A '/', '?' or '#' before
// the first colon ends the scan, so "a/b:c" has no scheme, while "localhost:8080" yields 9 and is
// turned down later by Parse for lacking "://".
std::optional<size_t> SchemeEnd(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            return i;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Compares exactly, so the scheme must already be in lower case; everything but "https" gets 80.
uint16_t DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view path) {
    std::string input(path);
    std::string output;
    // Each pass shortens input, either by dropping a dot segment or by moving one segment to
    // output. With "/a/b/../d", "/a" and "/b" move over, "/../d" becomes "/d" and takes "/b" off
    // output, and the result is "/a/d".
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            // The slash after the dots is kept as the start of the next segment; a bare "/.." has
            // none, so it turns into "/".
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            const auto slash = output.rfind('/');
            // With no slash left in output everything is erased, so surplus ".." segments stop at
            // the root instead of failing.
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search skips a leading slash, so a segment moves together with the slash before
            // it and stops short of the next one.
            const auto next = input.find('/', input[0] == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

std::string StripFragment(std::string_view text) { return std::string(text.substr(0, text.find('#'))); }

}  // namespace

std::optional<HttpUrl> HttpUrl::Parse(std::string_view text) {
    if (!Sendable(text)) {
        return std::nullopt;
    }
    const auto colon = SchemeEnd(text);
    // Schemes without an authority, such as "mailto:x", fail here.
    if (!colon || text.substr(*colon, 3) != "://") {
        return std::nullopt;
    }
    HttpUrl url;
    url.Scheme = Lower(text.substr(0, *colon));
    if (url.Scheme != "http" && url.Scheme != "https") {
        return std::nullopt;
    }
    const auto rest = text.substr(*colon + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    // Without a path, query or fragment authorityEnd is npos, and substr then takes all of rest.
    auto authority = rest.substr(0, authorityEnd);
    // Credentials in the authority are never sent.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    // An IPv6 host must be in brackets, since its own colons would be mistaken for the port
    // separator. For "[::1]:8080" close is 4, Host becomes "::1" without brackets, and port is
    // "8080".
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        url.Host = std::string(authority.substr(1, close - 1));
        if (!IsIPv6Address(url.Host)) {
            return std::nullopt;
        }
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return std::nullopt;
            }
            port = after.substr(1);
        }
    } else {
        const auto portColon = authority.rfind(':');
        url.Host = std::string(authority.substr(0, portColon));
        if (portColon != std::string_view::npos) {
            port = authority.substr(portColon + 1);
        }
        // The split was at the last colon, so a colon still in Host means an unbracketed IPv6
        // address or a second port, as in "a:b:80".
        if (url.Host.find(':') != std::string::npos) {
            return std::nullopt;
        }
    }
    // A host is not escaped as a target is, so a non-ASCII name is refused rather than converted.
    if (url.Host.empty() ||
        std::any_of(url.Host.begin(), url.Host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::nullopt;
    }
    url.Port = DefaultPort(url.Scheme);
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first non-digit, so the end check is what rejects "80a"; a
        // number too large for unsigned comes back as an error.
        if (error != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
            return std::nullopt;
        }
        url.Port = static_cast<uint16_t>(value);
    }
    std::string target = authorityEnd == std::string_view::npos ? std::string() : StripFragment(rest.substr(authorityEnd));
    if (target.empty() || target[0] != '/') {
        target.insert(0, "/");
    }
    url.Target = EscapeHigh(target);
    return url;
}

// Follows the reference from most to least complete: own scheme, own host, absolute path, relative
// path, query only, nothing. The base is left untouched, and a fragment in the reference is
// dropped.
std::optional<HttpUrl> HttpUrl::Resolve(const HttpUrl& base, std::string_view reference) {
    if (!Sendable(reference)) {
        return std::nullopt;
    }
    const auto colon = SchemeEnd(reference);
    if (colon) {
        return Parse(reference);
    }
    if (reference.rfind("//", 0) == 0) {
        return Parse(base.Scheme + ":" + std::string(reference));
    }
    const std::string ref = StripFragment(reference);
    HttpUrl url = base;
    const auto baseQuery = base.Target.find('?');
    // Path and query are split before dot segments are removed, so a "/../" inside a query
    // survives.
    const std::string basePath = base.Target.substr(0, baseQuery);
    const auto refQuery = ref.find('?');
    const std::string refPath = ref.substr(0, refQuery);
    const std::string query = refQuery == std::string::npos ? std::string() : ref.substr(refQuery);
    std::string path;
    // An empty or fragment-only reference means the base itself, with its query.
    if (ref.empty()) {
        return url;
    }
    // A query-only reference keeps the base path: "?p=2" against "/a/b?p=1" gives "/a/b?p=2".
    if (refPath.empty()) {
        path = basePath;
    } else if (refPath[0] == '/') {
        path = RemoveDotSegments(refPath);
    } else {
        // The last segment of the base path is replaced: "../d" against "/a/b/c" is joined to
        // "/a/b/../d" and reduced to "/a/d".
        path = RemoveDotSegments(basePath.substr(0, basePath.rfind('/') + 1) + refPath);
    }
    if (path.empty() || path[0] != '/') {
        path.insert(0, "/");
    }
    url.Target = EscapeHigh(path + query);
    return url;
}

bool HttpUrl::IsDefaultPort() const noexcept { return Port == DefaultPort(Scheme); }

std::string HttpUrl::Authority() const {
    // Host is stored without brackets, so they are put back here; otherwise the address would run
    // into the port.
    std::string text = IsIPv6Address(Host) ? "[" + Host + "]" : Host;
    if (!IsDefaultPort()) {
        text += ":" + std::to_string(Port);
    }
    return text;
}

std::string HttpUrl::ToString() const { return Scheme + "://" + Authority() + Target; }

// Compares names without regard to case and returns the value of the first match when a header is
// repeated.
std::optional<std::string> HttpResponse::Header(std::string_view name) const {
    const auto wanted = Lower(name);
    for (const auto& [key, value] : Headers) {
        if (Lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

// A code that is not in the table comes back as its digits, so 418 gives "418" and the result is
// not empty for any input.
std::string HttpStatusName(int status) {
    struct Entry {
        int code;
        const char* name;
    };
    static constexpr Entry names[] = {
        {100, "Continue"},
        {101, "SwitchingProtocols"},
        {102, "Processing"},
        {103, "EarlyHints"},
        {200, "Ok"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "NonAuthoritativeInformation"},
        {204, "NoContent"},
        {205, "ResetContent"},
        {206, "PartialContent"},
        {207, "MultiStatus"},
        {208, "AlreadyReported"},
        {226, "IMUsed"},
        {300, "MultipleChoices"},
        {301, "MovedPermanently"},
        {302, "Found"},
        {303, "SeeOther"},
        {304, "NotModified"},
        {305, "UseProxy"},
        {307, "TemporaryRedirect"},
        {308, "PermanentRedirect"},
        {400, "BadRequest"},
        {401, "Unauthorized"},
        {402, "PaymentRequired"},
        {403, "Forbidden"},
        {404, "NotFound"},
        {405, "MethodNotAllowed"},
        {406, "NotAcceptable"},
        {407, "ProxyAuthenticationRequired"},
        {408, "RequestTimeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "LengthRequired"},
        {412, "PreconditionFailed"},
        {413, "RequestEntityTooLarge"},
        {414, "RequestUriTooLong"},
        {415, "UnsupportedMediaType"},
        {416, "RequestedRangeNotSatisfiable"},
        {417, "ExpectationFailed"},
        {421, "MisdirectedRequest"},
        {422, "UnprocessableEntity"},
        {423, "Locked"},
        {424, "FailedDependency"},
        {426, "UpgradeRequired"},
        {428, "PreconditionRequired"},
        {429, "TooManyRequests"},
        {431, "RequestHeaderFieldsTooLarge"},
        {451, "UnavailableForLegalReasons"},
        {500, "InternalServerError"},
        {501, "NotImplemented"},
        {502, "BadGateway"},
        {503, "ServiceUnavailable"},
        {504, "GatewayTimeout"},
        {505, "HttpVersionNotSupported"},
        {506, "VariantAlsoNegotiates"},
        {507, "InsufficientStorage"},
        {508, "LoopDetected"},
        {510, "NotExtended"},
        {511, "NetworkAuthenticationRequired"},
    };
    for (const auto& entry : names) {
        if (entry.code == status) {
            return entry.name;
        }
    }
    return std::to_string(status);
}

}  // namespace Rivulo::Platform::Net
