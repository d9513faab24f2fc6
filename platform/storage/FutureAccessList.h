#pragma once

// Folders the user chose, kept by token across runs: token -> folder path, in one JSON file of the
// local folder ("futureaccess.json"), rewritten whole through the transacted write at every change.
// A file that cannot be parsed counts as an empty list. Reads reuse the last parse while the file
// keeps its inode, size and times (a write by another process renames a new file over it). All
// instances share one process-wide lock, so two lists over the same file never interleave a read
// and a write.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Rivulo::Platform {

class FutureAccessList {
public:
    static constexpr size_t DefaultMaximumItemsAllowed = 1000;

    // The app's list in the local folder (resolved at every call, so it follows RIVULO_HOME).
    static FutureAccessList Default();
    explicit FutureAccessList(std::filesystem::path file);

    // Process-wide; tests lower it.
    static size_t MaximumItemsAllowed();
    static void SetMaximumItemsAllowed(size_t maximum);

    // Adds the token or replaces its folder. StorageError when a new token would pass the maximum
    // (the list is then unchanged) or the file cannot be written.
    void AddOrReplace(std::string_view token, const std::filesystem::path& folder);
    // The stored path, whether or not the folder is still there.
    std::optional<std::filesystem::path> StoredPath(std::string_view token) const;
    bool ContainsItem(std::string_view token) const;
    // The folder only while it exists as a folder; nullopt otherwise.
    std::optional<std::filesystem::path> GetFolder(std::string_view token) const;
    // False when the token was not there. StorageError when the file cannot be written.
    bool Remove(std::string_view token);
    std::vector<std::pair<std::string, std::filesystem::path>> Entries() const;

    const std::filesystem::path& FilePath() const noexcept { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace Rivulo::Platform
