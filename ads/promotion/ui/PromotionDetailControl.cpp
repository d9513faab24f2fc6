/*
 * Implements the promotion popup on top of PopupControl, linking the QML parts, the view model and
 * the manager. The parts are looked up once the component is complete, then SetViewModel fills the
 * colour and margin helper, and loading subscribes to the view model so that items are set up when
 * the list is ready. Selections in the detail pane go to the view model first and then out as
 * ApplicationSelected. Mode changes pass through OnModeChanged to the brush helper, the detail
 * pane and the items, and a close leaves through the Closed event.
 */
#include "ads/promotion/ui/PromotionDetailControl.h"

#include <QMetaObject>
#include <QQmlEngine>

#include <algorithm>

#include "ads/AdsConfig.h"
#include "lib/ui/controls/SystemNavigation.h"
#include "lib/ui/controls/TemplatedControl.h"
#include "lib/utils/ui/UITools.h"
#include "lib/utils/uwp/Helper.h"

namespace AppPromotion::UWP {

namespace Controls = Orvel::UI::UWP::Controls;
using Controls::DetailViewLayoutStates;
using Controls::PopupMode;

NavigateItemBrushHelper* NavigateItemBrushHelper::Instance() {
    static NavigateItemBrushHelper* instance = [] {
        auto* helper = new NavigateItemBrushHelper();
        // A QML engine takes ownership of what create returns unless told otherwise. It would then
        // delete the helper with itself and leave the static pointer dangling.
        QQmlEngine::setObjectOwnership(helper, QQmlEngine::CppOwnership);
        return helper;
    }();
    return instance;
}

NavigateItemBrushHelper* NavigateItemBrushHelper::create(QQmlEngine*, QJSEngine*) { return Instance(); }

void NavigateItemBrushHelper::SetIsNarrow(bool value) {
    if (value != narrow_) {
        narrow_ = value;
        // The setter is static and a signal needs a sender, so the one instance emits it, and only
        // on a real change.
        emit Instance()->isNarrowChanged();
    }
}

QColor NavigateItemBrushHelper::ForegroundBrush(const QColor& defaultBrush, const QColor& selecteBrush, bool isSelected) {
    // An invalid selection colour, meaning none was set, also falls back to the default.
    return !narrow_ && isSelected && selecteBrush.isValid() ? selecteBrush : defaultBrush;
}

QString PromotionDetailControl::PublisherName() { return QString::fromUtf8(Rivulo::Ads::kPublisherName); }

PromotionDetailControl::PromotionDetailControl(QQuickItem* parent) : PopupControl(parent) {
    EnsurePromotionTexts();
    IsMobile = Orvel::Utils::UWP::Helper::GetDeviceFormFactorType() == Orvel::Utils::UWP::DeviceFamilyType::Mobile;
}

PromotionDetailControl::~PromotionDetailControl() {
    // The pointer is already null if the view model died first, and then there is nothing to
    // unsubscribe from.
    if (subscribed_) {
        subscribed_->PropertyChanged.Remove(propertyToken_);
    }
}

void PromotionDetailControl::componentComplete() {
    PopupControl::componentComplete();
    // SetViewModel skips the theme and the margin while this is null, so the component must be
    // complete before the view model is set.
    itemHelper_ = Controls::FindTemplatePart<ItemHelper>(this, "ItemHelper");
    if (QQuickItem* content = Controls::FindTemplatePart<QQuickItem>(this, "PopupContent")) {
        Orvel::UI::UITools::SetRTLFlowIfNeed(content);
    }
    HookDetailElement();
}

// Called both on completion and on each load, because the part may not be found the first time.
// The flag keeps the handlers from being added twice.
void PromotionDetailControl::HookDetailElement() {
    Controls::DetailView* detail = DetailElement();
    if (detail == nullptr || detailHooked_) {
        return;
    }
    detailHooked_ = true;
    detail->ItemSelected.Add([this](Controls::DetailView&, const Controls::DetailItemSelectedEventArgs& e) {
        // Without a listener the view model's selection is left as it is, too.
        if (ApplicationSelected.Empty() || !viewModel_) {
            return;
        }
        // The variant carries a QObject pointer, and IPromotionItem is reached from it by a
        // cross-cast. Anything else gives null, which clears the selection without raising the
        // event.
        auto* object = e.Item.value<QObject*>();
        IPromotionItem* item = dynamic_cast<IPromotionItem*>(object);
        if (item != nullptr && item == viewModel_->SelectedItem()) {
            return;  // the pane follows a selection the list made (SelectedApplication)
        }
        viewModel_->SetSelectedItem(item);
        if (item != nullptr) {
            ApplicationSelected.Raise(*this, ApplicationItemEventArgs{item->Name()});
        }
    });
    detail->DetailViewLayoutStateChanged.Add([this](Controls::DetailView&, const Controls::DetailViewLayoutStateChangedEventArgs& e) {
        using Controls::AppViewBackButtonVisibility;
        switch (e.State) {
            // In the narrow detail the back button must be there, since TryBack uses it to return
            // to the list. In the narrow list it follows the showBack argument given to Show.
            case DetailViewLayoutStates::NarrowDatailState:
                Controls::SystemNavigationManager::SetAppViewBackButtonVisibility(AppViewBackButtonVisibility::Visible);
                break;
            case DetailViewLayoutStates::NarrowNavigateState:
                Controls::SystemNavigationManager::SetAppViewBackButtonVisibility(
                    ShowBackButton() ? AppViewBackButtonVisibility::Visible : AppViewBackButtonVisibility::Collapsed);
                break;
            case DetailViewLayoutStates::DefaultState:
                Controls::SystemNavigationManager::SetAppViewBackButtonVisibility(AppBackButtonVisibilityHolder());
                break;
        }
    });
}

Controls::DetailView* PromotionDetailControl::DetailElement() const {
    return Controls::FindTemplatePart<Controls::DetailView>(const_cast<PromotionDetailControl*>(this), "DetailElement");
}

// Null is accepted: the helper is left alone and only the change signal is sent.
void PromotionDetailControl::SetViewModel(PromotionViewModelBase* viewModel) {
    viewModel_ = viewModel;
    if (auto* detail = DetailViewModel(); detail && itemHelper_) {
        const PromotionDetailTheme theme = detail->Theme().value_or(PromotionDetailTheme{});
        itemHelper_->ListBackgroundColor = theme.ListBackgroundColor;
        itemHelper_->ItemColor = theme.ItemColor;
        itemHelper_->SelectColor = theme.SelectionColor;
        // A theme without a selection background uses its selection colour instead.
        itemHelper_->SelectBackgroundColor = theme.SelectBackgroundColor.isValid() ? theme.SelectBackgroundColor : theme.SelectionColor;
        itemHelper_->DownloadForegroundColor = theme.AppDownloadForegroundColor;
        // Writing the fields directly sends no notify signal, so each change is announced by name.
        for (const char* name : {"ListBackgroundColor", "ItemColor", "SelectColor", "SelectBackgroundColor", "DownloadForegroundColor"}) {
            itemHelper_->OnPropertyChanged(name);
        }
    }
    if (viewModel_ && itemHelper_) {
        // Only the width decides. For an inexact size of 670 by 500 the reference is 660 wide, so
        // a control 600 wide gets the narrow margin and one 660 wide the normal one.
        QSizeF reference = viewModel_->IsExactSize ? PopupControl::GetMinCommonSize()
                                                   : QSizeF(std::max(0.0, viewModel_->DefaultCommonSize.width() - 10),
                                                            std::max(0.0, viewModel_->DefaultCommonSize.height() - 10));
        itemHelper_->Margin = width() < reference.width() ? narrowMargin : normalMargin;
        itemHelper_->OnPropertyChanged("Margin");
    }
    emit viewModelChanged();
}

void PromotionDetailControl::Show(bool autoClose, bool showBack) {
    // Both modes are set before the base opens the popup, so they already hold when it appears.
    SetAutoCloseMode(autoClose);
    SetShowBackButton(showBack);
    PopupControl::Show();
}

// Returns false and leaves the popup open when it was shown without auto-close.
bool PromotionDetailControl::TryClosePromotionControl() {
    if (AutoCloseMode()) {
        Close();
        return true;
    }
    return false;
}

void PromotionDetailControl::onPublisherClicked() {
    // The popup can be closed and deleted while the search is awaited, so it is tracked by a
    // guarded pointer.
    QPointer<PromotionDetailControl> self(this);
    Rivulo::Platform::FireAndForget(
        [](QPointer<PromotionDetailControl> control) -> Rivulo::Platform::Task<void> {
            co_await Orvel::UI::UITools::SearchPublisherApps(PublisherName());
            if (control) {
                control->TryClosePromotionControl();
            }
        }(self),
        [](std::exception_ptr) {});
}

void PromotionDetailControl::onViewInStoreClicked() {
    if (AutoCloseMode()) {
        Close();
    }
}

void PromotionDetailControl::OnLoaded() {
    // The declared size, before the base lays the area out for the window.
    if (QQuickItem* border = GetPopupArea(); border != nullptr && minCommonSize_.isEmpty()) {
        minCommonSize_ = QSizeF(border->width(), border->height());
    }
    PopupControl::OnLoaded();
    HookDetailElement();
    // Loading again with the same view model adds no second handler; a different one replaces the
    // old subscription.
    if (viewModel_ && viewModel_ != subscribed_) {
        if (subscribed_) {
            subscribed_->PropertyChanged.Remove(propertyToken_);
        }
        subscribed_ = viewModel_;
        propertyToken_ = viewModel_->PropertyChanged.Add([this](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs& e) {
            // A mode change during loading found no items to adjust, so the current layout is
            // applied once they have arrived. Any detail state other than the default counts as
            // narrow.
            if (e.PropertyName == "IsLoading" && viewModel_ && !viewModel_->IsLoading()) {
                Controls::DetailView* detail = DetailElement();
                UpdateTitleVisibility(detail != nullptr && detail->CurrentState() != DetailViewLayoutStates::DefaultState);
            }
        });
    }
}

void PromotionDetailControl::OnUnloaded() {
    if (subscribed_) {
        subscribed_->PropertyChanged.Remove(propertyToken_);
        // Cleared so that the next load subscribes again.
        subscribed_ = nullptr;
    }
    PopupControl::OnUnloaded();
}

// In the narrow layout the first back leaves the detail for the list and counts as handled. The
// next one closes the popup, if auto-close is on.
bool PromotionDetailControl::TryBack() {
    Controls::DetailView* detail = DetailElement();
    if (detail != nullptr && detail->CurrentState() == DetailViewLayoutStates::NarrowDatailState) {
        detail->GoToNarrowNavigate();
        return true;
    }
    return TryClosePromotionControl();
}

void PromotionDetailControl::OnClosed() { Closed.Raise(*this, ClosedArgs{}); }

void PromotionDetailControl::OnModeChanged(PopupMode mode) {
    PopupControl::OnModeChanged(mode);
    const bool narrow = mode == PopupMode::Narrow;
    // This flag is shared by the whole process, not kept per popup.
    NavigateItemBrushHelper::SetIsNarrow(narrow);
    if (auto* detail = DetailViewModel()) {
        detail->SetIsNarrow(narrow);
    }
    if (Controls::DetailView* element = DetailElement()) {
        element->SwitchMode(narrow);
    }
    UpdateTitleVisibility(narrow);
    if (viewModel_) {
        if (auto* item = dynamic_cast<AppDetailItem*>(viewModel_->SelectedItem())) {
            // Redrawn last, once the helper, the pane and the titles have all taken the new mode.
            item->RedrawItem();
        }
    }
}

void PromotionDetailControl::UpdateTitleVisibility(bool isNarrow) {
    setState(isNarrow ? QStringLiteral("Narrow") : QStringLiteral("Normal"));
    if (!viewModel_) {
        return;
    }
    for (const auto& entry : viewModel_->Applications()) {
        if (auto* item = dynamic_cast<AppDetailItem*>(entry.get())) {
            // If the view model hides titles, their visibility is not touched here, so widening
            // the window does not bring them back. The focus mode is set either way.
            if (viewModel_->IsTitleVisible()) {
                item->SetApplicationTitleVisibility(!isNarrow);
            }
            item->SetAutoFocusMode(isNarrow ? AutoFocusMode::LoadedTime : AutoFocusMode::Deactivate);
        }
    }
}

QQuickItem* PromotionDetailControl::GetPopupArea() { return Controls::FindTemplatePart<QQuickItem>(this, "PopupBorder"); }

QSizeF PromotionDetailControl::GetCommonSize() {
    // The fallback equals the default width and height in ShowPromotionOptions.
    return viewModel_ ? viewModel_->DefaultCommonSize : QSizeF(670, 500);
}

// An inexact size allows 10 less each way, never below zero: 670 by 500 gives 660 by 490, and a
// width of 5 gives 0. An exact size uses the border's measured size.
QSizeF PromotionDetailControl::GetMinCommonSize() {
    if (viewModel_ && !viewModel_->IsExactSize) {
        return {std::max(0.0, viewModel_->DefaultCommonSize.width() - 10), std::max(0.0, viewModel_->DefaultCommonSize.height() - 10)};
    }
    // Covers a call before OnLoaded has measured the border. While the border is missing or has no
    // area, the result is zero and the next call measures again.
    if (minCommonSize_.isEmpty()) {
        if (QQuickItem* border = GetPopupArea()) {
            minCommonSize_ = QSizeF(border->width(), border->height());
        }
    }
    return minCommonSize_.isEmpty() ? QSizeF(0, 0) : minCommonSize_;
}

}  // namespace AppPromotion::UWP
