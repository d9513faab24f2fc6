// The crash-safety test's child: saves the model's files in a loop, generation after generation,
// each derived from its number, until it is killed. It first removes what killed writers left, as
// a start of the app does; "clean" stops there.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/Model/child/Generation.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/FutureAccessList.h"

int main(int argc, char** argv) {
    using namespace Rivulo::Model;
    // What a start does first.
    TorrentsManager::RemoveStrayTemporaryFiles();
    if (argc > 1 && std::strcmp(argv[1], "clean") == 0) {
        return 0;
    }
    SettingsManager settings;
    auto list = Rivulo::Platform::FutureAccessList::Default();
    std::fputs("saving\n", stdout);
    std::fflush(stdout);
    for (int32_t generation = 1;; ++generation) {
        TorrentsManager::SaveBytesToFile(TorrentsManager::FastResumeFileName, CrashTest::ResumeBytes(generation));
        TorrentsManager::SaveBytesToFile(TorrentsManager::DhtNodesFileName, CrashTest::NodeBytes(generation));
        // The list file goes through the serializer's transacted write, as the list saver writes it.
        Rivulo::Common::Utils::DataSerializer::SaveAsync<TorrentData>(
            Rivulo::Platform::LocalFolder() / TorrentsManager::TorrentsFileName, CrashTest::TorrentsList(generation))
            .Get();
        list.AddOrReplace(SettingsManager::DownloadsFolderToken, CrashTest::FolderOf(generation));
        settings.SetRunsNumber(generation);
    }
}
