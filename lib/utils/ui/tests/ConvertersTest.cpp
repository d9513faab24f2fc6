/*
 * Checks the converters that QML calls and the image property's load cycle. The first test loads a
 * window with one converter call per property and reads the results back in C++, so the QML
 * engine's conversion of arguments and results is tested too. The second builds the image property
 * directly and gives it a provider whose tasks stay open until the test completes them, then waits
 * in the event loop for each state.
 */
#include <QImage>

#include <memory>
#include <vector>

#include "lib/utils/ui/ImageProperty.h"
#include "tests/support/QuickTestSupport.h"

using Orvel::UI::Testing::QuickTest;
using Rivulo::Platform::Task;
using Rivulo::Platform::TaskCompletionSource;

namespace {

class ConvertersTest : public QuickTest {};

}  // namespace

// Each property holds the result of one call, so a wrong rule shows up under that property's name
// and leaves the other results readable.
TEST_F(ConvertersTest, QmlBindingsCallThePlainRules) {
    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI
        Window {
            width: 100; height: 100
            QtObject {
                objectName: "values"
                property var absentToValue: Converters.boolToValue(null, "on", "off")
                property var trueToValue: Converters.boolToValue(true, "on", "off")
                property int weight: Converters.boolToFontWeight(true)
                property int normal: Converters.boolToFontWeight(false)
                property int parsed: Converters.stringToInt("12")
                property int unparsed: Converters.stringToInt("abc")
                property bool inverse: Converters.inverseVisibility(false)
                property bool inverseAbsent: Converters.inverseVisibility(undefined)
                property bool hasItems: Converters.collectionToBool([1])
                property bool noItems: Converters.collectionToBool([])
                property string span: Converters.timeSpanToString(3723000)
                property string brief: Converters.timeSpanToString(125000)
                property string seconds: Converters.totalSecondsToString(59.9)
                property double back: Converters.doubleToTimeSpan(90.7)
                property bool intBool: Converters.valueToBool(-1)
                property bool zeroBool: Converters.valueToBool(0)
                property bool andValue: Converters.doAnd([true, false])
                property bool orValue: Converters.doOr([false, false, true])
                property var grid: Converters.getGridLength(2, "Star")
                property string gridError: {
                    try { Converters.getGridLength(-1); return "none" } catch (e) { return "" + e }
                }
                property string bytes: Converters.formatBytes(1048577, false)
                property string resource: Converters.boolToResource(true, "Orvel.UI.Helper/Resources", "YesButton", "CancelButton")
            }
        })");
    ASSERT_NE(window, nullptr);
    QObject* v = Find("values");
    ASSERT_NE(v, nullptr);
    // The null argument takes the "off" branch and raises no error in the binding.
    EXPECT_EQ(v->property("absentToValue").toString(), "off");
    EXPECT_EQ(v->property("trueToValue").toString(), "on");
    EXPECT_EQ(v->property("weight").toInt(), 800);
    EXPECT_EQ(v->property("normal").toInt(), 400);
    EXPECT_EQ(v->property("parsed").toInt(), 12);
    // Text that is not a number gives 0, which a caller cannot tell from a parsed "0".
    EXPECT_EQ(v->property("unparsed").toInt(), 0);
    EXPECT_TRUE(v->property("inverse").toBool());
    // An absent value is not treated as false here: false inverts to true, but undefined stays
    // false.
    EXPECT_FALSE(v->property("inverseAbsent").toBool());
    EXPECT_TRUE(v->property("hasItems").toBool());
    EXPECT_FALSE(v->property("noItems").toBool());
    // The argument is in milliseconds: 3723000 is 3600 + 120 + 3 seconds. Minutes and seconds are
    // padded to two digits after an hour part; below one hour, as with 125000, that part is
    // dropped and the minutes lose their padding.
    EXPECT_EQ(v->property("span").toString(), "1:02:03");
    EXPECT_EQ(v->property("brief").toString(), "2:05");
    // The fraction is cut, not rounded: 59.9 seconds stay 0:59 and do not become 1:00.
    EXPECT_EQ(v->property("seconds").toString(), "0:59");
    // Seconds go in and milliseconds come out, with the fraction cut first: 90.7 becomes 90, then
    // 90000.
    EXPECT_EQ(v->property("back").toDouble(), 90000);
    EXPECT_TRUE(v->property("intBool").toBool());
    EXPECT_FALSE(v->property("zeroBool").toBool());
    EXPECT_FALSE(v->property("andValue").toBool());
    EXPECT_TRUE(v->property("orValue").toBool());
    const QVariantMap grid = v->property("grid").toMap();
    EXPECT_EQ(grid.value("value").toDouble(), 2);
    EXPECT_EQ(grid.value("unit").toString(), "Star");
    // The binding's catch turns the exception into text. Had the negative length been accepted,
    // the property would read "none" and fail this check.
    EXPECT_TRUE(v->property("gridError").toString().contains("value")) << v->property("gridError").toString().toStdString();
    // 1048577 is 1024 * 1024 + 1, so the one extra byte must not show up as decimals.
    EXPECT_EQ(v->property("bytes").toString(), "1 MB");
    EXPECT_EQ(v->property("resource").toString(), "Yes");
}

