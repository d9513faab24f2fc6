#pragma once

// The main frame's background media element, as the background audio player drives it: its
// state, a source that plays once set, stop and pause, and its four events. SilentMediaElement is
// the app's: state only (a minimised app is not suspended on this system, so nothing needs to
// play); tests fake the interface.
//
// Threads: the UI thread; the events are raised there.

#include <functional>
#include <istream>
#include <memory>
#include <string>

namespace Rivulo {

enum class MediaElementState { Closed = 0, Opening = 1, Buffering = 2, Playing = 3, Paused = 4, Stopped = 5 };

struct MediaElementHandlers {
    std::function<void()> MediaFailed;
    std::function<void()> MediaOpened;
    std::function<void()> MediaEnded;
    std::function<void()> CurrentStateChanged;
};

class IMediaElement {
public:
    virtual ~IMediaElement() = default;
    virtual MediaElementState CurrentState() const = 0;
    // Plays automatically once set.
    virtual void SetSource(std::shared_ptr<std::istream> stream, const std::string& contentType) = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    // One set of handlers; a later set replaces it.
    virtual void SetHandlers(MediaElementHandlers handlers) = 0;
};

class SilentMediaElement final : public IMediaElement {
public:
    MediaElementState CurrentState() const override { return state_; }
    void SetSource(std::shared_ptr<std::istream> stream, const std::string& contentType) override;
    void Stop() override { Move(MediaElementState::Stopped); }
    void Pause() override { Move(MediaElementState::Paused); }
    void SetHandlers(MediaElementHandlers handlers) override { handlers_ = std::move(handlers); }

private:
    void Move(MediaElementState state);

    MediaElementState state_ = MediaElementState::Closed;
    MediaElementHandlers handlers_;
};

}  // namespace Rivulo
