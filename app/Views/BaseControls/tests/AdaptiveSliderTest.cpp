/*
 * Drives a real AdaptiveSlider in a QML window and checks that its position and its adapted value
 * follow each other, then checks the infinity converter without a window. The fixture's square
 * adapter over 0 to 100 keeps the expected numbers simple: value = position * position * 100. The
 * tests act through the slider's properties, its core or real input events, and count signals on
 * the core found beneath the slider.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "app/Views/BaseControls/AdaptiveSliderCore.h"
#include "tests/support/QuickTestSupport.h"

// Pulls in the statically linked QML plugin, which the import in the loaded text needs to resolve.
Q_IMPORT_QML_PLUGIN(Rivulo_Views_BaseControlsPlugin)

namespace {

using Rivulo::Views::BaseControls::Qml::AdaptiveSliderCore;
using Rivulo::Views::BaseControls::Qml::IntInfinitySliderConverter;

class AdaptiveSliderTest : public Orvel::UI::Testing::QuickTest {
protected:
    // After a failed ASSERT here gtest skips the test body, so the tests use slider and core
    // unchecked.
    void SetUp() override {
        QuickTest::SetUp();
        ASSERT_NE(Load(R"(import QtQuick
import QtQuick.Controls
import Rivulo.Views.BaseControls
Window {
    width: 300; height: 100; visible: true
    AdaptiveSlider {
        objectName: "Slider"
        x: 0; y: 20; width: 300; height: 40
        focus: true
        adapter: SquareAdapter { minimum: 0; maximum: 100 }
    }
}
)"),
                  nullptr);
        slider = Find<QQuickItem>("Slider");
        ASSERT_NE(slider, nullptr);
        core = slider->findChild<AdaptiveSliderCore*>();
        ASSERT_NE(core, nullptr);
    }
    double Position() { return slider->property("value").toDouble(); }
    double Adaptive() { return slider->property("adaptiveValue").toDouble(); }

    QQuickItem* slider = nullptr;
    AdaptiveSliderCore* core = nullptr;
};

TEST_F(AdaptiveSliderTest, ASetValueMovesTheThumbOnceWithoutALoop) {
    QSignalSpy adaptive(core, &AdaptiveSliderCore::adaptiveValueChanged);
    QSignalSpy position(core, &AdaptiveSliderCore::positionChanged);
    // The way back gives sqrt(25 / 100) = 0.5. That position adapts to 25 again, which is inside
    // the epsilon, so each signal fires once.
    slider->setProperty("adaptiveValue", 25.0);
    EXPECT_DOUBLE_EQ(Position(), 0.5);
    EXPECT_DOUBLE_EQ(Adaptive(), 25.0);
    EXPECT_EQ(adaptive.count(), 1);
    EXPECT_EQ(position.count(), 1);

    slider->setProperty("adaptiveValue", 25.00005);  // inside the epsilon: nothing
    EXPECT_DOUBLE_EQ(Adaptive(), 25.0);
    EXPECT_EQ(adaptive.count(), 1);
    EXPECT_EQ(position.count(), 1);

    slider->setProperty("adaptiveValue", 400.0);  // past the top: the thumb at the end, the value kept
    // The position stops at 1, and that move writes adapt(1) = 100 over the 400.
    EXPECT_DOUBLE_EQ(Position(), 1.0);
    EXPECT_DOUBLE_EQ(Adaptive(), 100.0);  // the thumb's own value at 1
}

TEST_F(AdaptiveSliderTest, TheThumbSetsTheAdaptedValue) {
    QQuickWindow* window = slider->window();
    // A click at three quarters of the track.
    const QPointF at = slider->mapToScene(QPointF(slider->width() * 0.75, slider->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    // The click only has to land roughly at 0.75; the later checks build on the position read
    // back.
    const double x = Position();
    EXPECT_GT(x, 0.6);
    EXPECT_LT(x, 0.9);
    EXPECT_NEAR(Adaptive(), x * x * 100, 1e-9);

    slider->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_NEAR(Position(), x + 0.05, 1e-9);
    EXPECT_NEAR(Adaptive(), (x + 0.05) * (x + 0.05) * 100, 1e-9);
    // The first Left undoes the Right, the second goes one step of 0.05 below the clicked
    // position.
    QTest::keyClick(window, Qt::Key_Left);
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_NEAR(Position(), x - 0.05, 1e-9);
}

TEST_F(AdaptiveSliderTest, WithoutAnAdapterThePositionIsTheValue) {
    core->SetAdapter(nullptr);
    slider->setProperty("adaptiveValue", 0.3);
    EXPECT_DOUBLE_EQ(Position(), 0.3);
    // The plain adapter's way back is limited to 0…1, so -4 puts the thumb at 0.
    slider->setProperty("adaptiveValue", -4.0);
    EXPECT_DOUBLE_EQ(Position(), 0.0);
}

TEST(IntSliderConverters, EmptyValuesAndTheInfinityPosition) {
    IntInfinitySliderConverter converter;
    converter.SetInfinity(0);
    converter.SetInfinityDouble(99901);
    EXPECT_EQ(converter.convert(QVariant()), 0.0);
    EXPECT_EQ(converter.convertBack(QVariant()), 0);
    EXPECT_EQ(converter.convert(0), 99901.0);
    EXPECT_EQ(converter.convert(5000), 5000.0);
    // Near enough to 99901 to count as the infinity position, so a small rounding error does not
    // lose it; 2500.5 is an ordinary value and drops its fraction.
    EXPECT_EQ(converter.convertBack(99900.99999), 0);
    EXPECT_EQ(converter.convertBack(2500.5), 2500);
}

}  // namespace
