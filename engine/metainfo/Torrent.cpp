#include "engine/metainfo/Torrent.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <iterator>
#include <limits>
#include <tuple>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/BEncodingException.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/FileListReader.h"
#include "engine/metainfo/MetainfoValues.h"
#include "engine/metainfo/PathTable.h"
#include "engine/metainfo/Toolbox.h"
#include "engine/metainfo/TorrentException.h"
#include "engine/metainfo/TorrentPath.h"
#include "engine/metainfo/Utf8.h"
#include "platform/crypto/Hash.h"

namespace Zelvano::Common {

using BEncoding::BEncodedDictionary;
using BEncoding::BEncodedList;
using BEncoding::BEncodedString;
using BEncoding::BEncodedValue;
using BEncoding::BEncodingException;
using BEncoding::Cast;

using Metainfo::As;
using Metainfo::BytesOf;
using Metainfo::IntegerOf;
using Metainfo::ParseInteger;
using Metainfo::TextOf;

namespace {

constexpr const char* kInvalidTorrent = "Invalid torrent file specified";
constexpr std::string_view kFileListKeys[] = {"info", "files"};
constexpr std::span<const std::string_view> kFileListPath(kFileListKeys);

// Seconds from 1970-01-01 to 0001-01-01 and to 9999-12-31 23:59:59, the range of a creation date.
constexpr int64_t kMinSeconds = -62135596800;
constexpr int64_t kMaxSeconds = 253402300799;

TorrentFile::Bytes OptionalBytes(const BEncodedDictionary& dictionary, std::string_view key) {
    auto value = dictionary.TryGetValue(key);
    if (!value) {
        return std::nullopt;
    }
    return BytesOf(value);
}

int64_t CheckedAdd(int64_t total, int64_t length) {
    int64_t sum = 0;
    if (__builtin_add_overflow(total, length, &sum)) {
        throw BEncodingException("The total size of the files is too large");
    }
    return sum;
}

// How many pieces `size` bytes need.
int64_t PiecesFor(int64_t size, int32_t pieceLength) {
    return size == 0 ? 0 : (size - 1) / pieceLength + 1;
}

void CheckPieceCount(int64_t size, int32_t pieceLength, int32_t count) {
    int64_t expected = PiecesFor(size, pieceLength);
    if (expected != count) {
        throw BEncodingException("The torrent has " + std::to_string(count) + " piece hashes but its " +
                                 std::to_string(size) + " bytes need " + std::to_string(expected));
    }
}

// "name.ext" -> "name (n).ext"; a leading dot does not start an extension.
// "name (n)" or, for a file, "stem (n).ext", with the stem shortened so that the whole stays a name
// the file system takes.
std::string Numbered(const std::string& name, int n, bool isFile) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    size_t dot = isFile ? name.find_last_of('.') : std::string::npos;
    if (dot == std::string::npos || dot == 0 || name.size() - dot + suffix.size() >= TorrentPath::MaxNameBytes) {
        dot = name.size();
    }
    const std::string extension = name.substr(dot);
    const std::string stem =
        TorrentPath::Shorten(name.substr(0, dot), TorrentPath::MaxNameBytes - suffix.size() - extension.size());
    return stem + suffix + extension;
}

// A key the info dictionary must have; its absence names the key.
std::shared_ptr<BEncodedValue> RequiredInfoValue(const BEncodedDictionary& info, const char* key) {
    auto value = info.TryGetValue(key);
    if (!value) {
        throw KeyNotFoundException(fmt::format("The torrent's \"info\" dictionary has no \"{0}\" key.", key));
    }
    return value;
}

std::vector<std::string> SplitStored(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find(TorrentPath::Separator, start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string Join(std::string_view prefix, const std::string& part) {
    return prefix.empty() ? part : std::string(prefix) + TorrentPath::Separator + part;
}

// The path is not empty, none of its folders is a file, and it is neither a file nor a folder; then
// `unknown` tells how many of its folders, the deepest first, are not known yet. Folders are
// searched from the deepest: once one is a known folder, so are all above it, and a known folder is
// never a file.
bool IsFree(std::string_view path, const PathHashes& hashes, const PathTable& known, size_t& unknown) {
    if (path.empty() || known.Find(path, hashes.Whole) != PathTable::Kind::None) {
        return false;
    }
    unknown = 0;
    for (auto folder = hashes.Folders.rbegin(); folder != hashes.Folders.rend(); ++folder, ++unknown) {
        PathTable::Kind kind = known.Find(path.substr(0, folder->Length), folder->Hash);
        if (kind != PathTable::Kind::None) {
            return kind == PathTable::Kind::Folder;
        }
    }
    return true;
}

// The path as a file and at most `folders` of its folders, the deepest first, up to the first one
// known already. `path` must outlive the table; `hashes` are its own.
void Register(std::string_view path, const PathHashes& hashes, PathTable& known, size_t folders) {
    known.Insert(path, hashes.Whole, PathTable::Kind::File);
    for (auto folder = hashes.Folders.rbegin(); folder != hashes.Folders.rend() && folders > 0; ++folder, --folders) {
        if (!known.Insert(path.substr(0, folder->Length), folder->Hash, PathTable::Kind::Folder)) {
            return;  // the folders above are known already
        }
    }
}

// Where the "info" value lies in the encoding of `root`: after "d" and every earlier key and value.
std::pair<size_t, size_t> InfoSpanInEncoding(const BEncodedDictionary& root) {
    size_t position = 1;
    for (const auto& [key, value] : root) {
        position += key.LengthInBytes();
        if (key == "info") {
            return {position, value->LengthInBytes()};
        }
        position += value->LengthInBytes();
    }
    return {0, 0};
}

}  // namespace

namespace Detail {

// The files of one torrent in a few arrays, and their paths' text in a few chunks. Both grow by
// doubling from small (a torrent of one file takes little) to a size the allocator reuses (a large
// block would come fresh from the system at every load). Every file's pointer shares the store, so
// a path stays valid while any file of the torrent is held.
class FileStore {
public:
    FileStore() = default;
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;
    ~FileStore() {
        for (auto array = arrays_.rbegin(); array != arrays_.rend(); ++array) {
            for (size_t i = array->used; i-- > 0;) {
                array->files[i].~TorrentFile();
            }
            ::operator delete(array->files);
        }
    }

    // A new file whose path is made safe (unless `safe` says it is) and kept with the store.
    TorrentFile* Add(std::string_view path, bool safe, int64_t length, int32_t startIndex, int32_t endIndex,
                     TorrentFile::Bytes md5, TorrentFile::Bytes ed2k, TorrentFile::Bytes sha1) {
        std::string_view kept = Keep(safe ? path : TorrentFile::SafePath(std::string(path)));
        if (arrays_.empty() || arrays_.back().used == arrays_.back().capacity) {
            const size_t capacity = arrays_.empty() ? 1 : std::min(arrays_.back().capacity * 2, kMostFiles);
            arrays_.push_back({static_cast<TorrentFile*>(::operator new(capacity * sizeof(TorrentFile))), capacity, 0});
        }
        Array& array = arrays_.back();
        auto* file = new (array.files + array.used) TorrentFile(TorrentFile::Loaded{}, kept, length, startIndex, endIndex);
        ++array.used;
        file->SetHashes(std::move(md5), std::move(ed2k), std::move(sha1));
        return file;
    }

private:
    static constexpr size_t kMostFiles = 128;
    static constexpr size_t kFirstChunk = 64;
    static constexpr size_t kLargestChunk = 8 * 1024;

    struct Array {
        TorrentFile* files;
        size_t capacity;
        size_t used;
    };

    // A copy of the text that stays where it is until the store goes.
    std::string_view Keep(std::string_view text) {
        if (text.size() > left_) {
            const size_t size = std::max(nextChunk_, text.size());
            nextChunk_ = std::min(nextChunk_ * 2, kLargestChunk);
            chunks_.push_back(std::unique_ptr<char[]>(new char[size]));
            cursor_ = chunks_.back().get();
            left_ = size;
        }
        if (!text.empty()) {
            std::memcpy(cursor_, text.data(), text.size());
        }
        std::string_view kept(cursor_, text.size());
        cursor_ += text.size();
        left_ -= text.size();
        return kept;
    }

    std::vector<Array> arrays_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* cursor_ = nullptr;
    size_t left_ = 0;
    size_t nextChunk_ = kFirstChunk;
};

}  // namespace Detail

std::vector<uint8_t> Hashes::ReadHash(int32_t hashIndex) const {
    auto hash = HashAt(hashIndex);
    return {hash.begin(), hash.end()};
}

std::span<const uint8_t, Hashes::HashCodeLength> Hashes::HashAt(int32_t hashIndex) const {
    if (hashIndex < 0 || hashIndex >= count_) {
        throw ArgumentOutOfRangeException("hashIndex");
    }
    return std::span<const uint8_t, HashCodeLength>(hashData_.get() + static_cast<size_t>(hashIndex) * HashCodeLength,
                                                    HashCodeLength);
}

bool Hashes::IsValid(std::span<const uint8_t> hash, int32_t hashIndex) const {
    if (hash.size() != HashCodeLength) {
        throw ArgumentException("Hash must be " + std::to_string(HashCodeLength) + " bytes in length", "hash");
    }
    if (hashIndex < 0 || hashIndex >= count_) {
        throw ArgumentOutOfRangeException("hashIndex",
                                          "hashIndex must be between 0 and " + std::to_string(count_));
    }
    return std::memcmp(hash.data(), hashData_.get() + static_cast<size_t>(hashIndex) * HashCodeLength,
                       HashCodeLength) == 0;
}

std::shared_ptr<Torrent> Torrent::Load(std::span<const uint8_t> data) {
    return LoadFromBytes(data, "");
}

std::shared_ptr<Torrent> Torrent::Load(std::istream& stream) {
    return Load(stream, "");
}

std::shared_ptr<Torrent> Torrent::Load(std::istream& stream, std::string path) {
    // The info hash needs the bytes as they stand, so the rest of the stream is read whole.
    std::istream::pos_type start = stream.tellg();
    std::vector<uint8_t> bytes;
    char buffer[65536];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
    }
    size_t used = bytes.size();
    std::shared_ptr<Torrent> torrent;
    try {
        torrent = LoadFromBytes(bytes, std::move(path));
        used = torrent->raw_.bytes->size();
    } catch (...) {
        if (start != std::istream::pos_type(-1)) {
            stream.clear();
        }
        throw;
    }
    if (start != std::istream::pos_type(-1)) {
        stream.clear();
        stream.seekg(start + static_cast<std::streamoff>(used));
    }
    return torrent;
}

std::shared_ptr<Torrent> Torrent::LoadFromBytes(std::span<const uint8_t> data, std::string path) {
    // One copy of the input, which the decoded strings (the piece hashes above all) point into.
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
    BEncoding::DecodeResult decoded;
    try {
        // Depth 1 holds the root's "info" value, depth 2 the info's "pieces". The file list is read
        // from the bytes afterwards, without a tree.
        decoded = BEncodedValue::DecodeDocument(*bytes, {.Strict = true, .SpanDepth = 2, .SharedInput = bytes},
                                                kFileListPath);
    } catch (const BEncodingException&) {
        throw TorrentException(kInvalidTorrent, std::current_exception());
    }
    auto root = Cast<BEncodedDictionary>(decoded.Value);
    RawLayout layout;
    if (decoded.BytesRead == bytes->size()) {
        layout.bytes = std::move(bytes);
    } else {
        // Bytes after the value are not the metainfo's (the decoded strings keep the whole copy).
        layout.bytes = std::make_shared<const std::vector<uint8_t>>(
            bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(decoded.BytesRead));
    }
    if (auto info = BEncoding::TryCast<BEncodedDictionary>(root->TryGetValue("info"))) {
        if (auto span = decoded.SpanOf(*info)) {
            layout.infoOffset = span->Offset;
            layout.infoLength = span->Length;
        }
        layout.files = decoded.Skipped;
        if (auto pieces = BEncoding::TryCast<BEncodedString>(info->TryGetValue("pieces"))) {
            if (auto span = decoded.SpanOf(*pieces)) {
                layout.piecesOffset = span->Offset + span->Length - pieces->TextBytes().size();
            }
        }
    }
    try {
        auto torrent = LoadInternal(*root, std::move(layout));
        torrent->torrentPath_ = std::move(path);
        return torrent;
    } catch (const BEncodingException&) {
        throw TorrentException(kInvalidTorrent, std::current_exception());
    }
}

std::shared_ptr<Torrent> Torrent::Load(const BEncodedDictionary& dictionary) {
    return LoadCore(BEncodedValue::Clone(dictionary));
}

std::shared_ptr<Torrent> Torrent::LoadCore(std::shared_ptr<BEncodedDictionary> torrentInformation) {
    if (!torrentInformation) {
        throw ArgumentNullException("torrentInformation");
    }
    // No bytes of its own: the encoding stands in for them.
    RawLayout layout;
    layout.bytes = std::make_shared<const std::vector<uint8_t>>(torrentInformation->Encode());
    std::tie(layout.infoOffset, layout.infoLength) = InfoSpanInEncoding(*torrentInformation);
    return LoadInternal(*torrentInformation, std::move(layout));
}

bool Torrent::TryLoad(std::span<const uint8_t> data, std::shared_ptr<Torrent>& torrent) noexcept {
    try {
        torrent = Load(data);
        return true;
    } catch (...) {
        torrent = nullptr;
        return false;
    }
}

bool Torrent::TryLoad(std::istream& stream, std::shared_ptr<Torrent>& torrent) noexcept {
    try {
        torrent = Load(stream);
        return true;
    } catch (...) {
        torrent = nullptr;
        return false;
    }
}

std::shared_ptr<Torrent> Torrent::LoadInternal(const BEncodedDictionary& root, RawLayout layout) {
    std::shared_ptr<Torrent> torrent(new Torrent());
    torrent->raw_ = std::move(layout);
    try {
        torrent->LoadEntries(root);
    } catch (const BEncodingException&) {
        throw;
    } catch (...) {
        throw BEncodingException("", std::current_exception());
    }
    return torrent;
}

void Torrent::LoadEntries(const BEncodedDictionary& root) {
    bool hasAnnounceList = root.ContainsKey("announce-list");
    bool sawInfo = false;
    for (const auto& [key, value] : root) {
        std::string_view name(reinterpret_cast<const char*>(key.TextBytes().data()), key.TextBytes().size());
        if (name == "announce") {
            if (!hasAnnounceList) {
                announceUrls_.Add(RawTrackerTier(std::vector<std::string>{TextOf(value)}));
            }
        } else if (name == "announce-list") {
            if (value->Kind() == BEncoding::BEncodedKind::String) {
                continue;
            }
            for (const auto& item : *Cast<BEncodedList>(value)) {
                auto list = BEncoding::TryCast<BEncodedList>(item);
                if (!list) {
                    continue;
                }
                std::vector<std::string> urls;
                urls.reserve(list->Count());
                for (const auto& url : *list) {
                    urls.push_back(TextOf(url));
                }
                Toolbox::Randomize(urls);
                if (!urls.empty()) {
                    announceUrls_.Add(RawTrackerTier(urls));
                }
            }
        } else if (name == "azureus_properties") {
            azureusProperties_ = value;
        } else if (name == "comment") {
            if (comment_.empty()) {
                comment_ = TextOf(value);
            }
        } else if (name == "comment.utf-8") {
            if (std::string text = TextOf(value); !text.empty()) {
                comment_ = std::move(text);
            }
        } else if (name == "created by") {
            createdBy_ = TextOf(value);
        } else if (name == "creation date") {
            std::string text = TextOf(value);
            int64_t number = 0;
            try {
                number = ParseInteger<int64_t>(text);
            } catch (const FormatException&) {
                throw BEncodingException("Could not parse " + text + " into a number");
            }
            if (number >= kMinSeconds && number <= kMaxSeconds) {
                creationDate_ = DateTime(std::chrono::seconds(number));
            } else if (number >= kMinSeconds * 1000 && number <= kMaxSeconds * 1000 + 999) {
                creationDate_ = DateTime(std::chrono::milliseconds(number));
            } else {
                throw BEncodingException("Argument out of range exception when adding seconds to creation date.");
            }
        } else if (name == "encoding") {
            encoding_ = TextOf(value);
        } else if (name == "info") {
            infoHash_.emplace(Rivulo::Platform::Sha1::Compute(Metadata()));
            ProcessInfo(*Cast<BEncodedDictionary>(value));
            sawInfo = true;
        } else if (name == "nodes") {
            nodes_ = Cast<BEncodedList>(value);
        } else if (name == "publisher-url") {
            if (publisherUrl_.empty()) {
                publisherUrl_ = TextOf(value);
            }
        } else if (name == "publisher-url.utf-8") {
            publisherUrl_ = TextOf(value);
        } else if (name == "url-list") {
            if (value->Kind() == BEncoding::BEncodedKind::String) {
                getRightHttpSeeds_.push_back(TextOf(value));
            } else if (value->Kind() == BEncoding::BEncodedKind::List) {
                for (const auto& item : *Cast<BEncodedList>(value)) {
                    getRightHttpSeeds_.push_back(Cast<BEncodedString>(item)->Text());
                }
            }
        }
    }
    if (!sawInfo) {
        throw BEncodingException("The torrent has no \"info\" dictionary");
    }
}

void Torrent::ProcessInfo(const BEncodedDictionary& info) {
    pieceLength_ = IntegerOf<int32_t>(RequiredInfoValue(info, "piece length"));
    if (pieceLength_ <= 0) {
        throw BEncodingException("The piece length must be positive, not " + std::to_string(pieceLength_));
    }

    auto pieces = Cast<BEncodedString>(RequiredInfoValue(info, "pieces"));
    if (pieces->TextBytes().size() % Hashes::HashCodeLength != 0) {
        throw TorrentException("Invalid infohash detected");
    }
    size_t count = pieces->TextBytes().size() / Hashes::HashCodeLength;
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw BEncodingException("The torrent has too many pieces");
    }
    // The hashes are viewed in place: in the metainfo's bytes when they are there, else in the string.
    if (raw_.piecesOffset) {
        pieces_ = Hashes(std::shared_ptr<const uint8_t>(raw_.bytes, raw_.bytes->data() + *raw_.piecesOffset),
                         static_cast<int32_t>(count));
    } else {
        pieces_ = Hashes(std::shared_ptr<const uint8_t>(pieces, pieces->TextBytes().data()),
                         static_cast<int32_t>(count));
    }

