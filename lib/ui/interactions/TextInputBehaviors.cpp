/*
 * Handles keys and pasted text for text boxes, working by property and method name because the box
 * classes are not public. Two of the behaviours install themselves as event filters and so see a
 * key press before the box does; they translate it to a virtual key code, let a rule function
 * decide, and return true to keep it from the box. The digit filter first offers the paste
 * shortcut to OnPasteKey, which its text-box subclass overrides. The auto-paste behaviour uses no
 * filter and acts when the box gains focus.
 */
#include "lib/ui/interactions/TextInputBehaviors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaType>
#include <QMimeData>
#include <QUrl>

#include "lib/ui/interactions/TextInputKeys.h"
#include "lib/utils/uwp/Helper.h"

namespace Orvel::UI::UWP::Interactions {

namespace {

// A TextInput (TextField) or TextEdit (TextArea), by class name: their headers are not public.
bool IsTextBox(const QObject* object) {
    return object != nullptr && (object->inherits("QQuickTextInput") || object->inherits("QQuickTextEdit"));
}

const QMetaObject* TextInputType() {
    // TextInput's class has no public header: its meta-object comes from its registered type.
    const QMetaObject* type = QMetaType::fromName("QQuickTextInput*").metaObject();
    // An unregistered type name has no meta-object. Any item can then be attached, so the class
    // test in OnPasteKey still matters.
    return type != nullptr ? type : &QQuickItem::staticMetaObject;
}

// The clipboard's text as a web link: one http or https URL and nothing else.
std::optional<QString> WebLinkOf(const QMimeData& data) {
    QString text;
    // A single URL entry wins over the text. With two or more URLs the text is tried instead,
    // trimmed so that a trailing newline does not disqualify a link.
    if (data.hasUrls() && data.urls().size() == 1) {
        text = data.urls().front().toString();
    } else if (data.hasText()) {
        text = data.text().trimmed();
    }
    if (text.isEmpty() || text.contains(QChar(' ')) || text.contains(QChar('\n'))) {
        return std::nullopt;
    }
    // Strict mode rejects malformed input instead of repairing it. A bare word still parses, as a
    // relative URL without a host, which is why the host is tested too.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "http" && url.scheme() != "https")) {
        return std::nullopt;
    }
    return url.toString();
}

}  // namespace

void DigitInputBehavior::OnAttached() { AssociatedObject()->installEventFilter(this); }

void DigitInputBehavior::OnDetaching() {
    // An object in destruction drops its filters by itself and should not be called any more.
    if (!IsAssociatedObjectDestroying()) {
        AssociatedObject()->removeEventFilter(this);
    }
}

bool DigitInputBehavior::eventFilter(QObject* watched, QEvent* event) {
    if (watched != AssociatedObject() || event->type() != QEvent::KeyPress) {
        return Behavior::eventFilter(watched, event);
    }
    auto& key = static_cast<QKeyEvent&>(*event);
    // Paste is tried before the digit rule, which gets the same key press only if OnPasteKey
    // declines it.
    if (key.matches(QKeySequence::Paste) && OnPasteKey(key)) {
        return true;
    }
    const Qt::KeyboardModifiers modifiers = key.modifiers();
    const int vk = VirtualKeyOf(key.key(), modifiers);
    // Qt gives keypad digits only while NumLock is on.
    if (IsDigitInputKeySwallowed(vk, modifiers & Qt::ShiftModifier, modifiers & Qt::ControlModifier,
                                 modifiers & Qt::AltModifier, true)) {
        key.accept();
        return true;
    }
    return false;
}

const QMetaObject* DigitInputTextBoxBehavior::AssociatedType() const { return TextInputType(); }

bool DigitInputTextBoxBehavior::OnPasteKey(QKeyEvent& event) {
    if (!IsTextBox(AssociatedObject())) {
        return false;
    }
    event.accept();  // the box never pastes by itself
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // From here on the answer is true even when nothing is pasted, since false would pass the key
    // on towards the box's own paste.
    if (data == nullptr || !data->hasText()) {
        return true;
    }
    const QString text = data->text();
    // Text that fails the test is dropped whole; its acceptable characters are not picked out.
    if (IsTextCorrect(text)) {
        Paste(text);
    }
    return true;
}

void DigitInputTextBoxBehavior::Paste(const QString& text) {
    QObject* box = AssociatedObject();
    if (box == nullptr) {
        return;
    }
    const QString current = box->property("text").toString();
    const int start = box->property("selectionStart").toInt();
    const int end = box->property("selectionEnd").toInt();
    const int maximum = box->property("maximumLength").toInt();
    std::optional<QString> result = PasteDigits(current, start, end, text, maximum);
    // No result means the paste does not go ahead, and text, selection and cursor stay untouched.
    if (!result) {
        return;
    }
    box->setProperty("text", *result);
    // Set after the text, because the box ignores a position beyond the text it currently holds.
    // The cursor lands behind the pasted part: selection 1 to 3 and two pasted digits give 1 + 2 =
    // 3.
    box->setProperty("cursorPosition", std::min(start, end) + int(text.size()));
}

