// The HTTP client against a scripted server on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/net/HttpClient.h"
#include "platform/net/TcpListener.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using namespace Rivulo::Platform::Net;
using Rivulo::Testing::ScriptedHttpServer;
using Rivulo::Testing::TempDir;
using json = nlohmann::json;

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Turns the asynchronous Send into a blocking call: the handler runs on an I/O thread of the
// shared pool and fills a promise, and the test thread waits on its future. The handler refers to
// locals of this function, so the function must not return before the handler has run.
HttpResponse Fetch(HttpRequest request, HttpOptions options = {}) {
    std::promise<HttpResponse> done;
    auto future = done.get_future();
    HttpClient client;
    auto operation = client.Send(std::move(request), std::move(options), [&](HttpResponse response) {
        EXPECT_TRUE(IoThreadPool::Shared().IsIoThread());
        done.set_value(std::move(response));
    });
    // The 20 s lie above the longest total deadline set in this file (15 s in Tls), so with those
    // options the client's own timeout is reported first and this branch means that a completion
    // got lost.
    if (future.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        // Cancelling makes the pending request complete, so the get below still receives a
        // response and the handler no longer needs the promise once this function returns.
        operation->Cancel();
    }
    return future.get();
}

HttpResponse Get(const std::string& url, HttpOptions options = {}) {
    HttpRequest request;
    request.Url = url;
    return Fetch(std::move(request), std::move(options));
}

// For requests that are expected to fail or to run into a deadline: such a request costs a test at
// most about 1.5 s.
HttpOptions Short() {
    HttpOptions options;
    options.ConnectTimeout = 500ms;
    options.TotalTimeout = 1500ms;
    return options;
}

// Loading the system's trust store and the handshake take their time under sanitizers.
HttpOptions Tls() {
    HttpOptions options;
    options.ConnectTimeout = 10s;
    options.TotalTimeout = 15s;
    return options;
}

}  // namespace

TEST(HttpClient, GetsAndPostsWithTheCallersHeadersAndNoAcceptEncoding) {
    TempDir dir;
    ScriptedHttpServer server(dir.Path(), json{{"/get", {{{"raw", "hello"}, {"headers", {{"X-Answer", "42"}}}}}},
                                               {"/post", {{{"raw", "posted"}}}}});
    HttpRequest get;
    // The query holds an escape on purpose: the server has to log it as written, which shows that
    // the client neither decodes nor re-encodes it.
    get.Url = server.Url("/get?a=1&b=%20");
    get.Headers = {{"User-Agent", "RivuloTest/1"}, {"Connection", "Close"}};
    const auto response = Fetch(get);
    ASSERT_TRUE(response.Succeeded()) << response.Message;
    EXPECT_EQ(response.Status, 200);
    EXPECT_TRUE(response.IsSuccessStatus());
    EXPECT_EQ(Text(response.Body), "hello");
    // The script spells the header X-Answer; finding it in lower case shows that the lookup
    // ignores case.
    EXPECT_EQ(response.Header("x-answer"), "42");
    const auto logged = server.Requests("/get");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["method"], "GET");
    EXPECT_EQ(logged[0]["query"], "a=1&b=%20");
    EXPECT_EQ(logged[0]["headers"]["User-Agent"], "RivuloTest/1");
    EXPECT_EQ(logged[0]["headers"]["Connection"], "Close");
    // The server listens on a port of its own choice, not on 80, so Host has to carry the port as
    // well.
    EXPECT_EQ(logged[0]["headers"]["Host"], "127.0.0.1:" + std::to_string(server.Port()));
    // Without this header the server is not invited to compress, so the body can be compared byte
    // for byte with what was scripted.
    EXPECT_FALSE(logged[0]["headers"].contains("Accept-Encoding"));

    HttpRequest post;
    post.Method = HttpMethod::Post;
    post.Url = server.Url("/post");
    post.Body = {'a', '=', 'b'};
    const auto posted = Fetch(post);
    ASSERT_TRUE(posted.Succeeded()) << posted.Message;
    EXPECT_EQ(Text(posted.Body), "posted");
    const auto postLog = server.Requests("/post");
    ASSERT_EQ(postLog.size(), 1u);
    EXPECT_EQ(postLog[0]["method"], "POST");
    EXPECT_EQ(postLog[0]["body"], "a=b");
}

