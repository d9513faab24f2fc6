#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "viewer/print/PicturePrinting.h"
#include "viewer/print/PrintDialogModel.h"

using namespace Orvel::UI::Viewer::Printing;
namespace P = Rivulo::Platform::Print;

namespace {

class PrintDialogModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "viewer_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);  // lives for the process
    }
    void SetUp() override {
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        QBuffer buffer(&picture_);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        model_.AttachTo(manager_);
        printing_.RegisterForPrinting("Rivulo");
    }
    QVariantMap Option(const QString& id) {
        for (const QVariant& o : model_.Options())
            if (o.toMap()["id"] == id) return o.toMap();
        return {};
    }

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

    picture_ = "not a picture";
    ASSERT_TRUE(printing_.PrintImage());
    model_.SetPrinterIndex(int(model_.Printers().size()) - 1);
    model_.SetPdfPath(dir.filePath("none.pdf"));
    EXPECT_FALSE(model_.print());
    EXPECT_EQ(model_.LastError(), "Nothing to print");
    EXPECT_TRUE(model_.IsOpen());
    EXPECT_FALSE(errors_.empty());
}
