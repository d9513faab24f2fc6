#pragma once

// An image with its loading told as visual states, so the template can show a placeholder and fade
// the picture in. Group "CommonStates": "Unloaded" (no source), "Loading", then "Loaded" or
// "Failed"; every new source starts over. The part "Image" is a Qt Quick Image (asynchronous): its
// status Ready raises ImageOpened, Error raises ImageFailed (with the Image's error text). A source
// that is already decoded when set is "Loaded" at once. CustomImage.qml is the template. UI thread.

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/TemplatedControl.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Controls {

struct ImageOpenedEventArgs {};
struct ImageFailedEventArgs {
    QString ErrorMessage;
};

class CustomImage : public TemplatedControl {
    Q_OBJECT
    QML_NAMED_ELEMENT(CustomImageCore)
    Q_PROPERTY(QUrl source READ Source WRITE SetSourceProperty NOTIFY sourceChanged)
    Q_PROPERTY(QVariant placeholder MEMBER placeholder_ NOTIFY placeholderChanged)
    Q_PROPERTY(int fadeAnimationDuration MEMBER fadeAnimationDuration_ NOTIFY fadeAnimationDurationChanged)
    Q_PROPERTY(int stretch MEMBER stretch_ NOTIFY stretchChanged)

public:
    static constexpr const char* ImageName = "Image";
    static constexpr const char* CommonGroup = "CommonStates";
    static constexpr const char* LoadingState = "Loading";
    static constexpr const char* LoadedState = "Loaded";
    static constexpr const char* UnloadedState = "Unloaded";
    static constexpr const char* FailedState = "Failed";

    explicit CustomImage(QQuickItem* parent = nullptr);

    QUrl Source() const { return source_; }
    void SetSourceProperty(const QUrl& source);

    Orvel::Utils::Event<CustomImage, ImageOpenedEventArgs> ImageOpened;
    Orvel::Utils::Event<CustomImage, ImageFailedEventArgs> ImageFailed;

signals:
    void sourceChanged();
    void placeholderChanged();
    void fadeAnimationDurationChanged();
    void stretchChanged();
    void imageOpened();
    void imageFailed(const QString& errorMessage);

protected:
    void OnApplyTemplate() override;

private slots:
    void OnImageStatusChanged();

private:
    void SetSource(const QUrl& source);
    void GoTo(const char* state);

    QUrl source_;
    QVariant placeholder_;
    int fadeAnimationDuration_ = 0;
    int stretch_ = 1;  // Image.PreserveAspectFit
    QPointer<QQuickItem> image_;
    QMetaObject::Connection statusHook_;
    bool initialized_ = false;
};

}  // namespace Orvel::UI::UWP::Controls
