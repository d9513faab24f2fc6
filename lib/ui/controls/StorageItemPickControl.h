#pragma once

// A file or folder location chooser: the chosen path on a pick button, or DefaultContent while none
// is chosen; once a path is set, a modify and a reset button side by side form one split button
// whose outer corners follow the control's cornerRadius. The control opens no picker and stores
// nothing: the pick and modify buttons raise PickClick, the reset button ResetClick, and the owner
// sets storageItemPath after its own picking. StorageItemPickControl.qml is the template.
//
// Parts (each may be missing): "PickStorageItemButton", "ResetStorageItemButton",
// "ModifyStorageItemButton"; a button's `clicked()` is hooked, and the split buttons get their
// per-corner radius in their own `cornerRadius` property. State groups: "CommonStates" ("Normal",
// "PointerOver", "Disabled"; a touch contact never counts as over) and "StorageStates" ("Default"
// for a null or empty path, "Picked"). UI thread only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/TemplatedControl.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Controls {

// Radii of the four corners, clockwise from the top left.
struct CornerRadius {
    Q_GADGET
    QML_VALUE_TYPE(cornerRadius)
    Q_PROPERTY(double topLeft MEMBER TopLeft)
    Q_PROPERTY(double topRight MEMBER TopRight)
    Q_PROPERTY(double bottomRight MEMBER BottomRight)
    Q_PROPERTY(double bottomLeft MEMBER BottomLeft)

public:
    double TopLeft = 0;
    double TopRight = 0;
    double BottomRight = 0;
    double BottomLeft = 0;

    bool operator==(const CornerRadius&) const = default;
};

// The split buttons' corners for a control's radius: reset keeps the right side, modify the left.
CornerRadius ResetButtonCorners(const CornerRadius& control);
CornerRadius ModifyButtonCorners(const CornerRadius& control);

struct StorageItemClickEventArgs {};

