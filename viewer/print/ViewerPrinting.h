#pragma once

// The viewer's print requests, answered: the view model's picture-print request reads the selected
// picture's file (at most 256 MiB) and opens the print UI for it; its document-print request opens
// it for the document shown in the editor. The app's one print manager gets the handler of the
// request being answered, and loses it when this goes. Failures are raised as errorOccurred and go to
// the view model's OnError.
//
// Threads: UI thread; the picture is read on the item's stream and comes back to the UI thread.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextDocument>

#include <memory>

#include "lib/utils/Event.h"
#include "viewer/print/DocumentPrinting.h"
#include "viewer/print/PicturePrinting.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {
class ViewerControlViewModelBase;
}

namespace Orvel::UI::Viewer::Printing {

class ViewerPrinting : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* viewModel READ ViewModelObject WRITE SetViewModelObject NOTIFY viewModelChanged)
    Q_PROPERTY(QQuickTextDocument* document READ Document WRITE SetDocument NOTIFY documentChanged)

public:
    using ViewModel = Orvel::UI::Viewer::Helper::Controls::ViewerControl::ViewerControlViewModelBase;
    explicit ViewerPrinting(QObject* parent = nullptr);
    ~ViewerPrinting() override;

    QObject* ViewModelObject() const;
    void SetViewModelObject(QObject* object);
    QQuickTextDocument* Document() const { return document_; }
    void SetDocument(QQuickTextDocument* document);

signals:
    void viewModelChanged();
    void documentChanged();
    void errorOccurred(const QString& message);

private:
    void PrintPicture();
    void PrintDocument();
    void Report(std::exception_ptr error);
    void Unsubscribe();

    QPointer<QObject> viewModelObject_;
    ViewModel* viewModel_ = nullptr;
    QPointer<QQuickTextDocument> document_;
    std::uint64_t imageToken_ = 0, docToken_ = 0;
    QByteArray picture_;
    PicturePrinting pictures_;
    DocumentPrinting documents_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Orvel::UI::Viewer::Printing
