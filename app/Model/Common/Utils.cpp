/*
 * Picks the folder a torrent downloads into and makes sure it exists. The synchronous function
 * does the work; the coroutine wraps it, so a thrown StorageError surfaces from the task instead
 * of the call.
 */
#include "app/Model/Common/Utils.h"

#include <system_error>

#include "engine/metainfo/Toolbox.h"
#include "engine/metainfo/Torrent.h"
#include "engine/metainfo/TorrentPath.h"
#include "platform/storage/StorageError.h"

namespace Rivulo::Common::Utils {

std::filesystem::path CreateTorrentTargetFolderSync(const std::filesystem::path& folder,
                                                    const Zelvano::Common::Torrent* torrent) {
    if (torrent == nullptr || torrent->Files().size() <= 1) {
        return folder;
    }
    std::filesystem::path target =
        Zelvano::TorrentPath::Resolve(folder, Zelvano::Common::Toolbox::GenerateFilesystemName(*torrent));
    std::error_code error;
    std::filesystem::create_directories(target, error);
    // An existing folder is no error for create_directories, so its bool result is not used. If no
    // error is set but the target is not a directory, not_a_directory stands in, so the exception
    // carries a real code.
    if (error || !std::filesystem::is_directory(target)) {
        throw Rivulo::Platform::StorageError(error ? error : std::make_error_code(std::errc::not_a_directory),
                                             "Cannot create the folder " + target.string());
    }
    return target;
}

Rivulo::Platform::Task<std::filesystem::path> CreateTorrentTargetFolder(
    std::filesystem::path folder, std::shared_ptr<const Zelvano::Common::Torrent> torrent) {
    co_return CreateTorrentTargetFolderSync(folder, torrent.get());
}

}  // namespace Rivulo::Common::Utils
