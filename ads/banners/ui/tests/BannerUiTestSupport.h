#pragma once

// Fixtures of the banner control tests: the application of the UI helpers' tests (offscreen, the
// main thread as the UI dispatcher), a QML engine with the real module, a view model, banners with plain items, a web
// control and a URI launcher that record what they are asked, and pictures to serve.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "ads/banners/tests/BannerTestSupport.h"
#include "ads/banners/ui/BannerControlBase.h"
#include "ads/banners/ui/EasyBannerControl.h"
#include "ads/banners/ui/IAdsViewModel.h"
#include "ads/banners/ui/UiBanner.h"
#include "ads/banners/ui/WebBannerControls.h"
#include "lib/utils/ui/UITools.h"

namespace Orvel::UniversalBanner::Testing {

class FakeAdsViewModel : public QObject, public IAdsViewModel {
    Q_OBJECT
    Q_INTERFACES(Orvel::UniversalBanner::UWP::IAdsViewModel)

public:
    void RaiseActiveChanged() { ActiveChanged.Raise(*this, {}); }
};

// A banner whose visual is a plain item of its resource's size.
class ItemBanner final : public BannerWrapperBase {
public:
    ItemBanner(BannerInfo info, Size size) : BannerWrapperBase(std::move(info), size, 0, true) {
        SetControl(new QQuickItem());
    }
    void Unload() override { ++unloads; }
    void Click(BannerClickedArgs e) { Clicked.Raise(*this, e); }
    int unloads = 0;
};

class ItemBannerFactory final : public IBannerFactory {
public:
    Rivulo::Platform::Task<std::shared_ptr<IBanner>> CreateBannerAsync(BannerInfo info, Size size) override {
        auto banner = std::make_shared<ItemBanner>(std::move(info), size);
        made.push_back(banner);
        co_return banner;
    }
    std::vector<std::weak_ptr<ItemBanner>> made;
};

class RecordingLauncher final : public Orvel::UI::IUriLauncher {
public:
    Rivulo::Platform::Task<bool> LaunchUriAsync(QUrl uri) override {
        launched.push_back(uri.toString().toStdString());
        co_return true;
    }
    std::vector<std::string> launched;
};

class FakeWebControl final : public IWebBannerControl {
public:
    FakeWebControl() : item_(new QQuickItem()) {}
    ~FakeWebControl() override { delete item_.data(); }
    QQuickItem* Item() override { return item_; }
    void SetSource(const QUrl& source) override { this->source = source.toString().toStdString(); }
    void SetForcedLink(const QUrl& link) override { forced = link.toString().toStdString(); }
    void SetIsAutoLinkOpenEnabled(bool value) override { autoOpen = value; }
    void SetRefreshInterval(int seconds) override { refresh = seconds; }
    void SetLoadingTimeout(int seconds) override { timeout = seconds; }
    void SetLifeStreet(const std::string& a, const std::string& k, const std::string& s) override {
        lifeStreet = a + "/" + k + "/" + s;
    }
    bool IsHtmlBanner() const override { return html; }

    std::string source;
    std::optional<std::string> forced;
    std::optional<bool> autoOpen;
    int refresh = -1;
    int timeout = -1;
    std::string lifeStreet;
    bool html = false;

private:
    QPointer<QQuickItem> item_;
};

// A PNG file of a plain colour; PngHeaderOnly: a file that claims the size but holds no pixels.
std::filesystem::path WritePng(const std::filesystem::path& path, int width, int height, QColor colour);
std::filesystem::path WritePngHeaderOnly(const std::filesystem::path& path, uint32_t width, uint32_t height);

class BannerUiTest : public ::testing::Test, public DownloaderFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A window holding an item "host"; controls made by MakeControl are loaded by parenting them there.
    QQuickWindow* Window();
    template <typename T = BannerControlBase>
    T* MakeControl(const char* type);
    bool WaitFor(const std::function<bool()>& condition, int ms = 10000) { return QTest::qWaitFor(condition, ms); }

    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow* window_ = nullptr;
    QQuickItem* host_ = nullptr;
    std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    Reports reports;
    std::vector<QObject*> owned_;
};

template <typename T>
T* BannerUiTest::MakeControl(const char* type) {
    QQmlComponent component(engine_.get());
    component.setData(QByteArray("import Orvel.UniversalBanner.UWP\n") + type + " {}", QUrl("file:///control.qml"));
    QObject* object = component.create();
    if (object == nullptr) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    owned_.push_back(object);
    return qobject_cast<T*>(object);
}

}  // namespace Orvel::UniversalBanner::Testing
