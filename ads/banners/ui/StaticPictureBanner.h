#pragma once

// The maker's picture banner: a PictureBanner showing "src", which opens "affiliatelink" (a web
// link) or, when that is empty or blank, the store page of "pfn". It counts as shown once when made
// and raises Refreshed every UpdateInterval on its clock until Unload. A tap or Enter/Space raises
// Clicked and, when IsAutoOpenEnable, opens the link through UITools' launcher: only http and https
// links open (store links open nothing here). "src" must be http or https.
//
// UI thread only. Unload, or the wrapper's end, stops the timer and the picture's download.

#include <QUrl>

#include <memory>
#include <string>

#include "ads/banners/ui/PictureBanner.h"
#include "ads/banners/ui/UiBanner.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

namespace Orvel::UniversalBanner::UWP {

class StaticPictureBanner final : public BannerWrapperBase {
public:
    static constexpr std::chrono::seconds UpdateInterval{30};

    StaticPictureBanner(BannerInfo info, Size size);
    ~StaticPictureBanner() override;

    void UpdateSize(Size available) override;
    void Unload() override;

    PictureBanner* Picture() const { return qobject_cast<PictureBanner*>(Control()); }
    // The link a click opens, and its target.
    BannerClickedArgs Link() const;
    // Resolves once the current picture has been fetched (shown or not).
    Rivulo::Platform::Task<void> PictureLoaded() const { return pictureLoaded_; }

private:
    void ReadAttributes();
    void LoadPicture();
    void OnActivated();
    Rivulo::Platform::Task<void> TickAsync();

    struct Life {
        bool Alive = true;
        Rivulo::Platform::CancellationTokenSource Cancel;
    };

    std::string _pfn;
    std::string _affiliateLink;
    QUrl src_;
    Rivulo::Platform::IClock& clock_;
    std::shared_ptr<Life> life_;
    std::shared_ptr<Rivulo::Platform::CancellationTokenSource> pictureCancel_;
    Rivulo::Platform::Task<void> pictureLoaded_;
};

// Opens a banner's link: http and https through UITools' launcher, anything else nothing.
void OpenBannerLink(const std::string& link);

}  // namespace Orvel::UniversalBanner::UWP
