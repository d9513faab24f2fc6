#pragma once

// The one theme and background service of the app: the list of themes, the theme in use, the
// background picture (none, a built-in pattern, the user's own picture, the picture of the day) and
// the colours that depend on the background. The App owns it; QML reaches it as the singleton
// `ThemeManager` (theme colours: `ThemeManager.theme.backgroundColor`).
//
// UI thread only; its asynchronous operations resume there. Decoding of downloaded and cached
// pictures runs on the pool. The options live in the settings manager handed in (none: Init and
// the option writes do nothing, as when no application object runs).

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/shell/theme/Theme.h"
#include "lib/utils/Event.h"
#include "lib/utils/bindable/BindableBase.h"
#include "platform/core/Task.h"

class QQmlEngine;
class QJSEngine;

namespace Rivulo::Model {

class SettingsManager;

// The picture picker of the platform (tests fake it): one file, or none when cancelled.
class IPicturePicker {
public:
    virtual ~IPicturePicker() = default;
    virtual Platform::Task<std::optional<std::filesystem::path>> PickSingleFileAsync(QStringList fileTypes) = 0;
};

// A decoded or packaged picture as the page binds it: a source address ("qrc:/Assets/..." for a
// pattern, "image://rivulo-background/<n>" for a decoded picture) and, when decoded, its pixels.
struct BitmapImage {
    QUrl Source;
    QImage Image;
};

class ThemeManager : public Orvel::UI::BindableBase {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QList<QObject*> themes READ ThemesForQml NOTIFY themesChanged)
    Q_PROPERTY(Rivulo::Common::Theme* theme READ GetTheme WRITE SetThemeObject NOTIFY themeChanged)
    Q_PROPERTY(QColor itemBackgroundColor READ ItemBackgroundColor NOTIFY itemBackgroundColorChanged)
    Q_PROPERTY(QColor altItemBackgroundColor READ AltItemBackgroundColor NOTIFY altItemBackgroundColorChanged)
    Q_PROPERTY(QColor appBarBackgroundColor READ AppBarBackgroundColor NOTIFY appBarBackgroundColorChanged)
    Q_PROPERTY(QColor subPanelBackgroundColor READ SubPanelBackgroundColor NOTIFY subPanelBackgroundColorChanged)
    Q_PROPERTY(QColor selectionColor READ SelectionColor NOTIFY selectionColorChanged)
    Q_PROPERTY(QColor backgroundColor READ BackgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(bool isPhotoBackground READ IsPhotoBackground NOTIFY isPhotoBackgroundChanged)
    Q_PROPERTY(bool isItemBackDropEnabled READ IsItemBackDropEnabled NOTIFY isItemBackDropEnabledChanged)
    Q_PROPERTY(QUrl backgroundImage READ BackgroundImageSource NOTIFY backgroundImageChanged)

public:
    using Theme = Common::Theme;

    enum class Resolution { Unspecified = 0, _800x600 = 1, _1024x768 = 2, _1366x768 = 3, _1920x1080 = 4, _1920x1200 = 5 };

    // Limits of the picture of the day: bytes of one reply, and the decoder's allocation (MiB).
    static constexpr int64_t MaxReplyBytes = 16 * 1024 * 1024;
    static constexpr int DecodeAllocationLimitMiB = 256;
    static constexpr const char* BackgroundImageToken = "BackgroundImage";
    static constexpr const char* PictureCacheName = "bing.jpg";
    static constexpr const char* ImageProviderId = "rivulo-background";

    // Not default-constructible, so that QML takes its singleton from create().
    explicit ThemeManager(Model::SettingsManager* settings, QObject* parent = nullptr);
    ~ThemeManager() override;

    // The process's manager (the App's); null when none is registered.
    static ThemeManager* Current();
    static void SetCurrent(ThemeManager* manager);
    // The QML singleton: the current manager, owned by C++ (a fresh one when none is registered).
    static ThemeManager* create(QQmlEngine* engine, QJSEngine* scriptEngine);
    // Serves decoded pictures to `Image { source: ThemeManager.backgroundImage }`.
    static void RegisterImageProvider(QQmlEngine& engine);

    void SetPicturePicker(std::shared_ptr<IPicturePicker> picker) { picker_ = std::move(picker); }

    Q_INVOKABLE void Init(bool filterByApplicationTheme);

    const std::vector<std::shared_ptr<Theme>>& Themes();
    void SetThemes(std::vector<std::shared_ptr<Theme>> themes);
    QList<QObject*> ThemesForQml();

    Theme* GetTheme() const { return theme_.get(); }
    const std::shared_ptr<Theme>& CurrentTheme() const { return theme_; }
    void SetThemeObject(Theme* theme);
    // Applies a theme; nobody waits for it. Returns the operation for tests.
    Platform::Task<void> SetTheme(std::shared_ptr<Theme> theme);

    QColor ItemBackgroundColor() const;
    QColor AltItemBackgroundColor() const;
    QColor AppBarBackgroundColor() const;
    QColor SubPanelBackgroundColor() const;
    QColor SelectionColor() const;
    QColor BackgroundColor() const;
    bool IsPhotoBackground() const { return backgroundKind_ == 4 || backgroundKind_ == 5; }
    bool IsItemBackDropEnabled() const;
    void InvalidateBackgroundColors();

    static QColor GetColorFromUInt(uint32_t argb) { return QColor::fromRgba(argb); }
    static QColor TransparentColor() { return QColor(255, 255, 255, 0); }

    // --- background pictures
    int32_t BackgroundKind() const { return backgroundKind_; }
    const std::array<QString, 6>& PatternAddresses() const { return patterns_; }
    std::shared_ptr<const BitmapImage> BackgroundImage() const { return backgroundImage_; }
    QUrl BackgroundImageSource() const { return backgroundImage_ ? backgroundImage_->Source : QUrl(); }
    void SetBackgroundImage(std::shared_ptr<const BitmapImage> image);

    Q_INVOKABLE void SetBackground(int kind, bool userInitiated);
    Platform::Task<void> SetBackgroundAsync(int32_t kind, bool userInitiated);
    Platform::Task<bool> OpenBackgroundAsync();
    Platform::Task<void> LoadBackgroundAsync();
    void SetImageBackground(int index);
    Platform::Task<void> DownloadBingWallpaperAsync();
    Platform::Task<void> LoadBingPictureAsync();
    Platform::Task<void> TryToDownloadAsync(Resolution resolution);
    Platform::Task<QUrl> GetBingImageOfTheDayUriAsync(Resolution resolution, QString market);
    // Decodes the bytes (on the pool) into BackgroundImage while the picture of the day is still the
    // chosen background. Fails when they do not decode.
    Platform::Task<void> SetBackgroundBitmapAsync(std::optional<QByteArray> bytes);

    // The local option "PictureOfTheDayBaseAddress" (empty: the picture of the day is never fetched).
    QString PictureOfTheDayBaseAddress() const;
    // The service's text is a path of the service: "/..." without "//", a scheme, "@" or "\".
    static bool IsServicePath(const QString& text);
    static QString ResolutionName(Resolution resolution);
    // The first element of that name at any depth; nullopt when there is none.
    static std::optional<QString> FindElementText(const QByteArray& xml, const QString& name);

    // Raised after every effective theme change, before the "Theme" notification; no arguments.
    Orvel::Utils::Event<ThemeManager, std::monostate> ThemeChanged;

signals:
    void themesChanged();
    void themeChanged();
    void itemBackgroundColorChanged();
    void altItemBackgroundColorChanged();
    void appBarBackgroundColorChanged();
    void subPanelBackgroundColorChanged();
    void selectionColorChanged();
    void backgroundColorChanged();
    void isPhotoBackgroundChanged();
    void isItemBackDropEnabledChanged();
    void backgroundImageChanged();

private:
    struct Lifetime {
        bool Alive = true;
    };

    void StoreBackgroundKind(int32_t kind);
    int32_t StoredBackgroundKind() const;
    bool HostBackDrop() const;
    Platform::Task<QByteArray> GetAsync(QUrl address);
    static Platform::Task<QImage> DecodeAsync(QByteArray bytes);
    std::shared_ptr<const BitmapImage> Decoded(QImage image);

    Model::SettingsManager* settings_;
    std::shared_ptr<Lifetime> lifetime_;
    std::optional<std::vector<std::shared_ptr<Theme>>> themes_;
    std::shared_ptr<Theme> theme_;
    int32_t backgroundKind_ = 0;
    std::array<QString, 6> patterns_;
    std::shared_ptr<const BitmapImage> backgroundImage_;
    std::shared_ptr<IPicturePicker> picker_;
    QNetworkAccessManager* network_ = nullptr;
    uint64_t pictureGeneration_ = 0;
};

}  // namespace Rivulo::Model
