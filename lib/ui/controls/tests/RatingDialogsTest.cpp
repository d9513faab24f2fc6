/*
 * Checks the rating, problem report and more-apps dialogs together with the helpers that build the
 * mail address and search parent items. The fixture puts in a launcher that records addresses
 * instead of opening them and a translator with fixed texts, both of them application-wide
 * settings that TearDown takes out again. A dialog test starts the asynchronous dialog, waits for
 * a button to appear, clicks it and compares the recorded addresses with the state of the dialog's
 * task.
 */
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <string>
#include <vector>

#include "lib/ui/controls/RatingDialogs.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/UITools.h"
#include "lib/ui/controls/tests/Shots.h"
#include "tests/support/QuickTestSupport.h"

using Orvel::UI::IUriLauncher;
using Orvel::UI::Testing::QuickTest;
using Orvel::UI::Testing::TableTranslator;
using Orvel::UI::UWP::UITools;

namespace {

class RecordingLauncher : public IUriLauncher {
public:
    Rivulo::Platform::Task<bool> LaunchUriAsync(QUrl uri) override {
        // The fully encoded form keeps the percent escapes, so a test compares the address exactly
        // as it would be launched.
        launched.push_back(uri.toString(QUrl::FullyEncoded).toStdString());
        // The task is already complete and reports success, so the dialog code carries on as after
        // a real launch.
        return Rivulo::Platform::FromResult(true);
    }
    std::vector<std::string> launched;
};

class RatingDialogsTest : public QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        Orvel::UI::UITools::SetUriLauncher(launcher_);
        Orvel::UI::ResourceLoader::AddTranslator(&texts_);
    }
    void TearDown() override {
        // The translator is a member of the fixture and was registered by address, so it has to be
        // removed before the fixture is destroyed.
        Orvel::UI::ResourceLoader::RemoveTranslator(&texts_);
        Orvel::UI::UITools::SetUriLauncher(nullptr);
        QuickTest::TearDown();
    }
    QQuickItem* Button(const char* name) {
        // The search starts one level above the content item when it has a parent, so that dialog
        // items placed beside the content are found too.
        return FindItem(window_->contentItem()->parentItem() != nullptr ? window_->contentItem()->parentItem() : window_->contentItem(), QString::fromLatin1(name));
    }
    void Click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        // The click goes through the window at the item's centre, so it reaches the button only if
        // nothing lies over it.
        QTest::mouseClick(window_, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
    // The texts hold characters with a meaning in an address, so a missing escape would show in
    // the result.
    TableTranslator texts_{{
        {"Orvel.UI.Helper/Resources", "EmailTitleProblemReport", "Problem & report"},
        {"Orvel.UI.Helper/Resources", "EmailBodyProblemReport", "Steps: #1 & more"},
        {"Orvel.UI.Helper/Resources", "MoreAppsMessage", "More apps?"},
    }};
};

}  // namespace

TEST_F(RatingDialogsTest, TheProblemReportAddressIsEncoded) {
    // Left as it is, & would start a new mail field and # a fragment, cutting the text short. They
    // must come out as %26 and %23, while the & between subject and body stays plain.
    EXPECT_EQ(UITools::ProblemReportAddress("help@example.org").toString(QUrl::FullyEncoded).toStdString(),
              "mailto:help@example.org?subject=Problem%20%26%20report&body=Steps%3A%20%231%20%26%20more");
}

TEST_F(RatingDialogsTest, ReportingAProblemStartsTheMailAndCloses) {
    ASSERT_NE(Load("import QtQuick\nWindow { width: 600; height: 500 }"), nullptr);
    // The task stays pending as long as the dialog is open, so it is kept and finished after the
    // click.
    auto task = UITools::ShowRateMessageDialogAsync("help@example.org", window_);
    QQuickItem* report = nullptr;
    // The button exists only once the dialog has been built, so each poll looks it up again and
    // the pointer is set when the wait succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (report = Button("ReportProblemButton")) != nullptr && report->isVisible(); }, 2000));
    // Waiting for full opacity keeps the click from landing while the dialog is still fading in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return report->opacity() == 1.0; }, 2000));
    Click(report);
    ASSERT_TRUE(Orvel::UI::Testing::Finish(task));
    EXPECT_EQ(launcher_->launched,
              std::vector<std::string>{"mailto:help@example.org?subject=Problem%20%26%20report&body=Steps%3A%20%231%20%26%20more"});
}

