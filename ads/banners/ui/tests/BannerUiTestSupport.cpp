/*
 * Sets up and takes down the surroundings of a control test and writes the PNG files the tests
 * serve. SetUp replaces process-wide defaults (downloader, URI launcher, region) with fakes, and
 * TearDown resets them so that nothing leaks into the next test. The second PNG writer assembles
 * its file chunk by chunk, because an image library would need real pixels for the size it claims.
 */
#include "ads/banners/ui/tests/BannerUiTestSupport.h"

#include <QtQml/qqmlextensionplugin.h>

#include <fstream>

#include "ads/banners/LocalDateTime.h"
#include "tests/support/QuickTestSupport.h"

// The QML module is linked statically, so it has to be named here for the engine's import to find
// it.
Q_IMPORT_QML_PLUGIN(Orvel_UniversalBanner_UWPPlugin)

namespace Orvel::UniversalBanner::Testing {

void BannerUiTest::SetUp() {
    // The application object must exist before the engine and any window are created.
    Orvel::UI::Testing::EnsureApplication();
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/"));
    DownloaderEnvironment::SetDefault(Environment(http));
    Orvel::UI::UITools::SetUriLauncher(launcher);
    Base::GeographicRegion::SetSource([] { return std::string("DE"); });
}

void BannerUiTest::TearDown() {
    // Controls go first, newest first, then the window they sit in, and last the engine that
    // created them.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) {
        delete *it;
    }
    owned_.clear();
    delete window_;
    window_ = nullptr;
    engine_.reset();
    DownloaderEnvironment::SetDefault(std::nullopt);
    Orvel::UI::UITools::SetUriLauncher(nullptr);
    Base::GeographicRegion::SetSource({});
    WebBannerControls::Clear();
}

QQuickWindow* BannerUiTest::Window() {
    if (window_ == nullptr) {
        window_ = new QQuickWindow();
        window_->resize(900, 300);
        host_ = new QQuickItem(window_->contentItem());
        host_->setObjectName("host");
        host_->setSize(QSizeF(900, 300));
        window_->show();
        // Waits until the window is exposed, since items in an unexposed window are not polished
        // or drawn.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    }
    return window_;
}

std::filesystem::path WritePng(const std::filesystem::path& path, int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    image.save(QString::fromStdString(path.string()), "PNG");
    return path;
}

namespace {

uint32_t Crc32(const unsigned char* data, size_t size, uint32_t crc = 0xFFFFFFFFu) {
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // The bracket yields all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc;
}

void Put32(std::string& out, uint32_t v) {
    // Highest byte first, as PNG requires: 20000 is 0x4E20 and gives 00 00 4E 20.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

void Chunk(std::string& out, const char* type, const std::string& data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    // The length above counts the data alone, while the checksum covers type and data; Crc32
    // leaves the final inversion to this line.
    Put32(out, ~Crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

}  // namespace

std::filesystem::path WritePngHeaderOnly(const std::filesystem::path& path, uint32_t width, uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    Put32(header, width);
    Put32(header, height);
    // The explicit length is needed because the bytes include zeros, where a plain C string would
    // end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    Chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
    return path;
}

}  // namespace Orvel::UniversalBanner::Testing
