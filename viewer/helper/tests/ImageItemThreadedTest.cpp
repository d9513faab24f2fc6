/*
 * Checks ImageItem on pictures held in memory: the size they are decoded to, the limit for huge
 * ones, GIF animation, rotation and SVG. Free helpers build the input bytes, and the fixture
 * creates, loads and drops entries on a shared UI executor while the test thread waits. Frame and
 * retry delays run on a ManualClock, which the tests advance in small steps until the expected
 * change shows.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/core/Clock.h"
#include "platform/media_player/tests/MediaFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/Waits.h"
#include "viewer/helper/ImageItem.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/UiThread.h"

using namespace std::chrono_literals;
using namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using Rivulo::Platform::ManualClock;
using Rivulo::Platform::ThreadExecutor;
using Rivulo::Testing::Eventually;

namespace {

// A picture Qt can't write is reported here by EXPECT_TRUE, but the test goes on with whatever
// bytes the buffer holds.
std::vector<std::uint8_t> Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> Picture(int w, int h, const char* format, QColor color = Qt::darkCyan) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return Encode(image, format);
}

// Takes the size from the picture's header without decoding its pixels, so it also works on the
// bytes of HugePngHeader.
QSize SizeOf(const std::vector<std::uint8_t>& bytes) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // The mask 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims 30000 × 30000 pixels (3.4 GiB decoded) and holds almost nothing.
std::vector<std::uint8_t> HugePngHeader() {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A PNG chunk is the data's length in big-endian order, four type letters, the data and a CRC.
    // The length counts the data alone while the CRC covers type and data, which is why the two
    // are joined in body.
    auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
        auto be = [&](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(v >> s));
        };
        be(static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        be(Crc32(body.data(), body.size()));
    };
    // 0x75, 0x30 is 0x7530 = 30000, once for the width and once for the height. At 8 bits for each
    // of four channels that is 30000 × 30000 × 4 = 3.6 billion bytes.
    chunk("IHDR", {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 6, 0, 0, 0});
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return png;
}

// Makes the GIF with ffmpeg when no file of that name exists and reads the stored one otherwise.
// The name alone decides, so different args need a different name.
std::vector<std::uint8_t> Gif(const std::string& name, const std::string& args) {
    using Rivulo::Platform::Media::Playback::Testing::MediaFiles;
    std::string path = MediaFiles::Get().Path(name);
    if (!std::filesystem::exists(path)) {
        std::string partial = MediaFiles::Get().PrivatePath(name);
        Rivulo::Platform::Media::Playback::Testing::RunCommand(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=32x24:r=10 " + args + " -f gif '" + partial + "'");
        // The file gets its shared name only after ffmpeg is through, so the exists check above
        // doesn't meet a half-written one. If ffmpeg left no file, rename throws.
        std::filesystem::rename(partial, path);
    }
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A GIF written by hand: a 4 x 4 canvas of four colours and frames of 4 x 4 pixels at the given
// offsets (one past the canvas overhangs it). Each frame's pixels are LZW codes of 3 bits with a
// clear code after every two, so the code size never grows.
std::vector<std::uint8_t> HandmadeGif(const std::vector<std::pair<int, int>>& offsets) {
    // The canvas is 4 by 4, each side a 16-bit little-endian value; 0xF1 announces a global table
    // of four colours, the 12 palette bytes that follow the header.
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0xF1, 0, 0};
    const std::uint8_t palette[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    gif.insert(gif.end(), palette, palette + 12);
    std::uint8_t colour = 0;
    for (auto [left, top] : offsets) {
        // Graphic control: a delay of 20 hundredths.
        gif.insert(gif.end(), {0x21, 0xF9, 4, 0, 20, 0, 0, 0});
        // Left, top, width and height are 16-bit little-endian values. Only the low byte of an
        // offset is written, so offsets must stay within 0 to 255.
        gif.insert(gif.end(), {0x2C, static_cast<std::uint8_t>(left), 0, static_cast<std::uint8_t>(top), 0, 4, 0, 4, 0, 0});
        std::vector<int> codes;
        // With a minimum code size of 2, codes 0 to 3 are colours, 4 clears the table and 5 ends
        // the data. A frame takes 8 clears, 16 pixels and the end: 25 codes, 75 bits, 10 bytes
        // packed.
        for (int i = 0; i < 16; ++i) {
            if (i % 2 == 0) codes.push_back(4);  // clear
            codes.push_back(colour);
        }
        codes.push_back(5);  // end
        std::vector<std::uint8_t> packed;
        std::uint32_t bits = 0;
        int count = 0;
        for (int code : codes) {
            // Codes fill each byte from its low bit up. For colour 1 the codes 4, 1, 1 make 4 + 8
            // + 64 = 76, so 0x4C goes out and the ninth bit stays for the next byte.
            bits |= static_cast<std::uint32_t>(code) << count;
            count += 3;
            while (count >= 8) {
                packed.push_back(static_cast<std::uint8_t>(bits));
                bits >>= 8;
                count -= 8;
            }
        }
        if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits));
        gif.push_back(2);  // minimum code size
        // One byte holds the length of the data block, so a block can't exceed 255 bytes; a
        // frame's 10 fit. The zero after the data ends the frame's blocks.
        gif.push_back(static_cast<std::uint8_t>(packed.size()));
        gif.insert(gif.end(), packed.begin(), packed.end());
        gif.push_back(0);
        // Neighbouring frames differ in colour; a fifth frame would start again with the first.
        colour = static_cast<std::uint8_t>((colour + 1) % 4);
    }
    gif.push_back(0x3B);
    return gif;
}

// Each test gets a fresh clock, so advancing it in one test doesn't reach the entries of another,
// while the UI executor is shared by them all.
class ImageItemTest : public ::testing::Test {
protected:
    std::unique_ptr<ImageItem> Entry(std::shared_ptr<FakeImageItem> item, QSizeF window = QSizeF(1000, 1000)) {
        return OnUi(ui, [&] {
            auto entry = std::make_unique<ImageItem>(item, clock);
            entry->SetWindowBounds([window] { return window; });
            return entry;
        });
    }
    QSize Shown(ImageItem& entry) {
        return OnUi(ui, [&] { return entry.FullImage().size(); });
    }
    // GetContent is started on the UI executor but waited for on the test thread. Waiting inside
    // OnUi would block the executor that the load's continuation needs.
    void Load(ImageItem& entry) {
        auto task = OnUi(ui, [&] { return entry.GetContent(); });
        task.Wait();
    }
    // Destroys the entry on the UI executor. Left to the end of its scope, the pointer would
    // destroy it on the test thread.
    void Drop(std::unique_ptr<ImageItem>& entry) {
        OnUi(ui, [&] { entry.reset(); });
    }

    ManualClock clock;
    // Kept for the process: a pool thread may still be handing it a finished decode's continuation
    // when a test ends.
    ThreadExecutor& ui = SharedUi();

    static ThreadExecutor& SharedUi() {
        static auto* executor = new ThreadExecutor();
        return *executor;
    }
};

TEST_F(ImageItemTest, PicturesAreDecodedAtTheSizeTheyAreShownAndZoomInOnly) {
    auto big = std::make_shared<FakeImageItem>("/p/big.jpg", Picture(4000, 3000, "JPG"));
    auto entry = Entry(big);
    Load(*entry);
    // The window is 1000 × 1000, so the width decides: 1000 / 4000 is a quarter, and 3000 becomes
    // 750.
    EXPECT_EQ(Shown(*entry), QSize(1000, 750));
    EXPECT_FALSE(entry->IsFailedToLoad());
    EXPECT_EQ(OnUi(ui, [&] { return entry->FullImage().format(); }), QImage::Format_ARGB32);
    EXPECT_FALSE(big->RetrievingContent());

    // A step as small as 0.005 doesn't read the picture again: the stream count stays at 1.
    OnUi(ui, [&] { entry->SetZoomFactor(1.005f); });
    EXPECT_EQ(big->streams.load(), 1);
    // A real zoom decodes again from a second stream, at 1000 × 1.5 by 750 × 1.5. The new size
    // arrives later, hence Eventually.
    OnUi(ui, [&] { entry->SetZoomFactor(1.5f); });
    ASSERT_TRUE(Eventually([&] { return Shown(*entry) == QSize(1500, 1125); }));
    EXPECT_EQ(big->streams.load(), 2);
    // Zooming out is ignored and the factor stays 1.5; ClearContent is what puts it back to 1.
    OnUi(ui, [&] { entry->SetZoomFactor(1.2f); });
    EXPECT_EQ(entry->ZoomFactor(), 1.5f);
    OnUi(ui, [&] { entry->ClearContent(); });
    EXPECT_TRUE(Shown(*entry).isEmpty());
    EXPECT_EQ(entry->ZoomFactor(), 1.0f);
    Drop(entry);

    auto small = std::make_shared<FakeImageItem>("/p/small.png", Picture(500, 400, "PNG"));
    entry = Entry(small);
    Load(*entry);
    // Smaller than the window, so it keeps its own size and isn't scaled up.
    EXPECT_EQ(Shown(*entry), QSize(500, 400));
    Drop(entry);

    // A window without width: the picture's own size, nothing divided by zero.
    entry = Entry(big, QSizeF(0, 800));
    Load(*entry);
    EXPECT_EQ(Shown(*entry), QSize(4000, 3000));
    Drop(entry);
}

TEST_F(ImageItemTest, APictureBeyondTheLimitFailsWithoutBeingAllocated) {
    auto huge = std::make_shared<FakeImageItem>("/p/huge.png", HugePngHeader());
    // Shows that the header itself is readable; a malformed one would fail the load for another
    // reason than its size.
    EXPECT_EQ(SizeOf(huge->Bytes()), QSize(30000, 30000));
    auto entry = Entry(huge);
    Load(*entry);
    EXPECT_TRUE(entry->IsFailedToLoad());
    EXPECT_TRUE(Shown(*entry).isEmpty());
    EXPECT_FALSE(huge->RetrievingContent());

    // Garbage fails too; the next load clears the mark.
    auto junk = std::make_shared<FakeImageItem>("/p/junk.jpg", std::vector<std::uint8_t>(100, 7));
    auto other = Entry(junk);
    Load(*other);
    EXPECT_TRUE(other->IsFailedToLoad());
    Drop(entry);
    Drop(other);
}

TEST_F(ImageItemTest, AnimatedGifsTickOnTheClockAndOneFrameIsShownAtOnce) {
    auto animated = std::make_shared<FakeImageItem>("/p/PIC.GIF", Gif("five.gif", "-frames:v 5"));
    auto entry = Entry(animated);
    Load(*entry);
    ASSERT_EQ(entry->FrameCount(), 5u);
    // Ten frames a second make 100 ms each, which is 10 in the hundredths that GIF delays are
    // counted in.
    EXPECT_EQ(entry->Delays(), std::vector<std::int32_t>(5, 10));
    EXPECT_TRUE(OnUi(ui, [&] { return entry->IsAnimating(); }));
    // The first frame comes with the first tick, 100 ms on.
    EXPECT_TRUE(Shown(*entry).isEmpty());
    std::vector<QImage> shown;
    entry->PropertyChanged.Add([&](auto&, const auto& e) {
        if (e.PropertyName == "FullImage") shown.push_back(entry->FullImage());
    });
    for (int tick = 0; tick < 6; ++tick) {
        const std::size_t before = OnUi(ui, [&] { return shown.size(); });
        ASSERT_TRUE(Eventually([&] {
            // The steps are a tenth of a frame's delay and stop at the first new picture, so a
            // pass adds one frame and six passes add six.
            clock.Advance(10ms);
            return OnUi(ui, [&] { return shown.size(); }) > before;
        }));
    }
    ASSERT_EQ(OnUi(ui, [&] { return shown.size(); }), 6u);
    EXPECT_EQ(shown[0].size(), QSize(32, 24));
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_EQ(shown[0], shown[5]);  // wrapped round
    OnUi(ui, [&] { entry->ClearContent(); });
    EXPECT_FALSE(entry->IsAnimating());
    EXPECT_EQ(entry->FrameCount(), 0u);
    Drop(entry);

    auto still = std::make_shared<FakeImageItem>("/p/still.gif", Gif("one.gif", "-frames:v 1"));
    entry = Entry(still);
    Load(*entry);
    // A GIF of one frame is shown by the load itself, without any movement of the clock.
    EXPECT_EQ(entry->FrameCount(), 1u);
    EXPECT_FALSE(OnUi(ui, [&] { return entry->IsAnimating(); }));
    EXPECT_EQ(Shown(*entry), QSize(32, 24));
    Drop(entry);
}

TEST_F(ImageItemTest, AGifFrameOverhangingItsCanvasIsClippedToIt) {
    // Frames are 4 × 4 like the canvas, so the one at (2, 2) overhangs it by two pixels on the
    // right and below, and the one at column 200 lies wholly outside.
    auto gif = std::make_shared<FakeImageItem>("/p/over.gif", HandmadeGif({{0, 0}, {2, 2}, {200, 3}}));
    auto entry = Entry(gif);
    Load(*entry);
    EXPECT_FALSE(entry->IsFailedToLoad());
    // Whether the frame outside the canvas is delivered is left open; the checks below need just
    // two.
    ASSERT_GE(entry->FrameCount(), 2u);
    EXPECT_EQ(entry->Delays()[0], 20);
    OnUi(ui, [&] { entry->ClearContent(); });
    Drop(entry);
    // Every frame the reader gave is the canvas's size.
    auto again = Entry(gif);
    Load(*again);
    std::vector<QImage> shown;
    again->PropertyChanged.Add([&](auto&, const auto& e) {
        if (e.PropertyName == "FullImage" && !again->FullImage().isNull()) shown.push_back(again->FullImage());
    });
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(10ms);
        return OnUi(ui, [&] { return shown.size(); }) >= 2;
    }));
    // The list is copied on the UI executor, so the loop doesn't read it while a later tick
    // appends.
    for (const QImage& frame : OnUi(ui, [&] { return shown; })) EXPECT_EQ(frame.size(), QSize(4, 4));
    Drop(again);
}

TEST_F(ImageItemTest, RotationWritesTheTurnedPictureBackOrLeavesItAfterTwoAttempts) {
    auto item = std::make_shared<FakeImageItem>("/p/wide.png", Picture(40, 20, "PNG"));
    auto entry = Entry(item);
    // No load comes before this: Rotate reads the picture itself and leaves the turned one shown.
    auto rotation = OnUi(ui, [&] { return entry->Rotate(true); });
    rotation.Wait();
    EXPECT_EQ(SizeOf(item->Bytes()), QSize(20, 40));
    EXPECT_EQ(item->writes.load(), 1);
    EXPECT_EQ(Shown(*entry), QSize(20, 40));
    EXPECT_FALSE(item->RetrievingContent());

    // Writing fails: one wait of 500 ms, a second attempt, the picture as it was.
    item->failWrites = true;
    rotation = OnUi(ui, [&] { return entry->Rotate(false); });
    // The first rotation wrote once, so 2 is the failed attempt and 3, below, its repeat. Asking
    // for a waiter on the clock too makes sure the pause has begun before time is moved.
    ASSERT_TRUE(Eventually([&] { return clock.Waiters() > 0 && item->writes.load() == 2; }));
    EXPECT_FALSE(rotation.IsCompleted());
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(10ms);
        return rotation.IsCompleted();
    }));
    rotation.Wait();
    EXPECT_EQ(item->writes.load(), 3);
    EXPECT_EQ(SizeOf(item->Bytes()), QSize(20, 40));
    EXPECT_FALSE(item->RetrievingContent());

    // A stream that is no picture fails the rotation itself.
    auto junk = std::make_shared<FakeImageItem>("/p/junk.png", std::vector<std::uint8_t>(64, 1));
    auto other = Entry(junk);
    rotation = OnUi(ui, [&] { return other->Rotate(true); });
    // A failed write lets the task end normally, as above, but bytes that can't be decoded make it
    // throw. RetrievingContent is false again either way.
    EXPECT_ANY_THROW(rotation.Wait());
    EXPECT_FALSE(junk->RetrievingContent());
    Drop(entry);
    Drop(other);
}

TEST_F(ImageItemTest, SvgDrawingsAreShownAndABrokenOneIsNotAFailure) {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
                      "<rect width='200' height='100' fill='red'/></svg>";
    auto good = std::make_shared<FakeImageItem>("/p/a.svg", std::vector<std::uint8_t>(svg.begin(), svg.end()));
    auto entry = Entry(good, QSizeF(100, 100));
    Load(*entry);
    // 200 × 100 is halved to fit a window 100 wide, which puts the pixel (50, 25) at the drawing's
    // centre.
    EXPECT_EQ(Shown(*entry), QSize(100, 50));
    EXPECT_EQ(QColor(OnUi(ui, [&] { return entry->FullImage().pixel(50, 25); })), QColor(Qt::red));
    Drop(entry);

    std::string broken = "<svg><rect";
    auto bad = std::make_shared<FakeImageItem>("/p/b.svg", std::vector<std::uint8_t>(broken.begin(), broken.end()));
    entry = Entry(bad);
    Load(*entry);
    // Unlike broken raster bytes, a broken drawing doesn't set the failure mark, and an image with
    // a size is still there to show.
    EXPECT_FALSE(entry->IsFailedToLoad());
    EXPECT_FALSE(Shown(*entry).isEmpty());
    Drop(entry);
}

}  // namespace
