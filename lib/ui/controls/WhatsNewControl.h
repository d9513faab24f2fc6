#pragma once

// The what's-new popup: title, app name, publisher, version, date, description and picture of a
// new version, a link that searches the store for the publisher's apps, a share button that opens
// `twitterUrl`, and a cancel button. The caller fills every text, colour and picture before Show();
// the control fetches nothing. Its area ("Root") is designed in markup; Common and Cut use 392 x 500.
// With `isNarrowMode` on, a window taller than wide always gets the Narrow layout. A back request
// closes it and counts as handled; closing raises Closed.
//
// Share failures (a malformed address, a launch error) go to ErrorHandler when one is set and are
// dropped otherwise; the store search's are not caught here. PublisherName is set by the app
// (empty by default). WhatsNewControl.qml is the template. UI thread only.

#include <QColor>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>

#include "lib/ui/controls/PopupControl.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Controls {

struct WhatsNewClosedEventArgs {};

class WhatsNewControl : public PopupControl {
    Q_OBJECT
    QML_NAMED_ELEMENT(WhatsNewControlCore)
    Q_PROPERTY(QString title MEMBER Title NOTIFY contentChanged)
    Q_PROPERTY(QString appName MEMBER AppName NOTIFY contentChanged)
    Q_PROPERTY(QString publisher MEMBER Publisher NOTIFY contentChanged)
    Q_PROPERTY(QString version MEMBER Version NOTIFY contentChanged)
    Q_PROPERTY(QString date MEMBER Date NOTIFY contentChanged)
    Q_PROPERTY(QString description MEMBER Description NOTIFY contentChanged)
    Q_PROPERTY(QString twitterUrl MEMBER TwitterUrl NOTIFY contentChanged)
    Q_PROPERTY(QString launchUriTargetApplication MEMBER LaunchUriTargetApplication NOTIFY contentChanged)
    Q_PROPERTY(QColor borderColor MEMBER BorderColor NOTIFY contentChanged)
    Q_PROPERTY(QColor backgroundColor MEMBER BackgroundColor NOTIFY contentChanged)
    Q_PROPERTY(QColor publisherColor MEMBER PublisherColor NOTIFY contentChanged)
    Q_PROPERTY(QColor textColor MEMBER TextColor NOTIFY contentChanged)
    Q_PROPERTY(QUrl image MEMBER Image NOTIFY contentChanged)
    Q_PROPERTY(int whatsNewTheme READ WhatsNewTheme WRITE SetWhatsNewTheme NOTIFY whatsNewThemeChanged)
    Q_PROPERTY(QColor imageBackground READ ImageBackground WRITE SetImageBackground NOTIFY imageBackgroundChanged)
    Q_PROPERTY(int imageStretch READ ImageStretch WRITE SetImageStretch NOTIFY imageStretchChanged)
    Q_PROPERTY(bool isNarrowMode READ IsNarrowMode WRITE SetIsNarrowMode NOTIFY isNarrowModeChanged)

public:
    static constexpr double CommonWidth = 392;
    static constexpr double CommonHeight = 500;

    explicit WhatsNewControl(QQuickItem* parent = nullptr);

    QString Title, AppName, Publisher, Version, Date, Description, TwitterUrl, LaunchUriTargetApplication;
    QColor BorderColor{0xff808080}, BackgroundColor{Qt::white}, PublisherColor{0xff0063b1}, TextColor{Qt::black};
    QUrl Image;
    std::function<void(std::exception_ptr)> ErrorHandler;

    int WhatsNewTheme() const { return whatsNewTheme_; }
    void SetWhatsNewTheme(int value);
    QColor ImageBackground() const { return imageBackground_; }
    void SetImageBackground(const QColor& value);
    // Stretch: None 0, Fill 1, Uniform 2, UniformToFill 3.
    int ImageStretch() const { return imageStretch_; }
    void SetImageStretch(int value);
    bool IsNarrowMode() const { return isNarrowMode_; }
    void SetIsNarrowMode(bool value);

    static QString PublisherName;

    Orvel::Utils::Event<WhatsNewControl, WhatsNewClosedEventArgs> Closed;

    Q_INVOKABLE void onPublisherClick();
    Q_INVOKABLE void onTwitter();
    Q_INVOKABLE void onCancelClicked() { Close(); }

    // Forced Narrow for a portrait window in narrow mode, none otherwise; then the layout.
    void UpdatePopup();

signals:
    void contentChanged();
    void whatsNewThemeChanged();
    void imageBackgroundChanged();
    void imageStretchChanged();
    void isNarrowModeChanged();
    void closed();

protected:
    void componentComplete() override;
    void OnLoaded() override;
    void OnVisibleBoundsChanged() override;
    bool TryBack() override;
    void OnClosed() override;
    QQuickItem* GetPopupArea() override;
    QSizeF GetCommonSize() override { return {CommonWidth, CommonHeight}; }

private:
    int whatsNewTheme_ = 0;
    QColor imageBackground_{Qt::transparent};
    int imageStretch_ = 3;
    bool isNarrowMode_ = false;
};

}  // namespace Orvel::UI::UWP::Controls
