// The engine: registration, the queue, its tick and statistics, its events and listener.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "engine/core/Errors.h"
#include "engine/client/IDiskManager.h"
#include "engine/client/modes/Mode.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/VersionInfo.h"
#include "tests/support/TempDir.h"

using namespace EngineTest;
using Zelvano::TorrentException;
using Zelvano::Client::Mode;
using Zelvano::Client::PieceHashedEventArgs;
using Zelvano::Client::StatsUpdateEventArgs;
using Zelvano::Client::TorrentEventArgs;

namespace {

// The inner message of a failure from a blocking form, or of a task's failure.
template <typename F>
std::string FailureText(F&& call) {
    // An empty result means the call did not throw, so a comparison with an expected message also
    // fails when the failure did not happen at all.
    try {
        call();
    } catch (const TorrentException& e) {
        // The inner exception is held as a pointer whose text can be read only by rethrowing it.
        // Its text wins over that of the wrapper; without an inner exception the wrapper's own
        // text is returned.
        if (e.InnerException()) {
            try {
                std::rethrow_exception(e.InnerException());
            } catch (const std::exception& inner) {
                return inner.what();
            }
        }
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A mode that reports a state and counts its ticks; it may be told to fail them.
class ProbeMode final : public Mode {
public:
    ProbeMode(TorrentManager& manager, TorrentState state, bool failing)
        : Mode(manager), state_(state), failing_(failing) {}

    TorrentState State() const override { return state_; }
    // Seeding is the one state that counts as not movable. The queue tests use it to put a torrent
    // in the engine's list that has no place in the queue.
    bool Movable() const override { return state_ != TorrentState::Seeding; }
    void Tick(int32_t counter) override {
        // A tick with counter 0 is not counted and does not fail, even in a failing mode.
        if (counter == 0) {
            return;
        }
        // Counted before the throw, so a failing mode still shows how often it was ticked.
        // AFailingTickSkipsOnlyThatTorrent relies on this.
        ++ticks;
        if (failing_) {
            throw std::runtime_error("tick failed");
        }
    }

    // Atomic because the tests poll it from their own thread while the engine is running.
    std::atomic<int> ticks{0};

private:
    TorrentState state_;
    bool failing_;
};

class Engine : public ::testing::Test {
protected:
    // The namespace must be spelled out, since plain TearDown would find this method itself. It
    // takes whatever the member points to at the end, which may be an engine the test put there in
    // place of the first.
    void TearDown() override { EngineTest::TearDown(engine); }

    // Registers a one-file torrent and then swaps its mode for a probe, so the torrent reports the
    // wanted state without being started or hashed. The seed goes into both the layout and the
    // file name; torrents added to one engine need different seeds, because a second manager for
    // an equal torrent is refused.
    std::shared_ptr<TorrentManager> Add(uint32_t seed, TorrentState state = TorrentState::Downloading) {
        TorrentLayout layout;
        layout.seed = seed;
        layout.files = {{"f" + std::to_string(seed) + ".bin", 16384}};
        auto manager = MakeManager(MakeTorrent(layout), dir.Path());
        engine->Register(manager);
        manager->SetMode(std::make_shared<ProbeMode>(*manager, state, false));
        // A running torrent runs its engine (its stop needs the ticks).
        engine->Start();
        return manager;
    }

    std::vector<std::shared_ptr<TorrentManager>> Order() const { return engine->Torrents(); }

    // Declared before the engine so that it is destroyed after it: members go in reverse order,
    // and the folder outlives the engine whose torrents are kept there.
    Rivulo::Testing::TempDir dir;
    std::shared_ptr<ClientEngine> engine = MakeEngine();
};

}  // namespace

TEST(EnginePeerId, StartsWithTheClientVersionAndEndsInDigitsZeroToEight) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto id = ClientEngine::GeneratePeerId();
        ASSERT_EQ(id.size(), 20u);
        const auto& prefix = Zelvano::VersionInfo::ClientVersion();
        ASSERT_EQ(id.substr(0, prefix.size()), prefix);
        // Digits are checked only behind the prefix, which was compared as a whole above. A 9 in
        // this part fails the test.
        for (size_t c = prefix.size(); c < id.size(); ++c) {
            ASSERT_GE(id[c], '0');
            ASSERT_LE(id[c], '8');
        }
        seen.insert(id);
    }
    // The set drops repeats, so 50 ids must give at least 41 different values. Up to nine repeats
    // are tolerated, while a constant or barely varying id fails.
    EXPECT_GT(seen.size(), 40u);
}

