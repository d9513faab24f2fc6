/*
 * Renders a SimpleArcProgress in a 200 × 200 window and checks the arc by reading pixels of the
 * grabbed picture. LoadRing fills the value and direction into the QML, Grab takes the picture,
 * and DrawnAt tests one point in the middle of the stroke. Black on white makes a threshold of
 * half grey enough, whatever the smoothing at the edges. Angles are counted clockwise from the
 * top.
 */
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>
#include <numbers>

#include "lib/ui/controls/SimpleArcProgress.h"
#include "tests/support/QuickTestSupport.h"

// The QML module is linked as a static plugin; without this import the linker may leave it out,
// and the QML import would fail to find it.
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {
// Under RIVULO_SHOT_DIR the window is kept as a picture (and, on X11, the whole screen).
void KeepShot(const QImage& image, const QString& name) {
    // With the variable unset or empty nothing is written, so an ordinary run leaves no pictures
    // behind.
    if (const QByteArray dir = qgetenv("RIVULO_SHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        image.save(QString::fromLocal8Bit(dir) + "/" + name + "-grab.png");
        if (QGuiApplication::platformName() == "xcb") {
            QProcess::execute("import", {"-window", "root", QString::fromLocal8Bit(dir) + "/" + name + "-screen.png"});
        }
    }
}
}  // namespace

namespace {

class SimpleArcProgressTest : public QuickTest {
protected:
    void LoadRing(double value, int direction = 0) {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 200; height: 200
                color: "white"
                SimpleArcProgress {
                    objectName: "ring"
                    anchors.fill: parent
                    progressValue: VALUE
                    direction: DIRECTION
                    thicknessValue: 20
                    fill: "black"
                    innerContent: Text { objectName: "label"; text: "30 %" }
                }
            })";
        // Twelve digits are needed for 100.0000001, which the default of six would turn into plain
        // 100. The capital VALUE doesn't match progressValue or thicknessValue, as the replacement
        // is case-sensitive.
        qml.replace("VALUE", QByteArray::number(value, 'g', 12)).replace("DIRECTION", QByteArray::number(direction));
        ASSERT_NE(Load(qml), nullptr);
        ring_ = Find<SimpleArcProgress>("ring");
        ASSERT_NE(ring_, nullptr);
        ASSERT_TRUE(ring_->IsLoaded());
    }
    // Dark at the angle on the stroke's middle line (radius 90 about (100, 100))?
    bool DrawnAt(const QImage& image, double degrees) {
        // Sine for x and minus cosine for y put 0 degrees at the top, as y grows downwards. At 45
        // degrees the point is (164, 36); the radius of 90 is the outer 100 less half the
        // thickness of 20.
        double a = degrees * std::numbers::pi / 180;
        int x = static_cast<int>(std::lround(100 + std::sin(a) * 90)), y = static_cast<int>(std::lround(100 - std::cos(a) * 90));
        return qGray(image.pixel(x, y)) < 128;
    }
    QImage Grab() { return window_->grabWindow(); }

    SimpleArcProgress* ring_ = nullptr;
};

}  // namespace

TEST_F(SimpleArcProgressTest, ThirtyPercentDrawsAtFortyFiveDegreesNotAtOneEighty) {
    LoadRing(30);
    QImage image = Grab();
    KeepShot(image, "arc-progress-30");
    // 30 of 100 sweeps 108 degrees, so 100 is still inside the arc and 180 is past its end.
    EXPECT_TRUE(DrawnAt(image, 45));
    EXPECT_TRUE(DrawnAt(image, 100));
    EXPECT_FALSE(DrawnAt(image, 180));
    EXPECT_FALSE(DrawnAt(image, 300));
    // The content sits in the inner square, centred.
    auto* label = Find<QQuickItem>("label");
    ASSERT_NE(label, nullptr);
    QPointF centre = label->mapToItem(ring_, QPointF(label->width() / 2, label->height() / 2));
    EXPECT_NEAR(centre.x(), 100, 1);
    EXPECT_NEAR(centre.y(), 100, 1);
    // The hole has a radius of 100 − 20 = 80, and the largest square inside it has a side of 80 ×
    // √2, about 113.
    EXPECT_NEAR(label->parentItem()->width(), 80 * std::sqrt(2.0), 1e-6);
}

TEST_F(SimpleArcProgressTest, CounterclockwiseMirrors) {
    LoadRing(30, 1);
    QImage image = Grab();
    EXPECT_FALSE(DrawnAt(image, 45));
    // Direction 1 sweeps the same 108 degrees the other way from the top, so the arc ends at −108.
    EXPECT_TRUE(DrawnAt(image, -45));
    EXPECT_TRUE(DrawnAt(image, -100));
    EXPECT_FALSE(DrawnAt(image, 180));
}

TEST_F(SimpleArcProgressTest, AHairAboveTheMaximumDrawsAFullRing) {
    LoadRing(100.0000001);
    QImage image = Grab();
    // The angles lie all round the ring, with 10 and 350 close to the start and the end, where a
    // sweep wrapping past 360 degrees would leave a gap.
    for (double degrees : {10.0, 90.0, 180.0, 270.0, 350.0}) {
        EXPECT_TRUE(DrawnAt(image, degrees)) << degrees;
    }
    // A change redraws: a maximum of 0 draws no arc.
    ring_->SetMaxProgressValue(0);
    // The repaint follows the property change at a later frame, so a new picture is grabbed until
    // the arc is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !DrawnAt(Grab(), 90); }, 2000));
    EXPECT_FALSE(DrawnAt(Grab(), 270));
    ring_->SetMaxProgressValue(200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return DrawnAt(Grab(), 90); }, 2000));
    // The value is now about half of 200, so the arc covers 180 degrees: 90 is drawn and 270 is
    // not.
    EXPECT_FALSE(DrawnAt(Grab(), 270));
}
