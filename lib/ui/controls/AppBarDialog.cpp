/*
 * Runs a popup that asks for a command, from opening to result. ShowForSelectionAsync stores the
 * selection, opens the popup and returns a task; the opened signal then places and focuses the
 * dialog, and the closed signal runs the chosen command and completes the task. choose and dismiss
 * only ask the popup to close, so both end in onClosed. The popup is made in componentComplete,
 * which must have run before the first show.
 */
#include "lib/ui/controls/AppBarDialog.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>

#include <algorithm>

#include "lib/ui/controls/PopupControl.h"
#include "lib/ui/controls/TemplatedControl.h"
#include "lib/utils/Exceptions.h"

namespace Orvel::UI::Controls {

using Orvel::UI::UWP::Controls::FindTemplatePart;

// For a 50x20 selection at (100, 200) and a 200x80 dialog with no extra, x is 100 + (50 - 200) / 2
// = 25 and y is 200 - 80 - 5 = 115. With the selection at y = 40 the result would be -45, so the
// dialog goes below it, at 40 + 20 + 5 = 65.
QPointF PlaceAppBarDialog(const QRectF& selection, QSizeF dialog, double extra, QSizeF window) {
    const double offset = AppBarDialog::Offset;
    double x = selection.x() + (selection.width() - dialog.width()) / 2;
    double y = selection.y() - dialog.height() - offset + extra;
    if (x < offset) {
        x = offset;
    } else if (x + dialog.width() + offset > window.width()) {
        x = window.width() - dialog.width() - offset;
    }
    if (y < 0) {
        y = selection.height() >= dialog.height() ? selection.y() + (selection.height() - dialog.height()) / 2 + offset
                                                  : selection.y() + selection.height() + offset;
    }
    return {x, y};
}

double AppBarDialogTopOverKeyboard(double top, double dialogHeight, double windowHeight, double keyboardHeight) {
    // With a window of 600, a keyboard of 250 and a dialog of 80 at top 300, the bottom with its
    // margin is 385, past the free 350, so the top becomes 350 - 80 - 5 = 265.
    if (dialogHeight + top + AppBarDialog::Offset > windowHeight - keyboardHeight) {
        return windowHeight - keyboardHeight - dialogHeight - AppBarDialog::Offset;
    }
    return top;
}

double AppBarDialogTopWithoutKeyboard(const QRectF& selection, double dialogHeight) {
    const double y = selection.y() - dialogHeight - AppBarDialog::Offset;
    return y < 0 ? selection.y() + selection.height() + AppBarDialog::Offset : y;
}

AppBarDialog::AppBarDialog(QQuickItem* parent) : VisualStateSwitcher(parent) {
    setAcceptedMouseButtons(Qt::RightButton);
    setFlag(ItemIsFocusScope, true);
    // isSnapped is computed from the window state, so its bindings need this signal to read it
    // again.
    connect(Helper(), &Orvel::UI::VisualStateHelper::stateChanged, this, &AppBarDialog::layoutChanged);
}

AppBarDialog::~AppBarDialog() {
    if (paneConnection_) {
        disconnect(paneConnection_);
    }
    // The signals are cut first, so that deleting the popup cannot call slots of a dialog already
    // being destroyed.
    if (popup_ != nullptr) {
        disconnect(popup_, nullptr, this, nullptr);
        setParentItem(nullptr);
        delete popup_;
    }
}

// The input part holds what the user has typed, so it wins; the stored text serves while there is
// no such part.
QString AppBarDialog::InputText() const {
    if (QQuickItem* input = Part("input")) {
        return input->property("text").toString();
    }
    return inputText_;
}

void AppBarDialog::SetInputText(const QString& value) {
    inputText_ = value;
    if (QQuickItem* input = Part("input")) {
        input->setProperty("text", value);
    }
    emit contentChanged();
}

// Nulls are dropped, so a null from AtOf means an index out of range. The list keeps plain
// pointers and deletes none of them.
void AppBarDialog::AddCommand(UICommand* command) {
    if (command != nullptr) {
        commands_.push_back(command);
        emit commandsChanged();
    }
}

bool AppBarDialog::IsSnapped() const {
    const auto state = GetCurrentWindowState();
    return state && state->State == "Snapped";
}

// Parts are looked up at each use and may be null, so callers test the result.
QQuickItem* AppBarDialog::Part(const char* name) const {
    return FindTemplatePart<QQuickItem>(const_cast<AppBarDialog*>(this), QString::fromLatin1(name));
}

void AppBarDialog::componentComplete() {
    VisualStateSwitcher::componentComplete();
    // The parent from markup is noted before the popup is made; showing and WindowSize later reach
    // the window through it.
    host_ = parentItem();
    if (QQuickItem* input = Part("input")) {
        input->setProperty("text", inputText_);
        // The filter sees Enter before the input does.
        input->installEventFilter(this);
    }
    popup_ = Orvel::UI::UWP::Controls::CreatePopupFor(this);
    if (popup_ != nullptr) {
        connect(popup_, SIGNAL(opened()), this, SLOT(onOpened()));
        connect(popup_, SIGNAL(closed()), this, SLOT(onClosed()));
    }
}

// Both refusals come before any state is changed, so a second call leaves the running show and its
// task as they were.
Rivulo::Platform::Task<UICommand*> AppBarDialog::ShowForSelectionAsync(QRectF selection) {
    if (shown_) {
        throw Orvel::Utils::InvalidOperationException("The dialog is shown already.");
    }
    if (popup_ == nullptr) {
        throw Orvel::Utils::InvalidOperationException("The dialog has no popup: it was not made in markup.");
    }
    shown_ = true;
    selection_ = selection;
    // Cleared so that a light dismiss gives null and not the previous show's command.
    selected_ = nullptr;
    pane_ = Orvel::UI::InputPane::Current();
    if (pane_ != nullptr) {
        paneConnection_ = connect(pane_.get(), &Orvel::UI::InputPane::keyboardRectangleChanged, this, [this] { OnKeyboardChanged(); });
    }
    if (QQuickItem* input = Part("input")) {
        input->setVisible(IsInputVisible);
    }
    QQuickWindow* window = host_ != nullptr ? host_->window() : nullptr;
    if (window != nullptr) {
        // With the window's content item as parent, the x and y set by Place are window
        // coordinates.
        popup_->setProperty("parent", QVariant::fromValue<QQuickItem*>(window->contentItem()));
    }
    popup_->setProperty("closePolicy", 0x1 | 0x10);  // CloseOnPressOutside, CloseOnEscape
    // The source and its task exist before the popup opens, so even an immediate close finds
    // something to complete.
    completion_.emplace();
    auto task = completion_->GetTask();
    QMetaObject::invokeMethod(popup_, "open");
    return task;
}

QSizeF AppBarDialog::WindowSize() const {
    const QQuickWindow* window = host_ != nullptr && host_->window() != nullptr ? host_->window() : this->window();
    return window != nullptr ? QSizeF(window->width(), window->height()) : QSizeF();
}

void AppBarDialog::SetTop(double top) {
    popup_->setProperty("y", top);
}

double AppBarDialog::Top() const {
    return popup_->property("y").toDouble();
}

void AppBarDialog::onOpened() {
    Place();
    PlaceFocus();
}

void AppBarDialog::Place() {
    const bool snapped = IsSnapped();
    QQuickItem* vertical = Part("VerticalCommands");
    // Outside the snapped state the vertical commands' height moves the dialog down: with a dialog
    // height of 120, an extra of 40 and a selection at y = 200, the top is 200 - 120 - 5 + 40 =
    // 115.
    const double extra = snapped || vertical == nullptr ? 0 : vertical->height();
    const QPointF at = PlaceAppBarDialog(selection_, size(), extra, WindowSize());
    popup_->setProperty("x", at.x());
    SetTop(at.y());
}

// A visible input takes the focus first, then the default command's button, then the command
// panel. A default index out of range leaves the panel as the target.
void AppBarDialog::PlaceFocus() {
    QQuickItem* panel = Part(IsSnapped() ? "VerticalCommands" : "HorizontalCommands");
    QQuickItem* target = panel;
    if (panel != nullptr && DefaultCommandIndex >= 0 && DefaultCommandIndex < static_cast<int>(commands_.size())) {
        const QString name = QStringLiteral("command:%1").arg(DefaultCommandIndex);
        if (QQuickItem* button = FindTemplatePart<QQuickItem>(panel, name)) {
            target = button;
        }
    }
    if (QQuickItem* input = Part("input"); input != nullptr && IsInputVisible) {
        // The cursor goes to the end, so typing continues the existing text.
        const int length = input->property("text").toString().size();
        input->setProperty("cursorPosition", length);
        target = input;
    }
    if (target != nullptr) {
        target->forceActiveFocus(Qt::MouseFocusReason);
    }
}

// A showing keyboard adjusts the current top, so a dialog clear of it stays put; a hidden one
// makes the top be worked out afresh from the selection.
void AppBarDialog::OnKeyboardChanged() {
    if (!shown_ || pane_ == nullptr) {
        return;
    }
    const QRectF keyboard = pane_->KeyboardRectangle();
    if (!keyboard.isEmpty()) {
        SetTop(AppBarDialogTopOverKeyboard(Top(), height(), WindowSize().height(), keyboard.height()));
    } else {
        SetTop(AppBarDialogTopWithoutKeyboard(selection_, height()));
    }
}

// Only records the choice; the command itself runs in onClosed, once the popup is gone.
void AppBarDialog::choose(UICommand* command) {
    selected_ = command;
    QMetaObject::invokeMethod(popup_, "close");
}

void AppBarDialog::dismiss() {
    QMetaObject::invokeMethod(popup_, "close");
}

void AppBarDialog::onClosed() {
    if (paneConnection_) {
        disconnect(paneConnection_);
    }
    pane_.reset();
    shown_ = false;
    UICommand* command = selected_;
    if (command != nullptr) {
        if (command->Invoked) {
            command->Invoked(*command);
        }
        emit command->invoked();
    }
    if (completion_) {
        // The source is moved out and the member emptied before the result is set, so a
        // continuation that runs at once and shows the dialog again has its new source left alone.
        auto completion = std::move(*completion_);
        completion_.reset();
        completion.TrySetResult(command);
    }
}

bool AppBarDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == Part("input")) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Without a valid default index Enter chooses null, which gives the same result as a
            // light dismiss.
            const bool hasDefault = DefaultCommandIndex >= 0 && DefaultCommandIndex < static_cast<int>(commands_.size());
            choose(hasDefault ? commands_[static_cast<size_t>(DefaultCommandIndex)] : nullptr);
            return true;
        }
    }
    return VisualStateSwitcher::eventFilter(watched, event);
}

void AppBarDialog::mousePressEvent(QMouseEvent* event) {
    event->setAccepted(event->button() == Qt::RightButton);  // a right tap stays here
}

QQmlListProperty<UICommand> AppBarDialog::CommandsProperty() {
    // No clear function is passed, so QML can append to the list but not empty it.
    return QQmlListProperty<UICommand>(this, nullptr, &AppendOf, &CountOf, &AtOf, nullptr);
}

void AppBarDialog::AppendOf(QQmlListProperty<UICommand>* list, UICommand* command) {
    static_cast<AppBarDialog*>(list->object)->AddCommand(command);
}

qsizetype AppBarDialog::CountOf(QQmlListProperty<UICommand>* list) {
    return static_cast<qsizetype>(static_cast<AppBarDialog*>(list->object)->commands_.size());
}

UICommand* AppBarDialog::AtOf(QQmlListProperty<UICommand>* list, qsizetype index) {
    const auto& commands = static_cast<AppBarDialog*>(list->object)->commands_;
    return index >= 0 && index < static_cast<qsizetype>(commands.size()) ? commands[static_cast<size_t>(index)] : nullptr;
}

}  // namespace Orvel::UI::Controls