void EditKeyBehavior::SetCommand(QObject* command) {
    if (command_ == command) {
        return;
    }
    command_ = command;
    emit commandChanged();
}

void EditKeyBehavior::OnAttached() { AssociatedObject()->installEventFilter(this); }

void EditKeyBehavior::OnDetaching() {
    if (!IsAssociatedObjectDestroying()) {
        AssociatedObject()->removeEventFilter(this);
    }
}

bool EditKeyBehavior::eventFilter(QObject* watched, QEvent* event) {
    if (watched != AssociatedObject() || event->type() != QEvent::KeyPress) {
        return Behavior::eventFilter(watched, event);
    }
    auto& key = static_cast<QKeyEvent&>(*event);
    bool handled = false;
    // A key counts as handled only if its action took effect; when the command refuses or the
    // object is no text box, the press goes on to the object.
    switch (EditKeyActionOf(VirtualKeyOf(key.key(), key.modifiers()))) {
        case EditKeyAction::InvokeCommand: handled = InvokeCommand(); break;
        case EditKeyAction::ClearText: handled = ClearText(); break;
        case EditKeyAction::None: break;
    }
    if (handled) {
        key.accept();
    }
    return handled;
}

bool EditKeyBehavior::InvokeCommand() {
    QObject* command = command_;
    if (command == nullptr || AssociatedObject() == nullptr) {
        return false;
    }
    const QVariant parameter = QVariant::fromValue(AssociatedObject());
    bool can = false;
    // The call fails if the command has no CanExecute taking a QVariant, and that is treated like
    // a refusal. The parameter is the associated object itself. Once CanExecute agrees, the key
    // counts as handled whatever becomes of the Execute call.
    if (!QMetaObject::invokeMethod(command, "CanExecute", Q_RETURN_ARG(bool, can), Q_ARG(QVariant, parameter)) ||
        !can) {
        return false;
    }
    QMetaObject::invokeMethod(command, "Execute", Q_ARG(QVariant, parameter));
    return true;
}

bool EditKeyBehavior::ClearText() {
    QObject* box = AssociatedObject();
    if (!IsTextBox(box)) {
        return false;
    }
    box->setProperty("text", QString());
    return true;
}

const QMetaObject* XboxAutoPasteBehavior::AssociatedType() const { return TextInputType(); }

void XboxAutoPasteBehavior::OnAttached() {
    using Orvel::Utils::UWP::DeviceFamilyType;
    using Orvel::Utils::UWP::Helper;
    auto* box = AssociatedAs<QQuickItem>();
    // On other devices no connection is made, and the disconnect in OnDetaching then has nothing
    // to undo.
    if (box == nullptr || Helper::GetDeviceFormFactorType() != DeviceFamilyType::XBox) {
        return;
    }
    // The signal also fires when focus is lost, so the flag is checked. Passing this as the
    // context ends the connection if the behaviour is destroyed first.
    focusConnection_ = connect(box, &QQuickItem::activeFocusChanged, this, [this](bool focused) {
        if (focused) {
            OnGotFocus();
        }
    });
}

void XboxAutoPasteBehavior::OnDetaching() { disconnect(focusConnection_); }

void XboxAutoPasteBehavior::OnGotFocus() {
    QObject* box = AssociatedObject();
    if (box == nullptr) {
        return;
    }
    // Without canReplace_ only an empty box is filled, so text already entered survives a return
    // of focus.
    if (canReplace_ || box->property("text").toString().isEmpty()) {
        Paste();
    }
    // Selected whether or not anything was pasted, so the next typed character replaces the whole
    // content.
    SelectAll();
}

void XboxAutoPasteBehavior::Paste() {
    QObject* box = AssociatedObject();
    if (box == nullptr) {
        return;
    }
    QString result;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data != nullptr) {
        if (textFormat_ && data->hasText()) {
            result = data->text();
        }
        // Checked after plain text, so with both formats on, a link in its parsed form replaces
        // the raw text. With only this one on, ordinary text is not taken.
        if (linkFormat_) {
            if (std::optional<QString> link = WebLinkOf(*data)) {
                result = *link;
            }
        }
    }
    box->setProperty("text", result);
}

void XboxAutoPasteBehavior::SelectAll() {
    if (QObject* box = AssociatedObject()) {
        QMetaObject::invokeMethod(box, "selectAll");
    }
}

}  // namespace Orvel::UI::UWP::Interactions
