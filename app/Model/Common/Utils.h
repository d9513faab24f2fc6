#pragma once

// Folder and list-file helpers that the model shares with the view models: the folder a torrent
// downloads into, and the data serializer of the app's list files.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Executor.h"
#include "platform/core/Task.h"
#include "platform/storage/TransactedFile.h"

namespace Zelvano::Common {
class Torrent;
}

namespace Rivulo::Common::Utils {

// For a torrent of more than one file: the subfolder of `folder` named by GenerateFilesystemName,
// created when missing (StorageError when it cannot be). Otherwise (no torrent yet, one file)
// `folder` itself.
Rivulo::Platform::Task<std::filesystem::path> CreateTorrentTargetFolder(std::filesystem::path folder,
                                                                        std::shared_ptr<const Zelvano::Common::Torrent> torrent);
std::filesystem::path CreateTorrentTargetFolderSync(const std::filesystem::path& folder,
                                                    const Zelvano::Common::Torrent* torrent);

// The data contract of a record type T: its owner specialises this with
//   static std::string Serialize(const std::vector<std::shared_ptr<T>>& list);
//   static std::vector<std::shared_ptr<T>> Deserialize(std::string_view bytes);   // throws
template <typename T>
struct ListContract;

// Saves a list of records to a file and reads it back, as data-contract XML.
class DataSerializer {
public:
    DataSerializer() = default;

    // Replaces the file's content through the transacted write: a failure (of the serialisation or
    // of the write) leaves the previous content.
    template <typename T>
    static Rivulo::Platform::Task<void> SaveAsync(std::filesystem::path file, std::vector<std::shared_ptr<T>> list) {
        std::string bytes = ListContract<T>::Serialize(list);
        Rivulo::Platform::WriteFileTransacted(file, std::string_view(bytes));
        co_return;
    }

    // Reads and deserialises on a pool thread. FileNotFoundError for a missing file; any other
    // failure (unreadable, malformed, another root) as it comes.
    template <typename T>
    static Rivulo::Platform::Task<std::vector<std::shared_ptr<T>>> RestoreAsync(std::filesystem::path file) {
        co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
        std::string bytes = Rivulo::Platform::ReadWholeFile(file);
        co_return ListContract<T>::Deserialize(bytes);
    }
};

}  // namespace Rivulo::Common::Utils
