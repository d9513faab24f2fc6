/*
 * Declares the interface through which the manager drives a promotion view, the popup that
 * implements it, and the small QML helpers for colours, margins and capitals. Calls go down
 * through IPromotionView, with the view model set before Show, and results come back through its
 * two events. The popup does not own its view model: it watches it with guarded pointers, because
 * the show that owns it can end before the popup is deleted.
 */
#pragma once

// The promotion popup: a title, the app tiles and the selected app's detail pane (a DetailView
// "DetailElement"), a progress ring while the list loads, and a cancel button, on PopupControl.
// PromotionDetailControl.qml is its layout with the named parts PopupBorder, PopupContent,
// PopupTitleElement, DetailElement and CancelButton and the visual states Normal and Narrow; the
// class is PromotionDetailControlCore. ItemHelper, NavigateItemBrushHelper and BoolToTypography
// serve the layout's bindings. The manager drives it through IPromotionView.
//
// UI thread only.

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "ads/promotion/ui/PromotionViewModels.h"
#include "lib/ui/controls/DetailView.h"
#include "lib/ui/controls/PopupControl.h"

namespace AppPromotion::UWP {

// Not a QObject itself. The manager cross-casts the view to QObject to track and delete it, so an
// implementation should derive from both.
class IPromotionView {
public:
    virtual ~IPromotionView() = default;
    struct ClosedArgs {};
    // The manager answers this by cancelling the show and scheduling the view's deletion, so do
    // not use the view for long after raising it.
    Orvel::Utils::Event<IPromotionView, ClosedArgs> Closed;
    Orvel::Utils::Event<IPromotionView, ApplicationItemEventArgs> ApplicationSelected;
    virtual PromotionViewModelBase* ViewModel() const = 0;
    // The view borrows the pointer; ownership stays with the show.
    virtual void SetViewModel(PromotionViewModelBase* viewModel) = 0;
    virtual void Show(bool autoClose, bool showBack) = 0;
    virtual void Close() = 0;
    virtual void BackRequested(QObject* sender, Orvel::UI::UWP::Controls::BackRequestedEventArgs& e) = 0;
};

// The layout binds to these values. C++ code that writes a field directly must also call
// OnPropertyChanged with the field's name, as SetViewModel does, or the bindings keep the old
// value.
class ItemHelper : public Orvel::UI::BindableBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor itemColor MEMBER ItemColor NOTIFY itemColorChanged)
    Q_PROPERTY(QColor selectColor MEMBER SelectColor NOTIFY selectColorChanged)
    Q_PROPERTY(QColor selectBackgroundColor MEMBER SelectBackgroundColor NOTIFY selectBackgroundColorChanged)
    Q_PROPERTY(QColor listBackgroundColor MEMBER ListBackgroundColor NOTIFY listBackgroundColorChanged)
    Q_PROPERTY(QColor downloadForegroundColor MEMBER DownloadForegroundColor NOTIFY downloadForegroundColorChanged)
    Q_PROPERTY(QMarginsF margin MEMBER Margin NOTIFY marginChanged)

public:
    using BindableBase::BindableBase;
    QColor ItemColor, SelectColor, SelectBackgroundColor, ListBackgroundColor, DownloadForegroundColor;
    // Holds either narrowMargin or normalMargin, chosen by width in SetViewModel.
    QMarginsF Margin;

signals:
    void itemColorChanged();
    void selectColorChanged();
    void selectBackgroundColorChanged();
    void listBackgroundColorChanged();
    void downloadForegroundColorChanged();
    void marginChanged();
};

// The selected tile's text colour: the selection colour only in the wide layout.
class NavigateItemBrushHelper : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isNarrow READ IsNarrow NOTIFY isNarrowChanged)

