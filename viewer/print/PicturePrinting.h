#pragma once

// Printing the selected picture: one page, the picture in a box of the chosen photo size ("photoSize":
// full page, 4×6, 5×7, 8×10 in) on the page's viewable area, shrunk to fit or cropped ("scaling"),
// turned a quarter to lie along the page. A photo size larger than the viewable area sets the
// option's "PhotoDoesntFit" error text and makes no page. The choices reset to full page and shrink
// to fit when registered and when a run completes; the same choice twice makes no new page.
//
// The picture is read whole from the source, but never decoded past 256 MiB of pixels: such a
// picture makes no page and the failure goes to the error handler. Every handler's failure goes
// there too, and the run goes on without that step.
//
// Threads: UI thread only; pages are made when asked for (the decode is synchronous).

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/print/Print.h"
#include "viewer/rules/PrintPages.h"

namespace Orvel::UI::Viewer::Printing {

class PicturePrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t kMaxPrintPictureBytes = 256u * 1024 * 1024;

// Decoded as ARGB32 (straight alpha), EXIF orientation ignored, turned a quarter clockwise for a
// portrait page and a wide picture, counter-clockwise for a landscape page and a tall one. Throws
// PicturePrintError for an unreadable picture or one over the limit (before allocating it).
QImage LoadPrintBitmap(const QByteArray& encoded, bool landscape);

class PicturePrinting {
public:
    using PictureSource = std::function<QByteArray()>;  // the selected item's bytes; may throw
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    PicturePrinting(Rivulo::Platform::Print::PrintManager& manager, PictureSource source, ErrorHandler onError);
    ~PicturePrinting();
    PicturePrinting(const PicturePrinting&) = delete;
    PicturePrinting& operator=(const PicturePrinting&) = delete;

    void RegisterForPrinting(const QString& brandName);
    void UnregisterForPrinting();
    // The view model's picture-print request: opens the print UI. False when it could not.
    bool PrintImage();

    Rules::PhotoSize PhotoSize() const { return photoSize_; }
    Rules::Scaling PhotoScale() const { return photoScale_; }
    int PagesGenerated() const { return pagesGenerated_; }

private:
    std::shared_ptr<Rivulo::Platform::Print::PrintTask> PrintTaskRequested();
    void OptionChanged(const QString& id, const QString& value);
    void CreatePrintPreviewPages(const Rivulo::Platform::Print::PrintTaskOptions& options);
    void GetPrintPreviewPage(int pageNumber);
    void AddPrintPages(const Rivulo::Platform::Print::PrintTaskOptions& options);
    void Completed();
    Rivulo::Platform::Print::PrintPage GeneratePage(const Rules::PageDescription& d);
    template <typename F>
    void Guard(F&& step);

    Rivulo::Platform::Print::PrintManager& manager_;
    PictureSource source_;
    ErrorHandler onError_;
    std::shared_ptr<Rivulo::Platform::Print::PrintDocument> printDocument_;
    Rivulo::Platform::Print::PrintTaskOptions* options_ = nullptr;  // of the running task
    QString brandName_;
    Rules::PhotoSize photoSize_ = Rules::PhotoSize::PhotoSizeFullPage;
    Rules::Scaling photoScale_ = Rules::Scaling::ShrinkToFit;
    std::map<int, Rivulo::Platform::Print::PrintPage> pageCollection_;  // an index can map to none
    std::optional<Rules::PageDescription> currentPageDescription_;
    std::int64_t requestCount_ = 0;
    int pagesGenerated_ = 0;
};

}  // namespace Orvel::UI::Viewer::Printing
