/*
 * Binds the option storage of the base class to named sub-containers and moves the playlist texts
 * to and from files. The base class reaches its containers through the two overrides. File
 * operations take the object's lock first and then move to the pool.
 */
#include "lib/utils/PlaylistSettings.h"

#include <chrono>

#include "platform/core/Executor.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/TransactedFile.h"

namespace Orvel::Utils {

namespace {
constexpr std::string_view containerName = "PlaylistSettings";
}

using Rivulo::Platform::Task;

SettingsOption::Container PlaylistSettings::LocalSettings() const {
    return Container::Local().CreateContainer(containerName);
}

SettingsOption::Container PlaylistSettings::RoamingSettings() const {
    return Container::Roaming().CreateContainer(containerName);
}

Task<void> PlaylistSettings::Save(std::string text, std::string fileName) {
    // The handle lives in the coroutine frame, so the lock spans the thread switch and the whole
    // write. The strings are taken by value because the caller's own may be gone when the
    // coroutine resumes.
    auto handle = co_await fileLock_.LockAsync();  // released on every way out
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    Rivulo::Platform::WriteFileTransacted(Rivulo::Platform::LocalFolder() / fileName, text);
}

Task<std::string> PlaylistSettings::Load(std::string fileName) {
    auto handle = co_await fileLock_.LockAsync();
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    co_return Rivulo::Platform::ReadWholeFile(
        Rivulo::Platform::AppFolderPath(Rivulo::Platform::AppFolder::Local) / fileName);
}

void PlaylistSettings::SavePosition(TimeSpan position, std::string_view key, bool stepBack) {
    if (stepBack) {
        constexpr TimeSpan step = std::chrono::seconds(3);
        // Compared before subtracting, so the result never drops below zero: 10 s becomes 7 s, 2 s
        // becomes 0.
        position = position < step ? TimeSpan::zero() : position - step;
    }
    SetRoamingOption(position, key);
}

TimeSpan PlaylistSettings::LoadPosition(std::string_view key) const {
    // A result of zero does not tell a missing entry from a position stored as zero.
    return GetRoamingOption(TimeSpan::zero(), key);
}

void PlaylistSettings::RemoveResumePosition(std::string_view key) {
    if (key.empty()) {
        return;
    }
    // Straight to the roaming sub-container, whatever a derived class does with RoamingSettings.
    Container::Roaming().CreateContainer(containerName).RemoveValue(key);
}

}  // namespace Orvel::Utils
