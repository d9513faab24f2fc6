/*
 * Exercises the picture side of the view model: turning, the slide show, keeping the screen on,
 * printing and sharing. The fixture's manual clock moves the slide show, and the fakes count
 * writes, label refreshes, display requests and file deferrals. Work that finishes later is
 * returned from OnUi as a task, waited for on the test's thread and followed by Drain, so that
 * errors and flags are settled before they are checked.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "viewer/helper/ImageItem.h"
#include "viewer/tests/support/ViewModelFixture.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using std::chrono::seconds;
using State = VC::Playback::MediaPlaybackState;

// Encodes a real picture in memory, so turning it goes through true decoding and writing without a
// file on disk.
std::vector<std::uint8_t> Png(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// Adds picture entries and slide show ticks to the common fixture.
class PicturesTest : public ViewModelTest {
protected:
    std::vector<VC::ViewerItemPtr> Pictures(const std::vector<std::string>& names) {
        std::vector<VC::ViewerItemPtr> entries;
        for (const auto& name : names) {
            auto item = std::make_shared<FakeImageItem>("/pictures/" + name, Png(20, 10));
            // Kept in the order made and never cleared, so pictures_[1] is the second picture of
            // the first call; later calls add behind it.
            pictures_.push_back(item);
            entries.push_back(std::make_shared<VC::ImageItem>(item, clock_));
        }
        return entries;
    }
    bool SlideShowTick() {
        // Moves the clock on by slide show intervals until the timer's tick count shows a step, so
        // no test waits in real time.
        return AdvanceUntilTick([this] { return vm_->SlideShowTimer().Ticks(); }, VC::ViewerControlViewModelBase::kSlideShowInterval);
    }
    std::vector<std::shared_ptr<FakeImageItem>> pictures_;
};

TEST_F(PicturesTest, WhichPicturesTurn) {
    EXPECT_FALSE(OnUi(ui_, [&] { return vm_->CanRotate(); }));  // no list yet
    struct Case {
        const char* name;
        bool rotates;
    };
    // The ending decides, whatever its case: jpg and PNG turn, while gif and the camera formats do
    // not, so "f.NeF" is refused just like "e.nef".
    for (const Case c : {Case{"a.jpg", true}, {"b.PNG", true}, {"c.gif", false}, {"d.GIF", false}, {"e.nef", false},
                         {"f.NeF", false}, {"g.cr2", false}, {"h.crw", false}, {"i.ARW", false}}) {
        SCOPED_TRACE(c.name);
        OnUi(ui_, [&] {
            vm_->LoadImages(Pictures({c.name}), 0);
            EXPECT_EQ(vm_->CanRotate(), c.rotates);
            // The Qt property must agree with the method.
            EXPECT_EQ(vm_->property("canRotate").toBool(), c.rotates);
        });
    }
    OnUi(ui_, [&] {
        vm_->LoadImages(Pictures({"a.jpg"}), 0);
        // A picture that can turn is still refused while the button is hidden or a slide show
        // runs, and allowed again once that ends.
        vm_->RotateVisible = false;
        EXPECT_FALSE(vm_->CanRotate());
        vm_->RotateVisible = true;
        vm_->SlideShow();
        EXPECT_FALSE(vm_->CanRotate());
        vm_->StopSlideShow();
        EXPECT_TRUE(vm_->CanRotate());
    });
}

TEST_F(PicturesTest, ASecondTurnWhileOneRunsIsDropped) {
    auto entries = Pictures({"a.png"});
    // Both commands run in one UI job, so nothing queued on that thread can finish the first turn
    // between them.
    auto rotation = OnUi(ui_, [&] {
        vm_->LoadImages(entries, 0);
        vm_->RotateCommand()->Execute();
        vm_->RotateContrCommand()->Execute();  // the first still reads and turns the picture
        return vm_->PendingRotation();
    });
    rotation.Wait();
    Drain();
    // One write, one label refresh and one thumbnail update show that the second turn was dropped
    // and not put off until later.
    EXPECT_EQ(pictures_[0]->writes.load(), 1);
    EXPECT_EQ(pictures_[0]->refreshLabels.load(), 1);
    EXPECT_EQ(pictures_[0]->updateThumbnail.load(), 1);
    EXPECT_EQ(errors_, 0);
    EXPECT_TRUE(OnUi(ui_, [&] { return vm_->CanRotate(); }));  // free again
}

TEST_F(PicturesTest, AFailedTurnIsReportedAndFreesTheNext) {
    // Three bytes are no picture, so the turn fails when it comes to decode them.
    auto item = std::make_shared<FakeImageItem>("/pictures/broken.jpg", std::vector<std::uint8_t>{1, 2, 3});
    auto rotation = OnUi(ui_, [&] {
        vm_->LoadImages({std::make_shared<VC::ImageItem>(item, clock_)}, 0);
        vm_->RotateImage(true);
        return vm_->PendingRotation();
    });
    rotation.Wait();
    Drain();
    // The failure comes through the error event, not out of Wait, and the running mark is cleared
    // as after a good turn.
    EXPECT_EQ(errors_, 1);
    EXPECT_TRUE(OnUi(ui_, [&] { return vm_->CanRotate(); }));
}

TEST_F(PicturesTest, TheSlideShowStepsEveryThreeSecondsAndKeepsTheScreenOn) {
    auto entries = Pictures({"a.png", "b.png"});
    OnUi(ui_, [&] {
        vm_->LoadImages(entries, 0);
        EXPECT_TRUE(vm_->CanDelete());
        EXPECT_TRUE(vm_->CanOpenWith());
        vm_->StartStopSlideShowCommand()->Execute();
        EXPECT_TRUE(vm_->IsSlideShow());
        // Deleting and opening elsewhere are closed while the show runs and, for deleting, checked
        // to be open again after it.
        EXPECT_FALSE(vm_->CanDelete());
        EXPECT_FALSE(vm_->CanOpenWith());
    });
    EXPECT_EQ(display_.active, 1);
    // From index 0 the first tick selects index 1; the second passes the end of the two entries
    // and returns to 0.
    ASSERT_TRUE(SlideShowTick());
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->SelectedItem(); }), entries[1]);
    ASSERT_TRUE(SlideShowTick());
    EXPECT_EQ(OnUi(ui_, [&] { return vm_->SelectedItem(); }), entries[0]);  // wraps after the last
    OnUi(ui_, [&] {
        vm_->StartStopSlideShowCommand()->Execute();
        EXPECT_FALSE(vm_->IsSlideShow());
        EXPECT_FALSE(vm_->SlideShowTimer().IsEnabled());
        EXPECT_TRUE(vm_->CanDelete());
    });
    // The single display request made at the start is given back when the show stops.
    EXPECT_EQ(display_.released, 1);
}

// Leaving the viewer in any way ends the slide show and lets the screen sleep.
TEST_F(PicturesTest, LeavingEndsTheSlideShow) {
    // Each way of leaving is a callback, so both go through the same steps and checks.
    struct Case {
        const char* name;
        std::function<void(TestViewModel&)> leave;
    };
    const std::vector<Case> cases{{"unloaded", [](auto& vm) { vm.OnControlUnloaded(); }},
                                  {"navigated from", [](auto& vm) { vm.OnNavigatedFrom(); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh display sets the counts back to zero; otherwise the second case would see the
        // first one's request and release.
        display_ = FakeDisplay();
        OnUi(ui_, [&] {
            vm_->LoadImages(Pictures({"a.png", "b.png"}), 0);
            vm_->SlideShow();
            c.leave(*vm_);
            EXPECT_FALSE(vm_->IsSlideShow());
            EXPECT_FALSE(vm_->SlideShowTimer().IsEnabled());
            EXPECT_FALSE(vm_->HoldsDisplay());
        });
        EXPECT_EQ(display_.active, 1);
        EXPECT_EQ(display_.released, 1);
    }
}

TEST_F(PicturesTest, UnloadingWhileAVideoPlaysLetsTheScreenSleep) {
    OnUi(ui_, [&] { vm_->LoadVideos(Entries({Video("a.mkv", Bytes(1))}), 0); });
    // Set before the event is raised, so the state is already Playing when the change is handled.
    C().state = State::Playing;
    C().Raise(C().CurrentStateChanged);
    Drain();
    OnUi(ui_, [&] {
        EXPECT_TRUE(vm_->HoldsDisplay());
        vm_->SlideShow();  // the screen is already held: not twice
        vm_->StopSlideShow();
        EXPECT_TRUE(vm_->HoldsDisplay());  // the playing video still holds it
        vm_->OnControlUnloaded();
        EXPECT_FALSE(vm_->HoldsDisplay());
    });
    // The video and the slide show both wanted the screen on, yet there was one request and one
    // release, made when the control was unloaded.
    EXPECT_EQ(display_.active, 1);
    EXPECT_EQ(display_.released, 1);
}

TEST_F(PicturesTest, PrintRequestsAndTheConsole) {
    OnUi(ui_, [&] {
        int documents = 0, images = 0;
        vm_->PrintHandler.Add([&](auto&, int) { ++documents; });
        vm_->PrintImageHandler.Add([&](auto&, int) { ++images; });
        vm_->LoadImages(Pictures({"a.png"}), 0);
        EXPECT_TRUE(vm_->CanImagePrint());
        vm_->ImagePrintCommand()->Execute();
        vm_->LoadDoc(std::make_shared<VC::DocItem>(std::make_shared<FakeDocItem>("/docs/a.docx")));
        EXPECT_TRUE(vm_->CanDocPrint());
        // Loading the document replaces the picture, so just one of the two print commands is open
        // at a time.
        EXPECT_FALSE(vm_->CanImagePrint());
        vm_->PrintCommand()->Execute();
        // One call each shows that either command raises its own handler and not the other's.
        EXPECT_EQ(documents, 1);
        EXPECT_EQ(images, 1);
        // Made with true as its second argument, this view model refuses to print the same picture
        // and document and hides full screen.
        TestViewModel console(clock_, true);
        console.LoadImages(Pictures({"a.png"}), 0);
        EXPECT_FALSE(console.CanImagePrint());
        console.LoadDoc(std::make_shared<VC::DocItem>(std::make_shared<FakeDocItem>("/docs/a.docx")));
        EXPECT_FALSE(console.CanDocPrint());
        EXPECT_FALSE(console.IsFullScreenVisible());
    });
}

TEST_F(PicturesTest, SharingOffersTheFileWhenAsked) {
    auto entries = Pictures({"a.png", "b.png", "c.png"});
    // The second picture has no file to give and the third fails when asked; the first is left as
    // it is.
    pictures_[1]->noFile = true;
    pictures_[2]->failFile = true;
    VC::DataRequest nothing;
    OnUi(ui_, [&] { vm_->OnDataRequested(nothing); });
    EXPECT_FALSE(nothing.IsOffered());  // no item: nothing offered
    struct Case {
        std::size_t index;
        std::vector<std::filesystem::path> files;
        int errors;
    };
    // Index 0 delivers its path, 1 delivers nothing without an error, and 2 delivers nothing and
    // reports one error.
    for (const Case c : {Case{0, {"/pictures/a.png"}, 0}, Case{1, {}, 0}, Case{2, {}, 1}}) {
        SCOPED_TRACE(c.index);
        errors_ = 0;
        VC::DataRequest request;
        auto files = std::make_shared<VC::DataProviderRequest>();
        auto delivered = OnUi(ui_, [&] {
            vm_->LoadImages(entries, static_cast<std::int32_t>(c.index));
            vm_->OnDataRequested(request);
            EXPECT_EQ(files->Deferrals(), 0);  // the file is looked for only when asked
            // The test plays the receiving side here by calling the provider, and waits for the
            // delivery off the UI thread.
            return request.StorageItemsProvider(files);
        });
        delivered.Wait();
        Drain();
        // Title, description and type are filled in for all three cases, even where no file
        // follows.
        EXPECT_EQ(request.Title, pictures_[c.index]->Name());
        EXPECT_EQ(request.Description, pictures_[c.index]->Path());
        EXPECT_EQ(request.FileTypes, (std::vector<std::string>{".png"}));
        EXPECT_EQ(files->Data(), c.files);
        EXPECT_EQ(files->Deferrals(), 1);
        // The deferral is completed even when the file is missing or fails, as the receiver would
        // otherwise be left waiting.
        EXPECT_EQ(files->Completions(), 1);
        EXPECT_EQ(errors_, c.errors);
    }
}

}  // namespace
