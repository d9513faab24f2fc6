#pragma once

// The player's outputs that a viewer control shows: one QtVideoSink and one QtAudioSink per view
// model, handed to each player the controller loads (Factory), and pointed by the control at its
// MediaPlayerElement's QVideoSink (Attach; null detaches: frames are then dropped). The view model
// is made with them by CreateViewerViewModel; the control finds them by its view model (For).
// UI thread, except the sinks themselves (the player's threads).

#include <QPointer>
#include <QVideoSink>

#include <memory>

#include "platform/core/Clock.h"
#include "viewer/helper/MediaPlayerController.h"
#include "viewer/helper/QtSinks.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {
class ViewerControlViewModel;
class ViewerControlViewModelBase;
}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl

namespace Orvel::UI::Viewer {

class ViewerSinks {
public:
    using ViewModel = Helper::Controls::ViewerControl::ViewerControlViewModel;
    using ViewModelBase = Helper::Controls::ViewerControl::ViewerControlViewModelBase;

    // `audio`: false plays no sound (the media is still decoded and paced).
    explicit ViewerSinks(bool audio = true);
    ~ViewerSinks();

    Helper::Controls::ViewerControl::MediaPlayerController::SinkFactory Factory();
    void Attach(QVideoSink* target);
    QVideoSink* Attached() const { return attached_; }
    const std::shared_ptr<Helper::QtVideoSink>& Video() const { return video_; }

    // The sinks given to this view model, or null.
    static std::shared_ptr<ViewerSinks> For(const ViewModelBase* viewModel);
    static void Register(const ViewModelBase* viewModel, std::shared_ptr<ViewerSinks> sinks);
    static void Unregister(const ViewModelBase* viewModel);

private:
    std::shared_ptr<Helper::QtVideoSink> video_;
    std::shared_ptr<Helper::QtAudioSink> audio_;
    QPointer<QVideoSink> attached_;
};

// A view model whose players play into sinks that a ViewerControl attaches to its element.
std::unique_ptr<Helper::Controls::ViewerControl::ViewerControlViewModel> CreateViewerViewModel(
    Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance(), bool audio = true);

}  // namespace Orvel::UI::Viewer
