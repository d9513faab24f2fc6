#pragma once

// The promotion tests' fixture: a window of the real QML modules, settings under a fresh
// RIVULO_HOME, a recording launcher and dialog presenter, a scripted HTTP layer whose answers the
// test releases one by one, and the lists' XML.

#include <gtest/gtest.h>

#include <QTest>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/banners/XMLDocumentDownloader.h"
#include "ads/promotion/ui/AppsPromotionManager.h"
#include "lib/utils/ui/UITools.h"
#include "platform/core/Task.h"
#include "tests/support/QuickTestSupport.h"
#include "tests/support/TempDir.h"

namespace AppPromotion::UWP::Testing {

class RecordingLauncher final : public Orvel::UI::IUriLauncher {
public:
    Rivulo::Platform::Task<bool> LaunchUriAsync(QUrl uri) override {
        launched.push_back(uri.toString().toStdString());
        co_return true;
    }
    std::vector<std::string> launched;
};

class RecordingPresenter final : public Orvel::UI::IMessageDialogPresenter {
public:
    Rivulo::Platform::Task<QString> ShowAsync(Orvel::UI::MessageDialogRequest request) override {
        shown.push_back(request.Content.toStdString());
        co_return QString();
    }
    std::vector<std::string> shown;
};

// Each request waits until the test answers it (or its token is cancelled).
class HeldHttp final : public Orvel::UniversalBanner::UWP::IHttpGet {
public:
    struct Request {
        std::string Url;
        Rivulo::Platform::CancellationToken Token;
        std::shared_ptr<Rivulo::Platform::TaskCompletionSource<Rivulo::Platform::Net::HttpResponse>> Answer;
    };
    Rivulo::Platform::Task<Rivulo::Platform::Net::HttpResponse> GetAsync(
        std::string url, Rivulo::Platform::Net::HttpOptions options, Rivulo::Platform::CancellationToken token) override {
        auto answer = std::make_shared<Rivulo::Platform::TaskCompletionSource<Rivulo::Platform::Net::HttpResponse>>();
        limits.push_back(options.MaxBodySize);
        requests.push_back({url, token, answer});
        return answer->GetTask();
    }
    void Answer(size_t i, const std::string& body, int status = 200) {
        Rivulo::Platform::Net::HttpResponse response;
        response.Status = status;
        response.Body.assign(body.begin(), body.end());
        requests.at(i).Answer->TrySetResult(std::move(response));
    }
    std::vector<Request> requests;
    std::vector<size_t> limits;
};

inline std::string AppXml(const std::string& name, const std::string& pfn, const std::string& extra = "") {
    return "<Application Name='" + name + "' AppType='Tool' Publisher='Maker' PFN='" + pfn +
           "' AffiliateLink=''><Description>About " + name +
           "</Description><Background r='20' g='60' b='C0'/><Rating value='4.5' max='5'/>"
           "<SupportedPlatforms><WinPC/></SupportedPlatforms>" + extra + "</Application>";
}

class PromotionTest : public Orvel::UI::Testing::QuickTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A manager over the held HTTP layer (or another), with the real control and view model.
    std::unique_ptr<AppsPromotionManagerBase> MakeManager(std::shared_ptr<Orvel::UniversalBanner::UWP::IHttpGet> http,
                                                          const QString& indexUrl = "http://127.0.0.1:9/promotion2/PromoApps.xml");
    PromotionDetailControl* OpenControl();
    static void Pump() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    std::unique_ptr<Rivulo::Testing::TempDir> home_;
    std::shared_ptr<RecordingLauncher> launcher_;
    std::shared_ptr<RecordingPresenter> presenter_;
    std::shared_ptr<HeldHttp> held_;
};

}  // namespace AppPromotion::UWP::Testing
