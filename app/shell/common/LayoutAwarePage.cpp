/*
 * Passes a page's navigation on to its view model and keeps one process-wide record of the title
 * bar settings that pages ask for. Arriving sets the on-page flag, calls the view model and then
 * tracks the event; leaving clears the flag and calls the view model. The flag also gates
 * UpdateTitleBar, so a page that is not on show does not overwrite the shared record. Page, view
 * model and frame are held through QPointers, so one that has been destroyed reads as null, which
 * the methods check for.
 */
#include "app/shell/common/LayoutAwarePage.h"

#include "ads/analytics/AppAnalytics.h"
#include "app/shell/theme/ThemeManager.h"

namespace Rivulo::Common {

namespace {

TitleBarState gTitleBar;

}  // namespace

LayoutAwarePage::LayoutAwarePage(QObject* parent) : QObject(parent) {}

void LayoutAwarePage::SetPage(QQuickItem* page) {
    if (page_ != page) {
        page_ = page;
        emit pageChanged();
    }
}

void LayoutAwarePage::SetViewModel(QObject* viewModel) {
    if (viewModel_ != viewModel) {
        viewModel_ = viewModel;
        emit viewModelChanged();
    }
}

void LayoutAwarePage::SetFrame(NavigationFrame* frame) {
    if (frame_ != frame) {
        frame_ = frame;
        emit frameChanged();
    }
}

void LayoutAwarePage::SetIsViewExtendedIntoTitleBar(bool value) {
    if (isViewExtendedIntoTitleBar_ != value) {
        isViewExtendedIntoTitleBar_ = value;
        emit isViewExtendedIntoTitleBarChanged();
        // Records the new colours at once when the page is showing; before navigation the call
        // returns without effect.
        UpdateTitleBar();
    }
}

QString LayoutAwarePage::PageTypeName(const QObject* page) {
    if (page == nullptr) {
        return {};
    }
    // A QML type's class name carries a generated suffix: MainPage_QMLTYPE_12 and MainPage_QML_7
    // both become MainPage. The second mark needs its own search because "_QML_" does not occur in
    // "_QMLTYPE_".
    QString name = QString::fromLatin1(page->metaObject()->className());
    qsizetype mark = name.indexOf(QStringLiteral("_QMLTYPE_"));
    if (mark < 0) {
        mark = name.indexOf(QStringLiteral("_QML_"));
    }
    if (mark >= 0) {
        name.truncate(mark);
    }
    qsizetype scope = name.lastIndexOf(QStringLiteral("::"));
    return scope >= 0 ? name.mid(scope + 2) : name;
}

void LayoutAwarePage::OnNavigatedTo(const QVariant& parameter, int mode) {
    if (!isOnPage_) {
        isOnPage_ = true;
        emit isOnPageChanged();
    }
    const bool back = mode == static_cast<int>(NavigationFrame::NavigationMode::Back);
    // The view models' base offers it to QML as navigatedTo.
    for (const char* name : {"OnNavigatedTo", "navigatedTo"}) {
        // indexOfMethod matches the normalised signature exactly, so there is no space after the
        // comma. The loop stops at the first name found, so a view model with both methods is
        // called once.
        const QByteArray signature = QByteArray(name) + "(QVariant,bool)";
        if (viewModel_ && viewModel_->metaObject()->indexOfMethod(signature.constData()) >= 0) {
            QMetaObject::invokeMethod(viewModel_, name, Q_ARG(QVariant, parameter), Q_ARG(bool, back));
            break;
        }
    }
    Orvel::Analytics::AppAnalytics::TrackEvent(Orvel::Analytics::EventLevel::Info, "Navigate",
                                               PageTypeName(page_).toStdString());
}

void LayoutAwarePage::OnNavigatedFrom() {
    if (isOnPage_) {
        isOnPage_ = false;
        emit isOnPageChanged();
    }
    for (const char* name : {"OnNavigatedFrom", "navigatedFrom"}) {
        const QByteArray signature = QByteArray(name) + "()";
        if (viewModel_ && viewModel_->metaObject()->indexOfMethod(signature.constData()) >= 0) {
            QMetaObject::invokeMethod(viewModel_, name);
            break;
        }
    }
}

void LayoutAwarePage::GoBack() {
    // Asks the frame directly, not this class's virtual CanGoBack, so overriding that alone leaves
    // GoBack unchanged.
    if (frame_ && frame_->CanGoBack()) {
        frame_->GoBack();
    }
}

void LayoutAwarePage::GoForward() {
    if (frame_ && frame_->CanGoForward()) {
        frame_->GoForward();
    }
}

bool LayoutAwarePage::CanGoBack() const {
    return frame_ && frame_->CanGoBack();
}

void LayoutAwarePage::UpdateTitleBar() {
    if (!isOnPage_) {
        return;
    }
    if (!isViewExtendedIntoTitleBar_) {
        Model::ThemeManager* manager = Model::ThemeManager::Current();
        // Without a manager or a theme the colours are recorded as invalid QColors.
        const Theme* theme = manager != nullptr ? manager->GetTheme() : nullptr;
        gTitleBar.ButtonBackgroundColor = theme != nullptr ? theme->AppBarBackgroundColor() : QColor();
        gTitleBar.ButtonInactiveBackgroundColor = theme != nullptr ? theme->BackgroundColor() : QColor();
    } else {
        gTitleBar.ButtonBackgroundColor = QColor(Qt::transparent);
        gTitleBar.ButtonInactiveBackgroundColor = QColor(Qt::transparent);
    }
    gTitleBar.ExtendViewIntoTitleBar = isViewExtendedIntoTitleBar_;
    ++gTitleBar.Updates;
}

const TitleBarState& LayoutAwarePage::TitleBar() {
    return gTitleBar;
}

void LayoutAwarePage::ResetTitleBarForTesting() {
    gTitleBar = TitleBarState{};
}

}  // namespace Rivulo::Common