// Builds the engine through Create instead of the test helper, because the listener and the
// settings have to be the ones given here.
TEST(EngineListener, DefaultListenerTakesTheConfiguredPortAndKeepsItsHost) {
    auto settings = std::make_shared<Zelvano::Client::EngineSettings>();
    ClientEngine::Options options;
    options.LocalPeerDiscovery = false;
    auto engine = ClientEngine::Create(settings,
                                       std::make_shared<Zelvano::Client::SocketListener>(Zelvano::Client::EndPoint("0.0.0.0", 0)),
                                       std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>(), options);
    // Not started: nothing is bound to 0.0.0.0.
    EXPECT_EQ(engine->Listener()->Endpoint().HostName(), "0.0.0.0");
    // The listener was built with port 0 and no port was set in the settings, so this number can
    // only come from the default of the settings.
    EXPECT_EQ(engine->Listener()->Endpoint().ServiceName(), "52138");
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_EQ(engine->PeerId().size(), 20u);
    // A plain TEST has no fixture to take the engine down, so it is disposed by hand.
    engine->Dispose();
}

TEST_F(Engine, StartBindsLoopbackAndWritesTheBoundPortBack) {
    // Port 0 lets the system choose a free port, so tests running side by side do not compete for
    // a fixed one. The real number is known only after binding, which is why it has to be written
    // back.
    EXPECT_EQ(engine->Settings().ListenPort(), 0);
    engine->Start();
    EXPECT_EQ(engine->Listener()->Status(), Zelvano::Common::ListenerStatus::Listening);
    EXPECT_EQ(engine->Listener()->Endpoint().HostName(), "127.0.0.1");
    const auto port = engine->Listener()->Endpoint().Port();
    EXPECT_GT(port, 0);
    EXPECT_EQ(engine->Settings().ListenPort(), port);
    EXPECT_FALSE(engine->LocalPeerSearchEnabled());

    // A new endpoint with port 0 rebinds and takes the new port.
    engine->ChangeListenEndpoint(Zelvano::Client::EndPoint("127.0.0.1", 0));
    EXPECT_EQ(engine->Listener()->Status(), Zelvano::Common::ListenerStatus::Listening);
    // Not compared with the earlier port: the system is free to hand out the same number again.
    EXPECT_GT(engine->Settings().ListenPort(), 0);
    EXPECT_EQ(engine->Settings().ListenPort(), engine->Listener()->Endpoint().Port());
    EXPECT_THROW(engine->ChangeListenEndpoint(std::nullopt), Zelvano::ArgumentNullException);
}

// Walks through the rules in an order that matters: the same manager twice, a second manager for
// an equal torrent, and that second manager again once the first is marked as leaving.
TEST_F(Engine, RegistrationRules) {
    const auto t = MakeTorrent({});
    auto first = MakeManager(t, dir.Path());
    std::atomic<int> registered{0};
    Subscription<ClientEngine, TorrentEventArgs> subscription(engine->TorrentRegistered, engine->Events(),
                                                             [&](ClientEngine&, const TorrentEventArgs& e) {
                                                                 if (e.TorrentManager() == first) {
                                                                     ++registered;
                                                                 }
                                                             });
    engine->Register(first);
    EXPECT_EQ(registered.load(), 1);  // raised on the caller's thread, before Register returns
    EXPECT_EQ(first->Engine(), engine);
    EXPECT_EQ(first->QueueOrder(), 0);

    // The torrent is registered by now as well, yet the message is about the manager. The check
    // for the same manager therefore has to come before the check for the same torrent.
    EXPECT_EQ(FailureText([&] { engine->Register(first); }), "This manager has already been registered");
    // MakeTorrent({}) gives an equal torrent each time, so this is a different manager that
    // collides through its info hash alone.
    auto second = MakeManager(MakeTorrent({}), dir.Path());
    EXPECT_EQ(FailureText([&] { engine->Register(second); }), "A manager for this torrent has already been registered");
    // The task form completes with the failure.
    auto task = engine->RegisterAsync(second);
    // The call itself returned normally; the failure appears when the result is fetched. A null
    // manager or a disposed engine behaves differently and throws at once.
    EXPECT_EQ(FailureText([&] { task.Get(); }), "A manager for this torrent has already been registered");

    // Once the first waits for unregistration a second may come.
    first->SetPendingForUnregister(true);
    engine->RegisterAsync(second).Get();
    EXPECT_EQ(engine->Count(), 2);
    EXPECT_TRUE(engine->Contains(t.torrent->InfoHash()));
    // Two managers now share one info hash. The lookup gives the one registered earlier, even
    // though it is waiting to leave.
    EXPECT_EQ(engine->Find(t.torrent->InfoHash()), first);
    EXPECT_THROW(engine->Register(nullptr), Zelvano::ArgumentNullException);
}

