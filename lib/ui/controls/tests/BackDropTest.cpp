/*
 * Checks the backdrop at three levels: the tint rules on a bare object, the choice of source and
 * its rectangle in a loaded window, and the pixels of a grabbed window. The pixel test skips
 * itself unless the platform is xcb. It reduces areas of the shot to a contrast or a mean colour,
 * and compares the blurred area with sharp stripes in the same picture instead of with a stored
 * image.
 */
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include "lib/ui/controls/BackDrop.h"
#include "lib/ui/controls/tests/Shots.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

TEST(BackDropRulesTest, TintAlphaIsClampedToAByte) {
    const struct {
        // The inputs sit on and just beyond both ends of 0 to 255.
        int in, out;
    } cases[] = {{-5, 0}, {0, 0}, {128, 128}, {255, 255}, {256, 255}, {1000, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(ClampTintAlpha(c.in), c.out) << c.in;
        EXPECT_EQ(BackDropEffectColor(QColor(10, 20, 30), c.in), QColor(10, 20, 30, c.out)) << c.in;
    }
}

TEST(BackDropRulesTest, TheEffectColourIsWhiteUntilTheTintChangesThenTakesEachPart) {
    // No window or markup is needed: the colour is worked out in the object itself, and the spy
    // counts each change as it is signalled.
    BackDrop drop;
    QSignalSpy changes(&drop, &BackDrop::effectColorChanged);
    EXPECT_EQ(drop.EffectColor(), QColor(255, 255, 255, 255));
    drop.SetTintColor(Qt::transparent);  // its default: no change
    EXPECT_EQ(changes.count(), 0);
    drop.SetTintColor(QColor(200, 0, 0, 10));
    // The tint's own alpha of 10 is ignored; 255 comes from TintAlpha, which has not been set yet.
    EXPECT_EQ(drop.EffectColor(), QColor(200, 0, 0, 255));  // the alpha is TintAlpha's
    drop.SetTintAlpha(0);
    EXPECT_EQ(drop.EffectColor().alpha(), 0);  // fully transparent whatever the colour
    drop.SetTintAlpha(256);
    EXPECT_EQ(drop.TintAlpha(), 255);
    EXPECT_EQ(drop.EffectColor(), QColor(200, 0, 0, 255));
    drop.SetTintColor(QColor(0, 0, 90));
    EXPECT_EQ(drop.EffectColor(), QColor(0, 0, 90, 255));
    // The four changes are the red tint, alpha 0, alpha back to 255 and the blue tint. Setting the
    // default tint at the start does not count.
    EXPECT_EQ(changes.count(), 4);
}

class BackDropSourceTest : public QuickTest {};

// The item directly below the drop is "hidden", but it is invisible, so the default choice passes
// over it to "content".
TEST_F(BackDropSourceTest, TheDefaultSourceIsTheSiblingBelowAndAnAncestorIsRefused) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            width: 300; height: 200
            Item {
                objectName: "page"
                anchors.fill: parent
                Rectangle { objectName: "content"; x: 10; y: 5; width: 280; height: 190 }
                Rectangle { objectName: "hidden"; visible: false; width: 10; height: 10 }
                BackDrop { objectName: "drop"; x: 50; y: 40; width: 100; height: 60 }
            }
        })"), nullptr);
    auto* drop = Find<BackDrop>("drop");
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->BackdropSource(), Find<QQuickItem>("content"));
    // The rectangle is in the source's coordinates: 50 - 10 = 40 and 40 - 5 = 35.
    EXPECT_EQ(drop->SourceRect(), QRectF(40, 35, 100, 60));
    QSignalSpy moved(drop, &BackDrop::sourceRectChanged);
    drop->setX(70);
    EXPECT_EQ(drop->SourceRect(), QRectF(60, 35, 100, 60));
    // Moving the source matters as much as moving the drop: with "content" at y 0 the rectangle's
    // y becomes 40 - 0 = 40. Each move signals once, hence the count of 2 below.
    Find<QQuickItem>("content")->setY(0);
    EXPECT_EQ(drop->SourceRect(), QRectF(60, 40, 100, 60));
    EXPECT_EQ(moved.count(), 2);

    drop->SetBackdropSource(Find<QQuickItem>("page"));  // it would capture itself
    // A refused source leaves the drop with none, so the rectangle is empty and the tint hidden;
    // it does not fall back to the default. Only setting null brings that back.
    EXPECT_EQ(drop->BackdropSource(), nullptr);
    EXPECT_TRUE(drop->SourceRect().isEmpty());
    EXPECT_FALSE(Find<QQuickItem>("TintStage")->isVisible());
    drop->SetBackdropSource(nullptr);  // back to the default
    EXPECT_EQ(drop->BackdropSource(), Find<QQuickItem>("content"));
}

// Effects draw only on a GPU scene graph: these run in a real X window (ctest's
// lib_ui_controls.BackDropUnderXvfb) and skip offscreen.
class BackDropPixelsTest : public QuickTest {
protected:
    void SetUp() override {
        // The platform name is known only once the application exists, so this comes before the
        // check.
        Orvel::UI::Testing::EnsureApplication();
        if (QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "needs a GPU scene graph (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        }
        QuickTest::SetUp();
    }
    // Perceived brightness, from 0 for black to 255 for white; green weighs most.
    static double Luma(QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); }
    // Max minus min luma along row y between x0 and x1.
    static double Contrast(const QImage& image, int y, int x0, int x1) {
        // The limits start reversed so that the first pixel sets both. x1 is not included, and an
        // empty range would give -255.
        double lo = 255, hi = 0;
        for (int x = x0; x < x1; ++x) {
            const double l = Luma(image.pixel(x, y));
            lo = std::min(lo, l);
            hi = std::max(hi, l);
        }
        return hi - lo;
    }
    // QRect's right() and bottom() are the last pixels inside it, hence the <= in the loops. The
    // rectangle must not be empty, or the division by n fails, and it must lie within the image.
    static QRgb Mean(const QImage& image, QRect r) {
        long red = 0, green = 0, blue = 0, n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb c = image.pixel(x, y);
                red += qRed(c), green += qGreen(c), blue += qBlue(c), ++n;
            }
        }
        return qRgb(int(red / n), int(green / n), int(blue / n));
    }
};

