/*
 * Drives the promotion manager through whole shows: it fetches an index, then the list that index
 * names, fills the control and reports shown and closed. Apart from one test against a loopback
 * server, the HTTP answers are held back, so a test can stop between any two steps and inspect
 * requests, dialogs and the open control. Request 0 is then the index and request 1 the list.
 * Start counts and the record of an automatic show live in settings under the fixture's
 * RIVULO_HOME, so a new folder means a clean history.
 */
#include <gtest/gtest.h>

#include "ads/promotion/ui/tests/PromotionTestSupport.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/ipc/PackageNames.h"
#include "tests/support/ScriptedHttpServer.h"

namespace {

using namespace AppPromotion::UWP;
using AppPromotion::UWP::Testing::AppXml;
using AppPromotion::UWP::Testing::PromotionTest;
using Rivulo::Platform::Task;
using nlohmann::json;

// The address only has to be well formed, because HeldHttp records it and never connects.
const std::string kIndex = "<PromoApps default='http://127.0.0.1:9/list.xml'/>";
const std::string kList = "<Apps>" + AppXml("One", "maker.one") + AppXml("Two", "maker.two") +
                          AppXml("Three", "maker.three", "<ComingSoon/>") + "</Apps>";

class PromotionManagerTest : public PromotionTest {
protected:
    // The handlers capture the fixture, and the counters add up over every manager passed in. The
    // tests keep their managers as locals, so these are gone before the fixture is.
    void Count(AppsPromotionManagerBase& manager) {
        manager.ContolShown.Add([this](auto&, auto&) { ++shown; });
        manager.ContolClosed.Add([this](auto&, auto&) { ++closed; });
    }
    int shown = 0;
    int closed = 0;
};

TEST_F(PromotionManagerTest, BothDocumentsFromTheLoopbackServerAndThisAppLeftOut) {
    Rivulo::Testing::TempDir folder;
    Rivulo::Testing::ScriptedHttpServer server(folder.Path(), {});
    // "Me" carries this application's own package family name and is left out of the result: three
    // entries go in, two come out, and "Two" moves to index 1.
    const std::string list = "<Apps>" + AppXml("One", "maker.one") + AppXml("Me", Rivulo::Platform::Ipc::kPackageFamilyName) +
                             AppXml("Two", "maker.two") + "<SelectedApplication>Two</SelectedApplication></Apps>";
    // The script is set after construction because the index has to contain the server's own
    // address. It names en.xml as the default and de.xml for de-DE.
    server.SetScript({{"/promotion2/PromoApps.xml", json::array({{{"raw", "<PromoApps default='" + server.Url("/en.xml") +
                                                                          "'><Promo lang='de-DE' url='" + server.Url("/de.xml") + "'/></PromoApps>"}}})},
                      {"/en.xml", json::array({{{"raw", list}}})},
                      {"/de.xml", json::array({{{"raw", "<Apps>" + AppXml("Eins", "maker.eins") + "</Apps>"}}})}});
    // The language override is process-wide, so it is cleared again at the end of the test.
    Orvel::UI::SetPrimaryLanguageOverride("en-US");
    auto manager = MakeManager(Orvel::UniversalBanner::UWP::DefaultHttpGet(),
                               QString::fromStdString(server.Url("/promotion2/PromoApps.xml")));
    Count(*manager);
    ShowPromotionOptions options;
    options.UserInitiated = true;
    auto task = manager->ShowPromotionControlAsync(options);
    // Real sockets answer in their own time, so this waits for the task instead of pumping a fixed
    // number of rounds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.IsCompleted(); }, 10000));
    task.Get();
    PromotionDetailControl* control = OpenControl();
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->IsOpen());
    auto* vm = control->DetailViewModel();
    ASSERT_EQ(vm->Applications().size(), 2u);
    EXPECT_EQ(vm->Applications()[1]->Name(), "Two");
    ASSERT_NE(vm->SelectedItem(), nullptr);
    EXPECT_EQ(vm->SelectedItem()->Name(), "Two");
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(manager->IsShowing());
    // Only the list chosen for the language is fetched, not every list the index names.
    EXPECT_EQ(server.Requests("/de.xml").size(), 0u);

    control->Close();
    Pump();
    EXPECT_FALSE(manager->IsShowing());
    EXPECT_EQ(closed, 1);