namespace {

// What registering torrents 0…n-1 leaves behind: the registration events in the order raised
// (each as the index of its torrent), the queue order of each and the engine's list.
struct Registered {
    // Torrents are recorded as indices, not pointers: each run builds its own managers, so only
    // indices can be compared between runs.
    std::vector<size_t> events;
    std::vector<int32_t> orders;
    std::vector<size_t> listed;
};

// The four ways to register. RegisterAll runs the same torrents through one of them, and the batch
// test requires equal results from all.
enum class Path { Single, SingleAsync, Batch, BatchAsync };

// Uses a fresh engine and fresh managers on every call, so queue numbers start at 0 again and the
// same torrents can be registered once per path.
Registered RegisterAll(Path path, const std::vector<EngineTest::TestTorrent>& torrents, const std::filesystem::path& folder) {
    auto engine = MakeEngine();
    std::vector<std::shared_ptr<TorrentManager>> managers;
    std::map<const TorrentManager*, size_t> index;
    for (const auto& t : torrents) {
        managers.push_back(MakeManager(t, folder));
        // Runs after the push, so the index is the size minus one: the first manager gets 0. The
        // vector keeps the managers alive, which keeps these raw pointer keys valid.
        index[managers.back().get()] = managers.size() - 1;
    }
    Registered result;
    // Guards the event list, since a handler need not run on the thread that registers.
    std::mutex lock;
    {
        Subscription<ClientEngine, TorrentEventArgs> subscription(
            engine->TorrentRegistered, engine->Events(), [&](ClientEngine&, const TorrentEventArgs& e) {
                std::lock_guard guard(lock);
                result.events.push_back(index.at(e.TorrentManager().get()));
            });
        // Stays empty on the two single paths, where a failure is thrown straight out of this
        // function. The check after the switch therefore concerns the batches, in which a null
        // entry means success.
        std::vector<std::exception_ptr> failures;
        switch (path) {
            case Path::Single:
                for (const auto& manager : managers) {
                    engine->Register(manager);
                }
                break;
            case Path::SingleAsync:
                for (const auto& manager : managers) {
                    engine->RegisterAsync(manager).Get();
                }
                break;
            case Path::Batch:
                failures = engine->Register(managers);
                break;
            case Path::BatchAsync:
                failures = engine->RegisterAsync(managers).Get();
                break;
        }
        for (const auto& failure : failures) {
            EXPECT_FALSE(failure);
        }
    }
    for (const auto& manager : managers) {
        result.orders.push_back(manager->QueueOrder());
    }
    for (const auto& manager : engine->Torrents()) {
        result.listed.push_back(index.at(manager.get()));
    }
    EngineTest::TearDown(engine);
    return result;
}

// Turns one batch entry into text: a null pointer becomes the empty string, and anything else is
// rethrown so that FailureText can unwrap it as it does for a direct call.
std::string FailureOf(const std::exception_ptr& failure) {
    return failure ? FailureText([&] { std::rethrow_exception(failure); }) : "";
}

}  // namespace

TEST(EngineBatch, ABatchRaisesWhatSingleRegistrationsRaiseInTheSameOrder) {
    Rivulo::Testing::TempDir dir;
    std::vector<EngineTest::TestTorrent> torrents;
    for (uint32_t i = 0; i < 1000; ++i) {
        TorrentLayout layout;
        layout.seed = i + 1;
        layout.files = {{"f" + std::to_string(i) + ".bin", 16384}};
        torrents.push_back(MakeTorrent(layout));
    }
    // The single path is the yardstick for the other three. It is first checked against the plain
    // sequence 0 to 999, because otherwise four equally wrong results would pass.
    const auto single = RegisterAll(Path::Single, torrents, dir.Path());
    ASSERT_EQ(single.events.size(), 1000u);
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(single.orders[i], i);
        ASSERT_EQ(single.listed[i], static_cast<size_t>(i));
    }
    for (const auto path : {Path::SingleAsync, Path::Batch, Path::BatchAsync}) {
        const auto other = RegisterAll(path, torrents, dir.Path());
        // The number printed on a mismatch is the position in Path: 1 for SingleAsync, 2 for
        // Batch, 3 for BatchAsync.
        EXPECT_EQ(other.events, single.events) << static_cast<int>(path);
        EXPECT_EQ(other.orders, single.orders) << static_cast<int>(path);
        EXPECT_EQ(other.listed, single.listed) << static_cast<int>(path);
    }
}

