/*
 * Builds torrents for tests from a seeded byte stream or from files already on disk. Both Generate
 * overloads end in Build, which makes one pass over the files: each chunk is generated or read,
 * optionally written, then fed to a SHA-256 per file and to a SHA-1 per piece that runs on across
 * file ends. The digests go into a bencoded dictionary, which is encoded and loaded back through
 * the engine's own parser. SameFiles later holds a download against the recorded lengths and
 * SHA-256 values, file by file in the same order.
 */
#include "tests/swarm/support/TorrentFixture.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/Torrent.h"
#include "platform/crypto/Hash.h"

namespace Rivulo::Swarm {

namespace BE = Zelvano::BEncoding;

// One splitmix64 step: the state moves on by a fixed odd constant and the shifts and
// multiplications mix a copy of it. The output depends on nothing but the seed and the number of
// words drawn so far.
uint64_t ByteStream::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Bytes come out of each 64-bit word lowest first, on all three paths below. Asking for 5 bytes
// and then 11 draws one word, leaves 3 bytes pending, hands those out and draws a second word: the
// same 16 bytes as a single call would give.
void ByteStream::Fill(std::span<uint8_t> out) {
    size_t i = 0;
    // Finish a word left over from the last call, so that chunking never changes the stream.
    while (i < out.size() && pendingBytes_ > 0) {
        out[i++] = static_cast<uint8_t>(pending_);
        pending_ >>= 8;
        --pendingBytes_;
    }
    // Whole words are copied directly. When this loop runs, pendingBytes_ is 0, because the loop
    // above stops only when the leftovers or the output run out.
    while (out.size() - i >= 8) {
        const uint64_t v = Next();
        std::memcpy(out.data() + i, &v, 8);  // little-endian hosts only, which is all we build for
        i += 8;
    }
    if (i < out.size()) {
        // Fewer than 8 bytes are still wanted; the unused rest of this word stays in pending_ for
        // the next call.
        pending_ = Next();
        pendingBytes_ = 8;
        while (i < out.size()) {
            out[i++] = static_cast<uint8_t>(pending_);
            pending_ >>= 8;
            --pendingBytes_;
        }
    }
}

namespace {

// Owns an OpenSSL digest context, so it cannot be copied. One object can hash many inputs in turn,
// since Finish starts it afresh.
class Sha256Hasher {
public:
    Sha256Hasher() : ctx_(EVP_MD_CTX_new()) {
        if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("SHA-256 is not available");
        }
    }
    ~Sha256Hasher() { EVP_MD_CTX_free(ctx_); }
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void Append(std::span<const uint8_t> data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
    Sha256Digest Finish() {
        Sha256Digest digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_, digest.data(), &length);
        // Starts a new hash at once, so that Build can go on with the next file using the same
        // hasher.
        EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
        return digest;
    }

private:
    EVP_MD_CTX* ctx_;
};

// Owns the descriptor of a file being written. It creates missing parent folders and truncates a
// file that is already there, so old content never remains behind the new data.
class FileOut {
public:
    explicit FileOut(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            throw std::runtime_error("cannot create " + path.string());
        }
    }
    ~FileOut() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileOut(const FileOut&) = delete;
    FileOut& operator=(const FileOut&) = delete;

    void Write(std::span<const uint8_t> data) {
        size_t done = 0;
        while (done < data.size()) {
            // A write may take fewer bytes than offered, so the loop goes on from where the last
            // one stopped.
            const auto n = ::write(fd_, data.data() + done, data.size() - done);
            if (n <= 0) {
                throw std::runtime_error("write failed");
            }
            done += static_cast<size_t>(n);
        }
    }

private:
    int fd_ = -1;
};

// For a single file the torrent's name is the file name and the spec's own path is ignored;
// otherwise the file's path counts and the name is left out.
std::filesystem::path RelativePath(const TorrentSpec& layout, const FileSpec& file, bool multi) {
    if (!multi) {
        return std::filesystem::path(layout.name);
    }
    // The engine keeps a torrent's files straight below its save folder, without a folder of its name.
    return std::filesystem::path(file.path);
}

// Splits a path into the list of components that the metainfo wants: "dir0/file7.bin" becomes
// "dir0" and "file7.bin". Empty components are kept, so a trailing slash adds an empty last one.
std::shared_ptr<BE::BEncodedList> PathList(const std::string& path) {
    auto list = std::make_shared<BE::BEncodedList>();
    size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        list->Add(std::make_shared<BE::BEncodedString>(path.substr(start, end - start)));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return list;
}

}  // namespace

namespace {

// Declared ahead of its body so that both public overloads below can call it.
GeneratedTorrent Build(const TorrentSpec& layout, const std::filesystem::path& saveFolder, bool writeData, bool existing);

}  // namespace

