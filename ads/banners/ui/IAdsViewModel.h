#pragma once

// What a banner control needs of its data context: ActiveChanged, raised when the advertising
// switch changes. The app's AdsViewModel implements it (Q_INTERFACES), and the control finds it
// with qobject_cast.

#include <QtPlugin>

#include "lib/utils/Event.h"

namespace Orvel::UniversalBanner::UWP {

struct ActiveChangedEventArgs {};

class IAdsViewModel {
public:
    virtual ~IAdsViewModel() = default;
    Orvel::Utils::Event<IAdsViewModel, ActiveChangedEventArgs> ActiveChanged;
};

}  // namespace Orvel::UniversalBanner::UWP

#define Orvel_UniversalBanner_UWP_IAdsViewModel_iid "Orvel.UniversalBanner.UWP.IAdsViewModel"
Q_DECLARE_INTERFACE(Orvel::UniversalBanner::UWP::IAdsViewModel, Orvel_UniversalBanner_UWP_IAdsViewModel_iid)