// Mixes good and bad entries in one batch. The entries are judged in order, each against the
// torrents registered before and those accepted earlier in the same batch.
TEST_F(Engine, EachEntryOfABatchSucceedsOrFailsAsItWouldAlone) {
    const auto registered = MakeTorrent({});
    auto present = MakeManager(registered, dir.Path());
    engine->Register(present);
    // One layout serves for both torrents. Changing the file name is enough to make them different
    // torrents, so neither collides with the other or with the registered one.
    TorrentLayout layout;
    layout.files = {{"other.bin", 16384}};
    const auto other = MakeTorrent(layout);
    layout.files = {{"third.bin", 16384}};
    const auto third = MakeTorrent(layout);
    auto a = MakeManager(other, dir.Path());
    auto b = MakeManager(third, dir.Path());
    std::vector<std::shared_ptr<TorrentManager>> batch{
        a,
        MakeManager(registered, dir.Path()),  // against a registered torrent
        b,
        a,                                    // the same manager twice
        MakeManager(third, dir.Path()),       // against one earlier in the batch
        nullptr,
    };
    std::vector<std::shared_ptr<TorrentManager>> raised;
    std::mutex lock;
    std::vector<std::exception_ptr> failures;
    {
        Subscription<ClientEngine, TorrentEventArgs> subscription(engine->TorrentRegistered, engine->Events(),
                                                                 [&](ClientEngine&, const TorrentEventArgs& e) {
                                                                     std::lock_guard guard(lock);
                                                                     raised.push_back(e.TorrentManager());
                                                                 });
        failures = engine->RegisterAsync(batch).Get();
    }
    // Every entry has its own slot at the same position, including those that succeeded, so a
    // failure can be matched to its manager by index.
    ASSERT_EQ(failures.size(), batch.size());
    EXPECT_EQ(FailureOf(failures[0]), "");
    EXPECT_EQ(FailureOf(failures[1]), "A manager for this torrent has already been registered");
    EXPECT_EQ(FailureOf(failures[2]), "");
    EXPECT_EQ(FailureOf(failures[3]), "This manager has already been registered");
    EXPECT_EQ(FailureOf(failures[4]), "A manager for this torrent has already been registered");
    // Checked by type instead of text: a null entry gives the same exception type as a null passed
    // to the single form.
    EXPECT_THROW(std::rethrow_exception(failures[5]), Zelvano::ArgumentNullException);
    EXPECT_EQ(raised, (std::vector<std::shared_ptr<TorrentManager>>{a, b}));
    EXPECT_EQ(Order(), (std::vector<std::shared_ptr<TorrentManager>>{present, a, b}));
    // Refused entries use up no queue number. The torrent present before holds 0, so the two
    // accepted ones get 1 and 2 although they stood at positions 0 and 2 of the batch.
    EXPECT_EQ(a->QueueOrder(), 1);
    EXPECT_EQ(b->QueueOrder(), 2);
    // A refused manager is left without an engine, as if it had never been passed in.
    EXPECT_EQ(batch[1]->Engine(), nullptr);
    EXPECT_EQ(batch[4]->Engine(), nullptr);

    // The blocking form fails the same way; an empty batch changes nothing.
    const auto again = engine->Register(std::vector<std::shared_ptr<TorrentManager>>{b});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(FailureOf(again[0]), "This manager has already been registered");
    EXPECT_TRUE(engine->Register(std::vector<std::shared_ptr<TorrentManager>>{}).empty());
    EXPECT_EQ(engine->Count(), 3);
}

TEST_F(Engine, UnregisterNeedsAStoppedTorrent) {
    auto manager = Add(1);
    EXPECT_EQ(FailureText([&] { engine->Unregister(manager); }),
              "The manager must be stopped before it can be unregistered");
    manager->Stop();
    // Stop may return before the torrent has reached the stopped state, and unregistering earlier
    // would be refused with the message above.
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Stopped));
    std::atomic<int> unregistered{0};
    Subscription<ClientEngine, TorrentEventArgs> subscription(engine->TorrentUnregistered, engine->Events(),
                                                             [&](ClientEngine&, const TorrentEventArgs&) { ++unregistered; });
    engine->UnregisterAsync(manager).Get();
    EXPECT_EQ(unregistered.load(), 1);  // before the task completed
    EXPECT_EQ(manager->Engine(), nullptr);
    EXPECT_EQ(engine->Count(), 0);
    EXPECT_EQ(FailureText([&] { engine->Unregister(manager); }), "The manager has not been registered with this engine");
    // Moving an unregistered manager fails in the call itself, before there is a task to ask. The
    // cast merely discards the return value.
    EXPECT_THROW(static_cast<void>(engine->MoveUpAsync(manager)), TorrentException);
}

