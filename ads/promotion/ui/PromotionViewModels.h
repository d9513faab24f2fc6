/*
 * Declares the path from an XML element to the popup's bindings: a view model creates items, takes
 * them over through SetApplications, and offers them both as a list model and as a plain list,
 * with one of them selected. The view model's vector shares ownership of the items, while the
 * selection and the model's rows only point at them. Logo formats, display scale, ViewData and
 * title are copied into an item when it is created, so they have to be set before that. Properties
 * marked CONSTANT send no change signal, so their values should be settled before QML binds to
 * them.
 */
#pragma once

// What the promotion popup binds to: the colour theme the app hands over (PromotionDetailTheme),
// one promoted app (AppDetailItem, read from one "Application" element by the rules of
// PromotionRules.h) and the list's view model (PromotionViewModelBase, PromotionDetailViewModel).
// Items notify through BindableBase; colours are QColors (QML's brushes).
//
// UI thread only (bound objects).

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

#include "ads/promotion/PromotionRules.h"
#include "lib/utils/Event.h"
#include "lib/utils/bindable/BindableBase.h"
#include "lib/utils/bindable/RelayCommand.h"
#include "platform/core/Task.h"

namespace AppPromotion::UWP {

// A value type: each item keeps its own copy, so changing a theme after items were created does
// not recolour them. It has no change signals; a new look takes a new theme.
struct PromotionDetailTheme {
    Q_GADGET
    Q_PROPERTY(int requestedTheme MEMBER RequestedTheme)
    Q_PROPERTY(double cornerRadius MEMBER CornerRadius)
    Q_PROPERTY(QColor progressRingColor MEMBER ProgressRingColor)
    Q_PROPERTY(QColor backgroundColor MEMBER BackgroundColor)
    Q_PROPERTY(QColor listBackgroundColor MEMBER ListBackgroundColor)
    Q_PROPERTY(QColor borderColor MEMBER BorderColor)
    Q_PROPERTY(QColor itemColor MEMBER ItemColor)
    Q_PROPERTY(QColor selectionColor MEMBER SelectionColor)
    Q_PROPERTY(QColor selectionTextColor MEMBER SelectionTextColor)
    Q_PROPERTY(QColor selectBackgroundColor MEMBER SelectBackgroundColor)
    Q_PROPERTY(QColor detailBackgroundColor MEMBER DetailBackgroundColor)
    Q_PROPERTY(QColor popupTitleColor MEMBER PopupTitleColor)
    Q_PROPERTY(QColor popupMobileTitleColor MEMBER PopupMobileTitleColor)
    Q_PROPERTY(QColor itemTitleColor MEMBER ItemTitleColor)
    Q_PROPERTY(QColor itemTypeColor MEMBER ItemTypeColor)
    Q_PROPERTY(QColor itemComingSoonColor MEMBER ItemComingSoonColor)
    Q_PROPERTY(QColor itemRatingColor MEMBER ItemRatingColor)
    Q_PROPERTY(QColor itemSupportColor MEMBER ItemSupportColor)
    Q_PROPERTY(QColor itemImageBorderColor MEMBER ItemImageBorderColor)
    Q_PROPERTY(QColor appTitleColor MEMBER AppTitleColor)
    Q_PROPERTY(QColor appPublisherColor MEMBER AppPublisherColor)
    Q_PROPERTY(QColor appRatingColor MEMBER AppRatingColor)
    Q_PROPERTY(QColor appBriefDescriptionColor MEMBER AppBriefDescriptionColor)
    Q_PROPERTY(QColor appSupportColor MEMBER AppSupportColor)
    Q_PROPERTY(QColor appDescriptionColor MEMBER AppDescriptionColor)
    Q_PROPERTY(QColor appDownloadForegroundColor MEMBER AppDownloadForegroundColor)
    Q_PROPERTY(QColor appDownloadBackgroundColor MEMBER AppDownloadBackgroundColor)
    Q_PROPERTY(QColor appComingSoonForegroundColor MEMBER AppComingSoonForegroundColor)
    Q_PROPERTY(QColor appComingSoonBackgroundColor MEMBER AppComingSoonBackgroundColor)
    Q_PROPERTY(QColor popupTitleColorBrush READ PopupTitleColorBrush)

public:
    int RequestedTheme = 0;  // Default 0, Light 1, Dark 2
    double CornerRadius = 0;
    // The hex values are QRgb, 0xAARRGGBB, and this QColor constructor ignores the alpha byte and
    // makes the colour opaque: 0xff0078d7 is red 0, green 120, blue 215. SelectBackgroundColor has
    // no initial value and so stays an invalid QColor until the app sets it.
    QColor ProgressRingColor{0xff0078d7}, BackgroundColor{Qt::white}, ListBackgroundColor{0xfff2f2f2},
        BorderColor{0xff808080}, ItemColor{Qt::black}, SelectionColor{0xff0078d7}, SelectionTextColor{Qt::white},
        SelectBackgroundColor, DetailBackgroundColor{Qt::white};
    QColor PopupTitleColor{Qt::black};
    QColor PopupMobileTitleColor{Qt::black}, ItemTitleColor{Qt::black}, ItemTypeColor{0xff606060},
        ItemComingSoonColor{0xffc05000}, ItemRatingColor{0xff0078d7}, ItemSupportColor{0xff606060},
        ItemImageBorderColor{0xffc0c0c0}, AppTitleColor{Qt::black}, AppPublisherColor{0xff0063b1},
        AppRatingColor{0xff0078d7}, AppBriefDescriptionColor{0xff606060}, AppSupportColor{0xff606060},
        AppDescriptionColor{Qt::black}, AppDownloadForegroundColor{Qt::white}, AppDownloadBackgroundColor{0xff0078d7},
        AppComingSoonForegroundColor{Qt::white}, AppComingSoonBackgroundColor{0xff808080};

