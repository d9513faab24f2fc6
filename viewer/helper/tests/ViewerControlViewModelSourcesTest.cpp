/*
 * Follows a video played from an address through expiry, renewal, bitrate choice and reloading.
 * Linked builds items without a stream, so the view model hands their source address to the fake
 * controller, which records what it was given. Expire raises the event and WaitRenewal waits for
 * the renewal it started, in that order. The tests then compare the recorded addresses, play
 * counts and error counts, and raise a further expiry to show that none was left marked as
 * running.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "viewer/tests/support/ViewModelFixture.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using Rivulo::Platform::TaskCompletionSource;
using std::chrono::seconds;

class SourcesTest : public ViewModelTest {
protected:
    // A video played from an address (no stream), renewable unless `plain`.
    std::shared_ptr<FakeVideoItem> Linked(const std::string& name, bool plain = false) {
        // The plain fake has no way to renew its address, while the protected one counts its
        // refreshes and lets a test replace them.
        std::shared_ptr<FakeVideoItem> item =
            plain ? std::make_shared<FakeVideoItem>("/media/" + name) : std::make_shared<FakeProtectedVideoItem>("/media/" + name);
        // A null stream is what sends the view model to the source address below.
        item->streams.PushResult(nullptr);
        item->subtitles.PushResult(std::vector<Contract::ExternalSubtitle>{});
        item->source = "http://127.0.0.1:1/" + name;
        return item;
    }
    void Expire(std::optional<std::uint64_t> gen = std::nullopt) { C().Raise(C().SourceLinkExpired, gen); }
    void WaitRenewal() {
        // Fetched on the UI thread after the expiry was posted there, so it is the renewal of that
        // expiry. The wait stays on the test's thread to leave the UI thread free to finish it.
        auto pending = OnUi(ui_, [&] { return vm_->PendingRenewal(); });
        pending.Wait();
        Drain();
    }
};

TEST_F(SourcesTest, AnExpiredAddressIsRenewedOnceAndPlaysOnFromWhereItWas) {
    auto item = std::dynamic_pointer_cast<FakeProtectedVideoItem>(Linked("a.mkv"));
    TaskCompletionSource<void> refresh;
    // The copy in the lambda shares its task with the one outside, so the renewal stays open until
    // SetResult is called below.
    item->refresh = [refresh] { return refresh.GetTask(); };
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({item}), 0); });
    ASSERT_EQ(C().addresses, (std::vector<std::string>{"http://127.0.0.1:1/a.mkv"}));
    // Gives the renewal a position to keep: 30 seconds must be stored unchanged.
    C().position = seconds(30);
    // two expiries, the second while the first renewal waits: one renewal
    Expire();
    Expire();
    Drain();
    EXPECT_EQ(item->refreshes.load(), 1);
    EXPECT_TRUE(item->RetrievingContent());
    OnUi(ui_, [&] { EXPECT_TRUE(vm_->IsCurrentItemRetrievingContent()); });
    // The new address is in place before the refresh ends, since the view model reads it again
    // afterwards.
    item->source = "http://127.0.0.1:1/a-renewed.mkv";
    const int plays = C().plays;
    refresh.SetResult();
    WaitRenewal();
    EXPECT_EQ(C().addresses.back(), "http://127.0.0.1:1/a-renewed.mkv");
    EXPECT_EQ(C().plays, plays + 1);
    // the position was kept, without the rewind, for the renewed source to open at
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->Settings().LoadPosition("a.mkv"); }), seconds(30));
    EXPECT_EQ(errors_, 0);
    // the renewal is over: a later expiry renews again
    Expire();
    WaitRenewal();
    EXPECT_EQ(item->refreshes.load(), 2);
}

TEST_F(SourcesTest, APlainItemCannotRenewAndSaysSo) {
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({Linked("a.mkv", true)}), 0); });
    Expire();
    WaitRenewal();
    // The refusal is reported as an error, and the busy mark is taken off the item again.
    EXPECT_EQ(errors_, 1);
    OnUi(ui_, [&] {
        EXPECT_FALSE(vm_->SelectedItem()->Item()->RetrievingContent());
        EXPECT_FALSE(vm_->IsCurrentItemRetrievingContent());
    });
    Expire();  // not stuck: the next expiry is handled again
    WaitRenewal();
    EXPECT_EQ(errors_, 2);
}

TEST_F(SourcesTest, AFailedRenewalStopsTheBusyFlag) {
    auto item = std::dynamic_pointer_cast<FakeProtectedVideoItem>(Linked("a.mkv"));
    // The task returned has already failed, so the renewal ends on its error path at once.
    item->refresh = [] {
        return Rivulo::Platform::FromException<void>(std::make_exception_ptr(std::runtime_error("licence server down")));
    };
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({item}), 0); });
    Expire();
    WaitRenewal();
    EXPECT_EQ(errors_, 1);
    EXPECT_FALSE(item->RetrievingContent());
    // Just the address from the load is there: a failed renewal opens nothing again.
    EXPECT_EQ(C().addresses.size(), 1u);
}

TEST_F(SourcesTest, AnExpiryOfTheItemLeftBehindIsDropped) {
    auto a = std::dynamic_pointer_cast<FakeProtectedVideoItem>(Linked("a.mkv"));
    auto b = std::dynamic_pointer_cast<FakeProtectedVideoItem>(Linked("b.mkv"));
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({a, b}), 0); });
    // Taken while the first item is loaded; after the next selection it names a source that is no
    // longer set.
    const auto old = C().generation.load();
    OnUi(ui_, [&] { vm_->SelectNextItem(); });
    Expire(old);
    Drain();
    // Neither item was refreshed: the old expiry must not renew the item now selected either.
    EXPECT_EQ(a->refreshes.load() + b->refreshes.load(), 0);
    EXPECT_FALSE(b->RetrievingContent());
    // the dropped one left no renewal marked as running
    Expire();
    WaitRenewal();
    EXPECT_EQ(b->refreshes.load(), 1);
}

TEST_F(SourcesTest, AnAdaptiveSourceOffersItsBitratesFromTheStoredLevel) {
    auto item = std::dynamic_pointer_cast<FakeProtectedVideoItem>(Linked("a.mkv"));
    item->adaptive = true;
    C().bitrates = {{std::nullopt, "Auto"}, {1'000'000, "1 Mbit/s"}, {3'000'000, "3 Mbit/s"}};
    OnUi(ui_, [&] {
        vm_->Settings().SetBitrateLevel(7);  // beyond the list: the last entry
        vm_->LoadVideos(Entries({item, Linked("b.mkv")}), 0);
        ASSERT_EQ(C().adaptive.size(), 1u);
        // The controller is given the stored level 7 as it is. It is limited just when the entry
        // is chosen: three entries end at index 2, "3 Mbit/s".
        EXPECT_EQ(C().adaptive[0], (std::pair<std::string, std::int32_t>{"http://127.0.0.1:1/a.mkv", 7}));
        EXPECT_TRUE(C().addresses.empty());
        EXPECT_TRUE(vm_->IsAvailableBitratesVisible());
        ASSERT_TRUE(vm_->CurrentBitrate().has_value());
        EXPECT_EQ(vm_->CurrentBitrate()->Title, "3 Mbit/s");
        // The Qt property carries the index in the list, not the bitrate.
        EXPECT_EQ(vm_->property("currentBitrate").toInt(), 2);
        // the automatic entry: its position stored, no bitrate asked
        vm_->setProperty("currentBitrate", 0);
        EXPECT_EQ(C().chosenBitrates, (std::vector<std::optional<std::uint32_t>>{std::nullopt}));
        EXPECT_EQ(vm_->Settings().BitrateLevel(), 0);
        // Choosing by entry works like choosing by index: the bitrate goes to the controller and
        // its position, 1, to the settings.
        vm_->SetCurrentBitrate(C().bitrates[1]);
        EXPECT_EQ(C().chosenBitrates.back(), 1'000'000u);
        EXPECT_EQ(vm_->Settings().BitrateLevel(), 1);
    });
    // The bitrate now playing is reported apart from the choice, so it need not match an entry of
    // the list.
    C().Raise(C().PlaybackBitrateChanged, std::nullopt, 2'500'000u);
    Drain();
    OnUi(ui_, [&] {
        EXPECT_EQ(vm_->CurrentAutoBitrate(), 2'500'000u);
        // the next item is no adaptive one: the menu stays hidden
        vm_->SelectNextItem();
        EXPECT_FALSE(vm_->IsAvailableBitratesVisible());
    });
}

TEST_F(SourcesTest, OneBitrateIsNoChoice) {
    auto item = std::dynamic_pointer_cast<FakeProtectedVideoItem>(Linked("a.mkv"));
    item->adaptive = true;
    C().bitrates = {{1'000'000, "1 Mbit/s"}};
    OnUi(ui_, [&] {
        vm_->LoadVideos(Entries({item}), 0);
        // With a single entry the menu is hidden, though that entry still counts as the current
        // one.
        EXPECT_FALSE(vm_->IsAvailableBitratesVisible());
        EXPECT_EQ(vm_->CurrentBitrate()->Title, "1 Mbit/s");
    });
}

TEST_F(SourcesTest, ReloadingPlaysTheCurrentItemFromAFreshStream) {
    auto item = Video("a.mkv", Bytes(1));
    auto fresh = Bytes(2);
    // Queued behind the item's first stream, so the load takes the first and the reload this one.
    item->streams.PushResult(fresh);
    OnUi(ui_, [&] {
        vm_->LoadVideos(Entries({item}), 0);
        vm_->ReloadStreamableFile();
    });
    Drain();
    ASSERT_EQ(C().streams.size(), 2u);
    EXPECT_EQ(C().streams[1], fresh);
    EXPECT_EQ(C().plays, 2);
    EXPECT_EQ(C().effects.size(), 1u);  // the effects made again, not added twice
}

}  // namespace