TEST_F(Engine, StopWithPendingUnregistrationUnregistersOnTheNextLoopStep) {
    auto manager = Add(1);
    manager->StopAsync(true).Get();
    // The task covers the stop, not the removal, which follows later on the loop. Hence the
    // polling here instead of a direct check.
    ASSERT_TRUE(Eventually([&] { return manager->Engine() == nullptr; }));
    EXPECT_EQ(manager->State(), TorrentState::Stopped);
    EXPECT_EQ(engine->Count(), 0);
}

TEST_F(Engine, QueueMovesPassOverTorrentsOutsideTheQueue) {
    struct Case {
        const char* name;
        TorrentState middle;
        bool up;
        std::vector<int> expected;  // indices of A, B, C in the new order
    };
    // With B seeding, C moves up past B and takes the place of A, giving C, A, B. In the same way
    // A moves down past B and lands behind C, giving B, C, A. With all three downloading, a move
    // just swaps two neighbours.
    const Case cases[] = {
        {"three downloading, C up", TorrentState::Downloading, true, {0, 2, 1}},
        {"B seeding, C up", TorrentState::Seeding, true, {2, 0, 1}},
        {"three downloading, A down", TorrentState::Downloading, false, {1, 0, 2}},
        {"B seeding, A down", TorrentState::Seeding, false, {1, 2, 0}},
    };
    uint32_t seed = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Braces evaluate their elements from left to right, so A, B and C are registered in this
        // order with rising seeds. In a plain function call the order would be open.
        std::vector<std::shared_ptr<TorrentManager>> abc{Add(seed++), Add(seed++, c.middle), Add(seed++)};
        (c.up ? engine->MoveUpAsync(abc[2]) : engine->MoveDownAsync(abc[0])).Get();
        const auto order = Order();
        ASSERT_EQ(order.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(order[i], abc[static_cast<size_t>(c.expected[i])]) << i;
        }
        // Numbers run on over the queued torrents without a gap. For the order C, A, B with B
        // seeding they are 0, 1 and -1.
        int32_t next = 0;
        for (const auto& manager : order) {
            if (manager->State() == TorrentState::Seeding) {
                EXPECT_EQ(manager->QueueOrder(), -1);
            } else {
                EXPECT_EQ(manager->QueueOrder(), next++);
            }
        }
        // Empties the engine for the next case, which expects exactly three torrents. The engine
        // stops once its last torrent has stopped; Add starts it again.
        for (const auto& manager : abc) {
            manager->Stop();
            ASSERT_TRUE(WaitForState(*manager, TorrentState::Stopped));
            engine->Unregister(manager);
        }
    }
}

TEST_F(Engine, QueueOrderIgnoresWritesOutsideTheQueue) {
    auto seeding = Add(1, TorrentState::Seeding);
    EXPECT_EQ(seeding->QueueOrder(), -1);
    // The write is dropped without an error, so a caller cannot give a seeding torrent a place in
    // the queue.
    seeding->SetQueueOrder(5);
    EXPECT_EQ(seeding->QueueOrder(), -1);
}

TEST_F(Engine, StopStaysRunningWhileATorrentRuns) {
    auto manager = Add(1);
    // Add has started the engine already; a second start of a running engine changes nothing.
    engine->Start();
    engine->Stop();
    EXPECT_TRUE(engine->IsRunning());
    EXPECT_EQ(engine->Listener()->Status(), Zelvano::Common::ListenerStatus::Listening);

    manager->Stop();
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Stopped));
    // The stopped mode stops the engine itself once the last torrent is stopped.
    ASSERT_TRUE(Eventually([&] {
        return !engine->IsRunning() &&
               engine->Listener()->Status() == Zelvano::Common::ListenerStatus::NotListening;
    }));
}

TEST_F(Engine, StatsUpdateComesOnceASecondOffTheLoopOneAtATime) {
    std::atomic<int> count{0};
    // Number of handlers running at this moment. A value above 1 on entry means that two updates
    // overlapped.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onLoop{false};
    std::atomic<int> blockingCalls{0};
    Subscription<ClientEngine, StatsUpdateEventArgs> subscription(engine->StatsUpdate, engine->Events(), [&](ClientEngine& sender, const StatsUpdateEventArgs&) {
        if (++inside > 1) {
            overlapped = true;
        }
        if (ClientEngine::MainLoop().IsInLoopContext()) {
            onLoop = true;
        }
        // A blocking engine call from the handler must not deadlock.
        if (sender.Count() >= 0) {
            ++blockingCalls;
        }
        // Keeps the handler busy long enough for a second update to run into it if updates were
        // not delivered one at a time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --inside;
        ++count;
    });
    Add(1);
    engine->Start();
    // Add has started the engine already, so ticks are counted from here and not from zero.
    const auto startTick = engine->TickCount();
    // Six ticks, counted by the engine rather than timed; then the updates they raised.
    ASSERT_TRUE(Eventually([&] { return engine->TickCount() >= startTick + 6; }));
    ASSERT_TRUE(Eventually([&] { return count.load() >= 2 && inside.load() == 0; }));
    // After exactly six ticks the bound below would be 6 / 2 + 1 = 4 updates. The extra one covers
    // an update raised by a tick just before the starting value was read.
    const auto ticks = engine->TickCount() - startTick;
    // Every even tick raises one: never more than half of the ticks (and one for the start).
    EXPECT_LE(count.load(), ticks / 2 + 1);
    EXPECT_EQ(blockingCalls.load(), count.load());
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(onLoop.load());
}