    bool sawFiles = false;
    // A file list the decoder skipped is read where its key stands in key order, so that the
    // failures come in the order they would from the tree.
    auto skippedFiles = [&] {
        if (raw_.files && !sawFiles) {
            LoadTorrentFiles(Metainfo::FileListReader(
                std::span<const uint8_t>(*raw_.bytes).subspan(raw_.files->Offset, raw_.files->Length)));
            sawFiles = true;
        }
    };
    for (const auto& [key, value] : info) {
        std::string_view name(reinterpret_cast<const char*>(key.TextBytes().data()), key.TextBytes().size());
        if (name > "files") {
            skippedFiles();
        }
        if (name == "ed2k") {
            ed2k_ = BytesOf(value);
        } else if (name == "files") {
            LoadTorrentFiles(Metainfo::FileListReader(As<BEncodedList>(value)));
            sawFiles = true;
        } else if (name == "name") {
            if (std::string text = TextOf(value); name_.empty() && !text.empty()) {
                name_ = std::move(text);
            }
        } else if (name == "name.utf-8") {
            if (std::string text = TextOf(value); !text.empty()) {
                name_ = std::move(text);
            }
        } else if (name == "private") {
            isPrivate_ = TextOf(value) == "1";
        } else if (name == "publisher") {
            if (std::string text = TextOf(value); publisher_.empty() && !text.empty()) {
                publisher_ = std::move(text);
            }
        } else if (name == "publisher-url") {
            if (std::string text = TextOf(value); publisherUrl_.empty() && !text.empty()) {
                publisherUrl_ = std::move(text);
            }
        } else if (name == "publisher-url.utf-8") {
            if (std::string text = TextOf(value); !text.empty()) {
                publisherUrl_ = std::move(text);
            }
        } else if (name == "publisher.utf-8") {
            if (std::string text = TextOf(value); !text.empty()) {
                publisher_ = std::move(text);
            }
        } else if (name == "sha1") {
            sha1_ = BytesOf(value);
        } else if (name == "source") {
            source_ = TextOf(value);
        }
    }
    skippedFiles();

