#include <gtest/gtest.h>

#include <QSignalSpy>

#include <thread>

#include "app/Model/StreamableFileStream.h"
#include "app/ViewModels/Items/FileItemKinds.h"
#include "app/ViewModels/ViewerViewModel.h"
#include "app/ViewModels/tests/ListTestSupport.h"
#include "engine/client/TorrentManager.h"
#include "tests/swarm/support/RawPeer.h"
#include "viewer/helper/ViewerEntries.h"
#include "viewer/tests/support/FakeMediaPlayerController.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;
namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
namespace Contract = Orvel::UI::Controls::ViewerControl;
namespace Model = Rivulo::Model;
using namespace std::chrono_literals;

namespace {

// The viewer's view model over a fake player (its position and duration set by the test).
class FakeControl final : public VC::ViewerControlViewModelBase {
public:
    FakeControl() : ViewerControlViewModelBase(false, Rivulo::Platform::SystemClock::Instance()) {}
    Orvel::UI::Viewer::Testing::FakeMediaPlayerController controller;
    void HideCursor() override {}

protected:
    VC::IMediaPlayerController& MediaPlayerController() override { return controller; }
    void DisposePlayerController() override {}
    std::uint64_t SourceGeneration() override { return controller.generation.load(); }
};

class ViewerPageTest : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        StartEngine();
        control = std::make_unique<FakeControl>();
        control->SetDispatcher(UiDispatcher().get());
        viewer = std::make_unique<ViewerViewModel>(nullptr, services);
        viewer->SetControlViewModel(control.get());
    }
    void TearDown() override {
        viewer.reset();
        control.reset();
        Drain();
        ListTest::TearDown();
    }
    std::vector<std::shared_ptr<FileItem>> ItemsOf(const std::shared_ptr<Model::TorrentData>& data) {
        std::vector<std::shared_ptr<FileItem>> items;
        for (const auto& file : data->Torrent()->Files()) {
            auto item = MakeFileItem(file, data, viewer->thread());
            // As the details page makes them: a streamed read's wait is shown on the UI thread.
            std::weak_ptr<FileItem> weak = item;
            item->RetrievingContentChanged.Add([weak](FileItem&, const RetrievingContentChangedEventArgs& args) {
                UiDispatcher()->Post([weak, retrieving = args.Retrieving] {
                    if (auto alive = weak.lock()) {
                        alive->SetRetrievingContent(retrieving);
                    }
                });
            });
            items.push_back(std::move(item));
        }
        return items;
    }
    void Navigate(const std::shared_ptr<FileItem>& selected, std::vector<std::shared_ptr<FileItem>> items,
                  const std::shared_ptr<Model::TorrentData>& data) {
        viewer->OnNavigatedTo(QVariant::fromValue(ViewerViewModel::NavigationData{selected, std::move(items), data}), false);
    }
    std::shared_ptr<Contract::IItem> Selected() const {
        return control->SelectedItem() ? control->SelectedItem()->Item() : nullptr;
    }

    std::unique_ptr<FakeControl> control;
    std::unique_ptr<ViewerViewModel> viewer;
};

TEST_F(ViewerPageTest, LoadItemsPicksTheListOfTheChosenKind) {
    auto made = MakeTorrent("album", 81,
                            {{"1.mp3", 1000}, {"2.mp3", 1000}, {"3.mp3", 1000}, {"4.mp3", 1000}, {"5.mp3", 1000},
                             {"notes.txt", 100}, {"data.bin", 100}});
    auto data = Add(made);
    auto all = ItemsOf(data);
    std::vector<std::shared_ptr<FileItem>> audios(all.begin(), all.begin() + 5);
    Navigate(audios[3], audios, data);
    QSignalSpy path(viewer.get(), &ViewerViewModel::itemPathChanged);
    viewer->LoadItems(audios, audios[3]);
    ASSERT_EQ(control->Items().size(), 5u);
    EXPECT_TRUE(dynamic_cast<VC::AudioItem*>(control->Items()[0].get()));
    EXPECT_EQ(Selected(), audios[3]);
    EXPECT_GE(path.count(), 1);
    EXPECT_EQ(viewer->ItemPath(), QStringLiteral("4.mp3"));

    auto other = MakeFileItem(data->Torrent()->Files()[0], data, viewer->thread());  // not among the items
    viewer->LoadItems(audios, other);
    EXPECT_EQ(Selected(), audios[0]);

    viewer->LoadItems(audios, all[5]);  // a document loads alone
    EXPECT_TRUE(dynamic_cast<VC::DocItem*>(control->SelectedItem().get()));
    EXPECT_EQ(Selected(), all[5]);
    viewer->LoadItems(audios, all[6]);  // an unknown kind is a data item
    EXPECT_TRUE(dynamic_cast<VC::DataItem*>(control->SelectedItem().get()));

    viewer->SetIsRepeatAllChecked(false);
    EXPECT_FALSE(settings.IsRepeatAllChecked());
    EXPECT_FALSE(control->Settings().IsRepeatAllChecked());
    viewer->OnNavigatedFrom();
    EXPECT_FALSE(viewer->TorrentData());
}

