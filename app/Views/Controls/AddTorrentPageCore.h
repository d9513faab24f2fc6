#pragma once

// What the add-torrent page hands to and takes from its view model beyond bindings
// (AddTorrentPage.qml holds one as `core`): the ticked files of the tree as the model's selection,
// the departure (OnBack, awaited after the frame went back, failures to OnError "OnBackButton"),
// and the page's tables (app/Views/Rules/AddPageRules.h) as maps for QML: the files view of a
// mode, the grid layout, the view-mode menu, the keys and the name rule.
//
// The selection walks the view model's whole tree, collapsed folders included: a file counts when
// its node is Checked. UI thread only.

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/ViewModels/AddTorrentViewModel.h"

namespace Rivulo::Views {

class AddTorrentPageCore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Rivulo::ViewModels::AddTorrentViewModel* viewModel READ ViewModel WRITE SetViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(int fileCount READ FileCount NOTIFY countsChanged)
    Q_PROPERTY(int selectedCount READ SelectedCount NOTIFY countsChanged)

public:
    using QObject::QObject;

    ViewModels::AddTorrentViewModel* ViewModel() const { return viewModel_; }
    void SetViewModel(ViewModels::AddTorrentViewModel* viewModel);
    int FileCount() const;
    int SelectedCount() const;

    // SelectedItems = the files of the Checked nodes; with calcSize also CalcSize.
    Q_INVOKABLE void updateSelection(bool calcSize);
    // SelectedItems = none (leaving the page), with the "SelectedItemsText" notification.
    Q_INVOKABLE void clearSelection();
    // The view model's OnBack, not awaited here; a failure goes to its OnError ("OnBackButton").
    Q_INVOKABLE void onBack();

    Q_INVOKABLE static QVariantMap setupForMode(int mode);
    Q_INVOKABLE static QVariantMap gridLayout(bool narrowView, bool listLayout, bool mobileMode);
    Q_INVOKABLE static QVariantList viewModeMenu(bool mobileMode, int currentMode);
    // The page's key: {action: "SelectAll" | "ClearSelection" | "Start" | "GoBack" | "", handled}.
    Q_INVOKABLE QVariantMap pageKey(int key, int modifiers) const;
    Q_INVOKABLE static bool confirmTextRule(const QString& text);
    Q_INVOKABLE static QString glyph(int codePoint);

signals:
    void viewModelChanged();
    void countsChanged();

private:
    QPointer<ViewModels::AddTorrentViewModel> viewModel_;
};

}  // namespace Rivulo::Views
