#pragma once

// An in-place editor: a text field ("EditText") with a confirm and a cancel button. The owner sets
// `confirmText` and an optional rule; Enter or the confirm button raise TextConfirmed when the rule
// accepts the text (or there is none) and TextDenied otherwise, the text staying as typed; Escape or
// the cancel button raise TextCanceled with the text as typed and then show `confirmText` again.
// The control never changes `confirmText` itself; setting it replaces the edited text.
//
// The rule is a C++ predicate (ConfirmRule) or, from markup, a function (`confirmRule`); the C++
// one wins when both are set. ConfirmTextBox.qml is the template. UI thread only.

#include <QColor>
#include <QJSValue>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "lib/ui/controls/TemplatedControl.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Controls {

struct ConfirmTextEventArgs {
    QString Text;
};

class ConfirmTextBox : public TemplatedControl {
    Q_OBJECT
    QML_NAMED_ELEMENT(ConfirmTextBoxCore)
    Q_PROPERTY(QString confirmText READ ConfirmText WRITE SetConfirmText NOTIFY confirmTextChanged)
    Q_PROPERTY(QJSValue confirmRule READ ConfirmRuleFunction WRITE SetConfirmRuleFunction NOTIFY confirmRuleChanged)
    Q_PROPERTY(QColor confirmBackground MEMBER confirmBackground_ NOTIFY looksChanged)
    Q_PROPERTY(QString confirmTooltip MEMBER confirmTooltip_ NOTIFY looksChanged)
    Q_PROPERTY(QColor cancelBackground MEMBER cancelBackground_ NOTIFY looksChanged)
    Q_PROPERTY(QString cancelTooltip MEMBER cancelTooltip_ NOTIFY looksChanged)
    Q_PROPERTY(int buttonWidth MEMBER buttonWidth_ NOTIFY looksChanged)

public:
    explicit ConfirmTextBox(QQuickItem* parent = nullptr);

    QString ConfirmText() const { return confirmText_; }
    void SetConfirmText(const QString& value);
    std::function<bool(const QString&)> ConfirmRule;
    QJSValue ConfirmRuleFunction() const { return ruleFunction_; }
    void SetConfirmRuleFunction(const QJSValue& value);

    // The text field's text now.
    QString EditText() const;

    Q_INVOKABLE void activate() { Activate(); }
    Q_INVOKABLE void selectAll() { SelectAll(); }
    Q_INVOKABLE void resetEditText() { ResetEditText(); }
    Q_INVOKABLE void selectUntilLastCharacter(const QString& lastChar);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();
    void Activate();
    void SelectAll() { Activate(); }
    void ResetEditText();
    void SelectUntilLastCharacter(QChar lastChar);

    Orvel::Utils::Event<ConfirmTextBox, ConfirmTextEventArgs> TextConfirmed;
    Orvel::Utils::Event<ConfirmTextBox, ConfirmTextEventArgs> TextDenied;
    Orvel::Utils::Event<ConfirmTextBox, ConfirmTextEventArgs> TextCanceled;

signals:
    void confirmTextChanged();
    void confirmRuleChanged();
    void looksChanged();
    void textConfirmed(const QString& text);
    void textDenied(const QString& text);
    void textCanceled(const QString& text);

protected:
    void OnApplyTemplate() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Accepts(const QString& text);
    void SetEditText(const QString& text);

    QString confirmText_;
    QJSValue ruleFunction_;
    QColor confirmBackground_{Qt::transparent};
    QString confirmTooltip_;
    QColor cancelBackground_{Qt::transparent};
    QString cancelTooltip_;
    int buttonWidth_ = 64;
    QPointer<QQuickItem> editText_;
};

}  // namespace Orvel::UI::UWP::Controls