namespace {

// Counts the requests and leaves each one open, so the test decides when a load ends and how.
struct ManualImages : Orvel::UI::Helper::IImageProvider<QImage> {
    int calls = 0;
    // Indexed in order of request. Growth can move the elements, so the test indexes the vector
    // each time and keeps no reference into it.
    std::vector<TaskCompletionSource<QImage>> pending;
    Task<QImage> GetImageAsync(uint32_t) override {
        ++calls;
        pending.emplace_back();
        return pending.back().GetTask();
    }
};

}  // namespace

TEST_F(ConvertersTest, ImagePropertyLoadsOnceAndKeepsItsImageOnFailure) {
    using Orvel::UI::Helper::ImageLoadState;
    auto provider = std::make_shared<ManualImages>();
    Orvel::UI::Helper::ImageProperty property(provider, 32);
    int announced = 0;
    int stateChanges = 0;
    QObject::connect(&property, &Orvel::UI::Helper::ImageProperty::imageChanged, [&] { ++announced; });
    // Both connections are made before the first read of the image, since that read starts the
    // load and with it the first state change.
    QObject::connect(&property, &Orvel::UI::Helper::ImageProperty::loadStateChanged, [&] { ++stateChanges; });
    EXPECT_TRUE(property.Image().isNull());
    // The second read finds the load already under way: it gives a null image again and asks the
    // provider for nothing more.
    EXPECT_TRUE(property.Image().isNull());
    EXPECT_EQ(provider->calls, 1);
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::cyan);
    provider->pending[0].SetResult(picture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return property.LoadState() == ImageLoadState::Loaded; }, 2000));
    EXPECT_EQ(announced, 1);
    // Equal cache keys mean that the property hands out the same image data, not merely one with
    // equal pixels.
    EXPECT_EQ(property.Image().cacheKey(), picture.cacheKey());

    property.UpdateImage();
    // The update asks the provider by itself, without a read of the image. This must hold before
    // pending[1] is indexed below.
    ASSERT_EQ(provider->calls, 2);
    provider->pending[1].SetException(std::make_exception_ptr(std::runtime_error("decoder")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return property.LoadState() == ImageLoadState::Failed; }, 2000));
    // Pins the number behind the enum value, so that reordering the enum is noticed here.
    EXPECT_EQ(static_cast<int>(property.LoadState()), 3);
    // A failed reload keeps the earlier picture and does not announce an image change.
    EXPECT_EQ(property.Image().cacheKey(), picture.cacheKey());
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(stateChanges, 5);  // loading, loaded, not loaded, loading, failed
}
