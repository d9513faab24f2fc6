// Threaded: SurfaceLoader decodes on the worker pool.

#include <QFile>
#include <QQuickImageProvider>
#include <QTemporaryDir>
#include <QThread>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "lib/ui/controls/SurfaceLoader.h"
#include "lib/ui/controls/tests/Shots.h"
#include "lib/utils/Exceptions.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::Finish;
using Orvel::UI::Testing::QuickTest;
using Rivulo::Platform::Task;

// A QML engine runs a type loader thread (a QThread) from its making to its end. Its start and stop
// hand QtCore's own thread data between it and the main thread under QtCore's futex-based locks,
// which ThreadSanitizer cannot see in the uninstrumented library: it takes them for races (the objects
// moved to the thread as it starts; its wait condition and thread data as an engine is deleted). So
// these tests share one engine, made before the first of them and deleted after the last, and under
// ThreadSanitizer never deleted (LeakSanitizer, which would report it, does not run there); the
// start's hand-over is left out.
extern "C" const char* __tsan_default_suppressions() { return "race:QObject::moveToThread\n"; }

namespace {

// Owns the engine for the whole run. Get returns null until SetUp has run, so it is of use inside
// tests but not in static initializers.
class SharedEngine : public ::testing::Environment {
public:
    static QQmlEngine* Get() { return engine_; }
    void SetUp() override {
        // When the tests are repeated in one process, SetUp may run again. An engine that TearDown
        // left in place is then used further instead of being replaced.
        if (engine_ == nullptr) {
            // Qt needs its application object before a QML engine is made, so the order of these
            // steps matters.
            Orvel::UI::Testing::EnsureApplication();
            engine_ = new QQmlEngine;
            Orvel::UI::Testing::PrepareEngine(*engine_);
        }
    }
    void TearDown() override {
#if !defined(__SANITIZE_THREAD__)
        delete engine_;
        // Clearing the pointer lets a later SetUp make a new engine instead of handing out the
        // deleted one.
        engine_ = nullptr;
#endif
    }

private:
    static inline QQmlEngine* engine_ = nullptr;
};

// Registration happens while statics are initialized, before the tests start, and GoogleTest takes
// over and deletes the object. The variable exists for its initializer alone, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kSharedEngine = ::testing::AddGlobalTestEnvironment(new SharedEngine);

// A PNG whose header claims width x height pixels (RGBA), with no real data behind it.
QByteArray PngHeaderClaiming(uint32_t width, uint32_t height) {
    // This is the CRC-32 that PNG uses, worked out bit by bit. It must be right, or a decoder
    // could refuse the header for its checksum before it ever looks at the size.
    auto crc32 = [](const QByteArray& bytes) {
        uint32_t crc = 0xFFFFFFFFu;
        for (char c : bytes) {
            crc ^= static_cast<uint8_t>(c);
            for (int k = 0; k < 8; ++k) {
                // Subtracting the low bit from 0 gives all ones or all zeros, so the polynomial is
                // applied exactly when the bit shifted out is 1.
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
        }
        return ~crc;
    };
    // PNG stores numbers with the highest byte first, whatever the machine: 40000 becomes 00 00 9C
    // 40.
    auto be32 = [](uint32_t v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<char>(v >> (24 - 8 * i));
        }
        return b;
    };
    // The five last bytes are passed with their length because they contain zeros, at which a
    // plain C string would end. With two sizes of 4 bytes they make up the 13 bytes of data.
    QByteArray ihdr = "IHDR" + be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    // The checksum covers the chunk's type and data but not its length, so ihdr holds the type
    // while the 13 doesn't count it. The data chunk has a checksum of 0, as nothing valid is meant
    // to follow the header.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr)) + be32(4) + "IDAT" + "junk" + be32(0);
}

class SurfaceLoaderTest : public QuickTest {
protected:
    // Lends the shared engine to the fixture and writes the pictures that the tests load from
    // disk: one half transparent, one broken after its signature and one with an enormous claimed
    // size.
    void SetUp() override {
        engine_.reset(SharedEngine::Get());
        ASSERT_TRUE(dir_.isValid());
        QImage half(4, 2, QImage::Format_ARGB32);
        // The colour is stored unpremultiplied here, with a full blue of 255 beside an alpha of
        // 128, so the loader has something to convert.
        half.fill(QColor(0, 0, 255, 128));
        ASSERT_TRUE(half.save(dir_.filePath("half-blue.png")));
        QFile corrupt(dir_.filePath("corrupt.png"));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        corrupt.write("\x89PNG\r\n\x1a\nthis is not a picture");
        corrupt.close();
        QFile huge(dir_.filePath("huge.png"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // At 4 bytes a pixel, 40000 × 40000 would need 6.4 GB, although the file itself has a few
        // dozen bytes.
        huge.write(PngHeaderClaiming(40000, 40000));
        huge.close();
    }
    void TearDown() override {
        // The loader's state is static and would otherwise carry over into the next test, which
        // expects to begin uninitialized.
        SurfaceLoader::Uninitialize();
        // The window goes before the provider that its images draw from. The provider has to be
        // removed by hand because the engine, which owns it, outlives the test.
        delete window_;
        window_ = nullptr;
        engine_->removeImageProvider(QStringLiteral("surfaces"));
        // engine_ is an owning pointer, so it must let go without deleting; the next test borrows
        // the same engine.
        static_cast<void>(engine_.release());  // the shared one
    }
    QUrl File(const char* name) const { return QUrl::fromLocalFile(dir_.filePath(QString::fromLatin1(name))); }
    // The finished task's surface (the failure is rethrown).
    static QImage Surface(Task<QImage> task) {
        // Waiting first keeps Get from being called on a task that is still running, and a task
        // that never ends is reported as a failure here.
        EXPECT_TRUE(Finish(task));
        return task.Get();
    }

    QTemporaryDir dir_;
};

TEST_F(SurfaceLoaderTest, NothingLoadsBeforeInitializeAndInitializeKeepsItsFirstWindow) {
    EXPECT_FALSE(SurfaceLoader::IsInitialized());
    EXPECT_THROW(Surface(SurfaceLoader::LoadFromUri(QUrl("qrc:/tests/red-8x6.png"))), Orvel::Utils::InvalidOperationException);
    // LoadText returns an image, not a task, so its exception comes straight from the call.
    EXPECT_THROW(SurfaceLoader::LoadText("x", {10, 10}, {}, Qt::black, Qt::white), Orvel::Utils::InvalidOperationException);

    QQuickWindow first, second;
    SurfaceLoader::Initialize(&first);
    SurfaceLoader::Initialize(&second);  // does nothing
    QQuickWindow* device = nullptr;
    // The handler gets the decoded picture in its own 8 × 6 size along with the wanted 3 × 3, and
    // what it returns becomes the result. The window it is given shows that the first Initialize
    // won.
    const QImage made = Surface(SurfaceLoader::LoadFromUri(
        QUrl("qrc:/tests/red-8x6.png"), {3, 3}, [&](const QImage& bitmap, QQuickWindow* window, QSize size) {
            device = window;
            EXPECT_EQ(QThread::currentThread(), qApp->thread()) << "the handler runs on the caller's thread";
            EXPECT_EQ(bitmap.size(), QSize(8, 6));
            return QImage(size, QImage::Format_ARGB32_Premultiplied);
        }));
    EXPECT_EQ(device, &first);
    EXPECT_EQ(made.size(), QSize(3, 3));

    SurfaceLoader::Uninitialize();
    EXPECT_FALSE(SurfaceLoader::IsInitialized());
    // After Uninitialize the loader can be initialized again, here with the window that was
    // ignored before.
    SurfaceLoader::Initialize(&second);
    EXPECT_TRUE(SurfaceLoader::IsInitialized());
}

TEST_F(SurfaceLoaderTest, PicturesBecomePremultipliedSurfacesOfTheirOwnOrTheTargetSize) {
    QQuickWindow window;
    SurfaceLoader::Initialize(&window);
    const QImage own = Surface(SurfaceLoader::LoadFromUri(QUrl("qrc:/tests/red-8x6.png")));
    EXPECT_EQ(own.size(), QSize(8, 6));
    EXPECT_EQ(own.format(), QImage::Format_ARGB32_Premultiplied);
    // The last pixel of the last row is read, so a picture that was filled in part would be
    // noticed.
    EXPECT_EQ(own.pixel(7, 5), qRgb(255, 0, 0));

    // The target has other proportions than the 8 × 6 source, and red in its last corner shows
    // that the picture is stretched to fill it instead of being fitted inside.
    const QImage scaled = Surface(SurfaceLoader::LoadFromUri(QUrl("qrc:/tests/red-8x6.png"), {32, 12}));
    EXPECT_EQ(scaled.size(), QSize(32, 12));
    EXPECT_EQ(scaled.pixel(31, 11), qRgb(255, 0, 0));

    const QImage half = Surface(SurfaceLoader::LoadFromUri(File("half-blue.png")));
    ASSERT_EQ(half.size(), QSize(4, 2));
    // QImage::pixel would undo the premultiplication, so the stored value is read from the scan
    // line. Blue is then 255 × 128 / 255 = 128 and no longer 255.
    const QRgb stored = reinterpret_cast<const QRgb*>(half.constScanLine(0))[0];
    EXPECT_EQ(qAlpha(stored), 128);
    EXPECT_NEAR(qBlue(stored), 128, 1);  // premultiplied
}

TEST_F(SurfaceLoaderTest, BadAddressesAndPicturesFailTheTask) {
    QQuickWindow window;
    SurfaceLoader::Initialize(&window);
    // An address of an unsupported kind is the caller's mistake and gives an ArgumentException; a
    // supported one whose picture can't be had gives a runtime error.
    struct Case {
        const char* name;
        QUrl address;
        bool argument;  // ArgumentException, else std::runtime_error
    } cases[] = {
        {"http", QUrl("http://127.0.0.1/picture.png"), true},
        {"data", QUrl("data:image/png;base64,AAAA"), true},
        {"relative", QUrl("picture.png"), true},
        {"missing file", File("missing.png"), false},
        {"corrupt", File("corrupt.png"), false},
        {"over the allocation limit", File("huge.png"), false},
        {"missing resource", QUrl("qrc:/tests/none.png"), false},
    };
    for (const Case& c : cases) {
        // The call stands outside the try block, so a bad address has to fail the task and must
        // not throw from LoadFromUri itself.
        Task<QImage> task = SurfaceLoader::LoadFromUri(c.address);
        ASSERT_TRUE(Finish(task)) << c.name;
        try {
            task.Get();
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const Orvel::Utils::ArgumentException&) {
            EXPECT_TRUE(c.argument) << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.argument) << c.name;
            // The message is checked too, so that some other runtime error doesn't pass for the
            // expected one.
            EXPECT_NE(std::string(e.what()).find("cannot be read"), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// The surfaces in a real window, through an image provider.
class Surfaces : public QQuickImageProvider {
public:
    Surfaces() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize&) override {
        // Any id other than "picture" gets the text surface; the QML below asks for these two ids.
        const QImage image = id == "picture" ? picture : text;
        *size = image.size();
        return image;
    }
    // Both have to be filled before the window is loaded, as its images ask for them then.
    QImage picture, text;
};

TEST_F(SurfaceLoaderTest, TextIsDrawnOntoItsBackgroundAndBothShowInAWindow) {
    QQuickWindow device;
    SurfaceLoader::Initialize(&device);
    // A size without width gives a null image, not an exception.
    EXPECT_TRUE(SurfaceLoader::LoadText("x", {0, 10}, {}, Qt::black, Qt::white).isNull());

    SurfaceTextFormat format;
    format.Font.setPixelSize(28);
    format.Flags = Qt::AlignCenter;
    const QImage text = SurfaceLoader::LoadText("Rivulo", {160, 48}, format, Qt::white, QColor("#204080"));
    ASSERT_EQ(text.size(), QSize(160, 48));
    EXPECT_EQ(text.format(), QImage::Format_ARGB32_Premultiplied);
    // The text is centred, so a point near the corner shows the bare background.
    EXPECT_EQ(text.pixel(2, 2), QColor("#204080").rgb());
    int white = 0;
    for (int x = 0; x < 160; ++x) {
        // The background has a red of 32 and the text one of 255, so a red above 200 marks a pixel
        // covered by a glyph, with its softened edges left out.
        white += qRed(text.pixel(x, 24)) > 200 ? 1 : 0;
    }
    EXPECT_GT(white, 5) << "the glyphs cross the middle row";

    auto* surfaces = new Surfaces;  // the engine owns it
    surfaces->picture = Surface(SurfaceLoader::LoadFromUri(QUrl("qrc:/tests/red-8x6.png"), {80, 60}));
    surfaces->text = text;
    // The provider is registered before the QML is loaded, since the image addresses in it name
    // "surfaces".
    engine_->addImageProvider("surfaces", surfaces);
    ASSERT_NE(Load(R"(
        import QtQuick
        Window {
            width: 260; height: 100; color: "white"
            Image { objectName: "picture"; x: 10; y: 20; source: "image://surfaces/picture" }
            Image { objectName: "text"; x: 100; y: 26; source: "image://surfaces/text" }
        })"), nullptr);
    const QImage shot = window_->grabWindow();
    Orvel::UI::UWP::Controls::Testing::KeepShot(shot, QStringLiteral("surface-loader"));
    // (50, 50) is the middle of the 80 × 60 picture placed at (10, 20), and (103, 29) lies 3
    // pixels inside the text surface placed at (100, 26), clear of the letters.
    EXPECT_EQ(shot.pixel(50, 50), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(103, 29), QColor("#204080").rgb());
}

}  // namespace
