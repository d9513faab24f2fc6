/*
 * Checks the library's texts, its message dialogs, the links they launch and the wrapper that
 * reports errors of asynchronous work. UITools keeps its presenter and launcher as shared static
 * state, so the fixture installs a recording launcher before each test and resets both afterwards.
 * Some tests use a presenter that answers at once; others show the real dialog in an active
 * window, find its buttons in the item tree and press them. The dialog's task gives the chosen
 * command, while launches are read from the recorder.
 */
#include <QQuickItem>

#include <stdexcept>
#include <string>
#include <vector>

#include "lib/utils/ui/MessageDialogs.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/UITools.h"
#include "lib/utils/ui/VisualTreeHelperExtensions.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI;
using Orvel::UI::Testing::Finish;
using Orvel::UI::Testing::QuickTest;
using Rivulo::Platform::Task;

namespace {

// Records each request and answers it with a finished task, so no window is needed. The answer is
// read at the time of the call and must be set before the dialog is asked for.
class FakePresenter : public IMessageDialogPresenter {
public:
    Task<QString> ShowAsync(MessageDialogRequest request) override {
        shown.push_back(std::move(request));
        return Rivulo::Platform::FromResult(answer);
    }
    std::vector<MessageDialogRequest> shown;
    QString answer;
};

class RecordingLauncher : public IUriLauncher {
public:
    Task<bool> LaunchUriAsync(QUrl uri) override {
        // Kept fully encoded, so that the expected strings can check the escapes: a space must
        // appear as %20 and an ampersand as %26.
        launched.push_back(uri.toString(QUrl::FullyEncoded).toStdString());
        return Rivulo::Platform::FromResult(true);
    }
    std::vector<std::string> launched;
};

class DialogsTest : public QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        UITools::SetUriLauncher(launcher_);
    }
    // The presenter goes first, since it may have been built on this test's window, and only then
    // is the base fixture torn down.
    void TearDown() override {
        UITools::SetMessageDialogPresenter(nullptr);
        UITools::SetUriLauncher(nullptr);
        QuickTest::TearDown();
    }

    // A window for the real dialog, active so that it gets the keys.
    QQuickWindow* DialogWindow() {
        auto* window = Load(R"(
            import QtQuick
            Window { width: 640; height: 480 }
        )");
        if (window != nullptr) {
            // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
            // function that returns a pointer. A failed load is left to the caller's null check.
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
            UITools::SetMessageDialogPresenter(std::make_shared<QmlMessageDialogPresenter>(window));
        }
        return window;
    }

    // Popups live in the window's overlay, outside the QObject tree: search the item tree.
    QQuickItem* FindItem(const char* name) {
        if (window_ == nullptr) {
            return nullptr;
        }
        for (QQuickItem* item : VisualTreeHelperExtensions::GetChildrenDepthFirst(window_->contentItem())) {
            if (item->objectName() == QLatin1String(name)) {
                return item;
            }
        }
        return nullptr;
    }

    // Polls for up to three seconds until the button is in the tree and visible. The wait's own
    // result is dropped because the lambda stores each lookup in the variable returned, and
    // callers check that for null.
    QQuickItem* WaitForDialogButton(const char* name) {
        QQuickItem* button = nullptr;
        static_cast<void>(
            QTest::qWaitFor([&] { return (button = FindItem(name)) != nullptr && button->isVisible(); }, 3000));
        return button;
    }

    std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
};

// Fails with an exception nested in another, to show how both messages are reported.
Task<void> FailWithInner() {
    try {
        throw std::runtime_error("inner");
    } catch (...) {
        // Must be thrown inside the handler: that is where the current exception, "inner", is
        // captured as the nested one.
        std::throw_with_nested(std::runtime_error("outer"));
    }
    // Never reached, but it makes the function a coroutine, so the exception goes to the task and
    // does not leave the call itself.
    co_return;
}

}  // namespace

