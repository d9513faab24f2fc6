// The HTTP tracker against a scripted tracker on 127.0.0.1: replies, failures and transport.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>

#include "engine/core/peers/Peer.h"
#include "engine/metainfo/UriHelper.h"
#include "engine/metainfo/VersionInfo.h"
#include "engine/tracker/HTTPTracker.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using namespace Zelvano::Client::Tracker;
using Rivulo::Testing::ScriptedHttpServer;
using Rivulo::Testing::TempDir;
using Zelvano::Common::TorrentEvent;
using Zelvano::Common::TrackerState;
using json = nlohmann::json;

namespace {

// Runs real announces and scrapes against a local server that replays scripted replies, then
// checks the outcome, the tracker's state and the requests the server recorded. A Driver
// subscribes to the tracker's events and turns each asynchronous completion into a blocking call
// that returns an Outcome. Replies to a path are used in order, and the tests rely on the last one
// being served again when requests outnumber them. Short timeouts keep the stalled cases quick,
// while the TLS test uses longer ones.
const std::string kPeerId = Zelvano::VersionInfo::ClientVersion() + "abcdefghijkl";

// A hash of twenty equal bytes 0xab makes its encoded form easy to predict. The user agent is set
// so that tests can tell when it is sent and when the alternative one replaces it.
AnnounceParameters Parameters(TorrentEvent event = TorrentEvent::None) {
    Zelvano::InfoHash::Bytes bytes{};
    bytes.fill(0xab);
    AnnounceParameters p(1, 2, 3, event, Zelvano::InfoHash(bytes), false, kPeerId, std::nullopt, 6881);
    p.UserAgent = "Rivulo/test";
    return p;
}

// Raw peer bytes are not valid UTF-8 and so cannot travel as a JSON string; the script carries
// them as hex under a marker key instead. Byte 0x1a becomes "1a".
json Hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, because a signed byte such as 0xe1 would be negative and index outside the digits.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xf];
    }
    return json{{"$hex", hex}};
}

// Two loopback peers, compact.
const std::string kTwoPeers("\x7f\x00\x00\x01\x1a\xe1\x7f\x00\x00\x01\x1a\xe2", 12);

// Limits one stalled request to 1.5 seconds, so the tests that wait for a timeout finish quickly.
Rivulo::Platform::Net::HttpOptions Short() {
    auto options = HTTPTracker::DefaultOptions();
    options.ConnectTimeout = 500ms;
    options.TotalTimeout = 1500ms;
    return options;
}

// Loading the system's trust store and the handshake take their time under sanitizers.
Rivulo::Platform::Net::HttpOptions Tls() {
    auto options = HTTPTracker::DefaultOptions();
    options.ConnectTimeout = 10s;
    options.TotalTimeout = 15s;
    return options;
}

// What a test keeps from a completion. Peers are copied as text, so nothing refers to the event
// arguments after the handler returns. A default Outcome is a failed one, which is also what a
// missing completion yields.
struct Outcome {
    bool successful = false;
    std::vector<std::string> peers;
};

// Runs one announce or scrape to its completion.
class Driver {
public:
    // The handlers capture this driver, so their ids are kept for removal in the destructor.
    // Announces and scrapes both end in Deliver; a scrape has no peers to pass on.
    explicit Driver(std::shared_ptr<HTTPTracker> tracker) : tracker_(std::move(tracker)) {
        before_ = tracker_->BeforeAnnounce.Add([this](Tracker&, const Zelvano::Client::EmptyEventArgs&) { ++befores; });
        announce_ = tracker_->AnnounceComplete.Add([this](Tracker&, const AnnounceResponseEventArgs& e) {
            Outcome outcome{e.Successful(), {}};
            for (const auto& peer : e.Peers()) {
                outcome.peers.push_back(peer->ToString());
            }
            Deliver(outcome);
        });
        scrape_ = tracker_->ScrapeComplete.Add(
            [this](Tracker&, const ScrapeResponseEventArgs& e) { Deliver(Outcome{e.Successful(), {}}); });
    }
    // The tracker is shared and can outlive the driver, as in the tests that inspect it
    // afterwards. Handlers left behind would then point to a destroyed object.
    ~Driver() {
        tracker_->BeforeAnnounce.Remove(before_);
        tracker_->AnnounceComplete.Remove(announce_);
        tracker_->ScrapeComplete.Remove(scrape_);
    }

