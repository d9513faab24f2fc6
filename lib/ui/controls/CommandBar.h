#pragma once

// Command bars. CommandBarCore keeps two lists of commands (items: AppBarButton,
// AppBarToggleButton, AppBarSeparator): the primary ones stand in a row ("PrimaryItemsHost"), the
// secondary ones in the overflow menu that the "MoreButton" part opens ("SecondaryItemsHost"
// inside "OverflowMenu"); `content` sits in the "ContentControl" part. Opening and closing move
// the "LayoutRoot" part to the state "CompactOpenUp" or "CompactClosed" (a bar that opens downward
// redirects the first to "CompactOpenDown"). The plain bar has no overflow of its own:
// `isDynamicOverflowEnabled` is only kept.
//
// Keys: Escape closes an open menu; Left and Right move the focus along the primary commands.
// A command clicked in the menu closes it. CommandBar.qml is the template. UI thread only.

#include <QPointer>
#include <QQmlComponent>
#include <QQmlListProperty>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "lib/ui/controls/TemplatedControl.h"

namespace Orvel::UI::UWP::Controls {

class AppBarSeparator : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppBarSeparatorCore)

public:
    explicit AppBarSeparator(QQuickItem* parent = nullptr) : QQuickItem(parent) {}
};

class CommandBar : public TemplatedControl {
    Q_OBJECT
    QML_NAMED_ELEMENT(CommandBarCore)
    Q_PROPERTY(QQmlListProperty<QQuickItem> primaryCommands READ PrimaryCommandsProperty NOTIFY primaryCommandsChanged)
    Q_PROPERTY(QQmlListProperty<QQuickItem> secondaryCommands READ SecondaryCommandsProperty NOTIFY secondaryCommandsChanged)
    Q_PROPERTY(int primaryCount READ PrimaryCount NOTIFY primaryCommandsChanged)
    Q_PROPERTY(int secondaryCount READ SecondaryCount NOTIFY secondaryCommandsChanged)
    Q_PROPERTY(QQuickItem* content READ Content WRITE SetContent NOTIFY contentChanged)
    Q_PROPERTY(bool isOpen READ IsOpen WRITE SetIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool isDynamicOverflowEnabled READ IsDynamicOverflowEnabled WRITE SetIsDynamicOverflowEnabled NOTIFY isDynamicOverflowEnabledChanged)
    Q_PROPERTY(QQmlComponent* separatorTemplate READ SeparatorTemplate WRITE SetSeparatorTemplate NOTIFY separatorTemplateChanged)
    Q_CLASSINFO("DefaultProperty", "primaryCommands")

public:
    static constexpr const char* MoreButtonPartName = "MoreButton";
    static constexpr const char* ContentControlPartName = "ContentControl";
    static constexpr const char* LayoutRootPartName = "LayoutRoot";
    static constexpr const char* PrimaryHostPartName = "PrimaryItemsHost";
    static constexpr const char* SecondaryHostPartName = "SecondaryItemsHost";
    static constexpr const char* OpenUpStateName = "CompactOpenUp";
    static constexpr const char* ClosedStateName = "CompactClosed";

    explicit CommandBar(QQuickItem* parent = nullptr);

    const std::vector<QQuickItem*>& PrimaryCommands() const { return primary_; }
    const std::vector<QQuickItem*>& SecondaryCommands() const { return secondary_; }
    int PrimaryCount() const { return static_cast<int>(primary_.size()); }
    int SecondaryCount() const { return static_cast<int>(secondary_.size()); }
    void AddPrimaryCommand(QQuickItem* command);
    void AddSecondaryCommand(QQuickItem* command);

    QQuickItem* Content() const { return content_; }
    void SetContent(QQuickItem* value);
    bool IsOpen() const { return isOpen_; }
    void SetIsOpen(bool value);
    bool IsDynamicOverflowEnabled() const { return isDynamicOverflowEnabled_; }
    void SetIsDynamicOverflowEnabled(bool value);
    QQmlComponent* SeparatorTemplate() const { return separatorTemplate_; }
    void SetSeparatorTemplate(QQmlComponent* value);

    QQuickItem* LayoutRoot() const { return layoutRoot_; }

    Q_INVOKABLE void closeMenu() { SetIsOpen(false); }

signals:
    void primaryCommandsChanged();
    void secondaryCommandsChanged();
    void contentChanged();
    void isOpenChanged();
    void isDynamicOverflowEnabledChanged();
    void separatorTemplateChanged();

protected:
    void OnApplyTemplate() override;
    void keyPressEvent(QKeyEvent* event) override;

    // The list edits the overflow makes; each places the command in its host.
    void RemovePrimaryAt(int index);
    void AppendPrimary(QQuickItem* command);
    void InsertSecondaryFront(QQuickItem* command);
    void RemoveSecondaryFront();
    // A new separator made from separatorTemplate (else a bare one), owned by the bar.
    QQuickItem* CreateSeparator();
    // Called when a primary command is added or its width or visibility changes.
    virtual void OnCommandLayoutChanged() {}
    // Places every command in its host, in order.
    void PlaceCommands();

    static double DesiredWidth(const QQuickItem* item);

private:
    static void AppendPrimaryOf(QQmlListProperty<QQuickItem>* list, QQuickItem* item);
    static void AppendSecondaryOf(QQmlListProperty<QQuickItem>* list, QQuickItem* item);
    static qsizetype CountPrimaryOf(QQmlListProperty<QQuickItem>* list);
    static qsizetype CountSecondaryOf(QQmlListProperty<QQuickItem>* list);
    static QQuickItem* AtPrimaryOf(QQmlListProperty<QQuickItem>* list, qsizetype index);
    static QQuickItem* AtSecondaryOf(QQmlListProperty<QQuickItem>* list, qsizetype index);
    QQmlListProperty<QQuickItem> PrimaryCommandsProperty();
    QQmlListProperty<QQuickItem> SecondaryCommandsProperty();
    void Watch(QQuickItem* command);
    void PlaceSecondary(QQuickItem* command);
    void MoveFocus(int step);

    std::vector<QQuickItem*> primary_;
    std::vector<QQuickItem*> secondary_;
    QPointer<QQuickItem> content_;
    bool isOpen_ = false;
    bool isDynamicOverflowEnabled_ = true;
    QPointer<QQmlComponent> separatorTemplate_;
    QPointer<QQuickItem> layoutRoot_;
    QPointer<QQuickItem> primaryHost_;
    QPointer<QQuickItem> secondaryHost_;
    QPointer<QQuickItem> contentHost_;
};

}  // namespace Orvel::UI::UWP::Controls
