// The list load in batches against the same load one entry at a time: a long list with broken
// copies, refused resume records, missing copies and a torrent listed twice.

#include <gtest/gtest.h>

#include "app/Model/tests/ModelListSupport.h"
#include "engine/client/ClientEngine.h"

using namespace Rivulo::Model;
using namespace ModelTest;

namespace {

// What a load leaves: each listed entry with its engine torrent's state, the entries kept aside,
// and the engine's queue.
struct Loaded {
    struct Entry {
        std::string name;
        std::string infoHash;
        int32_t queueOrder = 0;
        bool hashChecked = false;
        double progress = 0;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> listed;
    std::vector<std::string> keptAside;
    std::vector<std::string> queue;  // info hashes in the engine's order
};

class TorrentListBatchTest : public ::testing::Test, public ModelListFixture {
protected:
    Loaded Load(size_t loadBatch) {
        Loaded result;
        auto manager = Make(loadBatch);
        manager->EnsureEngineStartedAsync().Get();
        for (const auto& data : manager->GetAllTorrents()) {
            const auto& engineTorrent = data->Manager();
            result.listed.push_back({data->Name(), engineTorrent->InfoHash().ToHex(), engineTorrent->QueueOrder(),
                                     data->HashChecked(), data->Progress()});
        }
        for (const auto& data : manager->KeptAsideTorrents()) {
            result.keptAside.push_back(data->Name());
        }
        for (const auto& engineTorrent : manager->TorrentEngine()->Torrents()) {
            result.queue.push_back(engineTorrent->InfoHash().ToHex());
        }
        return result;
    }
};

}  // namespace

TEST_F(TorrentListBatchTest, ALongListLoadsInBatchesAsItLoadsOneEntryAtATime) {
    constexpr int count = 2000;
    const fs::path folder = home / "data";
    fs::create_directories(folder);
    std::vector<StoredEntry> stored;
    std::vector<const Zelvano::Common::Torrent*> resumed;
    std::vector<Rivulo::Swarm::GeneratedTorrent> torrents;
    torrents.reserve(count);
    for (int i = 0; i < count; ++i) {
        const std::string name = "t" + std::to_string(i) + ".bin";
        // The first 100 have their data and a record that vouches for all of it.
        const bool withData = i < 100;
        Rivulo::Swarm::TorrentSpec spec;
        spec.name = name;
        spec.files = {{name, 16384 + 10}};
        spec.pieceLength = 16384;
        spec.seed = 1000 + i;
        torrents.push_back(Rivulo::Swarm::Generate(spec, folder, withData));
        const auto& metainfo = torrents.back().metainfo;
        WriteText(Local() / (name + ".torrent"), std::string(metainfo.begin(), metainfo.end()));
        if (withData) {
            resumed.push_back(torrents.back().torrent.get());
        }
        // Stored orders run backwards in places, so the load sorts them.
        StoredEntry entry;
        entry.name = "Name " + std::to_string(i);
        entry.torrentFileName = name + ".torrent";
        entry.folder = folder;
        entry.order = i % 7 == 0 ? count - i : i;
        stored.push_back(entry);
    }
    Rivulo::Platform::FutureAccessList::Default().AddOrReplace(KeyOf(folder), folder);
    // Ten broken copies, three missing ones, and one torrent listed a second time.
    for (int i = 200; i < 210; ++i) {
        WriteText(Local() / ("t" + std::to_string(i) + ".bin.torrent"), "d4:infoi1ee");
    }
    for (int i : {300, 301, 302}) {
        fs::remove(Local() / ("t" + std::to_string(i) + ".bin.torrent"));
    }
    StoredEntry twice = stored[5];
    twice.name = "Twice";
    twice.order = count + 1;
    stored.push_back(twice);
    WriteList(stored);
    WriteFullResume(resumed);
    // Five of the records are refused: their files are gone or short.
    for (int i = 0; i < 5; ++i) {
        const fs::path data = folder / ("t" + std::to_string(10 + i) + ".bin");
        if (i % 2 == 0) {
            fs::remove(data);
        } else {
            fs::resize_file(data, 100);
        }
    }

    // Both loads start from the same files: what the first run writes back is put away.
    const fs::path before = home / "before";
    fs::copy(Local(), before, fs::copy_options::recursive);
    const Loaded batched = Load(TorrentsManager::Options{}.LoadBatch);
    fs::remove_all(Local());
    fs::copy(before, Local(), fs::copy_options::recursive);
    const Loaded single = Load(1);

    ASSERT_EQ(batched.listed.size(), static_cast<size_t>(count - 13));
    EXPECT_EQ(batched.keptAside.size(), 14u);
    EXPECT_NE(std::find(batched.keptAside.begin(), batched.keptAside.end(), "Twice"), batched.keptAside.end());
    size_t checked = 0;
    for (size_t i = 0; i < batched.listed.size(); ++i) {
        EXPECT_EQ(batched.listed[i].queueOrder, static_cast<int32_t>(i));
        EXPECT_EQ(batched.queue[i], batched.listed[i].infoHash);
        checked += batched.listed[i].hashChecked ? 1 : 0;
    }
    EXPECT_EQ(checked, 95u);

    EXPECT_EQ(batched.listed, single.listed);
    EXPECT_EQ(batched.keptAside, single.keptAside);
    EXPECT_EQ(batched.queue, single.queue);
}

// The records of a batch load together: one the engine refuses (its bit field has the wrong
// length, which the file check lets through) leaves only its own torrent to a hash check, in
// whichever batch it falls.
TEST_F(TorrentListBatchTest, ARecordTheEngineRefusesLeavesOnlyItsTorrentToAHashCheck) {
    constexpr int count = 40;
    const fs::path folder = home / "data";
    fs::create_directories(folder);
    std::vector<StoredEntry> stored;
    std::vector<Rivulo::Swarm::GeneratedTorrent> torrents;
    Zelvano::BEncoding::BEncodedDictionary records;
    for (int i = 0; i < count; ++i) {
        const std::string name = "r" + std::to_string(i) + ".bin";
        Rivulo::Swarm::TorrentSpec spec;
        spec.name = name;
        spec.files = {{name, 16384 + 10}};
        spec.pieceLength = 16384;
        spec.seed = 5000 + i;
        torrents.push_back(Rivulo::Swarm::Generate(spec, folder, true));
        const auto& generated = torrents.back();
        WriteText(Local() / (name + ".torrent"), std::string(generated.metainfo.begin(), generated.metainfo.end()));
        const bool refused = i % 5 == 0;
        Zelvano::Common::BitField pieces(refused ? 1 : generated.torrent->Pieces().Count());
        for (int32_t p = 0; p < pieces.Length(); ++p) {
            pieces.Set(p, true);
        }
        records.Set(Zelvano::BEncoding::BEncodedString(TorrentsManager::FastResumeKey(generated.torrent->InfoHash())),
                    Zelvano::Client::FastResume(generated.torrent->InfoHash(), pieces).Encode());
        StoredEntry entry;
        entry.name = "Name " + std::to_string(i);
        entry.torrentFileName = name + ".torrent";
        entry.folder = folder;
        entry.order = i;
        stored.push_back(entry);
    }
    Rivulo::Platform::FutureAccessList::Default().AddOrReplace(KeyOf(folder), folder);
    WriteList(stored);
    Rivulo::Platform::WriteFileTransacted(Local() / "fastresume.data", records.Encode());

    const fs::path before = home / "before";
    fs::copy(Local(), before, fs::copy_options::recursive);
    const Loaded batched = Load(8);
    fs::remove_all(Local());
    fs::copy(before, Local(), fs::copy_options::recursive);
    const Loaded single = Load(1);

    ASSERT_EQ(batched.listed.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(batched.listed[i].hashChecked, i % 5 != 0) << batched.listed[i].name;
        EXPECT_EQ(batched.listed[i].progress, i % 5 != 0 ? 100.0 : 0.0) << batched.listed[i].name;
    }
    EXPECT_TRUE(batched.keptAside.empty());
    EXPECT_EQ(batched.listed, single.listed);
    EXPECT_EQ(batched.queue, single.queue);
}
