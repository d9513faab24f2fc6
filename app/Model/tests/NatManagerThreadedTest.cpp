// The port-mapping manager over gateways the test makes: discovery events are raised by the test
// through a searcher registered with NatUtility, so nothing is ever searched for on the network.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Model/NatManager.h"
#include "engine/nat/ISearcher.h"
#include "engine/nat/NatUtility.h"
#include "platform/core/Clock.h"

using namespace Rivulo::Model;
using Zelvano::DeviceEventArgs;
using Zelvano::ISearcher;
using Zelvano::Mapping;
using Zelvano::MappingException;
using Zelvano::NatUtility;
using Zelvano::Protocol;
using Strings = std::vector<std::string>;

namespace {

// A gateway with a forwarding table. It records every call ("list", "create TCP 6881 6881 0 <d>",
// "delete TCP 6881 6881"), can refuse everything, and can hold creates until released.
class FakeGateway final : public Zelvano::INatDevice {
public:
    // The local address is the gateway's identity: Equals compares nothing else, so two objects
    // with one address count as the same gateway.
    explicit FakeGateway(std::string localAddress) : local_(std::move(localAddress)) {}

    void CreatePortMap(const Mapping& mapping) override {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so a test can see a create that has arrived but is not yet in
        // the table.
        Record(lock, "create " + Text(mapping) + " " + std::to_string(mapping.Lifetime) + " " + mapping.Description);
        // Waiting gives up mutex_, so the test's side and other calls still work while a create is
        // held. Refusal is tested afterwards, so a SetFail made during the stall applies to the
        // held create too.
        changed_.wait(lock, [&] { return !stall_; });
        if (fail_) {
            throw MappingException(501, "ActionFailed");
        }
        // Replaces an entry for the same protocol and public port: a create of TCP 6881 takes over
        // another app's TCP 6881 instead of adding a second one.
        std::erase_if(table_, [&](const Mapping& m) { return Same(m, mapping); });
        table_.push_back(mapping);
        // Record woke the waiters before the table changed; those waiting on the table's size need
        // this second wake-up.
        changed_.notify_all();
    }
    void DeletePortMap(const Mapping& mapping) override {
        std::unique_lock lock(mutex_);
        // Recorded even when it is then refused. A stall does not hold deletes, and deleting an
        // entry that is not there is no error here.
        Record(lock, "delete " + Text(mapping));
        if (fail_) {
            throw MappingException(714, "NoSuchEntryInArray");
        }
        std::erase_if(table_, [&](const Mapping& m) { return Same(m, mapping); });
    }
    std::vector<Mapping> GetAllMappings() override {
        std::unique_lock lock(mutex_);
        Record(lock, "list");
        // The listing is recorded before it fails, so Tick can still count it as a check.
        if (fail_) {
            throw MappingException("the gateway did not answer");
        }
        return table_;
    }
    // The remaining port-mapping operations throw, so a manager that begins to use one does not
    // carry on with a made-up answer.
    std::string GetExternalIP() override { throw std::logic_error("not used"); }
    Mapping GetSpecificMapping(Protocol, int32_t) override { throw std::logic_error("not used"); }

    std::shared_ptr<Zelvano::IAsyncResult> BeginCreatePortMap(const Mapping&, Zelvano::AsyncCallback, std::any) override {
        throw std::logic_error("not used");
    }
    std::shared_ptr<Zelvano::IAsyncResult> BeginDeletePortMap(const Mapping&, Zelvano::AsyncCallback, std::any) override {
        throw std::logic_error("not used");
    }
    std::shared_ptr<Zelvano::IAsyncResult> BeginGetAllMappings(Zelvano::AsyncCallback, std::any) override {
        throw std::logic_error("not used");
    }
    std::shared_ptr<Zelvano::IAsyncResult> BeginGetExternalIP(Zelvano::AsyncCallback, std::any) override {
        throw std::logic_error("not used");
    }
    std::shared_ptr<Zelvano::IAsyncResult> BeginGetSpecificMapping(Protocol, int32_t, Zelvano::AsyncCallback,
                                                                   std::any) override {
        throw std::logic_error("not used");
    }
    void EndCreatePortMap(const std::shared_ptr<Zelvano::IAsyncResult>&) override { throw std::logic_error("not used"); }
    void EndDeletePortMap(const std::shared_ptr<Zelvano::IAsyncResult>&) override { throw std::logic_error("not used"); }
    std::vector<Mapping> EndGetAllMappings(const std::shared_ptr<Zelvano::IAsyncResult>&) override {
        throw std::logic_error("not used");
    }
    std::string EndGetExternalIP(const std::shared_ptr<Zelvano::IAsyncResult>&) override {
        throw std::logic_error("not used");
    }
    Mapping EndGetSpecificMapping(const std::shared_ptr<Zelvano::IAsyncResult>&) override {
        throw std::logic_error("not used");
    }

