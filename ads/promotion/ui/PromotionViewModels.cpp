/*
 * Turns promoted-app data into objects QML can show and keeps list, selection and store link in
 * step. CreationPromotionItem builds an item from one XML element, fixing its logo addresses,
 * theme and title at that moment; SetApplications takes over the finished items and refills the
 * model; SetSelectedItem moves the highlight through two hooks. ViewInStore is a coroutine that
 * may outlive its item, so it checks the item before raising the event. Titles fall back to one
 * shared text, loaded on first use.
 */
#include "ads/promotion/ui/PromotionViewModels.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTranslator>

#include <stdexcept>

#include "lib/utils/UIRules.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/ui/UITools.h"

namespace AppPromotion::UWP {

namespace Platform = Rivulo::Platform;

// Calls may repeat: the load is tried once, even if it fails, while the install is retried on
// later calls until an application object exists and accepts it.
void EnsurePromotionTexts() {
    static QTranslator* texts = [] {
        auto* translator = new QTranslator();  // lives for the process
        if (!translator->load(QStringLiteral(":/i18n/apppromotion_en.qm"))) {
            delete translator;
            return static_cast<QTranslator*>(nullptr);
        }
        Orvel::UI::ResourceLoader::AddTranslator(translator);
        return translator;
    }();
    static bool installed = false;
    if (texts != nullptr && !installed && QCoreApplication::instance() != nullptr) {
        installed = QCoreApplication::installTranslator(texts);
    }
}

QString OurApplicationsText() {
    EnsurePromotionTexts();
    // Fixed at the first call, so a translator added later does not change the title.
    static const QString text = Orvel::UI::ResourceLoader("AppPromotion.UWP/Resources").GetString("OurApplications/Text");
    return text;
}

AppDetailItem::AppDetailItem(AppItemData data, QUrl smallLogo, QUrl wideLogo, std::optional<PromotionDetailTheme> theme,
                             QObject* parent)
    : BindableBase(parent), data_(std::move(data)), smallLogo_(std::move(smallLogo)), wideLogo_(std::move(wideLogo)),
      theme_(std::move(theme)) {
    // Items are held by shared_ptr and may have no parent; without this the QML engine could claim
    // such an object and delete it a second time.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

QString AppDetailItem::RatingText() const {
    // The qualification is needed: the member of the same name hides the free function.
    return QString::fromStdString(AppPromotion::UWP::RatingText(data_.Rating, data_.MaxRating));
}

QString AppDetailItem::SupportedPlatformsText() const {
    using Orvel::UI::Helper::Types::SupportedPlatforms;
    return QString::fromStdString(
        Orvel::UI::Helper::Types::ConvertToSymbols(static_cast<SupportedPlatforms>(data_.SupportedPlatforms)));
}

// An empty string counts as a set title and is shown as it is; the fallback is for an unset one.
QString AppDetailItem::AppTitle() const { return appTitle_ ? *appTitle_ : OurApplicationsText(); }

void AppDetailItem::SetAutoFocusMode(AutoFocusMode mode) {
    if (mode != autoFocusMode_) {
        autoFocusMode_ = mode;
        OnPropertyChanged("AutoFocusMode");
    }
}

// Made on first use and then kept, since the property is CONSTANT and has to go on giving the same
// pointer.
Orvel::UI::RelayCommand* AppDetailItem::ViewInStoreCommand() {
    if (viewInStore_ == nullptr) {
        viewInStore_ = new Orvel::UI::RelayCommand(
            [this] {
                // A failure (a link that is no web address) shows nothing.
                Platform::FireAndForget(ViewInStore(), [](std::exception_ptr) {});
            },
            {}, this);
    }
    return viewInStore_;
}

Platform::Task<void> AppDetailItem::ViewInStore() {
    // Checked before the first suspension, so a bad link ends as the task's exception with nothing
    // opened.
    const std::optional<std::string> link = StoreLinkOf(data_);
    if (!link) {
        throw std::invalid_argument("the affiliate link is no valid web address");
    }
    // The item may be destroyed while the launch is awaited. What is needed afterwards goes into
    // locals here, and no member is touched until the lock shows that the item still exists.
    std::weak_ptr<bool> alive = alive_;
    const QString name = Name();
    if (auto launcher = Orvel::UI::UITools::UriLauncher()) {
        co_await launcher->LaunchUriAsync(QUrl(QString::fromStdString(*link)));
    }
    if (auto a = alive.lock(); a && *a) {
        ViewedInStore.Raise(*this, ApplicationItemEventArgs{name});
    }
}

// items_ may change only between the begin and end calls, which tell views to drop their rows and
// read them again. The raw pointers become guarded ones here; ownership stays with the view model.
void PromotionItemsModel::Reset(QList<QObject*> items) {
    beginResetModel();
    items_.clear();
    for (QObject* item : items) {
        items_.append(item);
    }
    endResetModel();
}

// Both roles give the same object. Another role, such as Qt::DisplayRole, or a row past the end
// gives an invalid QVariant; an item deleted since the last Reset gives a null pointer.
QVariant PromotionItemsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= items_.size()) {
        return {};
    }
    return role == Qt::UserRole + 1 || role == Qt::UserRole + 2 ? QVariant::fromValue(items_[index.row()].data()) : QVariant();
}

