/*
 * Fills the about texts once in the constructor, then answers the view from the settings manager
 * and the theme manager on demand. Change events of both managers travel through OnUi, which
 * brings them to the UI thread and drops them when the view model is gone. The theme handler can
 * switch the host backdrop option off and announce that on the settings manager, whose subscribers
 * here then refresh the background colors. Links and tile changes run as detached tasks whose
 * exceptions end in OnError under the name of the operation.
 */
#include "app/ViewModels/SettingsFlyoutsViewModel.h"

#include <QDate>
#include <QLocale>
#include <QTranslator>
#include <QUrl>

#include <sstream>
#include <stdexcept>

#include "app/Model/SettingsManager.h"
#include "app/ViewModels/rules/PanelRules.h"
#include "app/shell/BrandLoader.h"
#include "app/shell/theme/ThemeManager.h"
#include "lib/utils/uwp/Helper.h"
#include "platform/core/PackageVersion.h"

namespace Rivulo::ViewModels {

namespace {

// A lookup that throws becomes an empty string, so one failing brand key cannot make the whole
// constructor fail.
QString BrandText(const BrandLoader& brand, const char* key) {
    try {
        return QString::fromStdString(brand.GetString(key));
    } catch (const std::exception&) {
        return {};
    }
}

// Runs the handler on the UI thread while the view model lives (raises may come from elsewhere).
template <typename Handler>
void OnUi(const UiLink& link, std::string name, Handler handler) {
    // On the right thread the handler runs at once and is finished before the raising call
    // returns; from elsewhere it is posted and runs later.
    if (link.IsCurrent()) {
        if (auto* self = static_cast<SettingsFlyoutsViewModel*>(link.Get())) {
            handler(*self, name);
        }
        return;
    }
    // The name travels inside the closure because the event arguments it came from may no longer
    // exist when the post runs. The link is asked again there, since the view model can be
    // destroyed between posting and running.
    link.Post([link, name = std::move(name), handler] {
        if (auto* self = static_cast<SettingsFlyoutsViewModel*>(link.Get())) {
            handler(*self, name);
        }
    });
}

}  // namespace

SettingsFlyoutsViewModel::SettingsFlyoutsViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)) {
    version_ = QString::fromStdString(Rules::VersionText(Platform::CurrentPackageVersion()));
    // Needed only during construction: the five texts are converted to QString members, so nothing
    // refers to the loader afterwards.
    const BrandLoader brand;
    supportEmail_ = BrandText(brand, "SupportEmail");
    twitterName_ = BrandText(brand, "TwitterName");
    twitterUrl_ = BrandText(brand, "TwitterURL");
    twitterSendMessageUrl_ = BrandText(brand, "TwitterSendMessageUrl");
    facebookUrl_ = BrandText(brand, "FacebookURL");

    // The handlers hold this link rather than the object itself, so an event that arrives late
    // finds null instead of a destroyed view model.
    const UiLink link = Link();
    if (Model::SettingsManager* settings = Services().Settings) {
        Subscribe(settings->PropertyChanged, [link](Orvel::Utils::SettingsOption&, const Orvel::Utils::PropertyChangedEventArgs& args) {
            OnUi(link, args.PropertyName, [](SettingsFlyoutsViewModel& self, const std::string& name) { self.OnSettingsChanged(name); });
        });
    }
    if (Model::ThemeManager* theme = Model::ThemeManager::Current()) {
        Subscribe(theme->PropertyChanged, [link](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs& args) {
            OnUi(link, args.PropertyName,
                 [](SettingsFlyoutsViewModel& self, const std::string& name) { self.OnThemeManagerPropertyChanged(name); });
        });
    }
}

// The subscriptions go before anything of this object does.
SettingsFlyoutsViewModel::~SettingsFlyoutsViewModel() { UnsubscribeAll(); }

// A fixed date in the default locale's short form behind one leading space; US English gives "
// 4/12/13".
QString SettingsFlyoutsViewModel::LastModificationDate() const {
    return QStringLiteral(" ") + QLocale().toString(QDate(2013, 4, 12), QLocale::ShortFormat);
}

// The platform offers no host backdrop.
bool SettingsFlyoutsViewModel::IsHostBackDropVisible() const { return false; }

void SettingsFlyoutsViewModel::OnSettingsChanged(const std::string& name) {
    // The event comes for other options too; only this one affects the background colors.
    if (name == "IsHostBackDropEnabled") {
        if (Model::ThemeManager* theme = Model::ThemeManager::Current()) {
            theme->InvalidateBackgroundColors();
        }
    }
}

