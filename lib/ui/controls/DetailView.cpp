/*
 * Keeps a navigation list and a detail presenter in step, and switches between showing both and
 * showing one. Selection changes and item clicks on the list both end in NavigateTo, which records
 * the current item, hands it to the presenter and, when narrow, opens the detail alone. Layout
 * requests go out through GoToState and come back from the visual state group through
 * OnCurrentStateChanged, which updates the stored state. The parts are looked up and hooked in
 * OnApplyTemplate, and the code that uses them copes with their absence.
 */
#include "lib/ui/controls/DetailView.h"

#include <QJSValue>

#include "lib/ui/controls/FocusManager.h"

namespace Orvel::UI::UWP::Controls {

QVariant VariantListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= values_.size()) {
        return {};
    }
    // The three roles give the same value, so a delegate may use whichever name it likes; other
    // roles give an empty value.
    return role == Qt::DisplayRole || role == Qt::UserRole + 1 || role == Qt::UserRole + 2 ? values_[index.row()]
                                                                                           : QVariant();
}

QHash<int, QByteArray> VariantListModel::roleNames() const {
    return {{Qt::DisplayRole, "display"}, {Qt::UserRole + 1, "modelData"}, {Qt::UserRole + 2, "item"}};
}

DetailView::DetailView(QQuickItem* parent) : TemplatedControl(parent) {}

void DetailView::SetNavigateItemTemplate(QQmlComponent* value) {
    if (navigateItemTemplate_ != value) {
        navigateItemTemplate_ = value;
        emit navigateItemTemplateChanged();
    }
}

void DetailView::SetDetailContentTemplate(QQmlComponent* value) {
    if (detailContentTemplate_ != value) {
        detailContentTemplate_ = value;
        emit detailContentTemplateChanged();
    }
}

// Accepts an item model, a list of values, or nothing. A model is used as it is and not owned; a
// list is copied into a VariantListModel owned by this control, where a value that cannot convert
// to a list gives no rows; an invalid or null value leaves the view without a model.
void DetailView::SetItemsSource(const QVariant& value) {
    QVariant source = value;
    // A JavaScript array from QML can arrive wrapped in a QJSValue, which has to be unwrapped
    // before the object and list conversions below can see what it holds.
    if (source.canConvert<QJSValue>()) {
        source = source.value<QJSValue>().toVariant();
    }
    itemsSource_ = source;
    // The old model goes only once the list holds the new one: deleted first, a new model could
    // take its address and the list would take it for the same, staying on the old rows.
    VariantListModel* old = ownModel_;
    ownModel_ = nullptr;
    if (auto* model = qobject_cast<QAbstractItemModel*>(source.value<QObject*>())) {
        navigateModel_ = model;
    } else if (source.isValid() && !source.isNull()) {
        ownModel_ = new VariantListModel(source.toList(), this);
        navigateModel_ = ownModel_;
    } else {
        navigateModel_ = nullptr;
    }
    emit itemsSourceChanged();
    if (old != nullptr) {
        old->deleteLater();
    }
}

void DetailView::SetMinWindowWidth(int value) {
    if (minWindowWidth_ != value) {
        minWindowWidth_ = value;
        emit minWindowWidthChanged();
    }
}

ListViewBase* DetailView::List() const { return navigate_ != nullptr ? ListViewBase::From(navigate_) : nullptr; }

void DetailView::SetCurrentState(DetailViewLayoutStates state) {
    if (currentState_ == state) {
        return;
    }
    // Stored before the event goes out, so handlers that read CurrentState see the new value. The
    // check above keeps a state reported twice from being raised twice.
    currentState_ = state;
    DetailViewLayoutStateChanged.Raise(*this, DetailViewLayoutStateChangedEventArgs{state});
    emit detailViewLayoutStateChanged(static_cast<int>(state));
}

void DetailView::OnApplyTemplate() {
    QQuickItem* navigate = GetTemplateChild<QQuickItem>(QString::fromLatin1(NavigateElementName));
    // A part that is no Qt Quick item view is treated as missing: List() then returns null and the
    // list handling is skipped.
    navigate_ = navigate != nullptr && navigate->inherits("QQuickItemView") ? navigate : nullptr;
    content_ = GetTemplateChild<QQuickItem>(QString::fromLatin1(ContentElementName));
    layout_ = GetTemplateChild<VisualStateGroup>(QString::fromLatin1(LayoutElementName));
    if (ListViewBase* list = List()) {
        connect(list, &ListViewBase::selectionChanged, this, [this] {
            // Runs first so that in the side-by-side layout an emptied selection is put back
            // before the selected item is read.
            KeepSelection();
            ListViewBase* current = List();
            NavigateTo(current != nullptr ? current->SelectedItem() : QVariant());
        });
        // A click navigates even if the selection stays the same, as when the user goes back from
        // the narrow detail and picks the same item again.
        connect(list, &ListViewBase::itemClick, this, [this](const QVariant& item) { NavigateTo(item); });
        connect(navigate_, &QQuickItem::activeFocusChanged, this, [this](bool focused) {
            if (focused) {
                OnNavigateFocus();
            }
        });
    }
    if (layout_ != nullptr) {
        connect(layout_, &VisualStateGroup::currentStateChanged, this,
                [this](const QString&, const QString& state) {
                    if (!state.isEmpty()) {
                        OnCurrentStateChanged(state);
                    }
                });
    }
    // Comes after the hooks above, so that a selection change it causes reaches NavigateTo and
    // fills the presenter.
    SelectedIndex(0);
    if (!AutoMode()) {
        // Applies the manual layout to the new template. A control that was in NarrowDatailState
        // comes back in NarrowNavigateState, since SwitchMode(true) leads to the list.
        SwitchMode(currentState_ != DetailViewLayoutStates::DefaultState);
    }
}

