#pragma once

// The argument records of the model's events (Rivulo::Model::Events).

#include <memory>
#include <utility>

namespace Rivulo::Model {

class TorrentData;
class PeerData;

namespace Events {

// Plain events without arguments (TorrentsLoaded, TorrentFailed).
struct EventArgs {};

class TorrentDataEventArgs {
public:
    explicit TorrentDataEventArgs(std::shared_ptr<TorrentData> data) : data_(std::move(data)) {}
    virtual ~TorrentDataEventArgs() = default;

    // Null when no entry matches (for example a torrent unregistered after its removal).
    const std::shared_ptr<TorrentData>& Data() const noexcept { return data_; }
    void SetData(std::shared_ptr<TorrentData> data) { data_ = std::move(data); }

private:
    std::shared_ptr<TorrentData> data_;
};

class DownloadCompletedEventArgs : public TorrentDataEventArgs {
public:
    explicit DownloadCompletedEventArgs(std::shared_ptr<TorrentData> data) : TorrentDataEventArgs(std::move(data)) {}
};

class PeerDataEventArgs {
public:
    explicit PeerDataEventArgs(std::shared_ptr<PeerData> data) : data_(std::move(data)) {}

    const std::shared_ptr<PeerData>& Data() const noexcept { return data_; }
    void SetData(std::shared_ptr<PeerData> data) { data_ = std::move(data); }

private:
    std::shared_ptr<PeerData> data_;
};

}  // namespace Events
}  // namespace Rivulo::Model
