#pragma once

// Shared pieces of the engine core's tests: torrents made in memory with their data, files written
// to a folder with chosen pieces good or spoilt, an engine that listens on loopback only with
// local peer discovery off, a fake tracker kind, and waits with a deadline.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/ClientEngine.h"
#include "engine/core/EngineSettings.h"
#include "engine/client/Listener.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/disk/DiskWriter.h"
#include "engine/metainfo/Torrent.h"
#include "engine/tracker/TrackerTier.h"
#include "platform/crypto/Hash.h"
#include "tests/support/Waits.h"

namespace EngineTest {

using Rivulo::Testing::Eventually;
using Rivulo::Testing::Gate;

using Zelvano::Client::ClientEngine;
using Zelvano::Client::TorrentManager;
using Zelvano::Common::TorrentState;

inline bool WaitForState(const TorrentManager& manager, TorrentState state,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return Eventually([&] { return manager.State() == state; }, limit);
}

// Waits until the engine has begun `count` more ticks, so that the one before the last has run whole:
// what a tick does after a change of the clock (or of anything) has been done by then. Ticks run
// only while a torrent runs.
inline bool WaitForTicks(const ClientEngine& engine, int32_t count = 2,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const int32_t start = engine.TickCount();
    return Eventually([&] { return engine.TickCount() >= start + count; }, limit);
}

// Two whole ticks of the engine, then the torrent's event strand run dry: for checks that
// something did not happen.
inline bool Settled(const ClientEngine& engine, TorrentManager& manager) {
    return WaitForTicks(engine) && Eventually([&] { return !manager.Events().Busy(); });
}

// Bencoding by hand, enough for metainfo.
inline std::string BStr(const std::string& text) { return std::to_string(text.size()) + ":" + text; }
inline std::string BInt(int64_t value) { return "i" + std::to_string(value) + "e"; }

struct TestTorrent {
    std::shared_ptr<Zelvano::Common::Torrent> torrent;
    std::vector<uint8_t> data;  // every file's bytes, in torrent order
    std::vector<std::pair<std::string, int64_t>> files;
};

struct TorrentLayout {
    std::string name = "test";
    // Name and length of each file; one file means a single-file torrent.
    std::vector<std::pair<std::string, int64_t>> files{{"test.bin", 5 * 16384}};
    int32_t pieceLength = 16384;
    std::vector<std::vector<std::string>> tiers;
    bool isPrivate = false;
    uint32_t seed = 7;
};

inline TestTorrent MakeTorrent(const TorrentLayout& layout) {
    TestTorrent result;
    result.files = layout.files;
    int64_t total = 0;
    for (const auto& file : layout.files) {
        total += file.second;
    }
    result.data.resize(static_cast<size_t>(total));
    std::mt19937 random(layout.seed);
    for (auto& byte : result.data) {
        byte = static_cast<uint8_t>(random());
    }
    std::string pieces;
    for (int64_t offset = 0; offset < total; offset += layout.pieceLength) {
        const auto length = std::min<int64_t>(layout.pieceLength, total - offset);
        const auto digest = Rivulo::Platform::Sha1::Compute(
            std::span<const uint8_t>(result.data.data() + offset, static_cast<size_t>(length)));
        pieces.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    std::string info = "d";
    if (layout.files.size() == 1) {
        info += BStr("length") + BInt(layout.files[0].second);
    } else {
        info += BStr("files") + "l";
        for (const auto& file : layout.files) {
            info += "d" + BStr("length") + BInt(file.second) + BStr("path") + "l" + BStr(file.first) + "ee";
        }
        info += "e";
    }
    info += BStr("name") + BStr(layout.files.size() == 1 ? layout.files[0].first : layout.name);
    info += BStr("piece length") + BInt(layout.pieceLength);
    info += BStr("pieces") + BStr(pieces);
    if (layout.isPrivate) {
        info += BStr("private") + BInt(1);
    }
    info += "e";
    std::string root = "d";
    if (!layout.tiers.empty() && !layout.tiers[0].empty()) {
        root += BStr("announce") + BStr(layout.tiers[0][0]);
        root += BStr("announce-list") + "l";
        for (const auto& tier : layout.tiers) {
            root += "l";
            for (const auto& url : tier) {
                root += BStr(url);
            }
            root += "e";
        }
        root += "e";
    }
    root += BStr("info") + info + "e";
    result.torrent = Zelvano::Common::Torrent::Load(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(root.data()), root.size()));
    return result;
}

// Writes every file below the folder; the pieces for which `good` is false get spoilt bytes.
inline void WriteFiles(const std::filesystem::path& folder, const TestTorrent& t,
                       const std::function<bool(int32_t piece)>& good = [](int32_t) { return true; }) {
    auto data = t.data;
    const auto pieceLength = t.torrent->PieceLength();
    for (size_t i = 0; i < data.size(); ++i) {
        if (!good(static_cast<int32_t>(i / static_cast<size_t>(pieceLength)))) {
            data[i] = static_cast<uint8_t>(data[i] ^ 0x5a);
        }
    }
    int64_t offset = 0;
    std::filesystem::create_directories(folder);
    for (const auto& [name, length] : t.files) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data() + offset), static_cast<std::streamsize>(length));
        offset += length;
    }
}

