/*
 * Applies one theme at a time and derives from it, the background kind and the backdrop option the
 * colours that pages bind. Init chooses a theme from the list and hands it to SetTheme, which
 * swaps the current theme, stores its name, brings in a background and then announces the change.
 * A decoded picture takes a second path: Decoded gives it a fresh address, SetBackgroundImage puts
 * its pixels in a mutex-guarded store, and the image provider answers QML's requests from there by
 * id.
 */
#include "app/shell/theme/ThemeManager.h"

#include <QQmlEngine>
#include <QQuickImageProvider>

#include <mutex>

#include "app/Model/SettingsManager.h"
#include "platform/core/Log.h"

namespace Rivulo::Model {

namespace {

const Platform::Logger kLog("theme");

// Not owned: the destructor clears it when the registered manager goes away.
ThemeManager* gCurrent = nullptr;

// The decoded picture shown now, for the image provider's loader threads.
class PictureStore {
public:
    static PictureStore& Instance() {
        static PictureStore* store = new PictureStore();  // lives for the process
        return *store;
    }
    // Only one picture is kept, so each call drops the one before it. Id and pixels change under
    // one lock, so a loader thread cannot pair the new id with the old picture.
    void Set(const QString& id, QImage image) {
        std::lock_guard lock(mutex_);
        id_ = id;
        image_ = std::move(image);
    }
    // A request for a replaced id gets a null image instead of the newer picture under the old
    // address.
    QImage Get(const QString& id) {
        std::lock_guard lock(mutex_);
        return id == id_ ? image_ : QImage();
    }

private:
    std::mutex mutex_;
    QString id_;
    QImage image_;
};

class BackgroundImageProvider : public QQuickImageProvider {
public:
    BackgroundImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        QImage image = PictureStore::Instance().Get(id);
        // Reports the size before scaling, as Qt expects the original size here.
        if (size != nullptr) {
            *size = image.size();
        }
        // Fits the picture inside the requested box without distortion: 4000x2000 asked for at
        // 1000x1000 comes back as 1000x500.
        if (!image.isNull() && requestedSize.isValid() && requestedSize != image.size()) {
            return image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        return image;
    }
};

}  // namespace

// The initial theme object belongs to no list. It keeps theme_ non-null for the colour getters,
// which dereference it unchecked, and since no listed theme equals it, the first SetTheme is never
// taken for a repeat.
ThemeManager::ThemeManager(Model::SettingsManager* settings, QObject* parent)
    : BindableBase(parent),
      settings_(settings),
      lifetime_(std::make_shared<Lifetime>()),
      theme_(std::make_shared<Theme>()),
      patterns_{QStringLiteral("qrc:/Assets/Back1Black.png"), QStringLiteral("qrc:/Assets/Back1White.png"),
                QStringLiteral("qrc:/Assets/Back2Black.png"), QStringLiteral("qrc:/Assets/Back2White.png"),
                QStringLiteral("qrc:/Assets/Back3Black.png"), QStringLiteral("qrc:/Assets/Back3White.png")} {
    // Keeps the QML engine from deleting the manager, whose lifetime is decided in C++.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

ThemeManager::~ThemeManager() {
    lifetime_->Alive = false;
    // A manager that is not the registered one must leave the registration alone.
    if (gCurrent == this) {
        gCurrent = nullptr;
    }
}

ThemeManager* ThemeManager::Current() {
    return gCurrent;
}

void ThemeManager::SetCurrent(ThemeManager* manager) {
    gCurrent = manager;
}

ThemeManager* ThemeManager::create(QQmlEngine* engine, QJSEngine*) {
    if (engine != nullptr) {
        RegisterImageProvider(*engine);
    }
    if (gCurrent == nullptr) {
        // No app object (a view shown on its own): a manager without options, kept for the process.
        static ThemeManager* standalone = new ThemeManager(nullptr);
        return standalone;
    }
    return gCurrent;
}

void ThemeManager::RegisterImageProvider(QQmlEngine& engine) {
    // An engine takes ownership of its provider, so one is created only when the engine has none
    // under this id.
    if (engine.imageProvider(QString::fromLatin1(ImageProviderId)) == nullptr) {
        engine.addImageProvider(QString::fromLatin1(ImageProviderId), new BackgroundImageProvider());
    }
}

void ThemeManager::Init(bool filterByApplicationTheme) {
    if (settings_ == nullptr) {
        return;
    }
    QString stored = QString::fromStdString(settings_->CurrentTheme().value_or(std::string()));
    if (filterByApplicationTheme) {
        const bool light = Common::ApplicationTheme::Instance().IsLight();
        std::vector<std::shared_ptr<Theme>> kept;
        for (auto& theme : Theme::DefaultThemes()) {
            // SystemTheme stays whatever the scheme, because it follows the desktop; with a light
            // desktop the other dark themes are dropped.
            if (dynamic_cast<Common::SystemTheme*>(theme.get()) != nullptr || theme->IsLight() == light) {
                kept.push_back(std::move(theme));
            }
        }
        SetThemes(std::move(kept));
    }
    const auto& themes = Themes();
    std::shared_ptr<Theme> chosen;
    for (const auto& theme : themes) {
        if (theme->Name() == stored) {
            chosen = theme;
            break;
        }
    }
    // A stored name that matches no listed theme, for example one just filtered out, falls back to
    // the first of the list.
    if (!chosen && !themes.empty()) {
        chosen = themes.front();
    }
    Platform::FireAndForget(SetTheme(chosen));
}

const std::vector<std::shared_ptr<Common::Theme>>& ThemeManager::Themes() {
    if (!themes_) {
        themes_ = Theme::DefaultThemes();
    }
    return *themes_;
}

void ThemeManager::SetThemes(std::vector<std::shared_ptr<Theme>> themes) {
    // Themes are compared by pointer, so a newly built list counts as a change even when its names
    // are the same.
    if (themes_ && *themes_ == themes) {
        return;
    }
    themes_ = std::move(themes);
    OnPropertyChanged("Themes");
}

// The list carries plain pointers; ownership stays with the shared pointers held here.
QList<QObject*> ThemeManager::ThemesForQml() {
    QList<QObject*> list;
    for (const auto& theme : Themes()) {
        list.push_back(theme.get());
    }
    return list;
}

// QML hands over a raw pointer, so the owning shared pointer is looked up in the list. An object
// that is not listed is ignored.
void ThemeManager::SetThemeObject(Theme* theme) {
    if (theme == nullptr) {
        return;
    }
    for (const auto& candidate : Themes()) {
        if (candidate.get() == theme) {
            Platform::FireAndForget(SetTheme(candidate));
            return;
        }
    }
}

Platform::Task<void> ThemeManager::SetTheme(std::shared_ptr<Theme> theme) {
    if (!theme || theme == theme_) {
        co_return;
    }
    // The manager may be destroyed while the background is awaited. This weak reference lives in
    // the coroutine's frame, so it can be checked afterwards without touching the manager.
    std::weak_ptr<Lifetime> alive = lifetime_;
    std::shared_ptr<Theme> previous = theme_;
    theme_ = theme;
    if (previous) {
        previous->SetIsActive(false);
        // Without this, a desktop scheme change would still reach the manager through a theme no
        // longer in use.
        QObject::disconnect(previous.get(), &Theme::colorsChanged, this, nullptr);
    }
    // A theme that follows the desktop changes its colours, and the derived ones with them.
    QObject::connect(theme.get(), &Theme::colorsChanged, this, &ThemeManager::InvalidateBackgroundColors);
    try {
        if (settings_ != nullptr) {
            settings_->SetCurrentTheme(theme->Name().toStdString());
        }
        theme->SetIsActive(true);
    } catch (const std::exception& error) {
        kLog.Write("theme {} could not be stored: {}", theme->Name().toStdString(), error.what());
        co_return;
    }
    try {
        // A theme with a visible backgrounds block gets the user's stored background back, marked
        // as not user initiated; another theme brings its own picture by address, without pixels.
        if (theme->BackgroundsBlockVisibility() == Theme::Visibility::Visible) {
            co_await SetBackgroundAsync(StoredBackgroundKind(), false);
        } else {
            auto image = std::make_shared<BitmapImage>();
            image->Source = QUrl(theme->BackgroundImage());
            SetBackgroundImage(std::move(image));
        }
    } catch (const std::exception& error) {
        // The theme is current and stored: the pages must follow it even without its background.
        kLog.Write("the background of theme {} failed: {}", theme->Name().toStdString(), error.what());
    }
    auto lock = alive.lock();
    if (!lock || !lock->Alive) {
        co_return;
    }
    ThemeChanged.Raise(*this, std::monostate{});
    OnPropertyChanged("Theme");
}

bool ThemeManager::HostBackDrop() const {
    return settings_ != nullptr && settings_->IsHostBackDropEnabled();
}

// A photo background takes precedence over the backdrop: kind 4 gives the contrast colour even
// with the backdrop on, kind 0 gives transparent with it and the theme's plain item colour without
// it.
QColor ThemeManager::ItemBackgroundColor() const {
    if (IsPhotoBackground()) {
        return theme_->ItemContrastBackgroundColor();
    }
    return HostBackDrop() ? TransparentColor() : theme_->ItemBackgroundColor();
}

// Differs from ItemBackgroundColor only with the backdrop on and no photo, where it gives the
// contrast colour instead of transparent.
QColor ThemeManager::AltItemBackgroundColor() const {
    if (IsPhotoBackground() || HostBackDrop()) {
        return theme_->ItemContrastBackgroundColor();
    }
    return theme_->ItemBackgroundColor();
}

QColor ThemeManager::AppBarBackgroundColor() const {
    return IsPhotoBackground() ? theme_->AppBarContrastBackgroundColor() : theme_->AppBarBackgroundColor();
}

QColor ThemeManager::SubPanelBackgroundColor() const {
    return IsPhotoBackground() ? theme_->SubPanelContrastBackgroundColor() : theme_->AppBarBackgroundColor();
}

QColor ThemeManager::SelectionColor() const {
    return IsPhotoBackground() ? theme_->SelectionContrastColor() : theme_->SelectionColor();
}

QColor ThemeManager::BackgroundColor() const {
    return IsPhotoBackground() ? TransparentColor() : theme_->BackgroundColor();
}

bool ThemeManager::IsItemBackDropEnabled() const {
    return IsPhotoBackground() || HostBackDrop();
}

// Names the values computed from theme, background kind and backdrop. A new derived property has
// to be added here, or its bindings keep the old value.
void ThemeManager::InvalidateBackgroundColors() {
    for (const char* name : {"IsItemBackDropEnabled", "IsPhotoBackground", "ItemBackgroundColor",
                             "AltItemBackgroundColor", "AppBarBackgroundColor", "BackgroundColor",
                             "SubPanelBackgroundColor", "SelectionColor"}) {
        OnPropertyChanged(name);
    }
}

void ThemeManager::SetBackgroundImage(std::shared_ptr<const BitmapImage> image) {
    const bool changed = image != backgroundImage_;
    backgroundImage_ = std::move(image);
    if (backgroundImage_ && !backgroundImage_->Image.isNull()) {
        PictureStore::Instance().Set(backgroundImage_->Source.path().mid(1), backgroundImage_->Image);
    }
    if (changed) {
        OnPropertyChanged("BackgroundImage");
    }
    // Clearing an already empty picture still refreshes the colours, since they depend on the
    // background kind and not on the picture.
    if (changed || !backgroundImage_) {
        InvalidateBackgroundColors();
    }
}

// The counter makes each address new, starting with 1. QML caches pictures by address, so a reused
// one could keep showing the old pixels.
std::shared_ptr<const BitmapImage> ThemeManager::Decoded(QImage image) {
    auto bitmap = std::make_shared<BitmapImage>();
    bitmap->Source = QUrl(QStringLiteral("image://%1/%2").arg(QString::fromLatin1(ImageProviderId)).arg(++pictureGeneration_));
    bitmap->Image = std::move(image);
    return bitmap;
}

}  // namespace Rivulo::Model