public:
    static NavigateItemBrushHelper* Instance();
    // The hook QML uses to obtain a singleton; it hands every engine the same object.
    static NavigateItemBrushHelper* create(QQmlEngine*, QJSEngine*);
    static bool IsNarrow() { return narrow_; }
    static void SetIsNarrow(bool value);
    // Depends on narrow_, which a binding cannot see through a method call. A binding must also
    // read isNarrow to be evaluated again when the layout changes.
    Q_INVOKABLE static QColor ForegroundBrush(const QColor& defaultBrush, const QColor& selecteBrush, bool isSelected);

signals:
    void isNarrowChanged();

private:
    // One value for the whole process, which lets the static functions work without an instance.
    static inline bool narrow_ = false;
};

// The title's capitals: true gives small capitals.
class BoolToTypography : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The result is a QFont capitalization value passed to QML as an int.
    Q_INVOKABLE static int Convert(bool value) { return value ? QFont::SmallCaps : QFont::MixedCase; }
};

// The QObject base must stay first in the list, as moc requires.
class PromotionDetailControl : public Orvel::UI::UWP::Controls::PopupControl, public IPromotionView {
    Q_OBJECT
    QML_NAMED_ELEMENT(PromotionDetailControlCore)
    Q_PROPERTY(QObject* viewModel READ ViewModelObject NOTIFY viewModelChanged)
    Q_PROPERTY(QString publisherName READ PublisherNameValue CONSTANT)

public:
    // Margins are left, top, right, bottom: narrow keeps 2 at the bottom only, normal adds 2 on
    // the right.
    static inline const QMarginsF narrowMargin{0, 0, 0, 2};
    static inline const QMarginsF normalMargin{0, 0, 2, 2};
    // The build's RIVULO_PUBLISHER_NAME.
    static QString PublisherName();
    QString PublisherNameValue() const { return PublisherName(); }

    explicit PromotionDetailControl(QQuickItem* parent = nullptr);
    ~PromotionDetailControl() override;

    PromotionViewModelBase* ViewModel() const override { return viewModel_; }
    void SetViewModel(PromotionViewModelBase* viewModel) override;
    QObject* ViewModelObject() const { return viewModel_; }
    // Null for a view model of another type or none, so callers skip the theme and the narrow flag
    // in that case.
    PromotionDetailViewModel* DetailViewModel() const { return qobject_cast<PromotionDetailViewModel*>(viewModel_); }
    void Show(bool autoClose, bool showBack) override;
    // PopupControl's own Close does not implement the interface's pure virtual one, so this
    // forwards to it; BackRequested does the same.
    void Close() override { PopupControl::Close(); }
    void BackRequested(QObject* sender, Orvel::UI::UWP::Controls::BackRequestedEventArgs& e) override { PopupControl::BackRequested(sender, e); }
    bool TryClosePromotionControl();

    Q_INVOKABLE void onCancelClicked() { Close(); }
    Q_INVOKABLE void onPublisherClicked();
    Q_INVOKABLE void onViewInStoreClicked();

signals:
    void viewModelChanged();

protected:
    void componentComplete() override;
    void OnLoaded() override;
    void OnUnloaded() override;
    // True means the back request was used up, either by leaving the narrow detail or by closing.
    bool TryBack() override;
    void OnClosed() override;
    void OnModeChanged(Orvel::UI::UWP::Controls::PopupMode mode) override;
    QQuickItem* GetPopupArea() override;
    QSizeF GetCommonSize() override;
    QSizeF GetMinCommonSize() override;

private:
    Orvel::UI::UWP::Controls::DetailView* DetailElement() const;
    void UpdateTitleVisibility(bool isNarrow);
    void HookDetailElement();

    QPointer<PromotionViewModelBase> viewModel_;
    QPointer<ItemHelper> itemHelper_;
    // Size of the PopupBorder part as first measured; empty until then.
    QSizeF minCommonSize_;
    // Valid only together with subscribed_: it removes the handler from that view model, which may
    // differ from viewModel_ until the next load.
    uint64_t propertyToken_ = 0;
    QPointer<PromotionViewModelBase> subscribed_;
    bool detailHooked_ = false;
};

}  // namespace AppPromotion::UWP