inline std::shared_ptr<Zelvano::Client::EngineSettings> LoopbackSettings() {
    auto settings = std::make_shared<Zelvano::Client::EngineSettings>();
    settings->SetListenPort(0);
    return settings;
}

// An engine on loopback, the system picking its port, local peer discovery off.
inline std::shared_ptr<ClientEngine> MakeEngine(ClientEngine::Options options = {},
                                                std::shared_ptr<Zelvano::Client::PieceWriters::PieceWriter> writer = {}) {
    options.LocalPeerDiscovery = false;
    if (!writer) {
        writer = std::make_shared<Zelvano::Client::PieceWriters::DiskWriter>();
    }
    return ClientEngine::Create(LoopbackSettings(),
                                std::make_shared<Zelvano::Client::SocketListener>(Zelvano::Client::EndPoint("127.0.0.1", 0)),
                                std::move(writer), std::move(options));
}

inline std::shared_ptr<TorrentManager> MakeManager(const TestTorrent& t, std::optional<std::filesystem::path> folder) {
    return TorrentManager::Create(t.torrent, std::move(folder), std::make_shared<Zelvano::Client::TorrentSettings>());
}

inline void QuietTrackers();

// Stops every torrent, unregisters it and disposes the engine, so that nothing of one test runs on
// into the next. The fake trackers go quiet first, so that no stop waits for an answer.
inline void TearDown(const std::shared_ptr<ClientEngine>& engine) {
    QuietTrackers();
    for (const auto& manager : engine->Torrents()) {
        if (manager->State() != TorrentState::Stopped) {
            manager->Stop();
        }
        WaitForState(*manager, TorrentState::Stopped);
        if (manager->Engine() == engine) {
            try {
                engine->Unregister(manager);
            } catch (...) {
            }
        }
    }
    engine->Dispose();
}

// Records a torrent's state changes in the order they were raised.
class StateLog {
public:
    explicit StateLog(TorrentManager& manager) : manager_(manager) {
        token_ = manager.TorrentStateChanged.Add(
            [this](TorrentManager&, const Zelvano::Client::TorrentStateChangedEventArgs& e) {
                std::lock_guard lock(mutex_);
                changes_.emplace_back(e.OldState(), e.NewState());
            });
    }
    ~StateLog() {
        manager_.TorrentStateChanged.Remove(token_);
        Eventually([this] { return !manager_.Events().Busy(); });
    }

    std::vector<std::pair<TorrentState, TorrentState>> Changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    bool Saw(TorrentState state) const {
        for (const auto& change : Changes()) {
            if (change.second == state) {
                return true;
            }
        }
        return false;
    }

private:
    TorrentManager& manager_;
    uint64_t token_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::pair<TorrentState, TorrentState>> changes_;
};

// A tracker that records what it was asked; the test completes the requests.
class FakeTracker final : public Zelvano::Client::Tracker::Tracker {
public:
    using Tracker::Tracker;

    struct Request {
        Zelvano::Common::TorrentEvent event;
        std::shared_ptr<Zelvano::Client::Tracker::TrackerConnectionID> id;
        Zelvano::Client::Tracker::AnnounceParameters parameters;
    };

    void Announce(const Zelvano::Client::Tracker::AnnounceParameters& parameters,
                  std::shared_ptr<Zelvano::Client::Tracker::TrackerConnectionID> state) override {
        std::lock_guard lock(mutex_);
        requests_.push_back({parameters.ClientEvent, std::move(state), parameters});
    }
    void Scrape(const Zelvano::Client::Tracker::ScrapeParameters&,
                std::shared_ptr<Zelvano::Client::Tracker::TrackerConnectionID> state) override {
        std::lock_guard lock(mutex_);
        scrapes_.push_back(std::move(state));
    }

    std::vector<Request> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Zelvano::Common::TorrentEvent> Events() const {
        std::vector<Zelvano::Common::TorrentEvent> events;
        for (const auto& request : Requests()) {
            events.push_back(request.event);
        }
        return events;
    }
    size_t Scrapes() const {
        std::lock_guard lock(mutex_);
        return scrapes_.size();
    }

    // Answers request i as a tracker would, on this thread.
    void Complete(size_t i, bool successful, std::vector<std::shared_ptr<Zelvano::Client::Peer>> peers = {}) {
        auto request = Requests().at(i);
        if (successful) {
            SetStatus(Zelvano::Common::TrackerState::Ok);
        } else {
            SetStatus(Zelvano::Common::TrackerState::Offline);
        }
        RaiseAnnounceComplete(Zelvano::Client::Tracker::AnnounceResponseEventArgs(
            std::static_pointer_cast<Tracker>(shared_from_this()), request.id, successful, std::move(peers)));
    }

