/*
 * Sets up what an app needs to download on loopback: a tracker, seeders that announce to it, and a
 * private set of folders and settings. Both ways of adding a seeder point the torrent at the
 * tracker, append it to torrents_ and let StartSeeder run a node for that last entry; they return
 * once the node's announce is in the tracker's log, so an app started afterwards can find a peer.
 * AppHome works apart from the swarm: it writes the settings file and builds the environment for
 * the app's process.
 */
#include "tests/support/app/LoopbackSwarm.h"

#include <sys/stat.h>

#include <fstream>

#include "engine/metainfo/InfoHash.h"
#include "engine/metainfo/Torrent.h"

namespace Rivulo::Testing {

namespace fs = std::filesystem;

namespace {

// Keeps letters, digits and "-_.~", and writes other bytes as % and two hex digits: a space (0x20)
// becomes "%20". The loop variable is unsigned so that a byte above 0x7F cannot give a negative
// index into hex.
std::string QueryEscape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

LoopbackSwarm::LoopbackSwarm(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_ / "tracker");
    tracker_ = std::make_unique<ScriptedHttpServer>(folder_ / "tracker",
                                                    nlohmann::json{{"/announce", {{{"swarm", true}}}}});
}

// The seeders go first, while the tracker they announce to still runs.
LoopbackSwarm::~LoopbackSwarm() {
    StopSeeders();
}

std::string LoopbackSwarm::TrackerUrl() const {
    return tracker_->Url("/announce");
}

bool LoopbackSwarm::AddSeeder(Swarm::TorrentSpec spec, std::string* why) {
    spec.announce = TrackerUrl();
    // Numbered by the torrents added so far: the first goes to "seed0". A torrent whose seeder
    // failed stays in the list and keeps its number.
    const fs::path seedFolder = folder_ / ("seed" + std::to_string(torrents_.size()));
    torrents_.push_back(Swarm::Generate(spec, seedFolder));
    return StartSeeder(seedFolder, why);
}

bool LoopbackSwarm::AddSeederOf(Swarm::TorrentSpec spec, const fs::path& saveFolder, std::string* why) {
    spec.announce = TrackerUrl();
    torrents_.push_back(Swarm::Generate(spec, saveFolder, Swarm::ExistingFiles{}));
    return StartSeeder(saveFolder, why);
}

// Works on torrents_.back(), so the caller appends the torrent first. A failure writes the reason
// to *why, which must not be null.
bool LoopbackSwarm::StartSeeder(const fs::path& seedFolder, std::string* why) {
    seeders_.push_back(std::make_unique<Swarm::SwarmNode>(torrents_.back(), seedFolder, Swarm::At("127.0.0.1")));
    Swarm::SwarmNode& seeder = *seeders_.back();
    seeder.Start();
    if (!seeder.WaitComplete(Swarm::BuildScale::Wait(Swarm::Seconds(60)))) {
        *why = "the seeder did not complete: " + seeder.Describe();
        return false;
    }
    // The "&" on both sides makes the match exact: "&port=688&" is not found in "&port=6881&". The
    // query gets a closing "&" below, so that a port at its very end matches too.
    const std::string port = "&port=" + std::to_string(seeder.Port()) + "&";
    const std::string hash = torrents_.back().torrent->InfoHash().UrlEncode();
    auto announced = tracker_->WaitForLog(
        [&](const nlohmann::json& e) {
            // The log also holds the server's own events; the defaults let entries without a query
            // or path pass as no match.
            const std::string query = e.value("query", "");
            return e.value("path", "") == "/announce" && (query + "&").find(port) != std::string::npos;
        },
        Swarm::BuildScale::Wait(Swarm::Seconds(20)));
    if (!announced) {
        *why = "the seeder did not announce " + hash;
        return false;
    }
    return true;
}

fs::path LoopbackSwarm::WriteTorrentFile(size_t index, const fs::path& file) const {
    std::ofstream out(file, std::ios::binary);
    // at() throws std::out_of_range for an index with no torrent.
    const auto& bytes = torrents_.at(index).metainfo;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

// The tracker's address is escaped as a whole, its "://" becoming "%3A%2F%2F", so that it stays
// one parameter of the link.
std::string LoopbackSwarm::Magnet(size_t index) const {
    const auto& torrent = *torrents_.at(index).torrent;
    return "magnet:?xt=urn:btih:" + torrent.InfoHash().ToHex() + "&dn=" + QueryEscape(torrent.Name()) +
           "&tr=" + QueryEscape(TrackerUrl());
}

void LoopbackSwarm::StopSeeders() {
    seeders_.clear();
}

AppHome::AppHome(const fs::path& folder) : folder_(folder), rivuloHome_(folder / "rivulo") {
    // The folders come before the StoreLocal calls, because opening settings.json for writing does
    // not create its folder. The run folder is then limited to its owner, as the XDG rules ask of
    // XDG_RUNTIME_DIR.
    for (const char* sub : {"home", "data", "config", "cache", "run", "rivulo/local", "rivulo/roaming"}) {
        fs::create_directories(folder_ / sub);
    }
    ::chmod((folder_ / "run").c_str(), 0700);
    StoreLocal("IsDhtEnabled", false);
    StoreLocal("IsEnabledUPNP", false);
    StoreLocal("ShowSplitViewPane", false);  // the walks click at the compact pane's layout
}

// Each value is stored with a type name: false under IsDhtEnabled becomes
// {"type":"boolean","value":false}, and 5 would get "int32". The file is rewritten whole from
// local_, so earlier options are kept and a repeated key is replaced.
void AppHome::StoreLocal(const std::string& key, const nlohmann::json& value) {
    const char* type = value.is_boolean() ? "boolean" : value.is_number_integer() ? "int32" : "string";
    local_[key] = {{"type", type}, {"value", value}};
    // The temporary stream closes at the end of the statement, so the file is written out when the
    // call returns.
    std::ofstream(LocalFolder() / "settings.json") << nlohmann::json{{"values", local_}}.dump() << "\n";
}

std::map<std::string, std::string> AppHome::Environment() const {
    const std::string nowhere = "unix:path=" + (folder_ / "no-bus").string();
    std::map<std::string, std::string> environment{
        {"HOME", (folder_ / "home").string()},
        {"XDG_DATA_HOME", (folder_ / "data").string()},
        {"XDG_CONFIG_HOME", (folder_ / "config").string()},
        {"XDG_CACHE_HOME", (folder_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
        {"RIVULO_HOME", rivuloHome_.string()},
        {"RIVULO_DEBUG", "1"},
        {"QT_QPA_PLATFORM", "xcb"},
        // Neither the user's session nor the system's bus: the desktop services are off.
        {"DBUS_SESSION_BUS_ADDRESS", nowhere},
        {"DBUS_SYSTEM_BUS_ADDRESS", nowhere},
    };
#if defined(__SANITIZE_ADDRESS__)
    // The program under X leaves its window and the GL driver's allocations to the exit (it ends
    // with exit()): the sanitizer build checks its memory use here, and its leaks offscreen.
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
#endif
    return environment;
}

}  // namespace Rivulo::Testing