TEST_F(RatingDialogsTest, RateLaunchesTheReviewPageAndStaysOpen) {
    ASSERT_NE(Load("import QtQuick\nWindow { width: 600; height: 500 }"), nullptr);
    auto task = UITools::ShowRateMessageDialogAsync("help@example.org", window_);
    QQuickItem* rate = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (rate = Button("RateButton")) != nullptr && rate->isVisible(); }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rate->opacity() == 1.0; }, 2000));
    Orvel::UI::UWP::Controls::Testing::KeepShot(window_->grabWindow(), "rate-app-dialog");
    Click(rate);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher_->launched.empty(); }, 2000));
    EXPECT_EQ(launcher_->launched, std::vector<std::string>{"ms-windows-store:REVIEW?PFN=rivulo"});
    // Lets queued events run first, so a close caused by the click would be noticed by the next
    // two checks.
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.IsCompleted());
    EXPECT_TRUE(rate->isVisible());
    // Rating leaves the dialog open, so Cancel is needed to let the task end before the window is
    // torn down.
    Click(Button("CancelButton"));
    ASSERT_TRUE(Orvel::UI::Testing::Finish(task));
}

TEST_F(RatingDialogsTest, TheParentSearchFindsTheNearestListedAncestor) {
    // Declared from the root down, the items are destroyed in the reverse order, so a child is
    // gone before its parent would try to delete it.
    QQuickItem root, middle(&root), leaf(&middle), other;
    middle.setParentItem(&root);
    leaf.setParentItem(&middle);
    // The search begins with the item itself, so a listed leaf is its own answer.
    EXPECT_EQ(UITools::FindParentFromContainer(&leaf, {&other, &leaf}), &leaf);
    EXPECT_EQ(UITools::FindParentFromContainer(&leaf, {&root, &other}), &root);
    // Nearness decides, not the order of the list: root is listed first, but middle is met first
    // on the way up.
    EXPECT_EQ(UITools::FindParentFromContainer(&leaf, {&root, &middle}), &middle);
    EXPECT_EQ(UITools::FindParentFromContainer(&leaf, {}), nullptr);
    EXPECT_EQ(UITools::FindParentFromContainer(&leaf, {&other}), nullptr);
    EXPECT_EQ(UITools::FindParentFromContainer(nullptr, {&other}), nullptr);
    EXPECT_TRUE(UITools::HasParentInContainer(&leaf, {&middle}));
}

TEST_F(RatingDialogsTest, MoreAppsSearchesThePublisherOnYesOnly) {
    ASSERT_NE(Load("import QtQuick\nWindow { width: 600; height: 500 }"), nullptr);
    // Cancel comes first because the launcher keeps its record over both rounds: it must still be
    // empty after Cancel and hold a single entry after Yes.
    for (const char* button : {"CancelButton", "YesButton"}) {
        auto task = UITools::ShowMoreAppsMessageDialogAsync("Orvel Labs", window_);
        QQuickItem* item = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (item = Button(button)) != nullptr && item->isVisible(); }, 2000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->opacity() == 1.0; }, 2000));
        QQuickItem* message = Button("MoreAppsMessage");
        ASSERT_NE(message, nullptr);
        // The text comes from the fixture's translator, which shows that the dialog looks its
        // message up as a resource.
        EXPECT_EQ(message->property("text").toString(), "More apps?");
        Orvel::UI::UWP::Controls::Testing::KeepShot(window_->grabWindow(), "more-apps-dialog");
        Click(item);
        ASSERT_TRUE(Orvel::UI::Testing::Finish(task)) << button;
        if (std::string(button) == "CancelButton") {
            EXPECT_TRUE(launcher_->launched.empty());
        }
    }
    // The launch is awaited separately, so the test does not rely on it happening before the
    // dialog's task completes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher_->launched.empty(); }, 2000));
    ASSERT_EQ(launcher_->launched.size(), 1u);
    // The space in the publisher's name must be escaped as %20 in the search address.
    EXPECT_NE(launcher_->launched[0].find("Orvel%20Labs"), std::string::npos) << launcher_->launched[0];
}
