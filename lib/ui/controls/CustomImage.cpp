/*
 * Feeds a source URL to the template's image part and turns the part's numeric status into visual
 * states and events. A source set before the template is applied is only stored; OnApplyTemplate
 * then finds the part, hooks its status signal and passes the stored source to SetSource. Results
 * arrive in OnImageStatusChanged, through that hook or by a direct call when the status is already
 * settled.
 */
#include "lib/ui/controls/CustomImage.h"

#include "lib/ui/controls/VisualStateManager.h"

namespace Orvel::UI::UWP::Controls {

namespace {
// QQuickImageBase::Status.
constexpr int StatusReady = 1;
constexpr int StatusError = 3;
}  // namespace

CustomImage::CustomImage(QQuickItem* parent) : TemplatedControl(parent) {}

void CustomImage::SetSourceProperty(const QUrl& source) {
    if (source_ == source) {
        return;
    }
    source_ = source;
    SetSource(source);
    emit sourceChanged();
}

void CustomImage::OnApplyTemplate() {
    disconnect(statusHook_);
    image_ = GetTemplateChild<QQuickItem>(QString::fromLatin1(ImageName));
    if (image_ != nullptr) {
        // The part is reached through its meta-object, so one without this exact signal gets no
        // hook; only the check at the end of SetSource can then report a result.
        const int signal = image_->metaObject()->indexOfSignal("statusChanged(QQuickImageBase::Status)");
        if (signal >= 0) {
            statusHook_ = connect(image_, image_->metaObject()->method(signal), this,
                                  metaObject()->method(metaObject()->indexOfMethod("OnImageStatusChanged()")));
        }
    }
    initialized_ = true;
    SetSource(source_);
}

void CustomImage::SetSource(const QUrl& source) {
    if (!initialized_ || image_ == nullptr) {
        return;
    }
    // Emptying the part first drops the old picture. A status change raised here is neither 1 nor
    // 3, so OnImageStatusChanged passes over it.
    image_->setProperty("source", QUrl());
    if (source.isEmpty()) {
        GoTo(UnloadedState);
        return;
    }
    GoTo(LoadingState);
    image_->setProperty("source", source);
    // A picture decoded while being set (cached, or a synchronous load) raises no change later.
    const int status = image_->property("status").toInt();
    if (status == StatusReady || status == StatusError) {
        OnImageStatusChanged();
    }
}

void CustomImage::OnImageStatusChanged() {
    // SetSourceProperty stores the new URL before touching the part, so a late status for a source
    // since cleared is dropped here.
    if (image_ == nullptr || source_.isEmpty()) {
        return;
    }
    const int status = image_->property("status").toInt();
    if (status == StatusReady) {
        ImageOpened.Raise(*this, ImageOpenedEventArgs{});
        emit imageOpened();
        GoTo(LoadedState);
    } else if (status == StatusError) {
        const ImageFailedEventArgs args{QStringLiteral("The picture at %1 could not be decoded.").arg(source_.toDisplayString())};
        ImageFailed.Raise(*this, args);
        emit imageFailed(args.ErrorMessage);
        GoTo(FailedState);
    }
}

void CustomImage::GoTo(const char* state) { VisualStateManager::GoToState(this, QString::fromLatin1(state), true); }

}  // namespace Orvel::UI::UWP::Controls
