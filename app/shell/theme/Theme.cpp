/*
 * Builds the selectable themes from a constant colour table and supplies the light and dark
 * colours of the Universal style. DefaultThemes turns each table row into a Theme through its
 * setters and appends a SystemTheme, which gets no colours from the table and picks its background
 * by role. ApplicationTheme holds one light or dark flag for the whole process. When that flag
 * changes, its signal is passed on by each SystemTheme as colorsChanged, so listeners know to read
 * the colours again.
 */
#include "app/shell/theme/Theme.h"

#include <QQmlEngine>

#include "lib/utils/ui/ResourceLoader.h"

namespace Rivulo::Common {

namespace {

// The value is laid out as 0xAARRGGBB. fromRgba keeps the alpha byte, which the QColor constructor
// taking a QRgb would ignore: 0x80FFFFFF is white at alpha 128, about half transparent.
QColor Argb(uint32_t value) {
    return QColor::fromRgba(value);
}

// One palette row of the built-in table, in the order of the setters below.
struct Palette {
    const char* Name;
    // Serves as the resource key and, when no text is found for it, as the name shown.
    const char* DisplayNameKey;
    // The rows are filled by position, and these nineteen values share one type, so two swapped
    // colours compile without complaint. A row that is one value short compiles as well: its bool
    // lands in AppDefault and IsLight becomes false.
    uint32_t Background, Text, SubText, SubSubText, Accent, Selection, ItemBackground,
        ItemContrastBackground, SubPanelContrastBackground, AppBarContrastBackground, ViewerBackground,
        AppBarBackground, PopUpBackground, HamburgerBackground, Hyperlink, DownloadAppButton,
        BitFieldBackground, Border, AppDefault;
    // True in the rows whose text is darker than the background. The theme manager uses a theme's
    // lightness to choose between the two variants of a pattern.
    bool IsLight;
};

// clang-format off
constexpr Palette kPalettes[] = {
    {"FlashTheme", "Flash", 0xFF85130A, 0xFFFFFFFF, 0x80FFFFFF, 0x33FFFFFF, 0xFFF7931E, 0xFFB84000, 0xFF781108, 0x99781108, 0x88000000, 0x66000000, 0xFFE2DAC9, 0xFF69120C, 0xFF69120C, 0xFF590F0A, 0xFF0078D7, 0xFF5A9FD6, 0x33FFFFFF, 0x00FFFFFF, 0xFFE09431, false},
    {"HeroTheme", "Hero", 0xFFE09431, 0xFFFFFFFF, 0x80FFFFFF, 0x33FFFFFF, 0xFF952EC4, 0xFFB948ED, 0xFFE07E31, 0x99E07E31, 0x88000000, 0x66000000, 0xFFDBDEDB, 0xFFDD6D1F, 0xFFDD6D1F, 0xFFC94027, 0xFF1D71B8, 0xFF5A9FD6, 0x33FFFFFF, 0x00000000, 0xFFE09431, false},
    {"DarkKnightTheme", "Dark Knight", 0xFF333333, 0xFFFFFFFF, 0x80FFFFFF, 0x33FFFFFF, 0xFFD4145A, 0xFF871A42, 0xFF2B2B2B, 0x992B2B2B, 0x88000000, 0x66000000, 0xFFE2DAC9, 0xFF262626, 0xFF262626, 0xFF171717, 0xFF0078D7, 0xFF5A9FD6, 0x33FFFFFF, 0x00FFFFFF, 0xFFE09431, false},
    {"NemoTheme", "Nemo", 0xFF394257, 0xFFFFFFFF, 0x80FFFFFF, 0x33FFFFFF, 0xFF00ADA2, 0xFF00797D, 0xFF2F3647, 0x992F3647, 0x88000000, 0x66000000, 0xFFE2DAC9, 0xFF292F3D, 0xFF292F3D, 0xFF1F232E, 0xFF0078D7, 0xFF5A9FD6, 0x33FFFFFF, 0x00FFFFFF, 0xFFE09431, false},
    {"GreenTheme", "Green Arrow", 0xFFC3D763, 0xFF1A1A1A, 0x801A1A1A, 0x331A1A1A, 0xFF837DE8, 0xFFBBB8FF, 0xFFA7CA5B, 0x99A7CA5B, 0x88FFFFFF, 0x66FFFFFF, 0xFFE2DAC9, 0xFF90B14E, 0xFF90B14E, 0xFF7B9643, 0xFF0078D7, 0xFF5A9FD6, 0x331A1A1A, 0x00000000, 0xFFE09431, true},
    {"SilverTheme", "Quick Silver", 0xFFF2F2F2, 0xFF1A1A1A, 0x801A1A1A, 0x331A1A1A, 0xFF73CAF5, 0xFFB5DDF2, 0xFFE6E6E6, 0x99E6E6E6, 0x88FFFFFF, 0x66FFFFFF, 0xFFE2DAC9, 0xFFDCDCDA, 0xFFDCDCDA, 0xFFC4C4C4, 0xFF0078D7, 0xFF5A9FD6, 0x331A1A1A, 0x00000000, 0xFFE09431, true},
    {"SunnyDayTheme", "Sunny day", 0xFFFDCD6E, 0xFF1A1A1A, 0x801A1A1A, 0x331A1A1A, 0xFFFF630E, 0xFFFF982C, 0xFFFDC556, 0x99FDC556, 0x88FFFFFF, 0x66FFFFFF, 0xFFE2DAC9, 0xFFFDBD3D, 0xFFFDBD3D, 0xFFFFAA00, 0xFF0078D7, 0xFF5A9FD6, 0x331A1A1A, 0x00000000, 0xFFE09431, true},
    {"WhiteTheme", "White", 0xFFFDFDFD, 0xFF706F6F, 0x80706F6F, 0x33706F6F, 0xFF999999, 0x77999999, 0x00FFFFFF, 0x99FFFFFF, 0xDDFFFFFF, 0xBBFFFFFF, 0xFFFDFDFD, 0xFFFDFDFD, 0xFFFDFDFD, 0xFFFDFDFD, 0xFF1D71B8, 0xFF1D71B8, 0x33706F6F, 0xFF999999, 0xFFB2B2B2, true},
    {"CyanTheme", "Cyan", 0xFF4390DF, 0xFFFFFFFF, 0x80FFFFFF, 0x33FFFFFF, 0xFF56C5FF, 0x7756C5FF, 0x00FFFFFF, 0x994390DF, 0xDD4390DF, 0xBB4390DF, 0xFF4390DF, 0xFF4390DF, 0xFF4390DF, 0xFF4390DF, 0xFF66D5FF, 0xFF66D5FF, 0x33FFFFFF, 0xFF56C5FF, 0xFFB2B2B2, false},
    {"BlackTheme", "Black", 0xFF1D1D1D, 0xFFB2B2B2, 0x80B2B2B2, 0x33B2B2B2, 0xFF575756, 0x77575756, 0x00FFFFFF, 0x991D1D1D, 0xDD1D1D1D, 0xBB1D1D1D, 0xFF1D1D1D, 0xFF1D1D1D, 0xFF1D1D1D, 0xFF1D1D1D, 0xFF1D71B8, 0xFF1D71B8, 0x33B2B2B2, 0xFF575756, 0xFFB2B2B2, false},
    {"RedTheme", "Red", 0xFF9A1616, 0xFFFFFFFF, 0x80FFFFFF, 0x33FFFFFF, 0xFFFF2E12, 0x77FF2E12, 0x00FFFFFF, 0x999A1616, 0xDD9A1616, 0xBB9A1616, 0xFF9A1616, 0xFF9A1616, 0xFF9A1616, 0xFF9A1616, 0xFFFF2E12, 0xFFFF2E12, 0x33FFFFFF, 0xFFFF2E12, 0xFFB2B2B2, false},
    {"MagentaTheme", "Magenta", 0xFF9A165A, 0xFFFFFFFF, 0x80FFFFFF, 0x33FFFFFF, 0xFFFF1D77, 0x77FF1D77, 0x00FFFFFF, 0x999A165A, 0xDD9A165A, 0xBB9A165A, 0xFF9A165A, 0xFF9A165A, 0xFF9A165A, 0xFF9A165A, 0xFFFF1D77, 0xFFFF1D77, 0x33FFFFFF, 0xFFFF1D77, 0xFFB2B2B2, false},
    {"PurpleTheme", "Purple", 0xFF422774, 0xFFFFFFFF, 0x80FFFFFF, 0x33FFFFFF, 0xFF9355FF, 0x779355FF, 0x00FFFFFF, 0x99422774, 0xDD422774, 0xBB422774, 0xFF422774, 0xFF422774, 0xFF422774, 0xFF422774, 0xFF9355FF, 0xFF9355FF, 0x33FFFFFF, 0xFF9355FF, 0xFFB2B2B2, false},
};
// clang-format on

}  // namespace

// Themes are held by shared_ptr. Without this call the QML engine could take ownership of a
// parentless theme returned to it from a method, and its garbage collector would delete an object
// that C++ still holds.
Theme::Theme(QObject* parent) : BindableBase(parent) {
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

Theme::~Theme() = default;

// The text is looked up once, at this call, and stored; a key without a text is shown as it is.
void Theme::SetDisplayName(const QString& key) {
    QString text = Orvel::UI::ResourceLoader().GetString(key);
    displayName_ = text.isEmpty() ? key : text;
}

void Theme::SetIsActive(bool value) {
    SetProperty(isActive_, value, "IsActive");
}

// Computed from the accent at the first read and kept, so later reads return the same colour. The
// accent's own alpha is scaled to 60 percent: an opaque accent of 255 ends at 153.
QColor Theme::SelectionContrastColor() const {
    if (!selectionContrastColor_) {
        QColor color = AccentColor();
        color.setAlphaF(color.alphaF() * 0.6f);
        selectionContrastColor_ = color;
    }
    return *selectionContrastColor_;
}

// Each call makes new, independent objects, in table order with the system theme last. A new
// colour in Palette needs its setter call here too, or the themes do not receive it.
std::vector<std::shared_ptr<Theme>> Theme::DefaultThemes() {
    std::vector<std::shared_ptr<Theme>> themes;
    for (const Palette& p : kPalettes) {
        auto theme = std::make_shared<Theme>();
        theme->SetName(QString::fromLatin1(p.Name));
        theme->SetDisplayName(QString::fromLatin1(p.DisplayNameKey));
        theme->SetBackgroundColor(Argb(p.Background));
        theme->SetTextColor(Argb(p.Text));
        theme->SetSubTextColor(Argb(p.SubText));
        theme->SetSubSubTextColor(Argb(p.SubSubText));
        theme->SetAccentColor(Argb(p.Accent));
        theme->SetSelectionColor(Argb(p.Selection));
        theme->SetItemBackgroundColor(Argb(p.ItemBackground));
        theme->SetItemContrastBackgroundColor(Argb(p.ItemContrastBackground));
        theme->SetSubPanelContrastBackgroundColor(Argb(p.SubPanelContrastBackground));
        theme->SetAppBarContrastBackgroundColor(Argb(p.AppBarContrastBackground));
        theme->SetViewerBackgroundColor(Argb(p.ViewerBackground));
        theme->SetAppBarBackgroundColor(Argb(p.AppBarBackground));
        theme->SetPopUpBackgroundColor(Argb(p.PopUpBackground));
        theme->SetHamburgerBackgroundColor(Argb(p.HamburgerBackground));
        theme->SetHyperlinkColor(Argb(p.Hyperlink));
        theme->SetDownloadAppButtonColor(Argb(p.DownloadAppButton));
        theme->SetBitFieldBackgroundColor(Argb(p.BitFieldBackground));
        theme->SetBorderColor(Argb(p.Border));
        theme->SetAppDefaultColor(Argb(p.AppDefault));
        theme->SetIsLight(p.IsLight);
        theme->SetBackgroundsBlockVisibility(Visibility::Visible);
        themes.push_back(std::move(theme));
    }
    // Only the name, the display name and the visibility are set on this one; it follows the
    // application's theme instead of a table row.
    auto system = std::make_shared<SystemTheme>();
    system->SetName(QStringLiteral("SystemTheme"));
    system->SetDisplayName(QStringLiteral("System theme"));
    system->SetBackgroundsBlockVisibility(Visibility::Visible);
    themes.push_back(std::move(system));
    return themes;
}

// Base colours contrast with the theme, black on light and white on dark, while Alt colours go the
// other way. The first byte is the opacity: 0x99 is 153 of 255, or 60 percent. A value outside the
// enum gives an invalid QColor.
QColor UniversalColor(UniversalRole role, bool light) {
    // Qt Quick Controls' Universal style, light and dark.
    switch (role) {
        case UniversalRole::BaseHigh: return light ? Argb(0xFF000000) : Argb(0xFFFFFFFF);
        case UniversalRole::BaseMedium: return light ? Argb(0x99000000) : Argb(0x99FFFFFF);
        case UniversalRole::BaseLow: return light ? Argb(0x33000000) : Argb(0x33FFFFFF);
        case UniversalRole::AltMediumLow: return light ? Argb(0x66FFFFFF) : Argb(0x66000000);
        case UniversalRole::AltMediumHigh: return light ? Argb(0xCCFFFFFF) : Argb(0xCC000000);
        // The two black roles and the white one ignore `light`, so a caller that wants contrast
        // has to choose between them itself.
        case UniversalRole::ChromeBlackHigh: return Argb(0xFF000000);
        case UniversalRole::ChromeBlackMedium: return Argb(0xCC000000);
        case UniversalRole::ChromeWhite: return Argb(0xFFFFFFFF);
        case UniversalRole::ChromeLow: return light ? Argb(0xFFF2F2F2) : Argb(0xFF171717);
        case UniversalRole::ChromeMedium: return light ? Argb(0xFFE6E6E6) : Argb(0xFF1F1F1F);
        case UniversalRole::ChromeMediumLow: return light ? Argb(0xFFF2F2F2) : Argb(0xFF2B2B2B);
        case UniversalRole::Accent: return Argb(0xFF3E65FF);
    }
    return {};
}

// Created at first use and not destroyed, so the reference stays valid for objects that are torn
// down late at program exit.
ApplicationTheme& ApplicationTheme::Instance() {
    static ApplicationTheme* instance = new ApplicationTheme();  // lives for the process
    return *instance;
}

// The flag changes before the signal goes out, so a handler that asks for it gets the new value.
// Setting the same value again emits nothing.
void ApplicationTheme::SetIsLight(bool light) {
    if (isLight_ != light) {
        isLight_ = light;
        emit themeChanged();
    }
}

// Connects signal to signal, with no slot between. As `this` is the receiver, Qt drops the
// connection when the theme is destroyed, although the sender lives on.
SystemTheme::SystemTheme(QObject* parent) : Theme(parent) {
    connect(&ApplicationTheme::Instance(), &ApplicationTheme::themeChanged, this, &Theme::colorsChanged);
}

// Both roles are fixed colours, so the choice made here is what turns the background pure white or
// pure black.
QColor SystemTheme::BackgroundColor() const {
    return Role(IsLight() ? UniversalRole::ChromeWhite : UniversalRole::ChromeBlackHigh);
}

}  // namespace Rivulo::Common