// Chunk framing must be gone from the body. The second half separates two questions: Succeeded
// says that the exchange was completed, IsSuccessStatus judges the status, so a 404 is a completed
// exchange that keeps its body.
TEST(HttpClient, DecodesChunkedBodiesAndReportsStatuses) {
    TempDir dir;
    ScriptedHttpServer server(dir.Path(), json{{"/chunked", {{{"raw", "a body in several chunks"}, {"chunked", true}}}},
                                               {"/missing", {{{"status", 404}, {"raw", "gone"}}}}});
    const auto chunked = Get(server.Url("/chunked"));
    ASSERT_TRUE(chunked.Succeeded()) << chunked.Message;
    EXPECT_EQ(Text(chunked.Body), "a body in several chunks");
    const auto missing = Get(server.Url("/missing"));
    ASSERT_TRUE(missing.Succeeded()) << missing.Message;
    EXPECT_EQ(missing.Status, 404);
    EXPECT_FALSE(missing.IsSuccessStatus());
    EXPECT_EQ(Text(missing.Body), "gone");
}

TEST(HttpClient, FollowsRedirectsUpToTheLimit) {
    TempDir dir;
    json script;
    // A location without a leading slash is resolved against the request's path: /start and
    // next?x=1 give /next?x=1, the address the final response reports in Url.
    script["/start"] = {{{"status", 302}, {"location", "next?x=1"}}};
    script["/next"] = {{{"raw", "arrived"}}};
    // A chain of six: /r6 -> /r5 -> ... -> /r0.
    for (int i = 1; i <= 6; ++i) {
        // Odd steps answer 301 and even ones 307, so the chain from /r6 goes 307, 301, 307 and so
        // on; both kinds have to count towards the same limit.
        script["/r" + std::to_string(i)] = {{{"status", i % 2 ? 301 : 307}, {"location", "/r" + std::to_string(i - 1)}}};
    }
    script["/r0"] = {{{"raw", "end"}}};
    script["/see-other"] = {{{"status", 303}, {"location", "/next"}}};
    ScriptedHttpServer server(dir.Path(), script);

    const auto followed = Get(server.Url("/start"));
    ASSERT_TRUE(followed.Succeeded()) << followed.Message;
    EXPECT_EQ(Text(followed.Body), "arrived");
    EXPECT_EQ(followed.Url, server.Url("/next?x=1"));

    // /r5 needs five redirects to reach /r0 and passes; /r6 needs six and fails, so the default
    // limit is exactly five. Status 0 on the failure shows that the last redirect's own status is
    // not handed out as a result.
    const auto five = Get(server.Url("/r5"));
    ASSERT_TRUE(five.Succeeded()) << five.Message;
    EXPECT_EQ(Text(five.Body), "end");
    const auto six = Get(server.Url("/r6"));
    EXPECT_EQ(six.Error, HttpError::TooManyRedirects);
    EXPECT_EQ(six.Status, 0);

    HttpRequest post;
    post.Method = HttpMethod::Post;
    post.Url = server.Url("/see-other");
    post.Body = {'x'};
    ASSERT_TRUE(Fetch(post).Succeeded());
    // The log for /next already holds the GET that came from /start, so only its last entry
    // belongs to the POST. After a 303 the method must have changed to GET.
    const auto next = server.Requests("/next");
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back()["method"], "GET");
}

