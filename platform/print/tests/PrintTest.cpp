/*
 * Checks the print contract from end to end by printing to PDF files in temporary folders, loading
 * them again and sampling pixels. Tasks come from SquaresTask, whose pages each carry a square at
 * a place that depends on the page number, so a colour at a known spot tells which page was
 * printed and at what scale. The handlers write to a log that the tests read for the outcome.
 * Options, page descriptions and the manager are tested without printing.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPdfDocument>
#include <QTemporaryDir>

#include "platform/print/PrintRun.h"

using namespace Rivulo::Platform::Print;

namespace {

// Gives each test of the suite a QGuiApplication, which Qt needs for fonts and painting on a GUI
// platform.
class Print : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static, because QGuiApplication keeps referring to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "platform-print-tests";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);  // lives for the process
    }
};

// A task of `pages` pages, each a red square of 96 DIP (one inch) at (96 × page, 96).
std::shared_ptr<PrintTask> SquaresTask(int pages, std::vector<QString>* log) {
    auto task = std::make_shared<PrintTask>("Squares");
    auto doc = std::make_shared<PrintDocument>();
    PrintDocument* d = doc.get();  // the handlers live in it: no owning pointer back
    // The log is held as a plain pointer in the handlers, so the caller's vector has to outlive
    // every call made through the task.
    doc->Paginate = [d, pages, log](const PrintTaskOptions&) {
        log->push_back("paginate");
        d->SetPreviewPageCount(pages);
    };
    auto page = [](int n) {
        return MakePage([n](QPainter& p) { p.fillRect(QRectF(96.0 * n, 96, 96, 96), Qt::red); });
    };
    doc->GetPreviewPage = [d, pages, page, log](int n) {
        log->push_back(QString("preview %1").arg(n));
        // Beyond the last page nothing is set, which lets a test see PreviewPage come back empty.
        if (n <= pages) d->SetPreviewPage(n, page(n));
    };
    doc->AddPages = [d, pages, page](const PrintTaskOptions&) {
        for (int n = 1; n <= pages; ++n) d->AddPage(page(n));
        d->AddPagesComplete();
    };
    task->Source = doc;
    // The outcome is logged as its position in PrintTaskCompletion: 2 is Failed and 3 is
    // Submitted.
    task->Completed = [log](PrintTaskCompletion how) { log->push_back(QString("completed %1").arg(int(how))); };
    return task;
}

// Renders a whole page at `dpi` and returns the colour at a point given in inches from the paper's
// top left corner. A higher `dpi` allows probes closer to an edge.
QColor PdfPixel(QPdfDocument& pdf, int page, QPointF inches, double dpi = 72) {
    const QSizeF points = pdf.pagePointSize(page);
    // Page sizes come in points, 72 per inch: a Letter page of 612 × 792 points becomes 1224 ×
    // 1584 pixels at 144.
    const QSize size(int(points.width() * dpi / 72), int(points.height() * dpi / 72));
    QImage image(size, QImage::Format_ARGB32);  // the paper: the PDF leaves it transparent
    image.fill(Qt::white);
    QPainter(&image).drawImage(0, 0, pdf.render(page, size));
    return image.pixelColor(int(inches.x() * dpi), int(inches.y() * dpi));
}

}  // namespace

// Follows one task through counting, preview and PDF, so that the same square is checked at two
// different scales.
TEST_F(Print, APdfRunPrintsEveryPageAndCopyAtThePaperSize) {
    std::vector<QString> log;
    auto task = SquaresTask(2, &log);
    task->Options.PageMediaSize = QPageSize(QPageSize::A4);
    task->Options.CopyCount = 2;
    PrintRun run(task);
    EXPECT_EQ(run.Paginate(), 2);
    EXPECT_TRUE(run.PreviewPage(2));
    EXPECT_FALSE(run.PreviewPage(3));  // the document set nothing for it

    // The preview draws the square where the page puts it, at the preview's own scale.
    const QImage preview = run.RenderPreview(1, 397);  // A4 at 48 px per inch
    ASSERT_FALSE(preview.isNull());
    // A4 is about 1.414 times as high as wide, and 397 × 1.414 is roughly 561.5, hence the
    // tolerance of one pixel.
    EXPECT_NEAR(preview.height(), 561, 1);
    // The preview has half a pixel per DIP, so the square from 96 to 192 DIP covers pixels 48 to
    // 96 and 72 is its middle.
    EXPECT_EQ(preview.pixelColor(72, 72), QColor(Qt::red));     // 1.5 in, 1.5 in
    EXPECT_EQ(preview.pixelColor(24, 72), QColor(Qt::white));   // 0.5 in left of it

    QTemporaryDir dir;
    const QString path = dir.filePath("squares.pdf");
    QString error;
    ASSERT_TRUE(run.Print(kSaveAsPdf, path, &error)) << error.toStdString();
    // Completed is raised after the painter has ended, which makes it the last entry.
    EXPECT_EQ(log.back(), "completed 3");

    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(path), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 4);  // two pages, two copies
    EXPECT_NEAR(pdf.pagePointSize(0).width(), 595.3, 1);
    EXPECT_NEAR(pdf.pagePointSize(0).height(), 841.9, 1);
    // The square's edges where the page put them: the origin is the paper's corner, not the margin's.
    EXPECT_EQ(PdfPixel(pdf, 0, {1.05, 1.05}, 144), QColor(Qt::red));
    // The square covers 1 to 2 inches both ways, and the probes lie 0.05 inch, about 7 pixels at
    // 144 per inch, inside or outside its edges. A page shifted by the default margin of 6.35 mm,
    // a quarter inch, would fail them.
    EXPECT_EQ(PdfPixel(pdf, 0, {1.95, 1.95}, 144), QColor(Qt::red));
    EXPECT_EQ(PdfPixel(pdf, 0, {0.95, 1.5}, 144), QColor(Qt::white));
    EXPECT_EQ(PdfPixel(pdf, 0, {2.05, 1.5}, 144), QColor(Qt::white));
    EXPECT_EQ(PdfPixel(pdf, 0, {1.5, 0.95}, 144), QColor(Qt::white));
    EXPECT_EQ(PdfPixel(pdf, 1, {2.5, 1.5}), QColor(Qt::red));
    // Index 3 is page 2 of the second copy, as the sheets run 1, 2, 1, 2.
    EXPECT_EQ(PdfPixel(pdf, 3, {2.5, 1.5}), QColor(Qt::red));
}

TEST_F(Print, OnlyTheChosenPagesArePrintedInTheirOrder) {
    std::vector<QString> log;
    auto task = SquaresTask(4, &log);
    task->Options.PageNumbers = {2, 4, 7};  // the document has no page 7
    PrintRun run(task);
    // PageNumbers plays no part in pagination; PrintTo applies it when it gathers the pages.
    EXPECT_EQ(run.Paginate(), 4);  // the preview still has every page
    QTemporaryDir dir;
    const QString path = dir.filePath("chosen.pdf");
    QString error;
    ASSERT_TRUE(run.Print(kSaveAsPdf, path, &error)) << error.toStdString();
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(path), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 2);
    // Page n's square is at n inches across.
    EXPECT_EQ(PdfPixel(pdf, 0, {2.5, 1.5}), QColor(Qt::red));
    EXPECT_EQ(PdfPixel(pdf, 0, {1.5, 1.5}), QColor(Qt::white));
    // The second sheet is page 4, whose square covers 4 to 5 inches across.
    EXPECT_EQ(PdfPixel(pdf, 1, {4.5, 1.5}), QColor(Qt::red));

    // A choice of pages it does not have prints nothing.
    PrintRun none(SquaresTask(1, &log));
    // The run shares the task and reads its options when printing, so a change made after
    // construction still counts.
    none.Task().Options.PageNumbers = {3};
    EXPECT_FALSE(none.Print(kSaveAsPdf, dir.filePath("none.pdf"), &error));
    EXPECT_EQ(error, "Nothing to print");
}

TEST_F(Print, LandscapeTurnsThePaperAndTheImageableAreaIsInsideTheMargins) {
    PrintTaskOptions options;
    options.PageMediaSize = QPageSize(QPageSize::Letter);
    options.Orientation = QPageLayout::Landscape;
    // The order is left, top, right, bottom. 25.4 mm is one inch or 96 DIP and 12.7 mm is 48 DIP,
    // so the right edge lies at 1056 − 96 = 960.
    options.MarginsMillimetres = QMarginsF(25.4, 12.7, 25.4, 12.7);
    const auto d = options.GetPageDescription(0);
    EXPECT_NEAR(d.PageSize.width(), 1056, 0.5);  // 11 in
    EXPECT_NEAR(d.PageSize.height(), 816, 0.5);
    EXPECT_NEAR(d.ImageableRect.left(), 96, 0.5);
    EXPECT_NEAR(d.ImageableRect.top(), 48, 0.5);
    EXPECT_NEAR(d.ImageableRect.right(), 960, 0.5);
}

TEST_F(Print, OptionsTakeOnlyTheirOwnItemsAndRaiseTheChange) {
    PrintTaskOptions options;
    auto& o = options.CreateItemListOption("scaling", "Scaling");
    // Filled through the returned reference, which is good until another option is created.
    o.Items = {{"sShrinkToFit", "Shrink to fit"}, {"sCrop", "Crop"}};
    std::vector<QString> changes;
    options.OptionChanged = [&](const QString& id, const QString& v) { changes.push_back(id + "=" + v); };
    EXPECT_TRUE(options.SetValue("scaling", "sCrop"));
    // First an item the option lacks, then an option that does not exist: both are refused, and
    // the log of changes below shows that neither raised the event.
    EXPECT_FALSE(options.SetValue("scaling", "sStretch"));
    EXPECT_FALSE(options.SetValue("photoSize", "ps4x6"));
    EXPECT_EQ(changes, std::vector<QString>{"scaling=sCrop"});
    EXPECT_EQ(options.Find("scaling")->Value, "sCrop");
}

TEST_F(Print, ARunWithoutPagesFailsAndSaveAsPdfIsAlwaysOffered) {
    std::vector<QString> log;
    auto task = SquaresTask(0, &log);
    PrintRun run(task);
    EXPECT_EQ(run.Paginate(), 0);
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(run.Print(kSaveAsPdf, dir.filePath("none.pdf"), &error));
    EXPECT_EQ(error, "Nothing to print");
    EXPECT_EQ(log.back(), "completed 2");
    // The run stops before the painter opens the output, so no file may appear.
    EXPECT_FALSE(QFile::exists(dir.filePath("none.pdf")));

    EXPECT_EQ(AvailablePrinters().back(), kSaveAsPdf);
    PrintRun other(SquaresTask(1, &log));
    // An unknown name fails at the printer lookup, before AddPages is raised.
    EXPECT_FALSE(other.Print("No Such Printer 7", {}, &error));
}

TEST_F(Print, ShowPrintUiHandsTheRequestedTaskToTheUi) {
    // A local manager keeps these handlers out of the one shared through GetForCurrentView.
    PrintManager manager;
    // With neither a task handler nor a UI set, the call has to report false.
    EXPECT_FALSE(manager.ShowPrintUI());
    std::vector<QString> log;
    manager.PrintTaskRequested = [&] { return SquaresTask(1, &log); };
    std::shared_ptr<PrintTask> shown;
    manager.PrintUI = [&](std::shared_ptr<PrintTask> t) { shown = std::move(t); };
    EXPECT_TRUE(manager.ShowPrintUI());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Title, "Squares");
}