void DetailView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    TemplatedControl::geometryChange(newGeometry, oldGeometry);
    // Height changes and resizes before the template is applied decide nothing. With
    // minWindowWidth 720, going from 800 to 600 shows the list alone; going on from 600 to 500
    // while the detail is open leaves it open, as the state is no longer DefaultState.
    if (!AutoMode() || !IsTemplateApplied() || newGeometry.width() == oldGeometry.width()) {
        return;
    }
    if (newGeometry.width() >= minWindowWidth_) {
        GoToDefault();
    } else if (currentState_ == DetailViewLayoutStates::DefaultState) {
        GoToNarrowNavigate();
    }
}

void DetailView::OnCurrentStateChanged(const QString& state) {
    // The names must match the group's states letter for letter, "Datail" included; a corrected
    // spelling on one side alone would leave the stored state behind.
    if (state == "DefaultState") {
        SetCurrentState(DetailViewLayoutStates::DefaultState);
    } else if (state == "NarrowNavigateState") {
        SetCurrentState(DetailViewLayoutStates::NarrowNavigateState);
    } else if (state == "NarrowDatailState") {
        SetCurrentState(DetailViewLayoutStates::NarrowDatailState);
    }
}

void DetailView::SwitchMode(bool narrow) {
    // With automatic mode on, the width decides and the call has no effect.
    if (AutoMode()) {
        return;
    }
    if (narrow) {
        // Set directly, so manual mode works even without a layout group to report back. When the
        // group does report, the value is already equal and no second event is raised.
        SetCurrentState(DetailViewLayoutStates::NarrowNavigateState);
        GoToNarrowNavigate();
    } else {
        SetCurrentState(DetailViewLayoutStates::DefaultState);
        GoToDefault();
    }
}

void DetailView::GoToState(const QString& state) { VisualStateManager::GoToState(this, state, false); }

void DetailView::GoToDefault() {
    GoToState(QStringLiteral("DefaultState"));
    // KeepSelection does not act in the narrow states, so the list may have lost its selection
    // there; the shown item is selected again here.
    if (ListViewBase* list = List(); list != nullptr && currentItem_.isValid()) {
        list->SetSelectedItem(currentItem_);
    }
}

void DetailView::GoToNarrowNavigate() {
    GoToState(QStringLiteral("NarrowNavigateState"));
    ListViewBase* list = List();
    if (list == nullptr || list->Count() == 0) {
        return;
    }
    // Without a current item the lookup is made for the value 0.
    QQuickItem* container = list->ContainerFromItem(currentItem_.isValid() ? currentItem_ : QVariant(0));
    if (container != nullptr) {
        container->forceActiveFocus(Qt::OtherFocusReason);
    }
}

void DetailView::GoToNarrowDatail() {
    GoToState(QStringLiteral("NarrowDatailState"));
    FocusManager::TryMoveFocus(FocusManager::Direction::Next, nullptr, Qt::OtherFocusReason);
}

void DetailView::NavigateTo(const QVariant& item) {
    // An emptied selection does not clear the detail: the last item stays current and stays shown.
    if (!item.isValid() || item.isNull()) {
        return;
    }
    currentItem_ = item;
    if (content_ != nullptr) {
        content_->setProperty("content", item);
    }
    ItemSelected.Raise(*this, DetailItemSelectedEventArgs{item});
    emit itemSelected(item);
    if (currentState_ != DetailViewLayoutStates::DefaultState) {
        GoToNarrowDatail();
    }
}

void DetailView::KeepSelection() {
    ListViewBase* list = List();
    if (currentState_ == DetailViewLayoutStates::DefaultState && list != nullptr && list->SelectedIndex() < 0 &&
        currentItem_.isValid()) {
        list->SetSelectedItem(currentItem_);
    }
}

void DetailView::SelectedIndex(int index) {
    ListViewBase* list = List();
    // With 3 items, 0 to 2 are accepted; an empty list accepts nothing, so the initial
    // SelectedIndex(0) is harmless there.
    if (list != nullptr && index >= 0 && index < list->Count()) {
        list->SetSelectedIndex(index);
    }
}

void DetailView::BackToNavigation() {
    if (currentState_ == DetailViewLayoutStates::NarrowDatailState) {
        GoToNarrowNavigate();
    }
}

void DetailView::OnNavigateFocus() {
    ListViewBase* list = List();
    if (currentState_ != DetailViewLayoutStates::DefaultState || !currentItem_.isValid() || list == nullptr) {
        return;
    }
    QQuickItem* focused = FocusManager::GetFocusedElement(window());
    QQuickItem* container = list->ContainerFromItem(currentItem_);
    // Focus entering the list is sent to the shown item's container. The comparison avoids forcing
    // focus onto a container that already has it.
    if (container != nullptr && focused != container) {
        container->forceActiveFocus(Qt::OtherFocusReason);
    }
}

}  // namespace Orvel::UI::UWP::Controls