// A redirect from https to http is refused by default, one from http to https is followed unless
// HttpOnlyRedirects is set. The order of construction matters: a server's port is known only once
// it exists, so plain comes before secure, and secure before upgrade, whose scripts contain their
// URLs.
TEST(HttpClient, RefusesRedirectsToWeakerSchemes) {
    TempDir dir;
    const auto certificate = Rivulo::Testing::MakeCertificate(dir.Path(), "127.0.0.1");
    TempDir plainDir;
    ScriptedHttpServer plain(plainDir.Path(), json{{"/p", {{{"raw", "plain"}}}}});
    TempDir tlsDir;
    ScriptedHttpServer secure(tlsDir.Path(),
                              json{{"/down", {{{"status", 302}, {"location", plain.Url("/p")}}}},
                                   {"/same", {{{"status", 302}, {"location", "/ok"}}}},
                                   {"/ok", {{{"raw", "secure"}}}}},
                              certificate);
    HttpOptions options;
    // With the server's certificate accepted, the handshake succeeds and a failure below can only
    // come from the redirect rule.
    options.CaFile = certificate.Certificate.string();
    const auto downgraded = Get(secure.Url("/down"), options);
    EXPECT_EQ(downgraded.Error, HttpError::RedirectRefused);
    // The error alone would not show when the client stopped; the empty log shows that no request
    // for /p was made.
    EXPECT_TRUE(plain.Requests("/p").empty());
    const auto same = Get(secure.Url("/same"), options);
    ASSERT_TRUE(same.Succeeded()) << same.Message;
    EXPECT_EQ(Text(same.Body), "secure");

    TempDir up;
    ScriptedHttpServer upgrade(up.Path(), json{{"/up", {{{"status", 302}, {"location", secure.Url("/ok")}}}}});
    auto httpOnly = options;
    // This option refuses even the step up to https, which the same request without it is allowed
    // to take.
    httpOnly.HttpOnlyRedirects = true;
    EXPECT_EQ(Get(upgrade.Url("/up"), httpOnly).Error, HttpError::RedirectRefused);
    const auto allowed = Get(upgrade.Url("/up"), options);
    ASSERT_TRUE(allowed.Succeeded()) << allowed.Message;
    EXPECT_EQ(Text(allowed.Body), "secure");
}

TEST(HttpClient, DeadlinesEndSilentAndStallingServers) {
    TempDir dir;
    ScriptedHttpServer server(dir.Path(), json{{"/silent", {{{"stall", "accept"}}}},
                                               {"/stall", {{{"raw", "half of it"}, {"stall", "mid_body"}}}}});
    const auto start = std::chrono::steady_clock::now();
    const auto silent = Get(server.Url("/silent"), Short());
    // The server accepts and says nothing, so no status was received and it stays 0. The stalled
    // body below fails after its headers: status 200 is kept, but the half that arrived is not
    // handed out.
    EXPECT_EQ(silent.Error, HttpError::Timeout);
    EXPECT_EQ(silent.Status, 0);
    const auto stalled = Get(server.Url("/stall"), Short());
    EXPECT_EQ(stalled.Error, HttpError::Timeout);
    EXPECT_EQ(stalled.Status, 200);
    EXPECT_TRUE(stalled.Body.empty());
    // Two requests of at most 1.5 s each make about 3 s; the rest is slack for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // Without a total deadline, the progress deadline ends a stall.
    HttpOptions progress;
    // The total deadline has to go, otherwise it could end the request as well and the result
    // would not show which of the two had fired.
    progress.TotalTimeout.reset();
    progress.ProgressTimeout = 300ms;
    EXPECT_EQ(Get(server.Url("/stall"), progress).Error, HttpError::Timeout);

    // Headers without reading the body: the stall does not matter.
    auto headersOnly = Short();
    headersOnly.ReadBody = false;
    const auto headers = Get(server.Url("/stall"), headersOnly);
    ASSERT_TRUE(headers.Succeeded()) << headers.Message;
    EXPECT_EQ(headers.Status, 200);
}

TEST(HttpClient, CutsOffBodiesOverTheCap) {
    TempDir dir;
    ScriptedHttpServer server(dir.Path(), json{{"/huge", {{{"huge", 64 << 20}}}},
                                               {"/long", {{{"raw", std::string(2000, 'y')}}}}});
    // No cap is set here, so the default one has to stop the 64 MiB body (64 << 20 bytes).
    const auto huge = Get(server.Url("/huge"));
    EXPECT_EQ(huge.Error, HttpError::BodyTooLarge);
    EXPECT_TRUE(huge.Body.empty());
    // The server logs the end of its sending on its own time, possibly after the client has
    // completed, hence the wait. The entry must say that not everything went out and that less
    // than 16 MiB did: the client hung up instead of draining the rest.
    const auto end = server.WaitForLog([](const json& e) { return e.value("event", "") == "huge"; }, 20s);
    ASSERT_TRUE(end);
    EXPECT_FALSE((*end)["all"].get<bool>());
    EXPECT_LT((*end)["sent"].get<int64_t>(), 16 << 20);

    HttpOptions small;
    // The body has 2000 bytes. A cap of 1000 fails and a cap of 2000 passes, so a body exactly as
    // long as the cap is still accepted.
    small.MaxBodySize = 1000;
    EXPECT_EQ(Get(server.Url("/long"), small).Error, HttpError::BodyTooLarge);
    small.MaxBodySize = 2000;
    EXPECT_TRUE(Get(server.Url("/long"), small).Succeeded());
}

