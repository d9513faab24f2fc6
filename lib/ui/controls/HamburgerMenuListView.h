#pragma once

// The navigation list of a split view's pane (HamburgerMenuListView.qml is the view: a ListView
// holding one of these as `core`). Single selection, item clicks on. An entry is invoked by a click
// or by Enter or Space on it: it alone is marked selected, itemInvoked(container) is raised once
// (null for a key on something that is not an entry, which clears the mark), and an open overlay
// pane (Overlay, CompactOverlay) closes with the focus on the entry. Before a split view is found
// the pane steps are skipped. Up and Down move the focus between entries; Tab moves down and, on the
// last entry, leaves the list along the tab chain (Shift+Tab: up, leaving from the first).
//
// The split view is the first SplitViewHost among the list's ancestors, looked up when the list is
// complete and whenever its window changes. panelWidth is the width the entries take: the compact
// pane length while the pane is closed in a compact mode, else the list's width. UI thread only.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/SplitViewHost.h"

namespace Orvel::UI::UWP::Controls {

class HamburgerMenuListView : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(HamburgerMenuListViewCore)
    Q_PROPERTY(QQuickItem* view READ View WRITE SetView NOTIFY viewChanged)
    Q_PROPERTY(double panelWidth READ PanelWidth NOTIFY panelWidthChanged)
    Q_PROPERTY(QQuickItem* splitView READ SplitView NOTIFY viewChanged)

public:
    explicit HamburgerMenuListView(QObject* parent = nullptr);

    QQuickItem* View() const { return view_; }
    void SetView(QQuickItem* view);
    SplitViewHost* SplitView() const { return split_; }
    double PanelWidth() const;

    Q_INVOKABLE void SetSelectedItem(QQuickItem* container);
    Q_INVOKABLE void InvokeItem(QQuickItem* element);
    // A key on the list or one of its entries; true when it was handled here.
    Q_INVOKABLE bool KeyDown(int key, int modifiers);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void viewChanged();
    void panelWidthChanged();
    void itemInvoked(QQuickItem* container);

private:
    ListViewBase* Base() const;
    QQuickItem* EntryOf(QQuickItem* item) const;
    void FindSplitView();
    void FocusEntry(int row);

    QPointer<QQuickItem> view_;
    QPointer<SplitViewHost> split_;
    bool complete_ = false;
};

}  // namespace Orvel::UI::UWP::Controls