    void SetState(Zelvano::Common::TrackerState state) { SetStatus(state); }
    // The requests hold the tracker itself: let them go.
    void Forget() {
        std::lock_guard lock(mutex_);
        requests_.clear();
        scrapes_.clear();
    }
    void SetScrapable(bool value) { SetCanScrape(value); }

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::shared_ptr<Zelvano::Client::Tracker::TrackerConnectionID>> scrapes_;
};

// The "fake" scheme makes FakeTrackers; the made ones are kept so that tests can find them.
class FakeTrackers {
public:
    static FakeTrackers& Instance() {
        static FakeTrackers instance;
        return instance;
    }

    std::shared_ptr<FakeTracker> Find(const std::string& uri) {
        std::lock_guard lock(mutex_);
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if ((*it)->Uri() == uri) {
                return *it;
            }
        }
        return nullptr;
    }

    // Every tracker made so far reports itself offline: a stop announces nothing to it.
    void Quiet() {
        std::lock_guard lock(mutex_);
        for (const auto& tracker : made_) {
            tracker->SetState(Zelvano::Common::TrackerState::Offline);
        }
    }

    ~FakeTrackers() {
        for (const auto& tracker : made_) {
            tracker->Forget();
        }
    }

private:
    FakeTrackers() {
        Zelvano::Client::Tracker::TrackerFactory::Register("fake", [this](const std::string& uri) {
            auto tracker = std::make_shared<FakeTracker>(uri);
            std::lock_guard lock(mutex_);
            made_.push_back(tracker);
            return tracker;
        });
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeTracker>> made_;
};

}  // namespace EngineTest

namespace EngineTest {

// A writer in front of a DiskWriter that lets a test hold reads and writes, or fail writes.
class HookedWriter final : public Zelvano::Client::PieceWriters::PieceWriter {
public:
    using FilePtr = Zelvano::Client::PieceWriters::PieceWriter::FilePtr;

    std::function<void(const FilePtr& file, int64_t offset)> beforeRead;
    std::function<void(const FilePtr& file, int64_t offset)> beforeWrite;
    std::function<void(const FilePtr& file)> beforeMove;
    // Before a flush of a range; it may throw to fail the flush.
    std::function<void(const FilePtr& file, int64_t offset)> beforeFlush;
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> flushes{0};

    using PieceWriter::Close;
    using PieceWriter::Flush;
    using PieceWriter::Move;
    using PieceWriter::Read;
    using PieceWriter::Write;

    bool Exists(const FilePtr& file) override { return inner_.Exists(file); }
    void Close(const FilePtr& file) override { inner_.Close(file); }
    void CancelOperations(const FilePtr& file) override { inner_.CancelOperations(file); }
    void Dispose() override { inner_.Dispose(); }
    void Flush(const FilePtr& file) override {
        ++flushes;
        inner_.Flush(file);
    }
    void Flush(const FilePtr& file, int64_t offset, int32_t count) override {
        ++flushes;
        if (beforeFlush) {
            beforeFlush(file, offset);
        }
        inner_.Flush(file, offset, count);
    }
    void Move(const FilePtr& file, const std::filesystem::path& newRoot, bool ignoreExisting) override {
        if (beforeMove) {
            beforeMove(file);
        }
        inner_.Move(file, newRoot, ignoreExisting);
    }
    int32_t Read(const FilePtr& file, int64_t offset, std::span<uint8_t> buffer, int32_t bufferOffset,
                 int32_t count) override {
        ++reads;
        if (beforeRead) {
            beforeRead(file, offset);
        }
        return inner_.Read(file, offset, buffer, bufferOffset, count);
    }
    void Write(const FilePtr& file, int64_t offset, std::span<const uint8_t> buffer, int32_t bufferOffset,
               int32_t count) override {
        ++writes;
        if (beforeWrite) {
            beforeWrite(file, offset);
        }
        inner_.Write(file, offset, buffer, bufferOffset, count);
    }

private:
    Zelvano::Client::PieceWriters::DiskWriter inner_;
};

inline void QuietTrackers() { FakeTrackers::Instance().Quiet(); }

// A handler that is removed, and whose strand has run dry, before the locals it uses go: declare
// it after them.
template <typename Sender, typename Args>
class Subscription {
public:
    Subscription(Zelvano::Common::Event<Sender, Args>& event, Zelvano::Client::EventStrand& strand,
                 typename Zelvano::Common::Event<Sender, Args>::Handler handler)
        : event_(event), strand_(strand), token_(event.Add(std::move(handler))) {}
    ~Subscription() {
        event_.Remove(token_);
        Eventually([this] { return !strand_.Busy(); });
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    Zelvano::Common::Event<Sender, Args>& event_;
    Zelvano::Client::EventStrand& strand_;
    uint64_t token_;
};

// Runs on the engine loop and waits.
template <typename F>
auto OnLoop(F&& work) {
    return ClientEngine::MainLoop().QueueWait(std::forward<F>(work));
}

}  // namespace EngineTest