    WallTime LastSeen() const override { return {}; }
    void SetLastSeen(WallTime) override {}
    std::string LocalAddress() const override { return local_; }
    bool Equals(const INatDevice& other) const override { return other.LocalAddress() == local_; }
    std::string ToString() const override { return "FakeGateway " + local_; }

    // ---- The test's side ----
    Strings Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    Strings TakeCalls() {
        std::lock_guard lock(mutex_);
        // Reading and clearing happen under one lock, so a call that arrives meanwhile is kept
        // either in this result or for the next one.
        return std::exchange(calls_, {});
    }
    // The table as "TCP 6881 6881 <description>" lines.
    Strings Table() const {
        std::lock_guard lock(mutex_);
        Strings lines;
        for (const auto& m : table_) {
            lines.push_back(Text(m) + " " + m.Description);
        }
        return lines;
    }
    // Records no call and wakes nobody: a WaitFor on the table's size does not notice this change
    // by itself.
    void SetTable(std::vector<Mapping> table) {
        std::lock_guard lock(mutex_);
        table_ = std::move(table);
    }
    // Applies to list, create and delete alike. No wait depends on fail_, so nobody has to be
    // woken.
    void SetFail(bool fail) {
        std::lock_guard lock(mutex_);
        fail_ = fail;
    }
    void SetStall(bool stall) {
        {
            std::lock_guard lock(mutex_);
            stall_ = stall;
        }
        // Held creates sleep until this wake-up; without it, clearing the stall would leave them
        // parked.
        changed_.notify_all();
    }
    // The condition is called with mutex_ held and gets the data as arguments. Calling Calls(),
    // Table() or CountOf() from inside it would lock the same mutex twice. Returns false after 20
    // seconds.
    bool WaitFor(const std::function<bool(const Strings& calls, size_t tableSize)>& condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return condition(calls_, table_.size()); });
    }
    // Compares whole lines: "list" finds the listings, but "create" alone finds nothing because a
    // create is recorded with its ports and description.
    size_t CountOf(const std::string& call) const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
    }

    // The private port comes first: private 6882 behind public 6881 reads "TCP 6882 6881".
    static std::string Text(const Mapping& m) {
        return std::string(m.Protocol == Protocol::Tcp ? "TCP" : "UDP") + " " + std::to_string(m.PrivatePort) + " " +
               std::to_string(m.PublicPort);
    }

private:
    // The private port and the description do not count: TCP 6882 to 6881 and TCP 6881 to 6881 are
    // one entry, as they claim the same public port.
    static bool Same(const Mapping& a, const Mapping& b) {
        return a.Protocol == b.Protocol && a.PublicPort == b.PublicPort;
    }
    // The unnamed lock parameter makes callers show that they hold mutex_.
    void Record(std::unique_lock<std::mutex>&, std::string call) {
        calls_.push_back(std::move(call));
        changed_.notify_all();
    }

    const std::string local_;
    mutable std::mutex mutex_;
    // Shared by held creates and by tests in WaitFor, which wait for different things; hence
    // notify_all, since notify_one could wake the wrong one.
    std::condition_variable changed_;
    Strings calls_;
    std::vector<Mapping> table_;
    bool fail_ = false;
    bool stall_ = false;
};

// Finds nothing on its own: Start and Stop are only counted, and gateways appear or vanish when a
// test raises found_ or lost_.
class FakeSearcher final : public ISearcher {
public:
    DeviceEvent& DeviceFound() override { return found_; }
    DeviceEvent& DeviceLost() override { return lost_; }
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    void Handle(const std::string&, std::span<const uint8_t>, const Zelvano::EndPoint&) override {}

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    DeviceEvent found_;
    DeviceEvent lost_;
};

Mapping Forwarding(Protocol protocol, int32_t privatePort, int32_t publicPort, std::string description) {
    Mapping mapping(protocol, privatePort, publicPort);
    mapping.Description = std::move(description);
    return mapping;
}

std::string Create(int32_t port, const std::string& local) {
    return "create TCP " + std::to_string(port) + " " + std::to_string(port) + " 0 Rivulo: " + local;
}