    Outcome Announce(const AnnounceParameters& p) {
        // Armed before the request starts, since the completion may arrive before Announce
        // returns. Armed later, it would be counted but not delivered, and the wait would run out.
        auto future = Arm();
        tracker_->Announce(p, Id(p.ClientEvent));
        return Wait(future);
    }
    Outcome Scrape() {
        // Shares the single pending promise with Announce, so a driver can follow only one request
        // at a time.
        auto future = Arm();
        tracker_->Scrape(ScrapeParameters{Parameters().InfoHash}, Id(TorrentEvent::None));
        return Wait(future);
    }

    // Atomic because handlers may run on another thread than the test that reads the counters.
    std::atomic<int> befores{0};
    // Counts completions even when none is awaited, so a test can detect that one announce
    // completed twice.
    std::atomic<int> completions{0};

private:
    // A promise serves one result, so each request gets a new one. Replacing it and setting the
    // flag under one lock keeps Deliver from seeing half of the change.
    std::future<Outcome> Arm() {
        std::lock_guard lock(mutex_);
        pending_ = std::promise<Outcome>();
        armed_ = true;
        return pending_.get_future();
    }
    std::shared_ptr<TrackerConnectionID> Id(TorrentEvent event) {
        // A new id per request, naming the same event as the parameters, with its wait handle not
        // yet set.
        return std::make_shared<TrackerConnectionID>(tracker_, event,
                                                     std::make_shared<Zelvano::Common::ManualResetEvent>(false));
    }
    Outcome Wait(std::future<Outcome>& future) {
        // Longer than the 15 seconds of the TLS options, so a request's own timeout is reported
        // first and this one signals a completion that never came.
        if (future.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return {};
        }
        return future.get();
    }
    // The promise leaves the driver before it is set: the waiting test may end the driver at once.
    void Deliver(const Outcome& outcome) {
        ++completions;
        std::optional<std::promise<Outcome>> ready;
        {
            std::lock_guard lock(mutex_);
            // Only the first completion after arming takes the promise. Without the flag, a second
            // one would set a promise that was moved away, which throws.
            if (armed_) {
                armed_ = false;
                ready.emplace(std::move(pending_));
            }
        }
        if (ready) {
            ready->set_value(outcome);
        }
    }

    std::shared_ptr<HTTPTracker> tracker_;
    uint64_t before_ = 0, announce_ = 0, scrape_ = 0;
    // Guards pending_ and armed_, which are touched by both the test and the completion handler.
    std::mutex mutex_;
    std::promise<Outcome> pending_;
    bool armed_ = false;
};

// Looks up a parameter in the recorded query without decoding it, so tests compare the bytes as
// sent. For "port" in key=ab&port=1 the first piece ends at 6, the search resumes at 7 and the
// result is "1". The first match wins, and the name is compared with its case.
std::string Param(const json& request, const std::string& name) {
    const std::string query = request["query"];
    size_t start = 0;
    // Equality is allowed so that a query ending in '&', or an empty one, yields one empty piece
    // and then leaves through the break.
    while (start <= query.size()) {
        const auto end = query.find('&', start);
        const auto piece = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.rfind(name + "=", 0) == 0) {
            return piece.substr(name.size() + 1);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // Differs from an empty string, which is the result for a parameter sent as "name=".
    return "<absent>";
}

class HttpTrackerReplies : public ::testing::Test {
protected:
    std::shared_ptr<HTTPTracker> Make(const std::string& path, Rivulo::Platform::Net::HttpOptions options = Short()) {
        return std::make_shared<HTTPTracker>(server.Url(path), std::move(options));
    }

    // Must be declared before the server, whose constructor uses its path. Members are destroyed
    // in reverse, so the directory also outlives the server.
    TempDir dir;
    ScriptedHttpServer server{dir.Path(), json::object()};
};

}  // namespace

