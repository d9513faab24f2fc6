#pragma once

// HtmlBanner: the plain web banner; it shows the page at `source` and counts as loaded when that
// navigation succeeds. `forcedLink`, when set, is what every click opens.
//
// UI thread only.

#include "ads/webads/ui/HtmlBannerBase.h"

namespace Jorn::UI::UWP::Controls::HtmlBanner {

class HtmlBanner : public HtmlBannerBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ Source WRITE SetSource NOTIFY sourceChanged)
    Q_PROPERTY(QUrl forcedLink READ ForcedLink WRITE SetForcedLink NOTIFY forcedLinkChanged)

public:
    explicit HtmlBanner(QQuickItem* parent = nullptr) : HtmlBannerBase(parent) {}

    QUrl Source() const { return source_; }
    void SetSource(const QUrl& value);
    QUrl ForcedLink() const { return forcedLink_; }
    void SetForcedLink(const QUrl& value);

signals:
    void sourceChanged();
    void forcedLinkChanged();

protected:
    void OnCreate() override;
    void OnRefresh() override;
    void OnReload() override;
    void OnSuspend() override;
    void OnResume() override;
    void OnNavigationCompleted(const WebViewNavigationCompletedArgs& args) override;
    QUrl GetLink(const QUrl& uri) override;

private:
    QUrl source_;
    QUrl forcedLink_;
};

}  // namespace Jorn::UI::UWP::Controls::HtmlBanner