// The numbers must match those tested in data().
QHash<int, QByteArray> PromotionItemsModel::roleNames() const {
    return {{Qt::UserRole + 1, "modelData"}, {Qt::UserRole + 2, "item"}};
}

PromotionViewModelBase::PromotionViewModelBase(QObject* parent) : BindableBase(parent), model_(new PromotionItemsModel(this)) {
    smallFormat_ = QString::fromStdString(SmallLogoUrlFormat());
    wideFormat_ = QString::fromStdString(WideLogoUrlFormat());
}

PromotionViewModelBase::~PromotionViewModelBase() = default;

// The first hook still sees the old item through SelectedItem(), the second sees the new one, and
// bindings are told last. Selecting the current item again runs no hook.
void PromotionViewModelBase::SetSelectedItem(IPromotionItem* item) {
    if (item == selected_) {
        return;
    }
    OnSelectionItemChanging();
    selected_ = item;
    OnSelectionItemChanged();
    OnPropertyChanged("SelectedItem");
}

void PromotionViewModelBase::SetApplications(std::vector<std::shared_ptr<IPromotionItem>> items) {
    // Must come before applications_ is replaced: the assignment may destroy the selected item,
    // and the changing hook would then work on a dangling pointer.
    if (selected_ != nullptr) {
        SetSelectedItem(nullptr);
    }
    applications_ = std::move(items);
    QList<QObject*> objects;
    // An item that is no QObject gets no row, so a row number equals the position in applications_
    // only when nothing was left out.
    for (const auto& item : applications_) {
        if (auto* object = dynamic_cast<QObject*>(item.get())) {
            objects.append(object);
        }
    }
    model_->Reset(objects);
    OnPropertyChanged("Applications");
}

// Built anew at each read with the same filter as SetApplications, so positions match the model's
// rows.
QVariantList PromotionViewModelBase::ApplicationObjects() const {
    QVariantList list;
    for (const auto& item : applications_) {
        if (auto* object = dynamic_cast<QObject*>(item.get())) {
            list.append(QVariant::fromValue(object));
        }
    }
    return list;
}

QString PromotionViewModelBase::AppTitle() const { return appTitle_ ? *appTitle_ : OurApplicationsText(); }

void PromotionViewModelBase::SetAppTitle(const std::optional<QString>& value) { SetProperty(appTitle_, value, "AppTitle"); }

void PromotionViewModelBase::SetApplicationSmallLogoUrlFormat(const QString& value) {
    // An empty value keeps the format in force. Items made earlier keep their addresses, as the
    // format is read while an item is created.
    if (!value.isEmpty()) {
        smallFormat_ = value;
    }
}

void PromotionViewModelBase::SetApplicationWideLogoUrlFormat(const QString& value) {
    if (!value.isEmpty()) {
        wideFormat_ = value;
    }
}

std::optional<PromotionDetailTheme> PromotionDetailViewModel::Theme() const {
    // canConvert alone would also accept types that merely convert to a theme; comparing the meta
    // types admits the theme type itself. Empty ViewData gives nullopt.
    if (ViewData.canConvert<PromotionDetailTheme>() && ViewData.metaType() == QMetaType::fromType<PromotionDetailTheme>()) {
        return ViewData.value<PromotionDetailTheme>();
    }
    return std::nullopt;
}

std::shared_ptr<IPromotionItem> PromotionDetailViewModel::CreationPromotionItem(const pugi::xml_node& application) {
    std::optional<AppItemData> data = ReadAppItem(application);
    // An element that yields no data becomes a null pointer, which the caller has to expect.
    if (!data) {
        return nullptr;
    }
    const int scale = GetBestScale(DisplayScale);
    auto logo = [&](const QString& format) {
        return QUrl(QString::fromStdString(FormatLogoUrl(format.toStdString(), data->Name, scale)));
    };
    auto item = std::make_shared<AppDetailItem>(*data, logo(ApplicationSmallLogoUrlFormat()),
                                                logo(ApplicationWideLogoUrlFormat()), Theme());
    item->SetApplicationTitleVisibility(IsTitleVisible());
    // Only an explicit title is copied; otherwise the item's own stays unset and it finds the
    // shared text itself. A title set on the view model later does not reach this item.
    if (appTitleSet()) {
        item->SetAppTitle(AppTitle());
    }
    return item;
}

// Runs while SelectedItem() is still the old item; a null selection fails the cast and is skipped.
void PromotionDetailViewModel::OnSelectionItemChanging() {
    if (auto* item = dynamic_cast<AppDetailItem*>(SelectedItem())) {
        item->SetIsSelected(false);
    }
}

void PromotionDetailViewModel::OnSelectionItemChanged() {
    if (auto* item = dynamic_cast<AppDetailItem*>(SelectedItem())) {
        item->SetIsSelected(true);
    }
}

}  // namespace AppPromotion::UWP
