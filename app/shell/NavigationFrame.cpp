/*
 * Keeps a record of pages (entries_ and forward_) beside a QML StackView and moves the two
 * together: the StackView holds the live items, the record holds the names and parameters that
 * report the history and let a page be made again. A move notes the page shown, changes the
 * StackView, then the record, and ends with Left() for the old page and Arrived() for the new one.
 * The order matters, since Content(), CurrentPageName() and Parameter() read the state of the
 * moment. A push that fails leaves the record as it was.
 */
#include "app/shell/NavigationFrame.h"

#include <QJSEngine>
#include <QJSValue>
#include <QQmlEngine>

#include "platform/core/Log.h"

namespace Rivulo {

namespace {

const Rivulo::Platform::Logger kLog("app");

// A method of the StackView, called as QML would (its push and pop take JavaScript arguments).
QJSValue CallStackView(QQuickItem* stackView, const char* method, const QJSValueList& arguments) {
    // Null for an item that no QML engine made. That, like a missing method, gives undefined,
    // which Push() turns into a null item.
    QJSEngine* engine = qjsEngine(stackView);
    if (engine == nullptr) {
        return QJSValue(QJSValue::UndefinedValue);
    }
    QJSValue self = engine->toScriptValue(static_cast<QObject*>(stackView));
    QJSValue function = self.property(QString::fromLatin1(method));
    if (!function.isCallable()) {
        return QJSValue(QJSValue::UndefinedValue);
    }
    return function.callWithInstance(self, arguments);
}

}  // namespace

NavigationFrame::NavigationFrame(QObject* parent) : QObject(parent) {}

void NavigationFrame::SetStackView(QQuickItem* stackView) {
    if (stackView_ == stackView) {
        return;
    }
    stackView_ = stackView;
    emit stackViewChanged();
}

void NavigationFrame::SetPageBase(const QUrl& base) {
    if (pageBase_ == base) {
        return;
    }
    pageBase_ = base;
    emit pageBaseChanged();
}

QQuickItem* NavigationFrame::Content() const {
    // An item the StackView shows without a navigation, such as its initialItem, does not count as
    // content.
    if (!stackView_ || entries_.empty()) {
        return nullptr;
    }
    return stackView_->property("currentItem").value<QQuickItem*>();
}

QString NavigationFrame::CurrentPageName() const {
    return entries_.empty() ? QString() : entries_.back().PageName;
}

QVariant NavigationFrame::Parameter() const {
    return entries_.empty() ? QVariant() : entries_.back().Parameter;
}

QStringList NavigationFrame::BackStack() const {
    QStringList names;
    // Written as i + 1 < size because size() - 1 would wrap round on an empty vector. With pages
    // A, B, C this gives A, B.
    for (size_t i = 0; i + 1 < entries_.size(); ++i) {
        names.push_back(entries_[i].PageName);
    }
    return names;
}

QQuickItem* NavigationFrame::Push(const QString& pageName) {
    // A slash is refused so that a name stays within the folder of pageBase_.
    if (!stackView_ || pageName.isEmpty() || pageName.contains(QLatin1Char('/'))) {
        return nullptr;
    }
    // The base needs its closing slash: "qrc:/Views/" with "MainPage" gives
    // "qrc:/Views/MainPage.qml", while "qrc:/Views" would lose its last segment.
    QUrl page = pageBase_.resolved(QUrl(pageName + QStringLiteral(".qml")));
    QJSValue item = CallStackView(stackView_, "push", {QJSValue(page.toString())});
    return qobject_cast<QQuickItem*>(item.toQObject());
}

bool NavigationFrame::Navigate(const QString& pageName, const QVariant& parameter) {
    // Taken before the push, after which currentItem is the new page. The QPointer turns null if
    // the StackView deletes the item meanwhile, and Left() then does nothing.
    QPointer<QQuickItem> leaving = Content();
    if (Push(pageName) == nullptr) {
        kLog.Write("navigation to {} failed", pageName.toStdString());
        return false;
    }
    entries_.push_back({pageName, parameter});
    // A new page starts a new branch: after A, B, back, then C, there is no way forward to B.
    forward_.clear();
    Left(leaving);
    Arrived(NavigationMode::New);
    return true;
}

bool NavigationFrame::GoBack() {
    if (!CanGoBack()) {
        return false;
    }
    QPointer<QQuickItem> leaving = Content();
    CallStackView(stackView_, "pop", {});
    // From A, B, C, going back twice leaves entries_ as A and forward_ as C, B, so GoForward()
    // takes B first, from the back.
    forward_.push_back(std::move(entries_.back()));
    entries_.pop_back();
    Left(leaving);
    Arrived(NavigationMode::Back);
    return true;
}

bool NavigationFrame::GoForward() {
    if (!CanGoForward()) {
        return false;
    }
    // A copy, so that forward_ still has the entry if the push fails. The page is made anew from
    // its file, with the parameter it had before.
    Entry next = forward_.back();
    QPointer<QQuickItem> leaving = Content();
    if (Push(next.PageName) == nullptr) {
        return false;
    }
    forward_.pop_back();
    entries_.push_back(std::move(next));
    Left(leaving);
    Arrived(NavigationMode::Forward);
    return true;
}

void NavigationFrame::ClearBackStack() {
    if (entries_.size() <= 1 && forward_.empty()) {
        return;
    }
    if (entries_.size() > 1) {
        entries_.erase(entries_.begin(), entries_.end() - 1);
        // The pages below go too: the shown one replaces the whole stack, at once. (Kept, each
        // add's list page stayed alive below the next one.)
        if (QQuickItem* current = Content(); current != nullptr && stackView_->property("depth").toInt() > 1) {
            QJSEngine* engine = qjsEngine(stackView_);
            if (engine != nullptr) {
                constexpr int kImmediate = 0;  // StackView.Immediate
                // The null target stands for the whole stack. Passing the live item, not its URL,
                // keeps the page and its state.
                CallStackView(stackView_, "replace",
                              {QJSValue(QJSValue::NullValue), engine->toScriptValue(static_cast<QObject*>(current)),
                               QJSValue(kImmediate)});
            }
        }
    }
    forward_.clear();
    LogStack("back stack cleared under");
    // The page stays, so it gets no OnNavigatedFrom or OnNavigatedTo, but canGoBack, canGoForward
    // and backStack are bound to this signal.
    emit navigated();
}

void NavigationFrame::SetBackButtonVisible(bool visible) {
    if (backButtonVisible_ == visible) {
        return;
    }
    backButtonVisible_ = visible;
    emit backButtonVisibleChanged();
}

// Runs once entries_ has changed: a handler that reads currentPageName sees the new page, while
// mode still holds the previous move's value until Arrived().
void NavigationFrame::Left(QQuickItem* page) {
    if (page == nullptr) {
        return;
    }
    if (QJSEngine* engine = qjsEngine(page)) {
        QJSValue self = engine->toScriptValue(static_cast<QObject*>(page));
        QJSValue handler = self.property(QStringLiteral("OnNavigatedFrom"));
        if (!handler.isCallable()) {
            handler = self.property(QStringLiteral("navigatedFrom"));
        }
        if (handler.isCallable()) {
            handler.callWithInstance(self, {});
        }
    }
}

void NavigationFrame::Arrived(NavigationMode mode) {
    mode_ = mode;
    QQuickItem* page = Content();
    // A copy, so that Navigated below still carries this move's parameter if the page's handler
    // navigates again.
    const QVariant parameter = Parameter();
    if (page != nullptr) {
        if (QJSEngine* engine = qjsEngine(page)) {
            QJSValue self = engine->toScriptValue(static_cast<QObject*>(page));
            // A page type of C++ names it as the page base does; a QML function starts lower-case.
            QJSValue handler = self.property(QStringLiteral("OnNavigatedTo"));
            if (!handler.isCallable()) {
                handler = self.property(QStringLiteral("navigatedTo"));
            }
            if (handler.isCallable()) {
                // The mode reaches the handler as a number: New is 0, Back 1, Forward 2.
                handler.callWithInstance(
                    self, {engine->toScriptValue(parameter), QJSValue(static_cast<int>(mode))});
            }
        }
    }
    LogStack("shown");
    emit navigated();
    emit Navigated(page, parameter, mode);
}

void NavigationFrame::LogStack(const char* what) const {
    const int depth = stackView_ ? stackView_->property("depth").toInt() : 0;
    kLog.Write("pages: {} {} ({} below, {} in the stack)", what, CurrentPageName().toStdString(), entries_.empty() ? 0 : entries_.size() - 1, depth);
}

}  // namespace Rivulo
