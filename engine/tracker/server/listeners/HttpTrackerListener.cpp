/*
 * Answers tracker requests that arrive over HTTP. Start hands the HTTP server a callback into
 * Answer, which checks method and path, passes the raw query and the remote address to Handle, and
 * bencodes the dictionary that comes back. The callback holds a bare pointer to the listener, so
 * the server must be gone before the listener is; the destructor calls Stop for that. Without a
 * server, Port and OpenConnections report 0.
 */
#include "engine/tracker/server/listeners/HttpTrackerListener.h"

#include "engine/metainfo/BEncodedString.h"
#include "engine/tracker/server/Tracker.h"

namespace Zelvano::Tracker::Listeners {

namespace Net = Rivulo::Platform::Net;

namespace {

std::string Bencode(const BEncoding::BEncodedDictionary& dictionary) {
    const auto bytes = dictionary.Encode();
    return {bytes.begin(), bytes.end()};
}

}  // namespace

HttpTrackerListener::HttpTrackerListener(std::string host, uint16_t port, Net::HttpServerOptions options,
                                         Net::IoThreadPool& pool)
    : host_(std::move(host)), port_(port), options_(options), pool_(pool) {}

HttpTrackerListener::~HttpTrackerListener() { Stop(); }

bool HttpTrackerListener::Running() const { return server_ && server_->Running(); }

void HttpTrackerListener::Start() {
    if (Running()) {
        return;
    }
    auto server = std::make_unique<Net::HttpServer>(
        pool_, [this](const Net::HttpServerRequest& request) { return Answer(request); }, options_);
    // The new server stays local until it has started, so a failed bind throws with server_
    // unchanged.
    if (const auto error = server->Start(host_, port_)) {
        throw TrackerException("The listener could not start: " + error.message());
    }
    server_ = std::move(server);
}

void HttpTrackerListener::Stop() {
    if (server_) {
        server_->Stop();
        server_.reset();  // waits until no request is in hand
    }
}

uint16_t HttpTrackerListener::Port() const { return server_ ? server_->Port() : 0; }

size_t HttpTrackerListener::OpenConnections() const { return server_ ? server_->OpenConnections() : 0; }

Net::HttpServerResponse HttpTrackerListener::Answer(const Net::HttpServerRequest& request) {
    if (request.Method != "GET") {
        return {405, "text/plain", "Method not allowed"};
    }
    const std::string& target = request.Target;
    const auto mark = target.find('?');
    // Without a '?' mark is npos, and substr then takes the whole target as the path.
    const std::string path = target.substr(0, mark);
    const bool isScrape = path == "/scrape";
    if (!isScrape && path != "/announce") {
        return {404, "text/plain", "Not found"};
    }
    // The npos test is needed because npos + 1 wraps to 0, which would make the whole target the
    // query.
    const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    std::shared_ptr<BEncoding::BEncodedDictionary> response;
    try {
        response = Handle(query, request.RemoteAddress, isScrape);
    } catch (const std::exception& e) {
        response = std::make_shared<BEncoding::BEncodedDictionary>();
        response->Set(BEncoding::BEncodedString(RequestParameters::FailureKey),
                      std::make_shared<BEncoding::BEncodedString>(std::string_view(e.what())));
    }
    return {200, "text/plain", Bencode(*response)};
}

}  // namespace Zelvano::Tracker::Listeners