TEST_F(ViewerPageTest, ADownloadingVideoShowsItsRangeAndInfoAndStreamsOnlyUntilASeek) {
    const fs::path seedFolder = home / "swarm";
    auto made = MakeTorrent("movie.mkv", 82, {{"movie.mkv", 400 * 16384}}, true, seedFolder);
    Rivulo::Swarm::RawSeeder seeder(made.generated, seedFolder, "127.0.0.2");
    seeder.SetPacing(std::chrono::milliseconds(20));
    auto data = Add(made, true);
    auto items = ItemsOf(data);
    auto video = std::dynamic_pointer_cast<StreamableFileItem>(items[0]);
    ASSERT_TRUE(std::dynamic_pointer_cast<VideoFileItem>(items[0]));
    Navigate(video, items, data);
    viewer->LoadItems(items, video);
    ASSERT_TRUE(PumpUntil([&] { return !control->controller.streams.empty(); }));
    auto* entry = dynamic_cast<VC::StreamItem*>(control->SelectedItem().get());
    ASSERT_NE(entry, nullptr);
    const auto stream = video->CurrentStream();
    ASSERT_TRUE(stream);

    // While the media is not open (no duration), a refresh stores nothing.
    viewer->Update();
    EXPECT_TRUE(video->AdditionalInfo().empty());
    // A refresh still queued when the page clears the viewer does nothing either.
    control->controller.duration = 100s;
    control->controller.position = 150s;  // past the end: the fraction is 1
    control->controller.Raise(control->controller.MediaOpened);
    ASSERT_TRUE(PumpUntil([&] { return control->NaturalDuration() > VC::ViewerControlViewModelBase::Duration::zero(); }));
    manager->EngineUpdated.Raise(*manager, Zelvano::Client::StatsUpdateEventArgs{});
    viewer->SetControlViewModel(nullptr);
    Drain();
    EXPECT_TRUE(video->AdditionalInfo().empty());
    viewer->ControlViewModel_SeekPerformed();  // nor do the viewer's handlers
    viewer->SetControlViewModel(control.get());

    stream->Seek(0);  // as the player's first read does: the file streams from its start
    data->AddPeer("127.0.0.2:" + std::to_string(seeder.Port()));
    control->controller.position = 0s;
    ASSERT_TRUE(PumpUntil([&] { return !video->AdditionalInfo().empty() && entry->DownloadProgress() > 0; }, 30000));
    seeder.SetPaused(true);  // the end of the file stays missing
    const std::string info = video->AdditionalInfo();
    EXPECT_NE(info.find(ViewModelBase::GetString("DownloadingSpeedInfo/Text").toStdString()), std::string::npos) << info;
    EXPECT_NE(info.find(ViewModelBase::GetString("SeedsInfo/Text").toStdString() + " "), std::string::npos) << info;
    EXPECT_NE(info.find(ViewModelBase::GetString("DownloadedInfo/Text").toStdString() + " "), std::string::npos) << info;
    EXPECT_EQ(entry->DownloadProgressOffset(), 0.0);  // the stretch from the start

    // A read that waits for a missing piece, released by a seek.
    std::atomic<bool> readDone{false};
    std::string failure;
    std::jthread reader([&] {
        try {
            stream->Seek(static_cast<uint64_t>(399 * 16384));
            static_cast<void>(stream->ReadAsync(Rivulo::Model::StreamableFileStream::Buffer(16384), 16384,
                                                Rivulo::Model::InputStreamOptions::None)
                                  .Get());
        } catch (const std::exception& e) {
            failure = e.what();
        }
        readDone = true;
    });
    // On a failed check the read is let go before the thread is joined.
    struct Release {
        std::shared_ptr<Model::StreamableFileStream> stream;
        ~Release() { stream->StopStreaming(); }
    } release{stream};
    ASSERT_TRUE(PumpUntil([&] { return video->RetrievingContent(); }, 20000)) << failure;
    EXPECT_FALSE(readDone.load());
    control->controller.Raise(control->controller.SeekCompleted);
    EXPECT_TRUE(PumpUntil([&] { return readDone.load(); }, 20000));  // streaming stopped: the read is let go
    seeder.SetPaused(false);

    // The viewer moves to other media: the stream goes.
    control->PreMediaChangedHandler.Raise(*control, 0);
    EXPECT_TRUE(stream->Disposed());
    EXPECT_FALSE(video->CurrentStream());
}

}  // namespace
