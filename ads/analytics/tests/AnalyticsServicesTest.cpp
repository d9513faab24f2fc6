/*
 * Tests how analytics events are filtered by level, turned into texts and property maps, and
 * passed on to several back ends. Most tests create a service through the factory with a recording
 * log, service or client, send it events and compare the whole record, order included.
 * DebugAnalyticsService counts texts in a history reached through static calls, so each test that
 * uses it sends texts of its own. The multi-service tests share Fan, whose two services write to
 * one journal, and the App Center tests share AppCenterFixture, whose client records the calls
 * made to it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ads/analytics/AnalyticsServiceFactory.h"
#include "ads/analytics/tests/Recording.h"
#include "platform/core/Task.h"

using namespace Orvel::Analytics;
using Orvel::Analytics::Testing::RecordedEvent;
using Orvel::Analytics::Testing::RecordingAppCenter;
using Orvel::Analytics::Testing::RecordingLog;
using Orvel::Analytics::Testing::RecordingService;

namespace {

// The level test uses this table for both the service and the event, which gives 25 pairs.
constexpr EventLevel allLevels[] = {EventLevel::None, EventLevel::Notify, EventLevel::Info, EventLevel::Debug,
                                    EventLevel::Verbose};

// The marker text keeps an absent key apart from a key whose value is null: the first compares
// equal to "<missing>", the second to nullopt. It is static because the function returns a
// reference, which must outlive the call.
const PropertyMap::Value& At(const RecordedEvent& event, std::string_view key) {
    static const PropertyMap::Value missing = "<missing>";
    const auto* value = event.Properties ? event.Properties->Find(key) : nullptr;
    return value ? *value : missing;
}

std::vector<std::string> Keys(const RecordedEvent& event) {
    std::vector<std::string> keys;
    if (event.Properties) {
        for (const auto& [key, value] : *event.Properties) {
            keys.push_back(key);
        }
    }
    return keys;
}

}  // namespace

TEST(AnalyticsLevels, AServiceAcceptsWhatIsAtOrBelowItsLevel) {
    auto log = std::make_shared<RecordingLog>();
    auto store = AnalyticsServiceFactory::CreateStoreAnalyticsService(EventLevel::None, log);
    auto debug = AnalyticsServiceFactory::CreateDebugAnalyticsService(EventLevel::None);
    RecordingService plain;
    store->Start();
    debug->Start();
    for (EventLevel level : allLevels) {
        plain.SetLevel(level);
        store->SetLevel(level);
        debug->SetLevel(level);
        for (EventLevel event : allLevels) {
            const auto l = static_cast<uint32_t>(level);
            const auto e = static_cast<uint32_t>(event);
            // A service at level 0 accepts nothing, not even an event of level 0. Above that, the
            // event's number may not exceed the service's: with l = 2, e = 2 is accepted and e = 3
            // is not.
            const bool accepted = l != 0 && l >= e;
            SCOPED_TRACE(fmt::format("service {} event {}", l, e));
            EXPECT_EQ(plain.IsLevelCorrect(event), accepted);

            // The debug history carries over from pair to pair, so each pair needs a category of
            // its own for its count to be exactly 1 or 0. With l = 2 and e = 1 the text counted is
            // "LevelTable21: Action[x];".
            const std::string category = fmt::format("LevelTable{}{}", l, e);
            // One log serves all the pairs, so the check is on its growth and not on its size.
            size_t logged = log->Texts().size();
            store->TrackEvent(event, category, "x");
            EXPECT_EQ(log->Texts().size(), logged + (accepted ? 1 : 0));

            debug->TrackEvent(event, category, "x");
            EXPECT_EQ(DebugAnalyticsService::HistoryCount(category + ": Action[x];"), accepted ? 1 : 0);
        }
    }
}

TEST(AnalyticsTextForm, EventsBecomeOneLineOfText) {
    struct Case {
        const char* what;
        std::function<void(IAnalyticsService&)> send;
        const char* text;
    };
    // The lambdas below capture these maps by reference and pass their addresses on, so both must
    // live until the loop over the cases has ended.
    PropertyMap empty;
    PropertyMap nulls{{"Key", std::nullopt}, {"Other", "v"}};
    const Case cases[] = {
        {"null map", [](IAnalyticsService& s) { s.TrackEvent(EventLevel::Info, "Navigate"); }, "Navigate"},
        {"empty map", [&](IAnalyticsService& s) { s.TrackEvent(EventLevel::Info, "Navigate", &empty); }, "Navigate"},
        {"action", [](IAnalyticsService& s) { s.TrackEvent(EventLevel::Info, "Navigate", "MainPage"); },
         "Navigate: Action[MainPage];"},
        {"action and label",
         [](IAnalyticsService& s) { s.TrackEvent(EventLevel::Info, "Torrent", "AddTorrent", "StartTorrent"); },
         "Torrent: Action[AddTorrent]; Label[StartTorrent];"},
        {"null action", [](IAnalyticsService& s) { s.TrackEvent(EventLevel::Info, "Settings", std::nullopt); },
         "Settings: Action[];"},
        {"null value in a map", [&](IAnalyticsService& s) { s.TrackEvent(EventLevel::Info, "Map", &nulls); },
         "Map: Key[]; Other[v];"},
        {"empty label left out", [](IAnalyticsService& s) { s.TrackEvent(EventLevel::Info, "App", "Suspend", ""); },
         "App: Action[Suspend];"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for each case lets the comparison demand exactly one text and nothing besides.
        auto log = std::make_shared<RecordingLog>();
        auto store = AnalyticsServiceFactory::CreateStoreAnalyticsService(EventLevel::Info, log);
        store->Start();
        c.send(*store);
        EXPECT_EQ(log->Texts(), std::vector<std::string>{c.text});
    }
}

TEST(AnalyticsTextForm, EmptyLabelGivesASingleEntryMap) {
    RecordingService service;
    service.TrackEvent(EventLevel::Info, "App", "Suspend", "");
    service.TrackEvent(EventLevel::Info, "App", "Suspend", std::nullopt);
    // An empty label and an absent one must give the same map, without a Label entry. An entry
    // with an empty value would show up as "Label[];" in the text form.
    for (const auto& event : service.Events()) {
        EXPECT_EQ(event.Properties, (PropertyMap{{"Action", "Suspend"}}));
    }
}

// Of the five sends only the second Banner event may reach the log. The first comes too early, the
// Info event does not pass a service at Notify, and both forms of TrackException do nothing in
// this back end.
TEST(StoreAnalyticsServiceTest, NotifyDropsInfoAndExceptionsAreNotLogged) {
    auto log = std::make_shared<RecordingLog>();
    auto store = AnalyticsServiceFactory::CreateStoreAnalyticsService(EventLevel::Notify, log);
    store->TrackEvent(EventLevel::Notify, "Banner", "TryLoad", "Html");  // not started: disabled
    store->Start();
    store->TrackEvent(EventLevel::Info, "Navigate", "MainPage");
    store->TrackEvent(EventLevel::Notify, "Banner", "TryLoad", "Html");
    store->TrackException(std::make_exception_ptr(std::runtime_error("x")), "OnActivated", "a.cpp", 1);
    store->TrackException(ExceptionAddress::Create(std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_EQ(log->Texts(), std::vector<std::string>{"Banner: Action[TryLoad]; Label[Html];"});
}

TEST(DebugAnalyticsServiceTest, CountsIdenticalEvents) {
    // AddHistory returns the count with the present call included, so a new text gives 1 and not
    // 0.
    EXPECT_EQ(DebugAnalyticsService::AddHistory("CountsIdentical"), 1);
    EXPECT_EQ(DebugAnalyticsService::AddHistory("CountsIdentical"), 2);
    EXPECT_EQ(DebugAnalyticsService::AddHistory("CountsIdentical"), 3);

    auto debug = AnalyticsServiceFactory::CreateDebugAnalyticsService(EventLevel::Info);
    debug->TrackEvent(EventLevel::Info, "DebugCount", "Before");  // not started
    debug->Start();
    for (int i = 0; i < 3; ++i) {
        debug->TrackEvent(EventLevel::Info, "DebugCount", "Same");
    }
    // A text that never entered the history counts as 0. This also shows that the event sent
    // before Start was dropped, not held back and delivered later.
    EXPECT_EQ(DebugAnalyticsService::HistoryCount("DebugCount: Action[Before];"), 0);
    EXPECT_EQ(DebugAnalyticsService::HistoryCount("DebugCount: Action[Same];"), 3);
}

TEST(DebugAnalyticsServiceTest, ExceptionsAreCountedAsEvents) {
    auto debug = AnalyticsServiceFactory::CreateDebugAnalyticsService(EventLevel::Info);
    debug->Start();
    debug->TrackException(std::make_exception_ptr(Probe::DiskFull()), "DebugCounted", "x/y.cpp", 9);
    // The expected text is the exception's property map flattened in order. The path "x/y.cpp" is
    // cut to its file name, and the last entry has the type's name as its key and the function's
    // name as its value.
    EXPECT_EQ(DebugAnalyticsService::HistoryCount(
                  "Exception: Name[DiskFull]; MemberName[DebugCounted]; FileName[y.cpp]; LineNumber[9]; "
                  "DiskFull[DebugCounted];"),
              1);
}

// Each report is built from the exception's type, the function, the path and the line. The type's
// name appears twice, as the value of Name and as the key of a fifth entry that repeats the
// function, null included. An empty path, or one that ends in a slash, gives "unknown". The line
// is passed on as it is, even 0 or -3, and an exception need not derive from std::exception: a
// thrown 42 is reported as "int".
TEST(AnalyticsExceptionMap, EntriesInOrderWithUnknownsAndNulls) {
    struct Case {
        const char* what;
        std::exception_ptr error;
        std::optional<std::string> function;
        std::string path;
        int32_t line;
        std::vector<std::string> keys;
        std::vector<PropertyMap::Value> values;
    };
    const Case cases[] = {
        {"null function, b.x, line 0", std::make_exception_ptr(Probe::DiskFull()), std::nullopt, "/a/b.x", 0,
         {"Name", "MemberName", "FileName", "LineNumber", "DiskFull"},
         {"DiskFull", std::nullopt, "b.x", "0", std::nullopt}},
        {"no path", std::make_exception_ptr(std::out_of_range("r")), "Load", "", -3,
         {"Name", "MemberName", "FileName", "LineNumber", "out_of_range"},
         {"out_of_range", "Load", "unknown", "-3", "Load"}},
        {"a folder path", std::make_exception_ptr(42), "F", "dir/", 5,
         {"Name", "MemberName", "FileName", "LineNumber", "int"},
         {"int", "F", "unknown", "5", "F"}},
        // A type named like a key no longer fails the report: its own entry is left out.
        {"a type named Name", std::make_exception_ptr(Probe::Name()), "OnActivated", "App.cpp", 12,
         {"Name", "MemberName", "FileName", "LineNumber"},
         {"Name", "OnActivated", "App.cpp", "12"}},
        {"a type named MemberName", std::make_exception_ptr(Probe::MemberName()), "OnActivated", "App.cpp", 12,
         {"Name", "MemberName", "FileName", "LineNumber"},
         {"MemberName", "OnActivated", "App.cpp", "12"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingService service;
        ASSERT_NO_THROW(service.TrackException(c.error, c.function, c.path, c.line));
        auto events = service.Events();
        // An ASSERT, not an EXPECT, because the lines below index the first event and must not run
        // without one.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Name, "Exception");
        EXPECT_EQ(events[0].Level, EventLevel::Info);
        EXPECT_EQ(Keys(events[0]), c.keys);
        for (size_t i = 0; i < c.keys.size() && i < c.values.size(); ++i) {
            EXPECT_EQ(At(events[0], c.keys[i]), c.values[i]) << c.keys[i];
        }
    }
}

TEST(AnalyticsExceptionMap, TheRecordFormAndANullException) {
    RecordingService service;
    service.TrackException(ExceptionAddress::Create(std::make_exception_ptr(Probe::DiskFull()), "Save", "s/t.cpp", 8));
    // A null exception produces no event, so the count below stays at 1. The one event comes from
    // the record form, which must yield the same entries as the call with separate arguments.
    service.TrackException(nullptr, "Nothing");
    auto events = service.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(At(events[0], "MemberName"), "Save");
    EXPECT_EQ(At(events[0], "FileName"), "t.cpp");
    EXPECT_EQ(At(events[0], "LineNumber"), "8");
}

TEST(PropertyMapTest, KeepsInsertionOrderAndRefusesARepeatedKey) {
    PropertyMap map;
    map.Add("b", "1");
    map.Add("a", std::nullopt);
    // Both ways of refusing a key must leave the map untouched: the final lookups still find "1"
    // under "b" and null under "a", and neither key appears twice in the order.
    EXPECT_THROW(map.Add("b", "2"), DuplicateKeyError);
    EXPECT_FALSE(map.TryAdd("a", "3"));
    EXPECT_TRUE(map.TryAdd("c", "4"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(*map.Find("b"), "1");
    // One dereference of the pointer yields the optional itself, so this checks that the key is
    // present with a null value.
    EXPECT_EQ(*map.Find("a"), std::nullopt);
}

// The multi-service.

namespace {

// Both services write to the one journal, which makes the order of calls across services visible.
// They are given its address, so a Fan must stay where it was created, and journal must be
// declared before the services whose initialisers use it.
struct Fan {
    std::vector<std::string> journal;
    std::shared_ptr<RecordingService> first = std::make_shared<RecordingService>("first", &journal);
    std::shared_ptr<RecordingService> second = std::make_shared<RecordingService>("second", &journal);
    std::shared_ptr<MultiAnalyticsService> multi =
        AnalyticsServiceFactory::CreateMultiAnalyticsService({first, second});
};

}  // namespace

// All four calls stop at the multi-service's own flag, before the list is walked.
TEST(MultiAnalyticsServiceTest, NeverStartedDropsEverything) {
    Fan fan;
    EXPECT_FALSE(fan.multi->IsEnabled());
    fan.multi->TrackEvent(EventLevel::Info, "Navigate", "MainPage");
    fan.multi->TrackEvent(EventLevel::Info, "Navigate");
    fan.multi->TrackException(std::make_exception_ptr(Probe::DiskFull()));
    fan.multi->TrackException(ExceptionAddress::Create(std::make_exception_ptr(Probe::DiskFull())));
    EXPECT_TRUE(fan.journal.empty());
    EXPECT_FALSE(fan.first->IsEnabled());
}

TEST(MultiAnalyticsServiceTest, StartStartsEachInOrderSkipsAFailureAndEnablesAll) {
    Fan fan;
    fan.first->ThrowsOnStart = true;
    fan.multi->Start();
    // The first service notes its Start before it fails, so the journal shows that both were
    // tried, in list order.
    EXPECT_EQ(fan.journal, (std::vector<std::string>{"first: Start", "second: Start"}));
    EXPECT_TRUE(fan.multi->IsEnabled());
    // The failed Start does not keep this service disabled, because the multi-service ends its own
    // Start by enabling the whole list.
    EXPECT_TRUE(fan.first->IsEnabled());
    EXPECT_TRUE(fan.second->IsEnabled());

    fan.journal.clear();
    fan.multi->TrackEvent(EventLevel::Info, "Navigate", "MainPage");
    EXPECT_EQ(fan.journal, (std::vector<std::string>{"first: TrackEvent Navigate", "second: TrackEvent Navigate"}));

    fan.multi->SetIsEnabled(false);
    EXPECT_FALSE(fan.first->IsEnabled());
    EXPECT_FALSE(fan.second->IsEnabled());
    fan.journal.clear();
    fan.multi->TrackEvent(EventLevel::Info, "Navigate", "MainPage");
    EXPECT_TRUE(fan.journal.empty());
}

TEST(MultiAnalyticsServiceTest, WithoutDataStartDoesNothing) {
    MultiAnalyticsService multi;
    // Without a list Start returns before it sets the flag, so the service remains disabled.
    multi.Start();
    EXPECT_FALSE(multi.IsEnabled());
    Fan fan;
    multi.Init(EventLevel::Verbose, std::any(MultiAnalyticsServiceData{{fan.first}}));
    multi.Init(EventLevel::Verbose, std::any(42));  // not its data: kept
    multi.Start();
    EXPECT_TRUE(multi.IsEnabled());
    // Only the first service was in the list given to Init, so the second one must not appear. The
    // multi-service inside Fan plays no part here.
    EXPECT_EQ(fan.journal, std::vector<std::string>{"first: Start"});
}

TEST(MultiAnalyticsServiceTest, AFailingTrackEventIsContainedAndReportedToEveryService) {
    Fan fan;
    fan.multi->Start();
    // Set after Start, and followed by clearing the journal, so that only the calls caused by the
    // one event are compared.
    fan.first->Throws = true;
    fan.journal.clear();
    ASSERT_NO_THROW(fan.multi->TrackEvent(EventLevel::Info, "Torrent", "AddTorrent", "StartTorrent"));

    // The failure went to both (the failing one fails again, silently), then the event went on.
    EXPECT_EQ(fan.journal, (std::vector<std::string>{"first: TrackEvent Torrent", "first: TrackEvent Exception",
                                                     "second: TrackEvent Exception", "second: TrackEvent Torrent"}));
    auto events = fan.second->Events();
    // The second service gets the report before the event, because the report is sent while the
    // first service's turn is still running. Index 0 is therefore the exception and index 1 the
    // event itself.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(At(events[0], "Name"), "runtime_error");
    EXPECT_EQ(At(events[0], "MemberName"), "TrackEvent");
    // The location is taken in the catch block of the multi-service, so the file is that of the
    // dispatcher, not of this test or of the failing service.
    EXPECT_EQ(At(events[0], "FileName"), "MultiAnalyticsService.cpp");
    // Only compared with 0, since the exact line shifts with edits to that file.
    EXPECT_NE(At(events[0], "LineNumber"), "0");
    EXPECT_EQ(events[1].Properties, (PropertyMap{{"Action", "AddTorrent"}, {"Label", "StartTorrent"}}));

    fan.journal.clear();
    // The overload that takes a property map has a catch block of its own, so it is tried
    // separately. The last journal entry shows that the second service still got the event after
    // the first one failed.
    ASSERT_NO_THROW(fan.multi->TrackEvent(EventLevel::Info, "Named"));
    EXPECT_EQ(fan.journal.back(), "second: TrackEvent Named");
}

// The type's name equals the first key, so its own entry is left out and four keys remain. Both
// services must receive the report in that form.
TEST(MultiAnalyticsServiceTest, ATypeNamedLikeAKeyIsReportedThroughTheMultiService) {
    Fan fan;
    fan.multi->Start();
    fan.multi->TrackException(std::make_exception_ptr(Probe::Name()), "OnActivated", "App.cpp", 4);
    for (const auto& service : {fan.first, fan.second}) {
        auto events = service->Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(Keys(events[0]), (std::vector<std::string>{"Name", "MemberName", "FileName", "LineNumber"}));
    }
}

TEST(MultiAnalyticsServiceTest, FailuresOfOtherCallsAreSwallowed) {
    Fan fan;
    fan.multi->Start();
    fan.first->ThrowsOnMainFrame = true;
    fan.first->Throws = true;
    fan.journal.clear();
    ASSERT_NO_THROW(fan.multi->OnMainFrameCreated());
    ASSERT_NO_THROW(fan.multi->TrackException(std::make_exception_ptr(Probe::DiskFull()), "Save"));
    // Each service appears once per call: a failure in OnMainFrameCreated or TrackException is not
    // reported in turn, unlike one in TrackEvent. The recording service notes an exception as an
    // event named "Exception".
    EXPECT_EQ(fan.journal, (std::vector<std::string>{"first: OnMainFrameCreated", "second: OnMainFrameCreated",
                                                     "first: TrackEvent Exception", "second: TrackEvent Exception"}));
}

// App Center.

namespace {

// The member initialiser creates the client before the constructor body hands it to the factory.
// The fixture keeps its own pointer, so a test can make calls fail and read what was recorded.
struct AppCenterFixture {
    std::shared_ptr<RecordingAppCenter> client = std::make_shared<RecordingAppCenter>();
    std::shared_ptr<AppCenterAnalyticsService> service;

    explicit AppCenterFixture(std::optional<std::string> country = std::nullopt) {
        service = AnalyticsServiceFactory::CreateAppCenterAnalyticsService(EventLevel::Info, "secret-guid",
                                                                          std::move(country), client);
    }
};

}  // namespace

TEST(AppCenterAnalyticsServiceTest, EventsBeforeTheMainFrameAreDroppedThenSent) {
    AppCenterFixture fix("de");
    auto multi = AnalyticsServiceFactory::CreateMultiAnalyticsService({fix.service});
    multi->Start();
    EXPECT_TRUE(fix.service->IsEnabled());
    EXPECT_FALSE(fix.service->IsAppCenterReady());
    // The service is enabled at this point but not ready, and an event needs both. It is dropped
    // for good: the calls recorded after the main frame exists contain no late "Navigate".
    multi->TrackEvent(EventLevel::Info, "Navigate", "MainPage");
    EXPECT_TRUE(fix.client->Calls.empty());

    multi->OnMainFrameCreated();
    EXPECT_TRUE(fix.service->IsAppCenterReady());
    // The order counts: the country code is set before the client starts, and the client is
    // enabled last.
    EXPECT_EQ(fix.client->Calls, (std::vector<std::string>{"SetCountryCode de", "Start secret-guid Analytics Crashes",
                                                           "SetEnabledAsync true"}));

    fix.client->Calls.clear();
    multi->TrackEvent(EventLevel::Notify, "Banner", "Clicked", "Html");
    multi->TrackEvent(EventLevel::Debug, "Dropped", "Debug");
    multi->TrackException(std::make_exception_ptr(Probe::DiskFull()), "Save");
    // Only the Banner event reaches the client. The Debug event does not pass a service at Info,
    // and an exception causes no client call at all.
    EXPECT_EQ(fix.client->Calls, std::vector<std::string>{"TrackEvent Banner"});
    ASSERT_EQ(fix.client->Tracked.size(), 1u);
    EXPECT_EQ(fix.client->Tracked[0], (PropertyMap{{"Action", "Clicked"}, {"Label", "Html"}}));

    fix.client->Calls.clear();
    multi->SetIsEnabled(false);
    // Sent straight to the service, past the multi-service's own check, so the drop must come from
    // the service itself.
    fix.service->TrackEvent(EventLevel::Info, "Navigate", "MainPage");
    EXPECT_FALSE(fix.service->IsAppCenterReady());
    EXPECT_EQ(fix.client->Calls, std::vector<std::string>{"SetEnabledAsync false"});
}

TEST(AppCenterAnalyticsServiceTest, NoCountryCodeAndAFailedEnableAreQuiet) {
    // An absent country code and an empty one must behave alike: neither leads to a SetCountryCode
    // call.
    for (std::optional<std::string> country : {std::optional<std::string>(), std::optional<std::string>("")}) {
        AppCenterFixture fix(country);
        fix.client->FailEnable = true;
        int unobserved = 0;
        // Counts failures of asynchronous work that nobody looked at. The enable call is made to
        // fail, so a count of 0 shows that the service consumes that failure itself.
        auto previous = Rivulo::Platform::SetUnobservedFailureHandler([&](std::exception_ptr) { ++unobserved; });
        // Start followed by SetIsEnabled(true) is the same sequence the multi-service performs for
        // a listed service.
        fix.service->Start();
        fix.service->SetIsEnabled(true);
        ASSERT_NO_THROW(fix.service->OnMainFrameCreated());
        // The handler refers to a counter local to this pass of the loop, so the previous one is
        // put back before the counter goes out of scope.
        Rivulo::Platform::SetUnobservedFailureHandler(previous);
        EXPECT_EQ(fix.client->Calls,
                  (std::vector<std::string>{"Start secret-guid Analytics Crashes", "SetEnabledAsync true"}));
        EXPECT_EQ(unobserved, 0);
        // A failed enable does not undo readiness, as the client itself has started.
        EXPECT_TRUE(fix.service->IsAppCenterReady());
    }
}

TEST(AppCenterAnalyticsServiceTest, AFailedStartLeavesEveryEventDropped) {
    AppCenterFixture fix;
    fix.client->FailStart = true;
    fix.service->Start();
    fix.service->SetIsEnabled(true);
    ASSERT_NO_THROW(fix.service->OnMainFrameCreated());
    fix.service->TrackEvent(EventLevel::Info, "Navigate", "MainPage");
    EXPECT_FALSE(fix.service->IsAppCenterReady());
    // Setup ends at the failed start: no SetEnabledAsync follows, and the later event makes no
    // call either.
    EXPECT_EQ(fix.client->Calls, std::vector<std::string>{"Start secret-guid Analytics Crashes"});
}

TEST(AppCenterAnalyticsServiceTest, TheDefaultClientIsUnavailable) {
    // No client is passed, so the factory's default is used. Its failure to start must stay inside
    // the service, which then drops events because it never becomes ready.
    auto service = AnalyticsServiceFactory::CreateAppCenterAnalyticsService(EventLevel::Info, "secret", "fr");
    auto multi = AnalyticsServiceFactory::CreateMultiAnalyticsService({service});
    multi->Start();
    ASSERT_NO_THROW(multi->OnMainFrameCreated());
    ASSERT_NO_THROW(multi->TrackEvent(EventLevel::Info, "Navigate", "MainPage"));
    EXPECT_FALSE(service->IsAppCenterReady());
    UnavailableAppCenterClient client;
    // Called directly, with no service around it to catch the error, the client does throw.
    EXPECT_THROW(client.Start("secret", {"Analytics"}), AppCenterUnavailableError);
}

TEST(AppCenterAnalyticsServiceTest, InitTakesOnlyItsOwnData) {
    AppCenterAnalyticsService service(std::make_shared<RecordingAppCenter>());
    service.Init(EventLevel::Notify, std::any(42));
    // The level is taken even when the data is of another type, unlike the multi-service's Init,
    // which does not use the level.
    EXPECT_EQ(service.Level(), EventLevel::Notify);
    EXPECT_FALSE(service.Data());
    service.Init(EventLevel::Info, std::any(AppCenterAnalyticsServiceData{"s", "it"}));
    ASSERT_TRUE(service.Data());
    EXPECT_EQ(service.Data()->AppSecret, "s");
    EXPECT_EQ(service.Data()->CountryCode, "it");
}

TEST(AnalyticsServiceFactoryTest, ServicesComeDisabledWithTheirLevel) {
    auto debug = AnalyticsServiceFactory::CreateDebugAnalyticsService(EventLevel::Verbose);
    // Created without a log of its own. No event is sent in this test, so the process's default
    // log is not needed.
    auto store = AnalyticsServiceFactory::CreateStoreAnalyticsService(EventLevel::Notify);
    auto center = AnalyticsServiceFactory::CreateAppCenterAnalyticsService(EventLevel::Info, "secret");
    auto multi = AnalyticsServiceFactory::CreateMultiAnalyticsService({debug, store, center});
    EXPECT_EQ(debug->Level(), EventLevel::Verbose);
    EXPECT_EQ(store->Level(), EventLevel::Notify);
    EXPECT_EQ(center->Level(), EventLevel::Info);
    EXPECT_EQ(center->Data()->AppSecret, "secret");
    // A country code left out stays null and is not turned into an empty text.
    EXPECT_EQ(center->Data()->CountryCode, std::nullopt);
    ASSERT_TRUE(multi->Data());
    EXPECT_EQ(multi->Data()->ServiceList.size(), 3u);
    // Pointers to the common interface let one loop check four different types, the multi-service
    // included. The shared pointers above keep the objects alive meanwhile.
    for (IAnalyticsService* s : std::vector<IAnalyticsService*>{debug.get(), store.get(), center.get(), multi.get()}) {
        EXPECT_FALSE(s->IsEnabled());
    }
}
