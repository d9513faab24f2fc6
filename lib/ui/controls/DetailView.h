#pragma once

// A master-detail control: a navigation list ("NavigateView", a ListView or GridView with
// ListViewBase) and a presenter ("DetailContentPresenter", an item whose `content` is the item
// shown) side by side, or one of them alone when narrow. The layout is the state of the group
// "DetailViewLayoutStates": "DefaultState" (both), "NarrowNavigateState" (the list),
// "NarrowDatailState" (the detail).
//
// Automatic mode (minWindowWidth > 0): each resize to at least minWindowWidth shows both; a narrower
// one shows the list alone, unless the control is narrow already (it then keeps what it shows).
// Manual mode: SwitchMode(narrow) decides. CurrentState follows the group's state by name (a state
// that is no layout state changes nothing) and each change raises DetailViewLayoutStateChanged.
//
// Navigation: the list's selection and item clicks show the item (ItemSelected), alone when narrow;
// in the side-by-side layout the shown item stays selected. Missing parts are tolerated.
// DetailView.qml is the template; the class is DetailViewCore. UI thread only.

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/controls/ListViewBase.h"
#include "lib/ui/controls/TemplatedControl.h"
#include "lib/ui/controls/VisualStateManager.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Controls {

enum class DetailViewLayoutStates : int { DefaultState = 0, NarrowNavigateState = 1, NarrowDatailState = 2 };

struct DetailItemSelectedEventArgs {
    QVariant Item;
};
struct DetailViewLayoutStateChangedEventArgs {
    DetailViewLayoutStates State;
};

// A list of values as a model: each row's "modelData" and "item" are the value.
class VariantListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit VariantListModel(QVariantList values, QObject* parent = nullptr)
        : QAbstractListModel(parent), values_(std::move(values)) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : values_.size(); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QVariantList values_;
};

class DetailView : public TemplatedControl {
    Q_OBJECT
    QML_NAMED_ELEMENT(DetailViewCore)
    Q_PROPERTY(QQmlComponent* navigateItemTemplate READ NavigateItemTemplate WRITE SetNavigateItemTemplate NOTIFY navigateItemTemplateChanged)
    Q_PROPERTY(QQmlComponent* detailContentTemplate READ DetailContentTemplate WRITE SetDetailContentTemplate NOTIFY detailContentTemplateChanged)
    Q_PROPERTY(QVariant itemsSource READ ItemsSource WRITE SetItemsSource NOTIFY itemsSourceChanged)
    Q_PROPERTY(QAbstractItemModel* navigateModel READ NavigateModel NOTIFY itemsSourceChanged)
    Q_PROPERTY(int minWindowWidth READ MinWindowWidth WRITE SetMinWindowWidth NOTIFY minWindowWidthChanged)
    Q_PROPERTY(int currentState READ CurrentStateValue NOTIFY detailViewLayoutStateChanged)
    Q_PROPERTY(QVariant currentItem READ CurrentItem NOTIFY itemSelected)

public:
    static constexpr const char* NavigateElementName = "NavigateView";
    static constexpr const char* ContentElementName = "DetailContentPresenter";
    static constexpr const char* LayoutElementName = "DetailViewLayoutStates";

    explicit DetailView(QQuickItem* parent = nullptr);

    QQmlComponent* NavigateItemTemplate() const { return navigateItemTemplate_; }
    void SetNavigateItemTemplate(QQmlComponent* value);
    QQmlComponent* DetailContentTemplate() const { return detailContentTemplate_; }
    void SetDetailContentTemplate(QQmlComponent* value);
    QVariant ItemsSource() const { return itemsSource_; }
    void SetItemsSource(const QVariant& value);
    QAbstractItemModel* NavigateModel() const { return navigateModel_; }
    int MinWindowWidth() const { return minWindowWidth_; }
    void SetMinWindowWidth(int value);

    DetailViewLayoutStates CurrentState() const { return currentState_; }
    int CurrentStateValue() const { return static_cast<int>(currentState_); }
    QVariant CurrentItem() const { return currentItem_; }
    bool IsNarrow() const { return currentState_ != DetailViewLayoutStates::DefaultState; }
    bool AutoMode() const { return minWindowWidth_ > 0; }

    QQuickItem* NavigateElement() const { return navigate_; }
    QQuickItem* ContentElement() const { return content_; }
    VisualStateGroup* LayoutStatesElement() const { return layout_; }

    Q_INVOKABLE void switchMode(bool narrow) { SwitchMode(narrow); }
    Q_INVOKABLE void backToNavigation() { BackToNavigation(); }
    Q_INVOKABLE void selectedIndex(int index) { SelectedIndex(index); }
    Q_INVOKABLE void goToNarrowNavigate() { GoToNarrowNavigate(); }
    void SwitchMode(bool narrow);
    void BackToNavigation();
    void SelectedIndex(int index);
    void GoToNarrowNavigate();

    Orvel::Utils::Event<DetailView, DetailItemSelectedEventArgs> ItemSelected;
    Orvel::Utils::Event<DetailView, DetailViewLayoutStateChangedEventArgs> DetailViewLayoutStateChanged;

signals:
    void navigateItemTemplateChanged();
    void detailContentTemplateChanged();
    void itemsSourceChanged();
    void minWindowWidthChanged();
    void detailViewLayoutStateChanged(int state);
    void itemSelected(const QVariant& item);

protected:
    void OnApplyTemplate() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    virtual void OnCurrentStateChanged(const QString& state);

    void GoToDefault();
    void GoToNarrowDatail();
    void GoToState(const QString& state);
    void NavigateTo(const QVariant& item);
    void KeepSelection();

private:
    void SetCurrentState(DetailViewLayoutStates state);
    ListViewBase* List() const;
    void OnNavigateFocus();

    QPointer<QQmlComponent> navigateItemTemplate_;
    QPointer<QQmlComponent> detailContentTemplate_;
    QVariant itemsSource_;
    QPointer<QAbstractItemModel> navigateModel_;
    VariantListModel* ownModel_ = nullptr;
    int minWindowWidth_ = 0;
    DetailViewLayoutStates currentState_ = DetailViewLayoutStates::DefaultState;
    QVariant currentItem_;
    QPointer<QQuickItem> navigate_;
    QPointer<QQuickItem> content_;
    QPointer<VisualStateGroup> layout_;
};

}  // namespace Orvel::UI::UWP::Controls