class StorageItemPickControl : public TemplatedControl {
    Q_OBJECT
    QML_NAMED_ELEMENT(StorageItemPickControlCore)
    Q_PROPERTY(QVariant resetContent MEMBER resetContent_ NOTIFY resetContentChanged)
    Q_PROPERTY(QVariant defaultContent MEMBER defaultContent_ NOTIFY defaultContentChanged)
    Q_PROPERTY(QString storageItemPath READ StorageItemPath WRITE SetStorageItemPath NOTIFY storageItemPathChanged)
    Q_PROPERTY(QString resetToolTip MEMBER resetToolTip_ NOTIFY resetToolTipChanged)
    Q_PROPERTY(QString defaultToolTip MEMBER defaultToolTip_ NOTIFY defaultToolTipChanged)
    Q_PROPERTY(QString modifyToolTip MEMBER modifyToolTip_ NOTIFY modifyToolTipChanged)
    Q_PROPERTY(QObject* pickCommand READ PickCommand WRITE SetPickCommand NOTIFY pickCommandChanged)
    Q_PROPERTY(QObject* resetCommand READ ResetCommand WRITE SetResetCommand NOTIFY resetCommandChanged)
    Q_PROPERTY(Orvel::UI::UWP::Controls::CornerRadius cornerRadius READ GetCornerRadius WRITE SetCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(QQuickItem* pickStorageItemButton READ PickStorageItemButton WRITE SetPickStorageItemButton NOTIFY buttonsChanged)
    Q_PROPERTY(QQuickItem* modifyStorageItemButton READ ModifyStorageItemButton WRITE SetModifyStorageItemButton NOTIFY buttonsChanged)
    Q_PROPERTY(QQuickItem* resetStorageItemButton READ ResetStorageItemButton WRITE SetResetStorageItemButton NOTIFY buttonsChanged)
    Q_PROPERTY(QQuickItem* rootGrid READ RootGrid WRITE SetRootGrid NOTIFY rootGridChanged)
    Q_PROPERTY(bool isPointerOver READ IsPointerOver NOTIFY isPointerOverChanged)

public:
    static constexpr const char* PickButtonName = "PickStorageItemButton";
    static constexpr const char* ResetButtonName = "ResetStorageItemButton";
    static constexpr const char* ModifyButtonName = "ModifyStorageItemButton";

    explicit StorageItemPickControl(QQuickItem* parent = nullptr);

    QString StorageItemPath() const { return storageItemPath_; }
    void SetStorageItemPath(const QString& path);
    CornerRadius GetCornerRadius() const { return cornerRadius_; }
    void SetCornerRadius(const CornerRadius& radius);
    bool IsPointerOver() const { return isPointerOver_; }
    QObject* PickCommand() const { return pickCommand_; }
    void SetPickCommand(QObject* command) { SetChecked(pickCommand_, command, &StorageItemPickControl::pickCommandChanged); }
    QObject* ResetCommand() const { return resetCommand_; }
    void SetResetCommand(QObject* command) { SetChecked(resetCommand_, command, &StorageItemPickControl::resetCommandChanged); }
    QQuickItem* RootGrid() const { return rootGrid_; }
    void SetRootGrid(QQuickItem* item) { SetChecked(rootGrid_, item, &StorageItemPickControl::rootGridChanged); }

    QQuickItem* PickStorageItemButton() const { return pickButton_; }
    void SetPickStorageItemButton(QQuickItem* button);
    QQuickItem* ModifyStorageItemButton() const { return modifyButton_; }
    void SetModifyStorageItemButton(QQuickItem* button);
    QQuickItem* ResetStorageItemButton() const { return resetButton_; }
    void SetResetStorageItemButton(QQuickItem* button);

    Orvel::Utils::Event<StorageItemPickControl, StorageItemClickEventArgs> PickClick;
    Orvel::Utils::Event<StorageItemPickControl, StorageItemClickEventArgs> ResetClick;

    Q_INVOKABLE void onPickClick();
    Q_INVOKABLE void onResetClick();

signals:
    void resetContentChanged();
    void defaultContentChanged();
    void storageItemPathChanged();
    void resetToolTipChanged();
    void defaultToolTipChanged();
    void modifyToolTipChanged();
    void pickCommandChanged();
    void resetCommandChanged();
    void cornerRadiusChanged();
    void buttonsChanged();
    void rootGridChanged();
    void isPointerOverChanged();
    void pickClick();
    void resetClick();

protected:
    void OnApplyTemplate() override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    template <typename T>
    void SetChecked(QPointer<T>& slot, T* value, void (StorageItemPickControl::*changed)()) {
        if (slot != value) {
            slot = value;
            emit(this->*changed)();
        }
    }
    void HookButton(QPointer<QQuickItem>& slot, QMetaObject::Connection& hook, QQuickItem* button, const char* handler);
    void SetPointerOver(bool over);
    void UpdateCornerRadius();
    void UpdateCommonStates(bool useTransitions);
    void UpdateStorageItemStates(bool useTransitions);
    void UpdateStates(bool useTransitions);

    QVariant resetContent_;
    QVariant defaultContent_;
    QString storageItemPath_;
    QString resetToolTip_;
    QString defaultToolTip_;
    QString modifyToolTip_;
    QPointer<QObject> pickCommand_;
    QPointer<QObject> resetCommand_;
    CornerRadius cornerRadius_;
    QPointer<QQuickItem> pickButton_;
    QPointer<QQuickItem> modifyButton_;
    QPointer<QQuickItem> resetButton_;
    QMetaObject::Connection pickHook_;
    QMetaObject::Connection modifyHook_;
    QMetaObject::Connection resetHook_;
    QPointer<QQuickItem> rootGrid_;
    bool isPointerOver_ = false;
    QPointer<QQuickWindow> watchedWindow_;
    bool lastInputWasTouch_ = false;
};

}  // namespace Orvel::UI::UWP::Controls
