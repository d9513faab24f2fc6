/*
 * Changes where a torrent is stored and what it is called. Relocate and RelocateAsync both lead to
 * RelocateImpl, which sets the name and passes the folder to MoveFiles. MoveFiles either records
 * the folder at once or starts a disk move, and reports the outcome through its done callback.
 * That callback may run long after MoveFiles has returned, on a later turn of the main loop.
 */
#include "engine/client/TorrentManager.h"

#include "engine/client/ClientEngine.h"
#include "engine/client/IDiskManager.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"

// The torrent manager's relocation: a new save folder or name, and the moves of its files.

namespace Zelvano::Client {

void TorrentManager::Relocate(SaveFolder newRoot, const std::string& newName) {
    // Waiting for the task on the loop thread would block the very loop that has to finish the
    // move. So the work is started directly, and the call can return before the files have moved.
    if (ClientEngine::MainLoop().IsInLoopContext()) {
        RelocateImpl(std::move(newRoot), newName, [](std::exception_ptr) {});
        return;
    }
    auto task = RelocateAsync(std::move(newRoot), newName);
    try {
        task.Get();
    } catch (...) {
        // Whatever the task failed with is kept as the inner exception.
        throw TorrentException("Exception in mainloop", std::current_exception());
    }
}

Rivulo::Platform::Task<void> TorrentManager::RelocateAsync(SaveFolder newRoot, std::string newName) {
    auto self = shared_from_this();
    Rivulo::Platform::TaskCompletionSource<void> source;
    auto task = source.GetTask();
    // Everything is captured by value, since this method returns before the loop runs the lambda.
    // If the loop does not accept the work, the lambda will never complete the task, so that is
    // done below.
    if (!ClientEngine::MainLoop().Post([self, source, newRoot = std::move(newRoot), newName = std::move(newName)] {
            try {
                self->RelocateImpl(newRoot, newName, [source](std::exception_ptr failure) {
                    if (failure) {
                        source.TrySetException(failure);
                    } else {
                        source.TrySetResult();
                    }
                });
            } catch (...) {
                // Catches what is thrown before a move begins, such as a null newRoot; done is not
                // called in that case.
                source.TrySetException(std::current_exception());
            }
        })) {
        source.TrySetException(Detail::LoopRefused());
    }
    return task;
}

void TorrentManager::RelocateImpl(SaveFolder newRoot, const std::string& newName,
                                  std::function<void(std::exception_ptr)> done) {
    // An empty name means the present one stays. Without a torrent there is nothing to rename yet,
    // so the name waits for SetTorrent.
    if (!newName.empty()) {
        if (torrent_) {
            std::lock_guard lock(torrentLock_);
            torrent_->SetName(newName);
        } else {
            newTorrentName_ = newName;
        }
    }
    MoveFiles(std::move(newRoot), true, std::move(done));
}

void TorrentManager::MoveFiles(SaveFolder newRoot, bool overWriteExisting,
                               std::function<void(std::exception_ptr)> done) {
    CheckRegistered();
    if (!newRoot) {
        throw ArgumentNullException("newRoot");
    }
    const auto current = GetSaveFolder();
    auto retarget = [this, &newRoot] {
        for (const auto& file : torrent_->Files()) {
            file->SetTargetFolder(newRoot);
        }
    };
    // With no torrent or no earlier folder there is nothing to move, so recording the folder is
    // enough.
    if (!torrent_ || !current) {
        if (torrent_) {
            retarget();
        }
        SetSaveFolder(newRoot);
        done(nullptr);
        return;
    }
    // The comparison is textual: "/data/a" and "/data/a/" count as different folders and go on to
    // the steps below.
    if (current->string() == newRoot->string()) {
        SetSaveFolder(newRoot);
        done(nullptr);
        return;
    }
    if (State() == Common::TorrentState::MetadataReady) {
        retarget();
        SetSaveFolder(newRoot);
        done(nullptr);
        return;
    }
    // The move runs on the disk side; transfers of this torrent wait for it.
    moving_ = true;
    // Keeps the manager alive until the disk side has called back.
    auto self = shared_from_this();
    Engine()->DiskManager().MoveFiles(self, *newRoot, overWriteExisting, [self, newRoot, done](bool successful) {
        // The callback hops to the main loop, so moving_ and the save folder are changed there and
        // done is called there too.
        ClientEngine::MainLoop().Queue([self, newRoot, done, successful] {
            self->moving_ = false;
            self->SetSaveFolder(newRoot);
            if (successful) {
                done(nullptr);
                return;
            }
            // The torrent's recorded error says more about the failure, so it is preferred; the
            // general message is used only if there is none.
            const auto error = self->Error();
            done(error ? error->Exception()
                       : std::make_exception_ptr(TorrentException("The torrent's files could not be moved")));
        });
    });
}

void TorrentManager::MoveFile(const FilePtr& file, const std::filesystem::path& newRoot) {
    if (!file) {
        throw ArgumentNullException("file");
    }
    // Ensures there is an engine to dereference on the next line.
    CheckRegistered();
    Engine()->DiskManager().MoveFile(shared_from_this(), file, newRoot);
}

}  // namespace Zelvano::Client