TEST_F(HttpTrackerReplies, PeersOfEveryFormArriveAndTheRequestCarriesTheParameters) {
    std::string six(36, '\0');
    // Builds ::1 twice in the 18-byte compact form, with ports 0x1b58 = 7000 and 0x1b59 = 7001.
    six[15] = 1, six[16] = 0x1b, six[17] = 0x58, six[33] = 1, six[34] = 0x1b, six[35] = 0x59;
    // Two replies for one path: the first announce gets both compact lists, the second gets
    // dictionary peers in a chunked body.
    server.SetScript({{"/announce",
                       {{{"body", {{"peers", Hex(kTwoPeers)}, {"peers6", Hex(six)}, {"interval", 900}, {"complete", 4}}}},
                        {{"body", {{"peers", {{{"ip", "127.0.0.1"}, {"port", 7100}}, {{"ip", "::1"}, {"port", 7101}}}}}},
                         {"chunked", true}}}}});
    auto tracker = Make("/announce");
    Driver driver(tracker);
    auto outcome = driver.Announce(Parameters(TorrentEvent::Started));
    EXPECT_TRUE(outcome.successful) << tracker->FailureMessage();
    // Peers from "peers" come before those from "peers6".
    EXPECT_EQ(outcome.peers, (std::vector<std::string>{"tcp://127.0.0.1:6881", "tcp://127.0.0.1:6882",
                                                       "tcp://[0:0:0:0:0:0:0:1]:7000/", "tcp://[0:0:0:0:0:0:0:1]:7001/"}));
    EXPECT_EQ(tracker->Status(), TrackerState::Ok);
    EXPECT_EQ(tracker->UpdateInterval(), 15min);
    EXPECT_EQ(tracker->Complete(), 4);
    // Raised once per announce, before the outcome arrives.
    EXPECT_EQ(driver.befores.load(), 1);

    const auto requests = server.Requests("/announce");
    ASSERT_EQ(requests.size(), 1u);
    std::string hash;
    for (int i = 0; i < 20; ++i) {
        hash += "%ab";
    }
    EXPECT_EQ(Param(requests[0], "info_hash"), hash);
    EXPECT_EQ(Param(requests[0], "peer_id"), kPeerId);
    EXPECT_EQ(Param(requests[0], "event"), "started");
    EXPECT_EQ(Param(requests[0], "key"), tracker->Key());
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Rivulo/test");
    EXPECT_EQ(requests[0]["headers"]["Connection"], "Close");

    // A chunked body of dictionary peers.
    outcome = driver.Announce(Parameters());
    EXPECT_TRUE(outcome.successful) << tracker->FailureMessage();
    // An IPv6 address from a dictionary keeps the text the tracker sent, while the compact form
    // above is written out in full with a trailing slash.
    EXPECT_EQ(outcome.peers, (std::vector<std::string>{"tcp://127.0.0.1:7100", "tcp://[::1]:7101"}));
}

TEST_F(HttpTrackerReplies, AFailureReasonWithPeersIsUnsuccessful) {
    // The peers decide how this reply is treated. They are still delivered and the status stays
    // Ok, though the announce counts as unsuccessful; because peers came, there is no second
    // request under the alternative identity.
    server.SetScript({{"/announce", {{{"body", {{"failure reason", "not registered"}, {"peers", Hex(kTwoPeers)}}}}}}});
    auto tracker = Make("/announce");
    Driver driver(tracker);
    const auto outcome = driver.Announce(Parameters());
    EXPECT_FALSE(outcome.successful);
    EXPECT_EQ(outcome.peers.size(), 2u);
    EXPECT_EQ(tracker->FailureMessage(), "not registered");
    EXPECT_EQ(tracker->Status(), TrackerState::Ok);
    EXPECT_EQ(server.Requests("/announce").size(), 1u);
    EXPECT_FALSE(tracker->UsesAltPeerId());
}