GeneratedTorrent Generate(const TorrentSpec& layout, const std::filesystem::path& saveFolder, bool writeData) {
    return Build(layout, saveFolder, writeData, false);
}

// The tag type only selects this overload. The bytes are read from disk, so the spec's seed has no
// influence on the result.
GeneratedTorrent Generate(const TorrentSpec& layout, const std::filesystem::path& saveFolder, ExistingFiles) {
    return Build(layout, saveFolder, false, true);
}

namespace {

// With existing set the data is read, otherwise it is generated, and it is hashed either way.
// writeData only decides whether the bytes also go to disk.
GeneratedTorrent Build(const TorrentSpec& layout, const std::filesystem::path& saveFolder, bool writeData, bool existing) {
    // A piece length of 0 would keep the cutting loop below from ever advancing.
    if (layout.files.empty() || layout.pieceLength <= 0) {
        throw std::invalid_argument("a torrent needs files and a piece length");
    }
    const bool multi = layout.files.size() > 1 || layout.forceMultiFile;
    GeneratedTorrent result;
    result.files = layout.files;

    // One stream serves all files in turn, so a file's bytes depend on the seed and on the lengths
    // of the files before it. Changing the order or a length changes the content of what follows.
    ByteStream stream(layout.seed);
    Rivulo::Platform::Sha1 pieceHasher;
    Sha256Hasher fileHasher;
    std::vector<uint8_t> pieces;
    // Bytes already hashed into the current piece. It is not reset between files, because pieces
    // run over the torrent's data as one sequence.
    int64_t inPiece = 0;
    // Data moves through a 4 MiB buffer, so memory use does not grow with the size of a file.
    std::vector<uint8_t> buffer(4u << 20);

    for (const auto& file : layout.files) {
        const auto relative = RelativePath(layout, file, multi);
        result.relativePaths.push_back(relative);
        std::unique_ptr<FileOut> out;
        if (writeData) {
            out = std::make_unique<FileOut>(saveFolder / relative);
        }
        std::ifstream in;
        if (existing) {
            in.open(saveFolder / relative, std::ios::binary);
            // A file of another length would shift every later piece, so it is refused before any
            // of it is hashed.
            if (!in || static_cast<int64_t>(std::filesystem::file_size(saveFolder / relative)) != file.length) {
                throw std::runtime_error("no file of that length: " + (saveFolder / relative).string());
            }
        }
        int64_t left = file.length;
        while (left > 0) {
            const auto chunk = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
            std::span<uint8_t> data(buffer.data(), chunk);
            if (existing) {
                in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(chunk));
            } else {
                stream.Fill(data);
            }
            if (out) {
                out->Write(data);
            }
            fileHasher.Append(data);
            // Cut the chunk at piece ends.
            size_t at = 0;
            // With pieces of 100 bytes and files of 150 and 80, the first file completes one piece
            // and leaves inPiece at 50. The second file gives 50 bytes to finish piece two and
            // leaves 30 for the last.
            while (at < chunk) {
                const auto take = static_cast<size_t>(std::min<int64_t>(layout.pieceLength - inPiece,
                                                                        static_cast<int64_t>(chunk - at)));
                pieceHasher.Append(data.subspan(at, take));
                inPiece += static_cast<int64_t>(take);
                at += take;
                if (inPiece == layout.pieceLength) {
                    const auto digest = pieceHasher.Finish();
                    pieces.insert(pieces.end(), digest.begin(), digest.end());
                    inPiece = 0;
                }
            }
            left -= static_cast<int64_t>(chunk);
        }
        result.fileSha256.push_back(fileHasher.Finish());
        result.totalLength += file.length;
    }
    // The last piece may be short. When the total is an exact multiple of the piece length,
    // inPiece is 0 here and no digest of an empty piece is added.
    if (inPiece > 0) {
        const auto digest = pieceHasher.Finish();
        pieces.insert(pieces.end(), digest.begin(), digest.end());
    }

