#pragma once

// Torrents made on the spot for swarm tests and the swarm bench: the data of every file written from
// a seeded pseudo-random stream (the same seed gives the same bytes), the metainfo built with the
// engine's own bencoding and SHA-1, and SHA-256 of whole files for byte-identical checks.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Zelvano::Common {
class Torrent;
}

namespace Rivulo::Swarm {

using Sha256Digest = std::array<uint8_t, 32>;

struct FileSpec {
    std::string path;  // relative, '/' between folders
    int64_t length = 0;
};

struct TorrentSpec {
    // The torrent's name: the one file's name, or the folder of a torrent of several files.
    std::string name = "swarm";
    std::vector<FileSpec> files;
    int32_t pieceLength = 256 * 1024;
    uint64_t seed = 1;
    // A torrent of one file is written as such ("length" in the info dictionary); set to write even
    // one file in the "files" form.
    bool forceMultiFile = false;
    // The "announce" address, when not empty.
    std::string announce;
    // Web-seed addresses ("url-list"), when not empty.
    std::vector<std::string> webSeeds;
};

struct GeneratedTorrent {
    std::shared_ptr<Zelvano::Common::Torrent> torrent;
    std::vector<uint8_t> metainfo;           // the .torrent file's bytes
    std::vector<FileSpec> files;
    std::vector<Sha256Digest> fileSha256;    // in file order
    std::vector<std::filesystem::path> relativePaths;  // below the save folder, in file order
    int64_t totalLength = 0;
};

// A fast deterministic stream of bytes (splitmix64).
class ByteStream {
public:
    explicit ByteStream(uint64_t seed) : state_(seed) {}
    void Fill(std::span<uint8_t> out);

private:
    uint64_t Next();
    uint64_t state_;
    uint64_t pending_ = 0;
    int pendingBytes_ = 0;
};

// Writes the data below saveFolder (the files where the engine stores them: `name` for one file,
// each file's own path for several) and returns the metainfo. With writeData false only the metainfo is
// built (the bytes are still generated to hash them).
GeneratedTorrent Generate(const TorrentSpec& layout, const std::filesystem::path& saveFolder, bool writeData = true);

// The torrent of files that already lie below saveFolder (each of its spec's length): their bytes
// are hashed, nothing is written.
struct ExistingFiles {};
GeneratedTorrent Generate(const TorrentSpec& layout, const std::filesystem::path& saveFolder, ExistingFiles);

// Only the metainfo and digests, as a leecher needs them.
inline GeneratedTorrent Describe(const TorrentSpec& layout) { return Generate(layout, {}, false); }

// `count` files of `length` bytes each, named "dir<k>/file<i>.bin" in folders of 100.
std::vector<FileSpec> ManyFiles(int count, int64_t length);
// A handful of files of uneven sizes, `total` bytes together, some in sub-folders and some shorter
// than a piece, so that pieces straddle file ends.
std::vector<FileSpec> MixedFiles(int64_t total);

Sha256Digest Sha256(std::span<const uint8_t> data);
// Empty optional-like result when the file cannot be read: an all-zero digest and false.
bool Sha256File(const std::filesystem::path& path, Sha256Digest& digest);
std::string Hex(std::span<const uint8_t> bytes);

// True when every file of the torrent below saveFolder has the expected SHA-256; otherwise false,
// with the first mismatch described in `why`.
bool SameFiles(const GeneratedTorrent& t, const std::filesystem::path& saveFolder, std::string* why = nullptr);

}  // namespace Rivulo::Swarm
