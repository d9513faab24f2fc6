/*
 * Drives a looping media track and ties it to the system's media controls. Playback calls, button
 * presses and the end of the track all go through OnUi, which posts the work to the dispatcher,
 * and a start there ends in LoadAsync setting the source. In the other direction the element's
 * state changes are mirrored to the controls. Everything shared sits in a State object that queued
 * work and handlers hold weakly, so they do nothing once it is gone.
 */
#include "app/shell/BackgroundPlayerManager.h"

#include "ads/analytics/AppAnalytics.h"
#include "platform/core/ExceptionText.h"
#include "platform/core/Log.h"

namespace Rivulo {

namespace {

const Platform::Logger kLog("background");

using Platform::MediaControls::MediaPlaybackStatus;
using Button = Platform::MediaControls::SystemMediaTransportControlsButton;

// The controls have no switch of their own: the three buttons the player answers stand for it.
constexpr Button kButtons[] = {Button::Play, Button::Pause, Button::Stop};

void OnError(std::exception_ptr error) {
    kLog.Write("background audio: {}", Platform::DescribeException(error));
    Orvel::Analytics::AppAnalytics::TrackException(error, "OnError");
}

}  // namespace

void SilentMediaElement::SetSource(std::shared_ptr<std::istream> stream, const std::string& contentType) {
    static_cast<void>(stream);
    static_cast<void>(contentType);
    // Goes through Opening even when the element is already playing, so a reload reports the same
    // sequence as a first load: Opening, MediaOpened, Playing. It all happens before the call
    // returns.
    Move(MediaElementState::Opening);
    if (handlers_.MediaOpened) {
        handlers_.MediaOpened();
    }
    Move(MediaElementState::Playing);
}

void SilentMediaElement::Move(MediaElementState state) {
    if (state_ != state) {
        // Set before the handler runs, because the handler reads CurrentState to learn the new
        // value. An unchanged state raises nothing.
        state_ = state;
        if (handlers_.CurrentStateChanged) {
            handlers_.CurrentStateChanged();
        }
    }
}

struct BackgroundPlayerManager::State {
    std::shared_ptr<Platform::IExecutor> Dispatcher;
    IMediaElement* MediaElement = nullptr;
    Platform::MediaControls::SystemMediaTransportControls* MediaControls = nullptr;
    TrackOpener OpenTrack;
    bool IsSubscribed = false;
    // Filled by the first successful load and reused by later ones, so the loop does not open the
    // track again.
    std::shared_ptr<std::istream> SourceStream;
    std::string SourceContentType;
    bool Gone = false;  // the manager went: a track opened late is not played
};

BackgroundPlayerManager::BackgroundPlayerManager(std::shared_ptr<Platform::IExecutor> dispatcher,
                                                 IMediaElement* mediaElement,
                                                 Platform::MediaControls::SystemMediaTransportControls& mediaControls,
                                                 TrackOpener openTrack)
    : state_(std::make_shared<State>()) {
    state_->Dispatcher = std::move(dispatcher);
    state_->MediaElement = mediaElement;
    state_->OpenTrack = std::move(openTrack);
    if (mediaElement != nullptr) {
        // The element outlives the manager and keeps these handlers; a strong reference in them
        // would keep the state alive as well.
        std::weak_ptr<State> weak = state_;
        MediaElementHandlers handlers;
        handlers.MediaFailed = [] {};
        handlers.MediaOpened = [] {};
        // The loop: the track is set again at its end.
        handlers.MediaEnded = [weak] { Start(weak); };
        handlers.CurrentStateChanged = [weak] {
            if (auto state = weak.lock()) {
                MirrorState(*state);
            }
        };
        mediaElement->SetHandlers(std::move(handlers));
    }
    SubscribeEvents();
    // The subscription above runs on a later turn of the dispatcher, after this.
    state_->MediaControls = &mediaControls;
}

BackgroundPlayerManager::~BackgroundPlayerManager() {
    // A load waiting for its track holds the state strongly, so it can resume after this
    // destructor; the flag is what tells it not to touch the element.
    state_->Gone = true;
    if (state_->MediaElement != nullptr) {
        // Detached before the stop below, so that stopping does not call back into a manager that
        // is being destroyed.
        state_->MediaElement->SetHandlers({});
        // Its track ends with it (the other kind of background manager may take over).
        const MediaElementState now = state_->MediaElement->CurrentState();
        if (now != MediaElementState::Stopped && now != MediaElementState::Closed) {
            state_->MediaElement->Stop();
        }
    }
    if (state_->IsSubscribed) {
        state_->MediaControls->SetButtonPressedHandler(nullptr);
    }
}

void BackgroundPlayerManager::OnUi(const std::weak_ptr<State>& state,
                                   std::function<void(const std::shared_ptr<State>&)> work) {
    // Locked twice: here only to reach the dispatcher, and again when the work runs, because the
    // state may go while the work is queued. The queued work holds just the weak pointer, so it
    // does not prolong the state's life. Exceptions from the work are reported there and do not
    // reach the dispatcher.
    auto alive = state.lock();
    if (!alive) {
        return;
    }
    alive->Dispatcher->Post([state, work = std::move(work)] {
        auto alive = state.lock();
        if (!alive) {
            return;
        }
        try {
            work(alive);
        } catch (...) {
            OnError(std::current_exception());
        }
    });
}

void BackgroundPlayerManager::MirrorState(State& state) {
    if (state.MediaControls == nullptr) {
        return;
    }
    switch (state.MediaElement->CurrentState()) {
    case MediaElementState::Closed: state.MediaControls->SetPlaybackStatus(MediaPlaybackStatus::Closed); break;
    case MediaElementState::Opening:
    // Passing states leave the last status in place, so a track that goes from Playing through
    // Opening to Playing shows no gap in the controls.
    case MediaElementState::Buffering: break;
    case MediaElementState::Playing: state.MediaControls->SetPlaybackStatus(MediaPlaybackStatus::Playing); break;
    case MediaElementState::Paused: state.MediaControls->SetPlaybackStatus(MediaPlaybackStatus::Paused); break;
    case MediaElementState::Stopped: state.MediaControls->SetPlaybackStatus(MediaPlaybackStatus::Stopped); break;
    }
}

void BackgroundPlayerManager::SubscribeEvents() {
    OnUi(state_, [](const std::shared_ptr<State>& state) {
        // The flag is read and set on the dispatcher's turn, so a repeated subscription does
        // nothing. The handler is installed before the buttons are enabled, which means an enabled
        // button has something to answer it.
        if (state->IsSubscribed) {
            return;
        }
        state->MediaControls->SetButtonPressedHandler(
            [weak = std::weak_ptr<State>(state)](auto&, Button button) { Pressed(weak, button); });
        for (Button button : kButtons) {
            state->MediaControls->SetIsEnabled(button, true);
        }
        state->IsSubscribed = true;
    });
}

void BackgroundPlayerManager::UnsubscribeEvents() {
    OnUi(state_, [](const std::shared_ptr<State>& state) {
        if (!state->IsSubscribed) {
            return;
        }
        state->IsSubscribed = false;
        // The reverse order of subscribing: the buttons go dark first, then their handler is
        // removed.
        for (Button button : kButtons) {
            state->MediaControls->SetIsEnabled(button, false);
        }
        state->MediaControls->SetButtonPressedHandler(nullptr);
    });
}

void BackgroundPlayerManager::SystemMediaControls_ButtonPressed(Button button) { Pressed(state_, button); }

// Each branch only posts, so a press may arrive on a thread other than the dispatcher's. Other
// buttons are ignored.
void BackgroundPlayerManager::Pressed(const std::weak_ptr<State>& state, Button button) {
    switch (button) {
    case Button::Play: Start(state); break;
    case Button::Pause: Pause(state); break;
    case Button::Stop: Stop(state); break;
    default: break;
    }
}

void BackgroundPlayerManager::StartPlayback() { Start(state_); }
void BackgroundPlayerManager::StopPlayback() { Stop(state_); }
void BackgroundPlayerManager::PausePlayback() { Pause(state_); }

void BackgroundPlayerManager::Start(const std::weak_ptr<State>& state) {
    OnUi(state, [](const std::shared_ptr<State>& state) {
        if (state->MediaElement == nullptr) {
            return;
        }
        const MediaElementState now = state->MediaElement->CurrentState();
        // A start while playing or opening is ignored; from other states, Paused included, the
        // source is set again instead of being resumed. The loop depends on this too: the element
        // must have left Playing by the time the work posted at the track's end runs.
        if (now != MediaElementState::Playing && now != MediaElementState::Opening) {
            Platform::FireAndForget(LoadAsync(state), OnError);
        }
    });
}

void BackgroundPlayerManager::Stop(const std::weak_ptr<State>& state) {
    OnUi(state, [](const std::shared_ptr<State>& state) {
        if (state->MediaElement != nullptr && state->MediaElement->CurrentState() != MediaElementState::Stopped) {
            state->MediaElement->Stop();
        }
    });
}

void BackgroundPlayerManager::Pause(const std::weak_ptr<State>& state) {
    OnUi(state, [](const std::shared_ptr<State>& state) {
        // Pausing acts only on a playing element, whereas Stop acts on each state but Stopped, so
        // it also ends a track that is opening or paused.
        if (state->MediaElement != nullptr && state->MediaElement->CurrentState() == MediaElementState::Playing) {
            state->MediaElement->Pause();
        }
    });
}

Platform::Task<void> BackgroundPlayerManager::LoadSourceAsync() { return LoadAsync(state_); }

// Takes the state by value, so the coroutine's frame keeps it alive across the wait for the track,
// even if the manager is destroyed meanwhile.
Platform::Task<void> BackgroundPlayerManager::LoadAsync(std::shared_ptr<State> state) {
    if (state->MediaElement == nullptr) {
        co_return;
    }
    try {
        if (!state->SourceStream) {
            // If opening throws, the stream stays null, so the next start opens the track again.
            Track track = co_await state->OpenTrack(TrackUri);
            state->SourceStream = std::move(track.Stream);
            state->SourceContentType = std::move(track.ContentType);
        }
        // Checked after the wait, since the manager may have gone during it and the element may by
        // then serve another one.
        if (state->Gone) {
            co_return;
        }
        state->MediaElement->SetSource(state->SourceStream, state->SourceContentType);
    } catch (...) {
        OnError(std::current_exception());
    }
}

}  // namespace Rivulo
