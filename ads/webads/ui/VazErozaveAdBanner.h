#pragma once

// The maker's VazErozave ad-feed banner (QML VazErozaveAdBanner): an HtmlBanner whose page may move
// freely inside the maker's domain (host = the domain or below it; no domain set: nothing is inside)
// and may report "NoAd" through "Pellmark_VazErozaveAd_Banner_SharedObject".
//
// UI thread only.

#include <memory>
#include <string>

#include "ads/webads/ui/HtmlBanner.h"
#include "ads/webads/SharedObject.h"

namespace Jorn::UI::UWP::Controls::VazErozaveAd {

class Banner : public Controls::HtmlBanner::HtmlBanner {
    Q_OBJECT
    QML_NAMED_ELEMENT(VazErozaveAdBanner)
    Q_PROPERTY(QString makerDomain READ MakerDomain WRITE SetMakerDomain NOTIFY makerDomainChanged)

public:
    static constexpr const char* _sharedObjectName = "Pellmark_VazErozaveAd_Banner_SharedObject";

    // The maker domain starts as the build's RIVULO_MAKER_DOMAIN.
    explicit Banner(QQuickItem* parent = nullptr);

    QString MakerDomain() const { return makerDomain_; }
    void SetMakerDomain(const QString& value);
    Component::Communication::SharedObject* BannerSharedObject() const { return sharedObject_.get(); }

signals:
    void makerDomainChanged();

protected:
    void OnNavigationStarting(const WebViewNavigationStartingArgs& args) override;
    void OnUnloaded() override;

private:
    void SetSharedObject(std::shared_ptr<Component::Communication::SharedObject> object);

    QString makerDomain_;
    std::shared_ptr<Component::Communication::SharedObject> sharedObject_;
    uint64_t messageToken_ = 0;
};

}  // namespace Jorn::UI::UWP::Controls::VazErozaveAd
