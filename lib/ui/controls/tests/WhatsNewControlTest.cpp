/*
 * Opens the "what's new" popup in windows of different sizes and checks its layout, the ways it
 * closes and where its links lead. Open() builds the window from markup, subscribes to Closed,
 * shows the popup and waits until it is open; the tests then work with the control and its Root
 * part. A recording launcher takes the place of the real one, so clicked links end up in a list.
 * Launcher and publisher name are static settings, set before each test and taken back after it.
 */
#include <QQuickItem>
#include <QSignalSpy>

#include <string>
#include <vector>

#include "lib/ui/controls/TemplatedControl.h"
#include "lib/ui/controls/WhatsNewControl.h"
#include "lib/utils/ui/UITools.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::IUriLauncher;
using Orvel::UI::UITools;
using Orvel::UI::Testing::QuickTest;

namespace {

// Keeps the addresses and reports success with an already finished task, so no browser or store is
// opened.
class RecordingLauncher : public IUriLauncher {
public:
    Rivulo::Platform::Task<bool> LaunchUriAsync(QUrl uri) override {
        // The fully encoded form is stored, so a space in a publisher name shows up as %20 in the
        // comparisons.
        launched.push_back(uri.toString(QUrl::FullyEncoded).toStdString());
        return Rivulo::Platform::FromResult(true);
    }
    std::vector<std::string> launched;
};

class WhatsNewControlTest : public QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        UITools::SetUriLauncher(launcher_);
        WhatsNewControl::PublisherName = QStringLiteral("Orvel Soft");
    }
    // The launcher and the publisher name are shared by the whole process and would otherwise
    // carry over into later tests.
    void TearDown() override {
        UITools::SetUriLauncher(nullptr);
        WhatsNewControl::PublisherName.clear();
        QuickTest::TearDown();
    }
    // The extra text is put into the control's markup as it is, so a test can add properties such
    // as isNarrowMode. The Closed handler is added before Show, so closed_ counts every closing of
    // this control from the start.
    void Open(int width, int height, const char* extra = "") {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: @W@; height: @H@
                WhatsNewControl {
                    objectName: "whatsNew"
                    title: "What's new"; appName: "Rivulo"; publisher: "Orvel Soft"
                    version: "3.1"; date: "2026-12-19"; description: "Faster lists."
                    twitterUrl: "https://twitter.example/share?text=Rivulo"
                    textColor: "#202020"; publisherColor: "#0063b1"; borderColor: "#808080"
                    @EXTRA@
                }
            })";
        qml.replace("@W@", QByteArray::number(width)).replace("@H@", QByteArray::number(height)).replace("@EXTRA@", extra);
        ASSERT_NE(Load(qml), nullptr);
        control_ = window_->findChild<WhatsNewControl*>("whatsNew");
        ASSERT_NE(control_, nullptr);
        control_->Closed.Add([this](WhatsNewControl&, const WhatsNewClosedEventArgs&) { ++closed_; });
        control_->Show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return control_->IsOpen(); }, 2000));
        root_ = FindTemplatePart<QQuickItem>(control_, "Root");
        ASSERT_NE(root_, nullptr);
    }
    void Resize(int width, int height) {
        window_->resize(width, height);
        ASSERT_TRUE(QTest::qWaitFor([&] { return control_->width() == width && control_->height() == height; }, 2000));
    }
    // Waits until the part is visible and has a width, because before layout its middle would not
    // be a usable click position. Then it checks that the part really received the click: if
    // something covers it, the test fails here, with the position and size, and not later at a
    // missing effect.
    void Click(const char* name) {
        auto* item = FindTemplatePart<QQuickItem>(control_, name);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->isVisible() && item->width() > 0; }, 2000));
        // The string form of the signal is used because the part is known here only as a
        // QQuickItem, which declares no clicked signal.
        QSignalSpy clicked(item, SIGNAL(clicked()));
        const QPoint at = item->mapToScene({item->width() / 2, item->height() / 2}).toPoint();
        QTest::mouseClick(window_, Qt::LeftButton, {}, at);
        ASSERT_EQ(clicked.count(), 1) << name << " at " << at.x() << "," << at.y() << " size " << item->width() << "x" << item->height();
    }

    // Shared with UITools, while the fixture keeps its own reference to read the recorded
    // addresses.
    std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
    WhatsNewControl* control_ = nullptr;
    QQuickItem* root_ = nullptr;
    int closed_ = 0;
};

}  // namespace

