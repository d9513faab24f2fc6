/*
 * Prepares the files a TorrentsManager loads and builds the manager around fakes. The torrent
 * list, the .torrent copies and the resume records go into home/local; a list entry finds its data
 * folder through the MD5 key of the folder's path, which AddTorrent registers and ListXml writes.
 * Make hands the manager the fixture's clock, lifecycle, settings, DHT and helper, so the fixture
 * has to outlive it. Saves and helper commands come back through Signals that a test can wait on.
 */
#pragma once

// Shared set-up of the list tests: a TorrentsManager on loopback in a private RIVULO_HOME, with
// the recording DHT and a manual clock for its savers, and torrents made with the swarm fixtures
// (their data written below chosen folders, their .torrent copies in the local folder).

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Model/TorrentsManager.h"
#include "app/Model/tests/ModelFakes.h"
#include "engine/client/FastResume.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/Torrent.h"
#include "lib/utils/uwp/Helper.h"
#include "lib/utils/uwp/Tools.h"
#include "platform/core/Clock.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/TransactedFile.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/Waits.h"
#include "tests/swarm/support/TorrentFixture.h"

namespace ModelTest {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, just like an empty file. Binary mode
// keeps the bytes as stored.
inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent folders are made first because ofstream does not create them; an existing file is
// replaced whole.
inline void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Records the helper commands instead of starting the helper program.
class RecordingHelper final : public Rivulo::Model::IHelperCommands {
public:
    Rivulo::Platform::Task<bool> SendCommand(std::string parameterGroup) override {
        // Recorded under signal's mutex, which also wakes a test waiting for a command. The caller
        // is then told that the command succeeded.
        signal.Update([&] { commands.push_back(std::move(parameterGroup)); });
        co_return true;
    }
    std::vector<std::string> Commands() {
        std::lock_guard lock(signal.Mutex());
        return commands;
    }
    Signal signal;
    std::vector<std::string> commands;  // under signal's mutex
};

// The hash is taken of the path's text, so the same folder spelled another way gets another key.
// Use one spelling for AddTorrent and for StoredEntry::folder.
inline std::string KeyOf(const fs::path& folder) { return Orvel::Utils::UWP::Tools::GetMD5Hash(folder.string()); }

// One stored entry of torrents.data, as text.
struct StoredEntry {
    std::string name;
    std::string torrentFileName;
    fs::path folder;
    int32_t order = 0;
    int64_t downloaded = 0;
    bool newFolderCreated = false;
    bool active = false;
    std::string uri;  // a magnet entry when set
    std::vector<std::string> priorities;  // member names; none: nil
};

// No names give a nil element, not an empty array. The names go in as they are, in the order
// given.
inline std::string PrioritiesXml(const std::vector<std::string>& names) {
    if (names.empty()) {
        return "<_filesPriority i:nil=\"true\"/>";
    }
    std::string xml = "<_filesPriority xmlns:a=\"http://schemas.datacontract.org/2004/07/Zelvano.Common\">";
    for (const auto& name : names) {
        xml += "<a:Priority>" + name + "</a:Priority>";
    }
    return xml + "</_filesPriority>";
}

// Values are inserted without XML escaping, so an ampersand in a magnet uri must already be
// written as an entity. The elements stand in ordinal name order, as data contract serialization
// writes them (Date sorts before the underscore names); put a new one at its sorted place.
inline std::string ListXml(const std::vector<StoredEntry>& entries) {
    std::string xml =
        "<ArrayOfTorrentData xmlns=\"http://schemas.datacontract.org/2004/07/Rivulo.Model\" "
        "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">";
    for (const auto& e : entries) {
        xml += "<TorrentData><Date i:nil=\"true\"/><_dataBytesDownloaded>" + std::to_string(e.downloaded) +
               "</_dataBytesDownloaded><_dataBytesUploaded>7</_dataBytesUploaded><_elapsedTime>PT1M</_elapsedTime>" +
               PrioritiesXml(e.priorities) + "<_isActive>" + std::string(e.active ? "true" : "false") +
               "</_isActive><_name>" + e.name + "</_name><_newFolderCreated>" +
               (e.newFolderCreated ? "true" : "false") + "</_newFolderCreated><_order>" + std::to_string(e.order) +
               "</_order><_targetFolderKey>" + KeyOf(e.folder) + "</_targetFolderKey>";
        xml += e.torrentFileName.empty() ? "<_torrentFileName i:nil=\"true\"/>"
                                         : "<_torrentFileName>" + e.torrentFileName + "</_torrentFileName>";
        xml += e.uri.empty() ? "<_uri i:nil=\"true\"/>" : "<_uri>" + e.uri + "</_uri>";
        xml += "</TorrentData>";
    }
    return xml + "</ArrayOfTorrentData>";
}

class ModelListFixture {
public:
    ModelListFixture() {
        // The source is static state, so one set by an earlier test in the same process would
        // otherwise carry over.
        Orvel::Utils::UWP::Helper::SetDeviceFamilySource({});
        settings.SetIsDhtEnabled(false);
        settings.SetIsEnabledUPNP(false);
    }

