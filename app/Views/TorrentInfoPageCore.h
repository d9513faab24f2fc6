#pragma once

// What the torrent info page (TorrentInfoPage.qml holds one as `core`) does with its view model
// beyond bindings: the tree's check marks as the model's selection, its menus built afresh from
// the rule tables (app/Views/Rules/InfoMenuRules.h) with the view model's state each time one
// opens, the menu entries that act on a clicked node or file, and the drag of downloaded files out
// of the page.
//
// A "node" is a tree node (the hierarchy's QVariant) or a row of the flat list (its FileItem).
// A node is checked when its toggle is Checked (tree) or its file is selected (list). An entry
// opened on a checked node acts on the selection; on another one the page first clears the
// selection, then the entry acts on that node alone.
//
// The drag offers local file: URLs of the completely downloaded files only (and a format of ours
// naming the brand, so that our own drop targets can refuse it); the URLs are made when a drop
// target asks for them. UI thread only.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/ViewModels/TorrentInfoViewModel.h"

namespace Rivulo::Views {

class TorrentInfoPageCore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Rivulo::ViewModels::TorrentInfoViewModel* viewModel READ ViewModel WRITE SetViewModel NOTIFY viewModelChanged)

public:
    using FilePtr = ViewModels::TorrentInfoViewModel::FilePtr;
    using QObject::QObject;

    ViewModels::TorrentInfoViewModel* ViewModel() const { return viewModel_; }
    void SetViewModel(ViewModels::TorrentInfoViewModel* viewModel);

    // SelectedItems = the files of the tree's Checked nodes, in tree order (folders skipped); then,
    // a first selection turns the selection mode on and an emptied one turns it off.
    Q_INVOKABLE void updateSelection();
    // The file of a node (none for a folder), and whether the node is checked.
    Q_INVOKABLE QObject* fileOf(const QVariant& node) const;
    Q_INVOKABLE bool isChecked(const QVariant& node) const;

    // Menus: ViewRules' menu lists; the page menu is empty while the peers are shown.
    Q_INVOKABLE QVariantList pageMenu(bool mobileMode) const;
    Q_INVOKABLE QVariantList itemMenu(const QVariant& node) const;
    Q_INVOKABLE QVariantList priorityMenu() const;
    Q_INVOKABLE QVariantList layoutMenu(bool mobileMode) const;

    // Entries on a node (after the page cleared the selection for an unchecked one): the node's
    // files, or the selection when `node` is null. Priorities are applied without the save.
    Q_INVOKABLE void setItemPriority(const QVariant& node, int priority);
    // The command bar's: the selection, saved.
    Q_INVOKABLE void setPriority(int priority);
    // A file: viewed in the app's viewer when it can be, else launched when complete; a folder:
    // its first file viewed (nothing for none).
    Q_INVOKABLE void view(const QVariant& node);
    Q_INVOKABLE void openWith(const QVariant& node);
    Q_INVOKABLE void openFolder(const QVariant& node);

    // The side list's row of the torrent shown, -1 when it is not listed.
    Q_INVOKABLE int shownTorrentIndex() const;

    // Drags the node's completely downloaded files (the selection's when the node is checked) from
    // `source`; false, and no drag, when none is complete.
    Q_INVOKABLE bool startDrag(QQuickItem* source, const QVariant& node);
    // The files a drag of that node offers (their paths), as startDrag takes them.
    std::vector<std::filesystem::path> DragFiles(const QVariant& node) const;
    static constexpr const char* OwnDragFormat = "application/x-rivulo-drag";

signals:
    void viewModelChanged();

private:
    FilePtr FileOf(const QVariant& node) const;
    std::vector<FilePtr> FilesOf(const QVariant& node) const;
    void Report(std::exception_ptr error, const char* operation) const;

    QPointer<ViewModels::TorrentInfoViewModel> viewModel_;
};

}  // namespace Rivulo::Views