TEST_F(HttpTrackerReplies, AFailureReasonWithoutPeersIsAskedOnceMoreAsTheAlternativeClient) {
    // The first reply has a failure reason and no peers, which triggers the retry; the second
    // accepts the alternative client.
    server.SetScript({{"/announce",
                       {{{"body", {{"failure reason", "client banned"}}}},
                        {{"body", {{"peers", Hex(kTwoPeers)}, {"warning message", "be nice"}, {"tracker id", "T1"}}}}}}});
    auto tracker = Make("/announce");
    Driver driver(tracker);
    auto outcome = driver.Announce(Parameters(TorrentEvent::Started));
    EXPECT_TRUE(outcome.successful) << tracker->FailureMessage();
    EXPECT_EQ(outcome.peers.size(), 2u);
    EXPECT_EQ(tracker->WarningMessage(), "be nice");
    EXPECT_EQ(tracker->TrackerId(), "T1");
    EXPECT_TRUE(tracker->UsesAltPeerId());
    // The retry belongs to the same announce, so the event is raised once although two requests
    // reach the server.
    EXPECT_EQ(driver.befores.load(), 1);

    auto requests = server.Requests("/announce");
    ASSERT_EQ(requests.size(), 2u);
    const std::string alt = Parameters().AltPeerId();
    EXPECT_EQ(Param(requests[0], "peer_id"), kPeerId);
    EXPECT_EQ(Param(requests[1], "peer_id"), alt);
    // The alternative user agent replaces the one from the parameters, together with the peer id;
    // a tracker that filters clients may look at either.
    EXPECT_EQ(requests[1]["headers"]["User-Agent"], std::string(Zelvano::VersionInfo::AltUserAgent));

    // From now on the alternative identity, and the tracker id goes back.
    outcome = driver.Announce(Parameters());
    EXPECT_TRUE(outcome.successful);
    requests = server.Requests("/announce");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Param(requests[2], "peer_id"), alt);
    EXPECT_EQ(Param(requests[2], "trackerid"), "T1");
    EXPECT_EQ(requests[2]["headers"]["User-Agent"], std::string(Zelvano::VersionInfo::AltUserAgent));
}

TEST_F(HttpTrackerReplies, FailedStatusesFailTheAnnounce) {
    // For /refused the first reply causes the retry and the retry then meets a 404. The other
    // paths fail at once on their status.
    server.SetScript({{"/refused", {{{"body", {{"failure reason", "no"}}}}, {{"status", 404}, {"raw", "gone"}}}},
                      {"/500", {{{"status", 500}, {"raw", "oops"}}}},
                      {"/503", {{{"status", 503}}}},
                      {"/418", {{{"status", 418}}}}});
    auto refused = Make("/refused");
    {
        Driver driver(refused);
        const auto outcome = driver.Announce(Parameters());
        EXPECT_FALSE(outcome.successful);
        EXPECT_TRUE(outcome.peers.empty());
        // The message of the last request wins: the earlier reason "no" is replaced by the status
        // text.
        EXPECT_EQ(refused->FailureMessage(), "HTTP response code = NotFound");
        EXPECT_EQ(refused->Status(), TrackerState::Offline);
        EXPECT_EQ(server.Requests("/refused").size(), 2u);
        // Two requests still give the caller a single completion.
        EXPECT_EQ(driver.completions.load(), 1);
    }
    // Statuses with a known name are reported by name; 418 has none here and appears as its
    // number.
    for (const auto& [path, text] : {std::pair{"/500", "HTTP response code = InternalServerError"},
                                     std::pair{"/503", "HTTP response code = ServiceUnavailable"},
                                     std::pair{"/418", "HTTP response code = 418"}}) {
        auto tracker = Make(path);
        Driver driver(tracker);
        EXPECT_FALSE(driver.Announce(Parameters()).successful) << path;
        EXPECT_EQ(tracker->FailureMessage(), text);
        EXPECT_EQ(tracker->Status(), TrackerState::Offline);
    }
}

TEST_F(HttpTrackerReplies, UnusableBodiesLeaveTheTrackerAsItWas) {
    // The first reply sets a known state of 30 minutes and 9 complete. The next three fail in
    // different ways: a value that is no number, valid bencoding that is not a dictionary, and
    // text that is not bencoded.
    server.SetScript({{"/announce",
                       {{{"body", {{"interval", 1800}, {"complete", 9}}}},
                        {{"body", {{"interval", "abc"}, {"complete", 1}, {"warning message", "w"}}}},
                        {{"raw", "l4:spame"}},
                        {{"raw", "<html>not bencoded</html>"}}}}});
    auto tracker = Make("/announce");
    Driver driver(tracker);
    ASSERT_TRUE(driver.Announce(Parameters()).successful);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(driver.Announce(Parameters()).successful) << i;
        // The status and failure message do change on a bad body; what must survive is the data
        // from the last good reply. The warning stays empty although the first bad reply carries
        // one, since a reply is applied whole or not at all.
        EXPECT_EQ(tracker->Status(), TrackerState::InvalidResponse) << i;
        EXPECT_EQ(tracker->FailureMessage(), "The tracker returned an invalid or incomplete response") << i;
        EXPECT_EQ(tracker->UpdateInterval(), 30min) << i;
        EXPECT_EQ(tracker->Complete(), 9) << i;
        EXPECT_EQ(tracker->WarningMessage(), "") << i;
    }
}