    // Gives PopupTitleColor under a second property name; there is no separate value to keep in
    // step.
    QColor PopupTitleColorBrush() const { return PopupTitleColor; }
};

// Holds the name by value, copied before the launch was awaited.
struct ApplicationItemEventArgs {
    QString AppName;
};

// Values of the detail pane's focus behaviour.
enum class AutoFocusMode : int { Deactivate = 0, LoadedTime = 1 };

// Deliberately plain C++ and no QObject, so code that hands an item to QML has to cross-cast with
// dynamic_cast, and a class that should appear in the list must derive from QObject as well.
class IPromotionItem {
public:
    virtual ~IPromotionItem() = default;
    // Raised by the item with itself as sender; a handler can use the sender during the call, as
    // the item is known to exist then.
    Orvel::Utils::Event<IPromotionItem, ApplicationItemEventArgs> ViewedInStore;
    virtual QString Name() const = 0;
    virtual QString PackageFamilyNumber() const = 0;
};

// BindableBase stands first because moc requires the QObject base to lead under multiple
// inheritance. What comes from data_ and the logo addresses is fixed at construction, hence the
// CONSTANT properties; selection, title, title visibility and focus mode can change and notify.
class AppDetailItem : public Orvel::UI::BindableBase, public IPromotionItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString name READ Name CONSTANT)
    Q_PROPERTY(QString appType READ AppType CONSTANT)
    Q_PROPERTY(QString briefDescription READ BriefDescription CONSTANT)
    Q_PROPERTY(QString publisher READ Publisher CONSTANT)
    Q_PROPERTY(QString description READ Description CONSTANT)
    Q_PROPERTY(QString ratingText READ RatingText CONSTANT)
    Q_PROPERTY(QString supportedPlatformsText READ SupportedPlatformsText CONSTANT)
    Q_PROPERTY(QColor backgroundColorBrush READ BackgroundColorBrush CONSTANT)
    Q_PROPERTY(QUrl smallLogoImageUri READ SmallLogoImageUri CONSTANT)
    Q_PROPERTY(QUrl wideLogoImageUri READ WideLogoImageUri CONSTANT)
    Q_PROPERTY(bool isSymbolImage READ IsSymbolImage CONSTANT)
    Q_PROPERTY(QString symbolImageText READ SymbolImageText CONSTANT)
    Q_PROPERTY(QColor symbolImageColorBrush READ SymbolImageColorBrush CONSTANT)
    Q_PROPERTY(bool isComingSoon READ IsComingSoon CONSTANT)
    Q_PROPERTY(bool isStoreButton READ IsStoreButton CONSTANT)
    Q_PROPERTY(bool isSelected READ IsSelected WRITE SetIsSelected NOTIFY isSelectedChanged)
    Q_PROPERTY(QString appTitle READ AppTitle WRITE SetAppTitle NOTIFY appTitleChanged)
    Q_PROPERTY(bool applicationTitleVisibility READ ApplicationTitleVisibility WRITE SetApplicationTitleVisibility NOTIFY applicationTitleVisibilityChanged)
    Q_PROPERTY(int autoFocusMode READ AutoFocusModeValue NOTIFY autoFocusModeChanged)
    Q_PROPERTY(QVariant theme READ ThemeValue NOTIFY themeChanged)
    Q_PROPERTY(QObject* viewInStoreCommand READ ViewInStoreCommand CONSTANT)

