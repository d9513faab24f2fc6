/*
 * Holds what the banner wrappers share: choosing a resource for the offered size, sizing the item
 * from it and checking web addresses. The constructor throws when no resource fits, so derived
 * constructors can rely on resource_. The item comes later, through SetControl, once the derived
 * class has made it.
 */
#include "ads/banners/ui/UiBanner.h"

#include <QUrl>

namespace Orvel::UniversalBanner::UWP {

BannerWrapperBase::BannerWrapperBase(BannerInfo info, Size size, int32_t refreshCount, bool autoOpen)
    : info_(std::move(info)), refreshCount_(refreshCount), isAutoOpenEnable_(autoOpen) {
    ChooseResource(size);
}

// The wrapper owns its item by default; a derived class whose item belongs elsewhere must clear
// control_ first.
BannerWrapperBase::~BannerWrapperBase() { delete control_.data(); }

void BannerWrapperBase::ChooseResource(Size size) {
    pugi::xml_node node = Base::BannerResource::SelectResource(info_, size);
    if (!node) {
        throw InvalidBannerSizeException();
    }
    resource_.emplace(node);
    // The scale is copied into the info because the layout reads it from there.
    info_.ScaleX = resource_->ScaleX;
    info_.ScaleY = resource_->ScaleY;
}

void BannerWrapperBase::SetControl(QQuickItem* control) {
    // The former item is not deleted here, only replaced.
    control_ = control;
    if (control_) {
        control_->setSize(QSizeF(resource_->Width, resource_->Height));
    }
}

Size BannerWrapperBase::ControlSize() const {
    if (!control_) {
        return {};
    }
    return {static_cast<float>(control_->width()), static_cast<float>(control_->height())};
}

void BannerWrapperBase::UpdateSize(Size available) {
    // This version keeps its resource and never looks for another; too little room is reported as
    // Failed, not thrown.
    if (!resource_ || !resource_->IsSizeEnough(available) || !control_) {
        RaiseFailed();
        return;
    }
    control_->setSize(QSizeF(resource_->Width, resource_->Height));
}

QUrl BannerWrapperBase::RequireWebUrl(const std::string& text, const char* attribute) {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host is checked separately because an address can parse as valid with a web scheme and
    // still name no host.
    if (!url.isValid() || url.isRelative() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
        throw BaseBannerException(std::string("The banner's \"") + attribute + "\" is no http or https address");
    }
    return url;
}

}  // namespace Orvel::UniversalBanner::UWP
