#pragma once

// An HTTP/1.1 client on the I/O pool (trackers, web seeds, gateways), behind a header free of Asio.
//
//  - One connection per request ("Connection: close" is the caller's header to send); http and https.
//    https checks the peer's certificate against the system's trust store (plus an extra CA file when
//    the options name one) and the host name, or the IP address, against the certificate.
//  - Host names are resolved on the I/O pool; nothing blocks the caller's thread. No
//    "Accept-Encoding" is sent, so bodies arrive as they are; chunked bodies are decoded.
//  - Deadlines: one for resolve, connect, TLS, sending and the response headers (per hop), an optional
//    one for the whole request (redirects included), an optional longest wait for body bytes.
//  - The body cap is checked while reading: the connection is dropped as soon as it is passed.
//  - Redirects 301, 302, 303, 307 and 308 that carry a Location are followed up to a limit, relative
//    locations resolved; https to http is always refused, any scheme but http too when the options
//    say so. A 303, and a 301 or 302 to a POST, continue as a GET without body. A redirect status
//    without a Location is the final response.
//  - The handler runs exactly once, on an I/O thread, never inside Send. Cancel ends the request with
//    Aborted; once the handler has run it does nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/IoThreadPool.h"

namespace Rivulo::Platform::Net {

// An absolute http or https URL taken apart.
struct HttpUrl {
    std::string Scheme;  // "http" or "https", lower case
    std::string Host;    // without brackets; a name, IPv4 or IPv6 text
    uint16_t Port = 0;   // the scheme's default when the URL names none
    std::string Target;  // path and query as written, "/" when empty; never a fragment

    // Nothing for text that is no absolute http(s) URL, that has a bad port, or that holds a
    // control character, a space or a backslash.
    static std::optional<HttpUrl> Parse(std::string_view text);
    // The reference resolved against base (absolute, network-path, absolute-path or relative).
    static std::optional<HttpUrl> Resolve(const HttpUrl& base, std::string_view reference);

    bool IsDefaultPort() const noexcept;
    // "host[:port]", IPv6 in brackets; the port only when it is not the scheme's default.
    std::string Authority() const;
    std::string ToString() const;
};

enum class HttpMethod { Get, Post };

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    HttpMethod Method = HttpMethod::Get;
    std::string Url;
    // Sent as given, after "Host"; names and values must hold no CR or LF.
    HttpHeaders Headers;
    // POST only; "Content-Length" is set from it.
    std::vector<uint8_t> Body;
};

struct HttpOptions {
    using Duration = std::chrono::steady_clock::duration;

    // Resolve, connect, TLS handshake, sending and the response headers, per hop.
    Duration ConnectTimeout = std::chrono::seconds(30);
    // The whole request, redirects and body included; none when unset.
    std::optional<Duration> TotalTimeout = std::chrono::seconds(60);
    // The longest wait for more body bytes; none when unset.
    std::optional<Duration> ProgressTimeout;
    size_t MaxBodySize = size_t{1} << 20;
    int MaxRedirects = 5;
    // Redirects only to http addresses.
    bool HttpOnlyRedirects = false;
    // False: the request ends with the headers of the final response; the body is not read.
    bool ReadBody = true;
    // A PEM file of further trusted certificates, besides the system's store.
    std::string CaFile;
};

enum class HttpError {
    None,
    InvalidUrl,        // the URL, or a header, cannot be sent
    Resolve,           // the host name has no address
    Connect,           // no address took the connection
    Tls,               // handshake, certificate or host check failed
    Timeout,           // a deadline passed
    TooManyRedirects,  // more redirects than the options allow
    RedirectRefused,   // a redirect to an unusable location or to a refused scheme
    BadResponse,       // the connection ended, or the status line or headers were malformed
    BodyTooLarge,      // the body passed the cap
    BodyIncomplete,    // the body ended early or its framing was malformed
    Aborted,           // Cancel
};

struct HttpResponse {
    HttpError Error = HttpError::None;
    // A text for the failure; empty on success.
    std::string Message;
    // 0 until the headers of the final response have arrived.
    int Status = 0;
    HttpHeaders Headers;
    std::vector<uint8_t> Body;
    // The URL of the final response, after redirects.
    std::string Url;

    bool Succeeded() const noexcept { return Error == HttpError::None; }
    // A status from 200 to 299.
    bool IsSuccessStatus() const noexcept { return Status >= 200 && Status <= 299; }
    // The first header of that name, compared without case.
    std::optional<std::string> Header(std::string_view name) const;
};

// The status's symbolic name ("NotFound", "InternalServerError", ...); its number where it has none.
std::string HttpStatusName(int status);

class HttpOperation {
public:
    virtual ~HttpOperation() = default;
    virtual void Cancel() = 0;
};

// The body of a response opened with HttpClient::Open, read as the caller asks for it.
//  - ReadSome reads at least 1 and at most into.size() body bytes into `into` (which must stay
//    valid until the handler has run), or reports the end of the body with 0 bytes. One read at a
//    time; the handler runs once, on an I/O thread, never inside ReadSome.
//  - ProgressTimeout applies only while a read waits; MaxBodySize does not apply (the caller reads
//    what it wants). Dropping the last reference, or Cancel, closes the connection.
class HttpBodyReader : public HttpOperation {
public:
    using ReadHandler = std::function<void(HttpError error, std::string message, size_t read)>;

    virtual void ReadSome(std::span<uint8_t> into, ReadHandler handler) = 0;
};

class HttpClient {
public:
    using Handler = std::function<void(HttpResponse response)>;
    // The final response's headers (Body stays empty) and its body reader; no reader on failure.
    using OpenHandler = std::function<void(HttpResponse response, std::shared_ptr<HttpBodyReader> body)>;

    explicit HttpClient(IoThreadPool& pool = IoThreadPool::Shared());

    std::shared_ptr<HttpOperation> Send(HttpRequest request, HttpOptions options, Handler handler);
    // As Send, but the handler runs once the headers of the final response are in; the body is
    // read through the reader. options.ReadBody is ignored.
    std::shared_ptr<HttpOperation> Open(HttpRequest request, HttpOptions options, OpenHandler handler);

private:
    IoThreadPool& pool_;
};

}  // namespace Rivulo::Platform::Net