    // In German the index names the other list.
    Orvel::UI::SetPrimaryLanguageOverride("de-DE");
    // The same manager shows again after a close and takes the language anew for each show, so the
    // request now goes to de.xml.
    auto german = manager->ShowPromotionControlAsync(options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return german.IsCompleted(); }, 10000));
    EXPECT_EQ(server.Requests("/de.xml").size(), 1u);
    Orvel::UI::SetPrimaryLanguageOverride("");
    OpenControl()->Close();
    Pump();
}

TEST_F(PromotionManagerTest, StartsCountAndTheAutomaticShowHappensOnce) {
    auto manager = MakeManager(held_);
    Count(*manager);
    // Each call is one application start with a threshold of 3. Starts one and two return false
    // without any request, and the third begins the show.
    auto start = [&]() {
        auto task = manager->OnApplicationStartedAsync(QVariant(), true, 3);
        Pump();
        return task;
    };
    auto first = start();
    ASSERT_TRUE(first.IsCompleted());
    EXPECT_FALSE(first.Get());
    EXPECT_FALSE(start().Get());
    EXPECT_TRUE(held_->requests.empty());
    auto third = start();
    ASSERT_EQ(held_->requests.size(), 1u);
    EXPECT_EQ(OpenControl(), nullptr);  // an automatic show waits for its list
    held_->Answer(0, kIndex);
    Pump();
    ASSERT_EQ(held_->requests.size(), 2u);
    // The limits are the largest body accepted for each request: 64 KiB (65536 bytes) for the
    // index and 4 MiB (4194304 bytes) for the list.
    EXPECT_EQ(held_->limits, (std::vector<size_t>{64 * 1024, 4 * 1024 * 1024}));
    held_->Answer(1, kList);
    Pump();
    ASSERT_TRUE(third.IsCompleted());
    EXPECT_TRUE(third.Get());
    EXPECT_EQ(shown, 1);
    ASSERT_NE(OpenControl(), nullptr);
    OpenControl()->Close();
    Pump();
    // The fourth start is past the threshold too, but the automatic show has already happened, so
    // it returns false and the request count stays at 2.
    EXPECT_FALSE(start().Get());
    EXPECT_EQ(held_->requests.size(), 2u);

    // An Xbox counts, but never shows by itself.
    home_ = std::make_unique<Rivulo::Testing::TempDir>("promotion-xbox");
    // The new folder gives the second manager empty settings. Otherwise the earlier show would
    // already be on record and would hide whether the device family made the difference.
    setenv("RIVULO_HOME", home_->Path().c_str(), 1);
    auto xbox = MakeManager(held_);
    // The device family source is process-wide and is reset after the loop. Five starts go well
    // past the threshold of 3, so only the device family can be holding the show back.
    Orvel::Utils::UWP::Helper::SetDeviceFamilySource([] { return std::optional<std::string>("Windows.Xbox"); });
    for (int i = 0; i < 5; ++i) {
        auto task = xbox->OnApplicationStartedAsync(QVariant(), false, 3);
        Pump();
        EXPECT_FALSE(task.Get());
    }
    Orvel::Utils::UWP::Helper::SetDeviceFamilySource({});
    EXPECT_EQ(held_->requests.size(), 2u);
}

TEST_F(PromotionManagerTest, ACloseAtAnyStepEndsTheWholeShow) {
    auto manager = MakeManager(held_);
    Count(*manager);
    ShowPromotionOptions options;
    options.UserInitiated = true;
    // 0: during the index, 1: between the two, 2: during the list (answered as it closes).
    for (int step = 0; step < 3; ++step) {
        // Each round starts with an empty list, so that index 0 is again the index request of this
        // show.
        held_->requests.clear();
        auto task = manager->ShowPromotionControlAsync(options);
        Pump();
        // A show the user asked for opens its control at once, before any answer, unlike the
        // automatic one.
        ASSERT_NE(OpenControl(), nullptr);
        if (step >= 1) {
            held_->Answer(0, kIndex);
            if (step == 1) {
                OpenControl()->Close();  // the index's answer is still on its way to the show
            }
            Pump();
        }
        if (step != 1) {
            OpenControl()->Close();
        }
        // What was asked arrives after the close.
        for (size_t i = 0; i < held_->requests.size(); ++i) {
            held_->Answer(i, i == 0 ? kIndex : kList);
        }
        Pump();
        ASSERT_TRUE(task.IsCompleted()) << step;
        // Closing is a normal end for the user, so the task completes without an error and, as
        // checked below, without a dialog.
        EXPECT_FALSE(task.IsFaulted()) << step;
        EXPECT_FALSE(manager->IsShowing()) << step;
        // After a close during the index, the late answer must not start the list request, so step
        // 0 allows one request and the others two.
        EXPECT_LE(held_->requests.size(), step == 0 ? 1u : 2u);
        Pump();
        EXPECT_EQ(OpenControl(), nullptr) << step;
    }
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(presenter_->shown.empty());
    // Nothing was stored: the automatic show still comes.
    Rivulo::Platform::SettingsContainer settings =
        Rivulo::Platform::SettingsContainer::Roaming().CreateContainer("AppsPromotionSettings");
    EXPECT_FALSE(settings.TryGetValue("PromotionControlShownKey").has_value());
}