std::string Delete(int32_t port) { return "delete TCP " + std::to_string(port) + " " + std::to_string(port); }

// A line of Table(), which differs from a recorded create in having no verb and no lifetime.
std::string Ours(int32_t port, const std::string& local) {
    return "TCP " + std::to_string(port) + " " + std::to_string(port) + " Rivulo: " + local;
}

class NatManagerTest : public ::testing::Test {
protected:
    NatManagerTest() {
        // The factory is static, so it must be set before a test starts its manager. The capture
        // shares ownership of the searcher and returns the same one each time, which is how Found
        // and Lost reach the manager.
        NatUtility::SetSearcherFactory([s = searcher] { return std::vector<std::shared_ptr<ISearcher>>{s}; });
    }
    ~NatManagerTest() override {
        // Puts in a factory without searchers, so that later code in the process does not get this
        // fixture's searcher.
        NatUtility::SetSearcherFactory([] { return std::vector<std::shared_ptr<ISearcher>>{}; });
    }

    // Returns without waiting for the gateway's calls, which run on another thread; Drain before
    // looking at them.
    void Found(const std::shared_ptr<FakeGateway>& gateway) { searcher->found_.Raise(*searcher, DeviceEventArgs{gateway}); }
    void Lost(const std::shared_ptr<FakeGateway>& gateway) { searcher->lost_.Raise(*searcher, DeviceEventArgs{gateway}); }

    // Blocks until the manager's outstanding work is done. With a create still held it would not
    // return, so release the stall first.
    static void Drain(NatManager& nat) { nat.WhenIdle().Wait(); }

    // Started, with the gateways found and mapped, and their calls so far cleared.
    void StartWith(NatManager& nat, const std::vector<std::shared_ptr<FakeGateway>>& gateways) {
        // The first Drain makes sure that the gateways are found by a running manager. Each is
        // then listed and mapped, and clearing those calls leaves the tests with just what
        // follows.
        nat.Start();
        Drain(nat);
        for (const auto& gateway : gateways) {
            Found(gateway);
        }
        Drain(nat);
        for (const auto& gateway : gateways) {
            gateway->TakeCalls();
        }
    }

    // One check period passes; returns once every given gateway has been listed and the check's
    // work has finished.
    void Tick(NatManager& nat, const std::vector<std::shared_ptr<FakeGateway>>& gateways) {
        // Counted before the clock moves, because the check may run as soon as it does and a later
        // count could already include its listing.
        std::vector<size_t> before;
        for (const auto& gateway : gateways) {
            before.push_back(gateway->CountOf("list"));
        }
        clock.Advance(NatManager::CheckPeriod);
        for (size_t i = 0; i < gateways.size(); ++i) {
            // The calls are counted from the argument, since CountOf would lock the mutex again. A
            // failed assertion ends only Tick, not the test that called it.
            ASSERT_TRUE(gateways[i]->WaitFor([&](const Strings& calls, size_t) {
                return static_cast<size_t>(std::count(calls.begin(), calls.end(), "list")) > before[i];
            })) << "no check on " << gateways[i]->LocalAddress();
        }
        // Draining comes after the listings were seen: straight after Advance the check might not
        // have begun, and the manager would still look idle.
        Drain(nat);
    }

