#pragma once

// A movie that is still downloading, for the viewer's tests and bench: ffmpeg makes (once per build
// tree and MovieSpec) an x264 + AAC Matroska file with an SRT track, by default 6 seconds of
// 320 × 240; its torrent (16 KiB pieces by default) is served by a paced RawSeeder on 127.0.0.2 to
// the real model (a TorrentsManager on loopback with the DHT, local discovery and UPnP off), whose
// copy starts empty. Stream() is what the viewer plays: a StreamableRandomAccessStream over the
// model's streamable file.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "app/Model/StreamableFileStream.h"
#include "app/Model/StreamableRandomAccessStream.h"
#include "app/Model/TorrentData.h"
#include "app/Model/tests/ModelListSupport.h"
#include "engine/client/ClientEngine.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/Torrent.h"
#include "tests/swarm/support/RawPeer.h"

namespace Orvel::UI::Viewer::Testing {

// Counts the busy indicator's changes.
class BusyRecorder final : public Rivulo::Model::IStreamableFileItem {
public:
    void OnRetrievingContentChanged(bool retrieving) override {
        std::lock_guard lock(mutex_);
        (retrieving ? on_ : off_) += 1;
    }
    int On() const {
        std::lock_guard lock(mutex_);
        return on_;
    }
    int Off() const {
        std::lock_guard lock(mutex_);
        return off_;
    }

private:
    mutable std::mutex mutex_;
    int on_ = 0;
    int off_ = 0;
};

// The movie made and how it is served.
struct MovieSpec {
    std::string fileName = "movie.mkv";
    int width = 320;
    int height = 240;
    int seconds = 6;
    int pieceLength = 16384;
    std::chrono::microseconds pacing{300};  // the seeder's delay per 16 KiB block
};

class DownloadingMovie : public ModelTest::ModelListFixture {
public:
    static constexpr const char* kSubtitleText = "Hello from the band";

    explicit DownloadingMovie(MovieSpec spec = {});
    ~DownloadingMovie();
    DownloadingMovie(const DownloadingMovie&) = delete;
    DownloadingMovie& operator=(const DownloadingMovie&) = delete;

    // The complete file (the seeder's copy).
    static std::filesystem::path MoviePath(const MovieSpec& spec = {});

    std::shared_ptr<Rivulo::Model::StreamableRandomAccessStream> Stream();
    Rivulo::Swarm::RawSeeder& Seeder() { return *seeder_; }
    BusyRecorder& Busy() { return *busy_; }
    Rivulo::Model::TorrentData& Data() { return *data_; }

private:
    std::unique_ptr<Rivulo::Model::TorrentsManager> manager_;
    Rivulo::Swarm::GeneratedTorrent torrent_;
    std::unique_ptr<Rivulo::Swarm::RawSeeder> seeder_;
    std::shared_ptr<Rivulo::Model::TorrentData> data_;
    std::shared_ptr<BusyRecorder> busy_ = std::make_shared<BusyRecorder>();
};

namespace detail {

inline std::string Run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    return output;
}

}  // namespace detail

inline std::filesystem::path DownloadingMovie::MoviePath(const MovieSpec& spec) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(RIVULO_VIEWER_FIXTURES);
    fs::path movie = folder / spec.fileName;
    if (fs::exists(movie)) return movie;
    fs::create_directories(folder);
    std::string tag = std::to_string(::getpid());
    fs::path srt = folder / (".subs-" + tag + ".srt");
    std::ofstream(srt) << "1\n00:00:01,500 --> 00:00:03,000\n" << kSubtitleText << "\n\n";
    fs::path partial = folder / (".part-" + tag + "-" + spec.fileName);
    std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
    std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + size + ":r=25 -f lavfi -i sine=f=440 -i '" +
                          srt.string() + "' -t " + std::to_string(spec.seconds) + " -map 0:v -map 1:a -map 2:s -c:v libx264 -preset ultrafast -g 25 "
                          "-pix_fmt yuv420p -c:a aac -c:s srt -f matroska '" + partial.string() + "' 2>&1";
    std::string output = detail::Run(command);
    std::error_code ignored;
    fs::remove(srt, ignored);
    // Test programs run side by side may make it at once, and no two makes are equal (the muxer
    // writes a random segment id): the first one stays, as another program may already have hashed
    // it for its torrent. A hard link, unlike a rename, does not replace a file already there.
    fs::create_hard_link(partial, movie, ignored);
    fs::remove(partial, ignored);
    if (!fs::exists(movie)) throw std::runtime_error("ffmpeg made no movie: " + output);
    return movie;
}

inline DownloadingMovie::DownloadingMovie(MovieSpec movieSpec) {
    namespace fs = std::filesystem;
    const fs::path movie = MoviePath(movieSpec);
    Rivulo::Swarm::TorrentSpec spec;
    spec.name = movieSpec.fileName;
    spec.files = {{movieSpec.fileName, static_cast<int64_t>(fs::file_size(movie))}};
    spec.pieceLength = movieSpec.pieceLength;
    torrent_ = Rivulo::Swarm::Generate(spec, movie.parent_path(), Rivulo::Swarm::ExistingFiles{});
    seeder_ = std::make_unique<Rivulo::Swarm::RawSeeder>(torrent_, movie.parent_path(), "127.0.0.2");
    seeder_->SetPacing(movieSpec.pacing);

    manager_ = Make();
    manager_->EnsureEngineStartedAsync().Get();
    auto torrent = Zelvano::Common::Torrent::Load(torrent_.metainfo);
    fs::path folder = home / "downloads";
    fs::create_directories(folder);
    auto m = Zelvano::Client::TorrentManager::Create(torrent, folder, manager_->GetDefaultTorrentSettings());
    data_ = std::make_shared<Rivulo::Model::TorrentData>(m, "", false, false, "movie.torrent");
    data_->RegisterAsync(manager_->TorrentEngine()).Get();
    data_->AddPeer("127.0.0.2:" + std::to_string(seeder_->Port()));
}

inline DownloadingMovie::~DownloadingMovie() {
    // The engine closes its connections while it still exists: stop and unregister first.
    try {
        if (data_ && data_->Manager()->Engine()) data_->StopAsync(true).Get();
    } catch (const std::exception&) {
    }
    Rivulo::Testing::Eventually([&] { return !data_ || data_->Manager()->Engine() == nullptr; });
    seeder_->Stop();
    Zelvano::Client::ClientEngine::MakeAsyncTask([] {}).Get();
}

inline std::shared_ptr<Rivulo::Model::StreamableRandomAccessStream> DownloadingMovie::Stream() {
    auto file = std::make_shared<Rivulo::Model::StreamableFileStream>(data_->Torrent()->Files()[0], data_, busy_);
    return std::make_shared<Rivulo::Model::StreamableRandomAccessStream>(std::move(file));
}

}  // namespace Orvel::UI::Viewer::Testing
