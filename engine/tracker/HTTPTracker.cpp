#include "engine/tracker/HTTPTracker.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "engine/core/peers/Peer.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/UriHelper.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/tracker/UriQueryBuilder.h"
#include "platform/crypto/Random.h"
#include "platform/net/IoThreadPool.h"

namespace Zelvano::Client::Tracker {

namespace Net = Rivulo::Platform::Net;
using namespace Zelvano::BEncoding;
using Common::TrackerState;

namespace {

constexpr const char* kNotContacted = "The tracker could not be contacted";
constexpr const char* kInvalidResponse = "The tracker returned an invalid or incomplete response";

std::string StatusText(int status) { return "HTTP response code = " + Net::HttpStatusName(status); }

std::string EventName(Common::TorrentEvent event) {
    switch (event) {
        case Common::TorrentEvent::Started:
            return "started";
        case Common::TorrentEvent::Stopped:
            return "stopped";
        case Common::TorrentEvent::Completed:
            return "completed";
        default:
            return {};
    }
}

// The value's decimal text as a signed 32-bit number.
int32_t ParseInt32(const BEncodedValue& value) {
    if (value.Kind() == BEncodedKind::Number) {
        const auto number = static_cast<const BEncodedNumber&>(value).Number();
        if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
            throw FormatException("Value was either too large or too small for an Int32.");
        }
        return static_cast<int32_t>(number);
    }
    const auto text = value.ToString();
    std::string_view digits(text);
    if (!digits.empty() && digits[0] == '+') {
        digits.remove_prefix(1);
    }
    int32_t result = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        throw FormatException();
    }
    return result;
}

// The low 32 bits of a number.
int32_t Low32(const BEncodedValue& value) {
    if (value.Kind() != BEncodedKind::Number) {
        throw InvalidCastException("A scrape count is no number");
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<const BEncodedNumber&>(value).Number()));
}

Net::HttpRequest Get(std::string url, std::string userAgent) {
    Net::HttpRequest request;
    request.Url = std::move(url);
    if (!userAgent.empty()) {
        request.Headers.emplace_back("User-Agent", std::move(userAgent));
    }
    request.Headers.emplace_back("Connection", "Close");
    return request;
}

// A transport failure as the tracker reports it.
void Fail(const Net::HttpResponse& response, std::string& message, TrackerState& state) {
    switch (response.Error) {
        case Net::HttpError::BodyTooLarge:
        case Net::HttpError::BodyIncomplete:
            message = kInvalidResponse;
            state = TrackerState::InvalidResponse;
            break;
        case Net::HttpError::InvalidUrl:
            message = "Could not initiate announce request: " + response.Message;
            state = TrackerState::Offline;
            break;
        default:
            message = kNotContacted;
            state = TrackerState::Offline;
            break;
    }
}

}  // namespace

struct HTTPTracker::AnnounceCall {
    AnnounceCall(const AnnounceParameters& p, std::shared_ptr<TrackerConnectionID> s)
        : parameters(p), state(std::move(s)) {}
    AnnounceParameters parameters;
    std::shared_ptr<TrackerConnectionID> state;
    PeerList peers;
};

Net::HttpOptions HTTPTracker::DefaultOptions() {
    Net::HttpOptions options;
    options.ConnectTimeout = std::chrono::seconds(30);
    options.TotalTimeout = std::chrono::seconds(60);
    options.MaxBodySize = size_t{1} << 20;
    options.MaxRedirects = 5;
    return options;
}