    // The manager gets plain pointers to clock and lifecycle, and callbacks that capture this:
    // destroy it before the fixture. The default batch size is read from a fresh Options, so it
    // follows the manager's own default.
    std::unique_ptr<Rivulo::Model::TorrentsManager> Make(
        size_t loadBatch = Rivulo::Model::TorrentsManager::Options{}.LoadBatch) {
        Rivulo::Model::TorrentsManager::Options options;
        options.LoadBatch = loadBatch;
        options.ListenHost = "127.0.0.1";
        options.Engine.LocalPeerDiscovery = false;
        options.Clock = &clock;
        options.Lifecycle = &lifecycle;
        options.Dht.MakeListener = [](Zelvano::Client::EndPoint endpoint) {
            return std::make_shared<RecordingListener>(std::move(endpoint));
        };
        // Hands out the same engine however often it is asked, so a test can look at dht whatever
        // the manager does with its listener.
        options.Dht.MakeEngine = [this](std::shared_ptr<Zelvano::Client::Listener>) -> std::shared_ptr<Zelvano::IDhtEngine> {
            return dht;
        };
        options.Helper = helper;  // never the real helper program
        // Appends under saved's mutex, so saved.WaitFor may test savedKinds directly. SavedCount
        // locks that same mutex and would deadlock inside such a condition.
        options.Saved = [this](Rivulo::Model::SaveKind kind) { saved.Update([&] { savedKinds.push_back(kind); }); };
        return std::make_unique<Rivulo::Model::TorrentsManager>(settings, std::move(options));
    }

    fs::path Local() const { return home / "local"; }

    size_t SavedCount(Rivulo::Model::SaveKind kind) {
        std::lock_guard lock(saved.Mutex());
        return static_cast<size_t>(std::count(savedKinds.begin(), savedKinds.end(), kind));
    }

    // A single-file torrent whose data lies in `folder` (when writeData), with its copy `copyName`.
    Rivulo::Swarm::GeneratedTorrent AddTorrent(const std::string& name, const fs::path& folder, const std::string& copyName,
                                               uint64_t seed, bool writeData = true, int64_t length = 3 * 16384 + 100) {
        // The default length is 3 * 16384 + 100 = 49252 bytes: four pieces, the last of them only
        // 100 bytes long.
        Rivulo::Swarm::TorrentSpec spec;
        spec.name = name;
        spec.files = {{name, length}};
        spec.pieceLength = 16384;
        spec.seed = seed;
        fs::create_directories(folder);
        auto t = Rivulo::Swarm::Generate(spec, folder, writeData);
        WriteText(Local() / copyName, std::string(t.metainfo.begin(), t.metainfo.end()));
        // Registered even when writeData is false, so a list entry can point at a folder that
        // lacks the torrent's data.
        Rivulo::Platform::FutureAccessList::Default().AddOrReplace(KeyOf(folder), folder);
        return t;
    }

    void WriteList(const std::vector<StoredEntry>& entries) {
        Rivulo::Platform::WriteFileTransacted(Local() / "torrents.data", ListXml(entries));
    }

    // A complete resume record for the torrent in fastresume.data.
    void WriteFullResume(const std::vector<const Zelvano::Common::Torrent*>& torrents) {
        // One dictionary holds the records of the torrents passed, keyed by info hash, so pass
        // them together. Every piece bit is set (0 to 3 for the default torrent), whether or not
        // the data was written.
        Zelvano::BEncoding::BEncodedDictionary file;
        for (const auto* torrent : torrents) {
            Zelvano::Common::BitField all(torrent->Pieces().Count());
            for (int32_t i = 0; i < all.Length(); ++i) {
                all.Set(i, true);
            }
            Zelvano::Client::FastResume record(torrent->InfoHash(), all);
            file.Set(Zelvano::BEncoding::BEncodedString(Rivulo::Model::TorrentsManager::FastResumeKey(torrent->InfoHash())),
                     record.Encode());
        }
        auto bytes = file.Encode();
        Rivulo::Platform::WriteFileTransacted(Local() / "fastresume.data", bytes);
    }

    // The order matters: env reads home's path while it is constructed, and destruction in reverse
    // order ends env before home.
    Rivulo::Testing::TempDir home;
    Rivulo::Testing::ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
    Rivulo::Platform::ManualClock clock;
    Rivulo::Model::AppLifecycle lifecycle;
    Rivulo::Model::SettingsManager settings;
    std::shared_ptr<RecordingDht> dht = std::make_shared<RecordingDht>();
    std::shared_ptr<RecordingHelper> helper = std::make_shared<RecordingHelper>();
    Signal saved;
    std::vector<Rivulo::Model::SaveKind> savedKinds;
};

}  // namespace ModelTest
