#pragma once

// The colour set of the popup that promotes the maker's other apps, made from the app's current
// colour theme: backgrounds from the app bar, texts from the theme's text colour, selection,
// hyperlink and download-button colours as the theme has them, a white popup title. The list's
// periodic messages and the navigation menu hand it to the promotion popup. The set itself is the
// promotion's own (ads/promotion/ui).

#include "ads/promotion/ui/PromotionViewModels.h"
#include "app/shell/theme/Theme.h"

namespace Rivulo::ViewModels {

using PromotionDetailTheme = AppPromotion::UWP::PromotionDetailTheme;

class AppPromotionTheme {
public:
    // The promotion's RequestedTheme values.
    static constexpr int kLight = 1;
    static constexpr int kDark = 2;
    // From the theme given; without one, the running app's current theme (defaults without an app).
    static PromotionDetailTheme GetTheme(const Common::Theme* theme = nullptr);
};

}  // namespace Rivulo::ViewModels
