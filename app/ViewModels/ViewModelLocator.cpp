/*
 * Makes a view model with new on each call and hands it to QML through one ownership helper. The
 * main frame's one comes from a process-wide factory kept behind a mutex; the rest are constructed
 * directly.
 */
#include "app/ViewModels/ViewModelLocator.h"

#include <QQmlEngine>

#include <mutex>

namespace Rivulo::ViewModels {

namespace {

std::mutex gFactoryMutex;
// Callers hold gFactoryMutex around each use of the returned reference.
ViewModelLocator::MainFrameFactory& Factory() {
    static ViewModelLocator::MainFrameFactory factory;
    return factory;
}

// A new view model that JavaScript owns.
template <typename T>
T* Made(T* object) {
    if (object != nullptr) {
        // An object read from a property stays C++-owned by default, so without this call the
        // garbage collector would never free it.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
    }
    return object;
}

}  // namespace

void ViewModelLocator::SetMainFrameViewModelFactory(MainFrameFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    Factory() = std::move(factory);
}

// Inside the class the method's name hides the type's, hence the fully qualified type after new.
AddTorrentViewModel* ViewModelLocator::AddTorrentViewModel() const { return Made(new Rivulo::ViewModels::AddTorrentViewModel()); }
MainViewModel* ViewModelLocator::MainViewModel() const { return Made(new Rivulo::ViewModels::MainViewModel()); }

ViewModelBase* ViewModelLocator::MainFrameViewModel() const {
    MainFrameFactory factory;
    {
        std::lock_guard lock(gFactoryMutex);
        // Copied under the lock and called after it is released, so a factory that itself sets the
        // factory does not deadlock.
        factory = Factory();
    }
    return factory ? Made(factory()) : nullptr;
}

SettingsFlyoutsViewModel* ViewModelLocator::SettingsFlyoutsViewModel() const {
    return Made(new Rivulo::ViewModels::SettingsFlyoutsViewModel());
}
TorrentInfoViewModel* ViewModelLocator::TorrentInfoViewModel() const { return Made(new Rivulo::ViewModels::TorrentInfoViewModel()); }
PreferencesViewModel* ViewModelLocator::PreferencesViewModel() const { return Made(new Rivulo::ViewModels::PreferencesViewModel()); }
ViewerViewModel* ViewModelLocator::ViewerViewModel() const { return Made(new Rivulo::ViewModels::ViewerViewModel()); }

}  // namespace Rivulo::ViewModels
