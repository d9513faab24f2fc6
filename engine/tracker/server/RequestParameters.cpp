/*
 * Turns a query's parameter map into a typed announce or scrape record and answers bad announces
 * itself. Both constructors work on percent-encoded values and decode only the hashes and the peer
 * id. The announce constructor checks one field after another, writes the first failure into the
 * shared response and stops there, so the record becomes valid only at the end. Numbers are not
 * stored but parsed from the map at each call, with 0 standing for text that cannot be read.
 */
#include "engine/tracker/server/RequestParameters.h"

#include <charconv>
#include <fmt/format.h>

#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/UriHelper.h"

namespace Zelvano::Tracker {

using BEncoding::BEncodedString;

namespace {

// Checked in this order, so a query that lacks several of them is told only about the first.
constexpr const char* MandatoryNames[] = {"info_hash", "peer_id", "port", "uploaded", "downloaded", "left", "compact"};

// The whole text must be one number that fits T, otherwise the result is 0: "12x" and " 12" give
// 0, and 3000000000 gives 0 as int32_t but parses as int64_t. The leading plus is skipped by hand
// because from_chars accepts a minus sign but no plus.
template <typename T>
T ParseWhole(const std::string& text) {
    T value = 0;
    const auto* first = text.data();
    const auto* last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
    }
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last) {
        return 0;
    }
    return value;
}

// Only the text is lowered, so the prefix must be passed in lower case.
bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool IsDottedQuad(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    // The bound includes text.size() so that a trailing dot yields one more, empty piece: "1.2.3."
    // is refused there instead of ending the loop quietly.
    while (i <= text.size()) {
        size_t j = text.find('.', i);
        if (j == std::string_view::npos) {
            j = text.size();
        }
        const auto piece = text.substr(i, j - i);
        int value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || piece.size() > 3 || error != std::errc() || end != piece.data() + piece.size() ||
            value > 255) {
            return false;
        }
        ++parts;
        i = j + 1;
        if (j == text.size()) {
            break;
        }
    }
    return parts == 4;
}

}  // namespace

std::string UnmapIPv4(const std::string& host) {
    constexpr std::string_view prefix = "::ffff:";
    if (StartsWithNoCase(host, prefix) && IsDottedQuad(std::string_view(host).substr(prefix.size()))) {
        return host.substr(prefix.size());
    }
    return host;
}

RequestParameters::RequestParameters(ParameterMap parameters, std::string remoteAddress)
    : parameters_(std::move(parameters)),
      remoteAddress_(std::move(remoteAddress)),
      response_(std::make_shared<BEncoding::BEncodedDictionary>()) {}

void RequestParameters::Fail(const std::string& text) const {
    response_->Set(BEncodedString(FailureKey), std::make_shared<BEncodedString>(text));
}

AnnounceParameters::AnnounceParameters(ParameterMap parameters, std::string remoteAddress)
    : RequestParameters(std::move(parameters), std::move(remoteAddress)) {
    // This has to come first: the at() calls below would throw on a missing key.
    for (const char* name : MandatoryNames) {
        if (!parameters_.contains(name)) {
            Fail(fmt::format("mandatory announce parameter {} in query missing", name));
            return;
        }
    }
    // The length that counts is that of the decoded bytes; the encoded text may be up to three
    // times as long.
    const auto hash = UriHelper::UrlDecode(parameters_.at("info_hash"));
    if (hash.size() != InfoHash::Length) {
        Fail(fmt::format("infohash was {} bytes long, it must be 20 bytes long.", hash.size()));
        return;
    }
    auto peerId = UriHelper::UrlDecode(parameters_.at("peer_id"));
    if (peerId.size() != 20) {
        Fail(fmt::format("peer_id was {} bytes long, it must be 20 bytes long.", peerId.size()));
        return;
    }
    const int32_t port = Port();
    if (port < 1 || port > 65535) {
        // The text as sent: an unparsable port reads as 0 but is reported as given.
        Fail(fmt::format("port was {}, it must be between 1 and 65535.", parameters_.at("port")));
        return;
    }
    std::string host = UnmapIPv4(remoteAddress_);
    if (host.find(':') != std::string::npos) {
        Fail("IPv6 peers are not supported by this tracker");
        return;
    }
    // Nothing is stored before all checks have passed, so a failed announce keeps its optionals
    // empty and the remote address as it came in.
    remoteAddress_ = host;
    infoHash_.emplace(std::span<const uint8_t>(hash));
    peerIdBytes_ = std::move(peerId);
    clientAddress_.emplace(host, port);
    isValid_ = true;
}

int32_t AnnounceParameters::ParseInt(const std::string& name) const {
    const auto it = parameters_.find(name);
    return it == parameters_.end() ? 0 : ParseWhole<int32_t>(it->second);
}

int64_t AnnounceParameters::ParseLong(const std::string& name) const {
    const auto it = parameters_.find(name);
    return it == parameters_.end() ? 0 : ParseWhole<int64_t>(it->second);
}

std::optional<std::string> AnnounceParameters::Optional(const std::string& name) const {
    const auto it = parameters_.find(name);
    if (it == parameters_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The comparison is case-sensitive, and an absent event compares unequal to each text, so both
// absent and unknown events give None.
Common::TorrentEvent AnnounceParameters::Event() const {
    const auto text = Optional("event");
    if (text == "started") {
        return Common::TorrentEvent::Started;
    }
    if (text == "stopped") {
        return Common::TorrentEvent::Stopped;
    }
    if (text == "completed") {
        return Common::TorrentEvent::Completed;
    }
    return Common::TorrentEvent::None;
}

int32_t AnnounceParameters::NumberWanted() const {
    const int32_t wanted = ParseInt("numwant");
    if (wanted <= 0) {
        return DefaultWanted;
    }
    return wanted > MaxWanted ? MaxWanted : wanted;
}

bool AnnounceParameters::Equals(const AnnounceParameters& other) const {
    return clientAddress_.has_value() == other.clientAddress_.has_value() &&
           (!clientAddress_ || clientAddress_->Equals(*other.clientAddress_)) && Port() == other.Port();
}

size_t AnnounceParameters::GetHashCode() const { return std::hash<std::string>()(remoteAddress_); }

ScrapeParameters::ScrapeParameters(ParameterMap parameters, std::string remoteAddress)
    : RequestParameters(std::move(parameters), std::move(remoteAddress)) {
    // A missing or empty info_hash is no error here: the record has no hashes, and the tracker
    // answers that with a failure.
    const auto it = parameters_.find("info_hash");
    if (it == parameters_.end() || it->second.empty()) {
        return;
    }
    const std::string& text = it->second;
    // Splitting happens before decoding, so a comma byte inside a hash is kept whole as long as it
    // is sent as %2C.
    if (text.find(',', 1) != std::string::npos) {
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            // For the last piece comma is npos; the huge length that results is cut by substr to
            // the end of the text.
            infoHashes_.push_back(InfoHash::UrlDecode(std::string_view(text).substr(start, comma - start)));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    } else {
        infoHashes_.push_back(InfoHash::UrlDecode(text));
    }
}

}  // namespace Zelvano::Tracker
