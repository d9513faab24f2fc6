#pragma once

// A colour theme: a record of colours and a few flags that pages bind through the theme manager
// (QML `ThemeManager.theme.backgroundColor`, C++ `BackgroundColor()`). Setters store silently (the
// table is built once); only IsActive announces its change. Every consumer reads the colours
// through the virtual getters, so SystemTheme answers them itself. UI thread only.
//
// SystemTheme has no colours of its own: each read takes the Universal style's colour of the role
// for the application's requested theme (light or dark, from the desktop's colour scheme).

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lib/utils/bindable/BindableBase.h"

namespace Rivulo::Common {

class Theme : public Orvel::UI::BindableBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("themes come from the theme manager")
    Q_PROPERTY(QString name READ Name CONSTANT)
    Q_PROPERTY(QString displayName READ DisplayName CONSTANT)
    Q_PROPERTY(bool isActive READ IsActive WRITE SetIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(QColor backgroundColor READ BackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor textColor READ TextColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor subTextColor READ SubTextColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor subSubTextColor READ SubSubTextColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor accentColor READ AccentColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectionColor READ SelectionColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor itemBackgroundColor READ ItemBackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor itemContrastBackgroundColor READ ItemContrastBackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor subPanelContrastBackgroundColor READ SubPanelContrastBackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor appBarContrastBackgroundColor READ AppBarContrastBackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor viewerBackgroundColor READ ViewerBackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor appBarBackgroundColor READ AppBarBackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor popUpBackgroundColor READ PopUpBackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor hamburgerBackgroundColor READ HamburgerBackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor hyperlinkColor READ HyperlinkColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor downloadAppButtonColor READ DownloadAppButtonColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor bitFieldBackgroundColor READ BitFieldBackgroundColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor borderColor READ BorderColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor appDefaultColor READ AppDefaultColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectionContrastColor READ SelectionContrastColor NOTIFY colorsChanged)
    Q_PROPERTY(bool isLight READ IsLight NOTIFY colorsChanged)
    Q_PROPERTY(ElementTheme requestedTheme READ RequestedTheme NOTIFY colorsChanged)
    Q_PROPERTY(QString backgroundImage READ BackgroundImage CONSTANT)
    Q_PROPERTY(QString appBarBackgroundImage READ AppBarBackgroundImage CONSTANT)
    Q_PROPERTY(QString viewerBackgroundImage READ ViewerBackgroundImage CONSTANT)
    Q_PROPERTY(QString thumbnailImage READ ThumbnailImage CONSTANT)
    Q_PROPERTY(Visibility backgroundsBlockVisibility READ BackgroundsBlockVisibility CONSTANT)

public:
    // The values of the Universal style's theme enumeration (Universal.Light, Universal.Dark), so
    // that `Universal.theme: ThemeManager.theme.requestedTheme` binds as it stands.
    enum class ElementTheme { Light = 0, Dark = 1 };
    Q_ENUM(ElementTheme)
    enum class Visibility { Visible = 0, Collapsed = 1 };
    Q_ENUM(Visibility)

    explicit Theme(QObject* parent = nullptr);
    ~Theme() override;

    const QString& Name() const { return name_; }
    void SetName(const QString& name) { name_ = name; }
    const QString& DisplayName() const { return displayName_; }
    // Looks the key up in the app's default texts; the key itself when there is no text.
    void SetDisplayName(const QString& key);
    bool IsActive() const { return isActive_; }
    void SetIsActive(bool value);

    virtual QColor BackgroundColor() const { return colors_[kBackground]; }
    virtual QColor TextColor() const { return colors_[kText]; }
    virtual QColor SubTextColor() const { return colors_[kSubText]; }
    virtual QColor SubSubTextColor() const { return colors_[kSubSubText]; }
    virtual QColor AccentColor() const { return colors_[kAccent]; }
    virtual QColor SelectionColor() const { return colors_[kSelection]; }
    virtual QColor ItemBackgroundColor() const { return colors_[kItemBackground]; }
    virtual QColor ItemContrastBackgroundColor() const { return colors_[kItemContrastBackground]; }
    virtual QColor SubPanelContrastBackgroundColor() const { return colors_[kSubPanelContrastBackground]; }
    virtual QColor AppBarContrastBackgroundColor() const { return colors_[kAppBarContrastBackground]; }
    virtual QColor ViewerBackgroundColor() const { return colors_[kViewerBackground]; }
    virtual QColor AppBarBackgroundColor() const { return colors_[kAppBarBackground]; }
    virtual QColor PopUpBackgroundColor() const { return colors_[kPopUpBackground]; }
    virtual QColor HamburgerBackgroundColor() const { return colors_[kHamburgerBackground]; }
    virtual QColor HyperlinkColor() const { return colors_[kHyperlink]; }
    virtual QColor DownloadAppButtonColor() const { return colors_[kDownloadAppButton]; }
    virtual QColor BitFieldBackgroundColor() const { return colors_[kBitFieldBackground]; }
    virtual bool IsLight() const { return isLight_; }
    virtual QColor BorderColor() const { return colors_[kBorder]; }
    virtual QColor AppDefaultColor() const { return colors_[kAppDefault]; }

    void SetBackgroundColor(QColor c) { colors_[kBackground] = c; }
    void SetTextColor(QColor c) { colors_[kText] = c; }
    void SetSubTextColor(QColor c) { colors_[kSubText] = c; }
    void SetSubSubTextColor(QColor c) { colors_[kSubSubText] = c; }
    void SetAccentColor(QColor c) { colors_[kAccent] = c; }
    void SetSelectionColor(QColor c) { colors_[kSelection] = c; }
    void SetItemBackgroundColor(QColor c) { colors_[kItemBackground] = c; }
    void SetItemContrastBackgroundColor(QColor c) { colors_[kItemContrastBackground] = c; }
    void SetSubPanelContrastBackgroundColor(QColor c) { colors_[kSubPanelContrastBackground] = c; }
    void SetAppBarContrastBackgroundColor(QColor c) { colors_[kAppBarContrastBackground] = c; }
    void SetViewerBackgroundColor(QColor c) { colors_[kViewerBackground] = c; }
    void SetAppBarBackgroundColor(QColor c) { colors_[kAppBarBackground] = c; }
    void SetPopUpBackgroundColor(QColor c) { colors_[kPopUpBackground] = c; }
    void SetHamburgerBackgroundColor(QColor c) { colors_[kHamburgerBackground] = c; }
    void SetHyperlinkColor(QColor c) { colors_[kHyperlink] = c; }
    void SetDownloadAppButtonColor(QColor c) { colors_[kDownloadAppButton] = c; }
    void SetBitFieldBackgroundColor(QColor c) { colors_[kBitFieldBackground] = c; }
    void SetIsLight(bool value) { isLight_ = value; }
    void SetBorderColor(QColor c) { colors_[kBorder] = c; }
    void SetAppDefaultColor(QColor c) { colors_[kAppDefault] = c; }

    const QString& BackgroundImage() const { return backgroundImage_; }
    void SetBackgroundImage(const QString& address) { backgroundImage_ = address; }
    const QString& AppBarBackgroundImage() const { return appBarBackgroundImage_; }
    void SetAppBarBackgroundImage(const QString& address) { appBarBackgroundImage_ = address; }
    const QString& ViewerBackgroundImage() const { return viewerBackgroundImage_; }
    void SetViewerBackgroundImage(const QString& address) { viewerBackgroundImage_ = address; }
    const QString& ThumbnailImage() const { return thumbnailImage_; }
    void SetThumbnailImage(const QString& address) { thumbnailImage_ = address; }
    Visibility BackgroundsBlockVisibility() const { return backgroundsBlockVisibility_; }
    void SetBackgroundsBlockVisibility(Visibility value) { backgroundsBlockVisibility_ = value; }

    ElementTheme RequestedTheme() const { return IsLight() ? ElementTheme::Light : ElementTheme::Dark; }
    // The accent at 0.6 of its opacity, made on the first read and kept.
    QColor SelectionContrastColor() const;

    // The built-in themes in table order, new objects at every call (Flash first, System last).
    static std::vector<std::shared_ptr<Theme>> DefaultThemes();

signals:
    void isActiveChanged();
    // Raised by a theme whose colours follow the desktop when its scheme changes.
    void colorsChanged();

private:
    enum Slot {
        kBackground, kText, kSubText, kSubSubText, kAccent, kSelection, kItemBackground,
        kItemContrastBackground, kSubPanelContrastBackground, kAppBarContrastBackground,
        kViewerBackground, kAppBarBackground, kPopUpBackground, kHamburgerBackground, kHyperlink,
        kDownloadAppButton, kBitFieldBackground, kBorder, kAppDefault, kSlotCount
    };

    QString name_;
    QString displayName_;
    bool isActive_ = false;
    bool isLight_ = false;
    std::array<QColor, kSlotCount> colors_{};
    QString backgroundImage_;
    QString appBarBackgroundImage_;
    QString viewerBackgroundImage_;
    QString thumbnailImage_;
    Visibility backgroundsBlockVisibility_ = Visibility::Visible;
    mutable std::optional<QColor> selectionContrastColor_;
};

// The Universal style's colour roles that SystemTheme answers from.
enum class UniversalRole {
    BaseHigh, BaseMedium, BaseLow, AltMediumLow, AltMediumHigh, ChromeBlackHigh, ChromeBlackMedium,
    ChromeWhite, ChromeLow, ChromeMedium, ChromeMediumLow, Accent
};

// The Universal style's colour of a role in the light or dark theme (Qt's Universal tables; the
// accent is the style's default, Cobalt).
QColor UniversalColor(UniversalRole role, bool light);

// The application's requested theme: light unless the desktop asks for dark. One per process;
// SystemTheme reads it at every call.
class ApplicationTheme : public QObject {
    Q_OBJECT

public:
    static ApplicationTheme& Instance();
    bool IsLight() const { return isLight_; }
    // Announces a change of the scheme (themeChanged) when the value differs.
    void SetIsLight(bool light);

signals:
    void themeChanged();

private:
    bool isLight_ = true;
};

class SystemTheme : public Theme {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("themes come from the theme manager")

public:
    explicit SystemTheme(QObject* parent = nullptr);