TEST_F(HttpTrackerReplies, AStopDoesNotReadTheBody) {
    // The dictionary is never closed and the server stalls in the middle of the body, so an
    // announce that waited for it could only time out.
    server.SetScript({{"/announce", {{{"raw", "d8:intervali60e"}, {"stall", "mid_body"}}}}});
    auto tracker = Make("/announce");
    Driver driver(tracker);
    const auto outcome = driver.Announce(Parameters(TorrentEvent::Stopped));
    // For a stop, the response status is enough to succeed.
    EXPECT_TRUE(outcome.successful) << tracker->FailureMessage();
    EXPECT_TRUE(outcome.peers.empty());
    EXPECT_EQ(tracker->Status(), TrackerState::Ok);
    // The same answer to another event is read, and stalls.
    EXPECT_FALSE(driver.Announce(Parameters()).successful);
    EXPECT_EQ(tracker->FailureMessage(), "The tracker could not be contacted");
    EXPECT_EQ(tracker->Status(), TrackerState::Offline);
}

TEST_F(HttpTrackerReplies, ScrapesTakeTheCountsOfTheLastEntry) {
    // Neither key is the hash that was asked for, so the counts are not chosen by hash. 4294967302
    // is 2^32 + 6 and comes out as 6, since only the low 32 bits are kept; the later replies lack
    // the files entry or fail by status.
    server.SetScript({{"/scrape",
                       {{{"body", {{"files", {{"aaaaaaaaaaaaaaaaaaaa", {{"complete", 1}, {"downloaded", 2}, {"incomplete", 3}}},
                                              {"bbbbbbbbbbbbbbbbbbbb", {{"complete", 4}, {"downloaded", 5}, {"incomplete", 4294967302LL}}}}}}}},
                        {{"body", {{"nothing", 1}}}},
                        {{"status", 404}}}}});
    // Created with the announce path; the tracker derives /scrape from it.
    auto tracker = Make("/announce");
    ASSERT_TRUE(tracker->ScrapeUri());
    Driver driver(tracker);
    EXPECT_TRUE(driver.Scrape().successful);
    EXPECT_EQ(tracker->Complete(), 4);
    EXPECT_EQ(tracker->Downloaded(), 5);
    EXPECT_EQ(tracker->Incomplete(), 6);
    EXPECT_FALSE(driver.Scrape().successful);
    EXPECT_FALSE(driver.Scrape().successful);
    // A failed scrape is visible only in its outcome: it touches neither the announce status nor
    // the failure message.
    EXPECT_EQ(tracker->Status(), TrackerState::Unknown);
    EXPECT_EQ(tracker->FailureMessage(), "");
    const auto requests = server.Requests("/scrape");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["query"], "info_hash=" + Zelvano::UriHelper::UrlEncode(std::span<const uint8_t>(Parameters().InfoHash.Hash())));
    // A scrape sends the client version as its user agent; ScrapeParameters is given only the
    // hash.
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], Zelvano::VersionInfo::ClientVersion());
}

