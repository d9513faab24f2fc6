/*
 * Checks what ViewModelBase gives to the view models built on it: error reports and toasts,
 * dialogs, video ads, event subscriptions and work posted to the UI thread. A small subclass
 * records what the base asks of it, while fake services record toasts and dialogs and let a test
 * answer them. The test thread acts as the UI thread, so posted work runs just when a test pumps
 * events, and a dialog's task ends after its answer. Analytics, the device family and the current
 * service set are shared by the whole process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "ads/analytics/AppAnalytics.h"
#include "app/Model/TorrentAlreadyExistsException.h"
#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/tests/ViewModelTestSupport.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "engine/client/TorrentErrors.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/core/Executor.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;
using Rivulo::Platform::Task;

namespace {

// An empty type will do, since the handlers below count their calls and ignore what they are
// given.
struct Sender {};
struct Args {
    int value = 0;
};

// A view model that records what the base hands it.
class ProbeViewModel final : public ViewModelBase {
public:
    using ViewModelBase::ViewModelBase;
    void OnNavigatedTo(const QVariant&, bool) override {}
    // Leaving does nothing but drop the subscriptions, so the subscription test below expects this
    // one call to outdate the navigation epoch as well.
    void OnNavigatedFrom() override { UnsubscribeAll(); }
    // Notes the hash and finishes at once, so a test can tell whether the redownload path was
    // taken without a real torrent.
    Task<void> RemoveExistingTorrentAsync(Zelvano::InfoHash infoHash) override {
        removed.push_back(infoHash);
        co_return;
    }
    using ViewModelBase::IsSubscribed;
    using ViewModelBase::Subscribe;
    using ViewModelBase::UnsubscribeAll;
    std::vector<Zelvano::InfoHash> removed;
};

class FakeVideoAd final : public IVideoAdManager {
public:
    // The task stays pending until the test completes the source, which keeps an ad running for as
    // long as the test needs. There is one source for all plays, so a second play would share the
    // first one's result.
    Task<void> PlayAdAsync() override {
        ++plays;
        return done.GetTask();
    }
    int plays = 0;
    Rivulo::Platform::TaskCompletionSource<void> done;
};

class ViewModelBaseTest : public ::testing::Test {
protected:
    // The application object must exist before work can be posted to the UI thread. Clearing the
    // device family source keeps a value set elsewhere from deciding whether ads play.
    void SetUp() override {
        EnsureApplication();
        Orvel::Analytics::AppAnalytics::SetCurrent(analytics);
        Orvel::Utils::UWP::Helper::SetDeviceFamilySource({});
    }
    // Clears the process-wide values, including the service set that the last test makes current,
    // so that no later test meets them.
    void TearDown() override {
        Orvel::Analytics::AppAnalytics::SetCurrent(nullptr);
        Orvel::Utils::UWP::Helper::SetDeviceFamilySource({});
        ViewModelServices::SetCurrent(nullptr);
    }
    // Without an argument the view model gets a fresh set made from the fakes. A test that needs
    // other settings changes its own set first and passes it in.
    std::unique_ptr<ProbeViewModel> Make(std::shared_ptr<ViewModelServices> services = nullptr) {
        return std::make_unique<ProbeViewModel>(nullptr, services ? services : fakes.Make());
    }

    FakeServices fakes;
    std::shared_ptr<Rivulo::Testing::RecordingAnalytics> analytics = std::make_shared<Rivulo::Testing::RecordingAnalytics>();
};

// Gives an equal hash on each call, so a recorded one can be compared with a new one.
Zelvano::InfoHash SomeHash() {
    std::array<uint8_t, 20> bytes{};
    bytes[0] = 7;
    return Zelvano::InfoHash(bytes);
}

TEST_F(ViewModelBaseTest, OnErrorReportsAndShowsOrDropsByKindAndSilence) {
    auto vm = Make();
    // This kind is dropped whole, with neither report nor toast, although silence was not asked
    // for. It is also what a cancelled duplicate dialog ends with, as shown further down.
    vm->OnError(std::make_exception_ptr(Rivulo::Model::TorrentAlreadyExistsException()), false, "Add");
    EXPECT_TRUE(analytics->Calls().empty());
    EXPECT_TRUE(fakes.toasts->Shown().empty());

    // Silence holds back the toast but not the report, which carries the given label before the
    // message.
    vm->OnError(std::make_exception_ptr(std::runtime_error("quiet")), true, "Menu");
    EXPECT_EQ(analytics->Calls(), std::vector<std::string>{"TrackException Menu: quiet"});
    EXPECT_TRUE(fakes.toasts->Shown().empty());

    // A toast is XML, so a torrent name with angle brackets must be escaped or it would break the
    // markup.
    vm->OnError(std::make_exception_ptr(Zelvano::Client::InvalidSaveFolderException("Ubuntu <iso>")), false, "Start");
    ASSERT_EQ(fakes.toasts->Shown().size(), 1u);
    const std::string toast = fakes.toasts->Shown()[0];
    EXPECT_NE(toast.find("<text id=\"1\">Error</text>"), std::string::npos) << toast;
    // After the (empty) engine message and the line break: the app's format with the name, escaped.
    const std::string message = ToastMessage(toast);
    ASSERT_GE(message.size(), 2u);
    EXPECT_EQ(message.substr(0, 2), "\r\n");
    EXPECT_NE(message.find("Ubuntu &lt;iso&gt;"), std::string::npos) << message;
}

TEST_F(ViewModelBaseTest, AThrowingNotifierLosesOnlyTheToast) {
    // The report must survive a notifier that throws: one analytics call is expected although no
    // toast came up.
    fakes.toasts->throws = true;
    auto vm = Make();
    EXPECT_NO_THROW(vm->OnError(std::make_exception_ptr(std::runtime_error("boom")), false, "X"));
    EXPECT_EQ(analytics->Calls().size(), 1u);
    // A failure that is no std::exception at all.
    EXPECT_NO_THROW(vm->OnError(std::make_exception_ptr(42), false, "Y"));
}

TEST_F(ViewModelBaseTest, OnErrorFromAPoolThreadShowsItsToastOnTheUiThread) {
    auto vm = Make();
    const auto uiThread = std::this_thread::get_id();
    std::atomic<bool> returned{false};
    Rivulo::Platform::PoolExecutor().Post([&] {
        vm->OnError(std::make_exception_ptr(std::runtime_error("from the pool")), false, "Pool");
        returned = true;
    });
    // The toast is posted from the pool to this thread, so it can appear only while events are
    // pumped here. The locals captured by reference stay alive meanwhile.
    ASSERT_TRUE(PumpUntil([&] { return !fakes.toasts->Shown().empty(); }));
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(fakes.toasts->Threads()[0], uiThread);
    EXPECT_EQ(ToastMessage(fakes.toasts->Shown()[0]), "from the pool");
}

TEST_F(ViewModelBaseTest, DuplicateDialogOffersRedownloadAndCancel) {
    auto vm = Make();
    auto task = vm->HandleExistingTorrentAsync(SomeHash(), "<b>x</b>");
    ASSERT_TRUE(PumpUntil([&] { return fakes.dialogs->Count() == 1; }));
    const auto request = fakes.dialogs->Shown()[0];
    // Unlike a toast, the dialog takes plain text: the name stands in quotes with its brackets
    // unescaped.
    EXPECT_EQ(request.Content, QStringLiteral("\"<b>x</b>\"\r\n") + ViewModelBase::GetString("TorrentAlreadyExistMessage"));
    ASSERT_EQ(request.Commands.size(), 2u);
    EXPECT_EQ(request.Commands[0].Id, QStringLiteral("0"));
    EXPECT_EQ(request.Commands[0].Label, ViewModelBase::GetString("RedownloadButton"));
    EXPECT_EQ(request.Commands[1].Id, QStringLiteral("1"));
    EXPECT_EQ(request.Commands[1].Label, ViewModelBase::GetString("CancelButton"));
    // Index 1 is Cancel, both as the default and on dismissal, so removing the existing torrent
    // takes a deliberate choice.
    EXPECT_EQ(request.DefaultCommandIndex, 1);
    EXPECT_EQ(request.CancelCommandIndex, 1);

    // Answers go by command id. Cancelling ends the task with the duplicate exception and removes
    // nothing.
    fakes.dialogs->Answer(QStringLiteral("1"));
    ASSERT_TRUE(Finish(task));
    EXPECT_THROW(task.Get(), Rivulo::Model::TorrentAlreadyExistsException);
    EXPECT_TRUE(vm->removed.empty());

    auto again = vm->HandleExistingTorrentAsync(SomeHash(), "n");
    ASSERT_TRUE(PumpUntil([&] { return fakes.dialogs->Count() == 2; }));
    // Redownload calls the overridden removal with the same hash, and the task then ends without
    // an exception.
    fakes.dialogs->Answer(QStringLiteral("0"));
    ASSERT_TRUE(Finish(again));
    EXPECT_NO_THROW(again.Get());
    EXPECT_EQ(vm->removed, std::vector<Zelvano::InfoHash>{SomeHash()});
}

TEST_F(ViewModelBaseTest, AControllerWhoseViewModelWentCancels) {
    auto vm = Make();
    // The controller may outlive its view model, so it has to notice by itself that the view model
    // has gone.
    auto controller = vm->AdditionController();
    // From a pool thread, as the model calls it; the dialog opens on the UI thread.
    Task<void> task;
    std::atomic<bool> started{false};
    Rivulo::Platform::PoolExecutor().Post([&] {
        task = controller->HandleExistingTorrentAsync(SomeHash(), "n");
        // Set after the task is assigned: this store hands the task over to the test thread, which
        // must not touch it earlier. The wait below needs both conditions, as the dialog may open
        // before the assignment is done.
        started = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return started.load() && fakes.dialogs->Count() == 1; }));
    vm.reset();  // gone while its dialog is open
    // Even the redownload answer counts as a cancel now, as there is no view model left to remove
    // the torrent.
    fakes.dialogs->Answer(QStringLiteral("0"));
    ASSERT_TRUE(Finish(task));
    EXPECT_THROW(task.Get(), Rivulo::Model::TorrentAlreadyExistsException);

    // Gone before the dialog could open: cancelled too, no dialog.
    auto second = Make();
    auto late = second->AdditionController();
    second.reset();
    auto refused = late->HandleExistingTorrentAsync(SomeHash(), "n");
    ASSERT_TRUE(Finish(refused));
    EXPECT_THROW(refused.Get(), Rivulo::Model::TorrentAlreadyExistsException);
    EXPECT_EQ(fakes.dialogs->Count(), 1u);
}

TEST_F(ViewModelBaseTest, SelectFolderDialogRunsItsActionOnlyWhenChosen) {
    auto vm = Make();
    int runs = 0;
    auto task = vm->ShowSelectFolderDialogAsync([&] { ++runs; });
    // Called on the UI thread, the dialog is open by the time the call returns, so nothing is
    // pumped before the check or before the second answer below.
    ASSERT_EQ(fakes.dialogs->Count(), 1u);
    const auto request = fakes.dialogs->Shown()[0];
    EXPECT_EQ(request.Content, ViewModelBase::GetString("SelectFolderDialogText"));
    ASSERT_EQ(request.Commands.size(), 1u);
    EXPECT_EQ(request.Commands[0].Id, QStringLiteral("SelectFolderButton"));
    fakes.dialogs->Answer(QString());  // dismissed
    ASSERT_TRUE(Finish(task));
    EXPECT_EQ(runs, 0);
    auto chosen = vm->ShowSelectFolderDialogAsync([&] { ++runs; });
    fakes.dialogs->Answer(QStringLiteral("SelectFolderButton"));
    ASSERT_TRUE(Finish(chosen));
    EXPECT_EQ(runs, 1);
}

TEST_F(ViewModelBaseTest, VideoAdsPlayOnlyWhereActiveAndRestoreTheBackButton) {
    auto ad = std::make_shared<FakeVideoAd>();
    auto services = fakes.Make();
    services->VideoAd = ad;
    services->IsVideoAdsActive = true;
    auto vm = Make(services);

    // On an Xbox neither entry point plays an ad, even with ads active, and both tasks still
    // finish. The back button is left visible.
    Orvel::Utils::UWP::Helper::SetDeviceFamilySource([] { return std::optional<std::string>("Windows.Xbox"); });
    auto onXbox = vm->PlayVideoAdAsync();
    ASSERT_TRUE(Finish(onXbox));
    auto askXbox = vm->AskUserPlayVideoAdAsync();
    ASSERT_TRUE(Finish(askXbox));
    EXPECT_EQ(ad->plays, 0);
    EXPECT_TRUE(fakes.navigator->backVisible);

    Orvel::Utils::UWP::Helper::SetDeviceFamilySource({});
    auto playing = vm->AskUserPlayVideoAdAsync();
    // The loading flag is set and the back button hidden before the call returns, which is what
    // lets the next request be turned away.
    EXPECT_TRUE(vm->IsAdLoading());
    EXPECT_FALSE(fakes.navigator->backVisible);
    auto second = vm->PlayVideoAdAsync();  // one at a time
    ASSERT_TRUE(Finish(second));
    EXPECT_EQ(ad->plays, 1);
    // A failed ad must not fail its caller: the error goes to a toast, the task ends normally, and
    // the flag and the back button are restored as after a success.
    ad->done.TrySetException(std::make_exception_ptr(std::runtime_error("no fill")));
    ASSERT_TRUE(Finish(playing));
    EXPECT_NO_THROW(playing.Get());
    EXPECT_FALSE(vm->IsAdLoading());
    EXPECT_TRUE(fakes.navigator->backVisible);
    ASSERT_EQ(fakes.toasts->Shown().size(), 1u);
    EXPECT_EQ(ToastMessage(fakes.toasts->Shown()[0]), "no fill");
}

TEST_F(ViewModelBaseTest, OneTokenPerEventRemovedOnLeavingAndWithTheViewModel) {
    Orvel::Utils::Event<Sender, Args> event;
    Sender sender;
    auto vm = Make();
    int calls = 0;
    vm->Subscribe(event, [&](Sender&, const Args&) { ++calls; });
    vm->Subscribe(event, [&](Sender&, const Args&) { calls += 10; });  // replaces the first
    event.Raise(sender, Args{});
    // The sum tells which handlers ran: 10 means the second alone, 1 would mean the first alone
    // and 11 both.
    EXPECT_EQ(calls, 10);
    // Taken before leaving, as a slow navigation step would do, so that the later subscription can
    // be seen to be out of date.
    const uint64_t epoch = vm->NavigationEpoch();
    vm->OnNavigatedFrom();
    EXPECT_TRUE(event.Empty());
    // An OnNavigatedTo step finishing after the page was left subscribes nothing.
    EXPECT_FALSE(vm->Subscribe(event, [&](Sender&, const Args&) { ++calls; }, epoch));
    EXPECT_TRUE(event.Empty());
    // Without an epoch there is no such check, so this succeeds even after leaving. Destroying the
    // view model then removes it.
    vm->Subscribe(event, [&](Sender&, const Args&) { ++calls; });
    EXPECT_FALSE(event.Empty());
    vm.reset();
    EXPECT_TRUE(event.Empty());
}

TEST_F(ViewModelBaseTest, PostedWorkRunsOnlyWhileTheViewModelLives) {
    auto vm = Make();
    UiLink link = vm->Link();
    int ran = 0;
    // Posting succeeds because the view model is still alive. Whether the work may run is decided
    // again when its turn comes.
    ASSERT_TRUE(link.Post([&] { ++ran; }));
    ASSERT_TRUE(link.Post([&] { ++ran; }, DispatchPriority::Low));
    vm.reset();
    // Both calls together flush the queue, so a count of zero means that the work was dropped and
    // not that it is still waiting.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(link.Get(), nullptr);
}

TEST_F(ViewModelBaseTest, CoalescedPostsKeepOnePendingAndLowPriorityRunsLast) {
    auto vm = Make();
    CoalescedPost refresh;
    std::vector<std::string> order;
    // True means that a run was posted. The second request finds one pending, returns false and
    // its callback is discarded, so "refresh again" is missing from the order below.
    EXPECT_TRUE(refresh.Request(vm->Link(), [&] { order.push_back("refresh"); }, DispatchPriority::Low));
    EXPECT_FALSE(refresh.Request(vm->Link(), [&] { order.push_back("refresh again"); }, DispatchPriority::Low));
    EXPECT_TRUE(refresh.IsPending());
    // Posted after the refresh but with the default priority, so it overtakes the low one.
    vm->Link().Post([&] { order.push_back("state"); });
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"state", "refresh"}));
    EXPECT_FALSE(refresh.IsPending());
    // A request after the run posts again.
    EXPECT_TRUE(refresh.Request(vm->Link(), [&] { order.push_back("next"); }, DispatchPriority::Normal));
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 3; }));

    // Add returns true when it puts the first value into an empty set, the moment to post one run.
    // Here 3 gives true, 1 and the repeated 3 give false, and Take returns 3 and 1 in order of
    // arrival. Take also empties the set, so the next Add is a first one again.
    PendingSet<int> gathered;
    EXPECT_TRUE(gathered.Add(3));
    EXPECT_FALSE(gathered.Add(1));
    EXPECT_FALSE(gathered.Add(3));
    EXPECT_EQ(gathered.Take(), (std::vector<int>{3, 1}));
    EXPECT_TRUE(gathered.Add(1));
}

TEST_F(ViewModelBaseTest, TheCurrentSetIsReplacedWhole) {
    auto services = fakes.Make();
    ViewModelServices::SetCurrent(services);
    // Built without services, the view model falls back on the current set. That set has no
    // torrent manager, and asking for it throws instead of giving back null.
    ProbeViewModel vm;
    EXPECT_EQ(&vm.Services(), services.get());
    EXPECT_THROW(vm.TorrentsManager(), std::logic_error);
}

}  // namespace
