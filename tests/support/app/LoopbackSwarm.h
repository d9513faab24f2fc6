#pragma once

// A swarm for the real app to download from, on loopback: an HTTP tracker (the scripted server's
// "swarm" mode: it answers with the peers it has seen) and one seeder per torrent (a SwarmNode on
// 127.0.0.1, its data generated, announcing to that tracker). Run it inside a network namespace
// of the test's own (NetworkNamespace.h) when the app under test may discover local peers.
//
// AppHome is the app's private world: HOME, the XDG folders, RIVULO_HOME and XDG_RUNTIME_DIR in
// a folder of the test, no D-Bus of the user's, and the app's local options stored before it
// starts (DHT and port mapping off unless the test says otherwise).

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ScriptedHttpServer.h"
#include "tests/swarm/support/SwarmNode.h"
#include "tests/swarm/support/TorrentFixture.h"

namespace Rivulo::Testing {

class LoopbackSwarm {
public:
    explicit LoopbackSwarm(const std::filesystem::path& folder);
    ~LoopbackSwarm();

    std::string TrackerUrl() const;
    // Generates the torrent (announcing to the tracker) and seeds it; waits until its seeder is
    // complete and has announced. False with the reason otherwise.
    bool AddSeeder(Swarm::TorrentSpec spec, std::string* why);
    // The same over files that exist already below `saveFolder` (a real movie, a text): `spec`
    // names them and their lengths; nothing is generated.
    bool AddSeederOf(Swarm::TorrentSpec spec, const std::filesystem::path& saveFolder, std::string* why);
    const std::vector<Swarm::GeneratedTorrent>& Torrents() const noexcept { return torrents_; }
    // The torrent's metainfo written as a `.torrent` file.
    std::filesystem::path WriteTorrentFile(size_t index, const std::filesystem::path& file) const;
    // "magnet:?xt=urn:btih:<hex>&dn=<name>&tr=<tracker>".
    std::string Magnet(size_t index) const;
    // The seeders go (the tracker stays): what the app still has then is its own.
    void StopSeeders();

private:
    bool StartSeeder(const std::filesystem::path& seedFolder, std::string* why);

    std::filesystem::path folder_;
    std::unique_ptr<ScriptedHttpServer> tracker_;
    std::vector<Swarm::GeneratedTorrent> torrents_;
    std::vector<std::unique_ptr<Swarm::SwarmNode>> seeders_;
};

class AppHome {
public:
    explicit AppHome(const std::filesystem::path& folder);

    // Stores a local option (settings.json of the local folder), written at once.
    void StoreLocal(const std::string& key, const nlohmann::json& value);
    std::map<std::string, std::string> Environment() const;

    const std::filesystem::path& RivuloHome() const noexcept { return rivuloHome_; }
    std::filesystem::path LocalFolder() const { return rivuloHome_ / "local"; }
    // $XDG_CONFIG_HOME (user-dirs.dirs names the user's folders there).
    std::filesystem::path ConfigFolder() const { return folder_ / "config"; }
    // Where the app downloads when no folder was chosen.
    std::filesystem::path DefaultDownloads() const { return rivuloHome_ / "downloads" / "Rivulo" / "Downloads"; }

private:
    std::filesystem::path folder_;
    std::filesystem::path rivuloHome_;
    nlohmann::json local_ = nlohmann::json::object();
};

}  // namespace Rivulo::Testing
