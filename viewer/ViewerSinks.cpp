/*
 * Creates the video and audio outputs for a viewer view model and lets other code find them again
 * by that view model's address. CreateViewerViewModel makes the sinks, passes their factory to the
 * view model and registers the pair; For then looks them up, and Attach points the video at a
 * target. The registry holds weak references, while the view model's destroyed connection holds a
 * strong one.
 */
#include "viewer/ViewerSinks.h"

#include <map>

#include "viewer/helper/ViewerControlViewModel.h"

namespace Orvel::UI::Viewer {

namespace {
std::map<const ViewerSinks::ViewModelBase*, std::weak_ptr<ViewerSinks>>& Registry() {
    static std::map<const ViewerSinks::ViewModelBase*, std::weak_ptr<ViewerSinks>> registry;
    return registry;
}
}  // namespace

// Without audio the audio sink stays null, and the factory passes that null on.
ViewerSinks::ViewerSinks(bool audio)
    : video_(std::make_shared<Helper::QtVideoSink>()), audio_(audio ? std::make_shared<Helper::QtAudioSink>() : nullptr) {}

ViewerSinks::~ViewerSinks() = default;

// The returned function captures the sinks themselves and not this, so it may outlive the object.
// Each call hands out the same two sinks, not new ones.
Helper::Controls::ViewerControl::MediaPlayerController::SinkFactory ViewerSinks::Factory() {
    auto video = video_;
    auto audio = audio_;
    return [video, audio] { return Helper::Controls::ViewerControl::MediaPlayerController::Sinks{video, audio}; };
}

void ViewerSinks::Attach(QVideoSink* target) {
    attached_ = target;
    video_->SetSink(target);
}

// Null both for a view model that was not registered and for one whose sinks have gone.
std::shared_ptr<ViewerSinks> ViewerSinks::For(const ViewModelBase* viewModel) {
    auto found = Registry().find(viewModel);
    return found == Registry().end() ? nullptr : found->second.lock();
}

void ViewerSinks::Register(const ViewModelBase* viewModel, std::shared_ptr<ViewerSinks> sinks) {
    Registry()[viewModel] = std::move(sinks);
}

void ViewerSinks::Unregister(const ViewModelBase* viewModel) { Registry().erase(viewModel); }

std::unique_ptr<Helper::Controls::ViewerControl::ViewerControlViewModel> CreateViewerViewModel(
    Rivulo::Platform::IClock& clock, bool audio) {
    auto sinks = std::make_shared<ViewerSinks>(audio);
    auto viewModel = std::make_unique<Helper::Controls::ViewerControl::ViewerControlViewModel>(clock, sinks->Factory());
    // The view model keeps its sinks until it goes.
    const ViewerSinks::ViewModelBase* key = viewModel.get();
    ViewerSinks::Register(key, sinks);
    // The captured sinks are the strong reference that outlasts this function; it is released with
    // the connection when the view model goes. By the time destroyed fires the derived parts are
    // gone, so key serves only as an address to look up.
    QObject::connect(viewModel.get(), &QObject::destroyed, [key, sinks] { ViewerSinks::Unregister(key); });
    return viewModel;
}

}  // namespace Orvel::UI::Viewer