    // The check loop parks one timer on the clock; ManualClock counts the waits on it.
    bool WaitForClockWaiters(size_t count) {
        // The limit is in real time, as the manual clock stands still until a test advances it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (clock.Waiters() != count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    // Tests create their managers as locals, so these are destroyed before the clock they were
    // given.
    Rivulo::Platform::ManualClock clock;
    std::shared_ptr<FakeSearcher> searcher = std::make_shared<FakeSearcher>();
};

TEST_F(NatManagerTest, StartingWithOneGatewayMakesOneTcpForwardingWithOurDescription) {
    auto gateway = std::make_shared<FakeGateway>("10.0.0.2");
    NatManager nat(6881, clock);
    EXPECT_FALSE(nat.IsStarted());
    EXPECT_EQ(nat.Port(), 6881);
    nat.Start();
    EXPECT_TRUE(nat.IsStarted());
    EXPECT_EQ(searcher->starts, 1);
    Drain(nat);
    Found(gateway);
    Drain(nat);
    // The listing comes first because a newly found gateway is searched for leftovers of ours
    // before the new forwarding is made.
    EXPECT_EQ(gateway->Calls(), (Strings{"list", Create(6881, "10.0.0.2")}));
    EXPECT_EQ(gateway->Table(), (Strings{Ours(6881, "10.0.0.2")}));
    EXPECT_EQ(NatManager::Description(*gateway), "Rivulo: 10.0.0.2");

    // Started already: nothing more.
    nat.Start();
    Drain(nat);
    EXPECT_EQ(searcher->starts, 1);
    EXPECT_EQ(gateway->Calls().size(), 2u);
}

TEST_F(NatManagerTest, APortChangeMovesTheForwardingOnEveryGatewayAndTheSamePortDoesNothing) {
    auto first = std::make_shared<FakeGateway>("10.0.0.2");
    auto second = std::make_shared<FakeGateway>("192.168.1.20");
    NatManager nat(6881, clock);
    StartWith(nat, {first, second});

    nat.SetPort(7000);
    EXPECT_EQ(nat.Port(), 7000);
    Drain(nat);
    // The old port is deleted before the new one is created, and the description carries the
    // address of the gateway's own record.
    EXPECT_EQ(first->TakeCalls(), (Strings{Delete(6881), Create(7000, "10.0.0.2")}));
    EXPECT_EQ(second->TakeCalls(), (Strings{Delete(6881), Create(7000, "192.168.1.20")}));
    EXPECT_EQ(first->Table(), (Strings{Ours(7000, "10.0.0.2")}));
    EXPECT_EQ(second->Table(), (Strings{Ours(7000, "192.168.1.20")}));

    nat.SetPort(7000);
    Drain(nat);
    EXPECT_TRUE(first->Calls().empty());
    EXPECT_TRUE(second->Calls().empty());

    // While stopped a change is only recorded; the next Start maps the recorded port.
    nat.Stop();
    Drain(nat);
    // Drops the delete that Stop caused, so the emptiness check below concerns SetPort alone.
    first->TakeCalls();
    nat.SetPort(7100);
    Drain(nat);
    EXPECT_TRUE(first->Calls().empty());
    nat.Start();
    Drain(nat);
    // No listing this time: the gateway is already known, so Start goes straight to the create.
    EXPECT_EQ(first->TakeCalls(), (Strings{Create(7100, "10.0.0.2")}));
    EXPECT_EQ(first->Table(), (Strings{Ours(7100, "10.0.0.2")}));
}

TEST_F(NatManagerTest, AGatewayFoundWithOurOldForwardingsHasThemDeletedBeforeTheNewOne) {
    auto gateway = std::make_shared<FakeGateway>("10.0.0.2");
    // Three of the four entries carry our description and have to go, the UDP one included; only
    // "Other app" stays.
    gateway->SetTable({Forwarding(Protocol::Tcp, 5000, 5000, "Rivulo: 10.0.0.2"),
                       Forwarding(Protocol::Tcp, 8000, 8000, "Other app"),
                       Forwarding(Protocol::Udp, 6881, 6881, "Rivulo: 10.0.0.2"),
                       Forwarding(Protocol::Tcp, 6881, 6881, "Rivulo: 10.0.0.2")});
    NatManager nat(6881, clock);
    nat.Start();
    Drain(nat);
    Found(gateway);
    Drain(nat);
    // The deletes follow the table's order. TCP 6881 is deleted and made anew even though it
    // already matches what is wanted.
    EXPECT_EQ(gateway->Calls(), (Strings{"list", Delete(5000), "delete UDP 6881 6881", Delete(6881),
                                         Create(6881, "10.0.0.2")}));
    EXPECT_EQ(gateway->Table(), (Strings{"TCP 8000 8000 Other app", Ours(6881, "10.0.0.2")}));
}

TEST_F(NatManagerTest, TheCheckAddsTheForwardingWhenNoneOfTheGatewaysEntriesIsExactlyOurs) {
    auto gateway = std::make_shared<FakeGateway>("10.0.0.2");
    NatManager nat(6881, clock);
    StartWith(nat, {gateway});

    // table and fail set up the gateway before the check; added says whether a create must be
    // attempted, not whether it succeeds.
    struct Case {
        const char* name;
        std::vector<Mapping> table;
        bool fail;
        bool added;
    };
    const std::vector<Case> cases{
        {"ours", {Forwarding(Protocol::Tcp, 6881, 6881, "Rivulo: 10.0.0.2")}, false, false},
        {"lost (gateway rebooted)", {}, false, true},
        {"another host's", {Forwarding(Protocol::Tcp, 6881, 6881, "Rivulo: 10.0.0.9")}, false, true},
        {"another app's", {Forwarding(Protocol::Tcp, 6881, 6881, "Other app")}, false, true},
        {"UDP", {Forwarding(Protocol::Udp, 6881, 6881, "Rivulo: 10.0.0.2")}, false, true},
        {"another private port", {Forwarding(Protocol::Tcp, 6882, 6881, "Rivulo: 10.0.0.2")}, false, true},
        {"listing fails", {Forwarding(Protocol::Tcp, 6881, 6881, "Rivulo: 10.0.0.2")}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway->SetTable(c.table);
        gateway->SetFail(c.fail);
        // Clears the previous case's calls, so Tick counts from 0 and the comparison below sees
        // this check only.
        gateway->TakeCalls();
        Tick(nat, {gateway});
        // Protocol, both ports and description must match for the entry to count as ours. The
        // check deletes nothing, and after a failed listing it still tries the create, which this
        // gateway refuses as well.
        EXPECT_EQ(gateway->Calls(), (c.added ? Strings{"list", Create(6881, "10.0.0.2")} : Strings{"list"}));
        gateway->SetFail(false);
    }
}

TEST_F(NatManagerTest, StopRemovesTheForwardingEverywhereAndEndsTheCheckAndStartRecreatesIt) {
    auto first = std::make_shared<FakeGateway>("10.0.0.2");
    auto second = std::make_shared<FakeGateway>("10.0.1.2");
    NatManager nat(6881, clock);
    StartWith(nat, {first, second});
    // The timer is parked by another thread. Seeing it first makes the count of 0 below prove that
    // Stop removed it, not that it had yet to appear.
    ASSERT_TRUE(WaitForClockWaiters(1));

    nat.Stop();
    EXPECT_FALSE(nat.IsStarted());
    EXPECT_EQ(searcher->stops, 1);
    // The check's timer is gone from the clock once Stop returns.
    EXPECT_EQ(clock.Waiters(), 0u);
    Drain(nat);
    EXPECT_EQ(first->TakeCalls(), (Strings{Delete(6881)}));
    EXPECT_EQ(second->TakeCalls(), (Strings{Delete(6881)}));
    EXPECT_TRUE(first->Table().empty());
    EXPECT_TRUE(second->Table().empty());
    // Two periods pass; a check that was still alive would leave a listing behind.
    clock.Advance(NatManager::CheckPeriod * 2);
    Drain(nat);
    EXPECT_TRUE(first->Calls().empty());

    nat.Start();
    EXPECT_EQ(searcher->starts, 2);
    Drain(nat);
    EXPECT_EQ(first->TakeCalls(), (Strings{Create(6881, "10.0.0.2")}));
    EXPECT_EQ(second->TakeCalls(), (Strings{Create(6881, "10.0.1.2")}));
    Tick(nat, {first, second});  // the check runs again
    EXPECT_EQ(first->Calls(), (Strings{"list"}));
}

TEST_F(NatManagerTest, AQuickChangeThenStopLeavesNoForwarding) {
    auto gateway = std::make_shared<FakeGateway>("10.0.0.2");
    NatManager nat(6881, clock);
    nat.Start();
    Drain(nat);
    // Set before the gateway is found, so the very first create is certain to be held.
    gateway->SetStall(true);
    Found(gateway);
    // Two calls are the listing and the held create, so the changes below are asked for while that
    // create is in progress.
    ASSERT_TRUE(gateway->WaitFor([](const Strings& calls, size_t) { return calls.size() == 2; }));
    // The first create is still held by the gateway while the rest is asked for.
    nat.SetPort(7000);
    nat.SetPort(7100);
    nat.Stop();
    gateway->SetStall(false);
    Drain(nat);
    // Nothing is skipped or merged: the steps run in the order asked, each port being created and
    // then deleted, so the last step is the delete of 7100.
    EXPECT_EQ(gateway->Calls(), (Strings{"list", Create(6881, "10.0.0.2"), Delete(6881), Create(7000, "10.0.0.2"),
                                         Delete(7000), Create(7100, "10.0.0.2"), Delete(7100)}));
    EXPECT_TRUE(gateway->Table().empty());
}

TEST_F(NatManagerTest, AGatewayReportedWhileStoppedIsOnlyRecordedUntilStart) {
    auto early = std::make_shared<FakeGateway>("10.0.0.2");
    auto late = std::make_shared<FakeGateway>("10.0.0.3");
    NatManager nat(6881, clock);
    // Found before the first Start: the gateway is remembered without a single call, not even a
    // listing.
    Found(early);
    Drain(nat);
    EXPECT_TRUE(early->Calls().empty());
    nat.Start();
    Drain(nat);
    EXPECT_EQ(early->TakeCalls(), (Strings{Create(6881, "10.0.0.2")}));

    nat.Stop();
    Drain(nat);
    early->TakeCalls();
    Found(late);  // a late answer to the search made before Stop
    Drain(nat);
    EXPECT_TRUE(late->Calls().empty());
    EXPECT_TRUE(late->Table().empty());
    nat.Start();
    Drain(nat);
    // Start maps both remembered gateways, the one known before Stop and the one reported after
    // it.
    EXPECT_EQ(early->Calls(), (Strings{Create(6881, "10.0.0.2")}));
    EXPECT_EQ(late->Calls(), (Strings{Create(6881, "10.0.0.3")}));
}

TEST_F(NatManagerTest, AFailingOrStalledGatewayDoesNotHoldUpTheOthers) {
    auto failing = std::make_shared<FakeGateway>("10.0.0.2");
    auto stalled = std::make_shared<FakeGateway>("10.0.1.2");
    auto fine = std::make_shared<FakeGateway>("10.0.2.2");
    failing->SetFail(true);
    stalled->SetStall(true);
    NatManager nat(6881, clock);
    // Known before Start, the gateways get a create and no listing, which is why one call on the
    // stalled gateway already means its create.
    Found(failing);
    Found(stalled);
    Found(fine);
    nat.Start();
    // This forwarding appears while the other gateway's create is still held, so the gateways are
    // not served one after another.
    ASSERT_TRUE(fine->WaitFor([](const Strings&, size_t tableSize) { return tableSize == 1; }));
    ASSERT_TRUE(stalled->WaitFor([](const Strings& calls, size_t) { return calls.size() == 1; }));
    EXPECT_TRUE(stalled->Table().empty());
    // Idle covers the work on all gateways together, so one held create is enough to keep it
    // incomplete.
    EXPECT_FALSE(nat.WhenIdle().IsCompleted());
    stalled->SetStall(false);
    Drain(nat);
    EXPECT_EQ(stalled->Table(), (Strings{Ours(6881, "10.0.1.2")}));
    // The refused create was attempted once and not repeated at once.
    EXPECT_EQ(failing->TakeCalls(), (Strings{Create(6881, "10.0.0.2")}));
    EXPECT_TRUE(failing->Table().empty());

    // The refusing gateway gets another attempt at the next check; the others are only listed.
    failing->SetFail(false);
    stalled->TakeCalls();
    fine->TakeCalls();
    Tick(nat, {failing, stalled, fine});
    EXPECT_EQ(failing->Calls(), (Strings{"list", Create(6881, "10.0.0.2")}));
    EXPECT_EQ(failing->Table(), (Strings{Ours(6881, "10.0.0.2")}));
    EXPECT_EQ(stalled->Calls(), (Strings{"list"}));
    EXPECT_EQ(fine->Calls(), (Strings{"list"}));
}

TEST_F(NatManagerTest, ALostGatewayIsLeftAlone) {
    auto first = std::make_shared<FakeGateway>("10.0.0.2");
    auto second = std::make_shared<FakeGateway>("10.0.1.2");
    NatManager nat(6881, clock);
    StartWith(nat, {first, second});
    // A separate object with the same address, so the manager has to recognise the gateway by
    // Equals and not by pointer.
    Lost(std::make_shared<FakeGateway>("10.0.0.2"));  // the same gateway, reported by a new record
    nat.SetPort(7000);
    Drain(nat);
    // The lost gateway does not even get a delete for the old port, while the other one is moved
    // as usual.
    EXPECT_TRUE(first->Calls().empty());
    EXPECT_EQ(second->Calls(), (Strings{Delete(6881), Create(7000, "10.0.1.2")}));
}

TEST_F(NatManagerTest, AManagerGoneUnsubscribesFromDiscovery) {
    auto gateway = std::make_shared<FakeGateway>("10.0.0.2");
    {
        // Goes out of scope without a Stop, so the destructor itself has to unsubscribe and end
        // the check's timer.
        NatManager nat(6881, clock);
        nat.Start();
        Drain(nat);
    }
    EXPECT_TRUE(NatUtility::DeviceFound().Empty());
    EXPECT_TRUE(NatUtility::DeviceLost().Empty());
    EXPECT_EQ(clock.Waiters(), 0u);
    // Raised once more to show the effect: with no handler left, the gateway gets no call.
    Found(gateway);
    EXPECT_TRUE(gateway->Calls().empty());
}

}  // namespace