    if (!sawFiles) {
        size_ = IntegerOf<int64_t>(RequiredInfoValue(info, "length"));
        if (size_ < 0) {
            throw BEncodingException("The file length is negative");
        }
        CheckPieceCount(size_, pieceLength_, pieces_.Count());
        TorrentFile::Bytes md5 = OptionalBytes(info, "md5");
        TorrentFile::Bytes ed2k = OptionalBytes(info, "ed2k");
        TorrentFile::Bytes sha1 = OptionalBytes(info, "sha1");
        auto end = static_cast<int32_t>(std::min<int64_t>(pieces_.Count() - 1, PiecesFor(size_, pieceLength_)));
        auto store = std::make_shared<Detail::FileStore>();
        PathHashes hashes;
        const bool safe = ScanPath(name_, &hashes);
        TorrentFile* file = store->Add(name_, safe, size_, 0, end, std::move(md5), std::move(ed2k), std::move(sha1));
        if (!safe) {
            hashes.Compute(file->Path());
        }
        PathTable known(1);
        PathHashes scratch;
        MakeDistinct(*file, hashes, known, scratch);
        torrentFiles_.push_back(std::shared_ptr<TorrentFile>(std::move(store), file));
    }

    int64_t offset = 0;
    for (const auto& file : torrentFiles_) {
        file->SetOffset(offset);
        offset += file->Length();
    }
}