HTTPTracker::HTTPTracker(std::string announceUrl, Net::HttpOptions options, Net::IoThreadPool* pool)
    : Tracker(std::move(announceUrl)), options_(std::move(options)), pool_(pool ? *pool : Net::IoThreadPool::Shared()) {
    if (!Net::HttpUrl::Parse(Uri())) {
        throw ArgumentException("The tracker address is no http or https URL", "uri");
    }
    SetCanAnnounce(true);
    const std::string& text = Uri();
    const auto slash = text.rfind('/');
    if (slash != std::string::npos && text.size() >= slash + 9) {
        const auto segment = std::string_view(text).substr(slash + 1, 8);
        const bool isAnnounce = std::equal(segment.begin(), segment.end(), "announce", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        if (isAnnounce) {
            SetCanScrape(true);
            std::string scrape = text;
            if (const auto at = scrape.find("announce", slash); at != std::string::npos) {
                scrape.replace(at, 8, "scrape");
            }
            scrapeUrl_ = std::move(scrape);
        }
    }
    const auto bytes = Rivulo::Platform::RandomBytes(8);
    key_ = UriHelper::UrlEncode(std::span<const uint8_t>(bytes));
}

std::string HTTPTracker::TrackerId() const { return ReadText(trackerId_); }

std::string HTTPTracker::CreateAnnounceString(const AnnounceParameters& p, bool useAltPeerId) const {
    Common::UriQueryBuilder builder(Uri());
    builder.Add("info_hash", UriHelper::UrlEncode(std::span<const uint8_t>(p.InfoHash.Hash())))
        .Add("peer_id", UriHelper::UrlEncode(useAltPeerId ? p.AltPeerId() : p.PeerId))
        .Add("port", std::to_string(p.Port))
        .Add("uploaded", std::to_string(p.BytesUploaded))
        .Add("downloaded", std::to_string(p.BytesDownloaded))
        .Add("left", std::to_string(p.BytesLeft))
        .Add("compact", "1")
        .Add("numwant", "100");
    if (p.SupportsEncryption) {
        builder.Add("supportcrypto", "1");
    }
    if (p.RequireEncryption) {
        builder.Add("requirecrypto", "1");
    }
    // The address's own key wins.
    if (!builder.Contains("key")) {
        builder.Add("key", key_);
    }
    if (p.Ipaddress && !p.Ipaddress->empty()) {
        builder.Add("ip", UriHelper::UrlEncode(*p.Ipaddress));
    }
    if (p.ClientEvent != Common::TorrentEvent::None) {
        builder.Add("event", EventName(p.ClientEvent));
    }
    if (const auto id = TrackerId(); !id.empty()) {
        builder.Add("trackerid", UriHelper::UrlEncode(id));
    }
    return builder.ToString();
}

std::shared_ptr<BEncodedDictionary> HTTPTracker::DecodeResponse(std::span<const uint8_t> body) {
    return Cast<BEncodedDictionary>(BEncodedValue::Decode(body));
}

void HTTPTracker::HandleAnnounce(const BEncodedDictionary& dict, PeerList& peers) {
    // Everything is read first; only a reply that is usable whole is applied.
    std::optional<int32_t> interval, minInterval, complete, incomplete, downloaded;
    std::optional<std::string> failure, warning, trackerId;
    PeerList found;
    for (const auto& [key, value] : dict) {
        const auto name = key.Text();
        // At most MaxPeersPerReply of "peers" and "peers6" together are decoded.
        const size_t room = MaxPeersPerReply - std::min(found.size(), MaxPeersPerReply);
        if (name == "peers") {
            if (value->Kind() == BEncodedKind::List) {
                const auto& items = static_cast<const BEncodedList&>(*value).Items();
                const BEncodedList taken(std::vector(
                    items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), room))));
                auto decoded = Peer::Decode(taken);
                found.insert(found.end(), decoded.begin(), decoded.end());
            } else if (value->Kind() == BEncodedKind::String) {
                const auto bytes = static_cast<const BEncodedString&>(*value).Span();
                auto decoded = Peer::Decode(bytes.first(std::min(bytes.size(), room * 6)));
                found.insert(found.end(), decoded.begin(), decoded.end());
            }
        } else if (name == "peers6") {
            const auto bytes = Cast<BEncodedString>(value)->Span();
            auto decoded = Peer::DecodeIPv6(bytes.first(std::min(bytes.size(), room * 18)));
            found.insert(found.end(), decoded.begin(), decoded.end());
        } else if (name == "interval") {
            interval = ParseInt32(*value);
        } else if (name == "min interval") {
            minInterval = ParseInt32(*value);
        } else if (name == "complete") {
            complete = ParseInt32(*value);
        } else if (name == "incomplete") {
            incomplete = ParseInt32(*value);
        } else if (name == "downloaded") {
            downloaded = ParseInt32(*value);
        } else if (name == "failure reason") {
            failure = value->ToString();
        } else if (name == "warning message") {
            warning = value->ToString();
        } else if (name == "tracker id") {
            trackerId = value->ToString();
        }
    }
    if (interval) {
        SetUpdateInterval(std::chrono::seconds(*interval));
    }
    if (minInterval) {
        SetMinUpdateInterval(std::chrono::seconds(*minInterval));
    }
    if (complete) {
        SetComplete(*complete);
    }
    if (incomplete) {
        SetIncomplete(*incomplete);
    }
    if (downloaded) {
        SetDownloaded(*downloaded);
    }
    if (failure) {
        SetFailureMessage(std::move(*failure));
    }
    if (warning) {
        SetWarningMessage(std::move(*warning));
    }
    if (trackerId) {
        WriteText(trackerId_, std::move(*trackerId));
    }
    peers.insert(peers.end(), found.begin(), found.end());
}

void HTTPTracker::Announce(const AnnounceParameters& parameters, std::shared_ptr<TrackerConnectionID> state) {
    SetStatus(TrackerState::Updating);
    auto call = std::make_shared<AnnounceCall>(parameters, std::move(state));
    SendAnnounce(call, false);
}

