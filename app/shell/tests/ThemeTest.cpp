/*
 * Checks the built-in themes: their order and palettes, the display names, the notification of the
 * active flag, and the system theme, whose colours follow the application's lightness. The
 * expected palettes form a table with a row for each property and a column for each theme, walked
 * with the same index as the list of names. The system theme has no fixed colours and is therefore
 * not in the table; the colours behind it are compared with QML's Universal style. The lightness
 * is shared by the whole process, so the fixture puts it back to light after each test.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTranslator>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/tests/ThemeTestSupport.h"
#include "app/shell/theme/Theme.h"
#include "lib/utils/ui/ResourceLoader.h"

namespace Rivulo {
namespace {

using Common::Theme;

// Position i here is theme i of DefaultThemes and value i of each palette row, so a theme added in
// the middle has to be added at the same place in all three. The system theme, at index 13, is
// left out.
const std::vector<std::string> kNames = {"FlashTheme", "HeroTheme", "DarkKnightTheme", "NemoTheme", "GreenTheme",
                                         "SilverTheme", "SunnyDayTheme", "WhiteTheme", "CyanTheme", "BlackTheme",
                                         "RedTheme", "MagentaTheme", "PurpleTheme"};

// Values needs an entry for every name above, since it is read by index without a bounds check.
struct Row {
    const char* Property;
    std::vector<std::string> Values;
};

// Colours are written as alpha, red, green and blue in upper-case hexadecimal, the form that Argb
// gives: "#80FFFFFF" is white with alpha 128 of 255. Booleans are the words "true" and "false".
const std::vector<Row> kPalettes = {
    // Property, then the value of each theme in the order of the names above.
    {"BackgroundColor", {"#FF85130A", "#FFE09431", "#FF333333", "#FF394257", "#FFC3D763", "#FFF2F2F2", "#FFFDCD6E", "#FFFDFDFD", "#FF4390DF", "#FF1D1D1D", "#FF9A1616", "#FF9A165A", "#FF422774"}},
    {"TextColor", {"#FFFFFFFF", "#FFFFFFFF", "#FFFFFFFF", "#FFFFFFFF", "#FF1A1A1A", "#FF1A1A1A", "#FF1A1A1A", "#FF706F6F", "#FFFFFFFF", "#FFB2B2B2", "#FFFFFFFF", "#FFFFFFFF", "#FFFFFFFF"}},
    {"SubTextColor", {"#80FFFFFF", "#80FFFFFF", "#80FFFFFF", "#80FFFFFF", "#801A1A1A", "#801A1A1A", "#801A1A1A", "#80706F6F", "#80FFFFFF", "#80B2B2B2", "#80FFFFFF", "#80FFFFFF", "#80FFFFFF"}},
    {"SubSubTextColor", {"#33FFFFFF", "#33FFFFFF", "#33FFFFFF", "#33FFFFFF", "#331A1A1A", "#331A1A1A", "#331A1A1A", "#33706F6F", "#33FFFFFF", "#33B2B2B2", "#33FFFFFF", "#33FFFFFF", "#33FFFFFF"}},
    {"AccentColor", {"#FFF7931E", "#FF952EC4", "#FFD4145A", "#FF00ADA2", "#FF837DE8", "#FF73CAF5", "#FFFF630E", "#FF999999", "#FF56C5FF", "#FF575756", "#FFFF2E12", "#FFFF1D77", "#FF9355FF"}},
    {"SelectionColor", {"#FFB84000", "#FFB948ED", "#FF871A42", "#FF00797D", "#FFBBB8FF", "#FFB5DDF2", "#FFFF982C", "#77999999", "#7756C5FF", "#77575756", "#77FF2E12", "#77FF1D77", "#779355FF"}},
    {"ItemBackgroundColor", {"#FF781108", "#FFE07E31", "#FF2B2B2B", "#FF2F3647", "#FFA7CA5B", "#FFE6E6E6", "#FFFDC556", "#00FFFFFF", "#00FFFFFF", "#00FFFFFF", "#00FFFFFF", "#00FFFFFF", "#00FFFFFF"}},
    {"ItemContrastBackgroundColor", {"#99781108", "#99E07E31", "#992B2B2B", "#992F3647", "#99A7CA5B", "#99E6E6E6", "#99FDC556", "#99FFFFFF", "#994390DF", "#991D1D1D", "#999A1616", "#999A165A", "#99422774"}},
    {"SubPanelContrastBackgroundColor", {"#88000000", "#88000000", "#88000000", "#88000000", "#88FFFFFF", "#88FFFFFF", "#88FFFFFF", "#DDFFFFFF", "#DD4390DF", "#DD1D1D1D", "#DD9A1616", "#DD9A165A", "#DD422774"}},
    {"AppBarContrastBackgroundColor", {"#66000000", "#66000000", "#66000000", "#66000000", "#66FFFFFF", "#66FFFFFF", "#66FFFFFF", "#BBFFFFFF", "#BB4390DF", "#BB1D1D1D", "#BB9A1616", "#BB9A165A", "#BB422774"}},
    {"ViewerBackgroundColor", {"#FFE2DAC9", "#FFDBDEDB", "#FFE2DAC9", "#FFE2DAC9", "#FFE2DAC9", "#FFE2DAC9", "#FFE2DAC9", "#FFFDFDFD", "#FF4390DF", "#FF1D1D1D", "#FF9A1616", "#FF9A165A", "#FF422774"}},
    {"AppBarBackgroundColor", {"#FF69120C", "#FFDD6D1F", "#FF262626", "#FF292F3D", "#FF90B14E", "#FFDCDCDA", "#FFFDBD3D", "#FFFDFDFD", "#FF4390DF", "#FF1D1D1D", "#FF9A1616", "#FF9A165A", "#FF422774"}},
    {"PopUpBackgroundColor", {"#FF69120C", "#FFDD6D1F", "#FF262626", "#FF292F3D", "#FF90B14E", "#FFDCDCDA", "#FFFDBD3D", "#FFFDFDFD", "#FF4390DF", "#FF1D1D1D", "#FF9A1616", "#FF9A165A", "#FF422774"}},
    {"HamburgerBackgroundColor", {"#FF590F0A", "#FFC94027", "#FF171717", "#FF1F232E", "#FF7B9643", "#FFC4C4C4", "#FFFFAA00", "#FFFDFDFD", "#FF4390DF", "#FF1D1D1D", "#FF9A1616", "#FF9A165A", "#FF422774"}},
    {"HyperlinkColor", {"#FF0078D7", "#FF1D71B8", "#FF0078D7", "#FF0078D7", "#FF0078D7", "#FF0078D7", "#FF0078D7", "#FF1D71B8", "#FF66D5FF", "#FF1D71B8", "#FFFF2E12", "#FFFF1D77", "#FF9355FF"}},
    {"DownloadAppButtonColor", {"#FF5A9FD6", "#FF5A9FD6", "#FF5A9FD6", "#FF5A9FD6", "#FF5A9FD6", "#FF5A9FD6", "#FF5A9FD6", "#FF1D71B8", "#FF66D5FF", "#FF1D71B8", "#FFFF2E12", "#FFFF1D77", "#FF9355FF"}},
    {"BitFieldBackgroundColor", {"#33FFFFFF", "#33FFFFFF", "#33FFFFFF", "#33FFFFFF", "#331A1A1A", "#331A1A1A", "#331A1A1A", "#33706F6F", "#33FFFFFF", "#33B2B2B2", "#33FFFFFF", "#33FFFFFF", "#33FFFFFF"}},
    {"BorderColor", {"#00FFFFFF", "#00000000", "#00FFFFFF", "#00FFFFFF", "#00000000", "#00000000", "#00000000", "#FF999999", "#FF56C5FF", "#FF575756", "#FFFF2E12", "#FFFF1D77", "#FF9355FF"}},
    {"AppDefaultColor", {"#FFE09431", "#FFE09431", "#FFE09431", "#FFE09431", "#FFE09431", "#FFE09431", "#FFE09431", "#FFB2B2B2", "#FFB2B2B2", "#FFB2B2B2", "#FFB2B2B2", "#FFB2B2B2", "#FFB2B2B2"}},
    {"IsLight", {"false", "false", "false", "false", "true", "true", "true", "true", "false", "false", "false", "false", "false"}},
};

class ThemeTest : public ::testing::Test {
protected:
    Testing::UiThread ui;  // first in, last out

protected:
    void TearDown() override { Common::ApplicationTheme::Instance().SetIsLight(true); }
};

// Qt writes the digits in lower case, "#ff85130a", while the table has them in upper case.
QString Argb(const QColor& color) {
    return color.name(QColor::HexArgb).toUpper();
}

TEST_F(ThemeTest, TheTableHoldsFourteenThemesInOrderWithTheirPalettes) {
    auto themes = Theme::DefaultThemes();
    ASSERT_EQ(themes.size(), 14u);
    // Covers the 13 fixed palettes; the system theme behind them is checked after the loop.
    for (size_t i = 0; i < kNames.size(); ++i) {
        const Theme& theme = *themes[i];
        SCOPED_TRACE(kNames[i]);
        EXPECT_EQ(theme.Name().toStdString(), kNames[i]);
        EXPECT_EQ(theme.BackgroundsBlockVisibility(), Theme::Visibility::Visible);
        EXPECT_TRUE(theme.BackgroundImage().isEmpty());
        EXPECT_TRUE(theme.AppBarBackgroundImage().isEmpty() && theme.ViewerBackgroundImage().isEmpty() &&
                    theme.ThumbnailImage().isEmpty());
        EXPECT_FALSE(theme.IsActive());
        for (const Row& row : kPalettes) {
            // Read as QML reads it: the property of the lower-camel name.
            QString name = QString::fromLatin1(row.Property);
            // "BackgroundColor" becomes "backgroundColor" and "IsLight" becomes "isLight".
            name[0] = name[0].toLower();
            QVariant value = theme.property(name.toLatin1().constData());
            // An undeclared property reads as an invalid QVariant, so a misspelled or missing one
            // stops the test here and is not compared as an empty colour.
            ASSERT_TRUE(value.isValid()) << row.Property;
            // The type of the property, not the table, decides how a value is compared: a boolean
            // becomes a word, anything else is read as a colour.
            if (value.typeId() == QMetaType::Bool) {
                EXPECT_EQ(value.toBool() ? "true" : "false", row.Values[i]) << row.Property;
            } else {
                EXPECT_EQ(Argb(value.value<QColor>()).toStdString(), row.Values[i]) << row.Property;
            }
        }
    }
    EXPECT_EQ(themes[13]->Name(), "SystemTheme");
    EXPECT_NE(dynamic_cast<Common::SystemTheme*>(themes[13].get()), nullptr);
    // New objects at every call.
    EXPECT_NE(Theme::DefaultThemes()[0].get(), themes[0].get());
}

TEST_F(ThemeTest, RequestedThemeIsLightForTheFourLightPalettes) {
    auto themes = Theme::DefaultThemes();
    for (size_t i = 0; i < kNames.size(); ++i) {
        // Spelled out by name and not taken from the IsLight row, so the requested theme is
        // checked independently of the table.
        const bool light = kNames[i] == "GreenTheme" || kNames[i] == "SilverTheme" || kNames[i] == "SunnyDayTheme" ||
                           kNames[i] == "WhiteTheme";
        EXPECT_EQ(themes[i]->RequestedTheme(), light ? Theme::ElementTheme::Light : Theme::ElementTheme::Dark)
            << kNames[i];
    }
}

TEST_F(ThemeTest, SelectionContrastIsTheAccentAtSixTenthsMadeOnce) {
    // The list is a temporary and gone after this line; the copied pointer keeps the theme alive.
    auto flash = Theme::DefaultThemes()[0];
    QColor contrast = flash->SelectionContrastColor();
    // rgb() reports full opacity whatever the alpha is, so colour and alpha are checked
    // separately.
    EXPECT_EQ(contrast.rgb(), QColor::fromRgba(0xFFF7931E).rgb());
    // The tolerance allows for alpha being rounded to one of 255 steps, each about 0.0039 wide.
    EXPECT_NEAR(contrast.alphaF(), 0.6, 0.005);
    flash->SetAccentColor(QColor(Qt::blue));
    EXPECT_EQ(flash->SelectionContrastColor(), contrast);  // kept from the first read
}

TEST_F(ThemeTest, DisplayNamesComeFromTheTextsOrAreTheKey) {
    // No texts at all: each display name is its key.
    auto themes = Theme::DefaultThemes();
    EXPECT_EQ(themes[2]->DisplayName(), "Dark Knight");
    EXPECT_EQ(themes[6]->DisplayName(), "Sunny day");
    EXPECT_EQ(themes[13]->DisplayName(), "System theme");
    // A language that has a text for one key but not for the other.
    class OneText : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*, int) const override {
            // An empty string means that this translator has no text for the key, which leads to
            // the fallback. "Flash" gets a text and all other keys get none, so both outcomes
            // appear in one list.
            return qstrcmp(context, "Resources") == 0 && qstrcmp(source, "Flash") == 0 ? QStringLiteral("Blitz") : QString();
        }
        // The base class calls a translator empty if it has loaded no data. This one makes its
        // text in code, so it reports otherwise.
        bool isEmpty() const override { return false; }
    } translator;
    Orvel::UI::ResourceLoader::AddTranslator(&translator);
    // A display name is fixed by the time the translator is removed, so the list has to be made
    // anew while it is installed. "Blitz" is still there afterwards, when the language is gone.
    themes = Theme::DefaultThemes();
    // The translator is a local object, so it has to be taken out before the test returns.
    Orvel::UI::ResourceLoader::RemoveTranslator(&translator);
    EXPECT_EQ(themes[0]->DisplayName(), "Blitz");
    EXPECT_EQ(themes[2]->DisplayName(), "Dark Knight");
}

TEST_F(ThemeTest, OnlyIsActiveNotifies) {
    Theme theme;
    int notifications = 0;
    QObject::connect(&theme, &Theme::isActiveChanged, [&] { ++notifications; });
    theme.SetBackgroundColor(QColor(Qt::red));
    theme.SetIsLight(true);
    theme.SetIsActive(true);
    theme.SetIsActive(true);
    theme.SetIsActive(false);
    // One for the change to true and one for the change back to false; the repeated true changes
    // nothing and adds none.
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(theme.BackgroundColor(), QColor(Qt::red));
    // Unset: no colours, not light, visible.
    Theme empty;
    EXPECT_FALSE(empty.BackgroundColor().isValid());
    EXPECT_FALSE(empty.IsLight());
    EXPECT_EQ(empty.BackgroundsBlockVisibility(), Theme::Visibility::Visible);
}

// The system theme answers from the Universal style's colours of the application's theme, and
// its table equals what QML's Universal attached type gives for each role.
TEST_F(ThemeTest, TheSystemThemeFollowsTheApplicationThemeWithTheUniversalColours) {
    using Common::UniversalRole;
    // Pairs each role with the property of the Universal attached type that has to give the same
    // colour. A role without an entry here is not compared.
    const std::vector<std::pair<UniversalRole, const char*>> roles = {
        {UniversalRole::BaseHigh, "baseHighColor"},         {UniversalRole::BaseMedium, "baseMediumColor"},
        {UniversalRole::BaseLow, "baseLowColor"},           {UniversalRole::AltMediumLow, "altMediumLowColor"},
        {UniversalRole::AltMediumHigh, "altMediumHighColor"}, {UniversalRole::ChromeBlackHigh, "chromeBlackHighColor"},
        {UniversalRole::ChromeBlackMedium, "chromeBlackMediumColor"}, {UniversalRole::ChromeWhite, "chromeWhiteColor"},
        {UniversalRole::ChromeLow, "chromeLowColor"},       {UniversalRole::ChromeMedium, "chromeMediumColor"},
        {UniversalRole::ChromeMediumLow, "chromeMediumLowColor"}, {UniversalRole::Accent, "accent"},
    };
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // An attached colour depends on the theme of the item it is read from, hence one item for each
    // lightness. The function looks the property up by its name, so one call serves all the roles.
    component.setData(R"(import QtQuick
import QtQuick.Controls.Universal
Item {
    property Item light: Item { Universal.theme: Universal.Light }
    property Item dark: Item { Universal.theme: Universal.Dark }
    function colour(item, role) { return item.Universal[role] }
}
)", QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    for (bool light : {true, false}) {
        QObject* item = root->property(light ? "light" : "dark").value<QObject*>();
        for (const auto& [role, name] : roles) {
            QVariant answer;
            // Parameters and result of an untyped QML function are QVariant in C++, so the item
            // and the name have to be wrapped, or the call would not find the function.
            QMetaObject::invokeMethod(root.get(), "colour", Q_RETURN_ARG(QVariant, answer),
                                      Q_ARG(QVariant, QVariant::fromValue(item)), Q_ARG(QVariant, QString::fromLatin1(name)));
            // Compared as text, so two colours stored in different ways are equal if their
            // channels are, and a failure prints readable values.
            EXPECT_EQ(Argb(Common::UniversalColor(role, light)), Argb(answer.value<QColor>())) << name << " light " << light;
        }
    }

    Common::SystemTheme system;
    int changes = 0;
    QObject::connect(&system, &Theme::colorsChanged, [&] { ++changes; });
    // The application is already light, so this raises nothing; the one change counted below is
    // the switch to dark.
    Common::ApplicationTheme::Instance().SetIsLight(true);
    EXPECT_TRUE(system.IsLight());
    EXPECT_EQ(system.RequestedTheme(), Theme::ElementTheme::Light);
    EXPECT_EQ(system.BackgroundColor(), Common::UniversalColor(UniversalRole::ChromeWhite, true));
    EXPECT_EQ(system.TextColor(), QColor(Qt::black));
    Common::ApplicationTheme::Instance().SetIsLight(false);
    EXPECT_EQ(changes, 1);
    // The same object as before, read again without a refresh: its answers have to follow the
    // lightness in force at the time of reading.
    EXPECT_FALSE(system.IsLight());
    EXPECT_EQ(system.RequestedTheme(), Theme::ElementTheme::Dark);
    EXPECT_EQ(system.BackgroundColor(), QColor(Qt::black));
    EXPECT_EQ(system.TextColor(), QColor(Qt::white));
    EXPECT_EQ(system.ItemBackgroundColor(), Common::UniversalColor(UniversalRole::ChromeMediumLow, false));
    EXPECT_EQ(system.BorderColor(), QColor(0, 0, 0, 0));
    // Compares red, green and blue only, as rgb() leaves the alpha out. This is the first read of
    // the contrast colour from this object, made when it is already dark.
    EXPECT_EQ(system.SelectionContrastColor().rgb(), QColor::fromRgba(0xFF3E65FF).rgb());
}

}  // namespace
}  // namespace Rivulo