// Takes the two checks of a TLS peer apart. The first request fails because the issuer is unknown,
// the last one because the certificate is accepted but names another address; the one between them
// passes both.
TEST(HttpClient, ChecksTheCertificateAndItsAddress) {
    TempDir dir;
    const auto right = Rivulo::Testing::MakeCertificate(dir.Path(), "127.0.0.1", "right");
    const auto wrong = Rivulo::Testing::MakeCertificate(dir.Path(), "127.0.0.2", "wrong");
    TempDir a;
    TempDir b;
    ScriptedHttpServer good(a.Path(), json{{"/x", {{{"raw", "trusted"}}}}}, right);
    ScriptedHttpServer misnamed(b.Path(), json{{"/x", {{{"raw", "misnamed"}}}}}, wrong);

    const auto untrusted = Get(good.Url("/x"), Tls());
    EXPECT_EQ(untrusted.Error, HttpError::Tls) << untrusted.Message;
    HttpOptions trusting = Tls();
    trusting.CaFile = right.Certificate.string();
    const auto trusted = Get(good.Url("/x"), trusting);
    ASSERT_TRUE(trusted.Succeeded()) << trusted.Message;
    EXPECT_EQ(Text(trusted.Body), "trusted");

    HttpOptions trustingWrong = Tls();
    // Accepting this very certificate removes the unknown issuer as a cause, so the mismatch of
    // the address is the only reason left to fail.
    trustingWrong.CaFile = wrong.Certificate.string();
    const auto mismatch = Get(misnamed.Url("/x"), trustingWrong);
    EXPECT_EQ(mismatch.Error, HttpError::Tls) << mismatch.Message;
    // The client has to give up during the handshake, before the request with its headers goes
    // out.
    EXPECT_TRUE(misnamed.Requests("/x").empty());
}

TEST(HttpClient, ReportsUnusableRequestsAndRefusedConnections) {
    // The scheme is rejected before any connection is tried; an attempt on port 1 would show up as
    // Connect instead.
    EXPECT_EQ(Get("udp://127.0.0.1:1/announce").Error, HttpError::InvalidUrl);
    HttpRequest injected;
    injected.Url = "http://127.0.0.1:1/";
    // A line break inside a value would start a second header on the wire. The client refuses the
    // whole request and reports it as InvalidUrl, although the URL itself is fine.
    injected.Headers = {{"User-Agent", "a\r\nX-Evil: 1"}};
    EXPECT_EQ(Fetch(injected).Error, HttpError::InvalidUrl);

    // A port that was bound a moment ago and is closed now.
    uint16_t port = 0;
    {
        auto listener = TcpListener::Create();
        ASSERT_FALSE(listener->Listen("127.0.0.1", 0));
        // The port has to be read before Close, since a closed listener no longer has one.
        // Afterwards nobody listens there and the connect is refused.
        port = listener->LocalPort();
        listener->Close();
    }
    const auto refused = Get("http://127.0.0.1:" + std::to_string(port) + "/", Short());
    EXPECT_EQ(refused.Error, HttpError::Connect) << refused.Message;
}

TEST(HttpClient, CancelEndsTheRequestOnce) {
    TempDir dir;
    ScriptedHttpServer server(dir.Path(), json{{"/silent", {{{"stall", "accept"}}}}});
    std::promise<HttpResponse> done;
    std::atomic<int> calls{0};
    HttpClient client;
    HttpRequest request;
    request.Url = server.Url("/silent");
    auto operation = client.Send(request, {}, [&](HttpResponse response) {
        // A promise can be set only once and would throw on a second completion. The counter lets
        // a second one pass quietly, so that the final check reports it.
        if (calls++ == 0) {
            done.set_value(std::move(response));
        }
    });
    // Waits until the server has logged the request, so that the cancel meets one in flight and
    // not one that has yet to connect.
    ASSERT_TRUE(server.WaitForLog([](const json& e) { return e.value("path", "") == "/silent"; }, 10s));
    operation->Cancel();
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get().Error, HttpError::Aborted);
    // Cancelling a finished request must do nothing; the count below would show a second
    // completion.
    operation->Cancel();
    EXPECT_EQ(calls.load(), 1);
}

