// A torrent manager on its own: construction, identity and what it computes from its bit fields.

#include <gtest/gtest.h>

#include "engine/client/tests/EngineTestSupport.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/InvalidOperationException.h"

using namespace EngineTest;
using Zelvano::ArgumentNullException;
using Zelvano::MagnetLink;
using Zelvano::Client::TorrentSettings;

namespace {

// Runs the call and returns the parameter name carried by its ArgumentNullException. If nothing is
// thrown the result is empty and does not match the expected name; an exception of another type
// passes through and fails the test.
std::string NullName(const std::function<void()>& make) {
    try {
        make();
    } catch (const ArgumentNullException& e) {
        return e.ParamName();
    }
    return "";
}

}  // namespace

// Goes through the three ways to create a manager, from a torrent, an info hash or a magnet link,
// with one argument missing in each call, so the reported name can only come from that argument's
// check.
TEST(TorrentManagerCreate, ChecksItsArgumentsInOrder) {
    const auto t = MakeTorrent({});
    const auto settings = std::make_shared<TorrentSettings>();
    const auto link = std::make_shared<MagnetLink>("magnet:?xt=urn:btih:" + t.torrent->InfoHash().ToHex());
    const std::filesystem::path folder = "/tmp";
    EXPECT_EQ(NullName([&] { TorrentManager::Create(nullptr, folder, settings); }), "torrent");
    EXPECT_EQ(NullName([&] { TorrentManager::Create(t.torrent, folder, nullptr); }), "settings");
    // The base directory may be left out, as in the last call of this test, but passing an empty
    // one is refused.
    EXPECT_EQ(NullName([&] { TorrentManager::Create(t.torrent, folder, settings, std::nullopt); }), "baseDirectory");
    // The empty optional is given its type so that the info hash overload is chosen.
    EXPECT_EQ(NullName([&] { TorrentManager::Create(std::optional<Zelvano::InfoHash>(), folder, settings, folder, std::vector<Zelvano::RawTrackerTier>{}); }), "infoHash");
    EXPECT_EQ(NullName([&] { TorrentManager::Create(t.torrent->InfoHash(), folder, settings, std::nullopt, std::vector<Zelvano::RawTrackerTier>{}); }), "torrentFolder");
    EXPECT_EQ(NullName([&] { TorrentManager::Create(t.torrent->InfoHash(), folder, settings, folder, std::nullopt); }), "announces");
    // Both the torrent and the magnet link overload take four arguments, so the empty pointer has
    // to name its type to pick one.
    EXPECT_EQ(NullName([&] { TorrentManager::Create(std::shared_ptr<MagnetLink>(), folder, settings, folder); }), "magnetLink");
    EXPECT_EQ(NullName([&] { TorrentManager::Create(link, std::nullopt, settings, folder); }), "saveFolder");
    EXPECT_EQ(NullName([&] { TorrentManager::Create(link, folder, settings, std::nullopt); }), "torrentFolder");
    // A link without a hash can be built; it is Create that refuses it. The link is made outside
    // the checked call, so the error cannot come from parsing.
    auto noHash = std::make_shared<MagnetLink>("magnet:?dn=x");
    EXPECT_EQ(NullName([&] { TorrentManager::Create(noHash, folder, settings, folder); }), "infoHash");
    // A save folder is not needed to make one from metainfo.
    EXPECT_NO_THROW(TorrentManager::Create(t.torrent, std::nullopt, settings));
}

TEST(TorrentManagerCreate, FromAMagnetLinkWithoutMetadata) {
    const auto t = MakeTorrent({});
    auto settings = std::make_shared<TorrentSettings>();
    // DHT use is on by default, so it is turned off here to see the setting reach CanUseDht.
    settings->SetUseDht(false);
    const auto link = std::make_shared<MagnetLink>("magnet:?xt=urn:btih:" + t.torrent->InfoHash().ToHex());
    auto manager = TorrentManager::Create(link, std::filesystem::path("/tmp"), settings, std::filesystem::path("/tmp"));
    EXPECT_FALSE(manager->HasMetadata());
    EXPECT_EQ(manager->ToString(), "<Metadata Mode>");
    EXPECT_DOUBLE_EQ(manager->Progress(), 0.0);
    // Without metadata the bit field still has one bit, so code that reads its length must not
    // take it for a real piece count.
    EXPECT_EQ(manager->GetBitfield().Length(), 1);
    EXPECT_FALSE(manager->CanUseDht());
    EXPECT_EQ(manager->State(), TorrentState::Stopped);
    EXPECT_EQ(manager->QueueOrder(), -1);
    // The link held nothing but the hash, so the text has to come back exactly, without a name or
    // trackers added.
    EXPECT_EQ(manager->GetMagnetLink(), "magnet:?xt=urn:btih:" + t.torrent->InfoHash().ToHex());
    // Fast resume data and pickers both need the metadata, so asking for them now is an error and
    // not an empty result.
    EXPECT_THROW(manager->SaveFastResume(), Zelvano::InvalidOperationException);
    EXPECT_THROW(manager->CreateStandardPicker(), Zelvano::InvalidOperationException);
}

