#pragma once

// A banner with its visual: IUiBanner adds Control(), the item the banner control hosts, to the
// rotation's IBanner. BannerWrapperBase holds what every wrapper shares (info, refresh count, the
// chosen resource, the control) and the construction steps: choose the widest resource that fits
// (InvalidBannerSizeException when none does), copy its scale into the info, read the required
// attributes (a missing one fails the construction). Links from a list must be http or https.
//
// UI thread only. The control is owned by the wrapper until the banner control reparents it; it
// goes with the wrapper either way.

#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "ads/banners/IBanner.h"

namespace Orvel::UniversalBanner::UWP {

class IUiBanner : public IBanner {
public:
    virtual QQuickItem* Control() const = 0;
};

class BannerWrapperBase : public IUiBanner {
public:
    ~BannerWrapperBase() override;

    bool IsAutoOpenEnable() const override { return isAutoOpenEnable_; }
    void SetIsAutoOpenEnable(bool value) override { isAutoOpenEnable_ = value; }
    int32_t RefreshCount() const override { return refreshCount_; }
    void SetRefreshCount(int32_t value) override { refreshCount_ = value; }
    BannerInfo& Info() override { return info_; }
    Size ControlSize() const override;
    QQuickItem* Control() const override { return control_; }
    void UpdateSize(Size available) override;

    bool IsSizeEnough(Size available) const { return resource_ && resource_->IsSizeEnough(available); }
    const std::optional<Base::BannerResource>& Resource() const noexcept { return resource_; }

    // "src" and other links of a list: an absolute http(s) URL, else BaseBannerException naming it.
    static QUrl RequireWebUrl(const std::string& text, const char* attribute);

protected:
    BannerWrapperBase(BannerInfo info, Size size, int32_t refreshCount, bool autoOpen);

    // Steps 1 to 3 of every construction; throws InvalidBannerSizeException without a fitting resource.
    void ChooseResource(Size size);
    void SetControl(QQuickItem* control);
    void RaiseFailed() { Failed.Raise(*this, {}); }
    void RaiseRefreshed() { Refreshed.Raise(*this, {}); }

    BannerInfo info_;
    std::optional<Base::BannerResource> resource_;
    QPointer<QQuickItem> control_;
    int32_t refreshCount_;
    bool isAutoOpenEnable_;
};

}  // namespace Orvel::UniversalBanner::UWP
