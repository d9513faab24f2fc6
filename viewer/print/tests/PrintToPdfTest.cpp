/*
 * Runs picture and document printing end to end and reads the result back. A printing object
 * registers with the shared print manager, a request hands a task to the manager's PrintUI
 * callback, and a PrintRun built on that task paginates it, previews pages and writes a PDF. The
 * PDF is loaded again to check page counts, text, and the place and colour of what was drawn.
 * PrintUI must be set before a request, because that callback is how a test gets hold of the task.
 * The manager, temporary folder and error list belong to the fixture, so each test starts with new
 * ones.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QBuffer>

#include "platform/print/PrintRun.h"
#include "viewer/print/DocumentPrinting.h"
#include "viewer/print/PicturePrinting.h"

using namespace Orvel::UI::Viewer::Printing;
namespace P = Rivulo::Platform::Print;

namespace {

QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Left half red, right half blue: shows which way a picture was turned.
QByteArray HalvesPng(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // The painter is a temporary that ends with this statement, so it has let go of the image
    // before the image is encoded.
    QPainter(&image).fillRect(0, 0, w / 2, h, Qt::red);
    return Png(image);
}

// The bit-by-bit CRC-32 that PNG chunks use. `0u - (crc & 1u)` is all ones when the low bit is set
// and zero otherwise, so the polynomial is mixed in only for a set bit.
std::uint32_t Crc32(const QByteArray& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header says 30000 × 30000 (the rest is a 1 × 1 picture's data): only a reader that
// trusts the header would allocate 3.6 GB for it.
QByteArray HugePng() {
    QImage one(1, 1, QImage::Format_ARGB32);
    one.fill(Qt::green);
    QByteArray png = Png(one);
    auto put32 = [&](int at, std::uint32_t v) {
        // PNG numbers are big-endian: 30000 is 0x7530 and is stored as 00 00 75 30.
        for (int i = 0; i < 4; ++i) png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    put32(16, 30000);  // IHDR data starts after the signature (8), length (4) and type (4)
    put32(20, 30000);
    // The checksum covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12, and sits
    // right after them at 29. It has to come after both sizes are written; a stale one would let a
    // reader refuse the header as damaged instead of for its size.
    put32(29, Crc32(png.mid(12, 17)));
    return png;
}

class Suite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
        static int argc = 1;
        static char name[] = "viewer-print-tests";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);  // lives for the process
    }

    // A page of the PDF at 96 per inch (one pixel per DIP), on white paper.
    static QImage Render(QPdfDocument& pdf, int page) {
        // Page sizes come in points, 72 to the inch: an A4 width of 595.3 points becomes 794
        // pixels.
        const QSizeF pt = pdf.pagePointSize(page);
        const QSize size(qRound(pt.width() * 96 / 72), qRound(pt.height() * 96 / 72));
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::white);
        // Drawn over white because a transparent pixel has a gray value of 0, which Ink would
        // count as print.
        QPainter(&image).drawImage(0, 0, pdf.render(page, size));
        return image;
    }
    // The box of what is not white.
    static QRect Ink(const QImage& image) {
        // The box starts inside out, so the first dark pixel sets all four edges. On a blank page
        // `r` stays -1 and the result is a null rectangle.
        int l = image.width(), t = image.height(), r = -1, b = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 230) {
                    l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
                }
        return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
    }

    // The PDF's colours may be a step off.
    static bool Near(QColor seen, QColor expected) {
        return std::abs(seen.red() - expected.red()) <= 3 && std::abs(seen.green() - expected.green()) <= 3 &&
               std::abs(seen.blue() - expected.blue()) <= 3;
    }

    // The callback fills a local variable, so the task must arrive before PrintImage returns, and
    // each request needs its own Open to install a new callback. The result is null when no task
    // was handed over.
    std::shared_ptr<P::PrintTask> Open(PicturePrinting& printing) {
        std::shared_ptr<P::PrintTask> task;
        manager.PrintUI = [&](std::shared_ptr<P::PrintTask> t) { task = std::move(t); };
        EXPECT_TRUE(printing.PrintImage());
        return task;
    }
    bool PrintPdf(P::PrintRun& run, QPdfDocument& pdf, QString* error = nullptr) {
        // A new file name for each call, so a second print in the same test doesn't write over a
        // PDF that is still loaded.
        const QString path = dir.filePath(QString("out%1.pdf").arg(++files));
        if (!run.Print(P::kSaveAsPdf, path, error)) return false;
        return pdf.load(path) == QPdfDocument::Error::None;
    }

    P::PrintManager manager;
    QTemporaryDir dir;
    int files = 0;
    std::vector<std::string> errors;
    // An exception_ptr can't be read directly, so it is rethrown to get at its message. Only types
    // derived from std::exception are recorded; another type would leave the handler.
    PicturePrinting::ErrorHandler onError = [this](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            errors.push_back(x.what());
        }
    };
};

}  // namespace

TEST_F(Suite, AWidePictureOnAPortraitPageTurnsClockwiseAndShrinksIntoTheViewableArea) {
    PicturePrinting printing(manager, [] { return HalvesPng(1200, 800); }, onError);
    printing.RegisterForPrinting("Rivulo");
    auto task = Open(printing);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->Title, "Rivulo");
    EXPECT_EQ(task->Options.Orientation, QPageLayout::Landscape);  // the task's default
    // Changed before the first pagination, so the only layout made is the portrait one.
    task->Options.Orientation = QPageLayout::Portrait;
    P::PrintRun run(task);
    ASSERT_EQ(run.Paginate(), 1);
    ASSERT_TRUE(run.PreviewPage(1));

    QPdfDocument pdf;
    ASSERT_TRUE(PrintPdf(run, pdf));
    ASSERT_EQ(pdf.pageCount(), 1);
    // 595.3 points is the short side of A4 (210 mm), so the page really is upright; on its side it
    // would read about 841.9.
    EXPECT_NEAR(pdf.pagePointSize(0).width(), 595.3, 1);
    const QImage page = Render(pdf, 0);
    const QRect ink = Ink(page);
    // A4 is about 794 × 1123 DIP, which leaves 746 × 1075 inside the margins. Height decides the
    // scale, as 1075 / 1200 = 0.896 is less than 746 / 800 = 0.933, and the ink comes out about
    // 717 wide.
    const auto d = task->Options.GetPageDescription(0).ImageableRect;  // margins 24 DIP each
    // Touching the top and bottom of the viewable area, uniformly shrunk (800 × 1200 after the turn).
    EXPECT_NEAR(ink.top(), d.top(), 2);
    // Ink's bottom is the last inked row, so one is added to get the edge below it.
    EXPECT_NEAR(ink.bottom() + 1, d.bottom(), 2);
    EXPECT_NEAR(double(ink.width()) / ink.height(), 800.0 / 1200.0, 0.01);
    EXPECT_NEAR(ink.center().x(), page.width() / 2.0, 2);
    // Turned clockwise: the picture's left (red) half is now on top.
    EXPECT_TRUE(Near(page.pixelColor(ink.center().x(), ink.top() + 50), QColor(Qt::red)));
    EXPECT_TRUE(Near(page.pixelColor(ink.center().x(), ink.bottom() - 50), QColor(Qt::blue)));
    EXPECT_TRUE(errors.empty());
}

TEST_F(Suite, ShrinkToFitPrintsASmallPictureAtPixelSizeCentredAndCropCutsALargeOneAtTheBox) {
    struct Case {
        const char* name;
        QByteArray picture;
        QString photoSize, scaling;
        QSize inkSize;
    };
    QImage big(2000, 3000, QImage::Format_ARGB32);
    big.fill(Qt::darkGreen);
    QPainter(&big).fillRect(950, 1450, 100, 100, Qt::red);  // its centre
    // Ink sizes are in DIP. The 200 × 100 picture is turned for the portrait page and not
    // enlarged, giving 100 × 200; the 4 × 6 inch box is 4 · 96 = 384 by 6 · 96 = 576.
    const Case cases[] = {
        {"small, shrink to fit", HalvesPng(200, 100), "psFullPage", "sShrinkToFit", {100, 200}},
        {"large, crop at 4x6", Png(big), "ps4x6", "sCrop", {384, 576}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PicturePrinting printing(manager, [&] { return c.picture; }, onError);
        printing.RegisterForPrinting("Rivulo");
        auto task = Open(printing);
        ASSERT_TRUE(task);
        task->Options.Orientation = QPageLayout::Portrait;
        ASSERT_TRUE(task->Options.SetValue("photoSize", c.photoSize));
        ASSERT_TRUE(task->Options.SetValue("scaling", c.scaling));
        P::PrintRun run(task);
        run.Paginate();
        QPdfDocument pdf;
        ASSERT_TRUE(PrintPdf(run, pdf));
        const QImage page = Render(pdf, 0);
        const QRect ink = Ink(page);
        EXPECT_NEAR(ink.width(), c.inkSize.width(), 2);
        EXPECT_NEAR(ink.height(), c.inkSize.height(), 2);
        EXPECT_NEAR(ink.center().x(), page.width() / 2.0, 2);
        EXPECT_NEAR(ink.center().y(), page.height() / 2.0, 2);
        if (c.scaling == "sCrop") {  // the picture's own centre, at its pixel size
            EXPECT_TRUE(Near(page.pixelColor(ink.center()), QColor(Qt::red)));
            // The red square reaches 50 pixels from the centre, so 60 is just past it. A picture
            // enlarged by more than a fifth would still be red here.
            EXPECT_TRUE(Near(page.pixelColor(ink.center() + QPoint(60, 0)), QColor(Qt::darkGreen)));
        }
    }
}

TEST_F(Suite, EightByTenTurnsOnALandscapePageAndWhereItDoesntFitTheOptionSaysSoAndNothingPrints) {
    PicturePrinting printing(manager, [] { return HalvesPng(3000, 2000); }, onError);
    printing.RegisterForPrinting("Rivulo");
    {
        auto task = Open(printing);
        task->Options.PageMediaSize = QPageSize(QPageSize::Letter);  // landscape: 1008 × 768 viewable
        task->Options.SetValue("photoSize", "ps8x10");
        task->Options.SetValue("scaling", "sCrop");
        P::PrintRun run(task);
        run.Paginate();
        EXPECT_TRUE(task->Options.Find("photoSize")->ErrorText.isEmpty());
        QPdfDocument pdf;
        ASSERT_TRUE(PrintPdf(run, pdf));
        const QRect ink = Ink(Render(pdf, 0));
        // The turned box is 10 · 96 = 960 by 8 · 96 = 768, exactly the viewable height of Letter
        // on its side (816 - 48). The picture is larger both ways, so the crop fills the box.
        EXPECT_NEAR(ink.width(), 960, 2);
        EXPECT_NEAR(ink.height(), 768, 2);
    }
    EXPECT_EQ(printing.PhotoSize(), Orvel::UI::Viewer::Rules::PhotoSize::PhotoSizeFullPage);  // reset on completion
    EXPECT_EQ(printing.PhotoScale(), Orvel::UI::Viewer::Rules::Scaling::ShrinkToFit);

    auto task = Open(printing);
    // A5 is about 559 × 794 DIP, too small for 768 × 960 whichever way the box is turned.
    task->Options.PageMediaSize = QPageSize(QPageSize::A5);
    task->Options.Orientation = QPageLayout::Portrait;
    task->Options.SetValue("photoSize", "ps8x10");
    P::PrintRun run(task);
    // The count stays 1 even though nothing fits, so the error text and the failed preview are
    // what tell the two cases apart.
    EXPECT_EQ(run.Paginate(), 1);
    EXPECT_EQ(task->Options.Find("photoSize")->ErrorText, "PhotoDoesntFit");  // the key: no texts loaded here
    EXPECT_FALSE(run.PreviewPage(1));
    run.Paginate();  // the same layout again still says so
    EXPECT_FALSE(task->Options.Find("photoSize")->ErrorText.isEmpty());
    QPdfDocument pdf;
    QString error;
    EXPECT_FALSE(PrintPdf(run, pdf, &error));
    EXPECT_EQ(error, "Nothing to print");
    EXPECT_EQ(printing.PagesGenerated(), 1);  // only the Letter page
}

TEST_F(Suite, TheSameOptionAgainMakesNoNewPage) {
    PicturePrinting printing(manager, [] { return HalvesPng(120, 80); }, onError);
    printing.RegisterForPrinting("Rivulo");
    auto task = Open(printing);
    P::PrintRun run(task);
    int invalidated = 0;
    // Plays the part of the preview window: each invalidation paginates again at once, so the
    // PreviewPage calls below see the new layout.
    task->Source->PreviewInvalidated = [&] { ++invalidated, run.Paginate(); };
    run.Paginate();
    ASSERT_TRUE(run.PreviewPage(1));
    EXPECT_EQ(printing.PagesGenerated(), 1);
    // Shrink to fit is already the value in force, so the page made above must be used again.
    task->Options.SetValue("scaling", "sShrinkToFit");
    ASSERT_TRUE(run.PreviewPage(1));
    EXPECT_EQ(printing.PagesGenerated(), 1);
    task->Options.SetValue("photoSize", "ps5x7");
    ASSERT_TRUE(run.PreviewPage(1));
    EXPECT_EQ(printing.PagesGenerated(), 2);
    // Invalidations are counted apart from pages: two settings give two of them, but only the
    // changed photo size gives a new page.
    EXPECT_EQ(invalidated, 2);
}

TEST_F(Suite, APictureOverTheDecodeLimitPrintsNoPageAndIsReported) {
    const QByteArray huge = HugePng();
    // Called directly, the loader throws to its caller; through the printing object below, the
    // same failure goes to onError and the page is missing.
    EXPECT_THROW(LoadPrintBitmap(huge, false), PicturePrintError);
    PicturePrinting printing(manager, [&] { return huge; }, onError);
    printing.RegisterForPrinting("Rivulo");
    auto task = Open(printing);
    P::PrintRun run(task);
    run.Paginate();
    EXPECT_FALSE(run.PreviewPage(1));
    QPdfDocument pdf;
    QString error;
    EXPECT_FALSE(PrintPdf(run, pdf, &error));
    ASSERT_GE(errors.size(), 2u);  // the preview's page and the printed one
    EXPECT_EQ(errors.front(), "The picture is too large to print");
    // A broken source reaches the handler the same way.
    errors.clear();
    PicturePrinting broken(manager, []() -> QByteArray { throw std::runtime_error("gone"); }, onError);
    broken.RegisterForPrinting("Rivulo");
    P::PrintRun other(Open(broken));
    other.Paginate();
    EXPECT_FALSE(other.PreviewPage(1));
    // One preview and no print, so exactly one report.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "gone");
}

TEST_F(Suite, AThreePageDocumentPreviewsThreePagesAndPrintsThemWithTheirFirstLines) {
    QTextDocument text;
    QTextCursor cursor(&text);
    const QStringList firsts = {"Alpha opens page one", "Beta opens page two", "Gamma opens page three"};
    for (int p = 0; p < 3; ++p) {
        QTextBlockFormat format;
        if (p > 0) format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        // A new document already holds one empty block. The first page formats that block, since
        // inserting another would leave a blank line above its text.
        if (p > 0) cursor.insertBlock(format);
        else cursor.setBlockFormat(format);
        cursor.insertText(firsts[p]);
        cursor.insertBlock(QTextBlockFormat());  // a new block would carry the page break on
        cursor.insertText(QString("more of page %1").arg(p + 1));
    }
    DocumentPrinting printing(manager, onError);
    printing.RegisterForPrintingDocument(&text, "Rivulo");
    std::shared_ptr<P::PrintTask> task;
    // Open takes only a PicturePrinting, so the document tests install the callback themselves.
    manager.PrintUI = [&](std::shared_ptr<P::PrintTask> t) { task = std::move(t); };
    ASSERT_TRUE(printing.Print());
    P::PrintRun run(task);
    ASSERT_EQ(run.Paginate(), 3);
    // Preview pages are numbered from 1, while QPdfDocument below counts from 0.
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(run.PreviewPage(n)) << n;
    EXPECT_FALSE(run.PreviewPage(4));
    EXPECT_FALSE(run.RenderPreview(1, 400).isNull());

    QPdfDocument pdf;
    ASSERT_TRUE(PrintPdf(run, pdf));
    ASSERT_EQ(pdf.pageCount(), 3);
    for (int p = 0; p < 3; ++p) {
        const QString onPage = pdf.getAllText(p).text();
        EXPECT_TRUE(onPage.contains(firsts[p])) << p << " " << onPage.toStdString();
        // Looks for the first line of the next page, wrapping round so that the last page is
        // checked against the first.
        EXPECT_FALSE(onPage.contains(firsts[(p + 1) % 3])) << p;
    }
    EXPECT_EQ(printing.PageCount(), 0);  // dropped on completion
}

TEST_F(Suite, ALongDocumentLosesNoLineAtThePageBreaks) {
    QTextDocument text;
    QStringList lines;
    // Fixed width and the closing "end" make sure no line's text occurs inside another's, which
    // the exact count below relies on.
    for (int i = 1; i <= 300; ++i) lines << QString("Line%1end").arg(i, 3, 10, QChar('0'));
    text.setPlainText(lines.join('\n'));
    DocumentPrinting printing(manager, onError);
    printing.RegisterForPrintingDocument(&text, "Rivulo");
    std::shared_ptr<P::PrintTask> task;
    manager.PrintUI = [&](std::shared_ptr<P::PrintTask> t) { task = std::move(t); };
    ASSERT_TRUE(printing.Print());
    text.setPlainText("edited while the dialog is open");  // the print keeps its copy
    P::PrintRun run(task);
    const int pages = run.Paginate();
    // With at least three pages, one of them has a break both above and below it.
    ASSERT_GT(pages, 2);
    QPdfDocument pdf;
    ASSERT_TRUE(PrintPdf(run, pdf));
    ASSERT_EQ(pdf.pageCount(), pages);
    QString all;
    // The newline keeps the text on either side of a page break from running together.
    for (int p = 0; p < pages; ++p) all += pdf.getAllText(p).text() + "\n";
    // A count of 0 would mean a line lost at a break, and 2 a line drawn on both pages.
    for (const QString& line : lines) EXPECT_EQ(all.count(line), 1) << line.toStdString();
}

TEST_F(Suite, NoDocumentNoPrintAndUnregisteringStopsTheRequests) {
    DocumentPrinting printing(manager, onError);
    // With no document registered the request fails and is also reported once through onError.
    EXPECT_FALSE(printing.Print());
    ASSERT_EQ(errors.size(), 1u);
    QTextDocument text("x");
    printing.RegisterForPrintingDocument(&text, "Rivulo");
    manager.PrintUI = [](std::shared_ptr<P::PrintTask>) {};
    EXPECT_TRUE(printing.Print());
    printing.UnregisterPrintingDocument();
    // PrintUI is still set here, so the refusal comes from the missing registration alone.
    EXPECT_FALSE(manager.ShowPrintUI());
}