    auto info = std::make_shared<BE::BEncodedDictionary>();
    if (multi) {
        auto files = std::make_shared<BE::BEncodedList>();
        for (const auto& file : layout.files) {
            auto entry = std::make_shared<BE::BEncodedDictionary>();
            entry->Add("length", std::make_shared<BE::BEncodedNumber>(file.length));
            entry->Add("path", PathList(file.path));
            files->Add(entry);
        }
        info->Add("files", files);
    } else {
        info->Add("length", std::make_shared<BE::BEncodedNumber>(layout.files[0].length));
    }
    info->Add("name", std::make_shared<BE::BEncodedString>(layout.name));
    info->Add("piece length", std::make_shared<BE::BEncodedNumber>(layout.pieceLength));
    // The SHA-1 digests go in as one string, 20 bytes per piece in piece order. The vector is
    // moved from and not used again.
    info->Add("pieces", std::make_shared<BE::BEncodedString>(std::move(pieces)));
    BE::BEncodedDictionary root;
    if (!layout.announce.empty()) {
        root.Add("announce", std::make_shared<BE::BEncodedString>(layout.announce));
    }
    root.Add("created by", std::make_shared<BE::BEncodedString>("rivulo swarm fixture"));
    // The info hash covers this dictionary alone, so announce and url-list, which sit beside it in
    // the root, can differ without making it another torrent.
    root.Add("info", info);
    if (!layout.webSeeds.empty()) {
        auto list = std::make_shared<BE::BEncodedList>();
        for (const auto& seed : layout.webSeeds) {
            list->Add(std::make_shared<BE::BEncodedString>(seed));
        }
        root.Add("url-list", list);
    }
    result.metainfo = root.Encode();
    // Parsing the encoded bytes keeps the torrent object and the stored metainfo in agreement.
    result.torrent = Zelvano::Common::Torrent::Load(std::span<const uint8_t>(result.metainfo));
    return result;
}

}  // namespace

// The folder number is i / 100, so with a count of 250 the last file is "dir2/file249.bin". The
// running number keeps each name unique.
std::vector<FileSpec> ManyFiles(int count, int64_t length) {
    std::vector<FileSpec> files;
    files.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        files.push_back({"dir" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin", length});
    }
    return files;
}

// The shares add up to 1000 per mille, and the first file absorbs any difference so that the
// lengths sum to exactly total. The total must be above about 31,000 bytes for the first length to
// stay positive.
std::vector<FileSpec> MixedFiles(int64_t total) {
    // Shares of the whole, in per mille; the small ones end inside a piece.
    struct Share {
        const char* path;
        int64_t perMille;
    };
    static constexpr Share shares[] = {
        {"video/part1.mkv", 400}, {"video/part2.mkv", 300}, {"readme.txt", 0},
        {"images/cover.jpg", 50}, {"audio/track01.flac", 150},
        {"audio/track02.flac", 99}, {"notes/odd-size.bin", 1},
    };
    std::vector<FileSpec> files;
    int64_t used = 0;
    for (const auto& share : shares) {
        int64_t length = total * share.perMille / 1000;
        // This file has a fixed size instead of a share, so a tiny file is present whatever the
        // total.
        if (std::string(share.path) == "readme.txt") {
            length = 12345;
        }
        files.push_back({share.path, length});
        used += length;
    }
    // Whatever rounding left over goes to the first file.
    files[0].length += total - used;
    return files;
}

Sha256Digest Sha256(std::span<const uint8_t> data) {
    Sha256Hasher hasher;
    hasher.Append(data);
    return hasher.Finish();
}

bool Sha256File(const std::filesystem::path& path, Sha256Digest& digest) {
    // Cleared first, so that a failed open or read leaves zeros and not the caller's old value.
    digest = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    Sha256Hasher hasher;
    std::vector<uint8_t> buffer(4u << 20);
    bool ok = true;
    for (;;) {
        // A result of 0 is the end of the file and a negative one an error; a short read is
        // normal, so only the n bytes received are hashed.
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        hasher.Append(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    if (ok) {
        digest = hasher.Finish();
    }
    return ok;
}

// Two lowercase digits per byte, high half first, so 15 becomes "0f" and leading zeros are kept.
std::string Hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// The files, relativePaths and fileSha256 vectors are parallel and share the index i. Files on
// disk that the torrent does not list go unnoticed.
bool SameFiles(const GeneratedTorrent& t, const std::filesystem::path& saveFolder, std::string* why) {
    for (size_t i = 0; i < t.files.size(); ++i) {
        const auto path = saveFolder / t.relativePaths[i];
        std::error_code ec;
        // The error_code form turns a missing file into a false result with a reason instead of an
        // exception.
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) {
            if (why) {
                *why = path.string() + ": missing";
            }
            return false;
        }
        // The length is compared first because it is cheap and spares hashing a file that cannot
        // match.
        if (static_cast<int64_t>(size) != t.files[i].length) {
            if (why) {
                *why = path.string() + ": " + std::to_string(size) + " bytes instead of " +
                       std::to_string(t.files[i].length);
            }
            return false;
        }
        Sha256Digest digest;
        if (!Sha256File(path, digest) || digest != t.fileSha256[i]) {
            if (why) {
                *why = path.string() + ": SHA-256 " + Hex(digest) + " instead of " + Hex(t.fileSha256[i]);
            }
            return false;
        }
    }
    return true;
}

}  // namespace Rivulo::Swarm
