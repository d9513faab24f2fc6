/*
 * Runs a picture banner: the constructor reads the attributes, makes the item and starts two
 * independent coroutines, the picture's download and the refresh ticker. Either may resume after
 * the wrapper is gone, so both share a Life object and check its Alive flag before touching the
 * wrapper. A new size may bring another resource and a fresh download that replaces the previous
 * one. Taps reach OnActivated, which raises Clicked first and opens the link afterwards.
 */
#include "ads/banners/ui/StaticPictureBanner.h"

#include <algorithm>
#include <cctype>

#include "ads/banners/XMLDocumentDownloader.h"
#include "lib/utils/ui/UITools.h"
#include "platform/core/Delay.h"

namespace Orvel::UniversalBanner::UWP {

namespace Platform = Rivulo::Platform;

void OpenBannerLink(const std::string& link) {
    QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https")) {
        return;
    }
    auto launcher = Orvel::UI::UITools::UriLauncher();
    if (!launcher) {
        return;
    }
    // A launch can fail at once or later through its task; both failures are dropped, so a click
    // never throws because of the launcher.
    try {
        Platform::FireAndForget(launcher->LaunchUriAsync(url), [](std::exception_ptr) {});
    } catch (...) {
    }
}

StaticPictureBanner::StaticPictureBanner(BannerInfo info, Size size)
    : BannerWrapperBase(std::move(info), size, 1, false),
      clock_(*DownloaderEnvironment::Default().Completed().Clock),
      life_(std::make_shared<Life>()) {
    // This may throw, so it runs before the picture item is allocated. It also fills src_, which
    // LoadPicture needs.
    ReadAttributes();
    auto* picture = new PictureBanner();
    SetControl(picture);
    QObject::connect(picture, &PictureBanner::activated, picture, [this] { OnActivated(); });
    LoadPicture();
    Platform::FireAndForget(TickAsync(), [](std::exception_ptr) {});
}

StaticPictureBanner::~StaticPictureBanner() {
    // The flag is cleared before the cancellations, so a coroutine they resume already sees that
    // the wrapper is ending.
    life_->Alive = false;
    life_->Cancel.Cancel();
    if (pictureCancel_) {
        pictureCancel_->Cancel();
    }
}

void StaticPictureBanner::ReadAttributes() {
    src_ = RequireWebUrl(resource_->GetAttribute("src"), "src");
    _pfn = resource_->GetAttribute("pfn");
    _affiliateLink = resource_->GetAttribute("affiliatelink");
}

void StaticPictureBanner::LoadPicture() {
    // Cancelling the previous download keeps a late old picture from replacing the new one.
    if (pictureCancel_) {
        pictureCancel_->Cancel();
    }
    pictureCancel_ = std::make_shared<Platform::CancellationTokenSource>();
    auto life = life_;
    auto cancel = pictureCancel_;
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // whereas captures would vanish with the temporary lambda at the end of this statement.
    pictureLoaded_ = [](StaticPictureBanner* self, std::shared_ptr<Life> life, QUrl url,
                        std::shared_ptr<Platform::CancellationTokenSource> cancel) -> Platform::Task<void> {
        QImage image = co_await PictureBanner::LoadAsync(url, cancel->Token());
        // Alive must be tested before self is used. The second test covers a live wrapper that has
        // since started another download. A failed load still sets its null image, which clears
        // the picture.
        if (life->Alive && !cancel->IsCancellationRequested()) {
            if (PictureBanner* picture = self->Picture()) {
                picture->SetSource(image);
            }
        }
    }(this, life, src_, cancel);
}

Platform::Task<void> StaticPictureBanner::TickAsync() {
    // This local copy keeps the flag readable after the wrapper itself has been destroyed.
    auto life = life_;
    for (;;) {
        // The wait comes first, so nothing is raised at the start; with the interval of 30
        // seconds, three refreshes have been raised after 90.
        co_await Platform::Delay(clock_, UpdateInterval, life->Cancel.Token());
        if (!life->Alive) {
            co_return;
        }
        RaiseRefreshed();
        // A Refreshed handler may destroy the wrapper, so the flag is checked again before the
        // loop reads clock_.
        if (!life->Alive) {
            co_return;
        }
    }
}

BannerClickedArgs StaticPictureBanner::Link() const {
    // all_of is true for an empty string, so an empty link counts as blank. The unsigned char
    // parameter keeps isspace defined for bytes above 127.
    const bool blank = std::all_of(_affiliateLink.begin(), _affiliateLink.end(),
                                   [](unsigned char c) { return std::isspace(c) != 0; });
    if (!blank) {
        return BannerClickedArgs(_affiliateLink, BannerClickedArgs::Target::Web);
    }
    return BannerClickedArgs("ms-windows-store:PDP?PFN=" + _pfn, BannerClickedArgs::Target::Store);
}

void StaticPictureBanner::OnActivated() {
    auto life = life_;
    // The link is taken before the event because a handler may destroy the wrapper; afterwards
    // Alive is tested before any member is read. A handler may also switch automatic opening and
    // still affect this click.
    BannerClickedArgs link = Link();
    Clicked.Raise(*this, link);
    if (life->Alive && isAutoOpenEnable_ && link.Link) {
        OpenBannerLink(*link.Link);
    }
}

void StaticPictureBanner::UpdateSize(Size available) {
    pugi::xml_node node = Base::BannerResource::SelectResource(info_, available);
    if (!node) {
        RaiseFailed();
        return;
    }
    try {
        Base::BannerResource chosen(node);
        // Only a change of width or height reloads the picture. Going from 300 by 250 to 728 by 90
        // does; a resource of equal size just brings its scale.
        const bool resized = !resource_ || chosen.Width != resource_->Width || chosen.Height != resource_->Height;
        resource_ = chosen;
        info_.ScaleX = chosen.ScaleX;
        info_.ScaleY = chosen.ScaleY;
        if (resized) {
            ReadAttributes();
            // Passing the same item again applies the new resource's size to it.
            SetControl(Control());
            LoadPicture();
        }
    } catch (...) {
        // A resource that does not read leaves the banner as it was.
    }
}

void StaticPictureBanner::Unload() {
    // This ends the ticker's wait. The item itself stays, but taps on it no longer reach
    // OnActivated.
    life_->Cancel.Cancel();
    if (PictureBanner* picture = Picture()) {
        QObject::disconnect(picture, &PictureBanner::activated, picture, nullptr);
    }
}

}  // namespace Orvel::UniversalBanner::UWP