TEST_F(DialogsTest, TheLibrarysOwnTexts) {
    ResourceLoader loader(ResourceLoader::HelperMap);
    EXPECT_EQ(loader.GetString("Error"), "Error");
    EXPECT_EQ(loader.GetString("KBAbbr"), "KB");
    EXPECT_EQ(loader.GetString("CancelButton"), "Cancel");
    // A missing key gives an empty text, not the key itself.
    EXPECT_EQ(loader.GetString("NoSuchKey"), "");
    EXPECT_TRUE(loader.GetString("NoSuchKey").isEmpty());
    EXPECT_EQ(ResourceLoader(ResourceLoader::DefaultMap).GetString("Error"), "");  // another map
    // A translator added later takes precedence.
    Orvel::UI::Testing::TableTranslator german({{ResourceLoader::HelperMap, "Error", "Fehler"}});
    // The table holds only "Error", so "CancelButton" must still fall through to the library's own
    // text.
    ResourceLoader::AddTranslator(&german);
    EXPECT_EQ(loader.GetString("Error"), "Fehler");
    EXPECT_EQ(loader.GetString("CancelButton"), "Cancel");
    // Taken out by hand because the translator is a local object that was registered by its
    // address.
    ResourceLoader::RemoveTranslator(&german);
    EXPECT_EQ(loader.GetString("Error"), "Error");
    // 1536 / 1024 is 1.5. The expected number is formatted with the locale too, so the test also
    // passes where the decimal sign is a comma.
    EXPECT_EQ(UITools::FormatBytes(uint64_t{1536}, false), QLocale().toString(1.5) + " KB");
}

TEST_F(DialogsTest, DoSafelyAsyncWithAndWithoutHandler) {
    auto presenter = std::make_shared<FakePresenter>();
    UITools::SetMessageDialogPresenter(presenter);

    auto fine = UITools::DoSafelyAsync([]() -> Task<void> { co_return; });
    ASSERT_TRUE(Finish(fine));
    EXPECT_NO_THROW(fine.Get());
    EXPECT_TRUE(presenter->shown.empty());

    auto shown = UITools::DoSafelyAsync(FailWithInner);
    ASSERT_TRUE(Finish(shown));
    EXPECT_NO_THROW(shown.Get());
    ASSERT_EQ(presenter->shown.size(), 1u);
    // The messages of the nested chain are joined by a space, outermost first.
    EXPECT_EQ(presenter->shown[0].Content, "outer inner");
    EXPECT_EQ(presenter->shown[0].Title, "Error");
    EXPECT_TRUE(presenter->shown[0].Commands.empty());

    std::exception_ptr handled;
    // The handler replaces the dialog but not the catching: the task still ends without an
    // exception. The handler writes to a local, so the test waits for the task before reading it.
    auto quiet = UITools::DoSafelyAsync(FailWithInner, [&](std::exception_ptr e) { handled = e; });
    ASSERT_TRUE(Finish(quiet));
    EXPECT_NO_THROW(quiet.Get());
    EXPECT_TRUE(handled);
    EXPECT_EQ(presenter->shown.size(), 1u);  // no dialog with a handler
}

TEST_F(DialogsTest, RateDialogClosedWithEscapeGivesCancel) {
    auto* window = DialogWindow();
    ASSERT_NE(window, nullptr);
    auto chosen = UITools::ShowRateMessageDialog(QStringLiteral("help@example.org"));
    QQuickItem* rate = WaitForDialogButton("command_RateButton");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->property("text").toString(), "Rate");
    EXPECT_NE(FindItem("command_ReportProblemButton"), nullptr);
    // The task stays open while the dialog is on screen; closing the dialog is what completes it.
    EXPECT_FALSE(chosen.IsCompleted());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(Finish(chosen));
    // The result is the key of a command, not its label, and Escape counts as choosing the cancel
    // command.
    EXPECT_EQ(chosen.Get(), "CancelButton");
    EXPECT_TRUE(launcher_->launched.empty());
}