    QColor BackgroundColor() const override;
    QColor TextColor() const override { return Role(UniversalRole::BaseHigh); }
    QColor SubTextColor() const override { return Role(UniversalRole::BaseMedium); }
    QColor SubSubTextColor() const override { return Role(UniversalRole::BaseLow); }
    QColor AccentColor() const override { return Role(UniversalRole::Accent); }
    QColor SelectionColor() const override { return Role(UniversalRole::Accent); }
    QColor ItemBackgroundColor() const override { return Role(UniversalRole::ChromeMediumLow); }
    QColor ItemContrastBackgroundColor() const override { return Role(UniversalRole::AltMediumLow); }
    QColor SubPanelContrastBackgroundColor() const override { return Role(UniversalRole::AltMediumLow); }
    QColor AppBarContrastBackgroundColor() const override { return Role(UniversalRole::AltMediumHigh); }
    QColor ViewerBackgroundColor() const override { return Role(UniversalRole::ChromeLow); }
    QColor AppBarBackgroundColor() const override { return Role(UniversalRole::ChromeMediumLow); }
    QColor PopUpBackgroundColor() const override { return Role(UniversalRole::ChromeMediumLow); }
    QColor HamburgerBackgroundColor() const override { return Role(UniversalRole::ChromeMedium); }
    // The Universal style has no link colour of its own: links take the accent.
    QColor HyperlinkColor() const override { return Role(UniversalRole::Accent); }
    QColor DownloadAppButtonColor() const override { return Role(UniversalRole::Accent); }
    QColor BitFieldBackgroundColor() const override { return Role(UniversalRole::ChromeMedium); }
    bool IsLight() const override { return ApplicationTheme::Instance().IsLight(); }
    QColor BorderColor() const override { return QColor(0, 0, 0, 0); }
    QColor AppDefaultColor() const override { return Role(UniversalRole::ChromeBlackMedium); }

private:
    QColor Role(UniversalRole role) const { return UniversalColor(role, IsLight()); }
};

}  // namespace Rivulo::Common
