/*
 * Drives the print dialog's model against a print manager that gets its tasks from a picture or
 * from a text document. Starting a print opens the model through the manager; the tests then
 * change options, margins and page ranges, watch the pages being counted again, and print into PDF
 * files in a temporary directory. The picture's bytes are fetched through a callback, so a test
 * can swap them between two prints. Errors reported by either source are gathered in one list that
 * the tests check at the end.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>

#include "viewer/print/DocumentPrinting.h"
#include "viewer/print/PicturePrinting.h"
#include "viewer/print/PrintDialogModel.h"

using namespace Orvel::UI::Viewer::Printing;
namespace P = Rivulo::Platform::Print;

namespace {

class PrintDialogModelTest : public ::testing::Test {
protected:
    // QGuiApplication keeps references to argc and argv, so both are static and last as long as
    // the application does. An application that another suite has already made is used as it is.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "viewer_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);  // lives for the process
    }
    void SetUp() override {
        // The picture is wider than tall, which is why the model is expected to open in landscape.
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        QBuffer buffer(&picture_);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        model_.AttachTo(manager_);
        printing_.RegisterForPrinting("Rivulo");
    }
    // Gives an empty map when no option has this id, so a missing option shows up as a list of
    // size 0 or an empty text in the checks.
    QVariantMap Option(const QString& id) {
        for (const QVariant& o : model_.Options())
            if (o.toMap()["id"] == id) return o.toMap();
        return {};
    }

    // The order of these members matters: printing_ holds the manager and its callbacks read
    // picture_ and errors_, so it is declared last and destroyed first.
    P::PrintManager manager_;
    PrintDialogModel model_;
    QByteArray picture_;
    std::vector<std::string> errors_;
    PicturePrinting printing_{manager_, [this] { return picture_; }, [this](std::exception_ptr) { errors_.push_back("error"); }};
};

}  // namespace

TEST_F(PrintDialogModelTest, OpensOnTheRequestWithTheTasksOptionsAndPaginatesAgainOnEveryChange) {
    EXPECT_FALSE(model_.IsOpen());
    ASSERT_TRUE(printing_.PrintImage());
    ASSERT_TRUE(model_.IsOpen());
    EXPECT_EQ(model_.Title(), "Rivulo");
    // The PDF entry comes last in the list, and the other tests rely on this when they pick index
    // size - 1.
    EXPECT_EQ(model_.Printers().back(), P::kSaveAsPdf);
    EXPECT_EQ(model_.PageCount(), 1);
    EXPECT_TRUE(model_.Landscape());
    const QVariantMap size = Option("photoSize");
    ASSERT_EQ(size["items"].toList().size(), 4);
    EXPECT_EQ(Option("scaling")["items"].toList().size(), 2);
    EXPECT_TRUE(model_.PreviewPage(1));

    const int before = model_.Revision();
    model_.SetLandscape(false);
    EXPECT_GT(model_.Revision(), before);
    EXPECT_LT(model_.PaperSize().width(), model_.PaperSize().height());
    model_.SetMediaSizeIndex(int(model_.MediaSizes().indexOf("A5")));
    model_.setOption("photoSize", "ps8x10");  // larger than A5's viewable area
    // A size too large for the paper stays selected, here the last of the four, and carries an
    // error text; the preview then fails until the choice fits.
    EXPECT_EQ(Option("photoSize")["currentIndex"].toInt(), 3);
    EXPECT_FALSE(Option("photoSize")["errorText"].toString().isEmpty());
    EXPECT_FALSE(model_.PreviewPage(1));

    // Closing without printing completes the task: the choices are back to their defaults.
    model_.cancel();
    EXPECT_FALSE(model_.IsOpen());
    EXPECT_EQ(printing_.PhotoSize(), Orvel::UI::Viewer::Rules::PhotoSize::PhotoSizeFullPage);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(PrintDialogModelTest, PrintsToTheChosenPdfAndKeepsTheDialogOpenWhenNothingPrints) {
    QTemporaryDir dir;
    ASSERT_TRUE(printing_.PrintImage());
    model_.SetPrinterIndex(int(model_.Printers().size()) - 1);
    model_.SetCopies(0);  // refused
    EXPECT_EQ(model_.Copies(), 1);
    model_.SetCopies(2);
    model_.SetPdfPath(dir.filePath("picture.pdf"));
    ASSERT_TRUE(model_.print()) << model_.LastError().toStdString();
    EXPECT_FALSE(model_.IsOpen());
    QFile pdf(dir.filePath("picture.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_EQ(pdf.read(5), "%PDF-");

    // The task still opens its dialog with bytes that are no picture; the failure comes out of
    // print(), which leaves the dialog open for another try.
    picture_ = "not a picture";
    ASSERT_TRUE(printing_.PrintImage());
    model_.SetPrinterIndex(int(model_.Printers().size()) - 1);
    model_.SetPdfPath(dir.filePath("none.pdf"));
    EXPECT_FALSE(model_.print());
    EXPECT_EQ(model_.LastError(), "Nothing to print");
    EXPECT_TRUE(model_.IsOpen());
    EXPECT_FALSE(errors_.empty());
}

TEST_F(PrintDialogModelTest, MarginsPaginateAgainAndThePageRangeChoosesWhatIsPrinted) {
    QTextDocument text;
    QStringList lines;
    // The number is padded to three digits and closed by a word, so a search for Line001end cannot
    // match a part of another line.
    for (int i = 1; i <= 250; ++i) lines << QString("Line%1end").arg(i, 3, 10, QChar('0'));
    text.setPlainText(lines.join('\n'));
    // The document registers with the same manager, so the picture gives up its registration
    // first.
    printing_.UnregisterForPrinting();
    DocumentPrinting document(manager_, [this](std::exception_ptr) { errors_.push_back("error"); });
    document.RegisterForPrintingDocument(&text, "Rivulo");
    ASSERT_TRUE(document.Print());
    ASSERT_TRUE(model_.IsOpen());
    EXPECT_EQ(model_.Margins()["top"].toDouble(), 6.35);
    const int pages = model_.PageCount();
    // With at least 3 pages here and more under wide margins, the later layout has at least 4, so
    // its page 3 is not the last one.
    ASSERT_GE(pages, 3);

    // Wide margins: less room on each page, more pages. Margins the paper cannot take are refused.
    ASSERT_TRUE(model_.setMargins(30, 60, 30, 60));
    EXPECT_TRUE(model_.MarginError().isEmpty());
    EXPECT_GT(model_.PageCount(), pages);
    EXPECT_FALSE(model_.setMargins(100, 0, 100, 0));  // 10 mm left across A4
    EXPECT_FALSE(model_.MarginError().isEmpty());
    // Refused margins leave the accepted ones in force: left is still 30 after the attempt with
    // 100.
    EXPECT_EQ(model_.Margins()["left"].toDouble(), 30);
    EXPECT_FALSE(model_.setMargins(-1, 0, 0, 0));
    ASSERT_TRUE(model_.setMargins(30, 60, 30, 60));
    EXPECT_TRUE(model_.MarginError().isEmpty());
    const int wide = model_.PageCount();

    // Pages as typed: counted, and wrong texts told and never printed.
    EXPECT_EQ(model_.PrintPageCount(), wide);  // empty: all
    // A range that runs backwards selects no page at all, and print() then fails with the range's
    // own error and writes no file.
    model_.SetPageRange("3-2");
    EXPECT_EQ(model_.PrintPageCount(), 0);
    EXPECT_FALSE(model_.PageRangeError().isEmpty());
    model_.SetPrinterIndex(int(model_.Printers().size()) - 1);
    QTemporaryDir dir;
    model_.SetPdfPath(dir.filePath("wrong.pdf"));
    EXPECT_FALSE(model_.print());
    EXPECT_EQ(model_.LastError(), model_.PageRangeError());
    EXPECT_FALSE(QFile::exists(dir.filePath("wrong.pdf")));
    // One page past the end is an error too, and its text must contain the number of the last
    // page.
    model_.SetPageRange(QString::number(wide + 1));
    EXPECT_NE(model_.PageRangeError().indexOf(QString::number(wide)), -1);

    model_.SetPageRange(" 2-3 ");
    EXPECT_TRUE(model_.PageRangeError().isEmpty());
    EXPECT_EQ(model_.PrintPageCount(), 2);
    model_.SetPdfPath(dir.filePath("pages.pdf"));
    ASSERT_TRUE(model_.print()) << model_.LastError().toStdString();
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(dir.filePath("pages.pdf")), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 2);
    // Printed pages 2 and 3 of the wide-margin layout: not the first page's lines, nor the last's.
    const QString second = pdf.getAllText(0).text(), third = pdf.getAllText(1).text();
    EXPECT_FALSE(second.contains("Line001end"));
    EXPECT_TRUE(second.contains("end"));
    EXPECT_FALSE(third.contains("Line250end"));
    // The wide margins are on the paper: no text in the top 60 mm.
    const QSizeF points = pdf.pagePointSize(0);
    const QImage top = pdf.render(0, QSize(int(points.width()), int(points.height())))
                           .copy(0, 0, int(points.width()), int(60 / 25.4 * 72) - 4);
    // Ink is a pixel that is both dark and not fully transparent. The alpha test is needed because
    // an empty transparent pixel also has a gray value of 0.
    bool ink = false;
    for (int y = 0; y < top.height() && !ink; ++y)
        for (int x = 0; x < top.width() && !ink; ++x) ink = qAlpha(top.pixel(x, y)) > 0 && qGray(top.pixel(x, y)) < 128;
    EXPECT_FALSE(ink);
    EXPECT_TRUE(errors_.empty());
}
