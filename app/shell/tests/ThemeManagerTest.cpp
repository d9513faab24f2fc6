/*
 * Runs the theme manager over real settings in a fresh home and checks which theme a start picks,
 * what a change stores and announces, and how the background kind, a chosen picture and the host
 * backdrop alter the colours derived from the theme. After Init the tests run the event loop until
 * the theme appears, while tasks they hold are run to their end by Testing::Finish. The
 * application's lightness is shared by the whole process, so the fixture sets it to light before
 * and after each test. The last two tests turn to the QML picture dialog and to the main frame,
 * which works with the manager registered as current.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <fstream>
#include <memory>

#include "app/Model/SettingsManager.h"
#include "app/shell/QmlMainFrame.h"
#include "app/shell/QmlPicturePicker.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/shell/tests/ThemeTestSupport.h"
#include "app/shell/theme/ThemeManager.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/SettingsContainer.h"

namespace Rivulo {
namespace {

using Common::Theme;
using Model::ThemeManager;

// A fresh app home, a settings manager over it and a theme manager registered as the current one.
class ThemeManagerTest : public ::testing::Test {
protected:
    Testing::UiThread ui;  // first in, last out

protected:
    void SetUp() override {
        // Done before the manager exists, because the theme filter and the system theme's colours
        // both depend on it.
        Common::ApplicationTheme::Instance().SetIsLight(true);
        settings = std::make_unique<Model::SettingsManager>(
            Model::SettingsManager::Options{&Model::SettingsManager::RivuloBrandString, {}});
        // The manager gets a bare pointer to the settings, so they are created first. As the later
        // member it is also destroyed first.
        manager = std::make_unique<ThemeManager>(settings.get());
        ThemeManager::SetCurrent(manager.get());
    }
    void TearDown() override {
        // Destroyed before the lightness is put back, so that the change no longer reaches it.
        manager.reset();
        Common::ApplicationTheme::Instance().SetIsLight(true);
    }
    // Returns the manager's own object, so its active flag stays current for the caller. The name
    // is compared with its case, and the result is null if the manager's list lacks it.
    std::shared_ptr<Theme> Named(const QString& name) {
        for (const auto& theme : manager->Themes()) {
            if (theme->Name() == name) {
                return theme;
            }
        }
        return nullptr;
    }
    // The ASSERT ends this helper only, so a test carries on after a failure here.
    void Apply(const QString& name) {
        auto task = manager->SetTheme(Named(name));
        ASSERT_TRUE(Testing::Finish(task));
    }
    // Reads the roaming container directly, past the manager and the settings object, to see what
    // was really stored. A missing key and a value of another type both give an empty result.
    std::optional<std::string> StoredTheme() {
        auto value = Platform::SettingsContainer::Roaming().TryGetValue("CurrentTheme");
        if (value) {
            if (auto* text = std::get_if<std::string>(&*value)) {
                return *text;
            }
        }
        return std::nullopt;
    }

    // Declared before the settings and the manager, so it is still there while they are destroyed.
    Testing::ShellEnvironment environment;
    std::unique_ptr<Model::SettingsManager> settings;
    std::unique_ptr<ThemeManager> manager;
};

TEST_F(ThemeManagerTest, AFirstStartAppliesAndStoresFlash) {
    EXPECT_EQ(StoredTheme(), std::nullopt);
    EXPECT_EQ(manager->GetTheme()->Name(), QString());  // an empty theme before Init
    manager->Init(false);
    // The theme need not be in place when Init returns, so the event loop runs until the name
    // appears, for 5 seconds at the longest.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->GetTheme()->Name() == "FlashTheme"; }, 5000));
    EXPECT_EQ(StoredTheme(), "FlashTheme");
    EXPECT_TRUE(manager->GetTheme()->IsActive());
    // The unfiltered list. The filter test below sees its two halves: 9 dark themes, 4 light ones
    // and the system theme in both, 9 + 4 + 1 = 14.
    EXPECT_EQ(manager->Themes().size(), 14u);
}

TEST_F(ThemeManagerTest, AnUnknownStoredNameFallsBackToTheFirstThemeAndIsOverwritten) {
    // Written past the manager, so the name is not checked until Init looks it up.
    settings->SetCurrentTheme("ThemeOfAnotherBuild");
    manager->Init(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->GetTheme()->Name() == "FlashTheme"; }, 5000));
    EXPECT_EQ(StoredTheme(), "FlashTheme");
}

TEST_F(ThemeManagerTest, AStoredNameIsFoundExactly) {
    settings->SetCurrentTheme("NemoTheme");
    manager->Init(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->GetTheme()->Name() == "NemoTheme"; }, 5000));
    // Differs from a known name in case alone. A lookup that ignored case would find NemoTheme;
    // the exact one finds nothing and falls back to FlashTheme.
    settings->SetCurrentTheme("nemotheme");
    ThemeManager other(settings.get());
    other.Init(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.GetTheme()->Name() == "FlashTheme"; }, 5000));
}

TEST_F(ThemeManagerTest, TheFilterKeepsThemesOfTheApplicationsLightnessAndTheSystemTheme) {
    // Has to come before Init, which does the filtering.
    Common::ApplicationTheme::Instance().SetIsLight(false);
    manager->Init(true);
    QStringList names;
    for (const auto& theme : manager->Themes()) {
        names << theme->Name();
    }
    // The order of the full list is kept, with the light themes left out: CyanTheme follows
    // NemoTheme because the four between them are light.
    EXPECT_EQ(names, (QStringList{"FlashTheme", "HeroTheme", "DarkKnightTheme", "NemoTheme", "CyanTheme",
                                  "BlackTheme", "RedTheme", "MagentaTheme", "PurpleTheme", "SystemTheme"}));
    Common::ApplicationTheme::Instance().SetIsLight(true);
    ThemeManager light(settings.get());
    light.Init(true);
    names.clear();
    for (const auto& theme : light.Themes()) {
        names << theme->Name();
    }
    EXPECT_EQ(names, (QStringList{"GreenTheme", "SilverTheme", "SunnyDayTheme", "WhiteTheme", "SystemTheme"}));
}

TEST_F(ThemeManagerTest, SettingTheCurrentThemeAgainChangesNothing) {
    Apply("BlackTheme");
    int notifications = 0;
    int events = 0;
    // Connected after the first change, so that BlackTheme being applied is not counted.
    QObject::connect(manager.get(), &ThemeManager::themeChanged, [&] { ++notifications; });
    manager->ThemeChanged.Add([&](ThemeManager&, const std::monostate&) { ++events; });
    // A marker put in behind the manager's back. If setting the same theme stored its name again,
    // BlackTheme would replace it.
    settings->SetCurrentTheme("Sentinel");
    auto task = manager->SetTheme(manager->CurrentTheme());
    ASSERT_TRUE(Testing::Finish(task));
    EXPECT_EQ(StoredTheme(), "Sentinel");
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(events, 0);
}

TEST_F(ThemeManagerTest, ChoosingWhiteAfterBlackMovesIsActiveAndSwitchesThePatternVariant) {
    settings->SetBackground(2);
    Apply("BlackTheme");
    // Held across the change, so its flag can be read once the other theme has taken over.
    auto black = Named("BlackTheme");
    EXPECT_TRUE(black->IsActive());
    EXPECT_EQ(manager->BackgroundImageSource(), QUrl("qrc:/Assets/Back2White.png"));  // dark theme: index 3
    std::vector<std::string> order;
    // Both listeners write into one list, which makes their relative order testable: ThemeChanged
    // has to be raised before the Qt signal.
    manager->ThemeChanged.Add([&](ThemeManager&, const std::monostate&) { order.push_back("ThemeChanged"); });
    QObject::connect(manager.get(), &ThemeManager::themeChanged, [&] { order.push_back("Theme"); });
    Apply("WhiteTheme");
    EXPECT_FALSE(black->IsActive());
    EXPECT_TRUE(Named("WhiteTheme")->IsActive());
    EXPECT_EQ(manager->BackgroundImageSource(), QUrl("qrc:/Assets/Back2Black.png"));  // light theme: index 2
    EXPECT_EQ(order, (std::vector<std::string>{"ThemeChanged", "Theme"}));
    // Counted over the whole list, so a flag left set on some third theme would be noticed too.
    int active = 0;
    for (const auto& theme : manager->Themes()) {
        active += theme->IsActive() ? 1 : 0;
    }
    EXPECT_EQ(active, 1);
}

TEST_F(ThemeManagerTest, AFirstStartShowsPatternOneInTheThemesVariant) {
    Apply("SilverTheme");  // light
    // Nothing has stored a background kind in this home, so 1 is the default.
    EXPECT_EQ(manager->BackgroundKind(), 1);
    EXPECT_EQ(manager->BackgroundImageSource(), QUrl("qrc:/Assets/Back1Black.png"));
    Apply("FlashTheme");  // dark
    EXPECT_EQ(manager->BackgroundImageSource(), QUrl("qrc:/Assets/Back1White.png"));
    // Dropping three characters turns "qrc:/Assets/..." into ":/Assets/...", the form in which
    // QImage opens a built-in resource. This shows that the address leads to a picture that
    // decodes.
    QImage pattern(manager->BackgroundImageSource().toString().mid(3));
    EXPECT_FALSE(pattern.isNull());
}

// A picker whose next answer the test sets.
class FakePicker : public Model::IPicturePicker {
public:
    // Notes the offered types and returns whatever the test has put into the answer; an empty one
    // stands for a cancelled dialog.
    Platform::Task<std::optional<std::filesystem::path>> PickSingleFileAsync(QStringList fileTypes) override {
        types = fileTypes;
        ++calls;
        co_return answer;
    }
    std::optional<std::filesystem::path> answer;
    QStringList types;
    int calls = 0;
};

// Goes through a cancelled dialog, a file that does not decode and a real picture, then lets a
// second manager load the remembered one. The second argument of SetBackgroundAsync decides
// whether the picker is asked: with true it is, with false the remembered picture is loaded, which
// is why the second manager needs no picker.
TEST_F(ThemeManagerTest, TheOwnPictureIsRememberedOnlyWhenItDecodes) {
    auto picker = std::make_shared<FakePicker>();
    manager->SetPicturePicker(picker);
    Apply("FlashTheme");
    // The kind to which the refused attempts below have to return.
    ASSERT_EQ(manager->BackgroundKind(), 1);

    // Cancelled: the previous kind comes back, in memory and in the option.
    auto cancelled = manager->SetBackgroundAsync(4, true);
    ASSERT_TRUE(Testing::Finish(cancelled));
    EXPECT_EQ(picker->types, (QStringList{".jpg", ".jpeg", ".png", ".gif"}));
    EXPECT_EQ(manager->BackgroundKind(), 1);
    EXPECT_EQ(settings->Background(), 1);

    // A file that is no picture: refused, the token stays unset.
    const auto folder = environment.Path();
    // The extension is among the offered types, so the refusal has to come from the content.
    std::ofstream(folder / "notes.png") << "not a picture";
    picker->answer = folder / "notes.png";
    auto open = manager->OpenBackgroundAsync();
    ASSERT_TRUE(Testing::Finish(open));
    // False tells the caller that no picture was taken over. The step is called directly here
    // because SetBackgroundAsync shows the refusal just by its effect on the kind.
    EXPECT_FALSE(open.Get());
    EXPECT_FALSE(Platform::FutureAccessList::Default().ContainsItem("BackgroundImage"));
    auto refused = manager->SetBackgroundAsync(4, true);
    ASSERT_TRUE(Testing::Finish(refused));
    EXPECT_EQ(settings->Background(), 1);

    // A real picture: remembered and shown; over a photo the page is transparent.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(QString::fromStdString((folder / "mine.png").string())));
    picker->answer = folder / "mine.png";
    auto chosen = manager->SetBackgroundAsync(4, true);
    ASSERT_TRUE(Testing::Finish(chosen));
    EXPECT_EQ(settings->Background(), 4);
    ASSERT_TRUE(manager->BackgroundImage());
    // PNG loses nothing, so the pixel has exactly the green that was filled in.
    EXPECT_EQ(manager->BackgroundImage()->Image.pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(manager->BackgroundColor().alpha(), 0);
    EXPECT_EQ(Platform::FutureAccessList::Default().StoredPath("BackgroundImage"), folder / "mine.png");

    // At the next start the remembered picture loads; once it is gone the picture stays.
    ThemeManager next(settings.get());
    auto load = next.SetBackgroundAsync(4, false);
    ASSERT_TRUE(Testing::Finish(load));
    ASSERT_TRUE(next.BackgroundImage());
    EXPECT_EQ(next.BackgroundImage()->Image.size(), QSize(8, 8));
    std::filesystem::remove(folder / "mine.png");
    // Kept in order to compare the picture held before and after: a load that finds no file must
    // not clear or replace it.
    auto before = next.BackgroundImage();
    auto again = next.LoadBackgroundAsync();
    ASSERT_TRUE(Testing::Finish(again));
    EXPECT_EQ(next.BackgroundImage(), before);
}

// The expected values follow two rules. For kinds 4 and 5, the photos, the contrast colours apply,
// the page is transparent and the backdrop makes no difference. For the other kinds the backdrop
// touches just the items: with it the item is transparent and the alternate item takes the
// contrast colour, without it both take the theme's plain item colour. IsItemBackDropEnabled is
// true if either a photo or the backdrop is in use.
TEST_F(ThemeManagerTest, DerivedColoursFollowTheBackgroundKindAndTheHostBackdrop) {
    Apply("NemoTheme");
    const auto nemo = Named("NemoTheme");
    // White with alpha 0. QColor compares the hidden channels as well, so a transparent black
    // would not be equal.
    const QColor transparent(255, 255, 255, 0);
    struct Case {
        int Kind;
        bool Backdrop;
        QColor Item, AltItem, AppBar, SubPanel, Selection, Background;
        bool Photo, ItemBackDrop;
    };
    // NemoTheme's accent, #FF00ADA2, with its alpha lowered to six tenths: 0x99 is 153, and 153 /
    // 255 = 0.6.
    const QColor selectionContrast = QColor::fromRgba(0x9900ADA2);
    const std::vector<Case> cases = {
        {0, false, nemo->ItemBackgroundColor(), nemo->ItemBackgroundColor(), nemo->AppBarBackgroundColor(),
         nemo->AppBarBackgroundColor(), nemo->SelectionColor(), nemo->BackgroundColor(), false, false},
        {0, true, transparent, nemo->ItemContrastBackgroundColor(), nemo->AppBarBackgroundColor(),
         nemo->AppBarBackgroundColor(), nemo->SelectionColor(), nemo->BackgroundColor(), false, true},
        {3, false, nemo->ItemBackgroundColor(), nemo->ItemBackgroundColor(), nemo->AppBarBackgroundColor(),
         nemo->AppBarBackgroundColor(), nemo->SelectionColor(), nemo->BackgroundColor(), false, false},
        {9, true, transparent, nemo->ItemContrastBackgroundColor(), nemo->AppBarBackgroundColor(),
         nemo->AppBarBackgroundColor(), nemo->SelectionColor(), nemo->BackgroundColor(), false, true},
    };
    std::vector<Case> photo;
    // Backdrop on and off get the same expected row, which is the point of these four cases.
    for (int kind : {4, 5}) {
        for (bool backdrop : {false, true}) {
            photo.push_back({kind, backdrop, nemo->ItemContrastBackgroundColor(), nemo->ItemContrastBackgroundColor(),
                             nemo->AppBarContrastBackgroundColor(), nemo->SubPanelContrastBackgroundColor(),
                             selectionContrast, transparent, true, true});
        }
    }
    auto all = cases;
    all.insert(all.end(), photo.begin(), photo.end());
    for (bool backdrop : {false, true}) {
        for (int kind : {1, 2}) {
            all.push_back({kind, backdrop, backdrop ? transparent : nemo->ItemBackgroundColor(),
                           backdrop ? nemo->ItemContrastBackgroundColor() : nemo->ItemBackgroundColor(),
                           nemo->AppBarBackgroundColor(), nemo->AppBarBackgroundColor(), nemo->SelectionColor(),
                           nemo->BackgroundColor(), false, backdrop});
        }
    }
    for (const Case& c : all) {
        SCOPED_TRACE(testing::Message() << "kind " << c.Kind << " backdrop " << c.Backdrop);
        // Set before the background task, whose run has to pick it up. One manager serves all the
        // cases, so a colour left over from the previous kind would show as well.
        settings->SetIsHostBackDropEnabled(c.Backdrop);
        settings->SetOption(std::string(), "PictureOfTheDayBaseAddress");
        auto task = manager->SetBackgroundAsync(c.Kind, false);
        ASSERT_TRUE(Testing::Finish(task));
        EXPECT_EQ(manager->ItemBackgroundColor(), c.Item);
        EXPECT_EQ(manager->AltItemBackgroundColor(), c.AltItem);
        EXPECT_EQ(manager->AppBarBackgroundColor(), c.AppBar);
        EXPECT_EQ(manager->SubPanelBackgroundColor(), c.SubPanel);
        EXPECT_EQ(manager->SelectionColor(), c.Selection);
        EXPECT_EQ(manager->BackgroundColor(), c.Background);
        EXPECT_EQ(manager->IsPhotoBackground(), c.Photo);
        EXPECT_EQ(manager->IsItemBackDropEnabled(), c.ItemBackDrop);
    }
}

TEST_F(ThemeManagerTest, InvalidatingRaisesTheBackgroundNotificationsInOrder) {
    std::vector<std::string> names;
    // The names are collected in the order raised. The Qt signal is counted separately, to show
    // that QML hears of the change once.
    manager->PropertyChanged.Add([&](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs& e) {
        names.push_back(e.PropertyName);
    });
    int qmlNotifications = 0;
    QObject::connect(manager.get(), &ThemeManager::selectionColorChanged, [&] { ++qmlNotifications; });
    manager->InvalidateBackgroundColors();
    EXPECT_EQ(names, (std::vector<std::string>{"IsItemBackDropEnabled", "IsPhotoBackground", "ItemBackgroundColor",
                                               "AltItemBackgroundColor", "AppBarBackgroundColor", "BackgroundColor",
                                               "SubPanelBackgroundColor", "SelectionColor"}));
    EXPECT_EQ(qmlNotifications, 1);
    // A null picture set over null still invalidates, without a "BackgroundImage" notification.
    names.clear();
    manager->SetBackgroundImage(nullptr);
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(names.front(), "IsItemBackDropEnabled");
}

// A background step that fails (here a listener of the picture's notification) leaves the theme
// applied, stored and announced.
TEST_F(ThemeManagerTest, AFailingBackgroundStepStillAnnouncesTheTheme) {
    // Throws for the picture alone, so the other notifications get through and the failure falls
    // into the background step.
    manager->PropertyChanged.Add([](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs& e) {
        if (e.PropertyName == "BackgroundImage") {
            throw std::runtime_error("a listener broke");
        }
    });
    int events = 0;
    int notifications = 0;
    manager->ThemeChanged.Add([&](ThemeManager&, const std::monostate&) { ++events; });
    QObject::connect(manager.get(), &ThemeManager::themeChanged, [&] { ++notifications; });
    auto task = manager->SetTheme(Named("RedTheme"));
    ASSERT_TRUE(Testing::Finish(task));
    // A fault here would mean that the listener's exception had escaped from SetTheme to its
    // caller.
    EXPECT_FALSE(task.IsFaulted());
    EXPECT_EQ(manager->GetTheme()->Name(), "RedTheme");
    EXPECT_EQ(StoredTheme(), "RedTheme");
    EXPECT_EQ(events, 1);
    EXPECT_EQ(notifications, 1);
}

// With the system theme, a change of the desktop's scheme reaches the derived colours.
TEST_F(ThemeManagerTest, TheSystemThemesSchemeChangeRefreshesTheDerivedColours) {
    // Kind 0 passes the theme's own background colour through, so white and black below come
    // straight from the system theme.
    settings->SetBackground(0);
    Apply("SystemTheme");
    EXPECT_EQ(manager->BackgroundColor(), QColor(Qt::white));
    int changes = 0;
    QObject::connect(manager.get(), &ThemeManager::backgroundColorChanged, [&] { ++changes; });
    Common::ApplicationTheme::Instance().SetIsLight(false);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(manager->BackgroundColor(), QColor(Qt::black));
    Apply("FlashTheme");  // a palette: the desktop no longer matters
    // Applying FlashTheme changes the background colour too, so the count starts again before the
    // scheme changes.
    changes = 0;
    Common::ApplicationTheme::Instance().SetIsLight(true);
    EXPECT_EQ(changes, 0);
}

// The real picker's dialog; an engine that ends with it open counts as a cancel.
TEST_F(ThemeManagerTest, ThePickersDialogGoneUnansweredIsACancel) {
    // On the heap, so that the test can end the engine while the dialog is still open.
    auto engine = std::make_unique<QQmlEngine>();
    QmlPicturePicker picker(*engine);
    auto pick = picker.PickSingleFileAsync({".jpg", ".png"});
    EXPECT_FALSE(pick.IsCompleted());
    // Takes the first child of the engine, so this relies on the engine being the dialog's parent.
    // That parentage is also what makes the dialog go away with the engine.
    auto* dialog = engine->findChild<QObject*>();
    ASSERT_NE(dialog, nullptr);
    // The extensions become one filter, each with a wildcard in front: ".jpg" turns into "*.jpg".
    EXPECT_EQ(dialog->property("nameFilters").toStringList(), QStringList{"Pictures (*.jpg *.png)"});
    // The waiting task has to end with an empty answer and not hang. From here on the picker
    // refers to an engine that is gone and must not be asked again.
    engine.reset();
    ASSERT_TRUE(Testing::Finish(pick));
    EXPECT_EQ(pick.Get(), std::nullopt);
}

// The main frame applies the stored theme and binds its colours.
TEST_F(ThemeManagerTest, TheMainFrameShowsTheStoredThemesColours) {
    settings->SetCurrentTheme("CyanTheme");
    // Kind 0 draws no pattern over the colour that is read from the window at the end.
    settings->SetBackground(0);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    {
        // The name ThemeManager in QML has to mean the very object the fixture registered. A
        // second instance made by the engine would leave the page bound to colours that the test
        // does not control.
        QQmlComponent probe(&engine);
        probe.setData("import QtQuick\nimport Rivulo.Shell\nQtObject { property var m: ThemeManager }", QUrl());
        std::unique_ptr<QObject> o(probe.create());
        ASSERT_TRUE(o) << probe.errorString().toStdString();
        EXPECT_EQ(o->property("m").value<QObject*>(), manager.get());
    }
    // Declared before the frame and therefore destroyed after it.
    Testing::PageServices pages(*settings);
    QmlMainFrame frame(engine);
    // The window alone: its pages need the app's list (app/Views/tests show them).
    frame.Window()->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->GetTheme()->Name() == "CyanTheme"; }, 5000));
    QQuickWindow* window = frame.Window();
    EXPECT_EQ(window->color(), QColor::fromRgba(0xFF4390DF));
    // The window must be on screen before its content can be grabbed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QImage shot = window->grabWindow();
    // Read from the rendered picture, 5 pixels from the left and bottom edges, so it shows that
    // the colour was painted and not merely set. The value is CyanTheme's background colour.
    EXPECT_EQ(shot.pixelColor(5, shot.height() - 5), QColor::fromRgba(0xFF4390DF));
}

}  // namespace
}  // namespace Rivulo