void Torrent::LoadTorrentFiles(Metainfo::FileListReader list) {
    // One pass: each item becomes its file at once. The piece ranges are clamped to the hashes, so
    // the files' bit fields stay within the piece count whatever lengths the items declare; the
    // lengths are checked against the hashes after the last item.
    const int32_t lastPiece = pieces_.Count() - 1;
    int64_t size = 0;
    int64_t pieceOfSize = 0;  // size / pieceLength_, kept from the item before (one division per item)
    int32_t previousEnd = 0;
    torrentFiles_.clear();
    torrentFiles_.reserve(list.ExpectedCount());
    auto store = std::make_shared<Detail::FileStore>();
    // Each path is checked against the earlier ones as its file is made, while its bytes are at hand.
    PathTable known(list.ExpectedCount());
    PathHashes fixed;
    PathHashes scratch;
    Metainfo::FileItem item;
    while (list.Next(item)) {
        const std::string_view path = item.path.Text();
        const int64_t length = item.length;
        if (path.empty()) {
            throw BEncodingException("A file of the torrent has no path");
        }
        if (length < 0) {
            throw BEncodingException("A file of the torrent has a negative length");
        }
        const int64_t next = CheckedAdd(size, length);
        const int64_t pieceOfNext = next / pieceLength_;
        int32_t start = 0;
        int32_t end = 0;
        if (length == 0) {
            start = end = previousEnd;
        } else {
            start = static_cast<int32_t>(std::min<int64_t>(pieceOfSize, std::numeric_limits<int32_t>::max()));
            end = static_cast<int32_t>(std::min<int64_t>(pieceOfNext, std::numeric_limits<int32_t>::max()));
            if (next - pieceOfNext * pieceLength_ == 0) {
                --end;
            }
        }
        if (lastPiece < 0) {
            start = 0;
            end = -1;
        } else {
            end = std::min(end, lastPiece);
            start = std::min(start, end);
        }
        size = next;
        pieceOfSize = pieceOfNext;
        previousEnd = end;
        const bool safe = item.path.Safe();
        TorrentFile* file = store->Add(path, safe, length, start, end, std::move(item.md5), std::move(item.ed2k),
                                       std::move(item.sha1));
        if (!safe) {
            fixed.Compute(file->Path());
        }
        MakeDistinct(*file, safe ? item.path.Hashes() : fixed, known, scratch);
        torrentFiles_.push_back(std::shared_ptr<TorrentFile>(store, file));
    }
    torrentFiles_.shrink_to_fit();
    CheckPieceCount(size, pieceLength_, pieces_.Count());
    size_ = size;
}