public:
    // Arguments are taken by value and moved into the members. Without a theme the item is still
    // valid, and its theme property is then an invalid QVariant.
    AppDetailItem(AppItemData data, QUrl smallLogo, QUrl wideLogo, std::optional<PromotionDetailTheme> theme,
                  QObject* parent = nullptr);

    const AppItemData& Data() const { return data_; }
    // data_ holds UTF-8 std::string texts; this getter and its neighbours convert them at each
    // read.
    QString Name() const override { return QString::fromStdString(data_.Name); }
    QString PackageFamilyNumber() const override { return QString::fromStdString(data_.PackageFamilyNumber); }
    QString AppType() const { return QString::fromStdString(data_.AppType); }
    QString BriefDescription() const { return QString::fromStdString(data_.BriefDescription); }
    QString Publisher() const { return QString::fromStdString(data_.Publisher); }
    QString Description() const { return QString::fromStdString(data_.Description); }
    QString RatingText() const;
    QString SupportedPlatformsText() const;
    // fromRgba keeps the alpha byte, unlike QColor's QRgb constructor: 0x80ff0000 gives red at
    // alpha 128, about half transparent.
    QColor BackgroundColorBrush() const { return QColor::fromRgba(data_.BackgroundColor); }
    QUrl SmallLogoImageUri() const { return smallLogo_; }
    QUrl WideLogoImageUri() const { return wideLogo_; }
    // Zero stands for no symbol, so this has to be asked before SymbolImageText is put to use.
    bool IsSymbolImage() const { return data_.SymbolImage != 0; }
    QString SymbolImageText() const { return QString::fromStdString(AppPromotion::UWP::SymbolText(data_.SymbolImage)); }
    QColor SymbolImageColorBrush() const { return QColor::fromRgba(data_.SymbolImageColor); }
    bool IsComingSoon() const { return data_.IsComingSoon; }
    bool IsStoreButton() const { return IsStoreButtonVisible(data_); }
    bool IsSelected() const { return isSelected_; }
    // The view model's selection hooks call this. The flag is only the highlight: writing it
    // directly, as QML can, leaves the view model's SelectedItem unchanged.
    void SetIsSelected(bool value) { SetProperty(isSelected_, value, "IsSelected"); }
    QString AppTitle() const;
    // Takes a plain QString, so once a title is set there is no way back to the shared text for
    // this item.
    void SetAppTitle(const QString& value) { SetProperty(appTitle_, value, "AppTitle"); }
    bool ApplicationTitleVisibility() const { return titleVisible_; }
    void SetApplicationTitleVisibility(bool visible) { SetProperty(titleVisible_, visible, "ApplicationTitleVisibility"); }
    AutoFocusMode GetAutoFocusMode() const { return autoFocusMode_; }
    // Gives QML the enum as a plain number, since AutoFocusMode is not registered with the
    // meta-object system here.
    int AutoFocusModeValue() const { return static_cast<int>(autoFocusMode_); }
    void SetAutoFocusMode(AutoFocusMode mode);
    const std::optional<PromotionDetailTheme>& Theme() const { return theme_; }
    QVariant ThemeValue() const { return theme_ ? QVariant::fromValue(*theme_) : QVariant(); }
    Orvel::UI::RelayCommand* ViewInStoreCommand();

    // Opens the store page or the affiliate link, then raises ViewedInStore; fails (before raising)
    // for an affiliate link that is no http(s) address.
    Rivulo::Platform::Task<void> ViewInStore();
    // Announces the theme as changed although theme_ keeps its value, so that bindings read it and
    // apply the colours again.
    void RedrawItem() { OnPropertyChanged("Theme"); }