// The handlers call back into the engine and the manager with blocking operations. If the loop
// waited for a handler while that handler waited for the loop, this test would hang.
TEST_F(Engine, HandlersMayCallBlockingOperations) {
    std::atomic<int> done{0};
    auto manager = MakeManager(MakeTorrent({}), dir.Path());
    Subscription<ClientEngine, TorrentEventArgs> registered(engine->TorrentRegistered, engine->Events(), [&](ClientEngine& sender, const TorrentEventArgs& e) {
        EXPECT_EQ(sender.Find(e.TorrentManager()->InfoHash()), e.TorrentManager());
        ++done;
    });
    Subscription<TorrentManager, Zelvano::Client::TorrentStateChangedEventArgs> changed(manager->TorrentStateChanged, manager->Events(), [&](TorrentManager& sender, const Zelvano::Client::TorrentStateChangedEventArgs&) {
        EXPECT_FALSE(ClientEngine::MainLoop().IsInLoopContext());
        sender.GetPeers();
        sender.Pause();
        ++done;
    });
    engine->RegisterAsync(manager).Get();
    // Checked without waiting: the registration handler has finished by the time the task
    // completes.
    EXPECT_EQ(done.load(), 1);
    // Needs two state changes on top of the registration to reach the count of 3 awaited below.
    manager->Start(false);
    ASSERT_TRUE(Eventually([&] { return done.load() >= 3; }));  // hashing, then downloading
}

TEST_F(Engine, AFailingTickSkipsOnlyThatTorrent) {
    TorrentLayout a;
    a.seed = 1;
    auto failing = MakeManager(MakeTorrent(a), dir.Path());
    // Registered before the healthy torrent so that it stands ahead of it. A failure that ended
    // the whole tick would then leave the healthy one without ticks.
    engine->Register(failing);
    auto failingMode = std::make_shared<ProbeMode>(*failing, TorrentState::Downloading, true);
    failing->SetMode(failingMode);
    auto healthy = Add(2);
    // Add returns only the manager, so its probe is fetched back through the mode to read the tick
    // count.
    auto healthyMode = std::dynamic_pointer_cast<ProbeMode>(healthy->Mode());
    ASSERT_TRUE(healthyMode);
    std::atomic<int> stats{0};
    Subscription<ClientEngine, StatsUpdateEventArgs> subscription(engine->StatsUpdate, engine->Events(),
                                                                 [&](ClientEngine&, const StatsUpdateEventArgs&) { ++stats; });

    engine->Start();
    ASSERT_TRUE(Eventually([&] { return healthyMode->ticks.load() >= 4 && stats.load() >= 2; }));
    // The failing torrent goes on being ticked; one failure does not drop it from later ticks.
    EXPECT_GE(failingMode->ticks.load(), 4);
    // Renumbered after every tick: the failing torrent ahead keeps 0, the healthy one 1.
    EXPECT_EQ(failing->QueueOrder(), 0);
    EXPECT_EQ(healthy->QueueOrder(), 1);
}

TEST_F(Engine, TotalsKeepTheBytesOfStoppedTorrents) {
    auto manager = Add(1);
    engine->Start();
    // One counter is fed as data and the other as protocol traffic, so the totals have to take in
    // both kinds.
    manager->Monitor().BytesReceived(1000, Zelvano::Client::TransferType::Data);
    manager->Monitor().BytesSent(300, Zelvano::Client::TransferType::Protocol);
    ASSERT_TRUE(Eventually([&] { return engine->TotalBytesDownloaded() == 1000; }));
    EXPECT_EQ(engine->TotalBytesUploaded(), 300);

    manager->Stop();  // saves the counters, then the stop resets the torrent's monitor
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Stopped));
    engine->Unregister(manager);
    // The engine stopped together with its last torrent, and the totals are to be looked at while
    // it ticks again.
    engine->Start();
    const auto tick = engine->TickCount();
    // Two more ticks without the torrent give the totals a chance to be worked out anew. They must
    // stay at 1000 and 300 instead of falling back to 0.
    ASSERT_TRUE(Eventually([&] { return engine->TickCount() >= tick + 2; }));
    EXPECT_EQ(engine->TotalBytesDownloaded(), 1000);
    EXPECT_EQ(engine->TotalBytesUploaded(), 300);
}

