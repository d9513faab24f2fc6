/*
 * Connects a template's text field to a confirm or cancel decision. Key presses in the field pass
 * through the event filter to confirm or cancel, which read the text and report it first through
 * the C++ event and then through the Qt signal. Until the template supplies the field, text reads
 * as empty and writes to the field do nothing; confirmText_ holds the value until then.
 */
#include "lib/ui/controls/ConfirmTextBox.h"

#include <QKeyEvent>

namespace Orvel::UI::UWP::Controls {

ConfirmTextBox::ConfirmTextBox(QQuickItem* parent) : TemplatedControl(parent) {
    setFlag(ItemIsFocusScope, true);
}

void ConfirmTextBox::SetConfirmText(const QString& value) {
    // Setting the same value again leaves typed text alone; ResetEditText is the way to discard
    // it.
    if (confirmText_ == value) {
        return;
    }
    confirmText_ = value;
    if (editText_ != nullptr) {
        SetEditText(value);
    }
    emit confirmTextChanged();
}

void ConfirmTextBox::SetConfirmRuleFunction(const QJSValue& value) {
    ruleFunction_ = value;
    emit confirmRuleChanged();
}

void ConfirmTextBox::OnApplyTemplate() {
    editText_ = GetTemplateChild<QQuickItem>(QStringLiteral("EditText"));
    if (editText_ != nullptr) {
        // The filter sees Enter and Escape before the field handles them itself.
        editText_->installEventFilter(this);
        SetEditText(confirmText_);
    }
}

QString ConfirmTextBox::EditText() const {
    return editText_ != nullptr ? editText_->property("text").toString() : QString();
}

void ConfirmTextBox::SetEditText(const QString& text) {
    if (editText_ != nullptr) {
        editText_->setProperty("text", text);
    }
}

bool ConfirmTextBox::Accepts(const QString& text) {
    if (ConfirmRule) {
        return ConfirmRule(text);
    }
    // The result is converted by JavaScript truth rules, so a function that returns nothing denies
    // the text. A value that is not callable counts as no rule.
    if (ruleFunction_.isCallable()) {
        return ruleFunction_.call({QJSValue(text)}).toBool();
    }
    return true;
}

void ConfirmTextBox::confirm() {
    // Read once, so the rule, the event and the signal get the same text even if a handler edits
    // the field.
    const QString text = EditText();
    if (Accepts(text)) {
        TextConfirmed.Raise(*this, {text});
        emit textConfirmed(text);
    } else {
        TextDenied.Raise(*this, {text});
        emit textDenied(text);
    }
}

void ConfirmTextBox::cancel() {
    const QString text = EditText();
    TextCanceled.Raise(*this, {text});
    emit textCanceled(text);
    // Comes after the handlers, so a confirmText set by one of them is what the field shows.
    SetEditText(confirmText_);
}

bool ConfirmTextBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editText_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            confirm();
            // Returning true keeps the key from the field; other keys pass on.
            return true;
        }
        if (key == Qt::Key_Escape) {
            cancel();
            return true;
        }
    }
    return TemplatedControl::eventFilter(watched, event);
}

void ConfirmTextBox::Activate() {
    if (editText_ != nullptr) {
        editText_->forceActiveFocus(Qt::OtherFocusReason);
        // Called by name because the field is held as a plain QQuickItem.
        QMetaObject::invokeMethod(editText_, "selectAll");
    }
}

// Unlike cancel, raises no event and takes the focus.
void ConfirmTextBox::ResetEditText() {
    if (editText_ != nullptr) {
        editText_->forceActiveFocus(Qt::OtherFocusReason);
        SetEditText(confirmText_);
    }
}

void ConfirmTextBox::selectUntilLastCharacter(const QString& lastChar) {
    if (!lastChar.isEmpty()) {
        SelectUntilLastCharacter(lastChar.front());
    }
}

// Selects the text before the last match: for "photo.tar.gz" and a dot, the index is 9 and
// "photo.tar" is selected. A match at index 0 selects nothing; no match selects everything.
void ConfirmTextBox::SelectUntilLastCharacter(QChar lastChar) {
    if (editText_ == nullptr) {
        return;
    }
    editText_->forceActiveFocus(Qt::OtherFocusReason);
    const int at = EditText().lastIndexOf(lastChar);
    if (at >= 0) {
        QMetaObject::invokeMethod(editText_, "select", Q_ARG(int, 0), Q_ARG(int, at));
    } else {
        QMetaObject::invokeMethod(editText_, "selectAll");
    }
}

}  // namespace Orvel::UI::UWP::Controls