signals:
    // Each signal below is the lower-case-first form of a name passed to SetProperty or
    // OnPropertyChanged, plus "Changed": "IsSelected" goes with isSelectedChanged. Rename both
    // together.
    void isSelectedChanged();
    void appTitleChanged();
    void applicationTitleVisibilityChanged();
    void autoFocusModeChanged();
    void themeChanged();

private:
    AppItemData data_;
    QUrl smallLogo_;
    QUrl wideLogo_;
    // The item's own copy, taken at construction; no setter replaces it.
    std::optional<PromotionDetailTheme> theme_;
    bool isSelected_ = false;
    // Unset means AppTitle() gives the shared text, which differs from a title set to an empty
    // string.
    std::optional<QString> appTitle_;
    bool titleVisible_ = true;
    AutoFocusMode autoFocusMode_ = AutoFocusMode::Deactivate;
    // Null until ViewInStoreCommand is first called. The command's callback captures this item, so
    // it must not be run after the item is gone.
    Orvel::UI::RelayCommand* viewInStore_ = nullptr;
    // A sign of life for ViewInStore, which keeps only a weak copy across its wait. When the item
    // is destroyed this owner goes with it, and the weak copy can no longer be locked.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The applications as one lasting list model (roles "modelData" and "item": the item object), reset
// when the list changes; views keep the same model object throughout.
class PromotionItemsModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;
    // Replaces the whole content and takes no ownership; whoever calls it keeps the objects alive.
    void Reset(QList<QObject*> items);
    // A flat list: a valid parent is a row, and rows have no children, so the answer for it must
    // be 0.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : items_.size(); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // Guarded pointers: if an item is destroyed before the next Reset, its entry turns null but
    // its row remains. This covers the moment in SetApplications when the old items are released
    // and the model still lists them.
    QList<QPointer<QObject>> items_;
};

// The English texts of "AppPromotion.UWP/Resources" (loaded once, for C++ and qsTranslate).
void EnsurePromotionTexts();
// The title text of the resource map (looked up once).
QString OurApplicationsText();

// Holds what does not depend on the kind of item. A derived class supplies CreationPromotionItem
// and may override the two selection hooks, which do nothing here.
class PromotionViewModelBase : public Orvel::UI::BindableBase {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* selectedItem READ SelectedItemObject NOTIFY selectedItemChanged)
    Q_PROPERTY(QVariantList applications READ ApplicationObjects NOTIFY applicationsChanged)
    Q_PROPERTY(QObject* applicationsModel READ ApplicationsModel CONSTANT)
    Q_PROPERTY(bool isLoading READ IsLoading WRITE SetIsLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString appTitle READ AppTitle WRITE SetAppTitle NOTIFY appTitleChanged)
    Q_PROPERTY(bool isTitleVisible READ IsTitleVisible CONSTANT)
    Q_PROPERTY(bool isTitleAllSmallCaps READ IsTitleAllSmallCaps CONSTANT)

