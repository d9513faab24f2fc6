/*
 * Pins the rules that the web ads share apart from their controls: how page messages are read and
 * queued, how addresses and package file links are built, which hosts belong to a domain, when an
 * alarm is due and which user agents are accepted. Most tests walk a table of input and expected
 * result and stream the input into a failure, so a broken row names itself. The user agent helper
 * is used through static calls, so its test shares state with whatever runs after it in the
 * process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "ads/webads/MessageExtension.h"
#include "ads/webads/UserAgentHelper.h"
#include "ads/webads/WebRules.h"

namespace {

using namespace Jorn::UI::UWP;
using Component::Communication::MessageArgs;
using Component::Communication::MessageQueue;
using WebUtils::MessageExtension;
using LifeStreet = Controls::LifeStreetMedia::Message;
using VazAd = Controls::VazErozaveAd::Message;

// One text is read against two enums, so a row shows that the type asked for decides the meaning.
// "2" is OnLoad for one and NoAd for the other. Names match in any letter case but only as a
// whole, so "OnLoad2" is Unknown. Numbers that name no member, are negative or are too long for an
// integer give Unknown too, and so does empty text.
TEST(MessageTypeTest, NamesNumbersAndStrays) {
    struct Case {
        const char* message;
        LifeStreet lifeStreet;
        VazAd vaz;
    };
    const Case cases[] = {
        {"onload", LifeStreet::OnLoad, VazAd::Unknown},
        {"ONNOBID", LifeStreet::OnNobid, VazAd::Unknown},
        {"OnAction", LifeStreet::OnAction, VazAd::Unknown},
        {"2", LifeStreet::OnLoad, VazAd::NoAd},
        {"5", LifeStreet::OnAction, VazAd::Unknown},
        {"99", LifeStreet::Unknown, VazAd::Unknown},
        {"-1", LifeStreet::Unknown, VazAd::Unknown},
        {"", LifeStreet::Unknown, VazAd::Unknown},
        {"noad", LifeStreet::Unknown, VazAd::NoAd},
        {"debug", LifeStreet::Debug, VazAd::Debug},
        {"OnLoad2", LifeStreet::Unknown, VazAd::Unknown},
        {"99999999999999999999", LifeStreet::Unknown, VazAd::Unknown},
    };
    for (const Case& c : cases) {
        MessageArgs args{c.message, "x"};
        EXPECT_EQ(MessageExtension::GetMessageType<LifeStreet>(args), c.lifeStreet) << c.message;
        EXPECT_EQ(MessageExtension::GetMessageType<VazAd>(args), c.vaz) << c.message;
    }
}

TEST(MessageQueueTest, BoundsLengthsAndWaiting) {
    MessageQueue queue;
    // Exactly 64 characters of message and 4096 of parameter still fit; the next two pushes are
    // one character over each limit and are refused.
    EXPECT_TRUE(queue.Push({std::string(64, 'm'), std::string(4096, 'p')}));
    EXPECT_FALSE(queue.Push({std::string(65, 'm'), ""}));
    EXPECT_FALSE(queue.Push({"m", std::string(4097, 'p')}));
    // The loop adds 63 entries to the one already queued, which fills the queue to 64.
    for (int i = 1; i < 64; ++i) {
        EXPECT_TRUE(queue.Push({"m", std::to_string(i)}));
    }
    EXPECT_FALSE(queue.Push({"m", "over"}));
    EXPECT_EQ(queue.Size(), 64u);
    // Two refusals for length and one for the full queue make 3; a refused entry never shows in
    // Size.
    EXPECT_EQ(queue.Dropped(), 3u);
    // First in, first out: the long entry leaves first, then the one numbered 1. A full queue
    // refuses the newcomer and does not push out its oldest entry.
    EXPECT_EQ(queue.Pop()->Message, std::string(64, 'm'));
    EXPECT_EQ(queue.Pop()->Param, "1");
    EXPECT_TRUE(queue.Push({"m", "room again"}));
}

// Numbers must come out as JavaScript would write them: 728 has no decimal point, an unset size is
// NaN and 1e21 is 1e+21. Reserved characters in the three texts are percent-encoded, so "a&b"
// stays one value (a%26b) and a space becomes %20, not a plus sign. Empty values keep their keys.
TEST(PageAddressTest, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* appId;
        const char* adKey;
        const char* slot;
        double width;
        double height;
        const char* query;
    };
    const Case cases[] = {
        {"a", "k", "s", 728, 90, "appid=a&adkey=k&slot=s&width=728&height=90"},
        {"a", "k", "s", nan, nan, "appid=a&adkey=k&slot=s&width=NaN&height=NaN"},
        {"a&b", "k#x", "s=1 2", 320.5, 50, "appid=a%26b&adkey=k%23x&slot=s%3D1%202&width=320.5&height=50"},
        {"", "", "", 0.1, 1e21, "appid=&adkey=&slot=&width=0.1&height=1e+21"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebUtils::BannerPageAddress("http://ads.example/page.html", c.appId, c.adKey, c.slot, c.width, c.height),
                  std::string("http://ads.example/page.html?") + c.query);
    }
}

// A host is inside when it equals the domain or ends with it right after a dot, with letter case
// ignored on both sides. So "a.b.maker.com" is in and "evilmaker.com" is out. An empty domain
// contains nothing, not everything.
TEST(MakerDomainTest, Table) {
    struct Case {
        const char* host;
        const char* domain;
        bool inside;
    };
    const Case cases[] = {
        {"maker.com", "maker.com", true},
        {"WWW.Maker.COM", "maker.com", true},
        {"a.b.maker.com", "MAKER.com", true},
        {"maker.com.evil.net", "maker.com", false},
        {"evilmaker.com", "maker.com", false},
        {"maker.co", "maker.com", false},
        {"", "maker.com", false},
        {"maker.com", "", false},
        {"anything.net", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebUtils::IsInsideMakerDomain(c.host, c.domain), c.inside) << c.host << " in " << c.domain;
    }
}

TEST(PackageFileTest, MapsToQrcAndRefusesEscapes) {
    EXPECT_EQ(WebUtils::PackageFileUrl("Jorn.UI.UWP.LifeStreetMedia", "Assets/scripts", "banner_controller.js"),
              "qrc:/Jorn.UI.UWP.LifeStreetMedia/Assets/scripts/banner_controller.js");
    // An empty folder is left out whole, so no double slash appears; an empty package or file name
    // is refused below.
    EXPECT_EQ(WebUtils::PackageFileUrl("A", "", "N"), "qrc:/A/N");
    // Only the first entry spells out std::tuple: it fixes the element type, and the plain braces
    // after it convert to that type.
    for (auto [a, f, n] : {std::tuple{"A", "../x", "N"}, {"A", "F", ".."}, {"..", "F", "N"}, {"A", "F//G", "N"},
                           {"A", "F", ""}, {"", "F", "N"}, {"A", "F\\..", "N"}}) {
        EXPECT_THROW(WebUtils::PackageFileUrl(a, f, n), std::invalid_argument) << a << "/" << f << "/" << n;
    }
}

TEST(AlarmclockTest, SteadyTimeOnlyAndWallJumpsMoveNothing) {
    Rivulo::Platform::ManualClock clock;
    Controls::HtmlBanner::Common::Alarmclock alarm(clock, 5000);
    // The wall clock goes five hours forward, then ten back. An alarm that read it would be due at
    // the first check, or hours late at the last.
    clock.SetWallTime(clock.WallNow() + std::chrono::hours(5));
    EXPECT_FALSE(alarm.IsTime());
    clock.SetWallTime(clock.WallNow() - std::chrono::hours(10));
    clock.Advance(std::chrono::milliseconds(5000));
    EXPECT_FALSE(alarm.IsTime());  // due once past, not at
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(alarm.IsTime());

    // A NaN interval acts like zero: due as soon as any time has passed.
    Controls::HtmlBanner::Common::Alarmclock odd(clock, std::numeric_limits<double>::quiet_NaN());
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(odd.IsTime());
    // Converting so large a double to an integer is undefined in C++, so the interval must be
    // limited first; the alarm then stays quiet even after a year.
    Controls::HtmlBanner::Common::Alarmclock huge(clock, 1e300);
    clock.Advance(std::chrono::hours(24 * 365));
    EXPECT_FALSE(huge.IsTime());
}

TEST(UserAgentTest, KeepsTextRefusesControlCharactersAndTellsTheListener) {
    using WebUtils::UserAgentHelper;
    std::string heard;
    UserAgentHelper::SetListener([&](const std::string& text) { heard = text; });
    UserAgentHelper::SetDefaultUserAgent(std::string(UserAgentHelper::DesktopUserAgent));
    EXPECT_EQ(UserAgentHelper::GetDefaultUserAgent(), UserAgentHelper::DesktopUserAgent);
    EXPECT_EQ(heard, UserAgentHelper::DesktopUserAgent);
    // A line break, a tab and an empty text must each be refused with EINVAL, and the earlier
    // value must survive all three.
    for (const std::string& bad : {std::string("a\r\nX-Injected: 1"), std::string("tab\there"), std::string()}) {
        try {
            UserAgentHelper::SetDefaultUserAgent(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EINVAL);
        }
    }
    EXPECT_EQ(UserAgentHelper::GetDefaultUserAgent(), UserAgentHelper::DesktopUserAgent);
    // The listener holds a reference to the local string, so it has to go before the test returns.
    UserAgentHelper::SetListener(nullptr);
}

}  // namespace
