// The banner list of 1 000 entries:
//  - parse: LoadXmlDocument + ParseBannerList, as a ratio to pugixml's own parse of the same text
//    (aim: at most 1.5);
//  - fruitless load: LoadBannerAsync over the list when no entry has a wrapper (1 000 attempts), as
//    a ratio to one SelectBanner over the same list (aim: at most 20, a load linear in the list).
// Medians of repeated runs, in the same process.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "ads/banners/BannerManager.h"
#include "ads/banners/LocalDateTime.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Orvel::UniversalBanner;
using Clock = std::chrono::steady_clock;

std::string List(size_t entries, const char* type) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Banners>\n";
    for (size_t i = 0; i < entries; ++i) {
        text += std::string("  <Banner type=\"") + type + "\" share=\"" + std::to_string(1 + i % 7) +
                "\" max_refresh_count=\"3\">\n    <AdditionalInfo>\n"
                "      <Resource width=\"728\" height=\"90\" ApplicationId=\"9nblggh4r2r6\" UnitId=\"11" +
                std::to_string(i) + "\"/>\n      <Resource width=\"320\" height=\"50\" scale_x=\"2\" scale_y=\"2\"/>\n"
                "    </AdditionalInfo>\n    <Devices exclude=\"true\"><XBox/></Devices>\n"
                "    <Regions exclude=\"true\"><Region region_code=\"KP\"/></Regions>\n  </Banner>\n";
    }
    return text + "</Banners>\n";
}

double MedianMicros(int runs, const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Every entry's type has no wrapper: each attempt gets null at once.
class NoWrapperFactory final : public UWP::IBannerFactory {
public:
    NoWrapperFactory() : none_(Rivulo::Platform::FromResult(std::shared_ptr<UWP::IBanner>())) {}
    Rivulo::Platform::Task<std::shared_ptr<UWP::IBanner>> CreateBannerAsync(UWP::BannerInfo, UWP::Size) override {
        ++calls;
        return none_;
    }
    size_t calls = 0;

private:
    Rivulo::Platform::Task<std::shared_ptr<UWP::IBanner>> none_;
};

// Answers every request with the list, at once.
class ListHttp final : public UWP::IHttpGet {
public:
    explicit ListHttp(const std::string& body) {
        response_.Status = 200;
        response_.Body.assign(body.begin(), body.end());
    }
    Rivulo::Platform::Task<UWP::Net::HttpResponse> GetAsync(std::string, UWP::Net::HttpOptions,
                                                           Rivulo::Platform::CancellationToken) override {
        return Rivulo::Platform::FromResult(UWP::Net::HttpResponse(response_));
    }

private:
    UWP::Net::HttpResponse response_;
};

}  // namespace

int main() {
    const std::string text = List(1000, "Vungle");
    volatile size_t sink = 0;

    const double pugi = MedianMicros(200, [&] {
        pugi::xml_document document;
        document.load_buffer(text.data(), text.size());
        sink = sink + static_cast<size_t>(document.first_child().type());
    });
    const double parse = MedianMicros(200, [&] {
        auto list = Base::ParseBannerList(Base::LoadXmlDocument(text));
        sink = sink + list.size();
    });
    std::printf("parse of 1000 entries: %.1f us, pugixml %.1f us, ratio %.2f (aim <= 1.5)\n", parse, pugi, parse / pugi);

    Rivulo::Testing::TempDir folder("rivulo-ads-bench");
    UWP::DownloaderEnvironment environment;
    environment.Http = std::make_shared<ListHttp>(text);
    environment.Folder = [path = folder.Path()] { return path; };
    environment.Settings = Rivulo::Platform::SettingsContainer::FromFile(folder.Path() / "settings.json");
    Base::GeographicRegion::SetSource([] { return std::string("DE"); });
    auto factory = std::make_shared<NoWrapperFactory>();
    UWP::BannerManager manager(factory, {}, nullptr, nullptr, 86400, environment);
    // The list arrives at once, so the load runs to its end inside the call.
    manager.Load("http://127.0.0.1:9/rivulo/Banner/BannersW10_v3.xml", false);
    if (manager.BannerList().size() != 1000 || manager.IsListLoading() || manager.IsBannerLoading()) {
        std::printf("the list did not load\n");
        return 1;
    }
    const double select = MedianMicros(2000, [&] { sink = sink + manager.SelectBanner(0).has_value(); });
    size_t before = factory->calls;
    const double load = MedianMicros(200, [&] { manager.LoadBannerAsync(0).Get(); });
    const size_t attempts = (factory->calls - before) / 200;
    std::printf("fruitless load over 1000 entries: %.1f us (%zu attempts), one selection %.2f us, ratio %.1f (aim <= 20)\n",
                load, attempts, select, load / select);
    return static_cast<int>(sink % 1);
}
