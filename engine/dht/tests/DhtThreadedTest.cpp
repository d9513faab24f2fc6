/*
 * Drives the transaction id counter and the message factory from several threads at once. The
 * first test takes one full turn of two-byte ids across eight threads and looks for repeats. The
 * second lets senders register pings while decoders answer them; a mutex-guarded queue carries
 * each id from sender to decoder, and a count of finished senders lets the decoders stop. Totals
 * are compared after the joins, when no worker can still change them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/dht/TransactionId.h"
#include "engine/dht/messages/MessageFactory.h"
#include "engine/dht/messages/Queries.h"
#include "engine/dht/messages/Responses.h"
#include "engine/dht/tests/DhtTestSupport.h"
#include "engine/metainfo/BEncodedDictionary.h"

using namespace DhtTest;
using namespace Zelvano::Dht::Messages;
using Zelvano::Client::EndPoint;
namespace BE = Zelvano::BEncoding;

TEST(DhtThreadedTest, ConcurrentCallersNeverShareATransactionId) {
    constexpr int threads = 8;
    // 65536 / 8 = 8192 draws per thread, so together the threads take as many ids as two bytes can
    // express, and a single repeat leaves the set below 65536.
    constexpr int perThread = 65536 / threads;
    std::vector<std::vector<std::string>> drawn(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Each worker appends to its own inner list and the outer vector keeps its size,
                // so the lists need no lock.
                drawn[t].push_back(S(Zelvano::Dht::TransactionId::NextId().Span()));
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    std::set<std::string> all;
    for (const auto& list : drawn) {
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), 65536u);
}

TEST(DhtThreadedTest, RegistrationAndDecodingRaceWithoutLosingOrDoublingAnswers) {
    MessageFactory factory;
    constexpr int senders = 4;
    constexpr int perSender = 2000;
    constexpr int decoders = 4;

    struct Pending {
        std::string t;
        int port;
    };
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Pending> pending;
    int sendersDone = 0;
    std::atomic<int> answered{0};
    std::atomic<int> wrongSourceAccepted{0};

    std::vector<std::thread> workers;
    for (int s = 0; s < senders; ++s) {
        workers.emplace_back([&, s] {
            for (int i = 0; i < perSender; ++i) {
                auto query = std::make_shared<Ping>(Id("abcdefghij0123456789"));
                const int port = 1000 + s;
                factory.RegisterSend(query, EndPoint("127.0.0.1", port));
                // The id is queued after RegisterSend has returned, because a decoder may answer
                // as soon as it sees it and an unregistered id would be refused.
                std::lock_guard guard(lock);
                pending.push_back({S(query->TransactionId()->Span()), port});
                ready.notify_one();
            }
            std::lock_guard guard(lock);
            ++sendersDone;
            ready.notify_all();
        });
    }
    for (int d = 0; d < decoders; ++d) {
        workers.emplace_back([&] {
            while (true) {
                Pending next;
                {
                    std::unique_lock guard(lock);
                    // An empty queue alone does not end a decoder: it sleeps until there is work
                    // or the last sender has finished, so no late ping goes unanswered.
                    ready.wait(guard, [&] { return !pending.empty() || sendersDone == senders; });
                    if (pending.empty()) {
                        return;
                    }
                    next = pending.front();
                    pending.pop_front();
                }
                const std::string text = "d1:rd2:id20:mnopqrstuvwxyz123456e1:t2:" + next.t + "1:y1:re";
                std::shared_ptr<Message> message;
                std::string error;
                auto dictionary = [&] { return BE::BEncodedValue::Decode<BE::BEncodedDictionary>(B(text)); };
                // The wrong port goes first, since the right answer removes the registration.
                // Senders use ports 1000 to 1003, so 1100 to 1103 belong to no query.
                if (factory.TryDecodeMessage(dictionary(), EndPoint("127.0.0.1", next.port + 100), message, error)) {
                    ++wrongSourceAccepted;
                }
                if (factory.TryDecodeMessage(dictionary(), EndPoint("127.0.0.1", next.port), message, error)) {
                    ++answered;
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(answered.load(), senders * perSender);
    EXPECT_EQ(wrongSourceAccepted.load(), 0);
    EXPECT_EQ(factory.RegisteredMessages(), 0);
}
