#include <gtest/gtest.h>

#include <QSignalSpy>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "app/Model/NatManager.h"
#include "app/ViewModels/PreferencesViewModel.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "app/shell/AppHost.h"
#include "engine/client/Listener.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/disk/MemoryWriter.h"
#include "engine/core/EngineSettings.h"
#include "engine/nat/ISearcher.h"
#include "engine/nat/NatUtility.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/Trash.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;
using Zelvano::EncryptionTypes;

namespace {

// Port-mapping discovery that finds nothing and counts its starts and stops.
class CountingSearcher final : public Zelvano::ISearcher {
public:
    DeviceEvent& DeviceFound() override { return found_; }
    DeviceEvent& DeviceLost() override { return lost_; }
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    void Handle(const std::string&, std::span<const uint8_t>, const Zelvano::EndPoint&) override {}
    // Atomic, so that the counts can be raised on another thread while a test polls them.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

private:
    DeviceEvent found_;
    DeviceEvent lost_;
};

// Writes each call to one list as text, for example "Update:0" for no download running, so a test
// can compare the order of the calls as well as their arguments.
class RecordingBackground final : public IBackgroundManager {
public:
    void UpdateBackgroundExecution(bool downloading) override { calls.push_back(std::string("Update:") + (downloading ? "1" : "0")); }
    void EnableBackgroundModeViaDesktopBridge(bool enable) override {
        calls.push_back(std::string("DesktopBridge:") + (enable ? "1" : "0"));
    }
    void StopBackgroundPlayback() override { calls.emplace_back("StopPlayback"); }
    void EndExtendedExecution() override { calls.emplace_back("EndExtendedExecution"); }
    std::vector<std::string> calls;
};

// A loopback port held the way another program holds it: a plain socket, no address reuse.
class HeldPort {
public:
    // Port 0 asks the system for a free port, so the number actually bound is read back with
    // getsockname. If another socket already has the requested port, bind fails and Bound() is
    // false, while the object itself stays usable.
    explicit HeldPort(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    // Copying is ruled out because two copies would close the same descriptor, and the second
    // close could hit an unrelated socket opened in between.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool Bound() const { return bound_; }  // false: someone else holds it
    int Port() const { return port_; }

private:
    int fd_;
    bool bound_ = false;
    int port_ = 0;
};

// Tries to hold the port and lets go of it again when the statement ends. The answer describes
// that moment only, as another program can take or free the port right after.
bool Taken(int port) { return !HeldPort(static_cast<uint16_t>(port)).Bound(); }

class PreferencesTest : public ListTest {
protected:
    // The searcher factory is set before the base set-up, so a port mapper made later in the test
    // finds the counting searcher. The services are copied and changed in the copy, which then
    // becomes the current one. The helper folder needs the home folder, so it comes after the base
    // set-up.
    void SetUp() override {
        Zelvano::NatUtility::SetSearcherFactory([s = searcher] { return std::vector<std::shared_ptr<Zelvano::ISearcher>>{s}; });
        ListTest::SetUp();
        auto changed = std::make_shared<ViewModelServices>(*services);
        changed->Background = background;
        services = changed;
        ViewModelServices::SetCurrent(services);
        Rivulo::AppHost::SetHelperFolder(home / "bin");
        fs::create_directories(home / "bin");
    }
    // The view model goes first, while the manager and services it uses still exist. The helper
    // folder, device family and searcher factory are process-wide and would otherwise carry over
    // into the next test.
    void TearDown() override {
        prefs.reset();
        ListTest::TearDown();
        Rivulo::AppHost::SetHelperFolder(std::nullopt);
        Orvel::Utils::UWP::Helper::SetDeviceFamilySource({});
        Zelvano::NatUtility::SetSearcherFactory([] { return std::vector<std::shared_ptr<Zelvano::ISearcher>>{}; });
    }
    // Makes a new view model and waits for its download folder, which is loaded after
    // construction. A second call destroys the earlier view model, so references to it must not be
    // used after that.
    PreferencesViewModel& Prefs() {
        prefs = std::make_unique<PreferencesViewModel>(nullptr, services);
        PumpUntil([&] { return prefs->TargetFolder().has_value(); });
        return *prefs;
    }
    // Needs a started engine: before StartEngine there are no engine settings to return.
    Zelvano::Client::EngineSettings& Engine() { return manager->TorrentEngine()->Settings(); }