// The 60 stripes of 8 pixels fill the 480 wide window. The red and green stripes on the right,
// from x 260, lie in an Item of their own, so the second drop takes them as its source and not the
// black and white ones.
TEST_F(BackDropPixelsTest, OverStripesItBlursAndTintsAndFollowsADrag) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            width: 480; height: 300
            Item {
                anchors.fill: parent
                Row {
                    objectName: "stripes"
                    Repeater {
                        model: 60
                        Rectangle { width: 8; height: 300; color: index % 2 ? "black" : "white" }
                    }
                }
                BackDrop {
                    objectName: "drop"
                    x: 40; y: 40; width: 180; height: 160
                    blurAmount: 6
                    tintColor: "red"
                    tintAlpha: 160
                    DragHandler { acceptedDevices: PointerDevice.Mouse }
                }
                Item {
                    width: parent.width; height: parent.height
                    Row {
                        objectName: "colours"
                        x: 260
                        Repeater {
                            model: 22
                            Rectangle { width: 8; height: 300; color: index % 2 ? "#ff0000" : "#00c000" }
                        }
                    }
                    BackDrop {
                        objectName: "grey"
                        x: 280; y: 100; width: 120; height: 120
                        blurAmount: 6
                        tintColor: "white"
                        tintAlpha: 0
                        saturationIntensity: 0
                    }
                }
            }
        })"), nullptr);
    auto* drop = Find<BackDrop>("drop");
    ASSERT_NE(drop, nullptr);
    ASSERT_NE(drop->BackdropSource(), nullptr);
    // Gives the scene time to render before the grab.
    QTest::qWait(200);
    QImage shot = window_->grabWindow().convertToFormat(QImage::Format_RGB32);
    Orvel::UI::UWP::Controls::Testing::KeepShot(shot, QStringLiteral("backdrop-stripes"));

    // Row 250 lies below the drop, which ends at 40 + 160 = 200, so this measures the sharp
    // stripes over the same columns.
    const double outside = Contrast(shot, 250, 40, 220);
    ASSERT_GT(outside, 200);  // the stripes themselves
    // Row 120 is the middle of the drop, and the range stays 20 pixels inside its left and right
    // sides, away from the edges of the blur. With a contrast of 255 outside, less than 51 is
    // accepted here.
    const double under = Contrast(shot, 120, 60, 200);
    EXPECT_LT(under, outside * 0.2) << "under " << under << " outside " << outside;
    const QRgb tinted = Mean(shot, QRect(60, 60, 140, 120));
    // Black and white stripes blur to a neutral grey, so only the tint can lift red above green,
    // and green and blue must stay close together.
    EXPECT_GT(qRed(tinted), qGreen(tinted) + 60) << qRed(tinted) << "," << qGreen(tinted) << "," << qBlue(tinted);
    EXPECT_NEAR(qGreen(tinted), qBlue(tinted), 12);

    // Saturation 0 and no tint over red and green stripes: grey.
    const QRgb grey = Mean(shot, QRect(300, 120, 80, 80));
    // Without saturation the three channels must nearly agree; 12 levels are allowed for rounding
    // and blending.
    EXPECT_NEAR(qRed(grey), qGreen(grey), 12) << qRed(grey) << "," << qGreen(grey) << "," << qBlue(grey);
    EXPECT_NEAR(qGreen(grey), qBlue(grey), 12);
    // x 262 falls in the first stripe, 260 to 267, left of the drop at 280. That stripe is
    // #00c000, so its green is 192.
    const QRgb beside = shot.pixel(262, 60);
    EXPECT_GT(qGreen(beside), 150);  // the stripes outside keep their colour

    // A mouse drag moves the control; the blur follows to the new place.
    QTest::mousePress(window_, Qt::LeftButton, {}, {130, 120});
    // The pointer moves in small steps because a DragHandler takes over only after the movement
    // passes a threshold. The last step, 130 + 40 and 120 + 20, is the release point.
    for (int i = 1; i <= 10; ++i) {
        QTest::mouseMove(window_, {130 + i * 4, 120 + i * 2});
    }
    QTest::mouseRelease(window_, Qt::LeftButton, {}, {170, 140});
    // The drop started at x 40. The pointer travels 40 pixels, but the drop may move less because
    // of the threshold, so the test asks only for more than 60.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drop->x() > 60; }, 2000)) << drop->x();
    // The stripes start at the window's origin, so the rectangle's corner in the source equals the
    // drop's position.
    EXPECT_EQ(drop->SourceRect().topLeft(), drop->position());
    QTest::qWait(200);
    shot = window_->grabWindow().convertToFormat(QImage::Format_RGB32);
    Orvel::UI::UWP::Controls::Testing::KeepShot(shot, QStringLiteral("backdrop-dragged"));
    // The samples are taken relative to where the drop ended up, again at mid-height and 20 pixels
    // in from each side.
    const int left = int(drop->x()), top = int(drop->y());
    EXPECT_LT(Contrast(shot, top + 80, left + 20, left + 160), outside * 0.2);
    EXPECT_GT(Contrast(shot, top - 10, left + 20, left + 160), 200);  // above it: sharp stripes
}

}  // namespace
