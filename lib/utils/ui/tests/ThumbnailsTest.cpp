/*
 * Checks the images that UITools hands out: theme icons chosen by file name, pictures scaled from
 * disk, images decoded from streams, and icons shown in QML through the image provider. The
 * fixture writes a small icon theme into a temporary directory and makes it Qt's current theme, so
 * an expected icon is recognised by its colour. Tasks are run to their end with Finish before Get
 * reads the result. UITools keeps icons between calls, so the fixture drops them both before and
 * after a test.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QQuickItem>

#include <optional>

#include "lib/utils/ui/UITools.h"
#include "tests/support/QuickTestSupport.h"
#include "tests/support/TempDir.h"

using namespace Orvel::UI;
using Orvel::UI::Testing::Finish;
using Orvel::UI::Testing::QuickTest;

namespace {

// A small icon theme: video/mp4 red, the generic video icon green, and a folder icon blue.
class ThumbnailsTest : public QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        const QString root = QString::fromStdString(dir_.Path().string());
        const QString theme = root + "/test-theme";
        QDir().mkpath(theme + "/32x32/mimetypes");
        QDir().mkpath(theme + "/32x32/places");
        QFile index(theme + "/index.theme");
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        // Qt searches only the directories that the index lists, so a new icon folder has to be
        // named here as well as created above.
        index.write("[Icon Theme]\nName=Test\nDirectories=32x32/mimetypes,32x32/places\n\n"
                    "[32x32/mimetypes]\nSize=32\nType=Fixed\n\n[32x32/places]\nSize=32\nType=Fixed\n");
        index.close();
        Icon(theme + "/32x32/mimetypes/video-mp4.png", Qt::red);
        Icon(theme + "/32x32/mimetypes/video-x-generic.png", Qt::green);
        Icon(theme + "/32x32/places/folder.png", Qt::blue);
        // The search path is the parent of the theme's directory, and the theme name is that
        // directory's name, not the Name entry in the index.
        QIcon::setThemeSearchPaths({root});
        QIcon::setThemeName(QStringLiteral("test-theme"));
        UITools::OnDpiChanged();  // nothing from an earlier test's theme
    }

    void TearDown() override {
        // Icons made from this fixture's theme must not answer in a later test.
        UITools::OnDpiChanged();
        QuickTest::TearDown();
    }

    // A failed save returns from this helper only; the caller goes on, with the test already
    // marked as failed.
    static void Icon(const QString& path, QColor colour) {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(path));
    }

    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. Get also
    // rethrows the failure of a task that did not succeed.
    static QImage Thumbnail(const char* name, uint32_t size) {
        auto task = UITools::GetTempThumbnailImageAsync(QString::fromLatin1(name), size);
        EXPECT_TRUE(Finish(task));
        return task.Get();
    }

    Rivulo::Testing::TempDir dir_{"utils-ui-icons"};
};

QColor Centre(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }

}  // namespace

TEST_F(ThumbnailsTest, TheThemeIconOfTheTypeThenItsGenericIconThenTheDefault) {
    QImage mp4 = Thumbnail("a.MP4", 32);
    EXPECT_EQ(Centre(mp4), QColor(Qt::red));
    // Separately made images have different cache keys even when their pixels are equal, so equal
    // keys show that both calls share one kept image. The file's base name and the case of its
    // extension play no part.
    EXPECT_EQ(mp4.cacheKey(), Thumbnail("b.mp4", 32).cacheKey());  // one icon for the key

    QImage mkv = Thumbnail("film.mkv", 32);  // no video-x-matroska icon: the generic one
    EXPECT_EQ(Centre(mkv), QColor(Qt::green));

    QImage unknown = Thumbnail("data.zzqq", 32);
    // A name without an extension ends at the same default image as one with an unknown extension.
    QImage none = Thumbnail("README", 32);
    EXPECT_FALSE(UITools::DefaultFileImage().isNull());
    EXPECT_EQ(unknown.cacheKey(), UITools::DefaultFileImage().cacheKey());
    EXPECT_EQ(none.cacheKey(), UITools::DefaultFileImage().cacheKey());
    EXPECT_EQ(UITools::ConvertThumbnailToBitmapImage(std::nullopt).cacheKey(), UITools::DefaultFileImage().cacheKey());
}

TEST_F(ThumbnailsTest, ADisplayScaleChangeMakesTheIconsAgain) {
    EXPECT_EQ(Centre(Thumbnail("a.mp4", 40)), QColor(Qt::red));
    // Another theme: the kept icon answers until the display scale changes.
    const QString other = QString::fromStdString(dir_.Path().string()) + "/other-theme";
    QDir().mkpath(other + "/32x32/mimetypes");
    QFile index(other + "/index.theme");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Other\nDirectories=32x32/mimetypes\n\n[32x32/mimetypes]\nSize=32\nType=Fixed\n");
    index.close();
    Icon(other + "/32x32/mimetypes/video-mp4.png", Qt::magenta);
    QIcon::setThemeName(QStringLiteral("other-theme"));
    // This file name is new, yet the icon is still red: icons are kept by type, and setting
    // another theme name does not drop them.
    EXPECT_EQ(Centre(Thumbnail("c.mp4", 40)), QColor(Qt::red));
    UITools::OnDpiChanged();
    EXPECT_EQ(Centre(Thumbnail("a.mp4", 40)), QColor(Qt::magenta));
}

TEST_F(ThumbnailsTest, QmlShowsThemThroughTheImageProvider) {
    // The part of the address after the provider's name is the file name, and sourceSize carries
    // the wanted size to the provider.
    auto* window = Load(R"(
        import QtQuick
        Window {
            width: 200; height: 100
            Image { objectName: "icon"; source: "image://orvelthumbnail/clip.mp4"; sourceSize: Qt.size(32, 32) }
            Image { objectName: "other"; x: 100; source: "image://orvelthumbnail/notes.zzqq"; sourceSize: Qt.size(32, 32) }
        })");
    ASSERT_NE(window, nullptr);
    auto* icon = Find<QQuickItem>("icon");
    auto* other = Find<QQuickItem>("other");
    // The value of Image.Ready in QML, read here as a plain number through the property system.
    constexpr int Ready = 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon->property("status").toInt() == Ready; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->property("status").toInt() == Ready; }, 3000));
    EXPECT_EQ(icon->property("implicitWidth").toInt(), 32);
    QImage shown = window->grabWindow();
    // The first image lies at the window's origin and is 32 wide, so (16, 16) is its centre.
    EXPECT_EQ(shown.pixelColor(16, 16), QColor(Qt::red));
}

TEST_F(ThumbnailsTest, StorageItemsAndStreams) {
    const QString root = QString::fromStdString(dir_.Path().string());
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    ASSERT_TRUE(picture.save(root + "/picture.png"));
    auto scaled = UITools::GetStorageItemThumbnailAsync(root + "/picture.png", ThumbnailMode::PicturesView, 100);
    ASSERT_TRUE(Finish(scaled));
    // The proportions are kept: 400 x 200 asked for at 100 is scaled by a quarter to 100 x 50.
    EXPECT_EQ(scaled.Get().size(), QSize(100, 50));
    // Without a size the picture comes back at its own size.
    auto own = UITools::GetStorageItemThumbnailAsync(root + "/picture.png", ThumbnailMode::SingleItem);
    ASSERT_TRUE(Finish(own));
    EXPECT_EQ(own.Get().size(), QSize(400, 200));
    auto folder = UITools::GetStorageItemThumbnailAsync(root, ThumbnailMode::ListView, 32);
    ASSERT_TRUE(Finish(folder));
    EXPECT_EQ(Centre(folder.Get()), QColor(Qt::blue));

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    buffer.close();
    // Opening the buffer again puts the read position back at the start of the PNG data.
    buffer.open(QIODevice::ReadOnly);
    auto decoded = UITools::CreateBitmapImageFromStreamAsync(false, buffer);
    ASSERT_TRUE(Finish(decoded));
    EXPECT_EQ(decoded.Get().size(), QSize(400, 200));

    QBuffer garbage;
    garbage.setData("not a picture");
    garbage.open(QIODevice::ReadOnly);
    auto bad = UITools::CreateBitmapImageFromStreamAsync(false, garbage);
    // Finish also succeeds for a task that failed; the exception appears only at Get.
    ASSERT_TRUE(Finish(bad));
    EXPECT_THROW(bad.Get(), std::runtime_error);

    Rivulo::Platform::CancellationTokenSource cancel;
    cancel.Cancel();
    // The decoding above has read from this buffer. Rewinding gives the call a good picture again,
    // so the cancelled token is the only reason left for it to fail.
    buffer.seek(0);
    auto cancelled = UITools::CreateBitmapImageFromStreamAsync(false, buffer, cancel.Token());
    ASSERT_TRUE(Finish(cancelled));
    EXPECT_THROW(cancelled.Get(), Rivulo::Platform::OperationCanceledException);
}
