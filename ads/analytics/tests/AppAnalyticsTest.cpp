/*
 * Checks that the static analytics facade turns its several call forms into the right events for
 * the current service. Calls go through AppAnalytics into a RecordingService, whose base class
 * reduces category events and exceptions to named events, and the tests then inspect the recorded
 * copies. The current service is global state: the fixture installs a new recorder for each test
 * and removes it afterwards, while the tests without the fixture set it themselves. The last parts
 * cover replacing the service during a call and cutting compiler function descriptions down to
 * bare names.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ads/analytics/AppAnalytics.h"
#include "ads/analytics/SourceLocation.h"
#include "ads/analytics/tests/Recording.h"

using namespace Orvel::Analytics;
using Orvel::Analytics::Testing::RecordedEvent;
using Orvel::Analytics::Testing::RecordingService;

namespace {

class AppAnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override { AppAnalytics::SetCurrent(service_); }
    void TearDown() override { AppAnalytics::SetCurrent(nullptr); }

    // Gives null when the event had no properties at all. A key that is present with no value is
    // different: the pointer is then valid and what it points to equals std::nullopt, which the
    // tests rely on when they dereference the result.
    const PropertyMap::Value* Entry(const RecordedEvent& event, std::string_view key) {
        return event.Properties ? event.Properties->Find(key) : nullptr;
    }

    std::shared_ptr<RecordingService> service_ = std::make_shared<RecordingService>();
};

std::exception_ptr Boom() { return std::make_exception_ptr(Probe::DiskFull()); }

// Each returns the line of its call.
int CaptureInFunction() { return (AppAnalytics::TrackException(Boom()), __LINE__); }

struct Shell {
    // The comma operator runs the call first and then yields __LINE__. Both must stay on one
    // source line, because the returned number is compared with the line that TrackException
    // recorded for its caller.
    int OnActivated() { return (AppAnalytics::TrackException(Boom()), __LINE__); }
};

int CaptureInLambda() {
    auto report = [] { return (AppAnalytics::TrackException(Boom()), __LINE__); };
    return report();
}

}  // namespace

TEST(AppAnalyticsNoService, EveryCallReturnsAndStartSaysFalse) {
    AppAnalytics::SetCurrent(nullptr);
    EXPECT_FALSE(AppAnalytics::Start());
    PropertyMap map{{"Action", "x"}};
    // Covers each public form with nothing installed, since callers are not expected to check for
    // a service before reporting.
    EXPECT_NO_THROW({
        AppAnalytics::TrackEvent(EventLevel::Info, "Navigate", "MainPage");
        AppAnalytics::TrackEvent(EventLevel::Info, "Navigate", &map);
        AppAnalytics::TrackEvents(EventLevel::Info, {{"Torrent", "AddTorrent", "StartTorrent"}});
        AppAnalytics::TrackException(Boom());
        AppAnalytics::TrackException(Boom(), "OnActivated", "a/b.cpp", 3);
        AppAnalytics::TrackException(ExceptionAddress::Create(Boom()));
    });
}

TEST_F(AppAnalyticsTest, StartStartsTheCurrentService) {
    EXPECT_TRUE(AppAnalytics::Start());
    EXPECT_EQ(service_->Starts(), 1);
}

TEST_F(AppAnalyticsTest, CategoryFormBecomesANamedEventWithItsActionOnly) {
    AppAnalytics::TrackEvent(EventLevel::Info, "Navigate", "MainPage");
    auto events = service_->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Level, EventLevel::Info);
    EXPECT_EQ(events[0].Name, "Navigate");
    ASSERT_TRUE(events[0].Properties);
    EXPECT_EQ(*events[0].Properties, (PropertyMap{{"Action", "MainPage"}}));
}

TEST_F(AppAnalyticsTest, NamedFormPassesItsMapOrNone) {
    // One entry has a value and one has none, so the comparison below also shows that an empty
    // value is passed on and not dropped.
    PropertyMap map{{"Theme", "Dark"}, {"Empty", std::nullopt}};
    AppAnalytics::TrackEvent(EventLevel::Notify, "Settings", &map);
    AppAnalytics::TrackEvent(EventLevel::Verbose, "Bare");
    auto events = service_->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Level, EventLevel::Notify);
    EXPECT_EQ(events[0].Properties, map);
    EXPECT_EQ(events[1].Name, "Bare");
    EXPECT_FALSE(events[1].Properties);
}

TEST_F(AppAnalyticsTest, TrackEventsSendsEachRecordApartInOrder) {
    AppAnalytics::TrackEvents(EventLevel::Info, {});
    EXPECT_TRUE(service_->Events().empty());

    // The third record has no label, so its map must hold Action alone, with no empty Label entry.
    AppAnalytics::TrackEvents(EventLevel::Notify, {{"Torrent", "AddTorrent", "StartTorrent"},
                                                   {"Torrent", "SkipAddPage", "True"},
                                                   {"Settings", "Version"}});
    auto events = service_->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Name, "Torrent");
    EXPECT_EQ(events[0].Properties, (PropertyMap{{"Action", "AddTorrent"}, {"Label", "StartTorrent"}}));
    EXPECT_EQ(events[1].Properties, (PropertyMap{{"Action", "SkipAddPage"}, {"Label", "True"}}));
    EXPECT_EQ(events[2].Name, "Settings");
    EXPECT_EQ(events[2].Properties, (PropertyMap{{"Action", "Version"}}));
    for (const auto& event : events) {
        EXPECT_EQ(event.Level, EventLevel::Notify);
    }
}

TEST_F(AppAnalyticsTest, ExceptionsCarryTheCallersBareNameFileAndLine) {
    struct Case {
        const char* where;
        // A plain function pointer is enough because none of the captures needs state. The member
        // case wraps its call in a lambda, yet the name must be OnActivated, as that is where
        // TrackException is called.
        int (*capture)();
        const char* memberName;
    };
    const Case cases[] = {
        {"a function", CaptureInFunction, "CaptureInFunction"},
        {"a member", [] { return Shell().OnActivated(); }, "OnActivated"},
        {"a lambda", CaptureInLambda, "CaptureInLambda"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // The recorder is shared by all the cases, so each one checks that exactly one event was
        // added and looks at the last.
        size_t before = service_->Events().size();
        int line = c.capture();
        auto events = service_->Events();
        ASSERT_EQ(events.size(), before + 1);
        const auto& event = events.back();
        EXPECT_EQ(event.Name, "Exception");
        EXPECT_EQ(event.Level, EventLevel::Info);
        ASSERT_TRUE(event.Properties);
        EXPECT_EQ(*Entry(event, "Name"), "DiskFull");
        EXPECT_EQ(*Entry(event, "MemberName"), c.memberName);
        EXPECT_EQ(*Entry(event, "FileName"), "AppAnalyticsTest.cpp");
        EXPECT_EQ(*Entry(event, "LineNumber"), std::to_string(line));
        // The exception's type name also serves as a key, whose value is the member name: for the
        // first case the map holds Name = DiskFull and DiskFull = CaptureInFunction.
        EXPECT_EQ(*Entry(event, "DiskFull"), c.memberName);
    }
}

TEST_F(AppAnalyticsTest, AGivenFunctionNameWinsAndTheFourArgumentFormPassesItsOwn) {
    AppAnalytics::TrackException(Boom(), "InitAdvertising");
    // Passing std::nullopt explicitly means no name: the entry stays in the map without a value
    // and the caller's own function name is not filled in. The directory is cut from the path, so
    // /src/app/App.cpp is recorded as App.cpp.
    AppAnalytics::TrackException(Boom(), std::nullopt, "/src/app/App.cpp", 42);
    AppAnalytics::TrackException(ExceptionAddress::Create(Boom(), "OnSuspending", "x/Suspend.cpp", 7));
    auto events = service_->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(*Entry(events[0], "MemberName"), "InitAdvertising");
    EXPECT_EQ(*Entry(events[0], "FileName"), "AppAnalyticsTest.cpp");
    EXPECT_EQ(*Entry(events[1], "MemberName"), std::nullopt);
    EXPECT_EQ(*Entry(events[1], "FileName"), "App.cpp");
    EXPECT_EQ(*Entry(events[1], "LineNumber"), "42");
    EXPECT_EQ(*Entry(events[2], "MemberName"), "OnSuspending");
    EXPECT_EQ(*Entry(events[2], "FileName"), "Suspend.cpp");
    EXPECT_EQ(*Entry(events[2], "LineNumber"), "7");
}

TEST(ExceptionAddressTest, CreateWithOnlyAnExceptionLeavesTheRestEmpty) {
    auto error = Boom();
    auto address = ExceptionAddress::Create(error);
    // Two exception pointers are equal only when they refer to the same exception object, so this
    // shows that the exception is carried along and not rebuilt.
    EXPECT_EQ(address.Exception, error);
    EXPECT_EQ(address.MemberName, std::nullopt);
    EXPECT_EQ(address.FilePath, "");
    EXPECT_EQ(address.LineNumber, 0);
}

namespace {

// Replaces Current while one of its own calls is running, then uses its own state.
class SelfReplacingService : public RecordingService {
public:
    using RecordingService::TrackEvent;
    // The category call in the test below arrives here through the base class. Clearing Current
    // drops the facade's reference, and the next line still uses the recorder's mutex and event
    // list, so the object must be kept alive by the call in progress.
    void TrackEvent(EventLevel level, const std::string& name, const PropertyMap* properties) override {
        AppAnalytics::SetCurrent(nullptr);
        RecordingService::TrackEvent(level, name, properties);
    }
};

}  // namespace

TEST(AppAnalyticsCurrent, ACallKeepsTheServiceItTookWhenCurrentIsReplaced) {
    auto service = std::make_shared<SelfReplacingService>();
    std::weak_ptr<SelfReplacingService> watch = service;
    // Moving the pointer leaves the facade as the only owner, and the weak pointer does not keep
    // the service alive. If the test held on to its own reference, the replacement during the call
    // would prove nothing.
    AppAnalytics::SetCurrent(std::move(service));
    AppAnalytics::TrackEvent(EventLevel::Info, "Navigate", "MainPage");  // the last owner goes mid-call
    EXPECT_EQ(AppAnalytics::Current(), nullptr);
    // The reference taken for the call must be released when it returns; otherwise the replaced
    // service would live on.
    EXPECT_TRUE(watch.expired());
}

TEST(BareFunctionNameTest, NamesFromCompilerDescriptions) {
    struct Case {
        const char* description;
        const char* name;
    };
    // The expected name has no return type, scope, arguments or template note, so "static
    // std::vector<T> N::C::Tm(T) [with T = int]" gives Tm. Lambdas, even nested ones, take the
    // name of the function around them. Operators keep their symbols, including the parentheses of
    // operator(), and a bare or empty description comes back unchanged.
    const Case cases[] = {
        {"void Rivulo::App::OnActivated(const Args&)", "OnActivated"},
        {"int main()", "main"},
        {"N::C::C()", "C"},
        {"N::C::OnActivated(int) const::<lambda()>", "OnActivated"},
        {"{anonymous}::G()::<lambda(auto:11)>::<lambda()>", "G"},
        {"static std::vector<T> N::C::Tm(T) [with T = int]", "Tm"},
        {"std::function<void(int)> N::Make(bool)", "Make"},
        {"int (* N::F())(int)", "F"},
        {"bool N::C::operator==(const N::C&) const", "operator=="},
        {"void N::C::operator()(int)", "operator()"},
        {"Rivulo::Platform::Task<void> N::M::SaveAsync()", "SaveAsync"},
        {"OnActivated", "OnActivated"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BareFunctionName(c.description), c.name) << c.description;
    }
}