    std::shared_ptr<CountingSearcher> searcher = std::make_shared<CountingSearcher>();
    std::shared_ptr<RecordingBackground> background = std::make_shared<RecordingBackground>();
    std::unique_ptr<PreferencesViewModel> prefs;
};

TEST_F(PreferencesTest, LimitsAreStoredClampedAndAppliedToTheRunningEngine) {
    StartEngine();
    auto data = Add(MakeTorrent("one", 1), true);  // a running torrent: the listener listens
    auto& vm = Prefs();
    auto listener = manager->TorrentEngine()->Listener();
    // Both conditions are needed. While a port change is under way, the listener can already be
    // listening while the stored option still shows another port.
    auto listening = [&] {
        // Taken by another program, the port moves on once and the option follows it.
        return listener->Status() == Zelvano::Common::ListenerStatus::Listening &&
               listener->Endpoint().Port() == settings.ListenPort();
    };
    ASSERT_TRUE(PumpUntil(listening));
    QSignalSpy portChanged(&vm, &PreferencesViewModel::listenPortChanged);
    vm.SetListenPort(80);
    EXPECT_EQ(portChanged.count(), 0);  // posted: it arrives after the setter has returned
    Drain();
    EXPECT_EQ(portChanged.count(), 1);

    // The valid range is 1024 to 65535 with both ends included. A value outside it becomes the
    // default 6881 and not the nearest end, so 80 and 65536 give the same result.
    struct Port {
        int given, stored;
    } ports[] = {{80, 6881}, {1024, 1024}, {65535, 65535}, {65536, 6881}};
    for (const Port& p : ports) {
        // Counted after the model's own handler of the same report has run (it subscribed first).
        std::atomic<int> reports{0};
        const auto token = listener->StatusChanged.Add([&](auto&, const auto&) {
            if (listener->Status() == Zelvano::Common::ListenerStatus::Listening) {
                ++reports;
            }
        });
        vm.SetListenPort(p.given);
        // A report is expected for the first row as well, although the 80 set before the loop
        // already led to 6881: setting a port restarts the listener even when the value stays the
        // same.
        EXPECT_TRUE(PumpUntil([&] { return reports > 0 && listening(); })) << p.given;  // restarted on it
        // Another program on the machine may hold the port: the option follows the moved port then.
        EXPECT_TRUE(settings.ListenPort() == p.stored || Taken(p.stored)) << p.given << " " << settings.ListenPort();
        // The handler holds a reference to this round's counter, so it has to be removed before
        // the counter goes out of scope.
        listener->StatusChanged.Remove(token);
    }

    Orvel::Utils::UWP::Helper::SetDeviceFamilySource([] { return std::optional<std::string>("Windows.Mobile"); });
    // On the mobile device family an invalid value falls back to 100, whereas the reset test,
    // which sets no device family, expects 500. Zero is accepted as it is and not replaced by the
    // default.
    vm.SetMaxConnections(-1);
    EXPECT_EQ(settings.MaxConnections(), 100);
    EXPECT_EQ(Engine().GlobalMaxConnections(), 100);
    vm.SetMaxConnections(0);
    EXPECT_EQ(Engine().GlobalMaxConnections(), 0);
    Orvel::Utils::UWP::Helper::SetDeviceFamilySource({});

    vm.SetNumUploadSlots(7);
    // Read from the torrent's own settings: a changed slot count has to reach torrents that are
    // already running, not just the stored option. Zero is refused here and becomes 4.
    EXPECT_EQ(data->Manager()->Settings().UploadSlots(), 7);
    vm.SetNumUploadSlots(0);
    EXPECT_EQ(settings.NumUploadSlots(), 4);
    EXPECT_EQ(data->Manager()->Settings().UploadSlots(), 4);

    // Too large a cache is cut to the maximum and not reset to a default: 5000 becomes 4096. In
    // bytes that is 4096 × 1048576 = 4294967296, more than 32 bits can hold, hence int64_t.
    vm.SetDiskWriteCacheSize(5000);
    EXPECT_EQ(settings.DiskWriteCacheSize(), 4096);
    EXPECT_EQ(manager->WriteCache().lock()->Capacity(), int64_t{4096} * 1048576);

    vm.SetEncryptOutgoingConnection(true);
    EXPECT_EQ(Engine().AllowedEncryption(), EncryptionTypes::All);
    vm.SetEncryptOutgoingConnection(false);
    EXPECT_EQ(Engine().AllowedEncryption(), EncryptionTypes::PlainText);

    vm.SetMaxActiveTorrents(-3);
    EXPECT_EQ(Engine().MaxActiveTorrents(), 8);
}

// When the requested port is taken, the listener has to settle on another one and the option has
// to follow it. The loop makes 40 changes in quick succession, so a late report from one change
// could overwrite the option set by the next if the two were mixed up.
TEST_F(PreferencesTest, APortTakenByAnotherProgramMovesOnAndStillListens) {
    const HeldPort heldDefault(6881);  // held here or by another program: taken either way
    StartEngine();
    auto data = Add(MakeTorrent("one", 1), true);
    auto& vm = Prefs();
    auto listener = manager->TorrentEngine()->Listener();
    auto listeningOn = [&](int port) {
        return listener->Status() == Zelvano::Common::ListenerStatus::Listening && listener->Endpoint().Port() == port;
    };
    ASSERT_TRUE(PumpUntil([&] { return listeningOn(settings.ListenPort()); }));
    // A second taken port, and a free one to come back to.
    const HeldPort held(0);
    ASSERT_TRUE(held.Bound());
    const int heldPort = held.Port();
    // The temporary holder is gone at the end of this statement, so the port is free again and its
    // number is known.
    const int freePort = HeldPort(0).Port();

    // Back and forth, so late reports of one change meet the next one.
    for (int round = 0; round < 10; ++round) {
        // Two of these ports are taken and one is free. The last, 80, is out of range and becomes
        // 6881, which is taken too, so it also has to move on.
        for (const int asked : {heldPort, 6881, freePort, 80}) {
            vm.SetListenPort(asked);
            // Listening again when the setter returns; never on a port another program holds.
            ASSERT_EQ(listener->Status(), Zelvano::Common::ListenerStatus::Listening) << asked;
            const int port = listener->Endpoint().Port();
            if (asked == freePort) {
                EXPECT_EQ(port, freePort);
            } else {
                // Which port the listener moves to is left open; it just must not be one of the
                // two that are held.
                EXPECT_NE(port, heldPort);
                EXPECT_NE(port, 6881);
            }
            // The option shows the port it listens on.
            EXPECT_TRUE(PumpUntil([&] { return settings.ListenPort() == port && listeningOn(port); }))
                << asked << " " << settings.ListenPort() << " " << port;
        }
    }
}

// With no engine there is nothing to apply a value to, so the setters store it and nothing more.
// The engine then has to pick the stored values up when it starts: port 7000 and a cache of 300 ×
// 1048576 bytes.
TEST_F(PreferencesTest, BeforeTheEngineStartsOnlyTheOptionIsStored) {
    auto& vm = Prefs();
    vm.SetListenPort(7000);
    vm.SetEncryptOutgoingConnection(true);
    vm.SetDiskWriteCacheSize(300);
    EXPECT_EQ(settings.ListenPort(), 7000);
    StartEngine();
    EXPECT_EQ(manager->TorrentEngine()->Listener()->Endpoint().Port(), 7000);
    EXPECT_EQ(manager->WriteCache().lock()->Capacity(), int64_t{300} << 20);
}

TEST_F(PreferencesTest, UpnpUnchangedLeavesTheMapperAndResetRestoresTheDefaults) {
    // Stored before the engine starts, because the start decides whether a mapper is made.
    settings.SetIsEnabledUPNP(true);
    StartEngine();
    ASSERT_TRUE(manager->GetNatManager());
    ASSERT_TRUE(PumpUntil([&] { return searcher->starts == 1; }));
    auto& vm = Prefs();
    QSignalSpy upnp(&vm, &PreferencesViewModel::enableUPNPChanged);
    // Setting the value it already has must not restart the mapper, since that would repeat the
    // discovery for nothing. The signal is still sent.
    vm.SetEnableUPNP(true);
    EXPECT_EQ(upnp.count(), 1);  // announced all the same
    EXPECT_EQ(searcher->starts, 1);
    EXPECT_EQ(searcher->stops, 0);
    vm.SetEnableUPNP(false);
    EXPECT_FALSE(manager->GetNatManager()->IsStarted());
    // The mapper reads as stopped at once, but its searcher may hear of it a little later, so this
    // is polled.
    EXPECT_TRUE(PumpUntil([&] { return searcher->stops == 1; }));

    // These go directly to the settings, past the view model, and give each option a value other
    // than its default, so the checks after Reset cannot pass by accident.
    settings.SetIsDhtEnabled(false);
    settings.SetMaxConnections(3);
    settings.SetMaxConnectedPeers(3);
    settings.SetMaxActiveTorrents(3);
    settings.SetNumUploadSlots(3);
    settings.SetDiskWriteCacheSize(3);
    settings.SetCurrentSpeedLimitPreset(Rivulo::Model::SpeedLimitPreset::Low);
    settings.SetStopWhenCompleted(true);
    // Taken before the reset, because the DHT may have started earlier in the test. What counts is
    // that the number grows.
    const size_t dhtStarts = dht->startBytes.size();
    vm.Reset();
    EXPECT_TRUE(manager->GetNatManager()->IsStarted());
    // The first start came with the engine and the second comes from the reset, which turns
    // mapping on again.
    EXPECT_TRUE(PumpUntil([&] { return searcher->starts == 2; }));
    EXPECT_EQ(settings.MaxConnections(), 500);
    EXPECT_EQ(settings.MaxConnectedPeers(), 100);
    EXPECT_EQ(settings.MaxActiveTorrents(), 8);
    EXPECT_EQ(settings.NumUploadSlots(), 4);
    EXPECT_EQ(settings.DiskWriteCacheSize(), 128);
    EXPECT_EQ(Engine().GlobalMaxConnections(), 500);
    EXPECT_EQ(manager->WriteCache().lock()->Capacity(), int64_t{128} << 20);
    // The Low preset had set a speed limit. After the reset, both stored limits and the engine's
    // own download limit are back at 0, which stands for unlimited.
    EXPECT_EQ(settings.GlobalMaxDownloadSpeed(), 0);
    EXPECT_EQ(settings.GlobalMaxUploadSpeed(), 0);
    EXPECT_EQ(Engine().GlobalMaxDownloadSpeed(), 0);
    EXPECT_TRUE(settings.IsDhtEnabled());
    EXPECT_GT(dht->startBytes.size(), dhtStarts);  // the DHT runs again
    EXPECT_FALSE(settings.StopWhenCompleted());
    EXPECT_EQ(settings.ListenPort(), 6881);
    EXPECT_EQ(*vm.TargetFolder(), home / "downloads");  // the folder stays
}

// An engine started with mapping off has no mapper at all, so turning the option on has to create
// one and start it, not just switch on an existing one.
TEST_F(PreferencesTest, MappingTurnedOnAfterAStartWithoutItStartsAMapper) {
    StartEngine();  // UPnP stored off: no mapper
    ASSERT_FALSE(manager->GetNatManager());
    auto& vm = Prefs();
    vm.SetEnableUPNP(true);
    ASSERT_TRUE(manager->GetNatManager());
    EXPECT_TRUE(manager->GetNatManager()->IsStarted());
    EXPECT_TRUE(PumpUntil([&] { return searcher->starts == 1; }));
}

TEST_F(PreferencesTest, BackgroundOffEndsTheSessionsAndTheBatteryOption) {
    auto& vm = Prefs();
    // Turned on first, so the test can see that switching background downloads off clears this
    // dependent option as well.
    settings.SetIsBackgroundDownloadOnBatteryPowerEnabled(true);
    QSignalSpy battery(&vm, &PreferencesViewModel::isBackgroundDownloadOnBatteryPowerEnabledChanged);
    vm.SetIsBackgroundDownloadEnabled(false);
    EXPECT_FALSE(settings.IsBackgroundDownloadEnabled());
    EXPECT_FALSE(settings.IsBackgroundDownloadOnBatteryPowerEnabled());
    // The order matters: playback and the extended session end first, and the background state is
    // updated after that. Update carries 0 because nothing is downloading.
    EXPECT_EQ(background->calls,
              (std::vector<std::string>{"StopPlayback", "EndExtendedExecution", "Update:0", "DesktopBridge:0"}));
    EXPECT_GE(battery.count(), 1);
    // Cleared so that the next check sees the calls of switching on alone, which has no session to
    // end.
    background->calls.clear();
    vm.SetIsBackgroundDownloadEnabled(true);
    EXPECT_EQ(background->calls, (std::vector<std::string>{"Update:0", "DesktopBridge:1"}));
}

// Two folders get the same nested file. The sweep may touch a folder only when it is the current
// download folder and also the one registered as the app's own; any other may hold files of other
// programs.
TEST_F(PreferencesTest, RemoveAllFilesSweepsOnlyTheAppsOwnFolder) {
    StartEngine();
    const fs::path chosen = home / "downloads";
    const fs::path own = home / "own";
    for (const fs::path& folder : {chosen, own}) {
        fs::create_directories(folder / "a" / "b");
        ModelTest::WriteText(folder / "a" / "b" / "c.txt", "other program's file");
    }
    auto& vm = Prefs();
    ASSERT_EQ(*vm.TargetFolder(), chosen);
    // Registering the folder under the default token is what marks it as the app's own. The
    // current download folder is still the chosen one, so the first sweep has to leave both the
    // choice and its files alone.
    Rivulo::Platform::FutureAccessList::Default().AddOrReplace(Rivulo::Model::SettingsManager::DefaultDownloadsFolderToken, own);
    Await(vm.RemoveAllFiles());
    EXPECT_TRUE(fs::exists(chosen / "a" / "b" / "c.txt"));  // a folder the user chose is left alone

    vm.ChangeDownloadFolder(own);
    // The same call now works on the app's own folder. It reaches files at any depth here, moves
    // them to the trash and leaves the empty folders standing.
    Await(vm.RemoveAllFiles());
    EXPECT_FALSE(fs::exists(own / "a" / "b" / "c.txt"));
    EXPECT_TRUE(fs::is_directory(own / "a" / "b"));  // the folders stay
    EXPECT_TRUE(fs::exists(Rivulo::Platform::HomeTrashFolder() / "files" / "c.txt"));  // in the trash, not gone
    EXPECT_EQ(settings.GetDownloadFolderAsync().Get(), own);
}

TEST_F(PreferencesTest, StartAtLoginIsTheAutostartEntryOfTheHelper) {
    // Points the configuration folder into the test's home, so the autostart entry of the user
    // running the tests is not touched. The variable is restored when this object goes out of
    // scope.
    Rivulo::Testing::ScopedEnvironment config{"XDG_CONFIG_HOME", (home / "config").c_str()};
    const fs::path entry = home / "config" / "autostart" / "rivulo.desktop";
    auto& vm = Prefs();
    EXPECT_FALSE(vm.IsDesktopBridgeEnabled());  // no helper program beside ours
    EXPECT_FALSE(vm.LaunchAtStartup());
    EXPECT_FALSE(vm.LaunchAtStartupEnabled());
    vm.SetLaunchAtStartup(true);
    // Gives work posted by the setter the chance to run, so the missing entry is not just one that
    // has not been written yet.
    Drain();
    EXPECT_FALSE(fs::exists(entry));

    const fs::path helper = home / "bin" / "tendrel";
    // The helper appears while the view model already exists, and the next checks see it, so its
    // presence is looked up on each read and not remembered from construction.
    ModelTest::WriteText(helper, "#!/bin/sh\n");
    fs::permissions(helper, fs::perms::owner_all);
    EXPECT_TRUE(vm.IsDesktopBridgeEnabled());
    EXPECT_TRUE(vm.LaunchAtStartupEnabled());
    QSignalSpy launch(&vm, &PreferencesViewModel::launchAtStartupChanged);
    Await(vm.EnableStartupTask(true));
    ASSERT_TRUE(fs::exists(entry));
    // The helper's path is written in quotes, which keeps a path with spaces in one piece when the
    // desktop runs the entry.
    EXPECT_NE(ModelTest::ReadText(entry).find("Exec=\"" + helper.string() + "\""), std::string::npos);
    EXPECT_TRUE(vm.LaunchAtStartup());
    EXPECT_EQ(launch.count(), 1);
    // Switching off deletes the entry instead of marking it as hidden. A hidden entry thus means
    // that something else turned it off.
    Await(vm.EnableStartupTask(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(vm.LaunchAtStartup());

    // In an autostart entry, Hidden=true tells the desktop to ignore it. The option then reads as
    // off and cannot be changed from here, so a choice made in the desktop's settings is not
    // overridden.
    ModelTest::WriteText(entry, "[Desktop Entry]\nExec=tendrel\nHidden=true\n");
    EXPECT_FALSE(vm.LaunchAtStartup());
    EXPECT_FALSE(vm.LaunchAtStartupEnabled());  // the desktop's own switch
    Await(vm.EnableStartupTask(true));
    EXPECT_NE(ModelTest::ReadText(entry).find("Hidden=true"), std::string::npos);  // enabling changes nothing
}

}  // namespace
