#pragma once

// The markup's source of view models: the QML singleton ViewModelLocator, each of whose properties
// makes a new view model on every read (owned by JavaScript: it goes when nothing holds it). A view
// model is thus shared only where one object hands it on.
//
// The main frame's view model lives in the shell above this module; the shell hands in how to make
// one (SetMainFrameViewModelFactory). Without it, mainFrameViewModel reads null.
//
// UI thread.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "app/ViewModels/AddTorrentViewModel.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/PreferencesViewModel.h"
#include "app/ViewModels/SettingsFlyoutsViewModel.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/ViewModels/ViewerViewModel.h"

class QQmlEngine;
class QJSEngine;

namespace Rivulo::ViewModels {

class ViewModelLocator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Rivulo::ViewModels::AddTorrentViewModel* addTorrentViewModel READ AddTorrentViewModel CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::MainViewModel* mainViewModel READ MainViewModel CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::ViewModelBase* mainFrameViewModel READ MainFrameViewModel CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::SettingsFlyoutsViewModel* settingsFlyoutsViewModel READ SettingsFlyoutsViewModel CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::TorrentInfoViewModel* torrentInfoViewModel READ TorrentInfoViewModel CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::PreferencesViewModel* preferencesViewModel READ PreferencesViewModel CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::ViewerViewModel* viewerViewModel READ ViewerViewModel CONSTANT)

public:
    using MainFrameFactory = std::function<ViewModelBase*()>;
    static void SetMainFrameViewModelFactory(MainFrameFactory factory);

    explicit ViewModelLocator(QObject* parent = nullptr) : QObject(parent) {}

    Rivulo::ViewModels::AddTorrentViewModel* AddTorrentViewModel() const;
    Rivulo::ViewModels::MainViewModel* MainViewModel() const;
    ViewModelBase* MainFrameViewModel() const;
    Rivulo::ViewModels::SettingsFlyoutsViewModel* SettingsFlyoutsViewModel() const;
    Rivulo::ViewModels::TorrentInfoViewModel* TorrentInfoViewModel() const;
    Rivulo::ViewModels::PreferencesViewModel* PreferencesViewModel() const;
    Rivulo::ViewModels::ViewerViewModel* ViewerViewModel() const;
};

}  // namespace Rivulo::ViewModels
