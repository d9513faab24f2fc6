/*
 * Presents three kinds of state to QML: texts fixed at construction, values read from the settings
 * at each get, and restart hints held only in this object. Setters of the hints go through
 * SetProperty, while the setters backed by the settings store the value and raise the change
 * themselves. Changing the language or the gamepad switch also turns on the matching hint. The
 * launch and tile functions start work and report its exceptions through OnError, so their callers
 * get no result back.
 */
#pragma once

// The about and personalization flyouts' model: the app's version and brand links, the interface
// language (applied at the next start; the restart hint is shown in the language just chosen), the
// web search engine, the background thumbnails' selection frames, the gamepad switch (Xbox only)
// and the transparent secondary tile, which here is state only: the pinned tile ids are kept in the
// local settings and pin and unpin requests succeed at once. The host backdrop does not exist on
// this platform, so IsHostBackDropVisible is false.
//
// UI thread. The option store's and the theme manager's change events are followed only while the
// view model lives: both subscriptions go with it (the locator makes one per read).

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/ViewModels/ViewModelBase.h"

namespace Rivulo::ViewModels {

// Properties marked CONSTANT have no notification, so QML does not learn of later changes; their
// members must be complete when the constructor ends. A value that may change later needs a NOTIFY
// signal and a raise in the source file.
class SettingsFlyoutsViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString version READ Version CONSTANT)
    Q_PROPERTY(QString supportEmail READ SupportEmail CONSTANT)
    Q_PROPERTY(QString twitterName READ TwitterName CONSTANT)
    Q_PROPERTY(QString twitterUrl READ TwitterUrl CONSTANT)
    Q_PROPERTY(QString twitterSendMessageUrl READ TwitterSendMessageUrl CONSTANT)
    Q_PROPERTY(QString facebookUrl READ FacebookUrl CONSTANT)
    Q_PROPERTY(QString lastModificationDate READ LastModificationDate CONSTANT)
    Q_PROPERTY(bool showGamepadRestartMessage READ ShowGamepadRestartMessage WRITE SetShowGamepadRestartMessage NOTIFY showGamepadRestartMessageChanged)
    Q_PROPERTY(bool showRestartMessage READ ShowRestartMessage WRITE SetShowRestartMessage NOTIFY showRestartMessageChanged)
    Q_PROPERTY(QString restartMessage READ RestartMessage WRITE SetRestartMessage NOTIFY restartMessageChanged)
    Q_PROPERTY(bool isHostBackDropVisible READ IsHostBackDropVisible NOTIFY isHostBackDropVisibleChanged)
    Q_PROPERTY(bool isGamepadControllerEnabled READ IsGamepadControllerEnabled WRITE SetIsGamepadControllerEnabled NOTIFY isGamepadControllerEnabledChanged)
    Q_PROPERTY(bool isTransparentTileEnabled READ IsTransparentTileEnabled WRITE SetIsTransparentTileEnabled NOTIFY isTransparentTileEnabledChanged)
    Q_PROPERTY(QString backgroundSelectedBorder0 READ BackgroundSelectedBorder0 NOTIFY backgroundSelectedBorder0Changed)
    Q_PROPERTY(QString backgroundSelectedBorder1 READ BackgroundSelectedBorder1 NOTIFY backgroundSelectedBorder1Changed)
    Q_PROPERTY(QString backgroundSelectedBorder2 READ BackgroundSelectedBorder2 NOTIFY backgroundSelectedBorder2Changed)
    Q_PROPERTY(QString backgroundSelectedBorder3 READ BackgroundSelectedBorder3 NOTIFY backgroundSelectedBorder3Changed)
    Q_PROPERTY(QString backgroundSelectedBorder4 READ BackgroundSelectedBorder4 NOTIFY backgroundSelectedBorder4Changed)
    Q_PROPERTY(QString backgroundSelectedBorder5 READ BackgroundSelectedBorder5 NOTIFY backgroundSelectedBorder5Changed)
    Q_PROPERTY(QString backgroundBorder0 READ BackgroundBorder0 NOTIFY backgroundBorder0Changed)
    Q_PROPERTY(QString backgroundBorder1 READ BackgroundBorder1 NOTIFY backgroundBorder1Changed)
    Q_PROPERTY(QString backgroundBorder2 READ BackgroundBorder2 NOTIFY backgroundBorder2Changed)
    Q_PROPERTY(QString backgroundBorder3 READ BackgroundBorder3 NOTIFY backgroundBorder3Changed)
    Q_PROPERTY(QString backgroundBorder4 READ BackgroundBorder4 NOTIFY backgroundBorder4Changed)
    Q_PROPERTY(QString backgroundBorder5 READ BackgroundBorder5 NOTIFY backgroundBorder5Changed)

