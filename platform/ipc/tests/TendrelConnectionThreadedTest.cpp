/*
 * Runs both ends of a link over real sockets in one process and checks requests, answers, limits
 * and closing. Most tests start a TestService on the fixture's path, whose setup function installs
 * the request handler on each accepted connection, and then open a client against it. Where a peer
 * must misbehave, a raw socket takes the place of one end. Handlers run on other threads, so
 * results pass through atomics, gates and futures. Whatever a handler captures is declared before
 * the service, whose destructor waits for the handlers to finish.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/AppServiceListener.h"
#include "platform/ipc/IpcError.h"
#include "platform/ipc/MessageFrame.h"
#include "platform/ipc/TendrelConnection.h"
#include "platform/ipc/tests/LinkSupport.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Platform::Ipc;
using namespace Rivulo::Testing;
using namespace std::chrono_literals;

namespace {

// Gives each test its own folder and with it its own socket path. The folder is a member, so it
// outlives the services and clients that a test body creates.
class LinkTest : public ::testing::Test {
protected:
    std::filesystem::path SocketPath() const { return temp_ / "svc"; }

    // Creates a connection without opening it, so a test can install handlers first. A socket path
    // already in the options is kept; otherwise the fixture's path is used.
    std::shared_ptr<TendrelConnection> Client(TendrelConnection::Options options = {}) {
        if (!options.SocketPath) {
            options.SocketPath = SocketPath();
        }
        return TendrelConnection::Create(options);
    }

    // A failed open is recorded but does not stop the test, and the connection is returned either
    // way.
    std::shared_ptr<TendrelConnection> OpenClient() {
        auto client = Client();
        EXPECT_EQ(client->Open(), TendrelConnectionStatus::Success);
        return client;
    }

    TempDir temp_{"rivulo-ipc"};
};

// Answers {"echo": request's "value"} and counts the requests.
TestService::Setup Echo(std::atomic<int>* count = nullptr) {
    // The returned setup keeps only the pointer, so the counter must live longer than the service.
    // A null pointer means nothing is counted.
    return [count](TendrelConnection& connection) {
        connection.SetRequestReceivedHandler(
            [count](TendrelConnection&, TendrelRequestReceivedEventArgs& args) {
                if (count != nullptr) {
                    ++*count;
                }
                // A request without "value" is answered with an empty text; calling at() directly
                // would throw for it.
                ValueSet answer{{"echo", args.Request().Message().count("value")
                                             ? args.Request().Message().at("value")
                                             : ""}};
                args.Request().SendResponse(answer);
            });
    };
}

}  // namespace

TEST_F(LinkTest, RequestGetsItsAnswer) {
    TestService service(SocketPath(), Echo());
    auto client = OpenClient();
    EXPECT_TRUE(client->IsOpen());
    auto response = client->SendMessage({{"value", "h\xC3\xA9llo"}});
    EXPECT_EQ(response.Status, TendrelResponseStatus::Success);
    EXPECT_EQ(response.Message, (ValueSet{{"echo", "h\xC3\xA9llo"}}));
}

TEST_F(LinkTest, OverlappingRequestsRunAtOnceAndKeepTheirIds) {
    // Each handler waits until two are running, so the test passes only if requests overlap.
    std::atomic<int> running{0};
    TestService service(SocketPath(), [&](TendrelConnection& connection) {
        connection.SetRequestReceivedHandler([&](TendrelConnection&, TendrelRequestReceivedEventArgs& args) {
            ++running;
            WaitFor([&] { return running.load() >= 2; }, 5s);
            // Spreads the answers over 0 to 6 ms, so they can overtake each other: request 6
            // sleeps 6 ms while request 7 does not sleep at all.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::stoi(args.Request().Message().at("value")) % 7));
            args.Request().SendResponse({{"echo", args.Request().Message().at("value")}});
        });
    });
    auto client = OpenClient();
    std::vector<std::future<TendrelResponse>> answers;
    for (int i = 0; i < 12; ++i) {
        // SendMessage blocks until its answer arrives, so each request needs a thread of its own.
        // The index is captured by value because the loop goes on changing it.
        answers.push_back(std::async(std::launch::async, [&, i] {
            return client->SendMessage({{"value", std::to_string(i)}});
        }));
    }
    for (int i = 0; i < 12; ++i) {
        auto response = answers[i].get();
        EXPECT_EQ(response.Status, TendrelResponseStatus::Success);
        // Would fail if an answer were handed to a different waiting request.
        EXPECT_EQ(response.Message.at("echo"), std::to_string(i));
    }
    EXPECT_GE(running.load(), 2);
}

TEST_F(LinkTest, EitherSideMaySendRequests) {
    TestService service(SocketPath());
    auto client = Client();
    // Installed before Open, so no request can reach the client while it has no handler.
    client->SetRequestReceivedHandler([](TendrelConnection&, TendrelRequestReceivedEventArgs& args) {
        args.Request().SendResponse({{"from", "client"}, {"got", args.Request().Message().at("q")}});
    });
    ASSERT_EQ(client->Open(), TendrelConnectionStatus::Success);
    // Open may succeed before the listener has accepted the connection, so the server's end has to
    // be waited for.
    auto server = service.WaitForConnection();
    ASSERT_TRUE(server);
    auto response = server->SendMessage({{"q", "ping"}});
    EXPECT_EQ(response.Status, TendrelResponseStatus::Success);
    EXPECT_EQ(response.Message, (ValueSet{{"from", "client"}, {"got", "ping"}}));
}

TEST_F(LinkTest, RequestsLeftUnansweredGetFailure) {
    // -1 until the handler has tried its second answer: the first answer reaches the client before that.
    std::atomic<int> secondAnswer{-1};
    TestService service(SocketPath(), [&](TendrelConnection& connection) {
        connection.SetRequestReceivedHandler([&](TendrelConnection&, TendrelRequestReceivedEventArgs& args) {
            const auto& mode = args.Request().Message().at("mode");
            if (mode == "throw") {
                // The exception must stay inside the link: the asker gets Failure, and the later
                // requests still work on the same connection.
                throw std::runtime_error("handler failed");
            }
            if (mode == "twice") {
                args.Request().SendResponse({{"n", "1"}});
                // Only the first answer counts. The second call returns false and sends nothing,
                // so the client sees "n" as 1. The mode "silent" reaches neither branch and
                // returns without answering.
                secondAnswer = args.Request().SendResponse({{"n", "2"}}) ? 1 : 0;
            }
        });
    });
    auto client = OpenClient();
    EXPECT_EQ(client->SendMessage({{"mode", "silent"}}).Status, TendrelResponseStatus::Failure);
    EXPECT_EQ(client->SendMessage({{"mode", "throw"}}).Status, TendrelResponseStatus::Failure);
    auto twice = client->SendMessage({{"mode", "twice"}});
    EXPECT_EQ(twice.Message, (ValueSet{{"n", "1"}}));
    // Gives the handler about five seconds at least to store its result, since the client can have
    // the first answer while the handler is still running.
    for (int i = 0; i < 5000 && secondAnswer.load() < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(secondAnswer.load(), 0);
    EXPECT_TRUE(client->IsOpen());
}

TEST_F(LinkTest, MessagesTooLargeForAFrameAreNotSent) {
    std::atomic<int> count{0};
    TestService service(SocketPath(), [&](TendrelConnection& connection) {
        connection.SetRequestReceivedHandler([&](TendrelConnection&, TendrelRequestReceivedEventArgs& args) {
            ++count;
            if (args.Request().Message().count("big")) {
                // An oversized answer is refused on the serving side, yet the client is not left
                // waiting: it gets MessageSizeTooLarge as its status.
                EXPECT_FALSE(args.Request().SendResponse({{"data", std::string(kMaxFramePayload, 'y')}}));
            } else {
                args.Request().SendResponse({{"ok", "1"}});
            }
        });
    });
    auto client = OpenClient();
    // The text alone is one byte over the cap, before the kind, id and lengths are added.
    EXPECT_EQ(client->SendMessage({{"data", std::string(kMaxFramePayload + 1, 'x')}}).Status,
              TendrelResponseStatus::MessageSizeTooLarge);
    EXPECT_EQ(client->SendMessage({{"big", "answer"}}).Status, TendrelResponseStatus::MessageSizeTooLarge);
    EXPECT_EQ(client->SendMessage({{"bad", "\xFF"}}).Status, TendrelResponseStatus::Failure);
    // The link is still good.
    EXPECT_EQ(client->SendMessage({{"small", "1"}}).Message, (ValueSet{{"ok", "1"}}));
    // Only "big" and "small" reached the handler. The oversized and the invalid request were
    // stopped on the client's side.
    EXPECT_EQ(count.load(), 2);
}

TEST_F(LinkTest, ClosingEndsBothSidesAndFailsWaitingRequests) {
    // Both gates are declared before the service, because its handlers use them until its
    // destructor has finished waiting.
    Gate handlerStarted;
    Gate release;
    TestService service(SocketPath(), [&](TendrelConnection& connection) {
        connection.SetRequestReceivedHandler([&](TendrelConnection&, TendrelRequestReceivedEventArgs& args) {
            handlerStarted.Open();
            release.Wait();
            args.Request().SendResponse({{"late", "1"}});
        });
    });
    auto client = Client();
    // Holds the status as a number, so that -1 can stand for a handler that has not run yet.
    std::atomic<int> clientClosed{-1};
    client->SetServiceClosedHandler([&](TendrelConnection&, const TendrelClosedEventArgs& args) {
        clientClosed = static_cast<int>(args.Status);
    });
    ASSERT_EQ(client->Open(), TendrelConnectionStatus::Success);

    std::promise<TendrelResponse> answer;
    client->SendMessageAsync({{"q", "1"}},
                             [&](TendrelResponse response) { answer.set_value(std::move(response)); });
    // The request must be inside its handler before the link is closed; otherwise the test would
    // not cover closing with work in progress.
    ASSERT_TRUE(handlerStarted.Wait(10s));
    auto server = service.Connection();
    // Close returns only after the handler, and the handler waits for the release gate. Called on
    // this thread, it would block before the gate could be opened.
    std::thread closer([&] { server->Close(); });  // waits for the running handler
    // The client learns of the end while the server's handler is still blocked.
    auto response = answer.get_future().get();
    EXPECT_EQ(response.Status, TendrelResponseStatus::Failure);
    EXPECT_TRUE(
        WaitFor([&] { return clientClosed.load() == static_cast<int>(TendrelClosedStatus::Completed); }));
    release.Open();
    closer.join();
    // The side that called Close records Canceled, while the other side saw Completed. No waiting
    // is needed here, because the joined Close had already waited for the closed handler.
    EXPECT_EQ(service.Closed(), std::vector<TendrelClosedStatus>{TendrelClosedStatus::Canceled});
    EXPECT_FALSE(client->IsOpen());
    EXPECT_EQ(client->SendMessage({{"q", "2"}}).Status, TendrelResponseStatus::Failure);
    // A closed connection is not opened again.
    EXPECT_EQ(client->Open(), TendrelConnectionStatus::Unknown);
}

TEST_F(LinkTest, CloseWaitsForRunningHandlers) {
    Gate handlerStarted;
    std::atomic<bool> handlerDone{false};
    TestService service(SocketPath(), [&](TendrelConnection& connection) {
        connection.SetRequestReceivedHandler([&](TendrelConnection&, TendrelRequestReceivedEventArgs&) {
            handlerStarted.Open();
            // Leaves enough time for Close to be called while the handler is still running. If
            // Close did not wait, handlerDone would still be false at the check.
            std::this_thread::sleep_for(200ms);
            handlerDone = true;
        });
    });
    auto client = OpenClient();
    // The answer is of no interest here, so no callback is given.
    client->SendMessageAsync({{"q", "1"}}, nullptr);
    ASSERT_TRUE(handlerStarted.Wait(10s));
    service.Connection()->Close();
    EXPECT_TRUE(handlerDone.load());
}

TEST_F(LinkTest, HandlerMayCloseItsOwnLink) {
    TestService service(SocketPath(), [&](TendrelConnection& connection) {
        connection.SetRequestReceivedHandler(
            [&](TendrelConnection& sender, TendrelRequestReceivedEventArgs& args) {
                sender.Close();  // must not wait for itself
                // The link is already closed by this handler, so the answer can no longer be sent
                // and the call reports false.
                EXPECT_FALSE(args.Request().SendResponse({{"too", "late"}}));
            });
    });
    auto client = OpenClient();
    EXPECT_EQ(client->SendMessage({{"q", "1"}}).Status, TendrelResponseStatus::Failure);
    EXPECT_TRUE(WaitFor([&] { return !client->IsOpen(); }));
}

TEST_F(LinkTest, DroppingTheLastReferenceClosesTheLink) {
    TestService service(SocketPath());
    auto client = OpenClient();
    ASSERT_TRUE(service.WaitForConnection());
    // This is the test's only reference to the client, and no explicit Close is made. The service
    // must still see an orderly end, Completed rather than Failed.
    client.reset();
    EXPECT_TRUE(WaitFor([&] { return service.Closed().size() == 1; }));
    EXPECT_EQ(service.Closed().front(), TendrelClosedStatus::Completed);
}

TEST_F(LinkTest, ClosedHandlerMayDropTheConnection) {
    // The app's pattern: on close, empty the one slot that holds the connection.
    std::mutex slotMutex;
    std::shared_ptr<TendrelConnection> slot;
    std::atomic<bool> cleared{false};
    AppServiceListener listener(SocketPath(), [&](const std::shared_ptr<TendrelConnection>& connection) {
        connection->SetServiceClosedHandler([&](TendrelConnection&, const TendrelClosedEventArgs&) {
            std::shared_ptr<TendrelConnection> gone;
            {
                std::lock_guard lock(slotMutex);
                // Takes the reference out under the lock but releases it after the lock is gone,
                // so the connection is not destroyed while slotMutex is held.
                gone = std::move(slot);
                slot.reset();
            }
            gone.reset();  // the last reference, dropped on the link's own thread
            cleared = true;
        });
        // The handler is installed before the connection is stored. As the lock guards only the
        // slot, the closed handler can take the same mutex later.
        std::lock_guard lock(slotMutex);
        slot = connection;
    });
    listener.Start();
    auto client = OpenClient();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(slotMutex);
        return slot != nullptr;
    }));
    // The client ends the link, which raises the closed handler on the service's side; there the
    // slot gives up its reference.
    client->Close();
    EXPECT_TRUE(WaitFor([&] { return cleared.load(); }));
}

TEST_F(LinkTest, TooManyRequestsAtOnceAreTurnedAway) {
    std::atomic<int> running{0};
    Gate release;
    TestService service(SocketPath(), [&](TendrelConnection& connection) {
        connection.SetRequestReceivedHandler([&](TendrelConnection&, TendrelRequestReceivedEventArgs& args) {
            ++running;
            release.Wait();
            args.Request().SendResponse({{"ok", "1"}});
        });
    });
    auto client = OpenClient();
    std::atomic<int> succeeded{0};
    // Sixteen requests fill the limit. Their handlers all block on the gate, so none of the places
    // becomes free before it opens.
    for (int i = 0; i < 16; ++i) {
        client->SendMessageAsync({{"n", std::to_string(i)}}, [&](TendrelResponse response) {
            if (response.Status == TendrelResponseStatus::Success) {
                ++succeeded;
            }
        });
    }
    // Without this wait, the extra request could arrive while a place was still free and then
    // block on the gate itself.
    ASSERT_TRUE(WaitFor([&] { return running.load() == 16; }));
    // The seventeenth request is answered with a refusal at once, though all the handlers are
    // still blocked.
    EXPECT_EQ(client->SendMessage({{"n", "extra"}}).Status, TendrelResponseStatus::ResourceLimitsExceeded);
    release.Open();
    EXPECT_TRUE(WaitFor([&] { return succeeded.load() == 16; }));
    // A refusal does not harm the link: once the handlers have finished, the next request is
    // served as usual.
    EXPECT_EQ(client->SendMessage({{"n", "after"}}).Status, TendrelResponseStatus::Success);
}

TEST_F(LinkTest, BadFramesCloseTheLink) {
    // Appends a number with its high byte first, so that headers can be written without the
    // encoder under test.
    auto u32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int shift : {24, 16, 8, 0}) {
            out.push_back(static_cast<uint8_t>(v >> shift));
        }
    };
    // Puts the true length in front of a payload, so these cases pass the length check and fail on
    // their content. The empty payload is the exception: its header is four zero bytes, and a
    // length of 0 is itself refused.
    auto frame = [&](std::vector<uint8_t> payload) {
        std::vector<uint8_t> out;
        u32(out, static_cast<uint32_t>(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    cases.push_back({"empty frame", frame({})});
    {
        // Only the header is sent. The link must end on the announced length alone, without
        // waiting for a payload that never comes.
        std::vector<uint8_t> header;
        u32(header, kMaxFramePayload + 1);
        cases.push_back({"over the cap", header});
    }
    {
        std::vector<uint8_t> header;
        u32(header, 0xFFFFFFFF);  // would be 4 GiB if it were allocated
        cases.push_back({"huge length", header});
    }
    cases.push_back({"unknown kind", frame({7, 0, 0, 0, 1})});
    // The key claims nine bytes, but the frame ends after one. The outer length is correct, so
    // only the pair inside is wrong.
    cases.push_back({"truncated pair", frame({1, 0, 0, 0, 1, 0, 0, 0, 9, 'k'})});
    cases.push_back({"invalid UTF-8", frame({1, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 0, 0, 0, 1, 0xFE})});

    // Each round starts a new service on the same path. This works because the previous one
    // removes its socket when it is destroyed.
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        std::atomic<int> requests{0};
        TestService service(SocketPath(), Echo(&requests));
        auto raw = RawConnect(SocketPath());
        ASSERT_TRUE(raw);
        ASSERT_TRUE(RawSend(raw.Get(), bytes));
        EXPECT_TRUE(ClosedByPeer(raw.Get()));
        EXPECT_TRUE(WaitFor([&] { return service.Closed().size() == 1; }));
        EXPECT_EQ(service.Closed(), std::vector<TendrelClosedStatus>{TendrelClosedStatus::Failed});
        // No part of a bad frame may reach the request handler.
        EXPECT_EQ(requests.load(), 0);
    }
}

TEST_F(LinkTest, FrameCutShortClosesTheLink) {
    TestService service(SocketPath(), Echo());
    auto raw = RawConnect(SocketPath());
    ASSERT_TRUE(raw);
    // The header announces 20 bytes and only two follow. Shutting down the sending side then gives
    // the service an end of stream in the middle of a frame, which counts as Failed and not as an
    // orderly close.
    ASSERT_TRUE(RawSend(raw.Get(), {0, 0, 0, 20, 1, 0}));
    ::shutdown(raw.Get(), SHUT_WR);
    EXPECT_TRUE(WaitFor([&] { return service.Closed().size() == 1; }));
    EXPECT_EQ(service.Closed().front(), TendrelClosedStatus::Failed);
}

TEST_F(LinkTest, ServerFrameOverTheCapClosesTheHelpersEnd) {
    // The other direction: a bad frame from the app's side ends the helper's link too.
    UniqueFd listenFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SocketPath().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listenFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listenFd.Get(), 1), 0);

    auto client = Client();
    std::atomic<int> closed{-1};
    client->SetServiceClosedHandler([&](TendrelConnection&, const TendrelClosedEventArgs& args) {
        closed = static_cast<int>(args.Status);
    });
    // Succeeds before accept4 is called, because the kernel completes the connection as soon as
    // the socket is listening. That lets one thread play both ends.
    ASSERT_EQ(client->Open(), TendrelConnectionStatus::Success);
    UniqueFd server(::accept4(listenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(server);
    // The bytes read as 0x00010001, which is 65536 + 1. No payload follows, so the client has to
    // act on the header alone.
    ASSERT_TRUE(RawSend(server.Get(), {0x00, 0x01, 0x00, 0x01}));  // 65537 bytes
    EXPECT_TRUE(WaitFor([&] { return closed.load() == static_cast<int>(TendrelClosedStatus::Failed); }));
    EXPECT_TRUE(ClosedByPeer(server.Get()));
}

TEST_F(LinkTest, OpenReportsAMissingService) {
    EXPECT_EQ(Client()->Open(), TendrelConnectionStatus::AppUnavailable);

    // A socket file left behind by a process that is gone.
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, SocketPath().c_str(), sizeof(address.sun_path) - 1);
    // Binding creates the socket file, and closing the descriptor does not remove it.
    ASSERT_EQ(::bind(stale.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    stale.Reset();  // bound, never listened, now closed: the file stays
    ASSERT_TRUE(std::filesystem::exists(SocketPath()));
    // The file exists but nothing listens behind it. Callers get the same status as for a missing
    // file, so they need not tell the two apart.
    EXPECT_EQ(Client()->Open(), TendrelConnectionStatus::AppUnavailable);

    // The listener takes the stale file over.
    TestService service(SocketPath(), Echo());
    auto client = OpenClient();
    EXPECT_EQ(client->SendMessage({{"value", "x"}}).Status, TendrelResponseStatus::Success);
}

TEST_F(LinkTest, ListenerGuardsItsSocketPath) {
    {
        TestService first(SocketPath());
        struct stat st {};
        ASSERT_EQ(::stat(SocketPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // No accept callback is needed, as this listener is expected to fail in Start.
        AppServiceListener second(SocketPath(), nullptr);
        try {
            second.Start();
            ADD_FAILURE() << "a second listener started";
        } catch (const IpcError& error) {
            // Unlike the stale file of the previous test, this socket has a live listener behind
            // it, so it must not be taken over.
            EXPECT_EQ(error.Kind(), IpcErrorKind::InUse);
        }
    }
    // Stopping removes the socket.
    EXPECT_FALSE(std::filesystem::exists(SocketPath()));

    // A regular file now sits on the path. Start must fail without deleting it, since only a
    // leftover socket may be replaced.
    std::ofstream(SocketPath()) << "not a socket";
    AppServiceListener blocked(SocketPath(), nullptr);
    EXPECT_THROW(blocked.Start(), IpcError);
    EXPECT_TRUE(std::filesystem::is_regular_file(SocketPath()));  // left alone
}

TEST_F(LinkTest, ListenerPreparesTheStandardPlace) {
    // The runtime folder is the test's own, and the temp folder does not exist, so wrongly falling
    // back to it would fail.
    RuntimeEnvironment env{temp_.Path().string(), "/nonexistent", ::geteuid()};
    auto path = AppServiceListener::PrepareServiceSocket("rivulo", "CommunicationService", env);
    // The call creates the "rivulo" folder and returns the path of the socket, which does not
    // exist until a listener starts on it.
    EXPECT_EQ(path, temp_ / "rivulo" / "CommunicationService");
    struct stat st {};
    ASSERT_EQ(::lstat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    TestService service(path, Echo());
    // Passes the path explicitly, so Client keeps it instead of filling in the fixture's default.
    auto client = Client(TendrelConnection::Options{path, std::nullopt});
    ASSERT_EQ(client->Open(), TendrelConnectionStatus::Success);
    EXPECT_EQ(client->SendMessage({{"value", "v"}}).Message.at("echo"), "v");
}
