#pragma once

// A torrent list as the model keeps it on disk, of any length, for the benches of loading and
// saving it: `torrents` single-file entries (two 16 KiB pieces each, "file<N>.bin") with their
// .torrent copies in the local folder, their data in a folder of the caller's (sparse files of the
// full length, so that their resume records are trusted; the folder is registered in the
// future-access list) and a resume record each in fastresume.data. The same count always gives
// the same list. The list file itself is left to the caller: where it goes decides what it tests.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/Model/TorrentsManager.h"
#include "engine/client/FastResume.h"
#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/Torrent.h"
#include "lib/utils/uwp/Tools.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/TransactedFile.h"

namespace RivuloBench {

struct TorrentList {
    std::string text;                           // the list file's XML
    std::vector<std::filesystem::path> copies;  // the entries' .torrent copies, in list order
};

inline TorrentList MakeTorrentList(int torrents, const std::filesystem::path& data) {
    namespace fs = std::filesystem;
    const auto bencoded = [](const std::string& text) { return std::to_string(text.size()) + ":" + text; };
    const fs::path local = Rivulo::Platform::LocalFolder();
    const std::string key = Orvel::Utils::UWP::Tools::GetMD5Hash(data.string());
    Rivulo::Platform::FutureAccessList::Default().AddOrReplace(key, data);

    constexpr int32_t pieceLength = 16384;
    std::mt19937 random(11);
    Zelvano::BEncoding::BEncodedDictionary resume;
    TorrentList list;
    list.text =
        "<ArrayOfTorrentData xmlns=\"http://schemas.datacontract.org/2004/07/Rivulo.Model\" "
        "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">";
    for (int t = 0; t < torrents; ++t) {
        const std::string name = "file" + std::to_string(t) + ".bin";
        std::string pieces(40, '\0');
        for (auto& c : pieces) {
            c = static_cast<char>(random());
        }
        std::string info = "d6:lengthi" + std::to_string(2 * pieceLength) + "e4:name" + bencoded(name) +
                           "12:piece lengthi" + std::to_string(pieceLength) + "e6:pieces" + bencoded(pieces) + "e";
        std::string metainfo = "d8:announce" + bencoded("http://127.0.0.1:1/announce") + "4:info" + info + "e";
        fs::path copy = local / (name + ".torrent");
        {
            std::FILE* f = std::fopen(copy.c_str(), "wb");
            std::fwrite(metainfo.data(), 1, metainfo.size(), f);
            std::fclose(f);
        }
        list.copies.push_back(copy);
        auto torrent = Zelvano::Common::Torrent::Load(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(metainfo.data()), metainfo.size()));
        {
            std::FILE* f = std::fopen((data / name).c_str(), "wb");
            std::fclose(f);
        }
        fs::resize_file(data / name, 2 * pieceLength);
        Zelvano::Common::BitField all(2);
        all.SetAll(true);
        resume.Set(Rivulo::Model::TorrentsManager::FastResumeKey(torrent->InfoHash()),
                   Zelvano::Client::FastResume(torrent->InfoHash(), all).Encode());
        list.text += "<TorrentData><Date i:nil=\"true\"/><_dataBytesDownloaded>" + std::to_string(t * 1000) +
                     "</_dataBytesDownloaded><_dataBytesUploaded>0</_dataBytesUploaded><_elapsedTime>PT1H</_elapsedTime>"
                     "<_filesPriority xmlns:a=\"http://schemas.datacontract.org/2004/07/Zelvano.Common\">"
                     "<a:Priority>Normal</a:Priority></_filesPriority><_isActive>false</_isActive><_name>" +
                     name + "</_name><_newFolderCreated>false</_newFolderCreated><_order>" + std::to_string(t) +
                     "</_order><_targetFolderKey>" + key + "</_targetFolderKey><_torrentFileName>" + name +
                     ".torrent</_torrentFileName><_uri i:nil=\"true\"/></TorrentData>";
    }
    list.text += "</ArrayOfTorrentData>";
    Rivulo::Platform::WriteFileTransacted(local / "fastresume.data", resume.Encode());
    return list;
}

}  // namespace RivuloBench