TEST_F(Engine, AHashedPieceIsStoredOnlyAfterItsFlush) {
    auto manager = MakeManager(MakeTorrent({}), dir.Path());
    engine->Register(manager);
    // Puts the content on disk before the start, so that the check passes and the torrent reaches
    // Seeding.
    WriteFiles(dir.Path(), MakeTorrent({}));
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    // The check's own results come through the event strand, and one that comes after the state
    // changed is flushed and stored too: let them all land before the pieces below are hashed.
    ASSERT_TRUE(Eventually([&] { return !manager->Events().Busy(); }));
    // -1 means no answer yet, 1 a successful flush and 0 a failed one. The wait accepts either
    // answer, as only the completion matters.
    std::atomic<int> barrier{-1};
    engine->DiskManager().QueueFlush(manager, 0, [&](bool ok) { barrier = ok ? 1 : 0; });
    ASSERT_TRUE(Eventually([&] { return barrier.load() != -1; }));
    // An empty job makes one round trip through the loop, so work queued there earlier can raise
    // its events before the strand is checked again.
    OnLoop([] {});
    ASSERT_TRUE(Eventually([&] { return !manager->Events().Busy(); }));
    std::mutex mutex;
    std::vector<std::pair<int, bool>> stored;
    Subscription<TorrentManager, PieceHashedEventArgs> subscription(manager->PieceStored, manager->Events(), [&](TorrentManager&, const PieceHashedEventArgs& e) {
        std::lock_guard lock(mutex);
        stored.emplace_back(e.PieceIndex(), e.HashPassed());
    });
    OnLoop([&] {
        // Clears what the check has stored. Without this the bit of piece 1 would be set already
        // and prove nothing.
        manager->SetStoredRange(0, 4, false);
        manager->HashedPiece(PieceHashedEventArgs(manager, 1, true));
        manager->HashedPiece(PieceHashedEventArgs(manager, 3, false));
    });
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return stored.size() == 2;
    }));
    {
        std::lock_guard lock(mutex);
        // Searched for instead of compared by position, because the order in which the two results
        // arrive is not part of the rule.
        EXPECT_NE(std::find(stored.begin(), stored.end(), std::make_pair(1, true)), stored.end());
        EXPECT_NE(std::find(stored.begin(), stored.end(), std::make_pair(3, false)), stored.end());
    }
    EXPECT_EQ(manager->HashFails(), 1);
    const auto bits = manager->GetStoredBitfield();
    EXPECT_TRUE(bits.Get(1));
    EXPECT_FALSE(bits.Get(3));
}