public:
    // This text is what the stored list contains. With a different value, an entry saved earlier
    // would no longer be recognized, and the tile would count as not pinned.
    static constexpr const char* SecondaryTileId = "transparent.tile";
    static constexpr const char* SelectedBorderThickness = "2";
    // The local option that keeps the ids of the pinned secondary tiles, one per line.
    static constexpr const char* PinnedTilesKey = "PinnedSecondaryTiles";

    // Reads the version and brand texts and subscribes to the settings and theme managers,
    // skipping whichever of them is absent.
    explicit SettingsFlyoutsViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);
    ~SettingsFlyoutsViewModel() override;

    QString Version() const { return version_; }
    QString SupportEmail() const { return supportEmail_; }
    QString TwitterName() const { return twitterName_; }
    QString TwitterUrl() const { return twitterUrl_; }
    QString TwitterSendMessageUrl() const { return twitterSendMessageUrl_; }
    QString FacebookUrl() const { return facebookUrl_; }
    // Formatted anew at each call with the default locale of that moment, unlike the texts above,
    // which are stored.
    QString LastModificationDate() const;

    // Starts false and is not saved. The view model itself only ever turns it on; turning it off
    // is left to the writable property.
    bool ShowGamepadRestartMessage() const { return showGamepadRestartMessage_; }
    void SetShowGamepadRestartMessage(bool value) { SetProperty(showGamepadRestartMessage_, value, "ShowGamepadRestartMessage"); }
    // Follows the same pattern for the language: ChangeLanguage sets it, and only when the tag
    // differs from the stored one.
    bool ShowRestartMessage() const { return showRestartMessage_; }
    void SetShowRestartMessage(bool value) { SetProperty(showRestartMessage_, value, "ShowRestartMessage"); }
    // Empty until ChangeLanguage finds a text, and afterwards in the language last chosen that has
    // one, which need not be the language of the interface.
    QString RestartMessage() const { return restartMessage_; }
    void SetRestartMessage(const QString& value) { SetProperty(restartMessage_, value, "RestartMessage"); }

    bool IsHostBackDropVisible() const;
    // Comes straight from the settings manager; the setter compares with it to ignore calls that
    // change nothing.
    bool IsGamepadControllerEnabled() const;
    void SetIsGamepadControllerEnabled(bool value);
    bool IsTransparentTileEnabled() const;
    // No field stands behind this property, so SetProperty is not used: the toggle edits the
    // stored list and raises the change itself.
    void SetIsTransparentTileEnabled(bool value) { ToggleTransparentTile(value); }

    // Takes the thumbnail's index, 0 to 5 in the getters below, and compares it with the
    // background stored in the settings at the time of the call. A bound frame therefore follows a
    // new choice only after UpdateBackgroundSelection has announced it.
    QString GetBackgroundSelectedBorderThickness(int n) const;
    QString GetBackgroundBorderThickness(int n) const;
    // The READ function of a property takes no arguments, so each thumbnail has its own getter
    // that fixes the index.
    QString BackgroundSelectedBorder0() const { return GetBackgroundSelectedBorderThickness(0); }
    QString BackgroundSelectedBorder1() const { return GetBackgroundSelectedBorderThickness(1); }
    QString BackgroundSelectedBorder2() const { return GetBackgroundSelectedBorderThickness(2); }
    QString BackgroundSelectedBorder3() const { return GetBackgroundSelectedBorderThickness(3); }
    QString BackgroundSelectedBorder4() const { return GetBackgroundSelectedBorderThickness(4); }
    QString BackgroundSelectedBorder5() const { return GetBackgroundSelectedBorderThickness(5); }
    QString BackgroundBorder0() const { return GetBackgroundBorderThickness(0); }
    QString BackgroundBorder1() const { return GetBackgroundBorderThickness(1); }
    QString BackgroundBorder2() const { return GetBackgroundBorderThickness(2); }
    QString BackgroundBorder3() const { return GetBackgroundBorderThickness(3); }
    QString BackgroundBorder4() const { return GetBackgroundBorderThickness(4); }
    QString BackgroundBorder5() const { return GetBackgroundBorderThickness(5); }

    // Navigation needs no work: the texts are loaded by the constructor and the rest is read on
    // demand.
    void OnNavigatedTo(const QVariant&, bool) override {}
    void OnNavigatedFrom() override {}

    Q_INVOKABLE void mailSupport() { MailSupport(); }
    Q_INVOKABLE void onTwitterFollow() { OnTwitterFollow(); }
    Q_INVOKABLE void onFacebookFollow() { OnFacebookFollow(); }
    // Returns without waiting for the launcher; a bad address or a missing launcher shows up later
    // as an error named after the function.
    void MailSupport();
    void OnTwitterFollow();
    void OnFacebookFollow();
    // Stores the tag and leaves the running interface as it is. Choosing the stored language again
    // has no effect, so it does not show the hint either.
    Q_INVOKABLE void ChangeLanguage(const QString& tag);
    Q_INVOKABLE void ChangeSearch(const QString& pattern);
    Q_INVOKABLE void SetBackground(int index);
    // Announces the frames without changing the background. SetBackground already ends with it, so
    // a separate call is for a background changed by another route.
    Q_INVOKABLE void UpdateBackgroundSelection();
    // Sets the state given rather than flipping it: asking for the present state leaves the stored
    // list alone, though the property change is still raised.
    void ToggleTransparentTile(bool on);

    // The app's restart text for the language tag alone (":/i18n/rivulo_<tag>.qm"); none when the
    // app has no texts in that language.
    static std::optional<QString> RestartTextFor(const QString& tag);

