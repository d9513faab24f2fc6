#pragma once

// A small light-dismiss popup next to a selection: a message ("text"), an optional one-line input
// ("input") and command buttons ("HorizontalCommands", or "VerticalCommands" in the Snapped window
// state). ShowForSelectionAsync(selection) opens it and gives a task that completes, once the popup
// has closed and the chosen command's Invoked has run, with that command: a button's, the default
// one for Enter in the input, or null for a light dismiss. It stays 5 pixels inside the window and
// above the on-screen keyboard (InputPane). Asking again while it is shown fails with
// InvalidOperationException (its one popup holds one task). UI thread only.

#include <QPointer>
#include <QQmlListProperty>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lib/utils/ui/VisualStates.h"
#include "platform/core/Task.h"

namespace Orvel::UI::Controls {

class UICommand : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString label MEMBER Label NOTIFY changed)
    Q_PROPERTY(QVariant commandId MEMBER Id NOTIFY changed)  // "id" is taken in QML

public:
    explicit UICommand(QObject* parent = nullptr) : QObject(parent) {}
    UICommand(QString label, QVariant id, std::function<void(UICommand&)> invoked, QObject* parent = nullptr)
        : QObject(parent), Label(std::move(label)), Id(std::move(id)), Invoked(std::move(invoked)) {}

    QString Label;
    QVariant Id;
    std::function<void(UICommand&)> Invoked;

signals:
    void changed();
    void invoked();
};

// Where the dialog goes (window coordinates): centred above the selection, 5 pixels inside the
// window's sides; without room above, centred on a selection at least as tall, else below it.
// extra: the height of the vertical commands, which the above-position counts in.
QPointF PlaceAppBarDialog(const QRectF& selection, QSizeF dialog, double extra, QSizeF window);
// The top while the keyboard of that height is shown (unchanged when the dialog is clear of it).
double AppBarDialogTopOverKeyboard(double top, double dialogHeight, double windowHeight, double keyboardHeight);
// The top once the keyboard hides: above the selection, or below it without room.
double AppBarDialogTopWithoutKeyboard(const QRectF& selection, double dialogHeight);

class AppBarDialog : public Orvel::UI::VisualStateSwitcher {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppBarDialogCore)
    Q_PROPERTY(QString text MEMBER Text NOTIFY contentChanged)
    Q_PROPERTY(QString inputText READ InputText WRITE SetInputText NOTIFY contentChanged)
    Q_PROPERTY(bool isInputVisible MEMBER IsInputVisible NOTIFY contentChanged)
    Q_PROPERTY(int defaultCommandIndex MEMBER DefaultCommandIndex NOTIFY contentChanged)
    Q_PROPERTY(QQmlListProperty<Orvel::UI::Controls::UICommand> commands READ CommandsProperty NOTIFY commandsChanged)
    Q_PROPERTY(bool isSnapped READ IsSnapped NOTIFY layoutChanged)

public:
    static constexpr int Offset = 5;

    explicit AppBarDialog(QQuickItem* parent = nullptr);
    ~AppBarDialog() override;

    QString Text;
    bool IsInputVisible = false;
    int DefaultCommandIndex = 0;
    QString InputText() const;
    void SetInputText(const QString& value);

    const std::vector<UICommand*>& Commands() const { return commands_; }
    void AddCommand(UICommand* command);
    bool IsSnapped() const;
    bool IsShown() const { return shown_; }
    QObject* Popup() const { return popup_; }

    Rivulo::Platform::Task<UICommand*> ShowForSelectionAsync(QRectF selection);
    Q_INVOKABLE void choose(Orvel::UI::Controls::UICommand* command);
    // Closes the popup as a light dismiss would.
    Q_INVOKABLE void dismiss();

signals:
    void contentChanged();
    void commandsChanged();
    void layoutChanged();

protected:
    void componentComplete() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private slots:
    void onOpened();
    void onClosed();

private:
    QQmlListProperty<UICommand> CommandsProperty();
    static void AppendOf(QQmlListProperty<UICommand>* list, UICommand* command);
    static qsizetype CountOf(QQmlListProperty<UICommand>* list);
    static UICommand* AtOf(QQmlListProperty<UICommand>* list, qsizetype index);
    QQuickItem* Part(const char* name) const;
    void Place();
    void PlaceFocus();
    void OnKeyboardChanged();
    QSizeF WindowSize() const;
    void SetTop(double top);
    double Top() const;

    std::vector<UICommand*> commands_;
    QString inputText_;
    QRectF selection_;
    QPointer<UICommand> selected_;
    QPointer<QObject> popup_;
    QPointer<QQuickItem> host_;
    std::shared_ptr<Orvel::UI::InputPane> pane_;
    QMetaObject::Connection paneConnection_;
    std::optional<Rivulo::Platform::TaskCompletionSource<UICommand*>> completion_;
    bool shown_ = false;
};

}  // namespace Orvel::UI::Controls