TEST_F(Engine, AFailedFlushIsRetriedOnlyWhileItsPieceIsStillVerified) {
    // Pieces 1 and 2 fail their first flush; piece 1 is lost (unverified) before its retry comes.
    auto writer = std::make_shared<HookedWriter>();
    // The hook below captures this by reference while it is still empty. It is used only once
    // armed is set, which happens after the manager has been created.
    std::shared_ptr<TorrentManager> manager;
    std::mutex mutex;
    std::map<int64_t, int> attempts;  // by piece
    // Lets the flushes of the first check through untouched and uncounted, so attempts start at 1
    // with the pieces hashed at the end.
    std::atomic<bool> armed{false};
    writer->beforeFlush = [&](const auto&, int64_t offset) {
        if (!armed.load()) {
            return;
        }
        // Pieces are 16384 bytes long, so offset 16384 belongs to piece 1 and offset 32768 to
        // piece 2.
        const int64_t piece = offset / 16384;
        int attempt = 0;
        {
            // The lock covers just the counter. It must be released before the wait on the loop
            // further down, so that no thread waits there while holding a mutex the event handler
            // needs.
            std::lock_guard lock(mutex);
            attempt = ++attempts[piece];
        }
        if (attempt == 1 && (piece == 1 || piece == 2)) {
            if (piece == 1) {
                // Waits until the loop has taken the piece back, and only then lets the flush
                // fail. The decision about a retry therefore finds the piece unverified.
                ClientEngine::MainLoop().QueueWait([&] { manager->SetVerifiedRange(1, 1, false); });
            }
            throw std::runtime_error("injected flush failure");
        }
    };
    // Writer and options are given when an engine is built, so the fixture's engine has to make
    // way for a new one.
    engine->Dispose();
    ClientEngine::Options options;
    // A short delay lets the retry come within the test's time.
    options.FlushRetryDelay = std::chrono::milliseconds(50);
    engine = MakeEngine(options, writer);
    manager = MakeManager(MakeTorrent({}), dir.Path());
    engine->Register(manager);
    WriteFiles(dir.Path(), MakeTorrent({}));
    manager->Start(false);
    ASSERT_TRUE(WaitForState(*manager, TorrentState::Seeding));
    std::vector<std::pair<int, bool>> stored;
    std::condition_variable changed;
    Subscription<TorrentManager, PieceHashedEventArgs> subscription(
        manager->PieceStored, manager->Events(), [&](TorrentManager&, const PieceHashedEventArgs& e) {
            std::lock_guard lock(mutex);
            stored.emplace_back(e.PieceIndex(), e.HashPassed());
            changed.notify_all();
        });
    OnLoop([&] {
        manager->SetStoredRange(0, 4, false);
        // Set in the same loop job and ahead of the two hashed pieces, so that their very first
        // flush meets the hook.
        armed = true;
        manager->HashedPiece(PieceHashedEventArgs(manager, 1, true));
        manager->HashedPiece(PieceHashedEventArgs(manager, 2, true));
    });
    // Piece 2's retry comes after piece 1's (same delay, scheduled later).
    std::unique_lock lock(mutex);
    // The twenty seconds are an upper limit; the wait ends as soon as piece 2 is reported as
    // stored.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
        return std::find(stored.begin(), stored.end(), std::make_pair(2, true)) != stored.end();
    }));
    // One failed flush and one retry that went through.
    EXPECT_EQ(attempts[2], 2);
    EXPECT_EQ(attempts[1], 1) << "a lost piece's flush was retried";
    EXPECT_EQ(std::find(stored.begin(), stored.end(), std::make_pair(1, true)), stored.end());
    // Released before the query below, which may have to wait for the loop.
    lock.unlock();
    const auto bits = manager->GetStoredBitfield();
    EXPECT_FALSE(bits.Get(1));
    EXPECT_TRUE(bits.Get(2));
}

TEST_F(Engine, QueriesRunOnTheLoop) {
    auto a = Add(1);
    auto b = Add(2);
    EXPECT_EQ(engine->Count(), 2);
    EXPECT_EQ(engine->FindIndex(0, [&](const TorrentManager& m) { return &m == b.get(); }), 1);
    // The search starts at index 2, just behind the last of two torrents, so nothing is found
    // although the condition accepts everything.
    EXPECT_EQ(engine->FindIndex(2, [](const TorrentManager&) { return true; }), -1);
    EXPECT_EQ(engine->Find([&](const TorrentManager& m) { return m.InfoHash() == a->InfoHash(); }), a);
    // A missing info hash is a valid question with the answer nothing; it does not throw.
    EXPECT_EQ(engine->Find(std::optional<Zelvano::InfoHash>()), nullptr);
    EXPECT_FALSE(engine->Contains(std::optional<Zelvano::InfoHash>()));
    EXPECT_TRUE(engine->Contains(a));
    EXPECT_TRUE(engine->Contains(std::shared_ptr<const Zelvano::Common::Torrent>(b->Torrent())));
    int visited = 0;
    engine->ForEach([&](TorrentManager& m) {
        EXPECT_TRUE(ClientEngine::MainLoop().IsInLoopContext());
        // The weights show who was visited: 1 for the first torrent and 10 for the other. A sum of
        // 11 means each was visited once, while a torrent left out or visited twice would give
        // another number.
        visited += m.InfoHash() == a->InfoHash() ? 1 : 10;
    });
    EXPECT_EQ(visited, 11);
    EXPECT_EQ(engine->Aggregate<int>(0, [](int n, TorrentManager&) { return n + 1; }), 2);
}

TEST_F(Engine, DisposedEngineRefusesItsOperations) {
    auto manager = MakeManager(MakeTorrent({}), dir.Path());
    engine->Dispose();
    // A second call must do nothing, as the fixture's teardown also receives an engine that is
    // disposed already.
    engine->Dispose();
    EXPECT_TRUE(engine->Disposed());
    EXPECT_THROW(engine->Register(manager), Zelvano::Client::ObjectDisposedException);
    EXPECT_THROW(engine->Count(), Zelvano::Client::ObjectDisposedException);
    // Thrown by the call itself, not through the task, unlike the refusal of a torrent that is
    // already registered.
    EXPECT_THROW(static_cast<void>(engine->RegisterAsync(manager)), Zelvano::Client::ObjectDisposedException);
}
