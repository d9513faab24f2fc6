/*
 * Checks that a path is shortened to the control's width as measured in the font of the Text
 * inside it. LoadPath builds the window, then each test changes the width, font, compressor or
 * path and reads the Text back. The tight widths are computed by Advance from that same font, not
 * written as fixed pixel counts.
 */
#include <QFontMetricsF>
#include <QQuickItem>

#include "lib/ui/controls/AdaptivePathContent.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

// LoadPath must run first: Shown and Advance read text_ without a null check.
class AdaptivePathContentTest : public QuickTest {
protected:
    void LoadPath(int width) {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 600; height: 100
                AdaptivePathContent {
                    objectName: "path"
                    width: WIDTH; height: 40
                    path: "/home/ann/films/holiday/x.mkv"
                    content: Text { objectName: "text"; font.pixelSize: 14; elide: Text.ElideRight }
                }
            })";
        // The match is case-sensitive, so only the WIDTH placeholder is replaced and the `width:`
        // keys stay.
        qml.replace("WIDTH", QByteArray::number(width));
        ASSERT_NE(Load(qml), nullptr);
        path_ = Find<AdaptivePathContent>("path");
        text_ = Find<QQuickItem>("text");
        ASSERT_TRUE(path_ && text_);
    }
    QString Shown() const { return text_->property("text").toString(); }
    double Advance(const QString& text) const { return QFontMetricsF(text_->property("font").value<QFont>()).horizontalAdvance(text); }

    AdaptivePathContent* path_ = nullptr;
    QQuickItem* text_ = nullptr;
};

}  // namespace

TEST_F(AdaptivePathContentTest, ShortensToTheControlsWidthInTheTextsFont) {
    LoadPath(500);
    EXPECT_EQ(Shown(), "/home/ann/films/holiday/x.mkv");  // fits
    const double full = Advance("/home/ann/films/holiday/x.mkv");
    // One pixel too few for the full path, so a single folder, "ann", gives way to the dots.
    path_->setWidth(full - 1);
    EXPECT_EQ(Shown(), "/home/.../films/holiday/x.mkv");
    EXPECT_LE(Advance(Shown()), path_->width());
    // A width exactly equal to the text's own still counts as fitting.
    path_->setWidth(Advance("/.../x.mkv"));
    EXPECT_EQ(Shown(), "/.../x.mkv");
    path_->setWidth(5);
    EXPECT_EQ(Shown(), ".../x.mkv");  // the shortest, shown though it does not fit
    // 1 is the value of Text.ElideRight, as set in the markup.
    EXPECT_EQ(text_->property("elide").toInt(), 1);  // the text keeps its own style

    path_->SetCompressor("~");
    EXPECT_EQ(Shown(), ".../x.mkv");  // from the next run
    // The width is still 5, so the new path also falls to its shortest form, now with the new
    // compressor.
    path_->SetPath("/a/b/c.txt");
    EXPECT_EQ(Shown(), "~/c.txt");
    path_->SetPath(QString());
    EXPECT_EQ(Shown(), "");
}

TEST_F(AdaptivePathContentTest, AFontChangeMeasuresAgain) {
    LoadPath(400);
    EXPECT_EQ(Shown(), "/home/ann/films/holiday/x.mkv");
    QFont big = text_->property("font").value<QFont>();
    big.setPixelSize(40);
    // Going from 14 to 40 pixels makes the text almost three times as wide, so it must be
    // shortened although neither the width nor the path changed.
    text_->setProperty("font", big);
    EXPECT_NE(Shown(), "/home/ann/films/holiday/x.mkv");
    EXPECT_LE(Advance(Shown()), 400);
}
