/*
 * Drives one torrents manager through its life: starting its engine, applying settings, keeping
 * the DHT and resume files, and saving when the app is hidden or suspended. The fixture hands the
 * manager fake DHT parts, a clock moved by hand and a callback for finished saves, so that a test
 * can hold a start, make it fail or let time pass at will. Most background work ends in a signal
 * that the test waits for before it looks at files or counters. The files live in a temporary
 * home, and the engine listens on loopback.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/Model/TorrentsManager.h"
#include "app/Model/tests/ModelFakes.h"
#include "engine/client/FastResume.h"
#include "engine/client/TorrentSettings.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/client/tests/EngineTestSupport.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/nat/NatUtility.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/core/Clock.h"
#include "platform/core/Executor.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/TransactedFile.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using namespace Rivulo::Model;
using namespace ModelTest;
using Zelvano::BEncoding::BEncodedDictionary;
using Zelvano::BEncoding::BEncodedValue;
using Zelvano::Client::TorrentManager;
using Zelvano::Common::ListenerStatus;
using Rivulo::Testing::ScopedEnvironment;
using Rivulo::Testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Reads in binary so that bencoded bytes arrive unchanged. A file that cannot be opened gives an
// empty string, so a test that expects content fails on its comparison.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members are built in the order they are declared: the environment variable needs the path of the
// temporary home, so home stands before it. The tests keep their managers in local variables,
// which are destroyed before the members that the callbacks use.
class TorrentsManagerTest : public ::testing::Test {
protected:
    TorrentsManagerTest() {
        Orvel::Utils::UWP::Helper::SetDeviceFamilySource({});
        // UPnP is on by default: no searcher, so nothing is sent on the host's network.
        Zelvano::NatUtility::SetSearcherFactory([] { return std::vector<std::shared_ptr<Zelvano::ISearcher>>{}; });
    }

    // A manager on loopback, with the recording DHT and the manual clock; the ports of its engine
    // stay on 127.0.0.1.
    std::unique_ptr<TorrentsManager> Make() {
        TorrentsManager::Options options;
        options.ListenHost = "127.0.0.1";
        options.Engine.LocalPeerDiscovery = false;
        options.Clock = &clock;
        options.Lifecycle = &lifecycle;
        // The fixture keeps a reference of its own, so a test can ask for the endpoint and the
        // starts of the listener that the manager was given.
        options.Dht.MakeListener = [this](Zelvano::Client::EndPoint endpoint) {
            dhtListener = std::make_shared<RecordingListener>(std::move(endpoint));
            return dhtListener;
        };
        // Called once for each engine start that gets this far, which makes dhtMade a count of
        // real starts. The gate comes before the failure, and both happen inside the start, so
        // they act on a start that is already under way.
        options.Dht.MakeEngine = [this](std::shared_ptr<Zelvano::Client::Listener>) -> std::shared_ptr<Zelvano::IDhtEngine> {
            ++dhtMade;
            if (blockStart) {
                std::unique_lock lock(startGate.Mutex());
                // The flag is set under the gate's mutex, and the empty update that follows wakes
                // a test waiting to see it.
                startGateReached = true;
                lock.unlock();
                startGate.Update([] {});
                // The wait is bounded: if a test ends early without opening the gate, the start
                // goes on after 30 seconds instead of hanging the run.
                startGate.WaitFor([this] { return !blockStart; }, std::chrono::seconds(30));
            }
            if (failStart) {
                throw std::runtime_error("no DHT");
            }
            return dht;
        };
        options.Saved = [this](SaveKind kind) { saved.Update([&] { savedKinds.push_back(kind); }); };
        return std::make_unique<TorrentsManager>(settings, std::move(options));
    }

    // Takes no lock of its own. WaitSaved calls it inside the wait's condition, and tests that
    // call it directly lock the mutex of saved first.
    size_t Count(SaveKind kind) {
        return static_cast<size_t>(std::count(savedKinds.begin(), savedKinds.end(), kind));
    }
    // Counts from the start of the test, not from the last wait, and accepts more than asked for:
    // to wait for one further save, pass the earlier count plus one.
    bool WaitSaved(SaveKind kind, size_t count) {
        return saved.WaitFor([&] { return Count(kind) >= count; });
    }

    TempDir home;
    ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
    Rivulo::Platform::ManualClock clock;
    AppLifecycle lifecycle;
    SettingsManager settings;
    std::shared_ptr<RecordingDht> dht = std::make_shared<RecordingDht>();
    std::shared_ptr<RecordingListener> dhtListener;
    // Atomic because the test thread reads and sets these while a start may be running on another
    // thread.
    std::atomic<int> dhtMade{0};
    std::atomic<bool> failStart{false};
    std::atomic<bool> blockStart{false};
    bool startGateReached = false;
    Signal startGate;
    Signal saved;
    std::vector<SaveKind> savedKinds;
};

// Re-checks a condition at every status report of the listener; the model's handler has run by
// then (handlers run in order, and the model subscribed first). A handler reads the status as it
// is when it runs, so the condition names the end state, not a count of reports.
class ListenerWaiter {
public:
    // Create it before the action that changes the listener, so that no report is missed. It keeps
    // only a reference, so the listener must outlive it.
    explicit ListenerWaiter(Zelvano::Client::Listener& listener) : listener_(listener) {
        token_ = listener.StatusChanged.Add(
            [this](Zelvano::Client::Listener&, const Zelvano::Client::EmptyEventArgs&) { signal_.Update([&] { ++reports_; }); });
    }
    // The handler points to this object, so it has to be gone before the signal it uses is
    // destroyed.
    ~ListenerWaiter() { listener_.StatusChanged.Remove(token_); }
    bool Until(const std::function<bool()>& condition) { return signal_.WaitFor(condition); }
    // Waits until three things agree: the listener is listening, its port suits the caller, and
    // the settings hold that same port. The last one shows that the model's handler has stored it.
    bool UntilListeningOn(const std::function<bool(int32_t)>& port, const SettingsManager& settings) {
        return Until([&] {
            // Read once, so the port that the caller accepts is the one compared with the
            // settings.
            int32_t bound = listener_.Endpoint().Port();
            return listener_.Status() == ListenerStatus::Listening && port(bound) && settings.ListenPort() == bound;
        });
    }

private:
    Zelvano::Client::Listener& listener_;
    uint64_t token_;
    Signal signal_;
    int reports_ = 0;
};

// A TCP port that the test holds listening on 127.0.0.1.
class HeldPort {
public:
    // The port in the address stays zero, which lets the system pick a free one; getsockname then
    // tells which. EXPECT is used because ASSERT cannot return from a constructor.
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    int32_t Port() const { return port_; }

private:
    int fd_ = -1;
    int32_t port_ = 0;
};

TEST_F(TorrentsManagerTest, TwoConcurrentStartsMakeOneEngineAndLaterCallsReturnAtOnce) {
    // Set before the start, so that the first call is certain to stop at the gate and the second
    // arrives while it is still unfinished.
    blockStart = true;
    auto manager = Make();
    auto first = manager->EnsureEngineStartedAsync();
    auto second = manager->EnsureEngineStartedAsync();
    ASSERT_TRUE(startGate.WaitFor([&] { return startGateReached; }));
    EXPECT_FALSE(first.IsCompleted());
    EXPECT_FALSE(second.IsCompleted());
    startGate.Update([&] { blockStart = false; });
    first.Get();
    second.Get();
    // Both calls finished, yet the DHT engine was made once: the second call joined the first
    // start.
    EXPECT_EQ(dhtMade.load(), 1);
    auto engine = manager->TorrentEngine();
    ASSERT_TRUE(engine);
    manager->EnsureEngineStartedAsync().Get();
    EXPECT_EQ(manager->TorrentEngine(), engine);
    EXPECT_EQ(dhtMade.load(), 1);
    EXPECT_TRUE(manager->IsTorrentsLoaded());
    ASSERT_TRUE(manager->GetNatManager());
    EXPECT_TRUE(manager->GetNatManager()->IsStarted());
    // 6881 is the port the settings give when nothing changes them. The engine is not listening
    // yet, so it is the configured port and not a bound one.
    EXPECT_EQ(manager->GetNatManager()->Port(), 6881);
}

// On a pool thread nothing in the start has to wait (an empty list), so it runs through to the end
// of the list load on the caller's thread; that load takes the state lock the start was made under.
TEST_F(TorrentsManagerTest, AStartAskedForOnAPoolThreadThatRunsStraightThroughReturns) {
    auto manager = Make();
    std::promise<void> started;
    auto finished = started.get_future();
    ASSERT_TRUE(Rivulo::Platform::PoolExecutor().Post([&] {
        // An exception must not escape on the pool thread; the promise carries it over, and
        // finished.get() throws it in the test.
        try {
            manager->EnsureEngineStartedAsync().Get();
            started.set_value();
        } catch (...) {
            started.set_exception(std::current_exception());
        }
    }));
    // A start that locked itself out would never finish, so the wait has a limit and turns that
    // into a failure.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the start never returned";
    finished.get();
    EXPECT_TRUE(manager->TorrentEngine());
    EXPECT_TRUE(manager->IsTorrentsLoaded());
}

TEST_F(TorrentsManagerTest, AFailedStartStaysFailed) {
    failStart = true;
    auto manager = Make();
    EXPECT_THROW(manager->EnsureEngineStartedAsync().Get(), std::runtime_error);
    // The start would succeed from here on. That the second call still throws, with dhtMade at 1,
    // shows that the first result is kept and no new attempt is made.
    failStart = false;
    EXPECT_THROW(manager->EnsureEngineStartedAsync().Get(), std::runtime_error);
    EXPECT_EQ(dhtMade.load(), 1);
    // Hiding after a failed start saves nothing; the suspension stops the savers and then fails
    // with it, so that the caller can report it.
    manager->PrepareForSuspending();
    EXPECT_THROW(manager->SuspendAsync().Get(), std::runtime_error);
    EXPECT_TRUE(savedKinds.empty());
    EXPECT_FALSE(manager->IsTorrentsLoaded());
}

TEST_F(TorrentsManagerTest, OptionsMapToTheEngineAndTheTorrentSettings) {
    struct Case {
        bool encryption;
        int32_t cacheMb, down, up, connections, active, slots, peers;
        bool checkHash, wwan, pex;
    };
    // The two cases differ in every column, so a value that ignored its setting would fail at
    // least one of them. A cache of 3000 MB is 3145728000 bytes, more than 31 bits can hold, which
    // checks that the capacity is computed in 64 bits.
    for (const Case& c : {Case{true, 3000, 100, 200, 77, 3, 2, 33, true, false, false},
                          Case{false, 128, 0, 0, 500, 8, 4, 100, false, true, true}}) {
        // Each case gets a home of its own, so files written by the first manager cannot reach the
        // second.
        TempDir caseHome;
        ScopedEnvironment caseEnv("RIVULO_HOME", caseHome.Path().c_str());
        settings.SetIsOutgoingEncryptionEnabled(c.encryption);
        settings.SetDiskWriteCacheSize(c.cacheMb);
        settings.SetGlobalMaxDownloadSpeed(c.down);
        settings.SetGlobalMaxUploadSpeed(c.up);
        settings.SetMaxConnections(c.connections);
        settings.SetMaxActiveTorrents(c.active);
        settings.SetNumUploadSlots(c.slots);
        settings.SetMaxConnectedPeers(c.peers);
        settings.SetCheckHashAfterCompletion(c.checkHash);
        settings.SetDontUseWwan(c.wwan);
        settings.SetIsPexEnabled(c.pex);
        settings.SetIsDhtEnabled(false);
        settings.SetIsEnabledUPNP(false);
        auto manager = Make();
        manager->EnsureEngineStartedAsync().Get();
        auto& s = manager->TorrentEngine()->Settings();
        EXPECT_EQ(s.AllowedEncryption(), c.encryption ? Zelvano::EncryptionTypes::All : Zelvano::EncryptionTypes::PlainText);
        // Stays true in both cases: the setting changes which kinds are allowed, not the
        // preference.
        EXPECT_TRUE(s.PreferEncryption());
        EXPECT_EQ(s.GlobalMaxDownloadSpeed(), c.down * 1024);
        EXPECT_EQ(s.GlobalMaxUploadSpeed(), c.up * 1024);
        EXPECT_EQ(s.GlobalMaxConnections(), c.connections);
        EXPECT_EQ(s.GlobalMaxHalfOpenConnections(), 20);
        EXPECT_EQ(s.MaxActiveTorrents(), c.active);
        EXPECT_EQ(s.CheckHashAfterCompletion(), c.checkHash);
        EXPECT_EQ(s.DontUseWwan(), c.wwan);
        EXPECT_EQ(s.ListenPort(), 6881);
        ASSERT_TRUE(s.UserAgent());
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the text open.
        EXPECT_EQ(s.UserAgent()->rfind("Rivulo ", 0), 0u) << *s.UserAgent();
        // The manager hands out a weak pointer, so it must be locked, and found alive, before the
        // capacity is read.
        auto cache = manager->WriteCache().lock();
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->Capacity(), int64_t{c.cacheMb} << 20);
        auto torrent = manager->GetDefaultTorrentSettings();
        EXPECT_EQ(torrent->UploadSlots(), c.slots);
        EXPECT_EQ(torrent->MaxConnections(), c.peers);
        EXPECT_EQ(torrent->MaxDownloadSpeed(), c.down * 1024);
        EXPECT_EQ(torrent->MaxUploadSpeed(), c.up * 1024);
        EXPECT_EQ(torrent->EnablePeerExchange(), c.pex);
        EXPECT_FALSE(torrent->InitialSeedingEnabled());
        EXPECT_EQ(dht->startBytes.size(), 0u);  // DHT off
        EXPECT_FALSE(manager->GetNatManager());  // UPnP off
    }
}

TEST_F(TorrentsManagerTest, SpeedLimitsAreKilobytesIn64BitsCappedAt31Bits) {
    struct Case {
        int32_t kb, bytes;
    };
    // 2097151 * 1024 is 2147482624, the largest product that still fits. One kilobyte more gives
    // 2147483648, one above INT32_MAX, and is capped. A negative limit becomes 0, like the limit 0
    // itself.
    for (const Case& c : {Case{0, 0}, Case{1, 1024}, Case{2097151, 2147482624}, Case{2097152, INT32_MAX},
                          Case{INT32_MAX, INT32_MAX}, Case{-4, 0}}) {
        EXPECT_EQ(TorrentsManager::SpeedToBytes(c.kb), c.bytes) << c.kb;
    }
}

TEST_F(TorrentsManagerTest, AppliersReachTheEngineAndEveryEntry) {
    settings.SetIsDhtEnabled(false);
    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    std::vector<std::shared_ptr<TorrentManager>> torrents;
    // Different seeds give two distinct torrents, so the checks below show that a change reaches
    // more than the first entry.
    for (uint32_t seed : {1u, 2u}) {
        EngineTest::TorrentLayout layout;
        layout.seed = seed;
        auto t = EngineTest::MakeTorrent(layout);
        torrents.push_back(TorrentManager::Create(t.torrent, home / "dl", manager->GetDefaultTorrentSettings()));
        // Puts the entry straight into the list, without the engine or a list file, which is
        // enough for the settings to reach it.
        manager->AppendTorrentData(std::make_shared<TorrentData>(torrents.back(), "", false, false, ""));
    }
    auto engine = manager->TorrentEngine();
    // These two go through the settings object alone and arrive by its notification; the calls
    // after them use the manager directly. 3000000 kilobytes would be 3072000000 bytes, so the
    // upload limit ends at INT32_MAX.
    settings.SetGlobalMaxDownloadSpeed(700);  // through the options' notification
    settings.SetGlobalMaxUploadSpeed(3000000);
    manager->SetUploadSlotsNumber(9);
    manager->SetMaxConectedPeers(11);
    manager->EnablePEX(false);
    manager->SetMaxConnections(123);
    manager->SetMaxActiveTorrents(5);
    manager->EnableCheckHashAfterCompletion(true);
    manager->EnableDontUseWwan(false);
    manager->EnableOutgoingEncryption(true);
    manager->SetDiskWriteCacheSize(3000);
    EXPECT_EQ(engine->Settings().GlobalMaxDownloadSpeed(), 700 * 1024);
    EXPECT_EQ(engine->Settings().GlobalMaxUploadSpeed(), INT32_MAX);
    for (const auto& t : torrents) {
        EXPECT_EQ(t->Settings().MaxDownloadSpeed(), 700 * 1024);
        EXPECT_EQ(t->Settings().MaxUploadSpeed(), INT32_MAX);
        EXPECT_EQ(t->Settings().UploadSlots(), 9);
        EXPECT_EQ(t->Settings().MaxConnections(), 11);
        EXPECT_FALSE(t->Settings().EnablePeerExchange());
    }
    EXPECT_EQ(engine->Settings().GlobalMaxConnections(), 123);
    EXPECT_EQ(engine->Settings().MaxActiveTorrents(), 5);
    EXPECT_TRUE(engine->Settings().CheckHashAfterCompletion());
    EXPECT_FALSE(engine->Settings().DontUseWwan());
    EXPECT_EQ(engine->Settings().AllowedEncryption(), Zelvano::EncryptionTypes::All);
    manager->EnableOutgoingEncryption(false);
    EXPECT_EQ(engine->Settings().AllowedEncryption(), Zelvano::EncryptionTypes::PlainText);
    EXPECT_EQ(manager->WriteCache().lock()->Capacity(), int64_t{3000} << 20);
    // Below one upload slot: the settings' own argument error, as before.
    EXPECT_ANY_THROW(manager->SetUploadSlotsNumber(0));
}

TEST_F(TorrentsManagerTest, RandomizedPortIsInRangeAndTheBoundPortIsStored) {
    settings.SetRandomizePort(true);
    settings.SetIsDhtEnabled(false);
    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    auto engine = manager->TorrentEngine();
    // Made before the engine starts, so it sees the first report. The engine pointer is declared
    // earlier and therefore released later, after the waiter has unsubscribed.
    ListenerWaiter waiter(*engine->Listener());
    engine->Start();  // what a first torrent's start does
    ASSERT_TRUE(waiter.UntilListeningOn([](int32_t p) { return p != 0; }, settings));
    int32_t port = engine->Listener()->Endpoint().Port();
    // The random port must lie above the privileged range and below the last port number. The
    // settings and the NAT manager have to show the same one.
    EXPECT_GE(port, 1024);
    EXPECT_LE(port, 65534);
    EXPECT_EQ(settings.ListenPort(), port);
    EXPECT_EQ(manager->GetNatManager()->Port(), port);
    engine->Dispose();
}

TEST_F(TorrentsManagerTest, AHeldPortMakesTheListenerListenElsewhereAtOnceAndSetListenPortRestartsIt) {
    // Keeps its port for the whole test, so the listener cannot get it at any point.
    HeldPort held;
    settings.SetListenPort(held.Port());
    ASSERT_EQ(settings.ListenPort(), held.Port());
    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    auto engine = manager->TorrentEngine();
    ListenerWaiter waiter(*engine->Listener());
    engine->Start();
    int32_t held_ = held.Port();
    // Accepts any port but the held one, as the system may choose freely.
    ASSERT_TRUE(waiter.UntilListeningOn([&](int32_t p) { return p != 0 && p != held_; }, settings));
    int32_t bound = engine->Listener()->Endpoint().Port();
    EXPECT_NE(bound, held.Port());
    EXPECT_NE(bound, 0);
    EXPECT_EQ(engine->Listener()->Endpoint().HostName(), "127.0.0.1");
    EXPECT_EQ(settings.ListenPort(), bound);
    EXPECT_EQ(manager->GetNatManager()->Port(), bound);

    // A free port chosen by the user: the listener restarts on it.
    int32_t wanted = 0;
    {
        // The inner block closes the probe before the port is used; still open, it would make the
        // listener move elsewhere again.
        HeldPort probe;  // a port that was free a moment ago
        wanted = probe.Port();
    }
    manager->SetListenPort(wanted);
    // The condition names the exact port, since the listener's earlier state would satisfy a test
    // for any port.
    ASSERT_TRUE(waiter.UntilListeningOn([&](int32_t p) { return p == wanted; }, settings));
    EXPECT_EQ(engine->Listener()->Endpoint().Port(), wanted);
    EXPECT_EQ(settings.ListenPort(), wanted);
    // The DHT keeps its own port whatever the TCP port is.
    EXPECT_EQ(dhtListener->Endpoint().Port(), 15000);
    EXPECT_EQ(dhtListener->Endpoint().HostName(), "0.0.0.0");
    engine->Dispose();
}

TEST_F(TorrentsManagerTest, NodeFileIsReadOnceAndStopDhtSaves) {
    // The bytes spell a dictionary whose key "nodes" holds a string of 26 bytes, the size of one
    // compact node record (20 for the id, 4 for the address, 2 for the port). The closing "e"
    // follows the filler.
    std::vector<uint8_t> stored{'d', '5', ':', 'n', 'o', 'd', 'e', 's', '2', '6', ':'};
    stored.resize(stored.size() + 26, 7);
    stored.push_back('e');
    Rivulo::Platform::WriteFileTransacted(Rivulo::Platform::LocalFolder() / "dhtnodes.data", stored);
    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    ASSERT_EQ(dht->startBytes.size(), 1u);
    EXPECT_EQ(dht->startBytes[0], stored);
    EXPECT_EQ(dhtListener->starts.load(), 1);

    // An empty dictionary, different from the stored file, so the read below proves that the file
    // was written anew.
    dht->nodes = {'d', 'e'};
    manager->StopDht();
    ASSERT_TRUE(WaitSaved(SaveKind::DhtNodes, 1));
    EXPECT_EQ(dht->stops.load(), 1);
    EXPECT_EQ(ReadFile(home / "local" / "dhtnodes.data"), "de");

    manager->StartDht();  // the file is not read again
    ASSERT_EQ(dht->startBytes.size(), 2u);
    // No bytes at all, not the saved "de": the restarted DHT gets nothing from the file.
    EXPECT_EQ(dht->startBytes[1], std::nullopt);
}

TEST_F(TorrentsManagerTest, APeersFoundBurstWritesAtMostTwice) {
    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    {
        std::lock_guard lock(dht->mutex);
        // Set under the mutex because a save reads it on another thread. From now on a save stops
        // halfway until the flag is cleared.
        dht->holdSaves = true;
    }
    dht->RaisePeersFound();
    {
        std::unique_lock lock(dht->mutex);
        // The burst must begin only when the first save is truly under way; otherwise its events
        // could join that first save and the count would prove nothing.
        ASSERT_TRUE(dht->entered.wait_for(lock, std::chrono::seconds(20), [&] { return dht->saves == 1; }));
    }
    // The first save holds the file; all of these join one more.
    std::vector<std::thread> threads;
    // Three threads raise 33 events each, 99 in all, while one save is held.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 33; ++i) {
                dht->RaisePeersFound();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    {
        std::lock_guard lock(dht->mutex);
        dht->holdSaves = false;
    }
    dht->released.notify_all();
    ASSERT_TRUE(WaitSaved(SaveKind::DhtNodes, 2));
    std::lock_guard lock(dht->mutex);
    // One save for the first event and one for all 99 others. A save per event would give 100.
    EXPECT_EQ(dht->saves, 2);
}

TEST_F(TorrentsManagerTest, ResumeRecordsOnlyOfHashCheckedManagersAndPassedPieces) {
    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    auto t = EngineTest::MakeTorrent({});
    auto torrent = TorrentManager::Create(t.torrent, home / "dl", manager->GetDefaultTorrentSettings());
    // This torrent is not in the manager's list, so the manager has to be told to listen to its
    // events.
    manager->WatchTorrent(torrent);
    std::string key = TorrentsManager::FastResumeKey(torrent->InfoHash());
    // An info hash has 20 bytes, and two hex digits for each make 40. The digits are upper case,
    // which matters because the key is looked up as plain text.
    ASSERT_EQ(key.size(), 40u);
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // The three events change one condition at a time: unchecked with a good piece, checked with a
    // failed piece, then checked with a good one. Only the last may leave a record.
    torrent->PieceStored.Raise(*torrent, Zelvano::Client::PieceHashedEventArgs(torrent, 0, true));
    EXPECT_EQ(manager->FastResumeSnapshot()->Count(), 0u);  // not hash-checked
    torrent->SetHashChecked(true);
    torrent->PieceStored.Raise(*torrent, Zelvano::Client::PieceHashedEventArgs(torrent, 0, false));
    EXPECT_EQ(manager->FastResumeSnapshot()->Count(), 0u);  // piece failed
    torrent->PieceStored.Raise(*torrent, Zelvano::Client::PieceHashedEventArgs(torrent, 0, true));
    auto snapshot = manager->FastResumeSnapshot();
    ASSERT_TRUE(snapshot->ContainsKey(key));
    Zelvano::Client::FastResume record(static_cast<const BEncodedDictionary&>(*(*snapshot)[key]));
    EXPECT_EQ(record.Infohash(), torrent->InfoHash());
    EXPECT_EQ(record.Bitfield().Length(), t.torrent->Pieces().Count());

    manager->SaveFastResumeAsync().Get();
    std::string bytes = ReadFile(home / "local" / "fastresume.data");
    auto decoded = BEncodedValue::Decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    // Compares decoded values, so the file has to hold exactly the records that the snapshot
    // showed.
    EXPECT_TRUE(decoded->Equals(*snapshot));

    // A new entry around the same torrent is enough, as the record to clear is found through the
    // torrent and not through the list.
    TorrentData data(torrent, "", false, false, "");
    manager->ClearFastResumeForTorrent(data);
    EXPECT_EQ(manager->FastResumeSnapshot()->Count(), 0u);
}

TEST_F(TorrentsManagerTest, ACorruptOrNonDictionaryFileIsAnEmptyDictionary) {
    // An empty file, plain text, a valid number, a valid list, and a dictionary that breaks off
    // after its key. The middle two decode well and still have to be rejected, because they are no
    // dictionaries.
    for (const char* content : {"", "garbage", "i42e", "l1:ae", "d3:abc"}) {
        TempDir caseHome;
        ScopedEnvironment caseEnv("RIVULO_HOME", caseHome.Path().c_str());
        Rivulo::Platform::WriteFileTransacted(Rivulo::Platform::LocalFolder() / "fastresume.data", std::string_view(content));
        auto manager = Make();
        manager->EnsureEngineStartedAsync().Get();
        EXPECT_EQ(manager->FastResumeSnapshot()->Count(), 0u) << content;
    }
}

TEST_F(TorrentsManagerTest, ARefusedRecordIsDroppedAndAnAcceptedOneLoads) {
    auto t = EngineTest::MakeTorrent({});
    auto other = EngineTest::MakeTorrent({.seed = 99});
    std::string key = TorrentsManager::FastResumeKey(t.torrent->InfoHash());
    // A record of another torrent stored under this one's key, and one of the right torrent.
    BEncodedDictionary file;
    // The first record carries the info hash of its torrent but three bits too many, as the two
    // layouts differ only in their seed. The length is thus what gets it refused.
    Zelvano::Common::BitField wrongBits(other.torrent->Pieces().Count() + 3);
    file.Set(key, Zelvano::Client::FastResume(t.torrent->InfoHash(), wrongBits).Encode());
    Zelvano::Common::BitField goodBits(other.torrent->Pieces().Count());
    goodBits.SetAll(true);
    std::string otherKey = TorrentsManager::FastResumeKey(other.torrent->InfoHash());
    file.Set(otherKey, Zelvano::Client::FastResume(other.torrent->InfoHash(), goodBits).Encode());
    Rivulo::Platform::WriteFileTransacted(Rivulo::Platform::LocalFolder() / "fastresume.data", file.Encode());

    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    auto refused = TorrentManager::Create(t.torrent, home / "dl", manager->GetDefaultTorrentSettings());
    EXPECT_FALSE(manager->TryLoadFastResume(refused));
    EXPECT_FALSE(refused->HashChecked());
    // Refusing also removes the record, so the next save will not write it again; the check of the
    // file at the end confirms that.
    EXPECT_FALSE(manager->FastResumeSnapshot()->ContainsKey(key));
    EXPECT_FALSE(manager->TryLoadFastResume(refused));  // nothing left to refuse

    auto accepted = TorrentManager::Create(other.torrent, home / "dl", manager->GetDefaultTorrentSettings());
    EXPECT_TRUE(manager->TryLoadFastResume(accepted));
    EXPECT_TRUE(accepted->HashChecked());
    // Loading does not use a record up: it stays in the dictionary and is saved again.
    EXPECT_TRUE(manager->FastResumeSnapshot()->ContainsKey(otherKey));
    manager->SaveFastResumeAsync().Get();
    std::string bytes = ReadFile(home / "local" / "fastresume.data");
    EXPECT_EQ(bytes.find(key), std::string::npos);
    EXPECT_NE(bytes.find(otherKey), std::string::npos);
}

TEST_F(TorrentsManagerTest, SaversRunOnTheirClock) {
    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    // The resume saver runs every 20 seconds. Waiting for its save after each step keeps the clock
    // from running ahead of a saver that is still at work.
    clock.Advance(std::chrono::seconds(20));
    ASSERT_TRUE(WaitSaved(SaveKind::FastResume, 1));
    EXPECT_TRUE(fs::exists(home / "local" / "fastresume.data"));
    clock.Advance(std::chrono::seconds(20));
    ASSERT_TRUE(WaitSaved(SaveKind::FastResume, 2));
    {
        std::lock_guard lock(saved.Mutex());
        // Only 40 seconds have passed, and the list is first due at 60.
        EXPECT_EQ(Count(SaveKind::Torrents), 0u);
    }
    clock.Advance(std::chrono::seconds(20));
    ASSERT_TRUE(WaitSaved(SaveKind::Torrents, 1));
    ASSERT_TRUE(WaitSaved(SaveKind::FastResume, 3));
    {
        std::lock_guard lock(saved.Mutex());
        EXPECT_EQ(Count(SaveKind::DhtNodes), 0u);
    }
    // Brings the clock to 3 * 20 + 240 = 300 seconds, when the DHT nodes are first due.
    clock.Advance(std::chrono::seconds(240));
    ASSERT_TRUE(WaitSaved(SaveKind::DhtNodes, 1)) << dht->startBytes.size() << " " << savedKinds.size() << " " << dht->saves;
}

TEST_F(TorrentsManagerTest, HidingBeforeTheStartSavesNothing) {
    auto manager = Make();
    manager->PrepareForSuspending();
    manager->SuspendAsync().Get();
    EXPECT_TRUE(savedKinds.empty());
    EXPECT_FALSE(fs::exists(home / "local" / "fastresume.data"));
    lifecycle.Resuming.Raise(lifecycle, {});  // nothing started: nothing to resume
    EXPECT_FALSE(manager->IsTorrentsLoaded());
}

TEST_F(TorrentsManagerTest, HidingWhileStartingSavesAfterTheStartInOrder) {
    blockStart = true;
    auto manager = Make();
    auto start = manager->EnsureEngineStartedAsync();
    ASSERT_TRUE(startGate.WaitFor([&] { return startGateReached; }));
    manager->PrepareForSuspending();
    auto suspend = manager->SuspendAsync();
    // The suspension has to wait for the start held at the gate, and nothing may be saved before
    // the list is loaded.
    EXPECT_FALSE(suspend.IsCompleted());
    EXPECT_TRUE(savedKinds.empty());
    startGate.Update([&] { blockStart = false; });
    start.Get();
    suspend.Get();
    std::lock_guard lock(saved.Mutex());
    // The hiding's saves, then the suspension's own round.
    std::vector<SaveKind> round{SaveKind::FastResume, SaveKind::Torrents, SaveKind::DhtNodes};
    ASSERT_GE(savedKinds.size(), 3u);
    // Only the first three saves are compared, since the suspension adds more. Their order is
    // fixed: resume records, list, DHT nodes.
    EXPECT_EQ(std::vector<SaveKind>(savedKinds.begin(), savedKinds.begin() + 3), round);
    EXPECT_FALSE(manager->IsTorrentsLoaded());
}

TEST_F(TorrentsManagerTest, ChangesAfterHidingAreSavedBySuspension) {
    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    manager->PrepareForSuspending();
    // The DHT nodes come last in a round, so once they are saved the hiding's round is over and
    // the change below falls after it.
    ASSERT_TRUE(WaitSaved(SaveKind::DhtNodes, 1));
    auto t = EngineTest::MakeTorrent({});
    auto torrent = TorrentManager::Create(t.torrent, home / "dl", manager->GetDefaultTorrentSettings());
    torrent->SetHashChecked(true);
    // Changes the record in memory only. Just the suspension's own save can bring it to disk.
    manager->UpdateFastResume(*torrent);
    manager->SuspendAsync().Get();
    EXPECT_NE(ReadFile(home / "local" / "fastresume.data").find(TorrentsManager::FastResumeKey(torrent->InfoHash())),
              std::string::npos);
    EXPECT_EQ(dht->stops.load(), 1);
    EXPECT_FALSE(manager->IsTorrentsLoaded());
}

TEST_F(TorrentsManagerTest, SuspendThenResumeRestartsTheSaversAndTheDhtWithoutRereadingNodes) {
    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    manager->SuspendAsync().Get();
    EXPECT_EQ(dht->stops.load(), 1);
    size_t before;
    {
        std::lock_guard lock(saved.Mutex());
        // The suspension has saved resume records already, so the wait at the end must ask for one
        // more than this count.
        before = Count(SaveKind::FastResume);
    }
    lifecycle.Resuming.Raise(lifecycle, {});
    EXPECT_TRUE(manager->IsTorrentsLoaded());
    ASSERT_EQ(dht->startBytes.size(), 2u);
    // The DHT starts a second time without bytes from the file, as after StopDht and StartDht.
    EXPECT_EQ(dht->startBytes[1], std::nullopt);
    clock.Advance(std::chrono::seconds(20));
    // With the clock moved by 20 seconds a further save arrives only if the resumption has set the
    // saver going again.
    ASSERT_TRUE(WaitSaved(SaveKind::FastResume, before + 1));
}

}  // namespace