TEST_F(WhatsNewControlTest, TheLayoutFollowsTheWindow) {
    struct Case {
        int width, height;
        PopupMode mode;
        QSizeF area;
        bool lightDismiss;
    } const cases[] = {
        {900, 700, PopupMode::Common, {392, 500}, true},
        {900, 450, PopupMode::Cut, {392, 450}, true},
        {380, 700, PopupMode::Narrow, {380, 700}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Open(c.width, c.height);
        EXPECT_EQ(control_->CurrentMode(), c.mode);
        EXPECT_EQ(root_->size(), c.area);
        EXPECT_EQ(control_->IsLightDismissEnabled(), c.lightDismiss);
        EXPECT_TRUE(FindTemplatePart<QQuickItem>(control_, "PublisherLink")->hasActiveFocus());
        // Each case needs a window of its own size. Deleting it also ends control_ and root_,
        // which the next Open sets again; window_ is cleared so that it does not point to a
        // deleted object.
        delete window_;
        window_ = nullptr;
    }
}

// Without a picture or a colour for it, the title is the band: it does not sit below an empty box.
TEST_F(WhatsNewControlTest, TheTitleTopsThePageWithoutAPicture) {
    for (const char* extra : {"", "imageBackground: \"#0063b1\""}) {
        SCOPED_TRACE(extra);
        Open(900, 700, extra);
        auto* title = FindTemplatePart<QQuickItem>(control_, "TitleBlock");
        ASSERT_NE(title, nullptr);
        // Measured from the popup's root and not from the window, so the popup's place in the
        // window does not matter.
        const qreal top = title->mapToItem(root_, QPointF(0, 0)).y();
        if (*extra == '\0') {
            EXPECT_LT(top, 40) << top;
        } else {
            EXPECT_GT(top, 120) << top;  // at the foot of the coloured band
        }
        delete window_;
        window_ = nullptr;
    }
}

TEST_F(WhatsNewControlTest, NarrowModeForcesTheNarrowLayoutInAPortraitWindow) {
    // A window of 600x800 has room for the common layout, as the second half shows, so only the
    // flag makes it narrow here.
    Open(600, 800, "isNarrowMode: true");
    EXPECT_EQ(control_->CurrentMode(), PopupMode::Narrow);
    EXPECT_TRUE(FindTemplatePart<QQuickItem>(control_, "MobileTitleRow")->isVisible());
    EXPECT_FALSE(control_->IsLightDismissEnabled());
    // The checks follow without a wait: clearing the flag must change mode and size within the
    // call.
    control_->SetIsNarrowMode(false);  // at once
    EXPECT_EQ(control_->CurrentMode(), PopupMode::Common);
    EXPECT_EQ(root_->size(), QSizeF(392, 500));
}

TEST_F(WhatsNewControlTest, ResizingANarrowPopupClosesItOnADesktop) {
    Open(380, 700);
    ASSERT_EQ(control_->CurrentMode(), PopupMode::Narrow);
    // 10 units more are enough; the popup closes and does not adapt to the new width.
    window_->resize(390, 700);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !control_->IsOpen(); }, 2000));
    EXPECT_EQ(closed_, 1);
}

TEST_F(WhatsNewControlTest, EscapeClosesThroughTryBack) {
    Open(900, 700);
    // Closing is reported twice over, as the Closed event counted in closed_ and as the Qt signal
    // watched here, and each must come exactly once.
    QSignalSpy closed(control_, &WhatsNewControl::closed);
    QTest::keyClick(window_, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !control_->IsOpen(); }, 2000));
    EXPECT_EQ(closed_, 1);
    EXPECT_EQ(closed.count(), 1);

    control_->Show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return control_->IsOpen(); }, 2000));
    Orvel::UI::UWP::Controls::BackRequestedEventArgs back;
    // Calls the back handler directly. Handled has to be set by the time it returns, while the
    // closing itself may take longer and is waited for.
    control_->BackRequested(nullptr, back);
    EXPECT_TRUE(back.Handled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !control_->IsOpen(); }, 2000));
    // The handler added in Open is still subscribed after the popup was shown again, so the count
    // goes on from 1 to 2.
    EXPECT_EQ(closed_, 2);
}

TEST_F(WhatsNewControlTest, TheLinksReachTheLauncherAndShareFailuresTheHandler) {
    Open(900, 700);
    std::vector<std::string> errors;
    // The handler gets an exception_ptr, whose message can only be read by throwing it again and
    // catching it.
    control_->ErrorHandler = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errors.emplace_back(e.what());
        }
    };
    Click("PublisherLink");
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher_->launched.size() == 1; }, 2000));
    // The publisher's name goes into the store address as a query value, with its space encoded.
    EXPECT_EQ(launcher_->launched[0], "ms-windows-store://publisher/?name=Orvel%20Soft");

    Click("ShareButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return launcher_->launched.size() == 2; }, 2000));
    EXPECT_EQ(launcher_->launched[1], "https://twitter.example/share?text=Rivulo");
    EXPECT_TRUE(errors.empty());

    // An address that cannot be launched must end up in ErrorHandler: one error arrives and the
    // launcher still holds only the two earlier addresses.
    control_->TwitterUrl = QStringLiteral("not an address");
    control_->onTwitter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() == 1; }, 2000));
    EXPECT_EQ(launcher_->launched.size(), 2u);

    Click("CancelButton");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !control_->IsOpen(); }, 2000));
}