signals:
    // The source file emits none of these directly. It hands names such as "RestartMessage" to the
    // base class, spelled like the signal but with a capital first letter and without "Changed",
    // so a rename has to cover both.
    void showGamepadRestartMessageChanged();
    void showRestartMessageChanged();
    void restartMessageChanged();
    void isHostBackDropVisibleChanged();
    void isGamepadControllerEnabledChanged();
    void isTransparentTileEnabledChanged();
    void backgroundSelectedBorder0Changed();
    void backgroundSelectedBorder1Changed();
    void backgroundSelectedBorder2Changed();
    void backgroundSelectedBorder3Changed();
    void backgroundSelectedBorder4Changed();
    void backgroundSelectedBorder5Changed();
    void backgroundBorder0Changed();
    void backgroundBorder1Changed();
    void backgroundBorder2Changed();
    void backgroundBorder3Changed();
    void backgroundBorder4Changed();
    void backgroundBorder5Changed();

private:
    // Both handlers are entered through OnUi, hence on the UI thread, and return without effect
    // for names they do not follow.
    void OnSettingsChanged(const std::string& name);
    void OnThemeManagerPropertyChanged(const std::string& name);
    // The operation is not shown or interpreted here; it only labels an exception passed to
    // OnError.
    void Launch(const QString& address, const char* operation);
    std::vector<std::string> PinnedTiles() const;
    // Replaces the whole stored list, so callers read it with PinnedTiles, edit the copy and write
    // it back; ids of other tiles survive only that way.
    void SetPinnedTiles(const std::vector<std::string>& ids);
    // Both are coroutines only to share the error path of a detached task; they finish without
    // suspending.
    Platform::Task<void> AddTransparentTile();
    Platform::Task<void> RemoveTransparentTile();

    // Written in the constructor and not changed afterwards, as the CONSTANT properties on top of
    // them require; the same holds for the five brand texts.
    QString version_;
    QString supportEmail_;
    QString twitterName_;
    QString twitterUrl_;
    QString twitterSendMessageUrl_;
    QString facebookUrl_;
    bool showGamepadRestartMessage_ = false;
    bool showRestartMessage_ = false;
    QString restartMessage_;
};

}  // namespace Rivulo::ViewModels
