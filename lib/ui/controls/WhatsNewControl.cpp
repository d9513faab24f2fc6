/*
 * Connects the popup's narrow-layout choice and its two outgoing links to the base popup. Narrow
 * mode, loading and window bounds all lead to UpdatePopup, which forces the Narrow layout or lifts
 * the force. The setters store and signal only on a real change. Clicks start tasks that nobody
 * awaits, so a share failure surfaces only through the error callback passed along with the task.
 */
#include "lib/ui/controls/WhatsNewControl.h"

#include <stdexcept>

#include "lib/ui/controls/TemplatedControl.h"
#include "lib/utils/ui/UITools.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/core/Task.h"

namespace Orvel::UI::UWP::Controls {

QString WhatsNewControl::PublisherName;

namespace {

// The address is taken by value so that the coroutine owns it across the await; the failure
// message still reads it afterwards.
Rivulo::Platform::Task<void> LaunchShare(QString address) {
    const QUrl uri(address, QUrl::StrictMode);
    // Text without a scheme, such as "site/page", parses as a valid but relative URL, so
    // isRelative() is what rejects it.
    if (address.trimmed().isEmpty() || !uri.isValid() || uri.isRelative()) {
        throw std::invalid_argument("The share address is not valid: " + address.toStdString());
    }
    // Every target application is the default handler here.
    if (!co_await Orvel::UI::UITools::UriLauncher()->LaunchUriAsync(uri)) {
        throw std::runtime_error("Nothing opened " + address.toStdString());
    }
}

}  // namespace

WhatsNewControl::WhatsNewControl(QQuickItem* parent) : PopupControl(parent) {
    IsMobile = Orvel::Utils::UWP::Helper::IsMobile();
}

void WhatsNewControl::componentComplete() {
    PopupControl::componentComplete();
    Orvel::UI::UITools::SetRTLFlowIfNeed(FindTemplatePart<QQuickItem>(this, "MobileTitle"));
}

void WhatsNewControl::SetWhatsNewTheme(int value) {
    if (whatsNewTheme_ != value) {
        whatsNewTheme_ = value;
        emit whatsNewThemeChanged();
    }
}

void WhatsNewControl::SetImageBackground(const QColor& value) {
    if (imageBackground_ != value) {
        imageBackground_ = value;
        emit imageBackgroundChanged();
    }
}

void WhatsNewControl::SetImageStretch(int value) {
    if (imageStretch_ != value) {
        imageStretch_ = value;
        emit imageStretchChanged();
    }
}

void WhatsNewControl::SetIsNarrowMode(bool value) {
    if (isNarrowMode_ != value) {
        isNarrowMode_ = value;
        emit isNarrowModeChanged();
        UpdatePopup();
    }
}

void WhatsNewControl::UpdatePopup() {
    const QRectF bounds = VisibleBounds();
    const bool portrait = bounds.height() > bounds.width();
    // With narrow mode on, a 400 x 700 window gets Narrow; a 700 x 700 one is not taller than
    // wide, so nullopt lifts the force.
    SetForceMode(isNarrowMode_ && portrait ? std::optional<PopupMode>(PopupMode::Narrow) : std::nullopt);
}

void WhatsNewControl::OnLoaded() {
    PopupControl::OnLoaded();
    UpdatePopup();  // the window was unknown when the narrow mode was set
    if (auto* link = FindTemplatePart<QQuickItem>(this, "PublisherLink")) {
        link->forceActiveFocus(Qt::OtherFocusReason);
    }
}

void WhatsNewControl::OnVisibleBoundsChanged() {
    UpdatePopup();
}

bool WhatsNewControl::TryBack() {
    Close();
    return true;
}

void WhatsNewControl::OnClosed() {
    Closed.Raise(*this, WhatsNewClosedEventArgs{});
    emit closed();
}

QQuickItem* WhatsNewControl::GetPopupArea() {
    return FindTemplatePart<QQuickItem>(this, "Root");
}

void WhatsNewControl::onPublisherClick() {
    Rivulo::Platform::FireAndForget(Orvel::UI::UITools::SearchPublisherApps(PublisherName));
}

void WhatsNewControl::onTwitter() {
    // The lambda holds a copy of the handler and not `this`, so it still works if the control is
    // destroyed before the launch ends.
    Rivulo::Platform::FireAndForget(LaunchShare(TwitterUrl), [handler = ErrorHandler](std::exception_ptr error) {
        if (handler) {
            handler(error);
        }
    });
}

}  // namespace Orvel::UI::UWP::Controls
