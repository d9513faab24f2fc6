/*
 * Checks the loading states of CustomImage and the events that go with them, using a resource
 * picture, a valid file and a damaged one. SetUp writes the files, loads the control without a
 * source and attaches recorders, so each test just sets a source, waits for the final state and
 * compares what was recorded. Loading takes time, hence the waits; clearing the source is expected
 * to act at once.
 */
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <vector>

#include "lib/ui/controls/CustomImage.h"
#include "lib/ui/controls/VisualStateManager.h"
#include "lib/ui/controls/tests/Shots.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {

class CustomImageTest : public QuickTest {
protected:
    // The recorders are attached while the control still has no source, so no state change or
    // event of a later load is missed. A failed ASSERT here keeps the test body from running with
    // a null image_.
    void SetUp() override {
        QuickTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        QImage picture(8, 6, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(dir_.filePath("red.png")));
        QFile corrupt(dir_.filePath("corrupt.png"));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        // The file begins like a PNG but has plain text where the picture data belongs. It can be
        // found and opened, so the failure comes from decoding it.
        corrupt.write("\x89PNG\r\n\x1a\nthis is not a picture");
        // Closing flushes the text to disk before the control reads the file.
        corrupt.close();

        ASSERT_NE(Load(R"(
            import QtQuick
            import Orvel.UI.UWP.Controls
            Window {
                width: 100; height: 100
                CustomImage { objectName: "image"; width: 80; height: 60; placeholder: "…" }
            })"), nullptr);
        image_ = Find<CustomImage>("image");
        ASSERT_NE(image_, nullptr);
        VisualStateGroup* group = VisualStateManager::FindGroup(image_, QStringLiteral("CommonStates"));
        ASSERT_NE(group, nullptr);
        // The image is the context object, so the connection ends with it and the lambda is not
        // called after that.
        QObject::connect(group, &VisualStateGroup::currentStateChanged, image_,
                         [this](const QString&, const QString& state) { states_.push_back(state); });
        image_->ImageOpened.Add([this](CustomImage& sender, const ImageOpenedEventArgs&) {
            EXPECT_EQ(&sender, image_);
            ++opened_;
        });
        image_->ImageFailed.Add([this](CustomImage&, const ImageFailedEventArgs& e) { failures_.push_back(e.ErrorMessage); });
    }
    QUrl File(const char* name) const { return QUrl::fromLocalFile(dir_.filePath(QString::fromLatin1(name))); }
    QString State() const { return VisualStateManager::FindGroup(image_, QStringLiteral("CommonStates"))->CurrentStateName(); }

    // Removes the directory with its files when the fixture is destroyed, so they last as long as
    // the test does.
    QTemporaryDir dir_;
    CustomImage* image_ = nullptr;
    // States in the order they were entered. The first Unloaded is missing, because the recorder
    // was connected after the scene had loaded.
    std::vector<QString> states_;
    int opened_ = 0;
    std::vector<QString> failures_;
};

}  // namespace

TEST_F(CustomImageTest, NoSourceIsUnloaded) {
    EXPECT_EQ(State(), "Unloaded");
    EXPECT_EQ(opened_, 0);
}

TEST_F(CustomImageTest, AResourcePictureGoesLoadingThenLoadedAndRaisesOpenedOnce) {
    image_->SetSourceProperty(QUrl(QStringLiteral("qrc:/tests/red-8x6.png")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return State() == "Loaded"; }, 3000));
    // Compares the whole list, so a repeated or an additional state would fail as well.
    EXPECT_EQ(states_, (std::vector<QString>{"Loading", "Loaded"}));
    EXPECT_EQ(opened_, 1);
    EXPECT_TRUE(failures_.empty());
    // This is the picture's own size in pixels, not the 80×60 of the control.
    EXPECT_EQ(Find<QQuickItem>("Image")->property("sourceSize").toSize(), QSize(8, 6));
    Orvel::UI::UWP::Controls::Testing::KeepShot(window_->grabWindow(), QStringLiteral("custom-image-loaded"));

    image_->SetSourceProperty(QUrl());
    EXPECT_EQ(State(), "Unloaded");
}

TEST_F(CustomImageTest, ACorruptFileFailsWithImageFailed) {
    image_->SetSourceProperty(File("corrupt.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return State() == "Failed"; }, 3000));
    EXPECT_EQ(states_.front(), "Loading");
    // Stops here if there is no message, because the next line reads the first one.
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_TRUE(failures_[0].contains("corrupt.png"));
    EXPECT_EQ(opened_, 0);

    // A new source starts over.
    states_.clear();
    image_->SetSourceProperty(File("red.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return State() == "Loaded"; }, 3000));
    EXPECT_EQ(states_.front(), "Loading");
    // The failed load did not count, so this single event belongs to the second source.
    EXPECT_EQ(opened_, 1);
}
