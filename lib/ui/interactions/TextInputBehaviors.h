#pragma once

// Behaviours that shape text entry from the keyboard:
// - DigitInputBehavior (any item): lets through digits, navigation keys, Backspace, Delete and Tab
//   (TextInputKeys.h), and swallows every key while Control or Alt is held and every key but Tab
//   while Shift is.
// - DigitInputTextBoxBehavior (a TextInput, TextField): the same, and its paste keys
//   (QKeySequence::Paste) paste the clipboard's text only when it is ASCII digits, over the
//   selection, and only within the box's maximum length. A paste() called from code is not seen.
// - EditKeyBehavior (any item): Enter runs `command` with the item as parameter when it can
//   execute, and the key is then handled. `command` is any object with CanExecute(QVariant) and
//   Execute(QVariant) (RelayCommand).
// - XboxAutoPasteBehavior (a TextInput, TextField): on an Xbox only (Helper::GetDeviceFormFactorType
//   when attached), a box that gets focus while empty, or any box when `canReplaceText`, is filled
//   from the clipboard, then all its text is selected. Plain text counts when
//   `isTextFormatSupported`; a web link (one http or https URL) when `isLinkFormatSupported`, and
//   wins over the text. A clipboard holding neither empties the box.
// The keys are those that reach the item (its own, and those its children leave). UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/interactions/Behavior.h"

class QKeyEvent;

namespace Orvel::UI::UWP::Interactions {

class DigitInputBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit DigitInputBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

protected:
    void OnAttached() override;
    void OnDetaching() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // True when the event was a paste and is handled.
    virtual bool OnPasteKey(QKeyEvent&) { return false; }
};

class DigitInputTextBoxBehavior : public DigitInputBehavior {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit DigitInputTextBoxBehavior(QObject* parent = nullptr) : DigitInputBehavior(parent) {}
    const QMetaObject* AssociatedType() const override;

    // Pastes digit text over the selection (nothing when it would pass the maximum length).
    void Paste(const QString& text);

protected:
    bool OnPasteKey(QKeyEvent& event) override;
};

class EditKeyBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* command READ Command WRITE SetCommand NOTIFY commandChanged)

public:
    explicit EditKeyBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    QObject* Command() const { return command_; }
    void SetCommand(QObject* command);

    bool InvokeCommand();
    // A text box is emptied (true); any other item gives false.
    bool ClearText();

signals:
    void commandChanged();

protected:
    void OnAttached() override;
    void OnDetaching() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QObject> command_;
};

class XboxAutoPasteBehavior : public Behavior {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isTextFormatSupported MEMBER textFormat_ NOTIFY formatsChanged)
    Q_PROPERTY(bool isLinkFormatSupported MEMBER linkFormat_ NOTIFY formatsChanged)
    Q_PROPERTY(bool canReplaceText MEMBER canReplace_ NOTIFY formatsChanged)

public:
    explicit XboxAutoPasteBehavior(QObject* parent = nullptr) : Behavior(parent) {}
    const QMetaObject* AssociatedType() const override;

    void Paste();
    void SelectAll();

signals:
    void formatsChanged();

protected:
    void OnAttached() override;
    void OnDetaching() override;

private:
    void OnGotFocus();

    bool textFormat_ = false;
    bool linkFormat_ = false;
    bool canReplace_ = false;
    QMetaObject::Connection focusConnection_;
};

}  // namespace Orvel::UI::UWP::Interactions
