#pragma once

// The page benches' torrent: those files in 16 KiB pieces, announcing to a closed loopback port (no
// tracker is reached), its .torrent written into the bench's home.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/swarm/support/TorrentFixture.h"

namespace RivuloViewsBench {

// Writes <home>/<name>.torrent; its path.
inline std::filesystem::path WriteBenchTorrent(const std::filesystem::path& home, const std::string& name,
                                               std::vector<Rivulo::Swarm::FileSpec> files) {
    Rivulo::Swarm::TorrentSpec spec;
    spec.name = name;
    spec.files = std::move(files);
    spec.pieceLength = 16 * 1024;
    spec.seed = 63;
    spec.announce = "http://127.0.0.1:1/announce";
    const auto torrent = Rivulo::Swarm::Describe(spec);
    const std::filesystem::path file = home / (name + ".torrent");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(torrent.metainfo.data()), static_cast<std::streamsize>(torrent.metainfo.size()));
    return file;
}

}  // namespace RivuloViewsBench
