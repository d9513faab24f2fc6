#include "platform/storage/FutureAccessList.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/storage/AppFolders.h"
#include "platform/storage/StorageError.h"
#include "platform/storage/TransactedFile.h"

namespace Rivulo::Platform {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

std::mutex& ListLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<size_t>& Maximum() {
    static std::atomic<size_t> maximum{FutureAccessList::DefaultMaximumItemsAllowed};
    return maximum;
}

Table Load(const std::filesystem::path& file) {
    Table table;
    std::string text;
    try {
        text = ReadWholeFile(file);
    } catch (const FileNotFoundError&) {
        return table;
    }
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) {
        return table;
    }
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (it.value().is_string()) {
            table.emplace(it.key(), it.value().get<std::string>());
        }
    }
    return table;
}

// What the file was when it was last parsed. A transacted write renames a new file over the
// list, so the inode changes with every write; size and times catch an edit in place.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Stamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct Parsed {
    Stamp stamp;
    Table table;
};

// The last parse of each list file, checked against the file at every read: a list load asks for
// a folder per torrent, and the file seldom changes. Guarded by ListLock.
std::map<std::string, Parsed, std::less<>>& ParsedFiles() {
    static std::map<std::string, Parsed, std::less<>> parsed;
    return parsed;
}

// The table as the file holds it now; ListLock held.
const Table& Current(const std::filesystem::path& file) {
    static const Table empty;
    auto& parsed = ParsedFiles();
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        const int failure = errno;
        parsed.erase(file.native());
        if (failure == ENOENT) {
            return empty;
        }
        // Not statable: read it as before (the read reports the failure); the next call reads again.
        auto& entry = parsed[file.native()];
        entry.table = Load(file);
        return entry.table;
    }
    const Stamp stamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    auto it = parsed.find(file.native());
    if (it != parsed.end() && it->second.stamp == stamp) {
        return it->second.table;
    }
    // Read after the stat: the content is at least as new as the stamp, so a write in between
    // only costs one more parse.
    Table table = Load(file);
    auto& entry = parsed[file.native()];
    entry.stamp = stamp;
    entry.table = std::move(table);
    return entry.table;
}

void Store(const std::filesystem::path& file, const Table& table) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [token, path] : table) {
        json[token] = path;
    }
    std::string text;
    try {
        text = json.dump(2);
    } catch (const nlohmann::json::exception& e) {
        throw StorageError(EILSEQ, std::string("Cannot encode the access list: ") + e.what());
    }
    EnsureFolder(file.parent_path());
    ParsedFiles().erase(file.native());
    WriteFileTransacted(file, text);
}

}  // namespace

FutureAccessList FutureAccessList::Default() { return FutureAccessList(LocalFolder() / "futureaccess.json"); }

FutureAccessList::FutureAccessList(std::filesystem::path file) : file_(std::move(file)) {}

size_t FutureAccessList::MaximumItemsAllowed() { return Maximum().load(); }

void FutureAccessList::SetMaximumItemsAllowed(size_t maximum) { Maximum().store(maximum); }

void FutureAccessList::AddOrReplace(std::string_view token, const std::filesystem::path& folder) {
    std::lock_guard lock(ListLock());
    Table table = Current(file_);
    auto it = table.find(token);
    if (it == table.end() && table.size() >= MaximumItemsAllowed()) {
        throw StorageError(ENOSPC, "The access list is full (" + std::to_string(MaximumItemsAllowed()) +
                                       " items): cannot add " + std::string(token));
    }
    table[std::string(token)] = folder.string();
    Store(file_, table);
}

std::optional<std::filesystem::path> FutureAccessList::StoredPath(std::string_view token) const {
    std::lock_guard lock(ListLock());
    const Table& table = Current(file_);
    auto it = table.find(token);
    if (it == table.end()) {
        return std::nullopt;
    }
    return std::filesystem::path(it->second);
}

bool FutureAccessList::ContainsItem(std::string_view token) const { return StoredPath(token).has_value(); }

std::optional<std::filesystem::path> FutureAccessList::GetFolder(std::string_view token) const {
    auto path = StoredPath(token);
    std::error_code error;
    if (path && std::filesystem::is_directory(*path, error)) {
        return path;
    }
    return std::nullopt;
}

bool FutureAccessList::Remove(std::string_view token) {
    std::lock_guard lock(ListLock());
    Table table = Current(file_);
    auto it = table.find(token);
    if (it == table.end()) {
        return false;
    }
    table.erase(it);
    Store(file_, table);
    return true;
}

std::vector<std::pair<std::string, std::filesystem::path>> FutureAccessList::Entries() const {
    std::lock_guard lock(ListLock());
    std::vector<std::pair<std::string, std::filesystem::path>> entries;
    for (const auto& [token, path] : Current(file_)) {
        entries.emplace_back(token, path);
    }
    return entries;
}

}  // namespace Rivulo::Platform