void Torrent::MakeDistinct(TorrentFile& file, const PathHashes& hashes, PathTable& known, PathHashes& scratch) const {
    // Views into the files' own (final) paths: a file's path and each of its folders. A text is never
    // both: a file is registered only where no folder is, and a folder only where no file is.
    size_t unknown = 0;
    if (IsFree(file.Path(), hashes, known, unknown)) {
        Register(file.Path(), hashes, known, unknown);
        return;
    }
    std::vector<std::string> parts = SplitStored(file.Path());
    if (parts.empty()) {
        parts.push_back(infoHash_->ToHex());
    }
    std::string prefix;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // A folder may not be an earlier file.
        std::string candidate = Join(prefix, parts[i]);
        for (int n = 1; known.Find(candidate) == PathTable::Kind::File; ++n) {
            candidate = Join(prefix, Numbered(parts[i], n, false));
        }
        prefix = std::move(candidate);
    }
    // A file may be neither an earlier file nor an earlier folder.
    std::string candidate = Join(prefix, parts.back());
    for (int n = 1; known.Find(candidate) != PathTable::Kind::None; ++n) {
        candidate = Join(prefix, Numbered(parts.back(), n, true));
    }
    if (candidate != file.Path()) {
        file.Rename(std::move(candidate));
    }
    scratch.Compute(file.Path());
    Register(file.Path(), scratch, known, scratch.Folders.size());
}

void Torrent::SetName(std::string_view name) {
    if (!name.empty()) {
        name_ = std::string(name);
    }
}

std::span<const uint8_t> Torrent::Metadata() const noexcept {
    return std::span<const uint8_t>(*raw_.bytes).subspan(raw_.infoOffset, raw_.infoLength);
}

std::vector<uint8_t> Torrent::ToBytes() const {
    return *raw_.bytes;
}

std::shared_ptr<BEncodedDictionary> Torrent::ToDictionary() const {
    return BEncodedValue::Decode<BEncodedDictionary>(*raw_.bytes);
}

std::string Toolbox::GenerateFilesystemName(const Torrent& torrent) {
    std::string name = FixInvalidFileNameChars(torrent.Name(), '_');
    if (name.empty()) {
        return torrent.InfoHash().ToHex();
    }
    return name;
}

}  // namespace Zelvano::Common