void SettingsFlyoutsViewModel::OnThemeManagerPropertyChanged(const std::string& name) {
    if (name != "IsPhotoBackground") {
        return;
    }
    Model::ThemeManager* theme = Model::ThemeManager::Current();
    // A photo background and the host backdrop exclude each other: when a photo becomes active the
    // option is turned off. Turning the photo off again does not restore it.
    if (SettingsManager().IsHostBackDropEnabled() && theme != nullptr && theme->IsPhotoBackground()) {
        SettingsManager().SetIsHostBackDropEnabled(false);
        // Announced on the settings manager and not on this object, so that followers of the
        // option hear of it, OnSettingsChanged among them. The value is stored first, because they
        // may read it back.
        SettingsManager().OnPropertyChanged("IsHostBackDropEnabled");
    }
    OnPropertyChanged("IsHostBackDropVisible");
}

bool SettingsFlyoutsViewModel::IsGamepadControllerEnabled() const {
    return SettingsManager().IsGamepadControllerEnabled();  // false off an Xbox
}

void SettingsFlyoutsViewModel::SetIsGamepadControllerEnabled(bool value) {
    // Off an Xbox the call changes nothing, and setting the present value does not bring up the
    // restart hint.
    if (!Orvel::Utils::UWP::Helper::IsXBox() || value == IsGamepadControllerEnabled()) {
        return;
    }
    SettingsManager().SetIsGamepadControllerEnabled(value);
    SetShowGamepadRestartMessage(true);
    OnPropertyChanged("IsGamepadControllerEnabled");
}

QString SettingsFlyoutsViewModel::GetBackgroundSelectedBorderThickness(int n) const {
    return QString::fromLatin1(Rules::BackgroundSelectedBorderThickness(n, SettingsManager().Background()));
}

QString SettingsFlyoutsViewModel::GetBackgroundBorderThickness(int n) const {
    return QString::fromLatin1(Rules::BackgroundBorderThickness(n, SettingsManager().Background()));
}

void SettingsFlyoutsViewModel::SetBackground(int index) {
    // Without a theme manager no background is set, but the frames are still announced and the
    // view rereads the stored choice.
    if (Model::ThemeManager* theme = Model::ThemeManager::Current()) {
        theme->SetBackground(index, true);
    }
    UpdateBackgroundSelection();
}

void SettingsFlyoutsViewModel::UpdateBackgroundSelection() {
    // Moving the selection from 1 to 4 concerns the frames of both thumbnails, and the earlier
    // index is not known here, so both series are announced for all six. A further thumbnail needs
    // its two names here besides its properties and signals.
    static const char* const names[] = {"BackgroundSelectedBorder0", "BackgroundSelectedBorder1", "BackgroundSelectedBorder2",
                                        "BackgroundSelectedBorder3", "BackgroundSelectedBorder4", "BackgroundSelectedBorder5",
                                        "BackgroundBorder0",         "BackgroundBorder1",         "BackgroundBorder2",
                                        "BackgroundBorder3",         "BackgroundBorder4",         "BackgroundBorder5"};
    for (const char* name : names) {
        OnPropertyChanged(name);
    }
}

// ---- Links ----------------------------------------------------------------------------------------

void SettingsFlyoutsViewModel::Launch(const QString& address, const char* operation) {
    const UiLink link = Link();
    const std::string name(operation);
    // The lambda captures nothing on purpose: it is gone once Launch returns, while its coroutine
    // may still be waiting. Launcher and address are by-value parameters, which the coroutine
    // keeps in its own frame.
    auto launch = [](std::shared_ptr<Orvel::UI::IUriLauncher> launcher, QUrl uri) -> Platform::Task<void> {
        if (!launcher) {
            throw std::runtime_error("no launcher");
        }
        // The address was parsed in strict mode, so malformed text is not repaired but ends here
        // as an error. The exception leaves through the task and reaches the callback below, not
        // the caller of Launch.
        if (!uri.isValid() || uri.isEmpty()) {
            throw std::invalid_argument("Invalid URI: " + uri.toString().toStdString());
        }
        static_cast<void>(co_await launcher->LaunchUriAsync(std::move(uri)));
    };
    Platform::FireAndForget(launch(Services().Launcher, QUrl(address, QUrl::StrictMode)), [link, name](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, name);
        }
    });
}