TEST_F(PromotionManagerTest, FailuresTellTheUserOnlyWhenTheyAsked) {
    auto manager = MakeManager(held_);
    Count(*manager);
    struct Case {
        std::string index;
        std::string list;
        bool userInitiated;
    };
    // With this application left out nothing remains, and an empty list counts as a failure.
    const std::string onlyMe = "<Apps>" + AppXml("Me", Rivulo::Platform::Ipc::kPackageFamilyName) + "</Apps>";
    // The cases alternate between asked for and automatic. They cover an empty result, a document
    // type declaration in either document, an index without a list and text that is not XML.
    const Case cases[] = {
        {kIndex, onlyMe, true},
        {kIndex, onlyMe, false},
        {"<!DOCTYPE x><PromoApps default='http://127.0.0.1:9/list.xml'/>", "", true},
        {kIndex, "<!DOCTYPE x [<!ENTITY e 'e'>]><Apps/>", false},
        {"<PromoApps/>", "", true},  // names no list
        {"not xml", "", false},
    };
    // The presenter's record is not cleared between cases, so the expected number is a running
    // total: 1, 1, 2, 2, 3, 3 over the six cases.
    size_t dialogs = 0;
    for (const Case& c : cases) {
        held_->requests.clear();
        ShowPromotionOptions options;
        options.UserInitiated = c.userInitiated;
        auto task = manager->ShowPromotionControlAsync(options);
        Pump();
        held_->Answer(0, c.index);
        Pump();
        // An index that is refused never leads to a list request, and Answer(1) would then throw
        // from at().
        if (held_->requests.size() > 1) {
            held_->Answer(1, c.list);
            Pump();
        }
        Pump();
        ASSERT_TRUE(task.IsCompleted()) << c.index << c.list;
        EXPECT_TRUE(task.IsFaulted()) << c.index << c.list;
        dialogs += c.userInitiated ? 1 : 0;
        EXPECT_EQ(presenter_->shown.size(), dialogs) << c.index << c.list;
        EXPECT_FALSE(manager->IsShowing());
        Pump();
        EXPECT_EQ(OpenControl(), nullptr);
    }
    EXPECT_EQ(presenter_->shown.front(), "The list of our applications cannot be loaded now. Please try again later.");
    EXPECT_EQ(shown, 0);

    // No index address: fails at once, without a request.
    held_->requests.clear();
    // An empty index address makes the task fail before the HTTP layer is called.
    auto none = MakeManager(held_, "");
    auto task = none->ShowPromotionControlAsync(ShowPromotionOptions{});
    Pump();
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_TRUE(task.IsFaulted());
    EXPECT_TRUE(held_->requests.empty());
}

TEST_F(PromotionManagerTest, ASecondShowWhileShowingIsIgnoredAndAnUnknownSelectionSelectsNothing) {
    auto manager = MakeManager(held_);
    Count(*manager);
    ShowPromotionOptions options;
    options.UserInitiated = true;
    auto first = manager->ShowPromotionControlAsync(options);
    // The second call comes while the first still waits for its index. It completes without a
    // request or a control of its own, and the first show goes on undisturbed.
    auto second = manager->ShowPromotionControlAsync(options);
    Pump();
    EXPECT_TRUE(second.IsCompleted());
    ASSERT_EQ(held_->requests.size(), 1u);
    held_->Answer(0, kIndex);
    Pump();
    // The selected name matches no entry, so the list is still shown but SelectedItem stays null.
    held_->Answer(1, "<Apps>" + AppXml("One", "maker.one") + "<SelectedApplication>Nobody</SelectedApplication></Apps>");
    Pump();
    ASSERT_TRUE(first.IsCompleted());
    EXPECT_EQ(OpenControl()->DetailViewModel()->SelectedItem(), nullptr);
    EXPECT_EQ(window_->contentItem()->findChildren<PromotionDetailControl*>().size(), 1);
    EXPECT_EQ(shown, 1);
    OpenControl()->Close();
    Pump();
}

}  // namespace
