/*
 * Exposes one pair of values, a pane type and an open flag, to QML as a set of separate switches.
 * Each switch writes through SetOpenedSubpane and is read back by comparing its own type with that
 * pair, so two panes cannot be recorded as open together. Back navigation is asked of the
 * navigator at each read and is not stored here.
 */
#pragma once

// The navigation shell's model: which of its sub-panes (torrents, personalization, preferences,
// about) is open, whether the root frame can go back, the command that returns to the torrent list,
// and the add and search operations of the shell's menu (CommonOperationsViewModel).
//
// UI thread.

#include <QtQml/qqmlregistration.h>

#include "app/ViewModels/CommonOperationsViewModel.h"
#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/rules/PanelRules.h"
#include "lib/utils/bindable/RelayCommand.h"

namespace Rivulo::ViewModels {

class NavigationControlViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isSubPaneOpened READ IsSubPaneOpened WRITE SetIsSubPaneOpened NOTIFY isSubPaneOpenedChanged)
    Q_PROPERTY(bool isTorrentsPaneOpened READ IsTorrentsPaneOpened WRITE SetIsTorrentsPaneOpened NOTIFY isTorrentsPaneOpenedChanged)
    Q_PROPERTY(bool isPersonalizationPaneOpened READ IsPersonalizationPaneOpened WRITE SetIsPersonalizationPaneOpened NOTIFY isPersonalizationPaneOpenedChanged)
    Q_PROPERTY(bool isPreferencesPaneOpened READ IsPreferencesPaneOpened WRITE SetIsPreferencesPaneOpened NOTIFY isPreferencesPaneOpenedChanged)
    Q_PROPERTY(bool isAboutPaneOpened READ IsAboutPaneOpened WRITE SetIsAboutPaneOpened NOTIFY isAboutPaneOpenedChanged)
    Q_PROPERTY(bool canGoBack READ CanGoBack)
    Q_PROPERTY(Orvel::UI::RelayCommand* goHomeCommand READ GoHomeCommand CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::CommonOperationsViewModel* commonOperationsViewModel READ CommonOperations CONSTANT)

public:
    using SubPaneType = Rules::SubPaneType;

    explicit NavigationControlViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);

    CommonOperationsViewModel* CommonOperations() const { return commonOperations_; }

    bool IsSubPaneOpened() const { return isSubPaneOpened_; }
    // Keeps the last pane type, so setting false and then true reopens the same pane.
    void SetIsSubPaneOpened(bool value) { SetOpenedSubpane(openedSubpane_, value); }
    bool IsTorrentsPaneOpened() const { return IsSubpaneOpened(SubPaneType::Torrents); }
    // Either value makes Torrents the current type. With Preferences open, writing false here
    // leaves Torrents and false in the fields, so no pane is open. The other typed setters work
    // the same way.
    void SetIsTorrentsPaneOpened(bool value) { SetOpenedSubpane(SubPaneType::Torrents, value); }
    bool IsPersonalizationPaneOpened() const { return IsSubpaneOpened(SubPaneType::Personalization); }
    void SetIsPersonalizationPaneOpened(bool value) { SetOpenedSubpane(SubPaneType::Personalization, value); }
    bool IsPreferencesPaneOpened() const { return IsSubpaneOpened(SubPaneType::Preferences); }
    void SetIsPreferencesPaneOpened(bool value) { SetOpenedSubpane(SubPaneType::Preferences, value); }
    bool IsAboutPaneOpened() const { return IsSubpaneOpened(SubPaneType::About); }
    void SetIsAboutPaneOpened(bool value) { SetOpenedSubpane(SubPaneType::About, value); }
    SubPaneType OpenedSubpane() const { return openedSubpane_; }

    bool CanGoBack() const;
    Orvel::UI::RelayCommand* GoHomeCommand();

    // The single place that writes the two pane fields after construction. Changing them elsewhere
    // would skip the notifications.
    void SetOpenedSubpane(SubPaneType type, bool opened);
    bool IsSubpaneOpened(SubPaneType type) const { return Rules::IsSubpaneOpened(openedSubpane_, isSubPaneOpened_, type); }

    void OnNavigatedTo(const QVariant&, bool) override {}
    void OnNavigatedFrom() override {}

signals:
    void isSubPaneOpenedChanged();
    void isTorrentsPaneOpenedChanged();
    void isPersonalizationPaneOpenedChanged();
    void isPreferencesPaneOpenedChanged();
    void isAboutPaneOpenedChanged();

private:
    // Stays Unknown until the first SetOpenedSubpane call, and keeps the last type after a pane
    // closes. It has meaning as an open pane only together with isSubPaneOpened_.
    SubPaneType openedSubpane_ = SubPaneType::Unknown;
    bool isSubPaneOpened_ = false;
    // Created in the constructor with this model as its parent, so it is not deleted by hand.
    CommonOperationsViewModel* commonOperations_ = nullptr;
    // Null until GoHomeCommand is first called.
    Orvel::UI::RelayCommand* goHomeCommand_ = nullptr;
};

}  // namespace Rivulo::ViewModels
