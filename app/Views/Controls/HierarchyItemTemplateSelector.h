#pragma once

// The file grid's template choice (HierarchyGridView.qml): a node of a torrent's file tree takes
// the file template when it carries a FileItem, the folder template otherwise; and the file item
// itself, for the templates' texts. QML: a singleton, HierarchyItemTemplateSelector.selectTemplateCore
// (item) with the model's "item" role. UI thread only.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace Rivulo::Views {

class HierarchyItemTemplateSelector : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // "FileTemplate" or "FolderTemplate" (also for anything that is not a file tree node).
    Q_INVOKABLE static QString selectTemplateCore(const QVariant& item);
    // The node's FileItem (owned by the tree), or null for a folder.
    Q_INVOKABLE static QObject* fileItem(const QVariant& item);
};

}  // namespace Rivulo::Views