void HTTPTracker::SendAnnounce(const std::shared_ptr<AnnounceCall>& call, bool repeat) {
    Net::HttpRequest request;
    try {
        const bool alt = useAltPeerId_.load();
        std::string userAgent = alt ? std::string(VersionInfo::AltUserAgent) : call->parameters.UserAgent.value_or("");
        request = Get(CreateAnnounceString(call->parameters, alt), std::move(userAgent));
    } catch (const std::exception& e) {
        SetFailureMessage(std::string("Could not initiate announce request: ") + e.what());
        SetStatus(TrackerState::Offline);
        EndAnnounce(call);
        return;
    }
    auto options = options_;
    // The answer to a stop is not read.
    options.ReadBody = repeat || call->parameters.ClientEvent != Common::TorrentEvent::Stopped;
    if (!repeat) {
        RaiseBeforeAnnounce();
    }
    auto self = std::static_pointer_cast<HTTPTracker>(shared_from_this());
    Net::HttpClient(pool_).Send(std::move(request), std::move(options),
                                [self, call, repeat](Net::HttpResponse response) {
                                    self->OnAnnounceResponse(call, repeat, std::move(response));
                                });
}

void HTTPTracker::OnAnnounceResponse(const std::shared_ptr<AnnounceCall>& call, bool repeat, Net::HttpResponse response) {
    if (!response.Succeeded()) {
        std::string message;
        TrackerState state;
        Fail(response, message, state);
        SetFailureMessage(std::move(message));
        SetStatus(state);
        EndAnnounce(call);
        return;
    }
    if (!response.IsSuccessStatus()) {
        SetFailureMessage(StatusText(response.Status));
        SetStatus(TrackerState::Offline);
        EndAnnounce(call);
        return;
    }
    if (!repeat) {
        SetFailureMessage({});
        SetWarningMessage({});
        if (call->parameters.ClientEvent == Common::TorrentEvent::Stopped) {
            SetStatus(TrackerState::Ok);
            EndAnnounce(call);
            return;
        }
    }
    try {
        const auto dict = DecodeResponse(response.Body);
        HandleAnnounce(*dict, call->peers);
    } catch (...) {
        SetFailureMessage(kInvalidResponse);
        SetStatus(TrackerState::InvalidResponse);
        EndAnnounce(call);
        return;
    }
    if (!repeat && !FailureMessage().empty() && call->peers.empty()) {
        // Refused without peers: once more at once, as the alternative client, and so from now on.
        SetFailureMessage({});
        SetWarningMessage({});
        useAltPeerId_.store(true);
        SendAnnounce(call, true);
        return;
    }
    SetStatus(TrackerState::Ok);
    EndAnnounce(call);
}

void HTTPTracker::EndAnnounce(const std::shared_ptr<AnnounceCall>& call) {
    const bool successful = FailureMessage().empty();
    RaiseAnnounceComplete(AnnounceResponseEventArgs(shared_from_this(), call->state, successful, std::move(call->peers)));
}

void HTTPTracker::Scrape(const ScrapeParameters& parameters, std::shared_ptr<TrackerConnectionID> state) {
    auto self = std::static_pointer_cast<HTTPTracker>(shared_from_this());
    if (!scrapeUrl_) {
        RaiseScrapeComplete(ScrapeResponseEventArgs(self, state, false));
        return;
    }
    std::string url = *scrapeUrl_;
    url += url.find('?') == std::string::npos ? "?info_hash=" : "&info_hash=";
    url += UriHelper::UrlEncode(std::span<const uint8_t>(parameters.InfoHash.Hash()));
    Net::HttpClient(pool_).Send(Get(std::move(url), VersionInfo::ClientVersion()), options_,
                                [self, state](Net::HttpResponse response) {
                                    self->OnScrapeResponse(state, std::move(response));
                                });
}

void HTTPTracker::OnScrapeResponse(const std::shared_ptr<TrackerConnectionID>& state, Net::HttpResponse response) {
    std::string message;
    if (!response.Succeeded()) {
        TrackerState ignored;
        Fail(response, message, ignored);
    } else if (!response.IsSuccessStatus()) {
        message = StatusText(response.Status);
    } else {
        try {
            const auto dict = DecodeResponse(response.Body);
            const auto files = dict->TryGetValue("files");
            if (!files) {
                message = "Response contained no data";
            } else {
                std::optional<int32_t> complete, downloaded, incomplete;
                for (const auto& [key, entry] : *Cast<BEncodedDictionary>(files)) {
                    for (const auto& [name, value] : *Cast<BEncodedDictionary>(entry)) {
                        const auto text = name.Text();
                        if (text == "complete") {
                            complete = Low32(*value);
                        } else if (text == "downloaded") {
                            downloaded = Low32(*value);
                        } else if (text == "incomplete") {
                            incomplete = Low32(*value);
                        }
                    }
                }
                if (complete) {
                    SetComplete(*complete);
                }
                if (downloaded) {
                    SetDownloaded(*downloaded);
                }
                if (incomplete) {
                    SetIncomplete(*incomplete);
                }
            }
        } catch (...) {
            message = kInvalidResponse;
        }
    }
    RaiseScrapeComplete(ScrapeResponseEventArgs(shared_from_this(), state, message.empty()));
}

}  // namespace Zelvano::Client::Tracker