namespace {

// Opens the URL and reads its body in reads of `step` bytes; the sizes of the reads and the
// error that ended them.
struct Streamed {
    HttpResponse Response;
    std::string Body;
    std::vector<size_t> Reads;
    // None means that the body was read to its end.
    HttpError Error = HttpError::None;
    std::string Message;
};

// Open completes with the headers and a reader; the loop then starts one read at a time and waits
// for it, so the single buffer is never written while it is being copied. It ends on an error or
// on a read of 0 bytes, which marks the end of the body.
Streamed Stream(const std::string& url, size_t step, HttpOptions options = {}) {
    std::promise<std::pair<HttpResponse, std::shared_ptr<HttpBodyReader>>> opened;
    auto future = opened.get_future();
    HttpClient client;
    HttpRequest request;
    request.Url = url;
    auto operation = client.Open(std::move(request), options, [&](HttpResponse response, std::shared_ptr<HttpBodyReader> body) {
        opened.set_value({std::move(response), std::move(body)});
    });
    Streamed result;
    if (future.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "not opened";
        operation->Cancel();
    }
    auto [response, body] = future.get();
    result.Response = response;
    // No reader means that the request failed before its headers, so the error is found in the
    // response.
    if (!body) {
        result.Error = response.Error;
        return result;
    }
    std::vector<uint8_t> buffer(step);
    for (;;) {
        // A promise serves one result, so a new one is made for each read.
        std::promise<std::tuple<HttpError, std::string, size_t>> read;
        auto done = read.get_future();
        body->ReadSome(buffer, [&](HttpError error, std::string message, size_t n) { read.set_value({error, message, n}); });
        if (done.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "a read never ended";
            // Makes the pending read complete, so the get below returns and the callback is done
            // with this round's locals.
            body->Cancel();
        }
        auto [error, message, n] = done.get();
        if (error != HttpError::None || n == 0) {
            result.Error = error;
            result.Message = message;
            return result;
        }
        result.Reads.push_back(n);
        result.Body.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

}  // namespace

TEST(HttpClient, AnOpenedBodyIsReadInTheCallersSteps) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        // The alphabet repeats every 26 letters, which does not divide the step of 1000: the
        // second block starts with 'm' (1000 % 26 = 12), not with 'a'. Blocks that were swapped or
        // repeated would therefore change the text.
        text += static_cast<char>('a' + i % 26);
    }
    ScriptedHttpServer server(dir.Path(), json{{"/plain", {{{"raw", text}}}},
                                               {"/chunked", {{{"raw", text}, {"chunked", true}}}},
                                               {"/stall", {{{"raw", text}, {"stall", "mid_body"}}}}});
    for (const char* path : {"/plain", "/chunked"}) {
        SCOPED_TRACE(path);
        const auto streamed = Stream(server.Url(path), 1000);
        EXPECT_EQ(streamed.Response.Status, 200);
        EXPECT_TRUE(streamed.Response.Body.empty());
        EXPECT_EQ(streamed.Error, HttpError::None) << streamed.Message;
        EXPECT_EQ(streamed.Body, text);
        for (const size_t n : streamed.Reads) {
            // A read may return fewer bytes than asked for, so only the upper bound is checked.
            EXPECT_LE(n, 1000u);
        }
    }
    // The progress deadline holds while a read waits.
    HttpOptions options;
    options.ProgressTimeout = 300ms;
    // The step is far larger than the 3000 bytes sent. They still have to be delivered before the
    // timeout, so a read hands out what has arrived instead of waiting for a full buffer.
    const auto stalled = Stream(server.Url("/stall"), 100000, options);
    EXPECT_EQ(stalled.Error, HttpError::Timeout);
    EXPECT_EQ(stalled.Body, text);
    // A failure before the headers comes with no reader.
    EXPECT_EQ(Stream("http://127.0.0.1:1/x", 10, Short()).Error, HttpError::Connect);
}