void SettingsFlyoutsViewModel::MailSupport() { Launch(QStringLiteral("mailto:") + supportEmail_, "MailSupport"); }
void SettingsFlyoutsViewModel::OnTwitterFollow() { Launch(twitterUrl_, "OnTwitterFollow"); }
void SettingsFlyoutsViewModel::OnFacebookFollow() { Launch(facebookUrl_, "OnFacebookFollow"); }

// ---- Language and search --------------------------------------------------------------------------

std::optional<QString> SettingsFlyoutsViewModel::RestartTextFor(const QString& tag) {
    // "pt-BR" becomes "pt_BR" and is looked up as rivulo_pt_br.qm, then as rivulo_pt.qm. A tag
    // without a region, such as "de", yields the same name twice, and an empty tag yields none.
    QString language = tag;
    language.replace(QLatin1Char('-'), QLatin1Char('_'));
    // Never installed in the application, so the running interface keeps its language while this
    // one text is read.
    QTranslator translator;
    for (const QString& name : {language, language.section(QLatin1Char('_'), 0, 0)}) {
        if (!name.isEmpty() && translator.load(QStringLiteral(":/i18n/rivulo_") + name.toLower() + QStringLiteral(".qm"))) {
            return translator.translate("Resources", "RestartApplication");
        }
    }
    return std::nullopt;
}

void SettingsFlyoutsViewModel::ChangeLanguage(const QString& tag) {
    const std::string value = tag.toStdString();
    if (value == SettingsManager().Language()) {
        return;
    }
    SettingsManager().SetLanguage(value);
    SetShowRestartMessage(true);
    // Without texts in the chosen language the hint is still shown, with the message it had
    // before.
    if (auto text = RestartTextFor(tag)) {
        SetRestartMessage(*text);
    }
}

void SettingsFlyoutsViewModel::ChangeSearch(const QString& pattern) {
    const std::string value = pattern.toStdString();
    if (value != SettingsManager().SearchEngineUrl()) {
        SettingsManager().SetSearchEngineUrl(value);
    }
}

// ---- Transparent tile (state only) ----------------------------------------------------------------

std::vector<std::string> SettingsFlyoutsViewModel::PinnedTiles() const {
    std::vector<std::string> ids;
    std::istringstream lines(SettingsManager().GetOption(std::string(), PinnedTilesKey));
    // The stored text "a\nb\n" gives the ids a and b; empty lines are skipped.
    for (std::string id; std::getline(lines, id);) {
        if (!id.empty()) {
            ids.push_back(id);
        }
    }
    return ids;
}

void SettingsFlyoutsViewModel::SetPinnedTiles(const std::vector<std::string>& ids) {
    std::string text;
    // The line break ends an id, so an id must not contain one itself.
    for (const auto& id : ids) {
        text += id + "\n";
    }
    SettingsManager().SetOption(text, PinnedTilesKey);
}

bool SettingsFlyoutsViewModel::IsTransparentTileEnabled() const {
    // Read from the settings on each call; no second copy of the state exists that could differ
    // from the list.
    const auto ids = PinnedTiles();
    return std::find(ids.begin(), ids.end(), SecondaryTileId) != ids.end();
}

void SettingsFlyoutsViewModel::ToggleTransparentTile(bool on) {
    const UiLink link = Link();
    const std::string name = on ? "AddTransparentTile" : "RemoveTransparentTile";
    // Neither task awaits anything, so once started it runs through to its end. An exception from
    // the settings goes to OnError under the operation's name.
    Platform::FireAndForget(on ? AddTransparentTile() : RemoveTransparentTile(), [link, name](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, name);
        }
    });
    // Raised after a failure as well, so a bound switch returns to what is really stored.
    OnPropertyChanged("IsTransparentTileEnabled");
}

Platform::Task<void> SettingsFlyoutsViewModel::AddTransparentTile() {
    // Keeps the id from being listed twice when the tile is already pinned.
    if (!IsTransparentTileEnabled()) {
        auto ids = PinnedTiles();
        ids.emplace_back(SecondaryTileId);
        SetPinnedTiles(ids);
    }
    co_return;
}

Platform::Task<void> SettingsFlyoutsViewModel::RemoveTransparentTile() {
    auto ids = PinnedTiles();
    // Moves the ids to keep to the front and returns their new end: a, transparent.tile, b becomes
    // a, b with one leftover to erase. Repeated entries go together, and a list without the id is
    // not written again.
    const auto end = std::remove(ids.begin(), ids.end(), std::string(SecondaryTileId));
    if (end != ids.end()) {
        ids.erase(end, ids.end());
        SetPinnedTiles(ids);
    }
    co_return;
}

}  // namespace Rivulo::ViewModels