public:
    explicit PromotionViewModelBase(QObject* parent = nullptr);
    ~PromotionViewModelBase() override;

    IPromotionItem* SelectedItem() const { return selected_; }
    // Accepts null to clear the selection. Whether the item belongs to Applications() is not
    // checked; one that does not must be kept alive by the caller for as long as it is selected.
    void SetSelectedItem(IPromotionItem* item);
    // A cross-cast, since IPromotionItem is unrelated to QObject; it gives null when nothing is
    // selected.
    QObject* SelectedItemObject() const { return dynamic_cast<QObject*>(selected_); }
    const std::vector<std::shared_ptr<IPromotionItem>>& Applications() const { return applications_; }
    // Clears the selection even if the selected item is in the new list as well, so a caller that
    // wants to keep it has to select it again afterwards.
    void SetApplications(std::vector<std::shared_ptr<IPromotionItem>> items);
    QVariantList ApplicationObjects() const;
    // The same pointer for the view model's whole life; new contents arrive as a model reset.
    QObject* ApplicationsModel() const { return model_; }
    bool IsLoading() const { return isLoading_; }
    void SetIsLoading(bool value) { SetProperty(isLoading_, value, "IsLoading"); }
    QString AppTitle() const;
    void SetAppTitle(const std::optional<QString>& value);
    // Serves the QString property. The explicit optional picks the other overload; passing value
    // as it is would choose this one again and recurse without end.
    void SetAppTitle(const QString& value) { SetAppTitle(std::optional<QString>(value)); }
    // Tells a title that was set from the fallback, which AppTitle() alone cannot show.
    bool appTitleSet() const { return appTitle_.has_value(); }

    QString LaunchUriTargetApplication;
    // Untyped here; PromotionDetailViewModel takes its theme from it, and only when it holds
    // exactly a PromotionDetailTheme.
    QVariant ViewData;
    bool IsExactSize = true;
    QSizeF DefaultCommonSize{670, 500};
    // A plain field without a signal, read through a CONSTANT property: a change after QML has
    // bound to it goes unnoticed.
    bool IsTitleVisibleValue = true;
    bool IsTitleAllSmallCapsValue = false;
    bool IsTitleVisible() const { return IsTitleVisibleValue; }
    bool IsTitleAllSmallCaps() const { return IsTitleAllSmallCapsValue; }
    QString ApplicationSmallLogoUrlFormat() const { return smallFormat_; }
    void SetApplicationSmallLogoUrlFormat(const QString& value);
    QString ApplicationWideLogoUrlFormat() const { return wideFormat_; }
    void SetApplicationWideLogoUrlFormat(const QString& value);
    // The display scale the logos are chosen for (percent).
    int DisplayScale = 100;

    // Returns an item that is not yet in the list, or a null pointer if the element cannot be
    // used; it gets a row only through SetApplications.
    virtual std::shared_ptr<IPromotionItem> CreationPromotionItem(const pugi::xml_node& application) = 0;

signals:
    void selectedItemChanged();
    void applicationsChanged();
    void isLoadingChanged();
    void appTitleChanged();

protected:
    // Called after selected_ holds the new item, which may be null, and before selectedItem is
    // announced.
    virtual void OnSelectionItemChanged() {}
    // Called while selected_ is still the old item, the last chance to undo its highlight.
    virtual void OnSelectionItemChanging() {}

private:
    // Not an owner. It stays valid because SetApplications clears it before letting go of the
    // items it may point to.
    IPromotionItem* selected_ = nullptr;
    // Owns the items together with any other shared_ptr holders; replacing the vector may destroy
    // the old ones at once.
    std::vector<std::shared_ptr<IPromotionItem>> applications_;
    PromotionItemsModel* model_ = nullptr;
    bool isLoading_ = false;
    std::optional<QString> appTitle_;
    QString smallFormat_;
    QString wideFormat_;
};

// Adds the theme and the narrow layout flag, builds AppDetailItem objects and keeps their
// IsSelected flag in line with the selection, so that at most the selected item is lit by it.
class PromotionDetailViewModel : public PromotionViewModelBase {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isNarrow READ IsNarrow WRITE SetIsNarrow NOTIFY isNarrowChanged)
    Q_PROPERTY(QVariant theme READ ThemeValue CONSTANT)

public:
    using PromotionViewModelBase::PromotionViewModelBase;

    bool IsNarrow() const { return isNarrow_; }
    void SetIsNarrow(bool value) { SetProperty(isNarrow_, value, "IsNarrow"); }
    std::optional<PromotionDetailTheme> Theme() const;
    // Hands QML whatever ViewData holds, without the type check of Theme(), so a value of another
    // type passes through here while Theme() gives nullopt.
    QVariant ThemeValue() const { return ViewData; }

    std::shared_ptr<IPromotionItem> CreationPromotionItem(const pugi::xml_node& application) override;
    // The qualified name reaches the free function; unqualified, the call would find this member
    // and recurse.
    static int GetBestScale(int scale) { return AppPromotion::UWP::GetBestScale(scale); }

signals:
    void isNarrowChanged();

protected:
    // This and the next override work as a pair: one clears the flag on the old item, the other
    // sets it on the new one. Dropping the first would leave two items highlighted.
    void OnSelectionItemChanging() override;
    void OnSelectionItemChanged() override;

private:
    bool isNarrow_ = false;
};

}  // namespace AppPromotion::UWP

// Lets the theme travel inside a QVariant, as ViewData and the theme properties need. It stands
// outside the namespace, with the full name, because the macro specialises a Qt template.
Q_DECLARE_METATYPE(AppPromotion::UWP::PromotionDetailTheme)