TEST(TorrentManagerIdentity, EqualInfoHashesAreEqualManagers) {
    const auto t = MakeTorrent({});
    auto a = MakeManager(t, std::nullopt);
    // Built from a second torrent with the same layout: equality rests on the info hash and not on
    // sharing one torrent object.
    auto b = MakeManager(MakeTorrent({}), std::nullopt);
    TorrentLayout other;
    // A different seed gives the torrent another info hash, and with it a manager that is not
    // equal.
    other.seed = 2;
    auto c = MakeManager(MakeTorrent(other), std::nullopt);
    EXPECT_TRUE(a->Equals(*b));
    EXPECT_EQ(a->GetHashCode(), b->GetHashCode());
    EXPECT_FALSE(a->Equals(*c));
    EXPECT_EQ(a->ToString(), "test.bin");
    EXPECT_TRUE(a->CanUseDht());
}

TEST(TorrentManagerIdentity, PrivateTorrentsTakeNoOutsidePeersAndNoDht) {
    TorrentLayout layout;
    layout.isPrivate = true;
    auto manager = MakeManager(MakeTorrent(layout), std::nullopt);
    EXPECT_FALSE(manager->CanUseDht());
    auto peer = std::make_shared<Zelvano::Client::Peer>(std::vector<uint8_t>{}, Zelvano::Client::Uri("tcp://127.0.0.1:9"));
    try {
        manager->AddPeers(peer);
        // Records the failure but lets the test go on, so the null check below still runs.
        ADD_FAILURE();
    } catch (const Zelvano::InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "You cannot add external peers to a private torrent");
    }
    // The same private manager reports the null peer and not the private torrent, so the null
    // check has to stay first.
    EXPECT_EQ(NullName([&] { manager->AddPeers(std::shared_ptr<Zelvano::Client::Peer>()); }), "peer");
}

TEST(TorrentManagerProgress, OnlyWantedFilesCount) {
    TorrentLayout layout;
    layout.files = {{"a.bin", 2 * 16384}, {"b.bin", 2 * 16384}};
    auto manager = MakeManager(MakeTorrent(layout), std::nullopt);
    const auto torrent = manager->Torrent();
    // The range covers a.bin, half of the 65536 bytes. It is marked both verified and stored
    // because Complete needs both.
    OnLoop([&] {
        manager->SetVerifiedRange(0, 1, true);
        manager->SetStoredRange(0, 1, true);
    });
    EXPECT_DOUBLE_EQ(manager->Progress(), 50.0);
    EXPECT_FALSE(manager->Complete());
    // Dropping b.bin takes it out of the total, so the same bits now count as 100 % without any
    // new data.
    torrent->Files()[1]->SetPriority(Zelvano::Common::Priority::DoNotDownload);
    EXPECT_DOUBLE_EQ(manager->Progress(), 100.0);
    EXPECT_TRUE(manager->Complete());
    torrent->Files()[0]->SetPriority(Zelvano::Common::Priority::DoNotDownload);
    // Nothing wanted: complete, and 100 %.
    EXPECT_DOUBLE_EQ(manager->Progress(), 100.0);
    EXPECT_TRUE(manager->Complete());
}

TEST(TorrentManagerProgress, VerifiedButNotStoredIsNotComplete) {
    auto manager = MakeManager(MakeTorrent({}), std::nullopt);
    // Progress counts verified data alone and reaches 100 % here, while Complete also waits until
    // the data is stored. Code that needs the data on disk has to ask Complete and not compare the
    // progress with 100.
    OnLoop([&] { manager->SetVerifiedRange(0, 4, true); });
    EXPECT_DOUBLE_EQ(manager->Progress(), 100.0);
    EXPECT_FALSE(manager->Complete());
    OnLoop([&] { manager->SetStoredRange(0, 4, true); });
    EXPECT_TRUE(manager->Complete());
}

// The counterpart of the magnet link test: with metadata present the standard picker can be made,
// and the streaming picker keeps the window start 3 and size 6 it was given.
TEST(TorrentManagerPickers, ChainsNeedMetadataAndTakeTheStreamWindow) {
    auto manager = MakeManager(MakeTorrent({}), std::nullopt);
    EXPECT_TRUE(manager->CreateStandardPicker());
    const auto streaming = manager->CreateStreamingPicker(3, 6);
    ASSERT_TRUE(streaming);
    EXPECT_EQ(streaming->HighPrioritySetStart(), 3);
    EXPECT_EQ(streaming->HighPrioritySetSize(), 6);
    EXPECT_EQ(NullName([&] { manager->ChangePicker(nullptr); }), "picker");
    // Passes if the manager takes the new picker without throwing.
    manager->ChangePicker(streaming);
}