TEST_F(DialogsTest, RateAndReportCommandsLaunchTheirAddresses) {
    auto* window = DialogWindow();
    ASSERT_NE(window, nullptr);
    UITools::SetPackageFamilyName(QStringLiteral("rivulo"));

    auto rated = UITools::ShowRateMessageDialog(QStringLiteral("help@example.org"));
    QQuickItem* rate = WaitForDialogButton("command_RateButton");
    ASSERT_NE(rate, nullptr);
    // Emits the button's signal by name, so the test depends neither on the button's position nor
    // on mouse handling.
    QMetaObject::invokeMethod(rate, "clicked");
    ASSERT_TRUE(Finish(rated));
    EXPECT_EQ(rated.Get(), "RateButton");
    // The dialog's task may finish before the link is launched, so the launch is waited for
    // separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !launcher_->launched.empty(); }, 2000));
    ASSERT_EQ(launcher_->launched.size(), 1u);
    EXPECT_EQ(launcher_->launched[0], "ms-windows-store:REVIEW?PFN=rivulo");

    // The first dialog goes away before the next one is looked for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return FindItem("command_RateButton") == nullptr; }, 2000));
    auto reported = UITools::ShowRateMessageDialog(QStringLiteral("help@example.org"));
    QQuickItem* report = WaitForDialogButton("command_ReportProblemButton");
    ASSERT_NE(report, nullptr);
    QMetaObject::invokeMethod(report, "clicked");
    ASSERT_TRUE(Finish(reported));
    EXPECT_EQ(reported.Get(), "ReportProblemButton");
    EXPECT_TRUE(QTest::qWaitFor([&] { return launcher_->launched.size() == 2; }, 2000));
    ASSERT_EQ(launcher_->launched.size(), 2u);
    // Subject and body are percent-encoded inside the address; the %3A at the end is the colon
    // after "problem".
    EXPECT_EQ(launcher_->launched[1],
              "mailto:help@example.org?subject=Problem%20report&body=Please%20describe%20the%20problem%3A");
}

TEST_F(DialogsTest, MoreAppsAndStoreSearches) {
    auto presenter = std::make_shared<FakePresenter>();
    presenter->answer = QStringLiteral("YesButton");
    UITools::SetMessageDialogPresenter(presenter);
    auto chosen = UITools::ShowMoreAppsMessageDialog(QStringLiteral("Orvel & Co"));
    ASSERT_TRUE(Finish(chosen));
    EXPECT_EQ(chosen.Get(), "YesButton");
    ASSERT_EQ(presenter->shown.size(), 1u);
    // Counted from 0, so the second of the two commands is the one that stands for cancelling.
    EXPECT_EQ(presenter->shown[0].CancelCommandIndex, 1);
    ASSERT_EQ(presenter->shown[0].Commands.size(), 2u);
    EXPECT_EQ(presenter->shown[0].Commands[0].Label, "Yes");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !launcher_->launched.empty(); }, 2000));
    ASSERT_EQ(launcher_->launched.size(), 1u);
    // The ampersand in the publisher's name must be escaped: a bare one would end the name
    // parameter after "Orvel ".
    EXPECT_EQ(launcher_->launched[0], "ms-windows-store://publisher/?name=Orvel%20%26%20Co");

    auto search = UITools::SearchStoreApps(QStringLiteral("video player"));
    ASSERT_TRUE(Finish(search));
    EXPECT_EQ(launcher_->launched.back(), "ms-windows-store:Search?query=video%20player");
}

TEST_F(DialogsTest, ErrorDialogInTheRealWindow) {
    auto* window = DialogWindow();
    ASSERT_NE(window, nullptr);
    // Gives the test no task to wait for, so the dialog is followed by its button appearing in the
    // item tree and leaving it.
    UITools::ProcessError(std::make_exception_ptr(std::runtime_error("Disk full")));
    // Button names are "command_" plus the command's key. The request carries no commands of its
    // own, so the dialog's default button has nothing after the prefix.
    QQuickItem* close = WaitForDialogButton("command_");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->property("text").toString(), "Close");
    QMetaObject::invokeMethod(close, "clicked");
    EXPECT_TRUE(QTest::qWaitFor([&] { return FindItem("command_") == nullptr; }, 2000));
}

TEST_F(DialogsTest, StoreLinksOpenNothingHere) {
    // Takes out the fixture's recorder so that the default launcher answers. It reports false for
    // a store link and does not throw.
    UITools::SetUriLauncher(nullptr);
    auto opened = UITools::UriLauncher()->LaunchUriAsync(QUrl(QStringLiteral("ms-windows-store:Search?query=x")));
    ASSERT_TRUE(Finish(opened));
    EXPECT_FALSE(opened.Get());
}