TEST_F(HttpTrackerReplies, TransportFailuresAreReported) {
    json script{{"/moved", {{{"status", 302}, {"location", "/real?x=1"}}}},
                {"/real", {{{"body", {{"peers", Hex(kTwoPeers)}}}}}},
                {"/silent", {{{"stall", "accept"}}}},
                {"/stall", {{{"raw", "d8:intervali60e"}, {"stall", "mid_body"}}}},
                {"/huge", {{{"huge", 64 << 20}}}}};
    // Builds a chain in which /r6 leads to /r5 and so on down to /r0, so reaching the end from /r6
    // takes six redirects.
    for (int i = 1; i <= 6; ++i) {
        script["/r" + std::to_string(i)] = {{{"status", 302}, {"location", "/r" + std::to_string(i - 1)}}};
    }
    // An ordinary answer, so that the failure of /r6 can only come from the length of the chain.
    script["/r0"] = {{{"body", json::object()}}};
    server.SetScript(script);

    {
        auto tracker = Make("/moved");
        Driver driver(tracker);
        const auto outcome = driver.Announce(Parameters());
        EXPECT_TRUE(outcome.successful) << tracker->FailureMessage();
        EXPECT_EQ(outcome.peers.size(), 2u);
        const auto real = server.Requests("/real");
        ASSERT_EQ(real.size(), 1u);
        // The redirect target is used as given. The announce parameters are not added to it again.
        EXPECT_EQ(real[0]["query"], "x=1");
    }
    const auto start = std::chrono::steady_clock::now();
    // Three transport failures with one message: too many redirects, a server that sends no
    // answer, and a body that stops halfway.
    for (const char* path : {"/r6", "/silent", "/stall"}) {
        auto tracker = Make(path);
        Driver driver(tracker);
        EXPECT_FALSE(driver.Announce(Parameters()).successful) << path;
        EXPECT_EQ(tracker->FailureMessage(), "The tracker could not be contacted") << path;
        EXPECT_EQ(tracker->Status(), TrackerState::Offline) << path;
    }
    // One total timeout is 1.5 seconds, so the two stalls fit well inside this bound; a longer
    // wait would mean the options were not applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // The client gave up before following the last redirect.
    EXPECT_TRUE(server.Requests("/r0").empty());
    {
        auto tracker = Make("/huge");
        Driver driver(tracker);
        EXPECT_FALSE(driver.Announce(Parameters()).successful);
        // Exceeding the size limit is treated as a bad response, although the server was reached
        // and was still sending.
        EXPECT_EQ(tracker->FailureMessage(), "The tracker returned an invalid or incomplete response");
        EXPECT_EQ(tracker->Status(), TrackerState::InvalidResponse);
        // The server may write its log entry after the client has completed, so the test waits for
        // it instead of reading the log at once.
        const auto end = server.WaitForLog([](const json& e) { return e.value("event", "") == "huge"; }, 20s);
        ASSERT_TRUE(end);
        EXPECT_FALSE((*end)["all"].get<bool>());
        // Of the 64 MiB offered, less than 16 MiB was sent, which shows that the client stopped
        // reading. The bound leaves room for data that was sent into socket buffers but not read.
        EXPECT_LT((*end)["sent"].get<int64_t>(), 16 << 20);
    }
}

TEST(HttpTrackerTls, TrustsOnlyTheTrustedCertificateAndNeverRedirectsToHttp) {
    TempDir dir;
    // Each server gets its own directory, so their files do not mix.
    TempDir plainDir;
    const auto certificate = Rivulo::Testing::MakeCertificate(dir.Path(), "127.0.0.1");
    // Created first because the secure server's script contains its address. It would answer with
    // peers, so a redirect that was followed would turn into a successful announce.
    ScriptedHttpServer plain(plainDir.Path(), json{{"/announce", {{{"body", {{"peers", Hex(kTwoPeers)}}}}}}});
    ScriptedHttpServer secure(dir.Path(),
                              json{{"/announce", {{{"body", {{"peers", Hex(kTwoPeers)}}}}}},
                                   {"/down", {{{"status", 301}, {"location", plain.Url("/announce")}}}}},
                              certificate);
    {
        // The default options do not know the freshly made certificate, so the handshake fails
        // before a reply can be read.
        auto tracker = std::make_shared<HTTPTracker>(secure.Url("/announce"), Tls());
        Driver driver(tracker);
        EXPECT_FALSE(driver.Announce(Parameters()).successful);
        EXPECT_EQ(tracker->FailureMessage(), "The tracker could not be contacted");
        EXPECT_EQ(tracker->Status(), TrackerState::Offline);
    }
    auto trusting = Tls();
    // Naming the certificate as the CA file is the only difference from the failing case, which
    // ties the result to trust alone.
    trusting.CaFile = certificate.Certificate.string();
    {
        auto tracker = std::make_shared<HTTPTracker>(secure.Url("/announce"), trusting);
        Driver driver(tracker);
        const auto outcome = driver.Announce(Parameters());
        EXPECT_TRUE(outcome.successful) << tracker->FailureMessage();
        EXPECT_EQ(outcome.peers.size(), 2u);
    }
    {
        auto tracker = std::make_shared<HTTPTracker>(secure.Url("/down"), trusting);
        Driver driver(tracker);
        EXPECT_FALSE(driver.Announce(Parameters()).successful);
        EXPECT_EQ(tracker->FailureMessage(), "The tracker could not be contacted");
        // The failure alone could have other causes; the empty request list proves that the plain
        // server was not contacted.
        EXPECT_TRUE(plain.Requests("/announce").empty());
    }
}
